// Key lists keep their meaning: a list holds when any one of its keys holds,
// the empty key included, for every test and match type; printed scripts
// keep every key as written (empty keys, case-sensitive regex escapes,
// mixed case) and decide like their source on a table of messages.
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tempdir.h"
#include "engine/mime/mimetestutil.h"
#include "engine/sieve/records.h"
#include "filter/msgfilter.h"
#include "mime/rfc822parser.h"
#include "recordingfilter.h"
#include "sieve/sievescript.h"

using recording::CRecordingFilter;
using recording::ParsedMessage;
using telsor::CSieveScript;

namespace {

// Messages the key tests look at: a Subject and a From with text, empty
// ones, none at all, attachments and an HTML body.
const char* const kMessages[] = {
    "From: Ann Example <ann@example.org>\n"
    "Subject: Cheap offer 42 now\n"
    "X-Count: 7\n"
    "\n"
    "Cheap pills, 42 left.\n",

    "From: <>\n"
    "Subject:\n"
    "\n",

    "X-Other: 1\n"
    "\n"
    "body without headers it is asked about\n",

    "From: sender@example.com\n"
    "Subject: files\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"out\"\n"
    "\n"
    "--out\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>Cheap <b>offer</b></p>\n"
    "--out\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment; filename=\"report.exe\"\n"
    "\n"
    "MZ binary\n"
    "--out--\n",
};

const char kEnvelope[] =
    "Return-Path: <bounce@lists.example.net>\n"
    "Recipient: rcpt@example.org\n";

// The messages parsed once, each with the envelope bound.
class MessageTable {
 public:
  explicit MessageTable(const std::vector<std::string>& messages) {
    EXPECT_EQ(telsor::CRfc822Parser::CreateFieldsCollection(kEnvelope, m_envelope, 1), S_OK);
    for (const std::string& bytes : messages) m_parsed.emplace_back(new ParsedMessage(bytes, m_dir.path()));
  }
  size_t size() const { return m_parsed.size(); }

  // One letter per message: what "if TEST { keep; }" answers there
  // (T, F, or ! when the run failed or did something else).
  std::string Verdicts(const CSieveScript& script) {
    return Each(script, [](CRecordingFilter& filter, HRESULT run) {
      HRESULT verdict = recording::Verdict(filter, run);
      return std::string(1, verdict == recording::T ? 'T' : verdict == recording::F ? 'F' : '!');
    });
  }
  // The actions a script takes on each message, one line per message.
  std::string Actions(const CSieveScript& script) {
    return Each(script, [](CRecordingFilter& filter, HRESULT run) {
      return std::to_string(run) + ":" + filter.Actions() + "\n";
    });
  }

 private:
  // What tell(filter, result) makes of the script's run on each message.
  template <class Tell>
  std::string Each(const CSieveScript& script, Tell tell) {
    std::string out;
    for (auto& parsed : m_parsed) {
      CRecordingFilter filter;
      EXPECT_EQ(filter.Initialize(m_dir.path().c_str()), S_OK);
      HRESULT run = filter.Execute(script, &parsed->message, &m_envelope);
      out += tell(filter, run);
    }
    return out;
  }

  telsor_test::TempDir m_dir;
  telsor::CRfc822Fields m_envelope;
  std::vector<std::unique_ptr<ParsedMessage>> m_parsed;
};

std::vector<std::string> Fixtures() { return std::vector<std::string>(std::begin(kMessages), std::end(kMessages)); }

CSieveScript Compile(const std::string& text) {
  CSieveScript script;
  HRESULT hr = script.ParseString(text.c_str(), nullptr);
  EXPECT_EQ(hr, S_OK) << text << "\n" << (script.GetErrorDescription() ? script.GetErrorDescription() : "");
  return script;
}

std::string Quoted(const std::string& key) { return "\"" + key + "\""; }

// ---- A list holds when one of its keys does

struct KeyTest {
  const char* test;   // "%" stands for the match type and its arguments, "#" for the key list
  const char* hit;    // a key that holds on some message
};

const KeyTest kKeyTests[] = {
    {"header % \"Subject\" #", "Cheap offer 42 now"},
    {"address :all % \"From\" #", "ann@example.org"},
    {"address :localpart % [\"From\", \"To\"] #", "ann"},
    {"envelope :domain % \"from\" #", "lists.example.net"},
    {"body :raw % #", "Cheap pills, 42 left.\n"},
    {"body :text % #", "Cheap offer"},
    {"attachment % #", "report.exe"},
};

const char* const kMatchTypes[] = {
    ":is", ":contains", ":matches", ":regex", ":value \"ge\"", ":value \"eq\" :comparator \"i;octet\"",
    ":count \"ge\" :comparator \"i;ascii-numeric\"", ":is :comparator \"i;octet\"",
};

std::string Fill(const std::string& pattern, const std::string& match, const std::string& keys) {
  std::string out;
  for (char c : pattern) {
    if (c == '%')
      out += match;
    else if (c == '#')
      out += keys;
    else
      out += c;
  }
  return "if " + out + " { keep; }";
}

TEST(SieveKeyLists, AListHoldsWhereAnyOfItsKeysHolds) {
  MessageTable messages(Fixtures());
  for (const KeyTest& t : kKeyTests) {
    for (const char* match : kMatchTypes) {
      const std::vector<std::string> keys = {"", "zzqxj", t.hit};
      // Each key alone; the oracle of every list.
      std::vector<std::string> alone;
      for (const std::string& k : keys) {
        alone.push_back(messages.Verdicts(Compile(Fill(t.test, match, Quoted(k)))));
        ASSERT_EQ(alone.back().find('!'), std::string::npos) << Fill(t.test, match, Quoted(k));
      }
      for (size_t a = 0; a < keys.size(); ++a)
        for (size_t b = 0; b < keys.size(); ++b)
          for (int three = 0; three < 2; ++three) {
            std::string list = "[" + Quoted(keys[a]) + ", " + Quoted(keys[b]) + (three ? ", \"\"" : "") + "]";
            std::string expected = alone[a];
            for (size_t m = 0; m < expected.size(); ++m) {
              bool holds = alone[a][m] == 'T' || alone[b][m] == 'T' || (three && alone[0][m] == 'T');
              expected[m] = holds ? 'T' : 'F';
            }
            std::string script = Fill(t.test, match, list);
            EXPECT_EQ(messages.Verdicts(Compile(script)), expected) << script;
          }
    }
  }
}

// The empty key is contained in every value (the substring matcher finds
// nothing in an empty one) and equals only the empty value.
TEST(SieveKeyLists, TheEmptyKeyAlone) {
  MessageTable messages(Fixtures());
  struct Row {
    const char* script;
    const char* verdicts;
  } rows[] = {
      {"if header :contains \"Subject\" \"\" { keep; }", "TFFT"},
      {"if header :is \"Subject\" \"\" { keep; }", "FTFF"},
      {"if header :contains \"Subject\" [\"\", \"zzqxj\"] { keep; }", "TFFT"},
      {"if header :contains \"Subject\" [\"\", \"\"] { keep; }", "TFFT"},
      {"if header :is \"Subject\" [\"zzqxj\", \"\"] { keep; }", "FTFF"},
      {"if body :raw :contains [\"zzqxj\", \"\"] { keep; }", "TTTT"},
      {"if attachment :contains [\"\", \"zzqxj\"] { keep; }", "FFFT"},
  };
  for (const Row& r : rows) EXPECT_EQ(messages.Verdicts(Compile(r.script)), r.verdicts) << r.script;
}

// ---- Printed keys keep their meaning

// The fixtures, and when the corpora are there 200 messages spread over the
// training half of the SpamAssassin corpus.
std::vector<std::string> MessagesToDecideOn() {
  std::vector<std::string> messages = Fixtures();
  if (const char* corpora = mime_test::Corpora()) {
    std::vector<std::string> files = mime_test::FilesUnder(std::string(corpora) + "/spamassassin/train", "");
    for (size_t i = 0; i < 200 && i < files.size(); ++i)
      messages.push_back(telsor_test::ReadFileBytes(files[i * files.size() / 200]));
  }
  return messages;
}

struct RoundTrip {
  const char* script;
  // Texts the printed script holds: its keys as written.
  std::vector<std::string> printed;
  unsigned version;   // of its compiled form
};

// Each test decides by its keys: a branch of its own per test, so that the
// actions tell which tests held.
const RoundTrip kRoundTrips[] = {
    {"if header :regex \"Subject\" \"\\\\D+\" { fileinto \"nondigit\"; }\n"
     "if header :regex \"Subject\" \"^\\\\S+$\" { fileinto \"one word\"; }\n"
     "if header :regex \"From\" \"\\\\W\" { fileinto \"nonword\"; }\n"
     "if header :regex \"Subject\" \"^[[:upper:]]\" { fileinto \"capital\"; }\n"
     "if address :regex :localpart \"From\" [\"^\\\\D*$\", \"\\\\d\\\\d\"] { fileinto \"local\"; }",
     {"\"\\\\D+\"", "\"^\\\\S+$\"", "\"\\\\W\"", "\"^[[:upper:]]\"", "[\"^\\\\D*$\", \"\\\\d\\\\d\"]"}, 5},
    {"if header :contains \"Subject\" [\"Cheap\", \"OFFER\", \"Re:\"] { fileinto \"words\"; }\n"
     "if address :is \"From\" [\"Ann@Example.org\", \"zed@example.org\"] { fileinto \"ann\"; }\n"
     "if header :matches \"Subject\" \"*Now\" { fileinto \"now\"; }\n"
     "if header :is :comparator \"i;octet\" \"Subject\" [\"Files\", \"files\"] { fileinto \"octet\"; }\n"
     "if body :text :contains [\"Pills\", \"CLICK\"] { fileinto \"body\"; }\n"
     "if attachment :matches \"*.EXE\" { fileinto \"exe\"; }",
     {"[\"Cheap\", \"OFFER\", \"Re:\"]", "\"Ann@Example.org\"", "\"*Now\"", "\"Files\", \"files\"", "\"Pills\"",
      "\"CLICK\"", "\"*.EXE\""},
     5},
    {"if header :contains \"Subject\" [\"\", \"Re\"] { fileinto \"empty or re\"; }\n"
     "if header :contains \"Subject\" [\"\", \"\"] { fileinto \"two empty\"; }\n"
     "if header :is \"Subject\" [\"Cheap offer 42 now\", \"\"] { fileinto \"is\"; }\n"
     "if header :matches \"Subject\" \"\" { fileinto \"matches empty\"; }\n"
     "if header :regex \"X-Other\" [\"\", \"^2\"] { fileinto \"regex\"; }\n"
     "if body :raw :contains [\"zzqxj\", \"\"] { fileinto \"raw\"; }\n"
     "if attachment :contains [\"\", \"zzqxj\"] { fileinto \"attachment\"; }",
     {"[\"\", \"Re\"]", "[\"\", \"\"]", "\"\"", "[\"\", \"^2\"]", "[\"\", \"zzqxj\"]"}, 6},
};

TEST(SieveKeyLists, PrintedScriptsKeepTheirKeysAndDecideTheSame) {
  MessageTable messages(MessagesToDecideOn());
  if (mime_test::Corpora() != nullptr) {
    EXPECT_GE(messages.size(), 200u);
  }
  for (const RoundTrip& r : kRoundTrips) {
    SCOPED_TRACE(r.script);
    CSieveScript source = Compile(r.script);
    const std::string printed = rec::Printed(source);
    for (const std::string& text : r.printed) EXPECT_NE(printed.find(text), std::string::npos) << text << " in\n" << printed;
    CSieveScript again = Compile(printed);
    EXPECT_EQ(rec::Printed(again), printed);
    const std::string actions = messages.Actions(source);
    EXPECT_EQ(messages.Actions(again), actions);
    // The messages do not all take the same branches.
    EXPECT_NE(actions.find("fileinto"), std::string::npos);
    const std::string first = actions.substr(0, actions.find('\n') + 1);
    std::string same;
    for (size_t i = 0; i < messages.size(); ++i) same += first;
    EXPECT_NE(actions, same);

    // Stored and loaded, the script decides the same, and what it prints
    // compiles into a script that decides the same again.
    const std::string stored = rec::Stored(source);
    EXPECT_EQ(stored.substr(14, 2), rec::U16(r.version));
    CSieveScript loaded;
    ASSERT_EQ(rec::Load(stored, loaded), S_OK);
    EXPECT_EQ(messages.Actions(loaded), actions);
    const std::string printedLoaded = rec::Printed(loaded);
    CSieveScript fromLoaded = Compile(printedLoaded);
    EXPECT_EQ(rec::Printed(fromLoaded), printedLoaded);
    EXPECT_EQ(messages.Actions(fromLoaded), actions);
  }
}

}  // namespace
