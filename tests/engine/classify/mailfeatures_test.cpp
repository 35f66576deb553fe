// The mail feature extractor over parsed messages: one small message per
// feature, the choice among alternatives, attached messages under reports,
// the ratio limits of the HTML counters, links, the text and its unit-length
// n-gram vector, the file entry point, and the matchers and message tests
// the extractor relies on.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/errorroad.h"
#include "classify/mailfeatures.h"
#include "classify/mailmatchers.h"
#include "common/allocprobe.h"
#include "common/tempdir.h"
#include "foundation/results.h"
#include "html/html2cleantext.h"
#include "mime/anomalyflags.h"
#include "mime/message.h"
#include "mime/rfc822parser.h"

using namespace telsor;
using telsor_test::TempDir;

namespace {

std::string Str(const TSTRING& s) { return std::string(s.c_str(), static_cast<size_t>(s.GetLength())); }

// A message parsed with its bodies from text.
std::unique_ptr<CRfc822Message> Parse(const std::string& text) {
  // Each message gets its own parser session, which keeps up to 1 << 20 bytes of content in
  // memory, so every part here is parsed from memory.
  std::unique_ptr<CRfc822Message> message(new CRfc822Message);
  CSharedObjPtr<CRfc822Parser> parser = new CRfc822Parser;
  EXPECT_EQ(parser->OpenSession(nullptr), S_OK);
  parser->PutMaxContentSizeInMemory(1 << 20);
  EXPECT_EQ(S_OK, message->PutContentAsString(reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<ULONG>(text.size())));
  EXPECT_EQ(S_OK, parser->ParseMessage(PARSE_SCOPE_FULL, *message));
  return message;
}

// The raised features; every value must be exactly 0.0 or 1.0.
std::set<int> Raised(const CMailFeatureExtractor& x) {
  std::set<int> raised;
  EXPECT_EQ(static_cast<DWORD>(MAIL_FEATURE_COUNT), x.features.GetSize());
  for (DWORD i = 0; i < x.features.GetSize(); ++i) {
    EXPECT_TRUE(x.features[i] == 0.0 || x.features[i] == 1.0) << i;
    if (x.features[i] == 1.0) raised.insert(static_cast<int>(i));
  }
  return raised;
}

std::string Show(const std::set<int>& s) {
  std::string out;
  for (int f : s) out += std::to_string(f) + " ";
  return out;
}

// The plain case below shows that this head raises no feature by itself, so each case raises only
// what its own body or extra fields add.
const char kHead[] =
    "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: hello\r\n"
    "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";

// Enough visible words that no counter reaches a third of the clean text.
const char kProse[] =
    "The committee met on Tuesday to review the plans for the new library wing and agreed "
    "that the builders should start in spring once the last drawings have been signed by "
    "everyone who sits on the board of the town's trust for public buildings and parks.";

// extra is placed in the head after Content-Type; the cases use it for a Content-Transfer-Encoding
// field.
std::string Plain(const std::string& body, const std::string& extra = "") {
  return std::string(kHead) + "Content-Type: text/plain; charset=us-ascii\r\n" + extra + "\r\n" + body + "\r\n";
}

// An alternative of a plain part and an HTML part: not HTML-only.
std::string Alternative(const std::string& html) {
  // The case's markup goes only into the HTML half. The plain half carries kProse.
  return std::string(kHead) +
         "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
         kProse + "\r\n--b1\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n" + html + "\r\n--b1--\r\n";
}

// inner follows the prose paragraph inside the body, so the case's tag sits beside enough visible
// text that only its own feature rises.
std::string Html(const std::string& inner) { return "<html><body><p>" + std::string(kProse) + "</p>" + inner + "</body></html>"; }

struct FeatureCase {
  const char* what;
  std::string message;
  std::set<int> raised;
};

TEST(MailFeatures, OneMessagePerFeature) {
  // The begin and end lines frame a uuencoded block inside ordinary text lines.
  const std::string uu =
      "see the file\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\nthat was it\r\n";
  const FeatureCase cases[] = {
      {"a plain message raises nothing", Plain(kProse), {}},
      {"0: a bare LF in a CR LF message", Plain("line one\nline two\r\n"), {0}},
      {"1: control characters in the body", Plain(std::string("bell \x01\x02 here")), {1}},
      {"2: a header line that is no field", std::string(kHead) + "this line has no colon\r\n" +
                                                "Content-Type: text/plain\r\n\r\nwords\r\n",
       {2}},
      {"3: a comment in a field name (always with the strict bit of 2)",
       std::string(kHead) + "X-Name(comment): value\r\nContent-Type: text/plain\r\n\r\nwords\r\n", {2, 3}},
      {"4: a uuencoded file in a text part (an attachment of its own)", Plain(uu), {4, 9}},
      {"5: an empty boundary (with the strict bit of 2; no plain part is found)",
       std::string(kHead) + "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\nbody\r\n", {2, 5, 8}},
      {"6: a date that is no date",
       "From: ann@example.org\r\nSubject: hello\r\nDate: the day after tomorrow\r\n"
       "Content-Type: text/plain\r\n\r\nwords\r\n",
       {6}},
      {"7: a base64 text part", Plain("aGVsbG8gd29ybGQ=", "Content-Transfer-Encoding: base64\r\n"), {7}},
      {"7: a transfer encoding nobody knows", Plain("words", "Content-Transfer-Encoding: x-rot13\r\n"), {7}},
      {"7: quoted-printable is not obscure", Plain("words", "Content-Transfer-Encoding: quoted-printable\r\n"), {}},
      {"8: HTML alone", std::string(kHead) + "Content-Type: text/html\r\n\r\n" + Html("") + "\r\n", {8}},
      {"9: an attachment without Content-ID",
       std::string(kHead) +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
           "words\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\n"
           "%PDF\r\n--b--\r\n",
       {9}},
      {"9: an attachment with a Content-ID is not counted",
       std::string(kHead) +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
           "words\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment\r\n"
           "Content-ID: <p1@example.org>\r\n\r\n%PDF\r\n--b--\r\n",
       {}},
      {"10: user information before the host", Alternative(Html("<a href=\"http://joe@bank.example.com/\">x</a>")),
       {10}},
      {"11: a dotted decimal host", Alternative(Html("<a href=\"http://10.1.2.3/login\">x</a>")), {11}},
      {"12: two HTML alternatives",
       std::string(kHead) +
           "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n" +
           Html("") + "\r\n--b\r\nContent-Type: text/html\r\n\r\n" + Html("") + "\r\n--b--\r\n",
       {8, 12}},
      {"13: seven blanks in the subject",
       "From: ann@example.org\r\nSubject: buy       now\r\nDate: Thu, 10 Dec 2026 10:00:00 +0000\r\n"
       "Content-Type: text/plain\r\n\r\nwords\r\n",
       {13}},
      {"14: comments outweigh the text", Alternative("<p>short text</p><!-- " + std::string(200, 'c') + " -->"),
       {14}},
      {"15: URLs outweigh the text",
       Alternative("<p>hi</p><img src=\"http://images.example.com/a/long/path/to/the/picture.gif\">"), {15}},
      {"16: scripts outweigh the text",
       Alternative("<p>hi</p><script>var a = 1; var b = 2; var c = a + b; var d = c * c;</script>"), {16}},
      {"17: a script writes into the document", Alternative(Html("<script>document.write('x')</script>")), {17}},
      {"18: white text on white", Alternative(Html("<font color=\"#ffffff\">hidden words here</font>")), {18}},
      {"19: HTML in the preamble",
       std::string(kHead) +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n<b>buy</b> now</font>\r\n--b\r\n"
           "Content-Type: text/plain\r\n\r\nwords\r\n--b--\r\n",
       {19}},
      {"20: text after the end of the document", Alternative(Html("") + "trailing words"), {20}},
      {"21: an embedded image (no plain text beside the HTML)",
       std::string(kHead) +
           "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n" +
           Html("<img src=\"cid:img1@example.org\">") +
           "\r\n--r\r\nContent-Type: image/gif\r\nContent-ID: <img1@example.org>\r\n\r\nGIF89a\r\n--r--\r\n",
       {8, 21}},
      {"23: a tag that is no tag", Alternative(Html("<a &amp; b>")), {23}},
      {"24: a long word", Alternative(Html("<p>abcdefghijklmnopqrstuvwxyzabcdefghij</p>")), {24}},
      {"24: a long word with a dot is a name", Alternative(Html("<p>abcdefghijklmnopqrstuvwxyz.abcdefghij</p>")),
       {}},
  };
  // One extractor serves every case, so ExtractFeatures must clear the previous case's features;
  // any leftover would show up in the next Raised set.
  CMailFeatureExtractor x(nullptr);
  for (const FeatureCase& c : cases) {
    std::unique_ptr<CRfc822Message> m = Parse(c.message);
    ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
    EXPECT_EQ(Show(c.raised), Show(Raised(x))) << c.what;
    EXPECT_EQ(0.0, x.features[MAIL_FEATURE_BAD_CHARSET]) << c.what;
  }
}

// A multipart/alternative of the given parts (type, body).
std::string AlternativeOf(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string m = std::string(kHead) + "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n";
  for (const auto& p : parts) m += "--b\r\nContent-Type: " + p.first + "\r\n\r\n" + p.second + "\r\n";
  return m + "--b--\r\n";
}

// Three words is below the five that let a first plain alternative stay. FortyWords ends in
// "word39", which marks whether the long part was read.
const char kThreeWords[] = "short plain alternative";
std::string FortyWords() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "word" + std::to_string(i) + " ";
  return s;
}

// Steps index times from the head of the part list; past the end it returns nullptr.
CRfc822Part* Child(CRfc822Part* part, int index) {
  CRfc822Parts* parts = part->GetParts(nullptr);
  void* p = parts->GetHeadPosition();
  for (int i = 0; i < index && p != nullptr; ++i) parts->GetNext(p);
  return p == nullptr ? nullptr : parts->GetAt(p);
}

TEST(MailFeatures, AlternativeChoice) {
  CMailFeatureExtractor x(nullptr);
  // Two plain alternatives and an HTML one: the HTML one is read, the plain
  // ones are neither read nor examined.
  std::unique_ptr<CRfc822Message> m = Parse(AlternativeOf(
      {{"text/plain", kThreeWords}, {"text/plain", FortyWords()}, {"text/html", "<p>the html words</p>"}}));
  // These flags would raise 0 and 6 if the two plain parts were examined, so only 12 rising shows
  // they were skipped.
  Child(m.get(), 0)->AddAnomalyFlags(ANOMALY_BAD_EOL);
  Child(m.get(), 1)->AddAnomalyFlags(ANOMALY_BAD_DATE);
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  EXPECT_EQ(Show({12}), Show(Raised(x)));
  EXPECT_NE(std::string::npos, Str(x.text).find("the html words"));
  EXPECT_EQ(std::string::npos, Str(x.text).find(kThreeWords));
  EXPECT_EQ(std::string::npos, Str(x.text).find("word39"));

  // Without HTML: the 3-word plain part gives way to the 40-word one.
  m = Parse(AlternativeOf({{"text/plain", kThreeWords}, {"text/plain", FortyWords()}}));
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  EXPECT_EQ(Show({12}), Show(Raised(x)));
  EXPECT_NE(std::string::npos, Str(x.text).find("word39"));
  EXPECT_EQ(std::string::npos, Str(x.text).find(kThreeWords));

  // A first plain part of five words or more stays.
  m = Parse(AlternativeOf({{"text/plain", FortyWords()}, {"text/plain", kThreeWords}}));
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  EXPECT_NE(std::string::npos, Str(x.text).find("word39"));
  EXPECT_EQ(std::string::npos, Str(x.text).find(kThreeWords));

  // Neither text nor HTML: the last other alternative is taken, appends
  // nothing and still gets the transfer-encoding test.
  m = Parse(std::string(kHead) +
            "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n"
            "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n");
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  // 7 comes from the base64 encoding of the PDF part, which is taken last. The text holds only the
  // subject "hello" and its line end.
  EXPECT_EQ(Show({7, 8}), Show(Raised(x)));
  EXPECT_EQ("hello\r\n", Str(x.text));

  // An alternative part without children contributes its own content.
  CRfc822Message bare;
  bare.PutContentMediaType("multipart/alternative");
  bare.Subject() = "s";
  EXPECT_EQ(bare.PutContentAsString("own words"), S_OK);
  ASSERT_EQ(S_OK, x.ExtractFeatures(bare));
  EXPECT_EQ(Show({8, 12}), Show(Raised(x)));
  EXPECT_EQ("s\r\nown words", Str(x.text));
}

std::string WithAttachedMessage(const char* outer, const char* disposition) {
  return std::string(kHead) + "Content-Type: " + outer + "; boundary=\"b\"\r\n\r\n--b\r\n" +
         "Content-Type: text/plain\r\n\r\nthe notice\r\n--b\r\nContent-Type: message/rfc822\r\n" + disposition +
         "\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\nthe inner body\r\n--b--\r\n";
}

TEST(MailFeatures, AttachedMessagesAndReports) {
  CMailFeatureExtractor x(nullptr);
  struct {
    const char* outer;
    const char* disposition;
    bool innerRead;
  } cases[] = {
      {"multipart/report", "", false},
      {"multipart/report", "Content-Disposition: attachment\r\n", false},
      {"multipart/report", "Content-Disposition: INLINE\r\n", true},
      {"multipart/mixed", "", true},
  };
  // Inside multipart/report, the attached message's body is read only when its disposition says
  // inline, in any letter case; under multipart/mixed it is read with no disposition at all. The
  // "<ATTMSG>" marker is written in every case, after the notice.
  for (const auto& c : cases) {
    std::unique_ptr<CRfc822Message> m = Parse(WithAttachedMessage(c.outer, c.disposition));
    ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
    const std::string text = Str(x.text);
    size_t marker = text.find("<ATTMSG>");
    ASSERT_NE(std::string::npos, marker) << c.outer << " " << c.disposition;
    EXPECT_LT(text.find("the notice"), marker);
    size_t inner = text.find("the inner body");
    if (c.innerRead) {
      EXPECT_GT(inner, marker) << c.outer << " " << c.disposition;
    } else {
      EXPECT_EQ(std::string::npos, inner) << c.outer << " " << c.disposition;
    }
  }
}

TEST(MailFeatures, RatioLimitOfTheHtmlCounters) {
  struct {
    DWORD count;
    int length;
    bool raised;
  } cases[] = {
      {4, 10, true},   // 4 / 6 reaches 0.35
      {2, 10, false},  // 2 / 8 does not
      {7, 27, true},   // 7 / 20 is exactly 0.35
      {10, 10, true},  // all of the text
      {11, 10, true},  // more than the text
      {0, 10, false},
      {5, 0, false},   // an empty clean text tests no ratio
  };
  for (const auto& c : cases) {
    for (int which = 0; which < 3; ++which) {
      CMailFeatureExtractor x(nullptr);
      // A fresh extractor and converter per run, with only one counter set, so each of the three
      // features is checked on its own.
      CHtml2CleanText converter(0);
      DWORD* counters[] = {&converter.m_dwCommentLength, &converter.m_dwScriptLength, &converter.m_dwUrlLength};
      const DWORD features[] = {MAIL_FEATURE_MANY_COMMENTS, MAIL_FEATURE_MANY_SCRIPTS, MAIL_FEATURE_MANY_URLS};
      *counters[which] = c.count;
      // TSTRING('x', n) is a clean text of n characters, which gives the length the ratio is taken
      // against.
      x.SetMetricHTML(converter, TSTRING('x', c.length));
      std::set<int> expected;
      if (c.raised) expected.insert(static_cast<int>(features[which]));
      EXPECT_EQ(Show(expected), Show(Raised(x))) << c.count << "/" << c.length << " counter " << which;
    }
  }
  // An empty clean text does not test the script writes either.
  CMailFeatureExtractor x(nullptr);
  CHtml2CleanText converter(0);
  // A nonzero script-writes flag raises 17, but only when some clean text exists.
  converter.m_bScriptWrites = 1;
  x.SetMetricHTML(converter, TSTRING());
  EXPECT_EQ(Show({}), Show(Raised(x)));
  x.SetMetricHTML(converter, TSTRING("x"));
  EXPECT_EQ(Show({17}), Show(Raised(x)));
}

TEST(MailFeatures, HttpLinks) {
  const struct {
    const char* afterScheme;
    std::set<int> raised;
  } cases[] = {
      {"joe@bank.example.com/", {10}},
      {"bank.example.com/path@x", {}},
      {"joe@bank.example.com", {10}},
      {"10.1.2.3/login", {11}},
      {"%62ank.example.com/", {11}},
      {"bank%2Eexample.com/", {11}},
      {"bank.example.com/%41", {}},
      {"host9.example.com/", {}},
      {"a#b@c", {10}},            // the host would start past the "#"
      {"joe@10.1.2.3/", {10, 11}},
      {"/path", {}},
  };
  for (const auto& c : cases) {
    CMailFeatureExtractor x(nullptr);
    x.ExploreHttpRef(nullptr, c.afterScheme, c.afterScheme + strlen(c.afterScheme));
    EXPECT_EQ(Show(c.raised), Show(Raised(x))) << c.afterScheme;
  }
}

TEST(MailFeatures, LinkListEntries) {
  std::unique_ptr<CRfc822Message> m =
      Parse(std::string(kHead) +
            "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
            "--r\r\nContent-Type: text/plain\r\nContent-ID: <t1>\r\n\r\nlinked text\r\n"
            "--r\r\nContent-Type: application/octet-stream; name=\"page.HTML\"\r\nContent-ID: <h1>\r\n\r\n"
            "<p>linked page</p>\r\n--r\r\nContent-Type: image/png; name=\"p.png\"\r\nContent-ID: <i1>\r\n\r\nPNG\r\n"
            "--r--\r\n");
  // html is the first part. ExploreHtmlRefs follows cid links from it to other parts of the same
  // message.
  CRfc822Part* html = Child(m.get(), 0);
  const struct {
    const char* entry;
    const char* appended;  // null: nothing
    std::set<int> raised;
  } cases[] = {
      {"cid:t1", "\r\n<CID:;;>\r\nlinked text", {}},
      {"cid : \tt1", "\r\n<CID:;;>\r\nlinked text", {}},
      {"cidt1", "\r\n<CID:;;>\r\nlinked text", {}},
      {"  t1", "\r\n<CID:;;>\r\nlinked text", {}},
      {"CID:t1", nullptr, {}},  // upper case: a URL with a scheme that is not followed
      {"cid:T1", nullptr, {}},  // identifiers are compared exactly
      {"cid:h1", "\r\n<CID:HTML;;>\r\nlinked page ", {}},  // its clean text
      {"cid:i1", "\r\n<CID:image/png;png;>\r\n", {}},
      {"cid:none", nullptr, {}},
      {"cid:", "\r\n<CID:multipart/related;;>\r\n", {}},  // the first part without an identifier: the top
      {"HTTP://joe@x.example/", nullptr, {10}},
      {"see https://1.2.3.4/", nullptr, {11}},
      {"ftp://joe@x.example/", nullptr, {}},
  };
  // A followed link appends CR LF, a "<CID:...;...;>" marker and then the content: a plain part's
  // text, an HTML-named part's clean text with a trailing blank, or nothing after the marker for
  // an image. The prefix may have blanks around its colon, lack the colon, or be left out before
  // leading blanks, but only lower case "cid" is followed.
  for (const auto& c : cases) {
    CMailFeatureExtractor x(nullptr);
    CPList<TSTRING, TSTRING&> urls(4);
    TSTRING entry(c.entry);
    urls.AddTail(entry);
    // Each entry runs on a fresh extractor, so x.text holds only what this one link appended.
    x.ExploreHtmlRefs(html, urls);
    EXPECT_EQ(c.appended == nullptr ? std::string() : std::string(c.appended), Str(x.text)) << c.entry;
    EXPECT_EQ(Show(c.raised), Show(Raised(x))) << c.entry;
  }
}

TEST(MailFeatures, AVersionWritesUrlsInPlaceAndFollowsNoLink) {
  std::unique_ptr<CRfc822Message> m =
      Parse(std::string(kHead) +
            "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n" +
            Html("<a href=\"http://joe@10.0.0.1/\">x</a><img src=\"cid:t1\">") +
            "\r\n--r\r\nContent-Type: text/plain\r\nContent-ID: <t1>\r\n\r\nlinked text\r\n--r--\r\n");
  CMailFeatureExtractor x(nullptr);
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  // In the default version links are followed: the http link raises 10 and 11, and the cid link
  // appends its marker.
  EXPECT_EQ(1.0, x.features[MAIL_FEATURE_AT_IN_URL]);
  EXPECT_EQ(1.0, x.features[MAIL_FEATURE_OBFUSCATED_URL]);
  EXPECT_NE(std::string::npos, Str(x.text).find("<CID:;;>"));
  // Version 1 leaves both URL features at 0.0 and follows no cid link. It writes the http link
  // into the text instead, without its user part.
  x.SetVersion(1);
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  EXPECT_EQ(0.0, x.features[MAIL_FEATURE_AT_IN_URL]);
  EXPECT_EQ(0.0, x.features[MAIL_FEATURE_OBFUSCATED_URL]);
  EXPECT_EQ(std::string::npos, Str(x.text).find("<CID:;;>"));
  EXPECT_NE(std::string::npos, Str(x.text).find("<|pspam|URL:||||http://10.0.0.1/>"));  // in place, normalised
}

TEST(MailFeatures, ALinkReadsTheFirstPartOfItsIdentifier) {
  // Two parts share an identifier; the link reads the first in pre-order,
  // in an extraction as in a direct call.
  std::unique_ptr<CRfc822Message> m =
      Parse(std::string(kHead) +
            "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
            "<p>x</p><img src=\"cid:same\">\r\n--r\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
            "--m\r\nContent-Type: image/gif\r\nContent-ID: <same>\r\n\r\nGIF\r\n--m--\r\n"
            "--r\r\nContent-Type: text/plain\r\nContent-ID: <same>\r\n\r\nsecond\r\n--r--\r\n");
  CMailFeatureExtractor x(nullptr);
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  // In pre-order the image nested in multipart/mixed comes before the later plain part. So the
  // image's marker appears and the plain part's empty-type marker does not.
  EXPECT_NE(std::string::npos, Str(x.text).find("<CID:image/gif;;>"));
  EXPECT_EQ(std::string::npos, Str(x.text).find("<CID:;;>"));
  CMailFeatureExtractor direct(nullptr);
  direct.ExploreCIDRef(Child(m.get(), 0), "same", nullptr);
  EXPECT_EQ("\r\n<CID:image/gif;;>\r\n", Str(direct.text));
}

TEST(MailFeatures, ManyLinksToOnePartReadItOnce) {
  // A thousand links to one large part add its text once, not a thousand
  // times (the walk reads the part as well: twice in all).
  std::string html = "<p>x</p>";
  // A thousand img links, all to the one part with Content-ID big.
  for (int i = 0; i < 1000; ++i) html += "<img src=\"cid:big\">";
  std::unique_ptr<CRfc822Message> m =
      Parse(std::string(kHead) + "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n" +
            "Content-Type: text/html\r\n\r\n" + html + "\r\n--r\r\nContent-Type: text/plain\r\nContent-ID: <big>\r\n\r\n" +
            std::string(100000, 'w') + "\r\n--r--\r\n");
  CMailFeatureExtractor x(nullptr);
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  // The 100000-byte part is read by the walk and by one link, giving at least 200000 characters.
  // Staying below 250000 shows the other 999 links added nothing large.
  EXPECT_GT(x.text.GetLength(), 200000);
  EXPECT_LT(x.text.GetLength(), 250000);
}

TEST(MailFeatures, TextsGatheredPieceByPieceCostLinearWork) {
  // The Subject from many Subject fields, the Organization text from many
  // Organization fields, the clean text from many text parts: twice the
  // pieces allocate about twice the bytes in parsing and extraction (texts
  // grown by exact steps would allocate four times as much).
  struct Shape {
    const char* what;
    std::function<std::string(int)> message;
  } shapes[] = {
      {"Subject fields",
       [](int n) {
         std::string m = "From: ann@example.org\r\n";
         for (int i = 0; i < n; ++i) m += "Subject: piece " + std::to_string(i) + " of the subject\r\n";
         return m + "\r\nbody\r\n";
       }},
      {"Organization fields",
       [](int n) {
         std::string m = "From: ann@example.org\r\n";
         for (int i = 0; i < n; ++i) m += "Organization: branch " + std::to_string(i) + " of the firm\r\n";
         return m + "\r\nbody\r\n";
       }},
      {"text parts",
       [](int n) {
         std::string m = std::string(kHead) + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
         for (int i = 0; i < n; ++i) m += "--b\r\nContent-Type: text/plain\r\n\r\n" + std::string(kProse) + "\r\n";
         return m + "--b--\r\n";
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    size_t allocated[2] = {0, 0};
    int pieces = 400;
    for (size_t& bytes : allocated) {
      const std::string text = shape.message(pieces);
      CMailFeatureExtractor x(nullptr);
      // The probe starts after the message text is built, so it counts only the parse and the
      // extraction.
      telsor_test::CAllocProbe probe;
      std::unique_ptr<CRfc822Message> m = Parse(text);
      ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
      bytes = probe.Allocated();
      pieces *= 2;
    }
    EXPECT_LT(allocated[1], allocated[0] * 5 / 2) << allocated[0] << " then " << allocated[1];
  }
}

TEST(MailFeatures, TextOfAPlainMessage) {
  CMailFeatureExtractor x(nullptr);
  std::unique_ptr<CRfc822Message> m = Parse(
      "Subject: =?ISO-8859-1?Q?caf=E9?= menu\r\nOrganization: Plain Org\r\nOrganization: =?US-ASCII?Q?Coded_Org?=\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nthe body\r\n");
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  // Both Organization fields and the subject arrive decoded, followed by a blank line, a line of
  // charset and transfer encoding joined by ";", and then the body.
  EXPECT_EQ("Plain Org\r\nCoded Orgcaf\xE9  menu\r\n\r\nutf-8;8bit\r\nthe body\r\n", Str(x.text));
  // An encoded word and a plain run keep the run's blank and get one more.
  EXPECT_EQ("caf\xE9  menu", Str(x.subject));
  EXPECT_EQ(Show({}), Show(Raised(x)));
  // The vector is the unit vector of the text.
  CNGramsVector expected(5, x.text.c_str(), static_cast<DWORD>(x.text.GetLength()), DefaultNextStopWord);
  ASSERT_GT(expected.GetCount(), 0u);
  EXPECT_EQ(expected.GetCount(), x.ngrams.GetCount());
  EXPECT_NEAR(1.0, x.ngrams.DotProduct(), 1e-6);
  EXPECT_NEAR(sqrt(expected.DotProduct()), expected.DotProduct(x.ngrams), 1e-4);

  // A text too short for one 5-gram leaves the vector empty.
  CRfc822Message empty;
  ASSERT_EQ(S_OK, x.ExtractFeatures(empty));
  // An empty message still gives its empty subject and line end, which is too short for a single
  // 5-gram.
  EXPECT_EQ("\r\n", Str(x.text));
  EXPECT_EQ(0u, x.ngrams.GetCount());
  EXPECT_EQ(0.0, x.ngrams.DotProduct());
}

TEST(MailFeatures, SubjectBlanksAfterDecoding) {
  // Seven blanks in a row raise the feature, counted after encoded words are decoded and including
  // the blank that joins an encoded word to a following raw run. Three decoded, one joining and
  // two raw make six; four decoded make seven.
  const struct {
    const char* subject;
    bool raised;
  } cases[] = {
      {"a      b", false},                      // six
      {"a       b", true},                      // seven
      {"\t\t\t\t\t\t\t", true},
      {"      x      ", false},
      {"=?US-ASCII?Q?a_______b?=", true},       // seven from the encoded word
      {"=?US-ASCII?Q?a___?=  b", false},        // three, the joining blank, two raw
      {"=?US-ASCII?Q?a____?=  b", true},        // four, the joining blank, two raw
      {"no =? end      x", false},
  };
  CMailFeatureExtractor x(nullptr);
  for (const auto& c : cases) {
    CRfc822Message m;
    m.Subject() = c.subject;
    ASSERT_EQ(S_OK, x.ExtractFeatures(m));
    EXPECT_EQ(c.raised, x.features[MAIL_FEATURE_SUBJECT_BLANKS] == 1.0) << c.subject;
  }
  // "=?" without a later "?=" stays raw.
  CRfc822Message m;
  // A "?=" before any "=?", and an "=?" with no "?=" after it, leave the subject exactly as
  // written.
  m.Subject() = "x ?= y =?abc";
  ASSERT_EQ(S_OK, x.ExtractFeatures(m));
  EXPECT_EQ("x ?= y =?abc", Str(x.subject));
}

TEST(MailFeatures, FileEntryPoint) {
  TempDir dir;
  const std::string path = dir / "m.eml";
  telsor_test::WriteFileBytes(path, Plain(kProse));
  // This extractor is given a temporary directory and no parser, and still reads the file it is
  // named.
  CMailFeatureExtractor x(dir.path().c_str());
  ASSERT_EQ(S_OK, x.ExtractFeatures(TSTRING(path.c_str()), nullptr));
  EXPECT_NE(std::string::npos, Str(x.text).find("library wing"));
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st));  // the file stays

  // With a parser of the caller's.
  CSharedObjPtr<CRfc822Parser> parser = new CRfc822Parser;
  ASSERT_EQ(S_OK, parser->OpenSession(nullptr));
  CMailFeatureExtractor y(nullptr);
  // A parser supplied by the caller must yield the same text as the call without one.
  ASSERT_EQ(S_OK, y.ExtractFeatures(TSTRING(path.c_str()), parser));
  EXPECT_EQ(Str(x.text), Str(y.text));

  // A missing file: the parse's code, nothing extracted.
  CMailFeatureExtractor z(nullptr);
  // The parse's own error code is returned, and the text stays empty.
  EXPECT_EQ(E_FILE_NOT_FOUND, z.ExtractFeatures(TSTRING((dir / "absent").c_str()), nullptr));
  EXPECT_TRUE(z.text.IsEmpty());
}

TEST(MailFeatures, CopiesAndEmpty) {
  CMailFeatureExtractor x("/tmp");
  x.SetVersion(2);
  std::unique_ptr<CRfc822Message> m = Parse(Alternative(Html("")));
  ASSERT_EQ(S_OK, x.ExtractFeatures(*m));
  CMailFeatureExtractor copy(x);
  EXPECT_EQ(Str(x.text), Str(copy.text));
  EXPECT_EQ(Str(x.htmlText), Str(copy.htmlText));
  EXPECT_EQ(2u, copy.version);
  EXPECT_EQ("/tmp", Str(copy.tmpDirectory));
  // Empty clears the texts and the n-grams but keeps the version and a features vector of full
  // length; the copy made before keeps its text.
  x.Empty();
  EXPECT_TRUE(x.text.IsEmpty() && x.htmlText.IsEmpty() && x.subject.IsEmpty());
  EXPECT_EQ(0u, x.ngrams.GetCount());
  EXPECT_EQ(static_cast<DWORD>(MAIL_FEATURE_COUNT), x.features.GetSize());
  EXPECT_EQ(2u, x.version);
  EXPECT_FALSE(copy.text.IsEmpty());
}

TEST(MailFeatures, FeatureDump) {
  CMailFeatureExtractor x(nullptr);
  x.features.SetAt(9, 1.0);
  TempDir dir;
  FILE* f = fopen((dir / "dump").c_str(), "w+");
  ASSERT_NE(nullptr, f);
  // Writes one line per feature: the quoted feature name, two blanks and the value. The first line
  // is feature 0, and feature 9 shows 1.
  x.PrintMetricData(f);
  fclose(f);
  const std::string dump = telsor_test::ReadFileBytes(dir / "dump");
  EXPECT_EQ(0u, dump.find("'Has invalid EOL sequence ?'  0\n"));
  EXPECT_NE(std::string::npos, dump.find("\n'Has any attachement ?'  1\n"));
  EXPECT_EQ(MAIL_FEATURE_COUNT, std::count(dump.begin(), dump.end(), '\n'));  // one line per feature
  // The stored models weigh exactly this many features: a change of the
  // count is a change of every model file.
  EXPECT_EQ(MAIL_FEATURE_COUNT, 25);
}

// The matchers and message tests.

TEST(MailMatchers, ArmouredBlocks) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\r\n-----BEGIN PGP MESSAGE-----\r\nhQEMA\r\n-----END PGP MESSAGE-----\r\nb",
       "a\r\n-----BEGIN PGP MESSAGE----END PGP MESSAGE-----\r\nb"},
      {"--begin pgp message--x--end pgp message--|--BEGIN PGP MESSAGE--y--END PGP MESSAGE--",
       "--begin pgp message----end pgp message--|--BEGIN PGP MESSAGE----END PGP MESSAGE--"},
      {"--BEGIN PGP MESSAGE-- no end here", "--BEGIN PGP MESSAGE-- no end here"},
      {"text --BEGIN PGP MESSAGE--", "text --BEGIN PGP MESSAGE--"},
      // Clear-signed: the body stays, the signature is emptied.
      {"-----BEGIN PGP SIGNED MESSAGE-----\r\nbody\r\n-----BEGIN PGP SIGNATURE-----\r\nsig\r\n"
       "-----END PGP SIGNATURE-----\r\n",
       "-----BEGIN PGP SIGNED MESSAGE-----\r\nbody\r\n-----BEGIN PGP SIGNATURE----END PGP SIGNATURE-----\r\n"},
      {"-- Play-By-Email Data Follows This Line --moves-- End of Play-By-Email Data --",
       "-- Play-By-Email Data Follows This Line ---- End of Play-By-Email Data --"},
      {"--BEGIN GEEK CODE BLOCK--GCS d--END GEEK CODE BLOCK--", "--BEGIN GEEK CODE BLOCK----END GEEK CODE BLOCK--"},
      {"--BEGIN PGP PUBLIC KEY BLOCK--k--END PGP PUBLIC KEY BLOCK--",
       "--BEGIN PGP PUBLIC KEY BLOCK----END PGP PUBLIC KEY BLOCK--"},
      {"", ""},
      // Any case, after a NUL byte, and a play-by-email block beside one.
      {std::string("x\0y--Begin Geek Code Block--z--end geek code block--", 52),
       std::string("x\0y--Begin Geek Code Block----end geek code block--", 51)},
      {"--BEGIN PGP SIGNATURE--s--END PGP SIGNATURE---- Play-By-Email Data Follows This Line --m"
       "-- End of Play-By-Email Data --",
       "--BEGIN PGP SIGNATURE----END PGP SIGNATURE---- Play-By-Email Data Follows This Line ---- End of "
       "Play-By-Email Data --"},
  };
  // RemoveEncryptedPart empties, in place, what lies between a block's opening and closing markers
  // in any letter case. Two dashes from each side stay at the join, so five and five become four.
  // A block without an end stays whole, and a NUL byte does not stop the search.
  for (const auto& c : cases) {
    // The length is given explicitly so the embedded NUL byte survives.
    TSTRING t(c.in.data(), static_cast<int>(c.in.size()));
    RemoveEncryptedPart(t);
    EXPECT_EQ(c.out, Str(t)) << c.in;
  }
}

TEST(MailMatchers, HtmlMarkers) {
  EXPECT_TRUE(IsHTMLText("x <img src=a>"));
  EXPECT_TRUE(IsHTMLText("</TaBlE>"));
  EXPECT_TRUE(IsHTMLText("a <FRAME > b"));
  EXPECT_FALSE(IsHTMLText("<html><img>"));  // no marker: opening tags and IMG without a blank
  EXPECT_FALSE(IsHTMLText(""));
  EXPECT_FALSE(IsHTMLText(nullptr));
  // aszWords ends with a null entry; the count of entries before it must be 11.
  EXPECT_EQ(11, [] {
    int n = 0;
    while (CDetectHtml::aszWords[n] != nullptr) ++n;
    return n;
  }());
}

TEST(MailMatchers, HtmlOnlyMessages) {
  const struct {
    std::string message;
    bool htmlOnly;
  } cases[] = {
      {std::string(kHead) + "Content-Type: TEXT/HTML\r\n\r\nx\r\n", true},
      {Plain("x"), false},
      {AlternativeOf({{"text/html", "x"}, {"image/gif", "g"}}), true},
      {AlternativeOf({{"text/html", "x"}, {"text/enriched", "g"}}), true},
      {AlternativeOf({{"text/html", "x"}, {"text/plainish", "g"}}), false},
      {AlternativeOf({{"text/html", "x"}, {"text", "g"}}), false},
      {std::string(kHead) +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\nx\r\n"
           "--b\r\n\r\nno type\r\n--b--\r\n",
       false},
      {std::string(kHead) +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\nx\r\n"
           "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\nContent-Type: text/plain\r\n\r\ny\r\n--b--\r\n",
       false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CRfc822Message> m = Parse(c.message);
    // A lone text/html in any letter case is HTML only, and so is HTML beside an image or
    // text/enriched alternative. A text part of another subtype, a bare "text", an untyped part or
    // an attached message each make the message not HTML only.
    EXPECT_EQ(c.htmlOnly, IsHTMLOnlyMessage(*m)) << c.message;
  }
}

TEST(MailMatchers, SubjectBlanksEncodingsAndEmptyText) {
  EXPECT_TRUE(ManySpaceInSubject(TSTRING("\t\t\t\t\t\t\t"), 7));
  EXPECT_FALSE(ManySpaceInSubject(TSTRING("      a      "), 7));
  // The seven characters are blank, NUL, blank, CR, LF, VT and FF, and all of them count; seven
  // 0xA0 bytes do not.
  EXPECT_TRUE(ManySpaceInSubject(TSTRING(" \0 \r\n\v\f", 7), 7));  // NUL counts
  EXPECT_FALSE(ManySpaceInSubject(TSTRING("\xA0\xA0\xA0\xA0\xA0\xA0\xA0"), 7));
  for (int e = 0; e <= 7; ++e) {
    // Only encoding values 1 to 4 count as not obscure; 0 and 5 to 7 are obscure.
    EXPECT_EQ(e < 1 || e > 4, IsObscureEncoding(static_cast<tag_CONTENT_ENCODING>(e))) << e;
  }
  // A text of blanks, tabs and line ends is empty; a single visible character makes it non-empty.
  EXPECT_TRUE(IsTextEmpty(TSTRING(" \t\r\n")));
  EXPECT_FALSE(IsTextEmpty(TSTRING(" x")));
}

}  // namespace
