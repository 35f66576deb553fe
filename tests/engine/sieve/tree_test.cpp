// The expression tree: ownership of shared subtrees, the if chain, the
// containers, string arrays, the type-code factory and the selection of
// top-level two-list tests.
#include <string.h>

#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "treebuild.h"

namespace {

// A test node that counts the live instances, so tests can see exactly when
// a shared subtree goes.
class CCountedTest : public CTest {
 public:
  // Built as a NODE_TRUE test, so it can sit anywhere a test goes, while the counter records how
  // many instances are alive.
  CCountedTest() : CTest(NODE_TRUE) { ++s_alive; }
  ~CCountedTest() override { --s_alive; }
  static int s_alive;
};
// The counter is shared by every test in the process, so each test that reads it must release all
// its counted nodes before it ends. Tests assert zero at their start to catch leftovers.
int CCountedTest::s_alive = 0;

TEST(SieveTree, SharedSubtreeLivesUntilItsLastHolderGoes) {
  ASSERT_EQ(CCountedTest::s_alive, 0);
  {
    CSharedObjPtr<CListCommands> first = new CListCommands;
    CSharedObjPtr<CListCommands> second = new CListCommands;
    CCountedTest* shared = new CCountedTest;
    // Both the NOT node and the second tree's if hold the counted test, so it is reachable from
    // both trees.
    CSharedObjPtr<CTestNOT> notShared = new CTestNOT(shared);   // not holds shared
    first->AddTail(new CCtrlIF(notShared, nullptr, nullptr));
    second->AddTail(new CCtrlIF(shared, new CListCommands, nullptr));
    // Dropping the local pointer leaves the NOT node owned only by the first tree's if.
    notShared = nullptr;
    first = nullptr;   // the first tree goes; the second still holds the test
    EXPECT_EQ(CCountedTest::s_alive, 1);
    second = nullptr;
    // The count drops only when the second tree goes, which shows the test outlives the first
    // tree's release.
    EXPECT_EQ(CCountedTest::s_alive, 0);
  }
}

TEST(SieveTree, ElsifChainGrowsAtItsEnd) {
  // Each link receives the following link as its third argument, so the chain is a→b→c, built from
  // its end.
  CSharedObjPtr<CCtrlELSIF> c = new CCtrlELSIF(new CTestBoolean(1), nullptr, nullptr);
  CSharedObjPtr<CCtrlELSIF> b = new CCtrlELSIF(new CTestBoolean(1), nullptr, c);
  CSharedObjPtr<CCtrlELSIF> a = new CCtrlELSIF(new CTestBoolean(1), nullptr, b);
  // A link built without a test becomes NODE_ELSE, as the next check shows.
  CSharedObjPtr<CCtrlELSIF> last = new CCtrlELSIF(nullptr, new CListCommands, nullptr);
  EXPECT_EQ(last->m_nType, CExprTreeNode::NODE_ELSE);
  EXPECT_EQ(a->m_nType, CExprTreeNode::NODE_ELSIF);
  // AddELSIF walks to the chain's end and attaches there, so last lands after c, not directly
  // after a.
  a->AddELSIF(last);
  EXPECT_EQ(static_cast<CCtrlELSIF*>(c->m_pNext), static_cast<CCtrlELSIF*>(last));
  // Appending null leaves the chain unchanged and last still ends it.
  a->AddELSIF(nullptr);
  EXPECT_EQ(static_cast<CCtrlELSIF*>(c->m_pNext), static_cast<CCtrlELSIF*>(last));
  EXPECT_EQ(last->m_pNext, nullptr);
  // A link shared by two chains stays alive until both release it.
  CSharedObjPtr<CCtrlELSIF> other = new CCtrlELSIF(new CTestBoolean(0), nullptr, nullptr);
  CCountedTest* counted = new CCountedTest;
  CSharedObjPtr<CCtrlELSIF> sharedLink = new CCtrlELSIF(counted, nullptr, nullptr);
  other->AddELSIF(sharedLink);
  // The same link now ends two chains: other's, and a's after last. Each chain is then one of its
  // holders.
  a->AddELSIF(sharedLink);
  sharedLink = nullptr;
  a = nullptr;
  b = nullptr;
  c = nullptr;
  last = nullptr;
  // a's chain is gone, but other still holds sharedLink, which keeps its counted test alive.
  EXPECT_EQ(CCountedTest::s_alive, 1);
  other = nullptr;
  EXPECT_EQ(CCountedTest::s_alive, 0);
}

// A chain of links built from its end, each with a counted test; the first
// link comes back.
CSharedObjPtr<CCtrlELSIF> CountedChain(int links) {
  CSharedObjPtr<CCtrlELSIF> chain;
  // Each new link takes the chain built so far as its next, so the last one created is the head.
  // With links of 0 the result is null.
  for (int i = 0; i < links; ++i) chain = new CCtrlELSIF(new CCountedTest, nullptr, chain);
  return chain;
}

// Releasing a chain takes no stack per link (one frame per link would
// overflow the stack long before 200,000 links), also for the chains of ifs
// inside the links' blocks, and a link that another holder keeps stays
// alive with the rest of its chain.
TEST(SieveTree, LongChainsGoLinkByLink) {
  const int kLinks = 200000;
  ASSERT_EQ(CCountedTest::s_alive, 0);
  CSharedObjPtr<CCtrlELSIF> held;
  {
    CSharedObjPtr<CCtrlELSIF> chain = CountedChain(kLinks);
    // A link of the first quarter and the last link hold ifs with chains of
    // their own in their blocks; a link in the middle is held here too.
    CSharedObjPtr<CCtrlELSIF> link = chain;
    // Walks from the head; i is the index of link, counted from the head at 0.
    for (int i = 1; i < kLinks; ++i) {
      link = link->m_pNext;
      if (i == kLinks / 4 || i == kLinks - 1) {
        link->m_pBlock = new CListCommands;
        // Each nested if brings its own counted test plus a chain of kLinks counted tests, which
        // is kLinks + 1 counted nodes.
        link->m_pBlock->AddTail(new CCtrlIF(new CCountedTest, nullptr, CountedChain(kLinks)));
      }
      if (i == kLinks / 2) held = link;
    }
    CSharedObjPtr<CListCommands> root = new CListCommands;
    root->AddTail(new CCtrlIF(new CCountedTest, nullptr, chain));
    // Counted nodes: kLinks in the outer chain, 2 × (kLinks + 1) in the two nested ifs, and 1 for
    // the root if's test. With kLinks = 200000 that gives 600003.
    EXPECT_EQ(CCountedTest::s_alive, 3 * kLinks + 3);
  }
  // The links before the held one are gone with the chain in the block of
  // one of them; the held link and those behind it stay.
  EXPECT_EQ(CCountedTest::s_alive, (kLinks - kLinks / 2) + (kLinks + 1));
  // Releasing the only remaining holder frees the rest, nested chain included.
  held = nullptr;
  EXPECT_EQ(CCountedTest::s_alive, 0);
}

TEST(SieveTree, ContainersTrackTheirNodes) {
  CSharedObjPtr<CListStrings> list = new CListStrings;
  // RemoveAll on an empty list is harmless and leaves the list usable.
  list->RemoveAll();   // empty and still usable
  CSharedObjPtr<CQuotedString> a = new CQuotedString("a");
  CSharedObjPtr<CQuotedString> b = new CQuotedString("b");
  // AddTail returns the position of the new entry, which SetAt uses below.
  void* pa = list->AddTail(a);
  list->AddHead(b);
  EXPECT_EQ(a->m_pContainer, static_cast<CNodeContainer*>(list));
  CSharedObjPtr<CQuotedString> c = new CQuotedString("c");
  // SetAt replaces the node at that position, clears the old node's container back-pointer and
  // points the new node's back-pointer at the list.
  list->SetAt(pa, c);
  EXPECT_EQ(a->m_pContainer, nullptr);
  EXPECT_EQ(c->m_pContainer, static_cast<CNodeContainer*>(list));
  // The array follows list order: b was added at the head, so it reads b, then c, then a null
  // terminator.
  const char** arr = CListStrings::AllocateStrArray(list);
  EXPECT_STREQ(arr[0], "b");
  EXPECT_STREQ(arr[1], "c");
  EXPECT_EQ(arr[2], nullptr);
  CListStrings::FreeStrArray(arr);
  // Removing the head entry clears b's back-pointer, just as SetAt did for a.
  list->RemoveAt(list->GetHeadPosition());
  EXPECT_EQ(b->m_pContainer, nullptr);
  EXPECT_EQ(list->GetCount(), 1);
  list->RemoveAll();
  EXPECT_EQ(c->m_pContainer, nullptr);
  EXPECT_EQ(list->GetCount(), 0);
  // A node detached from the list can be added again.
  list->AddTail(a);
  EXPECT_EQ(list->GetCount(), 1);
}

TEST(SieveTree, GetNodeByTypeFindsTheFirst) {
  CSharedObjPtr<CListTags> empty = new CListTags;
  // An empty list yields null rather than failing.
  EXPECT_EQ(empty->GetNodeByType(CExprTreeNode::NODE_MATCH_TYPE), nullptr);
  CMatchType* first = new CMatchType(MATCH_IS, RELATIONAL_NONE);
  CSharedObjPtr<CListTags> tags = Tags({new CAddressPart(ADDRESS_ALL), first, new CMatchType(MATCH_REGEX, RELATIONAL_NONE)});
  // Returns the first node of the given type: the address part before it is skipped, and the later
  // regex match type is never reached.
  EXPECT_EQ(tags->GetNodeByType(CExprTreeNode::NODE_MATCH_TYPE), first);
  EXPECT_EQ(tags->GetNodeByType(CExprTreeNode::NODE_TAG_COMPARATOR), nullptr);
}

TEST(SieveTree, StringArrayIsOneBlock) {
  // The null entry stands between two real texts so the layout check below shows how it is stored.
  CSharedObjPtr<CListStrings> list = Strings({"a", nullptr, "xyz"});
  const char** arr = CListStrings::AllocateStrArray(list);
  ASSERT_NE(arr, nullptr);
  // n + 1 pointers, then the texts back to back in list order.
  const char* texts = reinterpret_cast<const char*>(arr + 4);
  EXPECT_EQ(arr[0], texts);
  // "a" and its zero take 2 bytes. The null entry is stored as an empty string at offset 2, and
  // "xyz" starts at offset 3.
  EXPECT_EQ(arr[1], texts + 2);
  EXPECT_EQ(arr[2], texts + 3);
  EXPECT_EQ(arr[3], nullptr);
  EXPECT_EQ(memcmp(texts, "a\0\0xyz\0", 7), 0);
  CListStrings::FreeStrArray(arr);
  // A null list yields no array, while an empty list still yields an array holding just the
  // terminator. FreeStrArray accepts null.
  EXPECT_EQ(CListStrings::AllocateStrArray(nullptr), nullptr);
  CSharedObjPtr<CListStrings> empty = new CListStrings;
  const char** none = CListStrings::AllocateStrArray(empty);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], nullptr);
  CListStrings::FreeStrArray(none);
  CListStrings::FreeStrArray(nullptr);
}

TEST(SieveTree, ExtractTestTwoStrSelectsTopLevelSingleNames) {
  CSharedObjPtr<CListCommands> root = new CListCommands;
  CSharedObjPtr<CTest> one = new CTestENVELOPE(nullptr, Strings({"return-PATH"}), Strings({"a"}));
  CSharedObjPtr<CTest> two = new CTestENVELOPE(nullptr, Strings({"Return-path", "From"}), Strings({"a"}));
  CSharedObjPtr<CTest> other = new CTestENVELOPE(nullptr, Strings({"Recipient"}), Strings({"a"}));
  CSharedObjPtr<CTest> header = new CTestHEADER(nullptr, Strings({"Return-path"}), Strings({"a"}));
  CSharedObjPtr<CTest> negated = new CTestNOT(new CTestENVELOPE(nullptr, Strings({"Return-path"}), Strings({"a"})));
  CSharedObjPtr<CTest> nested = new CTestENVELOPE(nullptr, Strings({"Return-path"}), Strings({"b"}));
  CSharedObjPtr<CTest> last = new CTestENVELOPE(nullptr, Strings({"Return-path"}), Strings({"c"}));
  CSharedObjPtr<CListCommands> block = new CListCommands;
  block->AddTail(new CCtrlIF(nested, nullptr, nullptr));
  root->AddTail(new CCtrlIF(one, nullptr, nullptr));
  root->AddTail(new CCmdKEEP);
  root->AddTail(new CCtrlIF(two, nullptr, nullptr));
  root->AddTail(new CCtrlIF(other, nullptr, nullptr));
  root->AddTail(new CCtrlIF(header, nullptr, nullptr));
  root->AddTail(new CCtrlIF(negated, block, new CCtrlELSIF(nested, nullptr, nullptr)));
  root->AddTail(new CCtrlIF(nullptr, nullptr, nullptr));
  root->AddTail(new CCtrlIF(last, nullptr, nullptr));
  CListSharedNodes found;
  CSharedObjPtr<CExprTreeNode> before = new CCmdSTOP;
  found.AddTail(before);
  // Only envelope tests that are the direct test of a top-level if and name exactly "Return-path",
  // in any letter case, are appended. two has two names, other a different name, header the wrong
  // node type, and negated sits under a NOT. The nested tests inside a block or elsif are not
  // searched, and the if without a test is skipped.
  root->ExtractTestTwoStr(CExprTreeNode::NODE_ENVELOPE, "Return-path", found);
  std::vector<CExprTreeNode*> got;
  for (void* pos = found.GetHeadPosition(); pos != nullptr;) got.push_back(found.GetNext(pos));
  // The entry already in the list stays first, and matches follow in tree order.
  std::vector<CExprTreeNode*> want = {before, one, last};
  EXPECT_EQ(got, want);
}

TEST(SieveTree, FactoryMakesEveryClassWithDefaults) {
  struct Row {
    CExprTreeNode::TYPE_NODE type;
    const std::type_info& cls;
  };
  const Row rows[] = {
      {CExprTreeNode::NODE_PLAIN, typeid(CExprTreeNode)},       {CExprTreeNode::NODE_QUOTED_STRING, typeid(CQuotedString)},
      {CExprTreeNode::NODE_MULTILINE, typeid(CMultiline)},      {CExprTreeNode::NODE_LIST_STRINGS, typeid(CListStrings)},
      {CExprTreeNode::NODE_TAG_COMPARATOR, typeid(CTagComparator)}, {CExprTreeNode::NODE_MATCH_TYPE, typeid(CMatchType)},
      {CExprTreeNode::NODE_ADDRESS_PART, typeid(CAddressPart)}, {CExprTreeNode::NODE_VACATION_TAGS, typeid(CVacationTags)},
      {CExprTreeNode::NODE_LIST_TAGS, typeid(CListTags)},       {CExprTreeNode::NODE_TAG_TEXT, typeid(CExprTreeNode)},
      {CExprTreeNode::NODE_TAG_RAW, typeid(CExprTreeNode)},     {CExprTreeNode::NODE_REJECT, typeid(CCmdREJECT)},
      {CExprTreeNode::NODE_FILEINTO, typeid(CCmdFILEINTO)},     {CExprTreeNode::NODE_REDIRECT, typeid(CCmdREDIRECT)},
      {CExprTreeNode::NODE_KEEP, typeid(CCmdKEEP)},             {CExprTreeNode::NODE_DISCARD, typeid(CCmdDISCARD)},
      {CExprTreeNode::NODE_VACATION, typeid(CCmdVACATION)},     {CExprTreeNode::NODE_LIST_COMMANDS, typeid(CListCommands)},
      {CExprTreeNode::NODE_REQUIRE, typeid(CCtrlREQUIRE)},      {CExprTreeNode::NODE_STOP, typeid(CCmdSTOP)},
      {CExprTreeNode::NODE_IF, typeid(CCtrlIF)},                {CExprTreeNode::NODE_ELSIF, typeid(CCtrlELSIF)},
      {CExprTreeNode::NODE_ELSE, typeid(CCtrlELSIF)},           {CExprTreeNode::NODE_MULTI_TEST, typeid(CMultiTest)},
      {CExprTreeNode::NODE_ENVELOPE, typeid(CTestENVELOPE)},    {CExprTreeNode::NODE_EXISTS, typeid(CTestEXISTS)},
      {CExprTreeNode::NODE_FALSE, typeid(CTestBoolean)},        {CExprTreeNode::NODE_HEADER, typeid(CTestHEADER)},
      {CExprTreeNode::NODE_NOT, typeid(CTestNOT)},              {CExprTreeNode::NODE_SIZE, typeid(CTestSIZE)},
      {CExprTreeNode::NODE_TRUE, typeid(CTestBoolean)},         {CExprTreeNode::NODE_ADDRESS, typeid(CTestADDRESS)},
      {CExprTreeNode::NODE_LIST_TEST, typeid(CListTest)},       {CExprTreeNode::NODE_BODY, typeid(CTestBODY)},
      {CExprTreeNode::NODE_ATTACHMENT, typeid(CTestATTACHMENT)}, {CExprTreeNode::NODE_X_SPAMTEST, typeid(CTestXSpamTest)},
  };
  ASSERT_EQ(sizeof rows / sizeof rows[0], 36u);
  for (const Row& r : rows) {
    // Seeded with a non-null dummy so that a successful call also proves CreateInstance wrote its
    // output.
    CExprTreeNode* made = reinterpret_cast<CExprTreeNode*>(1);
    ASSERT_EQ(CExprTreeNode::CreateInstance(r.type, &made), S_OK) << r.type;
    CSharedObjPtr<CExprTreeNode> node = made;
    // Some codes share a class (ELSIF and ELSE, TRUE and FALSE), and the two tag codes make a
    // plain CExprTreeNode. m_nType is what tells them apart.
    EXPECT_EQ(typeid(*node), r.cls) << r.type;
    EXPECT_EQ(node->m_nType, r.type);
    EXPECT_EQ(node->m_nLine, 0u);
  }
  CExprTreeNode* made = nullptr;
  // Checks the factory's non-zero defaults for the three classes that have them.
  EXPECT_EQ(CExprTreeNode::CreateInstance(CExprTreeNode::NODE_MULTI_TEST, &made), S_OK);
  CSharedObjPtr<CExprTreeNode> multi = made;
  EXPECT_EQ(static_cast<CMultiTest*>(made)->m_nOperator, LOGIC_ANYOF);
  EXPECT_EQ(CExprTreeNode::CreateInstance(CExprTreeNode::NODE_X_SPAMTEST, &made), S_OK);
  CSharedObjPtr<CExprTreeNode> spam = made;
  EXPECT_EQ(static_cast<CTestXSpamTest*>(made)->m_nOperator, RELATIONAL_EQ);
  EXPECT_EQ(CExprTreeNode::CreateInstance(CExprTreeNode::NODE_VACATION_TAGS, &made), S_OK);
  CSharedObjPtr<CExprTreeNode> vac = made;
  EXPECT_EQ(static_cast<CVacationTags*>(made)->m_nMime, -1);

  made = reinterpret_cast<CExprTreeNode*>(1);
  // An unknown code fails and resets the output to null, and a null output pointer is rejected
  // with E_INVALIDARG.
  EXPECT_EQ(CExprTreeNode::CreateInstance(static_cast<CExprTreeNode::TYPE_NODE>(36), &made), E_SIEVE_BAD_NODE_TYPE);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(CExprTreeNode::CreateInstance(CExprTreeNode::NODE_KEEP, nullptr), E_INVALIDARG);
}

TEST(SieveTree, RejectAndVacationAccessors) {
  CSharedObjPtr<CCmdREJECT> reject = new CCmdREJECT(nullptr);
  // A reject with no reason reads as an empty string, not null.
  EXPECT_STREQ(reject->GetReason(), "");
  CSharedObjPtr<CQuotedString> old = new CQuotedString("old");
  reject->m_pReason = old;
  // SetReason replaces m_pReason with a new node instead of editing the old one, which is why the
  // pointers differ.
  reject->SetReason("new reason");
  EXPECT_STREQ(reject->GetReason(), "new reason");
  EXPECT_NE(static_cast<CQuotedString*>(reject->m_pReason), static_cast<CQuotedString*>(old));
  // AddRef returns the new count. A result of 2 (this test's reference plus the probe) shows the
  // reject released the old node.
  EXPECT_EQ(old->AddRef(), 2);   // only this test's reference and the probe remain
  old->Release();

  CSharedObjPtr<CVacationTags> tags = new CVacationTags;
  EXPECT_EQ(tags->m_nMime, -1);
  EXPECT_EQ(tags->m_nDays, 0u);
  EXPECT_STREQ(tags->GetSubject(), "");
  EXPECT_EQ(tags->m_ppAddresses, nullptr);
  // SetAddresses stores the array it builds and returns it, and passing null clears it back to
  // null.
  const char** set = tags->SetAddresses(Strings({"a@x"}));
  EXPECT_EQ(set, tags->m_ppAddresses);
  EXPECT_STREQ(set[0], "a@x");
  EXPECT_EQ(tags->SetAddresses(nullptr), nullptr);
  EXPECT_EQ(tags->m_ppAddresses, nullptr);
  tags->SetSubject(new CQuotedString("Re"));
  EXPECT_STREQ(tags->GetSubject(), "Re");
  // A null subject reads back as an empty string, unlike a quoted string whose value is null,
  // which returns null.
  tags->SetSubject(nullptr);
  EXPECT_STREQ(tags->GetSubject(), "");

  CSharedObjPtr<CQuotedString> s = new CQuotedString(nullptr);
  EXPECT_EQ(s->GetValue(), nullptr);
  s->SetValue("v");
  EXPECT_STREQ(s->GetValue(), "v");
  s->SetValue(nullptr);
  EXPECT_EQ(s->GetValue(), nullptr);
}

}  // namespace
