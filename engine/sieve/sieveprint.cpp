// The tree written back as Sieve text that compiles to the same tree.
// Quoted texts are escaped (OutQuoted), multi-line texts dot-stuffed, and
// neither goes through a printf format; stream errors are ignored (a failing
// stream gives truncated text).
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "foundation/asciitext.h"
#include "sieve/exprtree.h"

namespace {

void Out(tag_PRINT_CTXT* ctx, const char* text, size_t len) {
  if (len == 0) return;
  if (ctx->text != nullptr) {
    if (text[len] == '\0') {
      *ctx->text += text;
    } else {
      for (size_t i = 0; i < len; ++i) *ctx->text += text[i];
    }
  } else if (ctx->stream != nullptr)
    fwrite(text, 1, len, ctx->stream);
}

void Out(tag_PRINT_CTXT* ctx, const char* text) { Out(ctx, text, strlen(text)); }

void OutSpaces(tag_PRINT_CTXT* ctx, long count) {
  static const char kSpaces[] = "                                ";
  while (count > 0) {
    long n = count < 32 ? count : 32;
    Out(ctx, kSpaces, static_cast<size_t>(n));
    count -= n;
  }
}

void OutIndent(tag_PRINT_CTXT* ctx) { OutSpaces(ctx, 2L * ctx->level); }

void OutNumber(tag_PRINT_CTXT* ctx, uint64_t value) {
  char digits[24];
  int n = snprintf(digits, sizeof digits, "%" PRIu64, value);
  Out(ctx, digits, static_cast<size_t>(n));
}

// The number divided by the unit, and the unit's letter.
void OutNumberIn(tag_PRINT_CTXT* ctx, uint64_t value, uint64_t unit) {
  OutNumber(ctx, value / unit);
  if (unit == (uint64_t(1) << 30)) Out(ctx, "G");
  if (unit == (uint64_t(1) << 20)) Out(ctx, "M");
  if (unit == (uint64_t(1) << 10)) Out(ctx, "K");
}

// A number as the scanner reads it back: plain digits hold 32 bits, so a
// larger number is written with its unit.
void OutScriptNumber(tag_PRINT_CTXT* ctx, uint64_t value) {
  uint64_t unit = ScriptNumberUnit(value);
  OutNumberIn(ctx, value, unit > 1 ? unit : 1);
}

// "text:", the lines (one that begins with a dot gets another), ".".
void OutMultiline(tag_PRINT_CTXT* ctx, const char* text) {
  Out(ctx, "text:\n");
  const char* p = text != nullptr ? text : "";
  while (*p != '\0') {
    const char* end = strchr(p, '\n');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (*p == '.') Out(ctx, ".");
    Out(ctx, p, len);
    Out(ctx, "\n");
    p += len;
    if (*p == '\n') ++p;
  }
  Out(ctx, ".\n");
}

// Between double quotes, a double quote, a backslash and a carriage return
// each behind a backslash, so the scanner reads back the same text. A text
// with a line feed (a key or list entry that was a multi-line string) can
// only be written as a multi-line string.
void OutQuoted(tag_PRINT_CTXT* ctx, const char* text) {
  if (text != nullptr && strchr(text, '\n') != nullptr) {
    OutMultiline(ctx, text);
    return;
  }
  Out(ctx, "\"");
  for (const char* p = text != nullptr ? text : ""; *p != '\0';) {
    size_t plain = strcspn(p, "\"\\\r");
    if (plain > 0) Out(ctx, p, plain);
    p += plain;
    if (*p == '\0') break;
    Out(ctx, "\\");
    Out(ctx, p, 1);
    ++p;
  }
  Out(ctx, "\"");
}

const char* MatchWord(MATCH_TYPES type) {
  static const char* const kWords[] = {":is", ":contains", ":matches", ":regex", ":count", ":value"};
  return (type >= MATCH_IS && type <= MATCH_VALUE) ? kWords[type - 1] : "";
}

const char* RelationalWord(RELATIONAL_MATCH_TYPE op) {
  static const char* const kWords[] = {"lt", "gt", "eq", "ge", "le", "ne"};
  return (op >= RELATIONAL_LT && op <= RELATIONAL_NE) ? kWords[op - 1] : "";
}

const char* AddressPartWord(ADDRESS_PART part) {
  static const char* const kWords[] = {":all", ":localpart", ":domain"};
  return (part >= ADDRESS_ALL && part <= ADDRESS_DOMAIN) ? kWords[part - 1] : "";
}

// The relational word and its space, with :count and :value only.
void OutRelational(tag_PRINT_CTXT* ctx, MATCH_TYPES type, RELATIONAL_MATCH_TYPE op) {
  if (type != MATCH_COUNT && type != MATCH_VALUE) return;
  OutQuoted(ctx, RelationalWord(op));
  Out(ctx, " ");
}

// "word", a space and the array when there is one, ";".
void OutArrayCommand(tag_PRINT_CTXT* ctx, const char* word, const char* const* array) {
  Out(ctx, word);
  if (array != nullptr) {
    Out(ctx, " ");
    CListStrings::PrintStrArray(ctx, array);
  }
  Out(ctx, ";");
}

}  // namespace

void CExprTreeNode::Print(tag_PRINT_CTXT* ctx) const { Out(ctx, "?"); }

// ---- lists and strings

void CListCommands::Print(tag_PRINT_CTXT* ctx) const {
  for (void* pos = m_list.GetHeadPosition(); pos != nullptr;) {
    const CExprTreeNode* cmd = m_list.GetNext(pos);
    OutIndent(ctx);
    cmd->Print(ctx);
    Out(ctx, "\n");
  }
}

void CListTest::Print(tag_PRINT_CTXT* ctx) const {
  bool first = true;
  for (void* pos = m_list.GetHeadPosition(); pos != nullptr;) {
    const CExprTreeNode* test = m_list.GetNext(pos);
    if (!first) {
      Out(ctx, ",\n");
      OutSpaces(ctx, ctx->level > 0 ? 2L * ctx->level : 1);
    }
    first = false;
    test->Print(ctx);
  }
}

void CListStrings::Print(tag_PRINT_CTXT* ctx) const {
  bool several = m_list.GetCount() > 1;
  if (several) Out(ctx, "[");
  bool first = true;
  for (void* pos = m_list.GetHeadPosition(); pos != nullptr;) {
    const CExprTreeNode* str = m_list.GetNext(pos);
    if (!first) Out(ctx, ", ");
    first = false;
    str->Print(ctx);
  }
  if (several) Out(ctx, "]");
}

void CListTags::Print(tag_PRINT_CTXT* ctx) const {
  bool first = true;
  for (void* pos = m_list.GetHeadPosition(); pos != nullptr;) {
    const CExprTreeNode* tag = m_list.GetNext(pos);
    if (!first) Out(ctx, " ");
    first = false;
    tag->Print(ctx);
  }
}

void CQuotedString::Print(tag_PRINT_CTXT* ctx) const { OutQuoted(ctx, m_pText); }

void CMultiline::Print(tag_PRINT_CTXT* ctx) const { OutMultiline(ctx, m_pText); }

void CListStrings::PrintStrArray(tag_PRINT_CTXT* ctx, const char* const* texts) {
  size_t count = 0;
  if (texts != nullptr)
    while (texts[count] != nullptr) ++count;
  if (count > 1) Out(ctx, "[");
  size_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) Out(ctx, ", ");
    OutQuoted(ctx, texts[i]);
    sum += strlen(texts[i]);
    if (sum >= 128 && i + 1 < count) {
      Out(ctx, "\n");
      sum = 0;
    }
  }
  if (count > 1) Out(ctx, "]");
}

void CKeyStr::PrintKeyList(tag_PRINT_CTXT* ctx) const {
  if (m_patterns.IsEmpty()) return;
  size_t total = 0;
  for (const telsor::CSeekPattern* matcher : m_patterns) total += KeysOf(matcher);
  size_t written = 0;
  while (m_ppWritten != nullptr && m_ppWritten[written] != nullptr) ++written;
  // The keys as written when there is one for every key of the matchers.
  const char* const* asWritten = written == total ? m_ppWritten : nullptr;
  if (total > 1) Out(ctx, "[");
  size_t sum = 0;
  size_t n = 0;
  for (const telsor::CSeekPattern* matcher : m_patterns) {
    DWORD count = KeysOf(matcher);
    for (DWORD j = 0; j < count; ++j, ++n) {
      const char* key = asWritten != nullptr ? asWritten[n] : matcher->GetPattern(static_cast<LONG>(j));
      sum += key != nullptr ? strlen(key) : 0;
      if (n != 0) Out(ctx, ", ");
      if (sum > 128 && n + 1 < total) {
        Out(ctx, "\n");
        sum = 0;
      }
      OutQuoted(ctx, key);
    }
  }
  if (total > 1) Out(ctx, "]");
}

void CKeyStr::PrintComparator(tag_PRINT_CTXT* ctx) const {
  if (m_nComparator == COMPARATOR_ASCII_CASEMAP) return;
  const char* name = Comparator2String(m_nComparator);
  if (name != nullptr) {
    Out(ctx, ":comparator ");
    OutQuoted(ctx, name);
  }
  Out(ctx, " ");
}

// ---- tags

void CVacationTags::Print(tag_PRINT_CTXT* ctx) const {
  bool any = false;
  auto separate = [&] {
    if (any) Out(ctx, " ");
    any = true;
  };
  if (m_pSubject != nullptr) {
    // A subject without text (an empty one, as version 5 forms hold it)
    // still takes its string.
    separate();
    Out(ctx, ":subject ");
    m_pSubject->Print(ctx);
  }
  if (m_nMime > 0) {
    separate();
    Out(ctx, ":mime");
  }
  if (m_ppAddresses != nullptr) {
    separate();
    Out(ctx, ":addresses ");
    CListStrings::PrintStrArray(ctx, m_ppAddresses);
  }
  // Tags with nothing else to show print ":days 0", so that the command
  // keeps its tags (a vacation with tags passes "" as the subject).
  if (m_nDays != 0 || !any) {
    separate();
    Out(ctx, ":days ");
    OutScriptNumber(ctx, m_nDays);
    Out(ctx, " ");
  }
}

// ---- commands and controls

void CCmdKEEP::Print(tag_PRINT_CTXT* ctx) const { Out(ctx, "keep;"); }
void CCmdDISCARD::Print(tag_PRINT_CTXT* ctx) const { Out(ctx, "discard;"); }
void CCmdSTOP::Print(tag_PRINT_CTXT* ctx) const { Out(ctx, "stop;"); }

void CCmdREJECT::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "reject");
  if (m_pReason != nullptr) {
    Out(ctx, " ");
    m_pReason->Print(ctx);
  }
  Out(ctx, ";");
}

void CCmdFILEINTO::Print(tag_PRINT_CTXT* ctx) const { OutArrayCommand(ctx, "fileinto", m_ppFolders); }

void CCmdREDIRECT::Print(tag_PRINT_CTXT* ctx) const { OutArrayCommand(ctx, "redirect", m_ppAddresses); }

void CCtrlREQUIRE::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "require ");
  if (m_ppCapabilities != nullptr) CListStrings::PrintStrArray(ctx, m_ppCapabilities);
  Out(ctx, ";");
}

void CCmdVACATION::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "vacation ");
  if (m_pTags != nullptr) m_pTags->Print(ctx);
  if (m_pReason != nullptr) m_pReason->Print(ctx);
  Out(ctx, ";");
}

void CCtrlIF::PrintBlock(tag_PRINT_CTXT* ctx, bool emptyLineWithoutBlock) const {
  Out(ctx, "\n");
  OutIndent(ctx);
  Out(ctx, "{\n");
  if (m_pBlock != nullptr) {
    ++ctx->level;
    m_pBlock->Print(ctx);
    --ctx->level;
  } else if (emptyLineWithoutBlock) {
    Out(ctx, "\n");
  }
  OutIndent(ctx);
  Out(ctx, "}");
}

void CCtrlIF::PrintLink(tag_PRINT_CTXT* ctx) const {
  if (m_nType == NODE_IF) {
    Out(ctx, "if ");
    if (m_pTest != nullptr) m_pTest->Print(ctx);
    PrintBlock(ctx, false);
    return;
  }
  Out(ctx, "\n");
  OutIndent(ctx);
  if (m_nType == NODE_ELSIF) {
    Out(ctx, "elsif ");
    if (m_pTest != nullptr) m_pTest->Print(ctx);
  } else {
    Out(ctx, "else ");
  }
  PrintBlock(ctx, true);
}

void CCtrlIF::Print(tag_PRINT_CTXT* ctx) const {
  for (const CCtrlIF* link = this; link != nullptr; link = link->m_pNext) link->PrintLink(ctx);
}

void CCtrlELSIF::Print(tag_PRINT_CTXT* ctx) const { CCtrlIF::Print(ctx); }

// ---- tests

void CTestBoolean::Print(tag_PRINT_CTXT* ctx) const { Out(ctx, m_bValue ? "true" : "false"); }

void CTestNOT::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "not");
  if (m_pTest != nullptr) {
    Out(ctx, " ");
    m_pTest->Print(ctx);
  }
}

void CMultiTest::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, m_nOperator == LOGIC_ALLOF ? "allof" : m_nOperator == LOGIC_ANYOF ? "anyof" : "?");
  Out(ctx, "( ");
  if (m_pTests != nullptr) m_pTests->Print(ctx);
  Out(ctx, " )");
}

void CTestEXISTS::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "exists ");
  CListStrings::PrintStrArray(ctx, m_ppNames);
}

void CTestSIZE::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "size ");
  if (m_nOperator == NUMBER_UNDER) Out(ctx, ":under ");
  if (m_nOperator == NUMBER_OVER) Out(ctx, ":over ");
  // The largest unit that divides the limit, chosen by its magnitude.
  const uint64_t kK = 1024, kM = kK * 1024, kG = kM * 1024;
  uint64_t limit = m_nLimit;
  const char* unit = nullptr;
  uint64_t div = 1;
  if (limit >= kG)
    unit = "G", div = kG;
  else if (limit < kM)
    unit = "K", div = kK;
  else
    unit = "M", div = kM;
  if (limit % div == 0) {
    OutNumber(ctx, limit / div);
    Out(ctx, unit);
  } else {
    OutScriptNumber(ctx, limit);
  }
}

void CTestXSpamTest::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "x_spamtest :value ");
  OutQuoted(ctx, RelationalWord(m_nOperator));
  Out(ctx, " ");
  if (m_dValue == NIL) {
    OutQuoted(ctx, "NIL");
    return;
  }
  // Eight significant digits, or as many as it takes to read back the same
  // value; a full stop, as the grammar reads it, whatever the host's locale.
  char number[64];
  telsor::CCLocaleScope cLocale;
  for (int digits = 8; digits <= 17; ++digits) {
    snprintf(number, sizeof number, "%.*G", digits, m_dValue);
    double back = telsor::ReadDecimal(number, nullptr);
    if (back == m_dValue || (back != back && m_dValue != m_dValue)) break;
  }
  OutQuoted(ctx, number);
}

void CTestTwoStrList::PrintMatchPart(tag_PRINT_CTXT* ctx) const {
  Out(ctx, MatchWord(m_nMatchType));
  Out(ctx, " ");
  OutRelational(ctx, m_nMatchType, m_nRelational);
  PrintComparator(ctx);
}

void CTestTwoStrList::PrintAddressTest(tag_PRINT_CTXT* ctx, const char* word, ADDRESS_PART part) const {
  Out(ctx, word);
  Out(ctx, " ");
  Out(ctx, AddressPartWord(part));
  Out(ctx, " ");
  PrintMatchPart(ctx);
  CListStrings::PrintStrArray(ctx, m_ppFirst);
  Out(ctx, " ");
  PrintKeyList(ctx);
}

void CTestHEADER::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "header ");
  PrintMatchPart(ctx);
  CListStrings::PrintStrArray(ctx, m_ppFirst);
  Out(ctx, " ");
  PrintKeyList(ctx);
}

void CTestADDRESS::Print(tag_PRINT_CTXT* ctx) const { PrintAddressTest(ctx, "address", m_nAddressPart); }

void CTestENVELOPE::Print(tag_PRINT_CTXT* ctx) const { PrintAddressTest(ctx, "envelope", m_nAddressPart); }

void CTestBODY::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "body ");
  if (m_nMatchType != MATCH_MATCHES) {
    Out(ctx, MatchWord(m_nMatchType));
    Out(ctx, " ");
    // The relational word keeps a :count or :value body test readable back.
    OutRelational(ctx, m_nMatchType, m_nRelational);
  }
  if (m_bTransform) Out(ctx, ":text ");
  PrintComparator(ctx);
  CListStrings::PrintStrArray(ctx, m_ppFirst);
  Out(ctx, " ");
  PrintKeyList(ctx);
}

void CTestATTACHMENT::Print(tag_PRINT_CTXT* ctx) const {
  Out(ctx, "attachment ");
  PrintComparator(ctx);
  if (m_nMatchType != MATCH_MATCHES) {
    Out(ctx, MatchWord(m_nMatchType));
    Out(ctx, " ");
    // :count and :value take a relational word, which an attachment test
    // does not keep (its keys compare as :is): any of them reads back.
    OutRelational(ctx, m_nMatchType, RELATIONAL_EQ);
  }
  CListStrings::PrintStrArray(ctx, m_ppKeys);
}

// ---- the parser's depth for the printed text
//
// Mirrors the grammar (sievegrammar.y) over what the printer writes: the
// entries each construct holds on the parser's stack while what is inside
// it is read. Commands of a list are read with the list on top of the stack
// (depth counts the entries, the list's included).

namespace {

// A string list: one text, or "[" strings "," text.
ULONG ListEntries(size_t count) { return count > 1 ? 4 : 1; }

size_t CountOf(const char* const* texts) {
  size_t count = 0;
  while (texts != nullptr && texts[count] != nullptr) ++count;
  return count;
}

size_t KeyCount(const CKeyStr& test) {
  size_t count = 0;
  for (const telsor::CSeekPattern* matcher : test.m_patterns) count += CKeyStr::KeysOf(matcher);
  return count;
}

// The entries of a key-list test's tags: a match word (1), a relational or
// comparator word with its string (2).
ULONG TagEntries(const CKeyStr& test, bool matchWord) {
  ULONG entries = matchWord ? 1 : 0;
  if (test.m_nMatchType == MATCH_COUNT || test.m_nMatchType == MATCH_VALUE || test.m_nComparator != COMPARATOR_ASCII_CASEMAP)
    entries = 2;
  return entries;
}

// Entries above `at` (those below the test's first token) while the test
// is read.
ULONG TestEntries(const CExprTreeNode* test) {
  if (test == nullptr) return 1;
  switch (test->m_nType) {
    case CExprTreeNode::NODE_NOT: {
      const CTestNOT* n = static_cast<const CTestNOT*>(test);
      return 1 + TestEntries(n->m_pTest);
    }
    case CExprTreeNode::NODE_MULTI_TEST: {
      // anyof "(" test, then anyof "(" set_of_tests "," test, and ")".
      const CMultiTest* multi = static_cast<const CMultiTest*>(test);
      ULONG most = 4;
      bool first = true;
      for (void* pos = multi->m_pTests != nullptr ? multi->m_pTests->GetHeadPosition() : nullptr; pos != nullptr;) {
        ULONG inner = TestEntries(multi->m_pTests->GetNext(pos));
        most = std::max(most, (first ? 2 : 4) + inner);
        first = false;
      }
      return most;
    }
    case CExprTreeNode::NODE_HEADER:
    case CExprTreeNode::NODE_ADDRESS:
    case CExprTreeNode::NODE_ENVELOPE: {
      // test, tags (with an address part: a word), names, keys.
      const CTestTwoStrList* t = static_cast<const CTestTwoStrList*>(test);
      return 2 + std::max({TagEntries(*t, true), ListEntries(CountOf(t->m_ppFirst)), 1 + ListEntries(KeyCount(*t))});
    }
    case CExprTreeNode::NODE_BODY: {
      const CTestBODY* t = static_cast<const CTestBODY*>(test);
      ULONG keysAt = t->m_ppFirst != nullptr ? 1 : 0;
      return 2 + std::max({TagEntries(*t, t->m_nMatchType != MATCH_MATCHES || t->m_bTransform != 0),
                           ListEntries(CountOf(t->m_ppFirst)), keysAt + ListEntries(KeyCount(*t))});
    }
    case CExprTreeNode::NODE_ATTACHMENT: {
      const CTestATTACHMENT* t = static_cast<const CTestATTACHMENT*>(test);
      return 2 + std::max(TagEntries(*t, t->m_nMatchType != MATCH_MATCHES), ListEntries(CountOf(t->m_ppKeys)));
    }
    case CExprTreeNode::NODE_EXISTS:
      return 1 + ListEntries(CountOf(static_cast<const CTestEXISTS*>(test)->m_ppNames));
    case CExprTreeNode::NODE_SIZE:
      return 3;   // size :over NUMBER
    case CExprTreeNode::NODE_X_SPAMTEST:
      return 4;   // x_spamtest :value "relation" "value"
    default:
      return 1;   // true, false
  }
}

ULONG ListDepth(const CListCommands* list, ULONG depth);

// The deepest the stack gets while the command is read, the list it stands
// in on top at `depth`.
ULONG CommandDepth(const CExprTreeNode* cmd, ULONG depth) {
  switch (cmd->m_nType) {
    case CExprTreeNode::NODE_IF: {
      // if test "{" commands "}", then per link elsif test "{" commands "}"
      // or else "{" commands "}" behind if test block elsif_statements.
      ULONG most = 0;
      for (const CCtrlIF* link = static_cast<const CCtrlIF*>(cmd); link != nullptr; link = link->m_pNext) {
        if (link->m_nType == CExprTreeNode::NODE_IF) {
          most = std::max({most, depth + 1 + TestEntries(link->m_pTest), ListDepth(link->m_pBlock, depth + 4)});
        } else if (link->m_nType == CExprTreeNode::NODE_ELSIF) {
          most = std::max({most, depth + 5 + TestEntries(link->m_pTest), ListDepth(link->m_pBlock, depth + 8)});
        } else {
          most = std::max(most, ListDepth(link->m_pBlock, depth + 7));
        }
      }
      return most;
    }
    case CExprTreeNode::NODE_FILEINTO:
      return depth + std::max<ULONG>(2, 1 + ListEntries(CountOf(static_cast<const CCmdFILEINTO*>(cmd)->m_ppFolders)));
    case CExprTreeNode::NODE_REDIRECT:
      return depth + std::max<ULONG>(2, 1 + ListEntries(CountOf(static_cast<const CCmdREDIRECT*>(cmd)->m_ppAddresses)));
    case CExprTreeNode::NODE_VACATION: {
      // vacation tags: a tag and its argument (a string list for :addresses).
      const CCmdVACATION* v = static_cast<const CCmdVACATION*>(cmd);
      ULONG most = 3;
      if (v->m_pTags != nullptr) {
        most = 4;
        if (v->m_pTags->m_ppAddresses != nullptr) most = std::max(most, 3 + ListEntries(CountOf(v->m_pTags->m_ppAddresses)));
      }
      return depth + most;
    }
    case CExprTreeNode::NODE_REQUIRE:
      return depth + std::max<ULONG>(3, 1 + ListEntries(CountOf(static_cast<const CCtrlREQUIRE*>(cmd)->m_ppCapabilities)));
    default:
      return depth + 2;   // action ";"
  }
}

// The commands of a list read with the list on top at `depth`; its closing
// brace, when it is a block, one above.
ULONG ListDepth(const CListCommands* list, ULONG depth) {
  ULONG most = depth + 1;
  for (void* pos = list != nullptr ? list->GetHeadPosition() : nullptr; pos != nullptr;)
    most = std::max(most, CommandDepth(list->GetNext(pos), depth));
  return most;
}

}  // namespace

ULONG PrintedParseDepth(const CListCommands& root) {
  // The first state, then the script's require statements, each staying on
  // the stack until the last is read; then the commands.
  ULONG most = 2;
  ULONG depth = 1;
  void* pos = root.GetHeadPosition();
  while (pos != nullptr) {
    void* here = pos;
    const CExprTreeNode* cmd = root.GetNext(pos);
    if (cmd->m_nType != CExprTreeNode::NODE_REQUIRE) {
      pos = here;
      break;
    }
    most = std::max(most, CommandDepth(cmd, depth));
    ++depth;
  }
  // require_statements and commands, or commands alone.
  depth = depth > 1 ? 3 : 2;
  for (; pos != nullptr;) most = std::max(most, CommandDepth(root.GetNext(pos), depth));
  return most;
}
