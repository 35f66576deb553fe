// The parser's depth for a printed tree (PrintedParseDepth) against the
// parser itself: random trees of every command and test, nested around the
// parser's limit, print as text that compiles exactly when the depth stays
// below the stack's size.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sieve/sievegrammar.h"
#include "sieve/sievescript.h"
#include "treebuild.h"

using telsor::CSieveScript;

namespace {

// Builds random Sieve trees from a seeded generator, prints each, and checks that the parser
// accepts the text exactly when PrintedParseDepth is below SIEVE_PARSER_STACK, refusing it with
// E_SIEVE_TOO_DEEP otherwise. CTreeMaker makes a root of require statements and commands. The
// counter m_spine is a budget that Deeper spends one step at a time, so one chain of if blocks,
// not tests and multi tests nests while the other branches mostly stay shallow. A second test
// nests if blocks by hand to 48 and 49 levels.
class CTreeMaker {
 public:
  // The same seed always gives the same tree, so the seed shown by SCOPED_TRACE rebuilds a failing
  // case.
  explicit CTreeMaker(unsigned seed) : m_random(seed) {}

  // A root of require statements (sometimes very many) and commands, one
  // of which nests deeply.
  CSharedObjPtr<CListCommands> Root() {
    CSharedObjPtr<CListCommands> root = new CListCommands;
    // One root in ten gets 185 to 197 require statements, and the others get 0 to 2.
    int requires = Chance(10) ? Pick(185, 197) : Pick(0, 2);
    for (int i = 0; i < requires; ++i)
      root->AddTail(new CCtrlREQUIRE(Chance(2) ? Strings({"fileinto"}) : Strings({"fileinto", "reject"})));
    // One root in five gets a budget of 0 to 20 and the rest 60 to 400, which spreads depths
    // across both sides of the limit.
    m_spine = Pick(0, 4) == 0 ? Pick(0, 20) : Pick(60, 400);
    int commands = Pick(1, 3);
    for (int i = 0; i < commands; ++i) root->AddTail(Command());
    return root;
  }

 private:
  // Both bounds are inclusive, so Chance(n) is true with a probability of one in n.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  bool Chance(int oneIn) { return Pick(1, oneIn) == 1; }
  // Whether this construct nests further (along one spine).
  bool Deeper() { return m_spine-- > 0; }

  CSharedObjPtr<CListStrings> List(const char* one, const char* two) {
    return Chance(2) ? Strings({one}) : Strings({one, two});
  }

  CExprTreeNode* Command() {
    // A command becomes an if while budget remains, and otherwise still does one time in three,
    // which then spends nothing further on the spine.
    if (Deeper() || Chance(3)) {
      CTest* test = Test();
      // The test is held before Block and the elsif links allocate more nodes.
      CSharedObjPtr<CTest> held = test;
      CSharedObjPtr<CListCommands> block = Chance(5) ? nullptr : Block();
      CSharedObjPtr<CCtrlELSIF> chain;
      CCtrlELSIF* last = nullptr;
      // The first link becomes the chain head, and later ones hang from the previous link through
      // AddELSIF.
      for (int links = Pick(0, 2); links > 0; --links) {
        CSharedObjPtr<CTest> linkTest = Test();
        CSharedObjPtr<CListCommands> linkBlock = Chance(4) ? nullptr : Block();
        CCtrlELSIF* link = new CCtrlELSIF(linkTest, linkBlock, nullptr);
        if (last == nullptr)
          chain = link;
        else
          last->AddELSIF(link);
        last = link;
      }
      if (Chance(2)) {
        CSharedObjPtr<CListCommands> elseBlock = Block();
        // An else is an elsif link with a null test.
        CCtrlELSIF* link = new CCtrlELSIF(nullptr, elseBlock, nullptr);
        if (last == nullptr)
          chain = link;
        else
          last->AddELSIF(link);
      }
      return new CCtrlIF(held, block, chain);
    }
    switch (Pick(0, 5)) {
      case 0: return new CCmdKEEP;
      case 1: return new CCmdFILEINTO(List("a", "b"));
      case 2: return new CCmdREDIRECT(List("a@b", "c@d"));
      case 3: return new CCmdREJECT(new CQuotedString("no"));
      case 4: {
        CSharedObjPtr<CVacationTags> tags = Chance(2) ? new CVacationTags : nullptr;
        if (tags != nullptr && Chance(2)) tags->SetAddresses(List("a@b", "c@d"));
        if (tags != nullptr && Chance(2)) tags->m_nDays = 3;
        return new CCmdVACATION(new CQuotedString("away"), tags);
      }
      default: return new CCmdSTOP;
    }
  }

  CListCommands* Block() {
    // The caller wraps the block in a shared pointer, which takes ownership.
    CListCommands* block = new CListCommands;   // count 0: the caller takes it
    for (int i = Pick(0, 2); i > 0; --i) block->AddTail(Command());
    return block;
  }

  CTest* Test() {
    if (Deeper() && Chance(2)) {
      if (Chance(2)) return new CTestNOT(CSharedObjPtr<CTest>(Test()));
      CSharedObjPtr<CListTest> tests = new CListTest;
      int count = Pick(1, 3);
      // Only the test at index deep recurses through Test; the others are leaves.
      int deep = Pick(0, count - 1);
      for (int i = 0; i < count; ++i) {
        if (i != deep) ++m_spine;   // the side tests stay shallow
        tests->AddTail(i == deep ? Test() : Leaf());
        if (i != deep) --m_spine;
      }
      return new CMultiTest(Chance(2) ? LOGIC_ALLOF : LOGIC_ANYOF, tests);
    }
    return Leaf();
  }

  CTest* Leaf() {
    CSharedObjPtr<CListTags> tags = new CListTags;
    if (Chance(3)) tags->AddTail(new CTagComparator(COMPARATOR_OCTET));
    if (Chance(3)) tags->AddTail(new CMatchType(MATCH_VALUE, RELATIONAL_GT));
    switch (Pick(0, 9)) {
      case 0: return new CTestHEADER(tags, List("Subject", "To"), List("a", "b"));
      case 1: return new CTestADDRESS(tags, List("From", "To"), List("a", "b"));
      case 2: return new CTestENVELOPE(tags, List("Return-path", "Recipient"), List("a", "b"));
      case 3: {
        // A text tag adds a body transform to some body tests.
        if (Chance(2)) tags->AddTail(new CExprTreeNode(CExprTreeNode::NODE_TAG_TEXT, 0));
        return new CTestBODY(tags, Chance(2) ? nullptr : List("text", "image"), List("a", "b"));
      }
      case 4: return new CTestATTACHMENT(tags, List("*.exe", "*.scr"));
      case 5: return new CTestEXISTS(List("X-A", "X-B"));
      case 6: return new CTestSIZE(NUMBER_OVER, 2048);
      case 7: return new CTestXSpamTest(RELATIONAL_GE, 0.5);
      default: return new CTestBoolean(Pick(0, 1));
    }
  }

  std::mt19937 m_random;
  int m_spine = 0;
};

TEST(SieveParseDepth, PrintedTreesCompileExactlyBelowTheStacksSize) {
  int compiled = 0, refused = 0, near = 0;
  for (unsigned seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    CSharedObjPtr<CListCommands> root = CTreeMaker(seed).Root();
    const ULONG depth = PrintedParseDepth(*root);
    // Counts depths within 10 of the limit, to show that the random trees test the edge itself.
    if (depth + 10 >= SIEVE_PARSER_STACK && depth <= SIEVE_PARSER_STACK + 10) ++near;
    CSieveScript script;
    const HRESULT hr = script.ParseString(Printed(root).c_str(), nullptr);
    // The printed depth alone decides which outcome the parser must give.
    if (depth < SIEVE_PARSER_STACK) {
      ASSERT_EQ(hr, S_OK) << "depth " << depth << "\n" << script.GetErrorDescription();
      ++compiled;
    } else {
      EXPECT_EQ(hr, E_SIEVE_TOO_DEEP) << "depth " << depth;
      ++refused;
    }
  }
  // Both sides of the limit are reached, and near it.
  EXPECT_GT(compiled, 100);
  EXPECT_GT(refused, 100);
  EXPECT_GT(near, 30);
}

// The edges the grammar's own tests know: 48 if blocks around a keep fit,
// 49 do not.
TEST(SieveParseDepth, NestedBlocksAtTheLimit) {
  for (int levels : {48, 49}) {
    CSharedObjPtr<CListCommands> root = new CListCommands;
    root->AddTail(new CCmdKEEP);
    // Each level wraps the previous list in an if inside a new list, so the keep ends up nested
    // levels deep.
    for (int i = 0; i < levels; ++i) {
      CSharedObjPtr<CListCommands> outer = new CListCommands;
      outer->AddTail(new CCtrlIF(CSharedObjPtr<CTest>(new CTestBoolean(1)), root, nullptr));
      root = outer;
    }
    // The printed depth agrees with the grammar's own edge: 48 levels stay below the stack size
    // and 49 do not.
    EXPECT_EQ(PrintedParseDepth(*root) < SIEVE_PARSER_STACK, levels == 48) << PrintedParseDepth(*root);
  }
}

}  // namespace
