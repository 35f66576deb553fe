// The engine library driven as a host drives it: loaded with dlopen, its four
// exported functions called in one table of steps over prepared data
// directories (empty, missing, with catalogues of scripts, with trained
// classifier files). Scripts are enabled as a host in the same process does,
// through the records that CScaModule's store shares with the spam tests.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "engine/classify/classifierfiles.h"
#include "engine/filter/enginehost.h"
#include "engine/filter/spamoracle.h"
#include "filter/scamodule.h"
#include "sieve/sieveresults.h"

using namespace telsor;
using namespace enginehost;
using spamoracle::MetricScore;
using spamoracle::ScoreOf;
using spamoracle::Values;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// The value read back when a call leaves a field unwritten: four 0x5A bytes, the same pattern
// memset into version and error records before the calls below.
const int32_t kUnwritten = 0x5A5A5A5A;
// The value of a category that was not scored, as opposed to one scored at -1000.
const int32_t NS = QOR_NO_SCORE;
// One entry for each of the five category fields; a failing spam test leaves all five as they
// were.
const std::vector<int32_t> kUnwrittenCategories(5, kUnwritten);

// The text both trained classifiers learn from, so that SpamMessage scores as spam while
// kPlainMessage does not.
const char kSpamText[] =
    "Buy cheap pills now, the best offer of the year: click here to order today and save money on every order.";

std::string SpamMessage() {
  return std::string("From: Shop <shop@example.com>\r\nTo: bob@example.org\r\nSubject: offer\r\n\r\n") + kSpamText +
         "\r\n";
}

// Counts the entries not starting with '.', which leaves out "." and ".."; a folder that cannot be
// opened counts as 0, as an empty one does.
size_t Entries(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Each folder made in SetUp is one data directory for the steps; "missing" and "absent" names are
// never created, so those steps meet a directory that does not exist.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Ready()) << lib.path;
    for (const char* d : {"empty", "plain", "discard", "discard35", "fileinto", "reqver", "fileinto-then-none",
                          "model", "xspam", "tmp"})
      ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    // A script whose condition never holds on these messages, so it takes no action; placed after
    // a fileinto script, it shows that a later script without an action clears what the earlier
    // one set.
    const std::string none = "if header :contains \"Subject\" \"never there\" { discard; }";
    const std::string fileinto = "require \"fileinto\"; fileinto \"Junk\";";
    WriteFileBytes(Data("plain") + "/SieveCatalog.xml", Catalogue({}));
    // Each catalogue entry holds an ID, a text field (which only the reqver folder fills, with
    // "11" and "10"), a category number and the script's text.
    WriteFileBytes(Data("discard") + "/SieveCatalog.xml", Catalogue({{"d1", "", 36, "discard;"}}));
    WriteFileBytes(Data("discard35") + "/SieveCatalog.xml", Catalogue({{"d2", "", 35, "discard;"}}));
    WriteFileBytes(Data("fileinto") + "/SieveCatalog.xml", Catalogue({{"f1", "", 33, fileinto}}));
    WriteFileBytes(Data("reqver") + "/SieveCatalog.xml",
                   Catalogue({{"r11", "11", 36, "discard;"}, {"r10", "10", 37, fileinto}}));
    WriteFileBytes(Data("fileinto-then-none") + "/SieveCatalog.xml",
                   Catalogue({{"f2", "", 33, fileinto}, {"n1", "", 34, none}}));
    // The trained model: a spam classifier, one category, the script
    // database's update number.
    const std::string model = Data("model");
    WriteFileBytes(model + "/SieveCatalog.xml", Catalogue({}));
    // The space after '=' is accepted: the version step for this folder expects 42 in field 3.
    WriteFileBytes(model + "/QorDat.bin", "[Information]\nUpdateNumber= 42\n");
    // Bias 0.5 and update number 7: the version reports 7 for the spam model in field 4.
    CNGramsTextClassifier spam = classify_test::ClassifierOf(kSpamText, 0.5, 7);
    classify_test::WriteBytes(model + "/Qor.bin", classify_test::PlainRecord(spam, false));
    // The category-36 file, with its own bias and update 9; the version reports 9 in field 7, and
    // its score fills the third category field.
    CNGramsTextClassifier money = classify_test::ClassifierOf(kSpamText, 0.8, 9);
    classify_test::WriteBytes(model + "/Qor_36.bin", classify_test::PlainRecord(money, false));
    // The model's spam value seen by a script.
    const std::string xspam = Data("xspam");
    // Category 37 and a bar of 0.2: OneHostOneTable asserts that the spam message's value lies
    // above the bar and the plain message's does not, so one step discards and the other falls
    // through to the classifier.
    WriteFileBytes(xspam + "/SieveCatalog.xml",
                   Catalogue({{"x1", "", 37, "if x_spamtest :value \"gt\" \"0.2\" { discard; }"}}));
    classify_test::WriteBytes(xspam + "/Qor.bin", classify_test::PlainRecord(spam, false));
    WriteFileBytes(dir / "spam.eml", SpamMessage());
    WriteFileBytes(dir / "plain.eml", kPlainMessage);
  }
  // Ends any instance the test left, so the next test's first call creates its own.
  void TearDown() override { lib.uninit(0); }

  std::string Data(const char* name) { return dir / name; }

  CEngineLibrary lib;
  TempDir dir;
};

}  // namespace

TEST_F(ExportsTest, OneHostOneTable) {
  double spamValue = 0, moneyValue = 0;
  Values(Data("model"), SpamMessage(), &spamValue, &moneyValue);
  // The fixture's model scores inside -1..1, so truncation, not clamping,
  // decides the score.
  ASSERT_GT(spamValue, -0.99);
  ASSERT_LT(spamValue, 0.99);
  // What the x_spamtest script compares with.
  ASSERT_GT(spamValue, 0.2);
  double plainValue = 0, unused = 0;
  Values(Data("xspam"), kPlainMessage, &plainValue, &unused);
  ASSERT_LE(plainValue, 0.2);
  ASSERT_NE(moneyValue, DBL_MAX);
  // The integer scores that the table expects, derived from the same classifier values the engine
  // computes.
  const int32_t spamScore = ScoreOf(spamValue);
  const int32_t moneyScore = ScoreOf(moneyValue);
  // Where no script acts and no model is loaded, the feature metric alone.
  const int32_t metric = MetricScore(kPlainMessage);
  const std::string tmp = Data("tmp");
  const std::string spamFile = dir / "spam.eml";
  const std::string plain = kPlainMessage;

  enum Kind { VERSION, MEMORY, FILE, UNINIT, ENABLE };
  struct Step {
    const char* what;
    Kind kind;
    std::string data;
    std::string message;  // MEMORY: the bytes; FILE: the path ("(null)": none)
    int32_t threshold;
    uint32_t result;
    uint32_t detail;
    const char* text;  // expected error text, null on success
    int32_t score;
    std::vector<int32_t> categories;  // VERSION: the ten fields
  };
  // All ones is what the version reports for each update number whose file is absent; u stores it
  // in the int32 vector shared with the category fields.
  const uint32_t F = 0xFFFFFFFFu;
  auto u = [](uint32_t v) { return static_cast<int32_t>(v); };
  // Order matters: the instance made by the first spam test keeps its data folder until an UNINIT
  // step, so "later arguments are ignored" passes a missing folder yet scores as the plain one.
  // The threshold rule is traced by the model steps: with the threshold equal to spamScore the
  // categories stay NS, and with spamScore - 1 the money category gets moneyScore, so category
  // fields are filled only when the score is strictly above the threshold.
  const std::vector<Step> steps = {
      {"version, nothing there", VERSION, Data("empty"), "", 0, 0, 0, nullptr, 0,
       {1, 1, 3, u(F), u(F), u(F), u(F), u(F), u(F), u(F)}},
      {"version of the model", VERSION, Data("model"), "", 0, 0, 0, nullptr, 0,
       {1, 1, 3, 42, 7, u(F), u(F), 9, u(F), u(F)}},
      {"version, missing directory", VERSION, Data("missing"), "", 0, 0, 0, nullptr, 0,
       {1, 1, 3, u(F), u(F), u(F), u(F), u(F), u(F), u(F)}},
      {"missing data directory", MEMORY, Data("missing"), plain, 0, 11, 3, "Failed to initialize database.",
       kUnwritten, kUnwrittenCategories},
      {"then a good one: the feature metric alone", MEMORY, Data("plain"), plain, -1000, 0, 0, nullptr, metric,
       {NS, NS, NS, NS, NS}},
      {"later arguments are ignored", MEMORY, Data("missing"), plain, 0, 0, 0, nullptr, metric, {NS, NS, NS, NS, NS}},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"no catalogue", MEMORY, Data("empty"), plain, 0, 9, static_cast<uint32_t>(E_SIEVE_OPEN_FAILED),
       "Failed to get script list.", kUnwritten,
       kUnwrittenCategories},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"scripts the store never enables", MEMORY, Data("discard"), plain, 1000, 0, 0, nullptr, metric,
       {NS, NS, NS, NS, NS}},
      {"", ENABLE, Data("discard"), "", 0, 0, 0, nullptr, 0, {}},
      {"enabled discard, category 36", MEMORY, Data("discard"), plain, 0, 0, 0, nullptr, 1000,
       {-1000, -1000, 1000, -1000, -1000}},
      {"the same from a file", FILE, Data("discard"), spamFile, 0, 0, 0, nullptr, 1000,
       {-1000, -1000, 1000, -1000, -1000}},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"", ENABLE, Data("discard35"), "", 0, 0, 0, nullptr, 0, {}},
      {"discard, category 35", MEMORY, Data("discard35"), plain, 0, 0, 0, nullptr, 1000,
       {-1000, -1000, -1000, -1000, -1000}},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"", ENABLE, Data("fileinto"), "", 0, 0, 0, nullptr, 0, {}},
      {"fileinto", MEMORY, Data("fileinto"), plain, -1000, 0, 0, nullptr, -1000, {NS, NS, NS, NS, NS}},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"", ENABLE, Data("reqver"), "", 0, 0, 0, nullptr, 0, {}},
      {"REQVER 11 skipped, 10 runs", MEMORY, Data("reqver"), plain, 0, 0, 0, nullptr, -1000, {NS, NS, NS, NS, NS}},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"", ENABLE, Data("fileinto-then-none"), "", 0, 0, 0, nullptr, 0, {}},
      {"a later script without action clears the flags", MEMORY, Data("fileinto-then-none"), plain, -1000, 0, 0,
       nullptr, metric, {NS, NS, NS, NS, NS}},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"trained model, high threshold", MEMORY, Data("model"), SpamMessage(), 1000, 0, 0, nullptr, spamScore,
       {NS, NS, NS, NS, NS}},
      {"score equal to the threshold", MEMORY, Data("model"), SpamMessage(), spamScore, 0, 0, nullptr, spamScore,
       {NS, NS, NS, NS, NS}},
      {"score above the threshold", MEMORY, Data("model"), SpamMessage(), spamScore - 1, 0, 0, nullptr, spamScore,
       {NS, NS, moneyScore, NS, NS}},
      {"the file form", FILE, Data("model"), spamFile, spamScore - 1, 0, 0, nullptr, spamScore,
       {NS, NS, moneyScore, NS, NS}},
      {"a file that is not there", FILE, Data("model"), dir / "missing.eml", 0, 8, 2, "Unable to parse message.",
       kUnwritten, kUnwrittenCategories},
      {"a file that cannot be read", FILE, Data("model"), dir.path(), 0, 8, 21, "Unable to parse message.",
       kUnwritten, kUnwrittenCategories},
      {"no file named", FILE, Data("model"), "(null)", 0, 8, 2, "Unable to parse message.", kUnwritten,
       kUnwrittenCategories},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"", ENABLE, Data("xspam"), "", 0, 0, 0, nullptr, 0, {}},
      {"x_spamtest above 0.2: the script discards", MEMORY, Data("xspam"), SpamMessage(), 1000, 0, 0, nullptr, 1000,
       {-1000, -1000, -1000, 1000, -1000}},
      {"x_spamtest not above: the classifier decides", MEMORY, Data("xspam"), plain, 1000, 0, 0, nullptr,
       ScoreOf(plainValue),
       {NS, NS, NS, NS, NS}},
      {"", UNINIT, "", "", 0, 0, 0, nullptr, 0, {}},
      {"re-created with the next call's directory", MEMORY, Data("missing"), plain, 0, 11, 3,
       "Failed to initialize database.", kUnwritten, kUnwrittenCategories},
      {"and then a good one", MEMORY, Data("model"), SpamMessage(), 1000, 0, 0, nullptr, spamScore,
       {NS, NS, NS, NS, NS}},
  };
  // UNINIT and ENABLE steps return to the loop at once; only MEMORY and FILE fall through to the
  // outcome checks.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.kind) {
      case UNINIT:
        lib.uninit(0);
        continue;
      case ENABLE: {
        CScaModule module(s.data.c_str(), tmp.c_str(), nullptr);
        CListSieveScriptInfo scripts;
        ASSERT_EQ(module.GetSieveDataSource()->GetListScriptInfo(scripts, nullptr, nullptr), S_OK);
        // An empty list would enable nothing and leave the next step's outcome unexplained, so the
        // step fails here instead.
        ASSERT_GT(scripts.GetCount(), 0);
        for (void* pos = scripts.GetHeadPosition(); pos != nullptr;) scripts.GetNext(pos)->m_bEnabled = 1;
        continue;
      }
      case VERSION: {
        SQorVersionInfo v;
        memset(&v, 0x5A, sizeof v);
        // A code preset to 0xFFFF fails the check below unless the call writes its own code.
        SQorError e = {0xFFFF, 0, {0}};
        EXPECT_EQ(lib.version(0, 0, s.data.c_str(), 0, 0, &v, &e), s.result);
        EXPECT_EQ(e.code, s.result);
        // Reads the version record as ten consecutive 32-bit fields from major, matching the ten
        // values of the step; fields 3, 4 and 7 hold the script database's, the spam model's and
        // the category's update numbers.
        const uint32_t* fields = &v.major;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(fields[i], static_cast<uint32_t>(s.categories[i])) << i;
        continue;
      }
      case MEMORY:
      case FILE:
        break;
    }
    // The text "(null)" becomes a null path, which the file form reports like a file that is not
    // there.
    Outcome o = s.kind == MEMORY ? TestMemory(lib, s.data, tmp, s.message, s.threshold)
                                 : TestFile(lib, s.data, tmp, s.message == "(null)" ? nullptr : s.message.c_str(),
                                            s.threshold);
    EXPECT_EQ(o.result, s.result);
    EXPECT_EQ(o.error.code, s.result);
    // Detail and text are compared only for failing steps; successes check code, score and
    // categories.
    if (s.text != nullptr) {
      EXPECT_EQ(o.error.detail, s.detail);
      EXPECT_STREQ(o.error.message, s.text);
    }
    EXPECT_EQ(o.score, s.score);
    EXPECT_EQ(o.Categories(), s.categories);
  }
  // The temporary directory is left empty.
  EXPECT_EQ(Entries(tmp), 0u);
}

TEST_F(ExportsTest, NullRecordsAreNotWrittenThrough) {
  const std::string data = Data("plain");
  const std::string tmp = Data("tmp");
  // With a null score pointer the category record is still written: hoax comes back NS rather than
  // the 0 put there.
  SQorCategoryScore c = {0, 0, 0, 0, 0};
  EXPECT_EQ(lib.testMemory(0, 0, data.c_str(), tmp.c_str(), nullptr, kPlainMessage, sizeof kPlainMessage - 1, -1000,
                           0, nullptr, &c, nullptr),
            0u);
  EXPECT_EQ(c.hoax, NS);
  int32_t score = 0;
  EXPECT_EQ(lib.testFile(0, 0, data.c_str(), tmp.c_str(), nullptr, (dir / "plain.eml").c_str(), 0, 0, &score,
                         nullptr, nullptr),
            0u);
  // The plain folder has no model and no enabled script, so the feature metric alone gives the
  // score.
  EXPECT_EQ(score, MetricScore(kPlainMessage));
  SQorError e;
  // A null version record with an error record: the 0x5A fill shows the code is written as 0.
  memset(&e, 0x5A, sizeof e);
  EXPECT_EQ(lib.version(0, 0, data.c_str(), 0, 0, nullptr, &e), 0u);
  EXPECT_EQ(e.code, 0u);
  // Bytes promised but not given.
  SQorError missing;
  // A null message with a length of 10 fails with 8 and E_POINTER rather than reading the promised
  // bytes.
  EXPECT_EQ(lib.testMemory(0, 0, data.c_str(), tmp.c_str(), nullptr, nullptr, 10, 0, 0, &score, nullptr, &missing),
            8u);
  EXPECT_EQ(missing.detail, static_cast<uint32_t>(E_POINTER));
  EXPECT_STREQ(missing.message, "Unable assign message content.");
  // A failure with no error record still returns its code.
  EXPECT_EQ(lib.testFile(0, 0, data.c_str(), tmp.c_str(), nullptr, (dir / "gone.eml").c_str(), 0, 0, &score, nullptr,
                         nullptr),
            8u);
}

// A data folder, its model, catalogue and version files and the message all
// last written in 2040, after the end of a 32-bit time_t: every build reads
// them as it reads today's (a time that does not fit made stat fail on
// i386: the model refused, the catalogue "Failed to get script list.").
TEST_F(ExportsTest, ADataFolderDated2040Loads) {
  double spamValue = 0, moneyValue = 0;
  Values(Data("model"), SpamMessage(), &spamValue, &moneyValue);
  const std::string model = Data("model");
  const std::string message = dir / "spam.eml";
  // 2215000000 seconds exceeds the largest 32-bit time_t, 2147483647, by 67516353.
  const struct timespec in2040[2] = {{2215000000, 0}, {2215000000, 0}};  // 11 March 2040
  for (const std::string& path : {model + "/Qor.bin", model + "/Qor_36.bin", model + "/SieveCatalog.xml",
                                  model + "/QorDat.bin", message, model}) {
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), in2040, 0), 0) << path;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // Confirms the time was stored whole, so a failure below lies in the engine and not in the
    // test's own file system.
    ASSERT_EQ(static_cast<long long>(st.st_mtime), 2215000000LL) << path;
  }
  // A threshold of -1000 puts the spam score above it, so the category field is filled and can be
  // compared.
  const Outcome o = TestFile(lib, model, Data("tmp"), message.c_str(), -1000);
  EXPECT_EQ(o.result, 0u) << o.error.message;
  EXPECT_EQ(o.score, ScoreOf(spamValue));
  EXPECT_EQ(o.Categories(), (std::vector<int32_t>{NS, NS, ScoreOf(moneyValue), NS, NS}));
  // The version's update numbers: the script database's, the spam model's
  // and the category's.
  SQorVersionInfo v;
  memset(&v, 0x5A, sizeof v);
  SQorError e = {0xFFFF, 0, {0}};
  EXPECT_EQ(lib.version(0, 0, model.c_str(), 0, 0, &v, &e), 0u);
  const uint32_t* fields = &v.major;
  EXPECT_EQ(fields[3], 42u);
  EXPECT_EQ(fields[4], 7u);
  EXPECT_EQ(fields[7], 9u);
}
