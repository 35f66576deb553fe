// Expression-tree nodes: containers, constructors, accessors, the type-code
// factory and the string arrays.
#include "sieve/exprtree.h"

#include <float.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "foundation/asciitext.h"
#include "foundation/errorroad.h"

namespace telsor {

int32_t g_bQuorMailWebCompatible = 0;

CExprTreeException::~CExprTreeException() {}

// A stored code of 0 still yields a failing result: E_FAIL stands in for it, and any other code is
// returned reinterpreted as an HRESULT.
HRESULT CExprTreeException::GetResultCode() const {
  return m_dwCode != 0 ? static_cast<HRESULT>(m_dwCode) : E_FAIL;
}

// The exception is allocated with new and thrown as a pointer, so whoever catches it is left
// holding that object.
void CExprTreeException::Throw(DWORD code, const char* message) {
  throw new CExprTreeException(code, TSTRING(message));
}

}  // namespace telsor

using telsor::AfxThrowMemoryException;

namespace {

// A malloc'd copy of text (null for null); out of memory throws.
char* DupText(const char* text) {
  // Null passes through, so nodes the factory builds without text keep a null m_pText; GetSubject
  // and GetReason turn that into "".
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) AfxThrowMemoryException();
  return copy;
}

}  // namespace

const double CTestXSpamTest::NIL = DBL_MAX;

CExprTreeNode::~CExprTreeNode() {}

// ---- containers

CNodeContainer::~CNodeContainer() { RemoveAll(); }

// Adding stamps the node with this container as its owner. The node must not be null, since its
// back pointer is written unconditionally.
void* CNodeContainer::AddTail(CExprTreeNode* node) {
  void* pos = m_list.AddTail(CNodePtr(node));
  node->m_pContainer = this;
  return pos;
}

void* CNodeContainer::AddHead(CExprTreeNode* node) {
  void* pos = m_list.AddHead(CNodePtr(node));
  node->m_pContainer = this;
  return pos;
}

// The old node's back pointer is cleared only while it still names this container, so a node since
// moved elsewhere keeps its new owner. Storing the node already in the slot clears its back
// pointer and then sets it again.
void CNodeContainer::SetAt(void* position, CExprTreeNode* node) {
  CNodePtr& slot = m_list.GetAt(position);
  // The old node is released when this call ends, after the new one holds
  // its place (storing the node already there keeps it).
  CNodePtr old = slot;
  if (old != nullptr && old->m_pContainer == this) old->m_pContainer = nullptr;
  slot = node;
  node->m_pContainer = this;
}

// The local copy keeps the node held after the list drops it, so clearing its back pointer never
// touches a released node.
void CNodeContainer::RemoveAt(void* position) {
  CNodePtr old = m_list.GetAt(position);
  m_list.RemoveAt(position);
  if (old != nullptr) old->m_pContainer = nullptr;
}

// Back pointers are cleared first, while the list still holds every child.
void CNodeContainer::RemoveAll() {
  // A child's destructor never reaches back into its container; the list
  // releases its elements in list order once it is empty.
  for (void* pos = m_list.GetHeadPosition(); pos != nullptr;) m_list.GetNext(pos)->m_pContainer = nullptr;
  m_list.RemoveAll();
}

CListTags::~CListTags() {}

// Linear scan in list order: with two tags of one type the earlier wins, and null means none.
CExprTreeNode* CListTags::GetNodeByType(TYPE_NODE type) const {
  for (void* pos = m_list.GetHeadPosition(); pos != nullptr;) {
    CExprTreeNode* node = m_list.GetNext(pos);
    if (node->m_nType == type) return node;
  }
  return nullptr;
}

CListTest::~CListTest() {}
CListCommands::~CListCommands() {}

// Only if commands directly in this list are visited, not elsif links or nested blocks. A test
// qualifies when it has the given type and its first array holds exactly one string equal to name
// ignoring ASCII case: {"From", null} is taken, {"From", "Sender", null} is skipped.
void CListCommands::ExtractTestTwoStr(TYPE_NODE type, const char* name, CListSharedNodes& found) const {
  for (void* pos = m_list.GetHeadPosition(); pos != nullptr;) {
    CExprTreeNode* node = m_list.GetNext(pos);
    if (node->m_nType != NODE_IF) continue;
    const CCtrlIF* ctrl = dynamic_cast<const CCtrlIF*>(node);
    if (ctrl == nullptr || ctrl->m_pTest == nullptr || ctrl->m_pTest->m_nType != type) continue;
    CTestTwoStrList* test = dynamic_cast<CTestTwoStrList*>(static_cast<CTest*>(ctrl->m_pTest));
    if (test == nullptr || test->m_ppFirst == nullptr) continue;
    const char* const* first = test->m_ppFirst;
    // One string exactly: a first entry, then the null terminator.
    if (first[0] == nullptr || first[1] != nullptr) continue;
    if (name == nullptr || telsor::AsciiCompareNoCase(first[0], name) != 0) continue;
    telsor::CSharedObjPtr<CExprTreeNode> held(test);
    found.AddTail(held);
  }
}

// ---- string arrays

CListStrings::~CListStrings() {}

// A null list gives a null array. Entries that are not quoted strings, or that have no text,
// become "" so the array keeps one slot per list entry.
const char** CListStrings::AllocateStrArray(const CListStrings* list) {
  if (list == nullptr) return nullptr;
  std::vector<const char*> texts;
  telsor::WithMemoryException([&] { texts.reserve(static_cast<size_t>(list->GetCount())); });
  for (void* pos = list->GetHeadPosition(); pos != nullptr;) {
    const CQuotedString* str = dynamic_cast<const CQuotedString*>(list->GetNext(pos));
    texts.push_back((str != nullptr && str->m_pText != nullptr) ? str->m_pText : "");
  }
  return AllocateStrArray(texts.data(), texts.size());
}

// One malloc block holds the null-terminated pointer table followed by the texts, so a single free
// releases both. With {"ab", "c"} and 8-byte pointers the table takes 24 bytes and the texts 3 +
// 2, giving a 29-byte block: table[0] points to offset 24, table[1] to 27, table[2] is null.
const char** CListStrings::AllocateStrArray(const char* const* texts, size_t count) {
  size_t textBytes = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t len = strlen(texts[i]);
    // Tested before adding, so textBytes + len + 1 cannot wrap around size_t.
    if (textBytes > SIZE_MAX - len - 1) AfxThrowMemoryException();
    textBytes += len + 1;
  }
  // Ensures that (count + 1) x sizeof(char*) + textBytes fits in size_t before the sum is formed.
  if (count > (SIZE_MAX - textBytes) / sizeof(char*) - 1) AfxThrowMemoryException();
  size_t tableBytes = (count + 1) * sizeof(char*);
  char* block = static_cast<char*>(malloc(tableBytes + textBytes));
  if (block == nullptr) AfxThrowMemoryException();
  const char** table = reinterpret_cast<const char**>(block);
  char* text = block + tableBytes;
  for (size_t i = 0; i < count; ++i) {
    size_t len = strlen(texts[i]);
    memcpy(text, texts[i], len + 1);
    table[i] = text;
    text += len + 1;
  }
  table[count] = nullptr;
  return table;
}

// The texts sit inside the table's block, so this one free releases them too. A null array is
// accepted, since free ignores null.
void CListStrings::FreeStrArray(const char** array) { free(const_cast<char**>(array)); }

// ---- strings

CQuotedString::CQuotedString(const char* text) : CExprTreeNode(NODE_QUOTED_STRING, 0), m_pText(DupText(text)) {}

CQuotedString::~CQuotedString() { free(m_pText); }

// The copy is made before the old text is freed. If the copy throws, the old text stays, and
// passing m_pText itself still works.
void CQuotedString::SetValue(const char* text) {
  char* copy = DupText(text);
  free(m_pText);
  m_pText = copy;
}

// A multiline differs from a quoted string only in its type code, which is overwritten after the
// base constructor has set NODE_QUOTED_STRING.
CMultiline::CMultiline(const char* text) : CQuotedString(text) { m_nType = NODE_MULTILINE; }
CMultiline::~CMultiline() {}

// ---- tags

CTagComparator::~CTagComparator() {}
CMatchType::~CMatchType() {}
CAddressPart::~CAddressPart() {}

CVacationTags::CVacationTags()
    : CExprTreeNode(NODE_VACATION_TAGS, 0), m_nDays(0), m_nMime(-1), m_ppAddresses(nullptr) {}

CVacationTags::~CVacationTags() { CListStrings::FreeStrArray(m_ppAddresses); }

void CVacationTags::SetSubject(CQuotedString* subject) { m_pSubject = subject; }

// The new array is built before the old one is freed, so a throw while building leaves the
// previous addresses in place. A null list stores and returns null.
const char** CVacationTags::SetAddresses(const CListStrings* addresses) {
  const char** array = CListStrings::AllocateStrArray(addresses);
  CListStrings::FreeStrArray(m_ppAddresses);
  m_ppAddresses = array;
  return array;
}

const char* CVacationTags::GetSubject() const {
  return (m_pSubject != nullptr && m_pSubject->m_pText != nullptr) ? m_pSubject->m_pText : "";
}

// ---- commands

CCmdREJECT::CCmdREJECT(CQuotedString* reason) : CExprTreeNode(NODE_REJECT, 0), m_pReason(reason) {}
CCmdREJECT::~CCmdREJECT() {}

void CCmdREJECT::SetReason(const char* text) { m_pReason = new CQuotedString(text); }

const char* CCmdREJECT::GetReason() const {
  return (m_pReason != nullptr && m_pReason->m_pText != nullptr) ? m_pReason->m_pText : "";
}

CCmdFILEINTO::CCmdFILEINTO(const CListStrings* folders)
    : CExprTreeNode(NODE_FILEINTO, 0), m_ppFolders(CListStrings::AllocateStrArray(folders)) {}
CCmdFILEINTO::~CCmdFILEINTO() { CListStrings::FreeStrArray(m_ppFolders); }

CCmdREDIRECT::CCmdREDIRECT(const CListStrings* addresses)
    : CExprTreeNode(NODE_REDIRECT, 0), m_ppAddresses(CListStrings::AllocateStrArray(addresses)) {}
CCmdREDIRECT::~CCmdREDIRECT() { CListStrings::FreeStrArray(m_ppAddresses); }

CCmdKEEP::~CCmdKEEP() {}
CCmdDISCARD::~CCmdDISCARD() {}
CCmdSTOP::~CCmdSTOP() {}

CCmdVACATION::CCmdVACATION(CQuotedString* reason, CVacationTags* tags)
    : CExprTreeNode(NODE_VACATION, 0), m_pTags(tags), m_pReason(reason) {}
CCmdVACATION::~CCmdVACATION() {}

CCtrlREQUIRE::CCtrlREQUIRE(const CListStrings* capabilities)
    : CExprTreeNode(NODE_REQUIRE, 0), m_ppCapabilities(CListStrings::AllocateStrArray(capabilities)) {}
CCtrlREQUIRE::~CCtrlREQUIRE() { CListStrings::FreeStrArray(m_ppCapabilities); }

// ---- controls

CCtrlIF::CCtrlIF(CTest* test, CListCommands* block, CCtrlELSIF* next)
    : CExprTreeNode(NODE_IF, 0), m_pTest(test), m_pBlock(block), m_pNext(next) {}

CCtrlIF::CCtrlIF(TYPE_NODE type, CTest* test, CListCommands* block, CCtrlELSIF* next)
    : CExprTreeNode(type, 0), m_pTest(test), m_pBlock(block), m_pNext(next) {}

namespace {

using CLinkPtr = telsor::CSharedObjPtr<CCtrlELSIF>;

// Where the chain release running on this thread (the innermost) takes the
// links to release next; null while none runs.
thread_local CLinkPtr* t_pChainRelease = nullptr;

// The reference that link holds, moved out: link is left empty.
CLinkPtr Take(CLinkPtr& link) { return CLinkPtr::Adopt(link.Detach()); }

}  // namespace

// Worked case: if -> E1 -> E2 -> E3, each held only by its predecessor. This destructor moves E1
// into pending; releasing E1 runs its destructor, which finds the slot empty, moves E2 there and
// returns. The loop then releases E2, and so on, so the stack depth stays the same for any chain
// length.
CCtrlIF::~CCtrlIF() {
  // Releasing the next link may end it, whose destructor would release its
  // own next link, and so on: one frame per link. Instead the first if or
  // link whose chain goes releases the links one after another, and each
  // link that ends meanwhile leaves its next link to that loop. A link that
  // someone else still holds stays alive with the rest of its chain.
  if (m_pNext == nullptr) return;
  // The slot is empty only between two turns of a running loop, so a link ending there hands over
  // its next link and returns without recursing.
  if (t_pChainRelease != nullptr && *t_pChainRelease == nullptr) {
    *t_pChainRelease = Take(m_pNext);
    return;
  }
  // None runs, or one has a link waiting already (this if stands in the
  // block or test of a link that ends): this one runs its own.
  CLinkPtr pending = Take(m_pNext);
  // Saving and restoring the outer slot lets a loop started inside a link's block or test finish,
  // after which the enclosing loop carries on with its own slot.
  CLinkPtr* outer = t_pChainRelease;
  t_pChainRelease = &pending;
  while (pending != nullptr) Take(pending);   // may end the link, which leaves its next one pending
  t_pChainRelease = outer;
}

// A link with a test is an elsif, one without is an else.
CCtrlELSIF::CCtrlELSIF(CTest* test, CListCommands* block, CCtrlELSIF* next)
    : CCtrlIF(test != nullptr ? NODE_ELSIF : NODE_ELSE, test, block, next) {}

CCtrlELSIF::~CCtrlELSIF() {}

// Walks to the last link, so the cost grows with the chain's length. A null link changes nothing.
void CCtrlELSIF::AddELSIF(CCtrlELSIF* link) {
  if (link == nullptr) return;
  CCtrlELSIF* last = this;
  while (last->m_pNext != nullptr) last = last->m_pNext;
  last->m_pNext = link;
}

// ---- tests

CTest::~CTest() {}
CTestBoolean::~CTestBoolean() {}
CTestNOT::~CTestNOT() {}
CMultiTest::~CMultiTest() {}
CTestSIZE::~CTestSIZE() {}
CTestXSpamTest::~CTestXSpamTest() {}

// Picks the unit that writes n as a count of at most 32 bits: 1 when n fits, otherwise the largest
// of 2^30, 2^20 and 2^10 that divides n with a quotient that fits, and 0 when none does. For 8 x
// 2^30 the unit is 2^30 (count 8); for 2^32 + 1 it is 0.
uint64_t ScriptNumberUnit(uint64_t n) {
  const uint64_t kLargest = 0xFFFFFFFFu;
  if (n <= kLargest) return 1;
  for (uint64_t unit : {uint64_t(1) << 30, uint64_t(1) << 20, uint64_t(1) << 10})
    if (n % unit == 0 && n / unit <= kLargest) return unit;
  return 0;
}

CTestEXISTS::CTestEXISTS(const CListStrings* names)
    : CTest(NODE_EXISTS), m_ppNames(CListStrings::AllocateStrArray(names)) {}
CTestEXISTS::~CTestEXISTS() { CListStrings::FreeStrArray(m_ppNames); }

// ---- the type-code factory

namespace {

// Each type code gets a node with neutral defaults and null children for a record to fill in
// later. A code without a case gives null.
CExprTreeNode* NewNodeOfType(CExprTreeNode::TYPE_NODE type) {
  switch (type) {
    case CExprTreeNode::NODE_PLAIN:
    case CExprTreeNode::NODE_TAG_TEXT:
    case CExprTreeNode::NODE_TAG_RAW:
      return new CExprTreeNode(type, 0);
    case CExprTreeNode::NODE_QUOTED_STRING: return new CQuotedString(nullptr);
    case CExprTreeNode::NODE_MULTILINE: return new CMultiline(nullptr);
    case CExprTreeNode::NODE_LIST_STRINGS: return new CListStrings;
    case CExprTreeNode::NODE_TAG_COMPARATOR: return new CTagComparator(COMPARATOR_ASCII_CASEMAP);
    case CExprTreeNode::NODE_MATCH_TYPE: return new CMatchType(MATCH_IS, RELATIONAL_NONE);
    case CExprTreeNode::NODE_ADDRESS_PART: return new CAddressPart(ADDRESS_ALL);
    case CExprTreeNode::NODE_VACATION_TAGS: return new CVacationTags;
    case CExprTreeNode::NODE_LIST_TAGS: return new CListTags;
    case CExprTreeNode::NODE_REJECT: return new CCmdREJECT(nullptr);
    case CExprTreeNode::NODE_FILEINTO: return new CCmdFILEINTO(nullptr);
    case CExprTreeNode::NODE_REDIRECT: return new CCmdREDIRECT(nullptr);
    case CExprTreeNode::NODE_KEEP: return new CCmdKEEP;
    case CExprTreeNode::NODE_DISCARD: return new CCmdDISCARD;
    case CExprTreeNode::NODE_VACATION: return new CCmdVACATION(nullptr, nullptr);
    case CExprTreeNode::NODE_LIST_COMMANDS: return new CListCommands;
    case CExprTreeNode::NODE_REQUIRE: return new CCtrlREQUIRE(nullptr);
    case CExprTreeNode::NODE_STOP: return new CCmdSTOP;
    case CExprTreeNode::NODE_IF: return new CCtrlIF(nullptr, nullptr, nullptr);
    case CExprTreeNode::NODE_ELSIF: {
      // An elsif link is one with a test; the record gives it one later.
      CCtrlELSIF* link = new CCtrlELSIF(nullptr, nullptr, nullptr);
      // The constructor chose NODE_ELSE because the test is null, so the type is overwritten here.
      link->m_nType = CExprTreeNode::NODE_ELSIF;
      return link;
    }
    case CExprTreeNode::NODE_ELSE: return new CCtrlELSIF(nullptr, nullptr, nullptr);
    case CExprTreeNode::NODE_MULTI_TEST: return new CMultiTest(LOGIC_ANYOF, nullptr);
    case CExprTreeNode::NODE_ENVELOPE: return new CTestENVELOPE;
    case CExprTreeNode::NODE_EXISTS: return new CTestEXISTS(nullptr);
    case CExprTreeNode::NODE_FALSE: return new CTestBoolean(0);
    case CExprTreeNode::NODE_HEADER: return new CTestHEADER;
    case CExprTreeNode::NODE_NOT: return new CTestNOT(nullptr);
    case CExprTreeNode::NODE_SIZE: return new CTestSIZE(NUMBER_UNDER, 0);
    case CExprTreeNode::NODE_TRUE: return new CTestBoolean(1);
    case CExprTreeNode::NODE_ADDRESS: return new CTestADDRESS;
    case CExprTreeNode::NODE_LIST_TEST: return new CListTest;
    case CExprTreeNode::NODE_BODY: return new CTestBODY;
    case CExprTreeNode::NODE_ATTACHMENT: return new CTestATTACHMENT;
    case CExprTreeNode::NODE_X_SPAMTEST: return new CTestXSpamTest(RELATIONAL_EQ, 0.0);
  }
  return nullptr;
}

}  // namespace

// Results: E_INVALIDARG for a null out-pointer, E_SIEVE_BAD_NODE_TYPE above NODE_LAST, a failure
// from construction, or E_OUTOFMEMORY when the factory returns null for an in-range code. *node is
// cleared first, so it stays null on every failure.
HRESULT CExprTreeNode::CreateInstance(TYPE_NODE type, CExprTreeNode** node) {
  if (node == nullptr) return E_INVALIDARG;
  *node = nullptr;
  if (type > NODE_LAST) return E_SIEVE_BAD_NODE_TYPE;
  CExprTreeNode* made = nullptr;
  HRESULT hr = telsor::ResultOf([&] { made = NewNodeOfType(type); });
  if (FAILED(hr)) return hr;
  if (made == nullptr) return E_OUTOFMEMORY;
  *node = made;
  return S_OK;
}
