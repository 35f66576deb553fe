// The compiled form: exact bytes of node records and of the container,
// store/load round trips over every node type and matcher kind, and every
// way a damaged form is refused.
#include <float.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/allocprobe.h"
#include "fakehost.h"
#include "foundation/errorroad.h"
#include "records.h"
#include "search/seekdictionary.h"
#include "search/seekexactstr.h"
#include "search/seekmultiwords.h"
#include "search/seeksubstr.h"
#include "sieve/sieverecord.h"
#include "treebuild.h"

using telsor::CSieveScript;
using namespace rec;

namespace {

std::string StoredNode(const CExprTreeNode& node) {
  CTestStream s;
  EXPECT_EQ(const_cast<CExprTreeNode&>(node).Serialize(&s, 1), S_OK);
  return s.str();
}

template <class T>
T* WithLine(T* node, ULONG line) {
  node->m_nLine = line;
  return node;
}

TEST(SieveRecords, ExactBytesOfNodeRecords) {
  CSharedObjPtr<CExprTreeNode> keep = WithLine(new CCmdKEEP, 3);
  EXPECT_EQ(StoredNode(*keep), std::string("\x0E\x00\x03\x00\x00\x00", 6));

  CSharedObjPtr<CExprTreeNode> abc = WithLine(new CQuotedString("abc"), 1);
  EXPECT_EQ(StoredNode(*abc), std::string("\x01\x00\x01\x00\x00\x00\x03\x00\x00\x00"
                                          "abc",
                                          13));

  CSharedObjPtr<CExprTreeNode> fileinto = WithLine(new CCmdFILEINTO(Strings({"INBX"})), 2);
  EXPECT_EQ(StoredNode(*fileinto), Head(12, 2) + U16(1) + U32(5) + U16(4) + "INBX");

  // A reject without a reason stores a quoted string without text (length
  // 0, then 0: none), one with an empty reason length 0, then 1.
  CSharedObjPtr<CExprTreeNode> reject = new CCmdREJECT(nullptr);
  EXPECT_EQ(StoredNode(*reject), Head(11) + Head(1) + U32(0) + U8(0));
  CSharedObjPtr<CExprTreeNode> rejectEmpty = new CCmdREJECT(new CQuotedString(""));
  EXPECT_EQ(StoredNode(*rejectEmpty), Head(11) + Head(1) + U32(0) + U8(1));

  CSharedObjPtr<CExprTreeNode> size = new CTestSIZE(NUMBER_OVER, 1024);
  EXPECT_EQ(StoredNode(*size), Head(29) + U8(2) + U64(1024));

  CSharedObjPtr<CExprTreeNode> spam = new CTestXSpamTest(RELATIONAL_GE, DBL_MAX);
  EXPECT_EQ(StoredNode(*spam), Head(35) + U8(4) + U64(0x7FEFFFFFFFFFFFFFull));

  // An if: end position (just after its block), flagged test and block, no next link.
  CSharedObjPtr<CListCommands> block = new CListCommands;
  block->AddTail(WithLine(new CCmdKEEP, 2));
  CSharedObjPtr<CExprTreeNode> ctrl = WithLine(new CCtrlIF(WithLine(new CTestBoolean(1), 1), block, nullptr), 1);
  std::string blockRecord = Head(17) + U32(1) + Head(14, 2);
  std::string afterEnd = U8(1) + Head(30, 1) + U8(1) + U8(1) + blockRecord;
  EXPECT_EQ(StoredNode(*ctrl), Head(20, 1) + U32(static_cast<uint32_t>(10 + afterEnd.size())) + afterEnd + U8(0));

  // Two :is keys share one dictionary, stored as kind 6 with its own record.
  CSharedObjPtr<CTestHEADER> header = new CTestHEADER(nullptr, Strings({"Subject"}), Strings({"b", "a"}));
  ASSERT_NE(dynamic_cast<telsor::CSeekDictionary*>(header->m_patterns[0]), nullptr);
  CTestStream dictionary;
  ASSERT_EQ(header->m_patterns[0]->Serialize(&dictionary, 1), S_OK);
  EXPECT_EQ(StoredNode(*header),
            Head(27) + U8(1) + U8(1) + U16(1) + U8(6) + dictionary.str() + U8(0) + Array({"Subject"}));
}

// An empty script is version 5, as every reader of the form reads it.
TEST(SieveRecords, EmptyScriptIsThirtyBytes) {
  CSieveScript empty;
  const unsigned char expected[] = {0x54, 0x45, 0x4C, 0x53, 0x4F, 0x52, 0x5F, 0x53, 0x49, 0x45,
                                    0x56, 0x45, 0x10, 0xE3, 0x05, 0x00, 0x12, 0x00, 0x00, 0x00,
                                    0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Stored(empty), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_EQ(Stored(empty), Container(Commands({}), 5));

  CSieveScript loaded;
  ASSERT_EQ(Load(Stored(empty), loaded), S_OK);
  ASSERT_NE(loaded.GetRoot(), nullptr);
  EXPECT_EQ(loaded.GetRoot()->m_nType, CExprTreeNode::NODE_LIST_COMMANDS);
  CFakeHost host;
  EXPECT_EQ(host.Run(loaded), S_OK);
  EXPECT_EQ(host.Calls(), "");
}

// A one-line script is version 5 too; one with an empty key version 6, the
// mark on its matcher's kind; each loads back into a script that stores the
// same bytes and runs the same.
TEST(SieveRecords, VersionFiveUnlessAnEmptyTextOrKey) {
  CSieveScript keep;
  ASSERT_EQ(keep.ParseString("keep;", nullptr), S_OK);
  EXPECT_EQ(Stored(keep), Container(Commands({Head(14, 1)}, 1), 5));
  const char* const scripts[] = {"keep;", "if header :contains \"Subject\" \"Re\" { discard; }",
                                 "if header :contains \"Subject\" [\"\", \"Re\"] { discard; }", "reject \"\";"};
  const unsigned versions[] = {5, 5, 6, 6};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(scripts[i]);
    CSieveScript script;
    ASSERT_EQ(script.ParseString(scripts[i], nullptr), S_OK);
    const std::string bytes = Stored(script);
    EXPECT_EQ(bytes.substr(14, 2), U16(versions[i]));
    CSieveScript loaded;
    ASSERT_EQ(Load(bytes, loaded), S_OK);
    EXPECT_EQ(Stored(loaded), bytes);
    CFakeHost first, second;
    EXPECT_EQ(first.Run(script), second.Run(loaded));
    EXPECT_EQ(first.Calls(), second.Calls());
  }
}

// Scripts that between them hold every node type that scripts store and
// every matcher kind (1 exact, 2 multi-word, 3 wildcard, 4 substring, 5
// regex, 6 dictionary).
const char* const kRoundTrip[] = {
    "require [\"fileinto\", \"reject\", \"envelope\", \"vacation\", \"body\"];\n"
    "if header :is \"A\" \"yes\" { keep; }\n"
    "elsif header :contains \"B\" [\"yes\", \"no\"] { fileinto [\"x\", \"y\"]; }\n"
    "elsif header :matches \"C\" \"y*s\" { redirect \"a@b\"; }\n"
    "else { discard; stop; }\n"
    "if anyof(header :contains \"D\" \"no\", header :regex \"E\" \"^ye+s$\", not exists [\"yes\", \"F\"]) { keep; }\n"
    "if allof(address :domain :is [\"From\"] [\"yes\", \"b@c\"], envelope :count \"ge\" :comparator "
    "\"i;ascii-numeric\" \"from\" \"3\", true, not false) { discard; }\n"
    "if body :text :contains \"yes\" { vacation :days 7 :subject \"Away\" :addresses [\"me@x\"] :mime text:\n"
    "gone\n.\n; }\n"
    "if attachment :matches [\"yes\", \"*.exe\"] { stop; }\n"
    "if size :over 2M { keep; } if x_spamtest :value \"gt\" \"NIL\" { keep; } if x_spamtest :value \"le\" \"0.25\" { keep; }\n",
    "if header :is \"X\" \"no\" { reject text:\nline one\n..dot\n.\n; } else { reject \"plain\"; }\n",
    // Lists never given stay "not given": no :addresses, no content types.
    "vacation \"only a reason\"; vacation :days 3 \"r\"; keep; if body \"yes\" { discard; }",
};

TEST(SieveRecords, RoundTripPrintsAndRunsTheSame) {
  for (const char* text : kRoundTrip) {
    SCOPED_TRACE(text);
    CSieveScript script;
    ASSERT_EQ(script.ParseString(text, nullptr), S_OK) << script.GetErrorDescription();
    std::string bytes = Stored(script);
    CSieveScript loaded;
    ASSERT_EQ(Load(bytes, loaded), S_OK);
    telsor::TSTRING a, b;
    ASSERT_EQ(script.PrintToString(a), S_OK);
    ASSERT_EQ(loaded.PrintToString(b), S_OK);
    EXPECT_STREQ(a.c_str(), b.c_str());
    CFakeHost first, second;
    EXPECT_EQ(first.Run(script), second.Run(loaded));
    EXPECT_EQ(first.Calls(), second.Calls());
    EXPECT_NE(first.Calls(), "");
    EXPECT_EQ(Stored(loaded), bytes);
  }
}

// Memory runs out at every point of loading a form that holds every node
// type and matcher kind, in turn: the load fails there as out of memory
// (E_OUTOFMEMORY, or the search layer's E_NOT_ENOUGH_MEMORY from inside a matcher's
// record), never as a damaged form, and gives S_OK with the whole script
// once there is enough.
TEST(SieveRecords, AFormLoadedShortOfMemoryIsOutOfMemory) {
  CSieveScript script;
  ASSERT_EQ(script.ParseString(kRoundTrip[0], nullptr), S_OK);
  const std::string bytes = Stored(script);
  CSieveScript loaded;
  std::unique_ptr<CTestStream> in;
  int shortages = 0;
  HRESULT last = telsor_test::WalkAllocationFailures(
      [&] { in.reset(new CTestStream(bytes)); }, [&] { return loaded.Serialize(in.get(), 0); },
      [&](HRESULT hr, size_t after) {
        ++shortages;
        EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_NOT_ENOUGH_MEMORY)
            << "memory ran out after " << after << ": " << std::hex << hr;
      });
  EXPECT_EQ(last, S_OK);
  EXPECT_GT(shortages, 50);
  EXPECT_EQ(Printed(loaded), Printed(script));
  EXPECT_EQ(Stored(loaded), bytes);
}

// A node of the type as a script makes it, where the factory's empty one
// is none a script makes (a command without its target, a test without keys).
CExprTreeNode* AsScriptsMakeIt(DWORD code, CExprTreeNode* made) {
  switch (code) {
    case CExprTreeNode::NODE_FILEINTO: return new CCmdFILEINTO(Strings({"INBOX"}));
    case CExprTreeNode::NODE_REDIRECT: return new CCmdREDIRECT(Strings({"a@b"}));
    case CExprTreeNode::NODE_VACATION: return new CCmdVACATION(new CQuotedString("away"), nullptr);
    case CExprTreeNode::NODE_REQUIRE: return new CCtrlREQUIRE(Strings({"fileinto"}));
    case CExprTreeNode::NODE_MULTI_TEST: {
      CSharedObjPtr<CListTest> tests = new CListTest;
      tests->AddTail(new CTestBoolean(1));
      return new CMultiTest(LOGIC_ANYOF, tests);
    }
    case CExprTreeNode::NODE_ENVELOPE: return new CTestENVELOPE(nullptr, Strings({"Return-path"}), Strings({"x"}));
    case CExprTreeNode::NODE_EXISTS: return new CTestEXISTS(Strings({"X-A"}));
    case CExprTreeNode::NODE_HEADER: return new CTestHEADER(nullptr, Strings({"Subject"}), Strings({"x", "y"}));
    case CExprTreeNode::NODE_ADDRESS: return new CTestADDRESS(nullptr, Strings({"From"}), Strings({"x"}));
    case CExprTreeNode::NODE_BODY: return new CTestBODY(nullptr, nullptr, Strings({"*x*"}));
    case CExprTreeNode::NODE_ATTACHMENT: return new CTestATTACHMENT(nullptr, Strings({"*.exe"}));
    default: return made;
  }
}

// Every type code the factory knows stores and loads back into a node
// that stores the same bytes; codes 20, 21, 22 and 26 stay what they were.
TEST(SieveRecords, EveryNodeTypeComesBack) {
  for (DWORD code = 0; code <= CExprTreeNode::NODE_LAST; ++code) {
    SCOPED_TRACE(code);
    CExprTreeNode* made = nullptr;
    ASSERT_EQ(CExprTreeNode::CreateInstance(static_cast<CExprTreeNode::TYPE_NODE>(code), &made), S_OK);
    CSharedObjPtr<CExprTreeNode> empty = made;
    CSharedObjPtr<CExprTreeNode> node = AsScriptsMakeIt(code, made);
    node->m_nLine = 40 + code;
    CCtrlIF* ctrl = dynamic_cast<CCtrlIF*>(made);
    if (ctrl != nullptr && code != CExprTreeNode::NODE_ELSE) ctrl->m_pTest = new CTestBoolean(0);
    if (code == CExprTreeNode::NODE_NOT) static_cast<CTestNOT*>(made)->m_pTest = new CTestBoolean(1);
    std::string bytes = StoredNode(*node);
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes.substr(0, 6), Head(code, 40 + code));
    CTestStream in(bytes);   // positions inside are absolute: load in place
    in.pos = 2;
    CExprTreeNode* again = nullptr;
    ASSERT_EQ(CExprTreeNode::CreateInstance(static_cast<CExprTreeNode::TYPE_NODE>(code), &again), S_OK);
    CSharedObjPtr<CExprTreeNode> reloaded = again;
    ASSERT_EQ(reloaded->Serialize(&in, 0), S_OK);
    EXPECT_EQ(in.pos, in.bytes.size());
    EXPECT_EQ(reloaded->m_nType, code);
    EXPECT_EQ(StoredNode(*reloaded), bytes);
  }
}

TEST(SieveRecords, ContainerAtAnOffsetAndVersionFour) {
  CSieveScript script;
  ASSERT_EQ(script.ParseString("if header :is \"S\" \"yes\" {\n  keep;\n}\nelsif true {\n  discard;\n}", nullptr),
            S_OK);
  CTestStream s(std::string(37, 'p'));
  s.pos = 37;
  ASSERT_EQ(script.Serialize(&s, 1), S_OK);
  EXPECT_EQ(s.pos, s.bytes.size());
  std::string container = s.str().substr(37);
  EXPECT_EQ(container, Container(RootOf(container), 5));

  // The end positions inside are absolute, so the form loads where it was stored.
  s.pos = 37;
  CSieveScript loaded;
  EXPECT_EQ(loaded.Serialize(&s, 0), S_OK);
  CSieveScript moved;
  EXPECT_EQ(Load(container, moved), E_FAIL);
  EXPECT_EQ(moved.GetRoot(), nullptr);

  CSieveScript old;
  CSieveScript stored;
  ASSERT_EQ(stored.ParseString("keep; stop;", nullptr), S_OK);
  ASSERT_EQ(Load(Container(RootOf(Stored(stored)), 4), old), S_OK);
  CFakeHost host;
  EXPECT_EQ(host.Run(old), S_OK);
  EXPECT_EQ(host.Calls(), "keep stop@1");
}

// ---- damaged forms

// A valid form with one of every part that can be damaged.
std::string SampleRoot() {
  CSieveScript script;
  EXPECT_EQ(script.ParseString("if header :contains [\"Subject\"] [\"ab\", \"cd\"] { fileinto \"x\"; }\n"
                               "elsif not size :over 1K { reject \"r\"; } else { keep; }\n"
                               "vacation :days 1 :subject \"s\" \"r\";\n"
                               "if allof(exists \"a\", attachment \"*.exe\", address :regex \"From\" \"a+\") { stop; }",
                               nullptr),
            S_OK);
  return RootOf(Stored(script));
}

struct Damage {
  const char* what;
  std::function<std::string()> bytes;
  HRESULT result;
};

const std::string kKeep = Head(14);
const std::string kTrue = Head(30) + U8(1);

// An if record at stream offset `at`, with the test and block given (each
// already flagged) and the flagged next link; the end position is computed
// unless `end` is given.
std::string IfRecord(size_t at, int code, const std::string& test, const std::string& block, int64_t end = -1,
                     const std::string& next = U8(0)) {
  uint32_t stop = end >= 0 ? static_cast<uint32_t>(end) : static_cast<uint32_t>(at + 10 + test.size() + block.size());
  return Head(code) + U32(stop) + test + block + next;
}
// An if as the only command of the root: the root's record starts at 20.
std::string OnlyIf(const std::string& test, const std::string& block, int64_t end = -1) {
  return Container(Head(17) + U32(1) + IfRecord(30, 20, test, block, end));
}
std::string KeepBlock() { return U8(1) + Commands({kKeep}); }
// "if true" followed by one link of the code, with the (flagged) test given.
std::string IfThenLink(unsigned code, const std::string& linkTest) {
  std::string test = U8(1) + kTrue;
  size_t linkAt = 30 + 10 + test.size() + KeepBlock().size() + 1;
  std::string link = IfRecord(linkAt, static_cast<int>(code), linkTest, KeepBlock());
  return Container(Head(17) + U32(1) + IfRecord(30, 20, test, KeepBlock(), -1, U8(1) + link));
}
std::string HeaderTest(const std::string& kindAndRecord) {
  return Head(27) + U8(1) + U8(1) + U16(1) + kindAndRecord + U8(0) + Array({"Subject"});
}

const Damage kDamage[] = {
    {"magic differs", [] { std::string c = Container(Commands({})); c[3] = 'x'; return c; }, E_SIEVE_BAD_MAGIC},
    {"ends inside the magic", [] { return std::string("TELSOR_SI"); }, E_SIEVE_BAD_MAGIC},
    {"ends inside the checksum", [] { return Container(Commands({})).substr(0, 13); }, E_FAIL},
    {"ends inside the version", [] { return Container(Commands({})).substr(0, 15); }, E_RECORD_VERSION},
    {"version 7", [] { return Container(Commands({}), 7); }, E_RECORD_VERSION},
    {"version 3", [] { return Container(Commands({}), 3); }, E_RECORD_VERSION},
    {"ends inside the length", [] { return Container(Commands({})).substr(0, 18); }, E_FAIL},
    {"checksum field changed", [] { std::string c = Container(Commands({kKeep})); c[12] ^= 1; return c; },
     E_SIEVE_BAD_CHECKSUM},
    {"a record byte changed", [] { std::string c = Container(SampleRoot()); c[40] ^= 0x20; return c; },
     E_SIEVE_BAD_CHECKSUM},
    {"cut short without a new checksum", [] { std::string c = Container(SampleRoot()); return c.substr(0, c.size() - 1); },
     E_SIEVE_BAD_CHECKSUM},
    {"block of an if is a string list", [] { return OnlyIf(U8(1) + kTrue, U8(1) + Head(3) + U32(0)); }, E_FAIL},
    {"end position of an if moved", [] { return OnlyIf(U8(1) + kTrue, KeepBlock(), 99); }, E_FAIL},
    {"if without a test", [] { return OnlyIf(U8(0), KeepBlock()); }, E_FAIL},
    {"test of an if is a command", [] { return OnlyIf(U8(1) + kKeep, KeepBlock()); }, E_FAIL},
    {"test code of an if above 35", [] { return OnlyIf(U8(1) + Head(36), KeepBlock()); }, E_OUTOFMEMORY},
    {"command code above 35", [] { return Container(Commands({Head(40)})); }, E_SIEVE_BAD_NODE_TYPE},
    {"a test among the commands", [] { return Container(Commands({kTrue})); }, E_FAIL},
    {"an elsif link among the commands", [] { return Container(Commands({Head(21)})); }, E_FAIL},
    {"presence flag 2", [] { return OnlyIf(U8(2) + kTrue, KeepBlock()); }, E_FAIL},
    {"not without a test", [] { return OnlyIf(U8(1) + Head(28) + U8(0), KeepBlock()); }, E_FAIL},
    {"not of a command", [] { return OnlyIf(U8(1) + Head(28) + U8(1) + kKeep, KeepBlock()); }, E_FAIL},
    {"test code of a not above 35", [] { return OnlyIf(U8(1) + Head(28) + U8(1) + Head(99), KeepBlock()); },
     E_SIEVE_BAD_NODE_TYPE},
    {"a command inside allof",
     [] { return OnlyIf(U8(1) + Head(23) + U8(0) + U8(1) + Head(32) + U32(2) + kTrue + kKeep, KeepBlock()); },
     E_FAIL},
    {"matcher kind 7", [] { return OnlyIf(U8(1) + HeaderTest(U8(7)), KeepBlock()); }, E_NOTIMPL},
    {"matcher kind 0", [] { return OnlyIf(U8(1) + HeaderTest(U8(0)), KeepBlock()); }, E_NOTIMPL},
    {"text longer than what is left of the total",
     [] { return Container(Commands({Head(12) + U16(1) + U32(4) + U16(4) + "abcd"})); }, E_FAIL},
    {"many texts announced, few there",
     [] { return Container(Commands({Head(12) + U16(0xFFFF) + U32(0xFFFFFFFFu) + U16(1) + "a"})); }, E_FAIL},
    {"a 4 GiB text announced", [] { return Container(Commands({Head(11) + Head(1) + U32(0xFFFFFFFFu) + "abc"})); },
     E_FAIL},
    {"four billion commands announced", [] { return Container(Head(17) + U32(0xFFFFFFFFu) + kKeep + kKeep); }, E_FAIL},
    {"reason of a reject is a keep", [] { return Container(Commands({Head(11) + kKeep})); }, E_FAIL},
    {"vacation tags of the wrong code", [] { return Container(Commands({Head(16) + U8(1) + Head(1) + U32(0) + U8(0)})); },
     E_FAIL},
    {"elsif link without a test", [] { return IfThenLink(CExprTreeNode::NODE_ELSIF, U8(0)); }, E_FAIL},
    {"else link with a test", [] { return IfThenLink(CExprTreeNode::NODE_ELSE, U8(1) + kTrue); }, E_FAIL},
    {"a well-formed if and else", [] { return IfThenLink(CExprTreeNode::NODE_ELSE, U8(0)); }, S_OK},
};

TEST(SieveRecords, DamagedFormsAreRefused) {
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.what);
    CSieveScript script;
    ASSERT_EQ(script.ParseString("discard;", nullptr), S_OK);
    EXPECT_EQ(Load(d.bytes(), script), d.result);
    // A header failure keeps the script; a record failure leaves it empty.
    CFakeHost host;
    host.Run(script);
    bool header = d.result == E_SIEVE_BAD_MAGIC || d.result == E_RECORD_VERSION || d.result == E_SIEVE_BAD_CHECKSUM ||
                  std::string(d.what).find("inside the") != std::string::npos;
    EXPECT_EQ(host.Calls(), d.result == S_OK ? "keep" : header ? "discard" : "");
  }
}

// ---- records no script makes

std::string PrintedTree(const CSieveScript& s) {
  telsor::TSTRING text;
  EXPECT_EQ(s.PrintToString(text), S_OK);
  return text.c_str();
}


// The record of a matcher compiled for the key (kind byte first).
std::string MatcherRecord(BYTE kind, telsor::CSeekPattern* matcher) {
  std::unique_ptr<telsor::CSeekPattern> owned(matcher);
  CTestStream record;
  EXPECT_EQ(matcher->Serialize(&record, 1), S_OK);
  return U8(kind) + record.str();
}
std::string Exact(const char* key, int caseSensitive = 0) {
  auto* m = new telsor::CSeekExactStr;
  EXPECT_EQ(m->Compile(key, caseSensitive, 0), S_OK);
  return MatcherRecord(1, m);
}
std::string Words(std::vector<const char*> words) {
  auto* m = new telsor::CSeekMultiWords;
  words.push_back(nullptr);
  EXPECT_EQ(m->Compile(words.data(), 0), S_OK);
  return MatcherRecord(2, m);
}
std::string EmptySubstr() {
  auto* m = new telsor::CSeekSubstr;
  EXPECT_EQ(m->Compile("", 0, 0), S_OK);
  return MatcherRecord(4, m);
}
// A header test: match type, comparator, the pattern list's matchers, the
// relational operator and the header names.
std::string Header(unsigned match, unsigned comparator, std::initializer_list<std::string> matchers,
                   unsigned relational = 0, const std::string& names = Array({"Subject"})) {
  std::string r = Head(27) + U8(match) + U8(comparator) + U16(static_cast<unsigned>(matchers.size()));
  for (const std::string& m : matchers) r += m;
  return r + U8(relational) + names;
}
std::string If(const std::string& test) { return Container(Head(17) + U32(1) + IfRecord(30, 20, U8(1) + test, KeepBlock()), 5); }
std::string Vacation(const std::string& tags, const std::string& reason) { return Head(16) + tags + reason; }
std::string VacationTags(int32_t mime, uint64_t days) { return U8(1) + Head(7) + U32(static_cast<uint32_t>(mime)) + U64(days) + Array({}) + U8(0); }
const std::string kReason = U8(1) + Head(1) + Str("away");
const std::string kRequire = Head(18) + Array({"fileinto"});
std::string Root5(std::initializer_list<std::string> commands) { return Container(Commands(commands), 5); }

struct Made {
  const char* what;
  std::function<std::string()> bytes;
  bool script;   // a script makes this record
};

const Made kMade[] = {
    {"vacation with its reason", [] { return Root5({Vacation(U8(0), kReason)}); }, true},
    {"vacation without its reason", [] { return Root5({Vacation(U8(0), U8(0))}); }, false},
    {"vacation :days 5G", [] { return Root5({Vacation(VacationTags(-1, 5ull << 30), kReason)}); }, true},
    {"vacation :days 4294967295", [] { return Root5({Vacation(VacationTags(-1, 0xFFFFFFFFull), kReason)}); }, true},
    {"vacation :days 4294967297", [] { return Root5({Vacation(VacationTags(-1, 0x100000001ull), kReason)}); }, false},
    {"vacation :days 2^62", [] { return Root5({Vacation(VacationTags(-1, 1ull << 62), kReason)}); }, false},
    {"vacation :mime", [] { return Root5({Vacation(VacationTags(1, 0), kReason)}); }, true},
    {"vacation :subject \"\" in version 5",
     [] {
       return Root5({Vacation(U8(1) + Head(7) + U32(0xFFFFFFFFu) + U64(0) + Array({}) + U8(1) + Head(1) + U32(0), kReason)});
     },
     true},
    {"vacation mime 7", [] { return Root5({Vacation(VacationTags(7, 0), kReason)}); }, false},
    {"require", [] { return Root5({kRequire, kKeep}); }, true},
    {"require without names", [] { return Root5({Head(18) + Array({}), kKeep}); }, false},
    {"require of an unknown name", [] { return Root5({Head(18) + Array({"relational"})}); }, false},
    {"require after a command", [] { return Root5({kKeep, kRequire}); }, false},
    {"require in a block", [] { return Container(Head(17) + U32(1) + IfRecord(30, 20, U8(1) + kTrue, U8(1) + Commands({kRequire})), 5); }, false},
    {"fileinto without a target", [] { return Root5({Head(12) + Array({})}); }, false},
    {"redirect without a target", [] { return Root5({Head(13) + Array({})}); }, false},
    {"exists without names", [] { return If(Head(25) + Array({})); }, false},
    {"a multi-line text in a string list", [] { return Root5({Head(12) + Array({"a\nb\n", "c"})}); }, true},
    {"a line feed inside a list text", [] { return Root5({Head(12) + Array({"a\nb"})}); }, false},
    {"a carriage return in a multi-line text", [] { return Root5({Head(12) + Array({"a\r\nb\n"})}); }, false},
    {"a multi-line reason", [] { return Root5({Head(11) + Head(2) + Str("one\n.two\n")}); }, true},
    {"a multi-line reason of no line", [] { return Root5({Head(11) + Head(2) + Str("one")}); }, false},
    {"a quoted reason with a line feed", [] { return Root5({Head(11) + Head(1) + Str("one\n")}); }, true},
    {"size :over 5000000K", [] { return If(Head(29) + U8(2) + U64(5000000ull << 10)); }, true},
    {"size of 2^32 + 1 bytes", [] { return If(Head(29) + U8(2) + U64(0x100000001ull)); }, false},
    {"size neither :over nor :under", [] { return If(Head(29) + U8(3) + U64(10)); }, false},
    {"x_spamtest without its relation", [] { return If(Head(35) + U8(0) + U64(0)); }, false},
    {"false holding true", [] { return If(Head(26) + U8(1)); }, false},
    {"anyof over no test", [] { return If(Head(23) + U8(1) + U8(1) + Head(32) + U32(0)); }, false},
    {"anyof without its list", [] { return If(Head(23) + U8(1) + U8(0)); }, false},
    {"anyof of operator 2", [] { return If(Head(23) + U8(2) + U8(1) + Head(32) + U32(1) + kTrue); }, false},
    {"else followed by elsif",
     [] {
       std::string test = U8(1) + kTrue;
       size_t elseAt = 30 + 10 + test.size() + KeepBlock().size() + 1;
       size_t elsifAt = elseAt + 10 + KeepBlock().size() + 1;
       std::string elsif = IfRecord(elsifAt, 21, test, KeepBlock());
       std::string link = IfRecord(elseAt, 22, "", KeepBlock(), -1, U8(1) + elsif);
       return Container(Head(17) + U32(1) + IfRecord(30, 20, test, KeepBlock(), -1, U8(1) + link), 5);
     },
     false},
    {"header :is", [] { return If(Header(1, 1, {Exact("x")})); }, true},
    {"header :contains of two words and the empty key", [] { return If(Header(2, 1, {EmptySubstr(), Words({"x", "y"})})); }, true},
    {"header without names", [] { return If(Header(1, 1, {Exact("x")}, 0, Array({}))); }, false},
    {"header without keys", [] { return If(Header(1, 1, {})); }, false},
    {"header of match type 7", [] { return If(Header(7, 1, {Exact("x")})); }, false},
    {"header of comparator 4", [] { return If(Header(1, 4, {Exact("x", 1)})); }, false},
    {"header :regex with an exact matcher", [] { return If(Header(4, 1, {Exact("x")})); }, false},
    {"header :is with a multi-word matcher", [] { return If(Header(1, 1, {Words({"x", "y"})})); }, false},
    {"header :is :comparator i;octet with a matcher without case", [] { return If(Header(1, 2, {Exact("x", 0)})); }, false},
    {"header :is with a relation", [] { return If(Header(1, 1, {Exact("x")}, 2)); }, false},
    {"header :value without a relation", [] { return If(Header(6, 1, {Exact("x")}, 0)); }, false},
    {"header :count with i;ascii-casemap", [] { return If(Header(5, 1, {Exact("3")}, 2)); }, false},
    {"header :count with i;ascii-numeric", [] { return If(Header(5, 3, {Exact("3", 1)}, 2)); }, true},
    {"a key with a line feed inside", [] { return If(Header(1, 1, {Exact("a\nb")})); }, false},
    {"address :domain", [] { return If(Head(31) + Header(1, 1, {Exact("x")}).substr(6) + U8(3)); }, true},
    {"address of part 4", [] { return If(Head(31) + Header(1, 1, {Exact("x")}).substr(6) + U8(4)); }, false},
    {"envelope of Return-path", [] { return If(Head(24) + Header(1, 1, {Exact("x")}, 0, Array({"Return-path"})).substr(6) + U8(1)); }, true},
    {"envelope of from", [] { return If(Head(24) + Header(1, 1, {Exact("x")}, 0, Array({"From"})).substr(6) + U8(1)); }, false},
    {"body without content types", [] { return If(Head(33) + Header(1, 1, {Exact("x")}, 0, Array({})).substr(6) + U8(0)); }, true},
    {"body :text without content types", [] { return If(Head(33) + Header(1, 1, {Exact("x")}, 0, Array({})).substr(6) + U8(1)); }, false},
    {"body :text of text", [] { return If(Head(33) + Header(1, 1, {Exact("x")}, 0, Array({"text"})).substr(6) + U8(1)); }, true},
    {"attachment", [] { return If(Head(34) + U8(1) + U8(1) + U16(1) + Exact("x") + Array({"x"})); }, true},
    {"attachment without key texts", [] { return If(Head(34) + U8(1) + U8(1) + U16(1) + Exact("x") + Array({})); }, false},
};

// What a script makes loads, prints as a script that compiles into the same
// text again and acts the same; anything else is refused as a damaged form.
TEST(SieveRecords, RecordsNoScriptMakesAreRefused) {
  for (const Made& m : kMade) {
    SCOPED_TRACE(m.what);
    CSieveScript script;
    HRESULT hr = Load(m.bytes(), script);
    if (!m.script) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(script.GetRoot(), nullptr);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    telsor::TSTRING printed;
    ASSERT_EQ(script.PrintToString(printed), S_OK);
    CSieveScript again;
    ASSERT_EQ(again.ParseString(printed.c_str(), nullptr), S_OK) << printed.c_str() << again.GetErrorDescription();
    telsor::TSTRING printedAgain;
    ASSERT_EQ(again.PrintToString(printedAgain), S_OK);
    EXPECT_STREQ(printedAgain.c_str(), printed.c_str());
    CFakeHost first, second;
    EXPECT_EQ(first.Run(script), second.Run(again));
    EXPECT_EQ(first.Calls(), second.Calls());
  }
}

// A multi-word matcher without words, which a :contains list of empty keys
// once compiled to, loads as the empty key it was made from.
TEST(SieveRecords, AMultiWordMatcherWithoutWordsIsTheEmptyKey) {
  CSieveScript script;
  ASSERT_EQ(Load(If(Header(2, 1, {Words({"", ""})})), script), S_OK);
  EXPECT_EQ(PrintedTree(script), "if header :contains \"Subject\" \"\"\n{\n  keep;\n}\n");
  CFakeHost host;
  EXPECT_EQ(host.Run(script), S_OK);
  EXPECT_EQ(host.Calls(), "header([Subject],[],1,2,0)");
}

// A failing pattern list leaves the test without matchers, whatever it
// held before and however many matchers had been read.
TEST(SieveRecords, BadMatcherKindLeavesNoMatchers) {
  CSharedObjPtr<CTestHEADER> header = new CTestHEADER(nullptr, Strings({"Subject"}), Strings({"x"}));
  ASSERT_FALSE(header->m_patterns.IsEmpty());
  CTestStream exact;
  ASSERT_EQ(header->m_patterns[0]->Serialize(&exact, 1), S_OK);
  CTestStream in(U32(5) + U8(1) + U8(1) + U16(2) + U8(1) + exact.str() + U8(7));
  EXPECT_EQ(header->Serialize(&in, 0), E_NOTIMPL);
  EXPECT_EQ(header->m_patterns.Keys(), nullptr);
  EXPECT_EQ(header->m_nLine, 5u);
}

// A sealed form cut anywhere inside its records (header fixed up to match)
// is a short record.
TEST(SieveRecords, EveryTruncationIsAShortRecord) {
  std::string root = SampleRoot();
  for (size_t n = 2; n < root.size(); ++n) {
    SCOPED_TRACE(n);
    CSieveScript script;
    EXPECT_EQ(Load(Container(root.substr(0, n)), script), E_FAIL);
    EXPECT_EQ(script.GetRoot(), nullptr);
  }
  CSieveScript whole;
  EXPECT_EQ(Load(Container(root), whole), S_OK);
}

// A length field below 2 makes the checksum run to the end of the stream.
TEST(SieveRecords, ShortLengthChecksTheRestOfTheStream) {
  std::string root = Commands({kKeep});
  std::string rest = U16(5) + U32(1) + root;
  CSieveScript script;
  EXPECT_EQ(Load("TELSOR_SIEVE" + U16(Crc16(rest)) + rest, script), S_OK);
  EXPECT_EQ(Load("TELSOR_SIEVE" + U16(Crc16(rest) ^ 1) + rest, script), E_SIEVE_BAD_CHECKSUM);
}

CSharedObjPtr<CListCommands> NotChain(int depth) {
  CSharedObjPtr<CTest> test = new CTestBoolean(1);
  for (int i = 0; i < depth; ++i) test = new CTestNOT(test);
  CSharedObjPtr<CListCommands> root = new CListCommands;
  root->AddTail(new CCtrlIF(test, nullptr, nullptr));
  return root;
}

// Records nest no deeper than the reader's cap, and a tree no deeper than
// the parser reads its printed text: 195 nots (the parser's limit) load,
// 196 and more do not, nor do 1,200, past the cap.
TEST(SieveRecords, NestingIsCapped) {
  for (int depth : {195, 196, 900, 1200}) {
    SCOPED_TRACE(depth);
    // Stored where a container's root record stands, for its end positions.
    CTestStream s(std::string(20, '\0'));
    s.pos = 20;
    ASSERT_EQ(NotChain(depth)->Serialize(&s, 1), S_OK);
    CSieveScript script;
    EXPECT_EQ(Load(Container(s.str().substr(20)), script), depth == 195 ? S_OK : E_FAIL);
    CSieveScript compiled;
    EXPECT_EQ(compiled.ParseString(Printed(NotChain(depth)).c_str(), nullptr), depth == 195 ? S_OK : E_SIEVE_TOO_DEEP);
  }
}

TEST(SieveRecords, StreamFailuresComeBackUnchanged) {
  CSieveScript script;
  ASSERT_EQ(script.ParseString("keep; discard;", nullptr), S_OK);
  const HRESULT kDenied = E_ACCESSDENIED;
  std::string bytes = Stored(script);
  for (size_t at : {size_t(5), size_t(14), size_t(25), bytes.size() - 1}) {
    SCOPED_TRACE(at);
    CTestStream in(bytes);
    in.failReadAt = at;
    in.failure = kDenied;
    CSieveScript loaded;
    EXPECT_EQ(loaded.Serialize(&in, 0), kDenied);
  }
  CTestStream out;
  out.failWrite = kDenied;
  EXPECT_EQ(script.Serialize(&out, 1), kDenied);
  CTestStream full;
  full.writeLimit = 24;
  EXPECT_EQ(script.Serialize(&full, 1), E_FAIL);
  CTestStream noSeek;
  noSeek.seeksUntilFailure = 0;
  EXPECT_EQ(script.Serialize(&noSeek, 1), E_FAIL);
  CTestStream noReadBack;
  noReadBack.failReadAt = 0;
  noReadBack.failure = kDenied;
  EXPECT_EQ(script.Serialize(&noReadBack, 1), kDenied);
  EXPECT_EQ(script.Serialize(nullptr, 1), E_POINTER);
}

// A tree the form cannot hold is refused when stored, never cut.
TEST(SieveRecords, TooLongTextIsNotStored) {
  std::string folder(65536, 'f');
  CSharedObjPtr<CCmdFILEINTO> fileinto = new CCmdFILEINTO(Strings({folder.c_str()}));
  CTestStream s;
  EXPECT_EQ(fileinto->Serialize(&s, 1), E_FAIL);
  folder.pop_back();
  CSharedObjPtr<CCmdFILEINTO> fits = new CCmdFILEINTO(Strings({folder.c_str()}));
  CTestStream t;
  EXPECT_EQ(fits->Serialize(&t, 1), S_OK);
}

}  // namespace

namespace {

// Version 6 tells an empty text or key from none; in version 5 forms an
// empty text loads as none, and a one-pattern matcher holding nothing as
// one holding the empty key, the only key the grammar makes it from.
TEST(SieveRecords, EmptyTextsAndKeysByVersion) {
  // reject "" as version 5 stores it: length 0 and nothing after.
  const std::string reject5 = Head(11, 1) + Head(1, 1) + U32(0);
  CSieveScript script;
  ASSERT_EQ(Load(Container(Commands({reject5}), 5), script), S_OK);
  CFakeHost v5;
  EXPECT_EQ(v5.Run(script), S_OK);
  EXPECT_EQ(v5.Calls(), "reject(null)");
  // Version 6 adds the byte that tells: 1 an empty text, 0 none.
  EXPECT_EQ(Load(Container(Commands({reject5}), 6), script), E_FAIL);
  ASSERT_EQ(Load(Container(Commands({reject5 + U8(1)}), 6), script), S_OK);
  CFakeHost v6;
  EXPECT_EQ(v6.Run(script), S_OK);
  EXPECT_EQ(v6.Calls(), "reject()");
  EXPECT_EQ(Load(Container(Commands({reject5 + U8(2)}), 6), script), E_FAIL);

  // A header test whose one exact matcher holds the empty key: its own
  // record has pattern length 0, as one holding nothing has.
  CSharedObjPtr<CTestHEADER> header = new CTestHEADER(nullptr, Strings({"Subject"}), Strings({""}));
  ASSERT_FALSE(header->m_patterns.IsEmpty());
  CTestStream exact;
  ASSERT_EQ(header->m_patterns[0]->Serialize(&exact, 1), S_OK);
  auto form = [&](unsigned kind, unsigned version) {
    return Container(Head(17) + U32(1) + IfRecord(30, 20, U8(1) + HeaderTest(U8(kind) + exact.str()), KeepBlock()),
                     version);
  };
  // What version 6 writes for it is the kind with 0x80 added.
  CSieveScript parsed;
  ASSERT_EQ(parsed.ParseString("if header :is \"Subject\" \"\" { keep; }", nullptr), S_OK);
  EXPECT_NE(Stored(parsed).find(U16(1) + U8(0x81) + exact.str()), std::string::npos);

  ASSERT_EQ(Load(form(0x81, 6), script), S_OK);
  EXPECT_EQ(PrintedTree(script), PrintedTree(parsed));
  EXPECT_EQ(PrintedTree(parsed), "if header :is \"Subject\" \"\"\n{\n  keep;\n}\n");
  ASSERT_EQ(Load(form(1, 5), script), S_OK);
  EXPECT_EQ(PrintedTree(script), PrintedTree(parsed));
  // It holds the empty key now, which only version 6 keeps.
  EXPECT_EQ(Stored(script).substr(14, 2), U16(6));
  // Version 6 marks every empty key: one unmarked is no script's.
  EXPECT_EQ(Load(form(1, 6), script), E_FAIL);
  // The mark is unknown to version 5, fits only one-pattern kinds, and
  // only a matcher whose record holds nothing.
  EXPECT_EQ(Load(form(0x81, 5), script), E_NOTIMPL);
  EXPECT_EQ(Load(form(0x82, 6), script), E_NOTIMPL);
  EXPECT_EQ(Load(form(0x86, 6), script), E_NOTIMPL);
  CSharedObjPtr<CTestHEADER> full = new CTestHEADER(nullptr, Strings({"Subject"}), Strings({"x"}));
  CTestStream holding;
  ASSERT_EQ(full->m_patterns[0]->Serialize(&holding, 1), S_OK);
  EXPECT_EQ(Load(Container(Head(17) + U32(1) +
                               IfRecord(30, 20, U8(1) + HeaderTest(U8(0x81) + holding.str()), KeepBlock())),
                 script),
            E_FAIL);
}

}  // namespace
