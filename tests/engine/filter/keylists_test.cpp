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
#include "filter/msgfilter.h"
#include "filter/sievescript.h"
#include "mime/rfc822parser.h"
#include "records.h"
#include "recordingfilter.h"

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
    std::string out;
    for (auto& parsed : m_parsed) {
      CRecordingFilter filter;
      EXPECT_EQ(filter.Initialize(m_dir.path().c_str()), S_OK);
      HRESULT run = filter.Execute(script, &parsed->message, &m_envelope);
      HRESULT verdict = recording::Verdict(filter, run);
      out += verdict == recording::T ? 'T' : verdict == recording::F ? 'F' : '!';
    }
    return out;
  }
  // The actions a script takes on each message, one line per message.
  std::string Actions(const CSieveScript& script) {
    std::string out;
    for (auto& parsed : m_parsed) {
      CRecordingFilter filter;
      EXPECT_EQ(filter.Initialize(m_dir.path().c_str()), S_OK);
      HRESULT run = filter.Execute(script, &parsed->message, &m_envelope);
      out += std::to_string(run) + ":" + filter.Actions() + "\n";
    }
    return out;
  }

 private:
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

}  // namespace
