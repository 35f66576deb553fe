// Printer goldens: trees built by hand and the exact Sieve text they print.
#include <float.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sieve/sievescript.h"
#include "treebuild.h"

namespace {

// Appends each node to a new command list in the order given, so the printed commands keep that
// order; the list comes back held by a CSharedObjPtr.
CSharedObjPtr<CListCommands> Commands(std::initializer_list<CExprTreeNode*> cmds) {
  CSharedObjPtr<CListCommands> list = new CListCommands;
  for (CExprTreeNode* c : cmds) list->AddTail(c);
  return list;
}

// Returns a raw CCtrlIF for placing in a list built by Commands; a null next gives an if with no
// elsif or else branch, and a null block still prints as an empty "{\n}".
CExprTreeNode* If(CTest* test, CListCommands* block, CCtrlELSIF* next = nullptr) {
  return new CCtrlIF(test, block, next);
}

// Builds the argument list for a CMultiTest in the same way Commands builds a command list, with
// the tests printed in the order given.
CSharedObjPtr<CListTest> TestList(std::initializer_list<CTest*> tests) {
  CSharedObjPtr<CListTest> list = new CListTest;
  for (CTest* t : tests) list->AddTail(t);
  return list;
}

// build is a factory, so each run of the goldens makes a fresh tree; name only labels a failure,
// and expected must match the printed text byte for byte.
struct Golden {
  const char* name;
  std::function<CSharedObjPtr<CExprTreeNode>()> build;
  std::string expected;
};

// The count is cast to size_t because std::string takes an unsigned length.
std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

std::vector<Golden> Goldens() {
  // The line breaks once the texts written so far reach 128 characters.
  std::string s60a = Repeat('a', 64), s60b = Repeat('b', 64), s60c = Repeat('c', 60);
  // The lambdas that use the strings capture them by value with [=], so the factories stay valid
  // after Goldens returns. Break example: string lengths 64 + 64 = 128 reach the limit, so the
  // line feed goes before the third ", "; 64 + 60 = 124 stays below it, so the third string
  // follows on the same line.
  return {
      {"keep", [] { return CSharedObjPtr<CExprTreeNode>(Commands({new CCmdKEEP})); }, "keep;\n"},
      {"nested if blocks",
       [] {
         // Each block level indents its commands two more spaces, so the inner discard and stop
         // print at four spaces.
         CSharedObjPtr<CListCommands> inner = Commands({new CCmdDISCARD, new CCmdSTOP});
         CSharedObjPtr<CListCommands> outer = Commands({If(new CTestBoolean(0), inner)});
         // CTestBoolean(1) prints as true and CTestBoolean(0) as false; the keep after the if
         // prints at the outer level.
         return CSharedObjPtr<CExprTreeNode>(Commands({If(new CTestBoolean(1), outer), new CCmdKEEP}));
       },
       "if true\n{\n  if false\n  {\n    discard;\n    stop;\n  }\n}\nkeep;\n"},
      {"if with elsif and else",
       [] {
         // The chain's first link has a test and prints as "elsif false".
         CSharedObjPtr<CCtrlELSIF> chain =
             new CCtrlELSIF(new CTestBoolean(0), Commands({new CCmdSTOP}), nullptr);
         // A link with a null test prints as "else " with a trailing space, and AddELSIF appends
         // it after the elsif.
         chain->AddELSIF(new CCtrlELSIF(nullptr, Commands({new CCmdKEEP}), nullptr));
         return CSharedObjPtr<CExprTreeNode>(Commands({If(new CTestBoolean(1), Commands({new CCmdDISCARD}), chain)}));
       },
       "if true\n{\n  discard;\n}\nelsif false\n{\n  stop;\n}\nelse \n{\n  keep;\n}\n"},
      {"if and else without blocks",
       [] {
         // The if's null block prints "{\n}", but the else's null block prints "{\n\n}" with an
         // empty line, and the golden pins both forms.
         return CSharedObjPtr<CExprTreeNode>(
             Commands({If(new CTestBoolean(1), nullptr, new CCtrlELSIF(nullptr, nullptr, nullptr))}));
       },
       "if true\n{\n}\nelse \n{\n\n}\n"},
      {"string array broken after 128 characters",
       [=] { return CSharedObjPtr<CExprTreeNode>(new CCmdFILEINTO(Strings({s60a.c_str(), s60b.c_str(), s60c.c_str()}))); },
       "fileinto [\"" + s60a + "\", \"" + s60b + "\"\n, \"" + s60c + "\"];"},
      {"string array below 128 characters stays on one line",
       [=] { return CSharedObjPtr<CExprTreeNode>(new CCmdFILEINTO(Strings({s60a.c_str(), s60c.c_str(), s60c.c_str()}))); },
       "fileinto [\"" + s60a + "\", \"" + s60c + "\", \"" + s60c + "\"];"},
      {"one folder has no brackets",
       [] { return CSharedObjPtr<CExprTreeNode>(new CCmdFILEINTO(Strings({"INBOX.spam"}))); },
       "fileinto \"INBOX.spam\";"},
      {"multi-line reason dot-stuffed",
       [] { return CSharedObjPtr<CExprTreeNode>(new CCmdREJECT(new CMultiline("first\n.hidden\nlast\n"))); },
       "reject text:\nfirst\n..hidden\nlast\n.\n;"},
      {"empty multi-line string",
       [] { return CSharedObjPtr<CExprTreeNode>(new CMultiline(nullptr)); }, "text:\n.\n"},
      {"size over 2K", [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_OVER, 2048)); }, "size :over 2K"},
      {"size 3G", [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_UNDER, 3221225472ULL)); },
       "size :under 3G"},
      {"size one byte above 1M",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_OVER, 1048577)); }, "size :over 1048577"},
      {"size 5M", [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_OVER, 5ULL << 20)); },
       "size :over 5M"},
      {"size 0", [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_OVER, 0)); }, "size :over 0K"},
      {"size plain under 1K", [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_OVER, 1000)); },
       "size :over 1000"},
      // Plain digits read back as 32 bits at most: a larger limit keeps its unit.
      {"size above 32 bits in K",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_OVER, 5000000ull << 10)); },
       "size :over 5000000K"},
      {"size above 32 bits in M",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestSIZE(NUMBER_OVER, 5000ull << 20 | 1ull << 30)); },
       "size :over 6024M"},
      {"allof over two tests",
       [] {
         // In allof and anyof each test after the first starts a new line, giving "allof( true,\n
         // false )".
         CSharedObjPtr<CTest> all = new CMultiTest(LOGIC_ALLOF, TestList({new CTestBoolean(1), new CTestBoolean(0)}));
         return CSharedObjPtr<CExprTreeNode>(Commands({If(all, nullptr)}));
       },
       "if allof( true,\n false )\n{\n}\n"},
      {"anyof inside a block aligns by level",
       [] {
         // The same anyof inside a block: its continuation line carries the block's two-space
         // indent, "  false".
         CSharedObjPtr<CTest> any = new CMultiTest(LOGIC_ANYOF, TestList({new CTestBoolean(1), new CTestBoolean(0)}));
         return CSharedObjPtr<CExprTreeNode>(Commands({If(new CTestBoolean(1), Commands({If(any, nullptr)}))}));
       },
       "if true\n{\n  if anyof( true,\n  false )\n  {\n  }\n}\n"},
      {"x_spamtest NIL",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestXSpamTest(RELATIONAL_GE, DBL_MAX)); },
       "x_spamtest :value \"ge\" \"NIL\""},
      {"x_spamtest number",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestXSpamTest(RELATIONAL_LT, 0.5)); },
       "x_spamtest :value \"lt\" \"0.5\""},
      {"x_spamtest with the digits that read back",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestXSpamTest(RELATIONAL_GT, 0.123456789)); },
       "x_spamtest :value \"gt\" \"0.123456789\""},
      {"not exists",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestNOT(new CTestEXISTS(Strings({"X-A", "X-B"})))); },
       "not exists [\"X-A\", \"X-B\"]"},
      {"require and header test",
       [] {
         // A match type with RELATIONAL_NONE prints only its tag, here ":contains", before the
         // header names and the keys.
         CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_CONTAINS, RELATIONAL_NONE)});
         CSharedObjPtr<CTest> header = new CTestHEADER(tags, Strings({"Subject"}), Strings({"viagra"}));
         return CSharedObjPtr<CExprTreeNode>(Commands({new CCtrlREQUIRE(Strings({"fileinto"})),
                                                       If(header, Commands({new CCmdDISCARD, new CCmdSTOP}))}));
       },
       "require \"fileinto\";\nif header :contains \"Subject\" \"viagra\"\n{\n  discard;\n  stop;\n}\n"},
      {"header with comparator and count",
       [] {
         // The match type prints before the comparator and takes its relation as a quoted word:
         // ":count \"ge\"".
         CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_COUNT, RELATIONAL_GE),
                                               new CTagComparator(COMPARATOR_ASCII_NUMERIC)});
         return CSharedObjPtr<CExprTreeNode>(new CTestHEADER(tags, Strings({"Received"}), Strings({"3"})));
       },
       "header :count \"ge\" :comparator \"i;ascii-numeric\" \"Received\" \"3\""},
      {"header :is octet with two keys",
       [] {
         // With no match type given, the printed test still shows ":is" ahead of the comparator.
         CSharedObjPtr<CListTags> tags = Tags({new CTagComparator(COMPARATOR_OCTET)});
         return CSharedObjPtr<CExprTreeNode>(new CTestHEADER(tags, Strings({"To", "Cc"}), Strings({"b@x", "a@x"})));
       },
       // The dictionary hands its words back sorted.
       "header :is :comparator \"i;octet\" [\"To\", \"Cc\"] [\"a@x\", \"b@x\"]"},
      {"address domain",
       [] {
         // The address part prints before the match type, whatever order the tags are listed in.
         CSharedObjPtr<CListTags> tags = Tags({new CAddressPart(ADDRESS_DOMAIN), new CMatchType(MATCH_MATCHES, RELATIONAL_NONE)});
         return CSharedObjPtr<CExprTreeNode>(new CTestADDRESS(tags, Strings({"From"}), Strings({"*.example"})));
       },
       "address :domain :matches \"From\" \"*.example\""},
      {"envelope default part",
       [] { return CSharedObjPtr<CExprTreeNode>(new CTestENVELOPE(nullptr, Strings({"Return-path"}), Strings({"x"}))); },
       "envelope :all :is \"Return-path\" \"x\""},
      {"body text without content types",
       [] {
         // A plain node of kind NODE_TAG_TEXT with value 1 acts as the :text transform tag; it
         // prints as ":text \"text\"".
         CSharedObjPtr<CExprTreeNode> text = new CExprTreeNode(CExprTreeNode::NODE_TAG_TEXT, 1);
         // Null content types print nothing between the tags and the keys.
         return CSharedObjPtr<CExprTreeNode>(new CTestBODY(Tags({text}), nullptr, Strings({"*free*"})));
       },
       "body :text \"text\" \"*free*\""},
      {"body contains",
       [] {
         // Content types given without a :content tag print as a bare string after the match type.
         CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_CONTAINS, RELATIONAL_NONE)});
         return CSharedObjPtr<CExprTreeNode>(new CTestBODY(tags, Strings({"text/html"}), Strings({"x"})));
       },
       "body :contains \"text/html\" \"x\""},
      {"attachment",
       [] {
         // With only a comparator tag, attachment prints it and then the key list, with no match
         // type.
         CSharedObjPtr<CListTags> tags = Tags({new CTagComparator(COMPARATOR_OCTET)});
         return CSharedObjPtr<CExprTreeNode>(new CTestATTACHMENT(tags, Strings({"*.exe", "*.scr"})));
       },
       "attachment :comparator \"i;octet\" [\"*.exe\", \"*.scr\"]"},
      {"vacation with only a reason",
       [] { return CSharedObjPtr<CExprTreeNode>(new CCmdVACATION(new CQuotedString("away"), nullptr)); },
       "vacation \"away\";"},
      {"vacation with every tag",
       [] {
         // Vacation tags print in a fixed order, subject, mime, addresses and then days, however
         // they are set here.
         CSharedObjPtr<CVacationTags> tags = new CVacationTags;
         tags->m_nDays = 7;
         tags->m_nMime = 1;
         tags->SetSubject(new CQuotedString("Re"));
         tags->SetAddresses(Strings({"a@x", "b@x"}));
         return CSharedObjPtr<CExprTreeNode>(new CCmdVACATION(new CQuotedString("away"), tags));
       },
       "vacation :subject \"Re\" :mime :addresses [\"a@x\", \"b@x\"] :days 7 \"away\";"},
      {"vacation days above 32 bits",
       [] {
         CSharedObjPtr<CVacationTags> tags = new CVacationTags;
         // 5 << 30 is a whole number of gigabytes, so the days print as 5G.
         tags->m_nDays = 5ull << 30;
         return CSharedObjPtr<CExprTreeNode>(new CCmdVACATION(new CQuotedString("away"), tags));
       },
       "vacation :days 5G \"away\";"},
      {"vacation subject without text",
       [] {
         CSharedObjPtr<CVacationTags> tags = new CVacationTags;
         // A subject with null text prints as an empty quoted string, and no space separates it
         // from the reason.
         tags->SetSubject(new CQuotedString(nullptr));
         return CSharedObjPtr<CExprTreeNode>(new CCmdVACATION(new CQuotedString("away"), tags));
       },
       "vacation :subject \"\"\"away\";"},
      {"vacation subject then reason",
       [] {
         CSharedObjPtr<CVacationTags> tags = new CVacationTags;
         // Even with text, the subject and the reason are printed with no space between them.
         tags->SetSubject(new CQuotedString("Re"));
         return CSharedObjPtr<CExprTreeNode>(new CCmdVACATION(new CQuotedString("away"), tags));
       },
       "vacation :subject \"Re\"\"away\";"},
      {"attachment :value with a relation it does not keep",
       [] {
         // Built with MATCH_VALUE and RELATIONAL_GT; the golden expects the relation to print as
         // "eq".
         CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_VALUE, RELATIONAL_GT)});
         return CSharedObjPtr<CExprTreeNode>(new CTestATTACHMENT(tags, Strings({"a.exe"})));
       },
       "attachment :value \"eq\" \"a.exe\""},
      {"require without capabilities",
       [] { return CSharedObjPtr<CExprTreeNode>(new CCtrlREQUIRE(nullptr)); }, "require ;"},
      {"redirect", [] { return CSharedObjPtr<CExprTreeNode>(new CCmdREDIRECT(Strings({"a@x"}))); },
       "redirect \"a@x\";"},
      {"plain nodes print a question mark",
       [] { return CSharedObjPtr<CExprTreeNode>(new CMatchType(MATCH_IS, RELATIONAL_NONE)); }, "?"},
      {"script text is never a format",
       [] { return CSharedObjPtr<CExprTreeNode>(new CCmdFILEINTO(Strings({"%s%n%x"}))); },
       "fileinto \"%s%n%x\";"},
  };
}

// Calls each factory once and compares Printed's output with the golden, naming the golden on a
// mismatch.
TEST(SievePrinter, Goldens) {
  for (const Golden& g : Goldens()) {
    CSharedObjPtr<CExprTreeNode> node = g.build();
    EXPECT_EQ(Printed(node), g.expected) << g.name;
  }
}

TEST(SievePrinter, KeyListBreaksBeforeTheKeyPastTheLimit) {
  // Keys with a match type that gives one matcher each; 70 + 70 passes 128
  // at the second key: the line feed comes after its ", ".
  std::string a(70, 'a'), b(70, 'b'), c(5, 'c');
  CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_MATCHES, RELATIONAL_NONE)});
  // Here the line feed follows the ", " separator, whereas the fileinto string array puts it
  // before the ", ".
  CSharedObjPtr<CTestHEADER> h = new CTestHEADER(tags, Strings({"X"}), Strings({a.c_str(), b.c_str(), c.c_str()}));
  EXPECT_EQ(Printed(h), "header :matches \"X\" [\"" + a + "\", \n\"" + b + "\", \"" + c + "\"]");
}

// The number or value that the first command of a script, or its if's
// test, holds.
std::string ValueOf(const telsor::CSieveScript& script) {
  // The static_cast and the dereference that follows assume an accepted script whose root is a
  // non-empty command list.
  const CListCommands* root = static_cast<const CListCommands*>(script.GetRoot());
  void* pos = root->GetHeadPosition();
  const CExprTreeNode* node = root->GetNext(pos);
  // For an if, the value comes from its test rather than from the command.
  if (const CCtrlIF* ctrl = dynamic_cast<const CCtrlIF*>(node)) node = ctrl->m_pTest;
  if (const CTestSIZE* size = dynamic_cast<const CTestSIZE*>(node)) return "size " + std::to_string(size->m_nLimit);
  if (const CCmdVACATION* vacation = dynamic_cast<const CCmdVACATION*>(node))
    return "days " + std::to_string(vacation->m_pTags->m_nDays);
  if (const CTestXSpamTest* spam = dynamic_cast<const CTestXSpamTest*>(node)) {
    char exact[64];
    // %a writes the double in hexadecimal, exactly, so a change in its last bit after printing and
    // reading back shows up; 64 bytes hold any such text.
    snprintf(exact, sizeof exact, "%a", spam->m_dValue);
    return exact;
  }
  // The match type number and the first key together show whether the match type and its key
  // survived the reprint.
  if (const CTestATTACHMENT* attachment = dynamic_cast<const CTestATTACHMENT*>(node))
    return "attachment " + std::to_string(attachment->m_nMatchType) + " " + attachment->m_ppKeys[0];
  // Any other node gives "?", and the test rejects "?" for the first parse, so each script must
  // reach one of the branches above.
  return "?";
}

// Printed scripts read back the numbers and values they were compiled with,
// also where plain digits would not hold them.
TEST(SievePrinter, NumbersAndValuesReadBack) {
  // 5000000K is 5,120,000,000 bytes, which is past 4294967295, the largest 32-bit value; 5G and
  // the tiny -1e-300 test the same path for days and for doubles.
  const char* const scripts[] = {
      "if size :over 5000000K { keep; }",
      "if size :under 4294967295 { keep; }",
      "vacation :days 5G \"away\";",
      "vacation :days 4294967295 \"away\";",
      "if x_spamtest :value \"gt\" \"0.123456789\" { keep; }",
      "if x_spamtest :value \"le\" \"-1e-300\" { keep; }",
      "if attachment :value \"gt\" \"a.exe\" { keep; }",
  };
  for (const char* text : scripts) {
    // Each assertion failure inside the loop then names the script it came from.
    SCOPED_TRACE(text);
    telsor::CSieveScript script, again;
    ASSERT_EQ(script.ParseString(text, nullptr), S_OK);
    telsor::TSTRING printed;
    ASSERT_EQ(script.PrintToString(printed), S_OK);
    // The printed text is parsed again; printing once more is what PrintIsAFixedPoint checks,
    // while this test checks the stored values.
    ASSERT_EQ(again.ParseString(printed.c_str(), nullptr), S_OK) << printed.c_str();
    EXPECT_NE(ValueOf(script), "?");
    EXPECT_EQ(ValueOf(again), ValueOf(script)) << printed.c_str();
  }
}

TEST(SievePrinter, WritesToAStdioStream) {
  CSharedObjPtr<CListCommands> root = new CListCommands;
  root->AddTail(new CCmdKEEP);
  char buffer[64] = {};
  // fmemopen writes into the zeroed 64-byte buffer, whose trailing zeros end the text for
  // EXPECT_STREQ.
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(f, nullptr);
  // The context starts with the stream; the remaining fields are zeroed.
  tag_PRINT_CTXT ctx = {f, 0, 0, nullptr};
  root->Print(&ctx);
  // fclose flushes the stream, so the buffer holds the printed text only after this call.
  fclose(f);
  EXPECT_STREQ(buffer, "keep;\n");
}

}  // namespace
