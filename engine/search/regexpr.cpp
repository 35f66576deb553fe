// The regular-expression matcher: compile, record, and the scans (through
// CDFAScanner, dfascan.h).
#include "search/regexpr.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/errorroad.h"
#include "search/dfa.h"
#include "search/seekrecord.h"

namespace telsor {

namespace {
// Only records of this version load; any other version gives E_RECORD_VERSION.
const BYTE kRecordVersion = 1;
// Longest accepted pattern: a length above this, so 0xFFFF bytes or more, fails with
// E_SEEK_PATTERN_TOO_LONG.
const DWORD kMaxPattern = 0xFFFE;
// Block size for stream scans, passed to every scanner this file prepares.
const DWORD kStreamBlock = 512;
}  // namespace

CRegExpr::CRegExpr() : m_flags(0), m_version(kRecordVersion) {}

CRegExpr::~CRegExpr() {}

// $ is tested first, so a pattern with both anchors (^a$) scans in AT_END mode; ^ alone gives the
// longest run, and neither gives the first accept.
CDFAScanner::MODE CRegExpr::ScanMode() const {
  if (m_flags & FLAG_EOL) return CDFAScanner::AT_END;
  if (m_flags & FLAG_LONGEST) return CDFAScanner::LONGEST;
  return CDFAScanner::FIRST_ACCEPT;
}

// Builds the 256-entry map the scanner reads text through: each byte is folded when case is
// ignored, then a NUL byte becomes the NUL substitute, so with case ignored 'A' reads as 'a' and 0
// reads as m_chNulSubst.
void CRegExpr::PrepareScan(CDFATransTable* table, const tag_CLASS_ROWS* rows) {
  BYTE map[256];
  for (DWORD c = 0; c < 256; ++c) {
    BYTE b = static_cast<BYTE>(c);
    if (!m_bCaseSensitive) b = FoldByte(b);
    if (b == 0) b = m_chNulSubst;
    map[c] = b;
  }
  m_scan.Prepare(table, map, ScanMode(), kStreamBlock, {}, true, rows);
}

const char CRegExpr::kTooManyStates[] = "The regular expression needs too many automaton states.";
const char CRegExpr::kPatternTooLong[] = "The regular expression is too long (65535 bytes or more).";
const char CRegExpr::kTooManyNodes[] = "The regular expression has too many parts or repetitions.";
const char CRegExpr::kBudgetSpent[] =
    "The regular expressions together need more automaton states or memory than their budget allows.";

HRESULT CRegExpr::Compile(const char* pattern, int caseSensitive, DWORD len) {
  return Compile(pattern, caseSensitive, len, nullptr);
}

HRESULT CRegExpr::Compile(const char* pattern, int caseSensitive, DWORD len, CRegExprBudget* budget) {
  // Everything from an earlier compile is dropped first, so each early return below leaves the
  // matcher empty.
  m_scan.Clear();
  m_flags = 0;
  m_strError = "";
  FreePattern();
  m_bCaseSensitive = caseSensitive != 0;
  if (pattern == nullptr) return E_POINTER;
  // A len of 0 means NUL-terminated; strnlen stops one byte past the limit, so an overlong text is
  // caught without reading all of it.
  if (len == 0) len = static_cast<DWORD>(strnlen(pattern, kMaxPattern + 1));
  if (len > kMaxPattern) {
    m_strError = kPatternTooLong;
    return E_SEEK_PATTERN_TOO_LONG;
  }
  // A spent budget fails every later compile at once, before any automaton work.
  if (budget != nullptr && budget->IsSpent()) {
    m_strError = kBudgetSpent;
    return E_SEEK_TOO_MANY_STATES;
  }
  // The text is kept as written, whatever the case handling: it is what the
  // automaton is built from (a folded copy would turn \D into \d).
  HRESULT hr = CSeekPattern::Compile(pattern, 1, len);
  // The base compile ran case-sensitive to keep the text as written; the caller's case rule is set
  // again for the byte map and the automaton.
  m_bCaseSensitive = caseSensitive != 0;
  if (hr != S_OK) return hr;

  const char* stored = m_pPattern;
  const DWORD n = m_nLength;
  // A leading ^ sets both FLAG_BOL and FLAG_LONGEST.
  if (n > 0 && stored[0] == '^') m_flags |= FLAG_BOL | FLAG_LONGEST;
  if (n > 1 && stored[n - 1] == '$') {
    DWORD slashes = 0;
    while (slashes < n - 1 && stored[n - 2 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) m_flags |= FLAG_EOL;
  }

  const tag_REGEX_COSTS own = CDFA::OwnLimits();
  // Each cost limit is the lower of the compiler's own and what the budget has left.
  const tag_REGEX_COSTS limits = budget != nullptr ? budget->LimitsFor(own) : own;
  CDFA dfa;
  dfa.SetLimits(limits);
  try {
    // The automaton is built from the original text, case folded after
    // lexing (see fa.h), limited to the bytes the pattern text holds.
    WithMemoryException([&] {
      std::string original(n, '\0');
      strncpy(&original[0], pattern, n);
      dfa.SetFoldCase(!m_bCaseSensitive);
      dfa.BuildFromRegExpr(original.c_str());
    });
    // Only a freshly compiled matcher hands the compiler's class rows to the scanner; a loaded one
    // is prepared without them.
    PrepareScan(dfa.GetTable(), &dfa.GetClassRows());
    if (budget == nullptr) return S_OK;
    tag_REGEX_COSTS used = dfa.GetUsed();
    // The bytes cost is measured on the finished matcher rather than taken from the compiler.
    used.bytes = GetBytesHeld();
    // Spent before the check, so a matcher over the bytes limit still uses up its share.
    budget->Spend(used);
    // A bytes overrun marks the budget spent and falls through to the clean-up below, which
    // empties the matcher.
    if (used.bytes <= limits.bytes) return S_OK;
    budget->MarkSpent();
    hr = E_SEEK_TOO_MANY_STATES;
    m_strError = kBudgetSpent;
  } catch (CFAException* e) {
    // The compiler's message is kept beside the code; the limits have texts
    // of their own.
    hr = e->GetResultCode();
    m_strError = e->GetMessage();
    e->Delete();
    // What a failed compile used is still taken off the budget.
    if (budget != nullptr) {
      budget->Spend(dfa.GetUsed());
      if (hr == E_SEEK_TOO_MANY_STATES || hr == E_SEEK_TOO_MANY_NODES) {
        // Only a limit the budget lowered becomes a budget error; a pattern too large even under
        // its own limits keeps its own code and text.
        if (CRegExprBudget::ReachedLowered(own, limits, dfa.GetUsed())) {
          budget->MarkSpent();
          hr = E_SEEK_TOO_MANY_STATES;
          m_strError = kBudgetSpent;
        }
      }
    }
    // Limit codes that came without a compiler message get this file's texts.
    if (m_strError.IsEmpty()) {
      if (hr == E_SEEK_TOO_MANY_STATES) m_strError = kTooManyStates;
      if (hr == E_SEEK_TOO_MANY_NODES) m_strError = kTooManyNodes;
    }
  } catch (...) {
    hr = ResultOfCurrentException();
    // This boundary's own code for running out of memory.
    if (hr == E_OUTOFMEMORY) hr = E_NOT_ENOUGH_MEMORY;
  }
  // Every failing path ends here: the matcher is emptied so Search finds nothing.
  m_scan.Clear();
  FreePattern();
  m_flags = 0;
  return hr;
}

DWORD CRegExpr::Search(const char* text, DWORD len, DWORD* matchLen) const {
  if (text == nullptr || GetTable() == nullptr) {
    if (matchLen) *matchLen = 0;
    return SEEK_NOT_FOUND;
  }
  // len 0 means NUL-terminated; if the text is empty, the one byte scanned is its terminating NUL.
  if (len == 0) len = static_cast<DWORD>(strlen(text));
  // An empty text is scanned as its terminating NUL.
  return m_scan.Search(reinterpret_cast<const BYTE*>(text), len == 0 ? 1 : len, matchLen);
}

DWORD CRegExpr::SimulateAutomaton(CDFATransTable* table, const char* text, DWORD len,
                                  DWORD* matchLen) const {
  if (matchLen) *matchLen = 0;
  if (table == nullptr || text == nullptr) return SEEK_NOT_FOUND;
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  const DWORD n = len == 0 ? 1 : len;  // an empty text: its terminating NUL
  // The own table is walked by the scanner prepared at compile or load; any other table gets a
  // temporary scanner with this matcher's byte map and mode.
  if (table == GetTable()) return m_scan.Search(p, n, matchLen);
  CDFAScanner other;  // another table: walked packed, with this matcher's rules
  other.Prepare(table, m_scan.GetMap(), ScanMode(), kStreamBlock, {}, false);
  return other.Search(p, n, matchLen);
}

DWORD CRegExpr::Search(IStream* stream, DWORD maxBytes, DWORD* matchLen) const {
  if (matchLen) *matchLen = 0;
  if (GetTable() == nullptr) return SEEK_NOT_FOUND;
  return SimulateAutomaton(GetTable(), stream, maxBytes, matchLen);
}

DWORD CRegExpr::SimulateAutomaton(CDFATransTable* table, IStream* stream, DWORD maxBytes,
                                  DWORD* matchLen) const {
  if (matchLen) *matchLen = 0;
  if (table == nullptr) return SEEK_NOT_FOUND;
  // As for text: the prepared scanner for the own table, a temporary one for any other.
  if (table == GetTable()) return m_scan.Search(stream, maxBytes, matchLen);
  CDFAScanner other;
  other.Prepare(table, m_scan.GetMap(), ScanMode(), kStreamBlock, {}, false);
  return other.Search(stream, maxBytes, matchLen);
}

HRESULT CRegExpr::Serialize(IStream* stream, int store) {
  if (stream == nullptr) return E_POINTER;
  BYTE field[2];
  CDFATransTable* const table = GetTable();
  if (store) {
    field[0] = m_version;
    HRESULT hr = WriteField(stream, field, 1);
    // Each write runs only if all before it succeeded, and the first failure is returned.
    if (hr == S_OK) hr = SerializeBase(stream, 1);
    field[0] = m_flags;
    field[1] = table != nullptr ? 1 : 0;
    if (hr == S_OK) hr = WriteField(stream, field, 2);
    if (hr == S_OK && table != nullptr) hr = table->Serialize(stream, 1);
    return hr;
  }

  // Loading starts from an empty matcher, so a failed load leaves one that finds nothing.
  m_scan.Clear();
  m_flags = 0;
  HRESULT hr = ReadField(stream, field, 1, E_FAIL);
  if (hr != S_OK) return hr;
  if (field[0] != kRecordVersion) return E_RECORD_VERSION;
  hr = SerializeBase(stream, 0);
  if (hr != S_OK) return hr;
  hr = ReadField(stream, field, 2, E_FAIL);
  if (hr != S_OK) return hr;
  // Flag bits other than the three known ones are dropped.
  m_flags = field[0] & (FLAG_BOL | FLAG_EOL | FLAG_LONGEST);
  CSharedObjPtr<CDFATransTable> loaded;
  if (field[1] != 0) {
    hr = ResultOfCall([&] {
      loaded = new CDFATransTable;
      return loaded->Serialize(stream, 0);
    });
    if (hr != S_OK) return hr;
  }
  // loaded stays null when the record holds no table, and the scanner is then empty.
  PrepareScan(loaded);
  return S_OK;
}

}  // namespace telsor
