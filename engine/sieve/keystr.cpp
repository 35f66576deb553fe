// Key-list tests: comparators, the pattern factory with key grouping, and
// the constructors of the header, address, envelope, body and attachment
// tests.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/asciitext.h"
#include "foundation/errorroad.h"
#include "foundation/throwcode.h"
#include "search/regexpr.h"
#include "search/seekdictionary.h"
#include "search/seekexactstr.h"
#include "search/seekmatches.h"
#include "search/seekmultiwords.h"
#include "search/seeksubstr.h"
#include "sieve/exprtree.h"

using telsor::AfxThrowMemoryException;
using telsor::CExprTreeException;
using telsor::CSeekPattern;

namespace {

// Pairs a comparator's script name with its enumerator. Both lookups walk the table until they
// reach a row whose name is null.
struct ComparatorRow {
  const char* name;
  TYPE_COMPARATOR value;
};

// The closing row only stops the loops and is never matched. Comparator2String(COMPARATOR_NONE)
// therefore gives nullptr, and String2Comparator reaches COMPARATOR_NONE only through its
// fallback.
const ComparatorRow kComparators[] = {
    {"i;ascii-casemap", COMPARATOR_ASCII_CASEMAP},
    {"i;octet", COMPARATOR_OCTET},
    {"i;ascii-numeric", COMPARATOR_ASCII_NUMERIC},
    {nullptr, COMPARATOR_NONE},
};

// Keys group while their total stays below this many bytes.
const size_t kGroupLimit = 65536;

// The anchored-expression form of a ":matches" key turned into a wildcard:
// "^abc$" -> "abc", "abc" -> "*abc*", "^abc" -> "abc*", "abc\$" -> "*abc\$*".
telsor::TSTRING WebCompatibleKey(const char* key) {
  telsor::TSTRING text(key);
  // An empty key stays empty and does not become "**".
  if (text.IsEmpty()) return text;
  // Strips a leading anchor, or else opens the pattern with a wildcard. For example, "abc" becomes
  // "*abc" here.
  if (text[0] == '^')
    text.Delete(0, 1);
  else
    text.Insert(0, '*');
  int len = text.GetLength();
  // A '$' preceded by a backslash is a literal dollar and is kept, so the end still gets a
  // wildcard. The length test keeps index len - 2 in range.
  if (len >= 2 && text[len - 1] == '$' && text[len - 2] != '\\')
    text.Delete(len - 1, 1);
  else
    text.append(1, '*');
  return text;
}

}  // namespace

// Names are compared ASCII case-insensitively, so "I;OCTET" gives COMPARATOR_OCTET. A null or
// unlisted name gives COMPARATOR_NONE.
TYPE_COMPARATOR String2Comparator(const char* name) {
  if (name == nullptr) return COMPARATOR_NONE;
  for (const ComparatorRow* row = kComparators; row->name != nullptr; ++row)
    if (telsor::AsciiCompareNoCase(row->name, name) == 0) return row->value;
  return COMPARATOR_NONE;
}

// The returned pointer is the table's own literal, so it lives for the whole program. A value that
// is not in the table gives nullptr.
const char* Comparator2String(TYPE_COMPARATOR value) {
  for (const ComparatorRow* row = kComparators; row->name != nullptr; ++row)
    if (row->value == value) return row->name;
  return nullptr;
}

// ---- matchers

namespace telsor {

// nothrow allocation plus the check below means the caller gets either a non-null matcher or an
// exception. An unknown kind raises E_NOTIMPL through ThrowCode.
std::unique_ptr<CSeekPattern> NewMatcher(BYTE kind) {
  std::unique_ptr<CSeekPattern> matcher;
  switch (kind) {
    case KIND_EXACT: matcher.reset(new (std::nothrow) CSeekExactStr); break;
    case KIND_MULTI_WORDS: matcher.reset(new (std::nothrow) CSeekMultiWords); break;
    case KIND_MATCHES: matcher.reset(new (std::nothrow) CSeekMatches(SEEK_CAPS_NONE)); break;
    case KIND_SUBSTR: matcher.reset(new (std::nothrow) CSeekSubstr); break;
    case KIND_REGEX: matcher.reset(new (std::nothrow) CRegExpr); break;
    case KIND_DICTIONARY: matcher.reset(new (std::nothrow) CSeekDictionary); break;
    default: ThrowCode(static_cast<DWORD>(E_NOTIMPL));
  }
  if (matcher == nullptr) AfxThrowMemoryException();
  return matcher;
}

// Undoes NewMatcher by trying each class in turn; the first successful cast decides. A null
// pointer, or a matcher of any other class, gives 0.
BYTE KindOf(const CSeekPattern* matcher) {
  if (dynamic_cast<const CSeekExactStr*>(matcher) != nullptr) return KIND_EXACT;
  if (dynamic_cast<const CSeekMultiWords*>(matcher) != nullptr) return KIND_MULTI_WORDS;
  if (dynamic_cast<const CSeekMatches*>(matcher) != nullptr) return KIND_MATCHES;
  if (dynamic_cast<const CSeekSubstr*>(matcher) != nullptr) return KIND_SUBSTR;
  if (dynamic_cast<const CRegExpr*>(matcher) != nullptr) return KIND_REGEX;
  if (dynamic_cast<const CSeekDictionary*>(matcher) != nullptr) return KIND_DICTIONARY;
  return 0;
}

// m_owned owns the matchers. m_lent mirrors them as raw pointers followed by one null, so it can
// serve as a null-terminated array.
void CPatternArray::Add(std::unique_ptr<CSeekPattern> matcher) {
  WithMemoryException([&] {
    // Room for the entry and the closing null first: once the matcher is
    // in, nothing fails.
    if (m_lent.capacity() < m_owned.size() + 2) m_lent.reserve(2 * m_owned.size() + 2);
    m_owned.push_back(std::move(matcher));
  });
  // On the first Add the array has no terminator yet. One is pushed here and overwritten just
  // below.
  if (m_lent.empty()) m_lent.push_back(nullptr);
  // The old terminator slot takes the new matcher and a fresh null follows. Both steps fit in the
  // capacity reserved above.
  m_lent.back() = m_owned.back().get();
  m_lent.push_back(nullptr);
}

// i must be below the count, since neither vector is checked. The assignment destroys the previous
// matcher, and the terminator is left in place.
void CPatternArray::Replace(size_t i, std::unique_ptr<CSeekPattern> matcher) {
  m_owned[i] = std::move(matcher);
  m_lent[i] = m_owned[i].get();
}

// m_lent is emptied entirely, not left holding a null. The next Add puts the terminator back.
void CPatternArray::Clear() {
  m_owned.clear();
  m_lent.clear();
}

}  // namespace telsor

// ---- CKeyStr

CKeyStr::CKeyStr(TYPE_NODE type)
    : CTest(type), m_nMatchType(MATCH_IS), m_nComparator(COMPARATOR_ASCII_CASEMAP), m_ppWritten(nullptr) {}

// The matchType and comparator arguments are only defaults. A match-type or comparator tag in the
// list overrides them, and a tag node of an unexpected class fails the dynamic_cast and is
// ignored.
CKeyStr::CKeyStr(TYPE_NODE type, const CListTags* tags, const CListStrings* keys, MATCH_TYPES matchType,
                 TYPE_COMPARATOR comparator)
    : CTest(type), m_nMatchType(matchType), m_nComparator(comparator), m_ppWritten(nullptr) {
  if (tags != nullptr) {
    if (const CMatchType* match = dynamic_cast<const CMatchType*>(tags->GetNodeByType(NODE_MATCH_TYPE)))
      m_nMatchType = match->m_nMatchType;
    if (const CTagComparator* cmp = dynamic_cast<const CTagComparator*>(tags->GetNodeByType(NODE_TAG_COMPARATOR)))
      m_nComparator = cmp->m_nComparator;
  }
  // CreatePatterns leaves nothing behind when it throws, so the half-built
  // node needs no clean-up here.
  CreatePatterns(keys);
}

CKeyStr::~CKeyStr() { FreePatterns(); }

// Resetting m_ppWritten to null lets the destructor call this again after CreatePatterns already
// has, without freeing twice.
void CKeyStr::FreePatterns() {
  m_patterns.Clear();
  CListStrings::FreeStrArray(m_ppWritten);
  m_ppWritten = nullptr;
}

namespace {

// Per thread, so a budget set on one thread never reaches compiles on another. Null means Compile
// receives no budget.
thread_local telsor::CRegExprBudget* t_pRegexBudget = nullptr;

}  // namespace

// Saves the previous budget and restores it in the destructor, so scopes nest. Every regex
// compiled on this thread during the scope's life draws on the budget.
CKeyStr::RegexBudgetScope::RegexBudgetScope(telsor::CRegExprBudget* budget) : m_pSaved(t_pRegexBudget) {
  t_pRegexBudget = budget;
}

CKeyStr::RegexBudgetScope::~RegexBudgetScope() { t_pRegexBudget = m_pSaved; }

std::unique_ptr<CSeekPattern> CKeyStr::PatternFactory(const char* key) const {
  // Any comparator other than i;ascii-casemap, i;ascii-numeric included, compiles the key
  // case-sensitively.
  int caseSensitive = m_nComparator != COMPARATOR_ASCII_CASEMAP ? 1 : 0;
  BYTE kind = 0;
  telsor::TSTRING rewritten;
  switch (m_nMatchType) {
    case MATCH_IS:
    // Count and value tests compile their keys as exact matchers.
    case MATCH_COUNT:
    case MATCH_VALUE:
      kind = telsor::KIND_EXACT;
      break;
    case MATCH_CONTAINS:
      kind = telsor::KIND_SUBSTR;
      break;
    case MATCH_MATCHES:
      kind = telsor::KIND_MATCHES;
      // When the global web-compatibility flag is set, the key is rewritten. rewritten lives to
      // the end of the function, so key still points at live text during Compile.
      if (telsor::g_bQuorMailWebCompatible && key != nullptr) {
        rewritten = WebCompatibleKey(key);
        key = rewritten.c_str();
      }
      break;
    case MATCH_REGEX:
      kind = telsor::KIND_REGEX;
      break;
    default:
      AfxThrowMemoryException();
  }
  std::unique_ptr<CSeekPattern> matcher = telsor::NewMatcher(kind);
  // The static_cast is sound because the regex kind always yields a CRegExpr from NewMatcher. Only
  // regexes receive the thread's budget.
  telsor::CRegExpr* regex = kind == telsor::KIND_REGEX ? static_cast<telsor::CRegExpr*>(matcher.get()) : nullptr;
  HRESULT hr = regex != nullptr ? regex->Compile(key, caseSensitive, 0, t_pRegexBudget)
                                : matcher->Compile(key, caseSensitive, 0);
  if (hr != S_OK) {
    telsor::TSTRING message;
    if (regex != nullptr) message = regex->GetErrorText();
    // A failed compile after the budget is spent is reported as E_SIEVE_REGEX_BUDGET instead of
    // the compiler's own code. The error text is kept either way.
    if (regex != nullptr && t_pRegexBudget != nullptr && t_pRegexBudget->IsSpent()) hr = E_SIEVE_REGEX_BUDGET;
    // The exception is thrown by pointer, and the unique_ptr destroys the failed matcher during
    // unwinding.
    throw new CExprTreeException(static_cast<DWORD>(hr), message);
  }
  return matcher;
}

// words must end with a null. :contains keys get a multi-word matcher that looks for each word.
// Any other match type gets a dictionary matcher; through GroupKeys that is only MATCH_IS. A
// failure throws with an empty message.
std::unique_ptr<CSeekPattern> CreateMultiWordsPattern(const char** words, MATCH_TYPES matchType, int caseSensitive) {
  HRESULT hr;
  std::unique_ptr<CSeekPattern> matcher;
  if (matchType == MATCH_CONTAINS) {
    matcher = telsor::NewMatcher(telsor::KIND_MULTI_WORDS);
    hr = static_cast<telsor::CSeekMultiWords*>(matcher.get())->Compile(words, caseSensitive);
  } else {
    matcher = telsor::NewMatcher(telsor::KIND_DICTIONARY);
    hr = static_cast<telsor::CSeekDictionary*>(matcher.get())->Compile(words, caseSensitive);
  }
  if (hr != S_OK) CExprTreeException::Throw(static_cast<DWORD>(hr), "");
  return matcher;
}

namespace {

// The text as a matcher compares it: letters folded without case.
std::string Folded(const char* text, bool caseSensitive) {
  // The folding must equal the matcher's own, so that a text the matcher hands back finds the key
  // it came from.
  std::string out(text);
  if (!caseSensitive)
    for (char& c : out) c = static_cast<char>(telsor::FoldByte(static_cast<BYTE>(c)));
  return out;
}

// Grouping: a key joins the current group while the group's total stays
// below the limit; the key that would reach it starts the next group. An
// empty :contains key is left out of the groups (a multi-word matcher skips
// empty words) and gets a matcher of its own, so that a list holds where
// its empty key alone holds.
void GroupKeys(const CKeyStr& test, const char* const* texts, size_t count, telsor::CPatternArray& matchers,
               std::vector<const char*>& written) {
  const bool caseSensitive = test.m_nComparator != COMPARATOR_ASCII_CASEMAP;
  std::vector<const char*> words;
  // One extra slot holds the null terminator, so the push_back in closeGroup never reallocates.
  telsor::WithMemoryException([&] { words.reserve(count + 1); });
  size_t sum = 0;
  auto closeGroup = [&] {
    if (words.empty()) return;
    // The terminator is added only for the compile and removed again, so words then holds just the
    // keys for the mapping below.
    words.push_back(nullptr);
    matchers.Add(CreateMultiWordsPattern(words.data(), test.m_nMatchType, caseSensitive ? 1 : 0));
    const CSeekPattern* group = matchers[matchers.GetCount() - 1];
    words.pop_back();
    // The matcher hands its words back in an order of its own (sorted,
    // folded): each is matched to a key written that way.
    telsor::WithMemoryException([&] {
      std::unordered_map<std::string, std::vector<const char*>> byFold;
      // Walking in reverse puts the first-written duplicate at the back of its list, where
      // pop_back takes it first. Example: with case folded, keys "A" then "a" give byFold["a"] =
      // {"a","A"}, so the first returned text maps to "A".
      for (auto w = words.rbegin(); w != words.rend(); ++w) byFold[Folded(*w, caseSensitive)].push_back(*w);
      for (DWORD j = 0; j < CKeyStr::KeysOf(group); ++j) {
        const char* text = group->GetPattern(static_cast<LONG>(j));
        std::vector<const char*>& same = byFold[Folded(text != nullptr ? text : "", caseSensitive)];
        // A returned text with no unused written key falls back to the matcher's own text. That
        // text points into the matcher, which is why CreatePatterns copies the list.
        written.push_back(same.empty() ? (text != nullptr ? text : "") : same.back());
        if (!same.empty()) same.pop_back();
      }
    });
    words.clear();
    // Resetting the sum starts the next group's count from the key that triggered the close.
    sum = 0;
  };
  for (size_t i = 0; i < count; ++i) {
    size_t len = strlen(texts[i]);
    // An empty :contains key gets a matcher of its own and is not counted in the group sum.
    if (len == 0 && test.m_nMatchType == MATCH_CONTAINS) {
      matchers.Add(test.PatternFactory(texts[i]));
      written.push_back(texts[i]);
      continue;
    }
    // The check runs before the key is added, and a key is never refused by an empty group, so a
    // single key above the limit still forms its own group. Example: keys of 40000 and 30000 bytes
    // give a sum of 70000, which is at least 65536, so they fall into two groups. The second
    // comparison catches size_t wraparound.
    if (!words.empty() && (sum + len >= kGroupLimit || sum + len < sum)) closeGroup();
    words.push_back(texts[i]);
    sum += len;
  }
  // Closes the last group. This does nothing if every key was an empty :contains key.
  closeGroup();
}

}  // namespace

// A matcher answers as many keys as it holds texts, and one (the empty
// key) when it holds none, as the test callbacks count them.
DWORD CKeyStr::KeysOf(const CSeekPattern* matcher) {
  // The test callbacks count one key for a matcher with no texts, so zero becomes 1.
  DWORD count = matcher->GetCount();
  return count != 0 ? count : 1;
}

void CKeyStr::CreatePatterns(const CListStrings* keys) {
  // Frees first, so a second call replaces the earlier matchers rather than adding to them.
  FreePatterns();
  // A null or empty list leaves no matchers and m_ppWritten null.
  if (keys == nullptr || keys->GetCount() == 0) return;
  size_t count = static_cast<size_t>(keys->GetCount());
  // The key texts in list order (an entry without text is "").
  const char** texts = CListStrings::AllocateStrArray(keys);
  // Frees the texts on every exit, including exceptions thrown by PatternFactory or GroupKeys.
  struct TextsHolder {
    const char** p;
    ~TextsHolder() { CListStrings::FreeStrArray(p); }
  } textsHolder{texts};
  // Matchers are built in a local array, so a throw leaves this object's members as FreePatterns
  // left them.
  telsor::CPatternArray matchers;
  // Each key as written, in the order the matchers give the keys back.
  std::vector<const char*> written;
  telsor::WithMemoryException([&] { written.reserve(count); });

  // Only :is and :contains lists with more than one key are grouped. Every other match type, and
  // any single key, gets one matcher per key.
  if ((m_nMatchType != MATCH_IS && m_nMatchType != MATCH_CONTAINS) || count == 1) {
    for (size_t i = 0; i < count; ++i) {
      matchers.Add(PatternFactory(texts[i]));
      written.push_back(texts[i]);
    }
  } else {
    GroupKeys(*this, texts, count, matchers, written);
  }
  // The keys as written are copied first: some point into the matchers.
  m_ppWritten = CListStrings::AllocateStrArray(written.data(), written.size());
  // Ownership moves into the member only after the copy above has been made.
  m_patterns = std::move(matchers);
}

// ---- CTestTwoStrList and the concrete tests

CTestTwoStrList::CTestTwoStrList(TYPE_NODE type)
    : CKeyStr(type), m_ppFirst(nullptr), m_nRelational(RELATIONAL_NONE) {}

// The base constructor has already applied the match-type tag. The relational operator is read
// from that same tag only for :count and :value.
CTestTwoStrList::CTestTwoStrList(TYPE_NODE type, const CListTags* tags, const CListStrings* first,
                                 const CListStrings* keys, MATCH_TYPES matchType, TYPE_COMPARATOR comparator)
    : CKeyStr(type, tags, keys, matchType, comparator), m_ppFirst(nullptr), m_nRelational(RELATIONAL_NONE) {
  if (tags != nullptr && (m_nMatchType == MATCH_COUNT || m_nMatchType == MATCH_VALUE)) {
    if (const CMatchType* match = dynamic_cast<const CMatchType*>(tags->GetNodeByType(NODE_MATCH_TYPE)))
      m_nRelational = match->m_nRelational;
    // Throwing here still runs ~CKeyStr, because the base is fully constructed. m_ppFirst is still
    // null at that point.
    if (m_nMatchType == MATCH_COUNT && m_nComparator != COMPARATOR_ASCII_NUMERIC)
      CExprTreeException::Throw(static_cast<DWORD>(E_SIEVE_BAD_RELATIONAL),
                                "COUNT match type must be used with numeric comparators.");
  }
  m_ppFirst = CListStrings::AllocateStrArray(first);
}

CTestTwoStrList::~CTestTwoStrList() { CListStrings::FreeStrArray(m_ppFirst); }

// Used in member initializers. With no tags, or no address-part tag, it gives ADDRESS_ALL.
ADDRESS_PART CTestTwoStrList::AddressPartOf(const CListTags* tags) {
  if (tags != nullptr)
    if (const CAddressPart* part = dynamic_cast<const CAddressPart*>(tags->GetNodeByType(NODE_ADDRESS_PART)))
      return part->m_nPart;
  return ADDRESS_ALL;
}

// The header test defaults to :is with i;ascii-casemap unless the tags say otherwise.
CTestHEADER::CTestHEADER(const CListTags* tags, const CListStrings* names, const CListStrings* keys)
    : CTestTwoStrList(NODE_HEADER, tags, names, keys, MATCH_IS, COMPARATOR_ASCII_CASEMAP) {}
CTestHEADER::CTestHEADER() : CTestTwoStrList(NODE_HEADER) {}
CTestHEADER::~CTestHEADER() {}

CTestADDRESS::CTestADDRESS(const CListTags* tags, const CListStrings* names, const CListStrings* keys)
    : CTestTwoStrList(NODE_ADDRESS, tags, names, keys, MATCH_IS, COMPARATOR_ASCII_CASEMAP),
      m_nAddressPart(AddressPartOf(tags)) {}
CTestADDRESS::CTestADDRESS() : CTestTwoStrList(NODE_ADDRESS), m_nAddressPart(ADDRESS_ALL) {}
CTestADDRESS::~CTestADDRESS() {}

CTestENVELOPE::CTestENVELOPE(const CListTags* tags, const CListStrings* parts, const CListStrings* keys)
    : CTestTwoStrList(NODE_ENVELOPE, tags, parts, keys, MATCH_IS, COMPARATOR_ASCII_CASEMAP),
      m_nAddressPart(AddressPartOf(tags)) {}
CTestENVELOPE::CTestENVELOPE() : CTestTwoStrList(NODE_ENVELOPE), m_nAddressPart(ADDRESS_ALL) {}
CTestENVELOPE::~CTestENVELOPE() {}

// The body test defaults to :matches, not :is.
CTestBODY::CTestBODY(const CListTags* tags, const CListStrings* contentTypes, const CListStrings* keys)
    : CTestTwoStrList(NODE_BODY, tags, contentTypes, keys, MATCH_MATCHES, COMPARATOR_ASCII_CASEMAP),
      m_bTransform(0) {
  // ":raw" is the default and is not consulted.
  if (tags != nullptr && tags->GetNodeByType(NODE_TAG_TEXT) != nullptr) {
    m_bTransform = 1;
    // With the text transform and no content-type list, the first list becomes the single type
    // "text". The array built from the null list is freed before the new one replaces it.
    if (contentTypes == nullptr) {
      // The temporary list exists only to build this array and is released at the end of the
      // block.
      telsor::CSharedObjPtr<CListStrings> text = new CListStrings;
      text->AddTail(new CQuotedString("text"));
      const char** types = CListStrings::AllocateStrArray(text);
      CListStrings::FreeStrArray(m_ppFirst);
      m_ppFirst = types;
    }
  }
}
CTestBODY::CTestBODY() : CTestTwoStrList(NODE_BODY), m_bTransform(0) {}
CTestBODY::~CTestBODY() {}

// The keys are held twice: as matchers built by CKeyStr and as a plain string array in m_ppKeys.
CTestATTACHMENT::CTestATTACHMENT(const CListTags* tags, const CListStrings* keys)
    : CKeyStr(NODE_ATTACHMENT, tags, keys, MATCH_MATCHES, COMPARATOR_ASCII_CASEMAP),
      m_ppKeys(CListStrings::AllocateStrArray(keys)) {}
CTestATTACHMENT::CTestATTACHMENT() : CKeyStr(NODE_ATTACHMENT), m_ppKeys(nullptr) {}
CTestATTACHMENT::~CTestATTACHMENT() { CListStrings::FreeStrArray(m_ppKeys); }
