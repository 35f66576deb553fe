// The engine answers a host alike whatever locale the host took first, as
// most programs do (setlocale(LC_ALL, "")): Turkish and Azerbaijani, where
// "I" and "i" are no case pair, German with its decimal comma, and their
// 8-bit forms. A host program (probe/localehost.cpp) sets the locale before
// it loads the library and spam-tests messages written in capitals and a
// quarter of the SpamAssassin training half, from memory and from files;
// every code, detail, score and category must be the C locale's, also when
// the host changes its locale between calls, and the host's locale is as it
// set it after every call. Filter scripts compiled, run, printed and read
// back under those locales do what they do in the C locale.
#include <dirent.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "engine/classify/classifierfiles.h"
#include "engine/filter/capitalmail.h"
#include "engine/filter/enginehost.h"
#include "engine/filter/recordingfilter.h"
#include "engine/mime/mimetestutil.h"
#include "sieve/sievescript.h"

using telsor_test::Lines;
using telsor_test::RunProgramSplit;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// The first locale of names that cannot be made here, or "".
std::string Missing(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    locale_t l = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) return name;
    freelocale(l);
  }
  return "";
}

std::vector<std::string> AllLocales() {
  return std::vector<std::string>(std::begin(capitalmail::kLocales), std::end(capitalmail::kLocales));
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// How many lines of got differ from want's, with the first few of them.
std::string Differences(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " lines, not " + std::to_string(want.size());
  std::string shown;
  size_t count = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (++count <= 5) shown += "\n  " + got[i] + "\n  in the C locale: " + want[i];
  }
  return count == 0 ? "" : std::to_string(count) + " of " + std::to_string(got.size()) + " differ:" + shown;
}

class LocaleHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = Missing(AllLocales());
    if (!missing.empty()) GTEST_SKIP() << "the locale " << missing << " is not installed (tools/install-deps.sh)";
    ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "mail").c_str(), 0755), 0);
    // A spam model and a money model: n-gram weights of two texts.
    telsor::CNGramsTextClassifier spam = classify_test::ClassifierOf(
        "Buy cheap pills now, the best offer of the year: click here to order today and save money.", 0.2, 1);
    classify_test::WriteBytes(dir / "data/Qor.bin", classify_test::PlainRecord(spam, false));
    telsor::CNGramsTextClassifier money =
        classify_test::ClassifierOf("free money prize winner claim your cash bank account transfer", 0.1, 1);
    classify_test::WriteBytes(dir / "data/Qor_36.bin", classify_test::PlainRecord(money, false));
    WriteFileBytes(dir / "data/SieveCatalog.xml", enginehost::Catalogue({}));
  }

  // localehost's lines for files under locales; its exit status must be 0.
  std::vector<std::string> Scored(const std::string& locales, const std::vector<std::string>& files) {
    std::string command = Quoted(QOR_LOCALEHOST) + " " + Quoted(locales) + " " + Quoted(dir / "data") + " " +
                          Quoted(dir / "tmp");
    for (const std::string& f : files) command += " " + Quoted(f);
    telsor_test::ProgramRun run = RunProgramSplit(command);
    EXPECT_EQ(run.status, 0) << locales << ": " << run.errors;
    return Lines(run.output);
  }

  // Every locale alone, then all of them in turn between calls, against
  // the C locale's answers.
  void ExpectTheCLocalesAnswers(const std::vector<std::string>& files, const std::vector<std::string>& locales) {
    const std::vector<std::string> c = Scored("C", files);
    ASSERT_EQ(c.size(), 2 * files.size());
    for (const std::string& line : c) ASSERT_NE(line.find(" code 0 detail 0 "), std::string::npos) << line;
    std::string turns = "C";
    for (const std::string& l : locales) {
      const std::string d = Differences(Scored(l, files), c);
      EXPECT_TRUE(d.empty()) << l << ": " << d;
      turns += "," + l;
    }
    const std::string d = Differences(Scored(turns, files), c);
    EXPECT_TRUE(d.empty()) << turns << ": " << d;
  }

  TempDir dir;
};

TEST_F(LocaleHostTest, MessagesInCapitalsScoreAsInTheCLocale) {
  std::vector<std::string> files;
  for (const capitalmail::Message& m : capitalmail::Messages()) {
    files.push_back(dir / ("mail/" + std::string(m.name) + ".eml"));
    WriteFileBytes(files.back(), m.text);
  }
  ExpectTheCLocalesAnswers(files, AllLocales());
}

// Every fourth message of the training half, by name, folder by folder.
TEST_F(LocaleHostTest, RealMailScoresAsInTheCLocale) {
  if (mime_test::Corpora() == nullptr) GTEST_SKIP() << "QOR_CORPORA is not set";
  std::vector<std::string> files;
  for (const char* group : {"easy-ham-1", "easy-ham-2", "hard-ham-1", "spam-1", "spam-2"}) {
    const std::vector<std::string> all =
        mime_test::FilesUnder(std::string(mime_test::Corpora()) + "/spamassassin/train/" + group, "");
    for (size_t i = 0; i < all.size(); i += 4) files.push_back(all[i]);
  }
  ASSERT_GT(files.size(), 700u);
  ExpectTheCLocalesAnswers(files, {"tr_TR.UTF-8", "az_AZ.UTF-8", "de_DE.UTF-8"});
}

// ---- Filter scripts

// The host's locale for the life of the object; the one before it after.
class HostLocale {
 public:
  explicit HostLocale(const std::string& name) : m_saved(setlocale(LC_ALL, nullptr)) {
    m_set = setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  ~HostLocale() { setlocale(LC_ALL, m_saved.c_str()); }
  HostLocale(const HostLocale&) = delete;
  HostLocale& operator=(const HostLocale&) = delete;
  bool Set() const { return m_set; }

 private:
  std::string m_saved;
  bool m_set = false;
};

const char kInfoMessage[] =
    "From: INFO Desk <Info@Example.COM>\r\n"
    "To: bob@example.org\r\n"
    "SUBJECT: important info inside\r\n"
    "X-MAILER-INFO: Mailer\r\n"
    "MIME-Version: 1.0\r\n"
    "CONTENT-TYPE: MULTIPART/MIXED; BOUNDARY=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "CONTENT-TYPE: TEXT/PLAIN\r\n"
    "\r\n"
    "The INFO you asked for.\r\n"
    "--b\r\n"
    "CONTENT-TYPE: APPLICATION/OCTET-STREAM; NAME=\"LIST.PIF\"\r\n"
    "CONTENT-DISPOSITION: ATTACHMENT; FILENAME=\"LIST.PIF\"\r\n"
    "\r\n"
    "abc\r\n"
    "--b--\r\n";

// A Subject with a Latin-1 letter: "i;ascii-casemap" folds A-Z only.
const char kLatinMessage[] =
    "From: amt@example.de\r\n"
    "To: bob@example.org\r\n"
    "Subject: Wichtige \xE4nderung\r\n"
    "\r\n"
    "Text.\r\n";

struct ScriptCase {
  const char* script;
  const char* message;
  const char* actions;  // what it does in the C locale; null: it does not compile
};

// What a script does to a message (its actions; "error" and the compiler's
// text when it does not compile), its printed text and what that does.
std::string Outcome(const ScriptCase& c, const std::string& tempDir) {
  telsor::CSieveScript script;
  if (script.ParseString(c.script, nullptr) != S_OK)
    return std::string("error ") + (script.GetErrorDescription() != nullptr ? script.GetErrorDescription() : "");
  recording::ParsedMessage parsed(c.message, tempDir);
  recording::CRecordingFilter filter;
  filter.spam = 0.7;  // what x_spamtest compares
  EXPECT_EQ(filter.Execute(script, &parsed.message, nullptr), S_OK);
  telsor::TSTRING printed;
  EXPECT_EQ(script.PrintToString(printed), S_OK);
  telsor::CSieveScript again;
  EXPECT_EQ(again.ParseString(printed.c_str(), nullptr), S_OK) << printed.c_str();
  recording::CRecordingFilter second;
  second.spam = filter.spam;
  EXPECT_EQ(second.Execute(again, &parsed.message, nullptr), S_OK);
  return filter.Actions() + " | " + printed.c_str() + " | " + second.Actions();
}

TEST(LocaleScripts, CompileRunPrintAndReadBackAsInTheCLocale) {
  std::vector<std::string> locales = AllLocales();
  const std::string missing = Missing(locales);
  if (!missing.empty()) GTEST_SKIP() << "the locale " << missing << " is not installed (tools/install-deps.sh)";
  const ScriptCase cases[] = {
      {"require \"fileinto\";\r\nif header :comparator \"i;ascii-casemap\" :contains \"Subject\" \"INFO\" "
       "{ fileinto \"Info\"; } else { keep; }",
       kInfoMessage, "fileinto[Info]"},
      {"IF HEADER :IS \"SUBJECT\" \"IMPORTANT INFO INSIDE\" { DISCARD; }", kInfoMessage, "discard"},
      {"if header :comparator \"I;ASCII-CASEMAP\" :matches \"subject\" \"*INFO*\" { keep; }", kInfoMessage, "keep"},
      {"if header :value \"eq\" :comparator \"i;ascii-casemap\" \"Subject\" \"IMPORTANT INFO INSIDE\" { keep; }",
       kInfoMessage, "keep"},
      {"if exists \"x-mailer-info\" { keep; }", kInfoMessage, "keep"},
      {"if address :localpart :is \"From\" \"INFO\" { keep; }", kInfoMessage, "keep"},
      {"if address :domain :is \"from\" \"EXAMPLE.COM\" { keep; }", kInfoMessage, "keep"},
      {"if body :text :contains \"THE info\" { keep; }", kInfoMessage, "keep"},
      {"if attachment :matches \"*.pif\" { discard; }", kInfoMessage, "discard"},
      {"if header :regex \"Subject\" \"^[[:lower:] ]+$\" { keep; }", kInfoMessage, "keep"},
      {"if header :contains \"Subject\" \"\xC4NDERUNG\" { discard; } else { keep; }", kLatinMessage, "keep"},
      {"if header :regex \"Subject\" \"[[:alpha:]]nderung\" { discard; } else { keep; }", kLatinMessage, "keep"},
      {"if x_spamtest :value \"gt\" \"0.5\" { discard; } else { keep; }", kInfoMessage, "discard"},
      {"if x_spamtest :value \"lt\" \"7.5E-1\" { keep; }", kInfoMessage, "keep"},
      {"if x_spamtest :value \"ge\" \"0.123456789\" { keep; }", kInfoMessage, "keep"},
      {"if x_spamtest :value \"gt\" \"0,5\" { keep; }", kInfoMessage, nullptr},
  };
  TempDir tmp;
  std::vector<std::string> inC;
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.script);
    inC.push_back(Outcome(c, tmp.path()));
    const std::string& o = inC.back();
    if (c.actions == nullptr) {
      EXPECT_EQ(o.compare(0, 6, "error "), 0) << o;
    } else {
      EXPECT_EQ(o.substr(0, o.find(" | ")), c.actions) << o;
      EXPECT_EQ(o.substr(o.rfind(" | ") + 3), c.actions) << o;
    }
  }
  for (const std::string& l : locales) {
    SCOPED_TRACE(l);
    HostLocale host(l);
    ASSERT_TRUE(host.Set());
    for (size_t i = 0; i < inC.size(); ++i) {
      SCOPED_TRACE(cases[i].script);
      EXPECT_EQ(Outcome(cases[i], tmp.path()), inC[i]);
    }
    EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), l);
  }
}

}  // namespace
