// Header filling: the content fields of a part and the message-level data
// of a message from a header block, over streams and files, with the
// limits and failures of the reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/errorroad.h"
#include "common/tempdir.h"
#include "common/teststream.h"
#include "foundation/streamreader.h"
#include "foundation/win32.h"
#include "mime/anomalyflags.h"
#include "mime/bodypart.h"
#include "mime/message.h"
#include "mime/mimeresults.h"
#include "mime/rfc822parser.h"
#include "mimetestutil.h"

using namespace telsor;
using mime_test::Str;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// Fills the part from text served by a test stream, using a fresh parser. length caps the bytes
// read and defaults to no limit. Returns the parser's HRESULT.
HRESULT Fill(CRfc822Part& part, const std::string& text, ULONG length = CStreamReader::NO_LIMIT) {
  CRfc822Parser parser;
  CTestStream stream(text);
  return parser.FillRfc822PartHeaderInfo(&stream, part, length);
}

// Requests the fields in insertion order, so the names come out in header order whatever order the
// part held before.
std::vector<std::string> FieldNames(CRfc822Part& part) {
  std::vector<std::string> names;
  CRfc822Fields& fields = part.GetFields(CRfc822Fields::ORDER_INSERTION);
  for (ULONG i = 0; i < fields.GetCount(); ++i) names.push_back(Str(fields[static_cast<LONG>(i)].GetName()));
  return names;
}

// Walks the address list from its head; GetNext advances pos until it is null.
std::vector<std::string> Addresses(CRfc822Addresses& list) {
  std::vector<std::string> out;
  for (void* pos = list.GetHeadPosition(); pos != nullptr;) out.push_back(Str(list.GetNext(pos).GetAddress()));
  return out;
}

// Joins FILETIME's two 32-bit halves into one count of 100-nanosecond intervals, so two
// SYSTEMTIMEs can be compared as numbers.
ULONGLONG Ticks(const SYSTEMTIME& time) {
  FILETIME ft;
  SystemTimeToFileTime(&time, &ft);
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST(HeaderFill, ContentFields) {
  struct Case {
    const char* header;
    const char* mediaType;
    const char* boundary;
    const char* charset;
    const char* name;
    const char* encoding;
    const char* id;
    const char* disposition;
    const char* attachmentName;
    const char* description;
    BOOL attachment;
  } const cases[] = {
      // The last Content-Type decides; an empty boundary replaces the first.
      {"Content-Type: multipart/mixed; boundary=\"b1\"\r\nContent-Type: text/html; charset=utf-8\r\n",
       "text/html", "", "utf-8", "", "", "", "", "", "", 0},
      {"Content-Type: text/plain; charset=utf-8\r\nContent-Type: multipart/mixed; boundary=b2\r\n",
       "multipart/mixed", "b2", "utf-8", "", "", "", "", "", "", 0},
      // A name parameter marks an attachment.
      {"Content-Type: application/pdf; name=\"r.pdf\"\r\n", "application/pdf", "", "", "r.pdf", "", "", "", "",
       "", 1},
      // Any disposition marks one, an inline one included.
      {"Content-Disposition: inline; filename=\"a b.txt\"\r\n", "", "", "", "", "", "", "inline", "a b.txt", "",
       1},
      {"Content-Disposition:   attachment\r\n", "", "", "", "", "", "", "attachment", "", "", 1},
      // The first transfer encoding counts; comments and blanks go.
      {"Content-Transfer-Encoding: base64 (really)\r\nContent-Transfer-Encoding: quoted-printable\r\n", "", "", "",
       "", "base64", "", "", "", "", 0},
      {"Content-Transfer-Encoding:  (x) 8bit \r\n", "", "", "", "", "8bit", "", "", "", "", 0},
      // Content-ID: brackets removed as a pair; the last such field wins.
      {"Content-ID:  <part1@x> \r\n", "", "", "", "", "", "part1@x", "", "", "", 0},
      {"Content-ID: part1@x>\r\n", "", "", "", "", "", "part1@x>", "", "", "", 0},
      {"Content-ID: <open@x\r\n", "", "", "", "", "", "open@x", "", "", "", 0},
      {"Content-ID: <a@x>\r\nContent-Location: <http://x/y>\r\n", "", "", "", "", "", "http://x/y", "", "", "", 0},
      {"Content-Description:    the text  \r\n", "", "", "", "", "", "", "", "", "the text", 0},
      // Names in any case.
      {"content-type: TEXT/plain; CHARSET=koi8-r\r\n", "TEXT/plain", "", "koi8-r", "", "", "", "", "", "", 0},
      // Similar names are no content fields.
      {"Content-Types: text/plain\r\nContent-IDs: <q>\r\n", "", "", "", "", "", "", "", "", "", 0},
  };
  // Each header gets an empty line and "body" appended, so the block ends before the body and
  // nothing from it is read.
  for (const Case& c : cases) {
    CRfc822BodyPart part;
    ASSERT_EQ(Fill(part, std::string(c.header) + "\r\nbody"), S_OK) << c.header;
    EXPECT_EQ(Str(part.GetContentMediaType()), c.mediaType) << c.header;
    EXPECT_EQ(Str(part.GetBoundary()), c.boundary) << c.header;
    EXPECT_EQ(Str(part.GetCharset()), c.charset) << c.header;
    EXPECT_EQ(Str(part.GetName()), c.name) << c.header;
    EXPECT_EQ(Str(part.GetContentTransferEncoding()), c.encoding) << c.header;
    EXPECT_EQ(Str(part.GetContentID()), c.id) << c.header;
    EXPECT_EQ(Str(part.GetContentDisposition()), c.disposition) << c.header;
    EXPECT_EQ(Str(part.GetAttachmentName()), c.attachmentName) << c.header;
    EXPECT_EQ(Str(part.GetContentDescription()), c.description) << c.header;
    EXPECT_EQ(part.IsAttachment(), c.attachment) << c.header;
    // None of these names holds a comment, so the name-comment flag must stay clear.
    EXPECT_EQ(part.GetAnomalyFlags() & ANOMALY_NAME_COMMENT, 0u) << c.header;
  }
}

// The part starts with header text and a collection built from it ("Old"). Filling replaces both:
// "Old" is gone, and "X-Body" after the empty line counts as body. The folded value "folded",
// CRLF, "  on" is stored unfolded as "folded on".
TEST(HeaderFill, EveryFieldGoesIntoTheCollectionAndTheRawTextGoes) {
  CRfc822BodyPart part;
  part.PutHeaders("Old: 1\r\n");
  part.GetFields(CRfc822Fields::ORDER_BY_NAME);  // built from the old text
  ASSERT_EQ(Fill(part,
                 "X-B: 1\r\nContent-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\n"
                 "X-A: folded\r\n  on\r\n\r\nX-Body: no\r\n"),
            S_OK);
  EXPECT_EQ(FieldNames(part),
            (std::vector<std::string>{"X-B", "Content-Transfer-Encoding", "Content-Transfer-Encoding", "X-A"}));
  EXPECT_EQ(Str(part.GetFields(CRfc822Fields::ORDER_INSERTION)[3].GetContents()), "folded on");
  // The header is kept as fields only; its text is composed on demand.
  EXPECT_EQ(std::string(part.GetHeaders()),
            "X-B: 1\r\nContent-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\nX-A: folded on\r\n");
}

// A comment inside the name still lets the field count as Content-Type, and it sets
// ANOMALY_NAME_COMMENT.
TEST(HeaderFill, CommentInANameIsFlagged) {
  CRfc822BodyPart part;
  ASSERT_EQ(Fill(part, "Content-Type(odd): text/html\r\n\r\n"), S_OK);
  EXPECT_EQ(Str(part.GetContentMediaType()), "text/html");
  EXPECT_NE(part.GetAnomalyFlags() & ANOMALY_NAME_COMMENT, 0u);
}

// Flags found while reading (here a malformed line among bare-LF lines) are OR'd into the part's
// existing flags, so ANOMALY_HIDDEN_PART survives.
TEST(HeaderFill, ReaderAnomaliesAreMerged) {
  CRfc822BodyPart part;
  part.PutAnomalyFlags(ANOMALY_HIDDEN_PART);
  ASSERT_EQ(Fill(part, "Subject: a\nnot a field line\nFrom: b\n\n"), S_OK);
  EXPECT_EQ(part.GetAnomalyFlags() & ANOMALY_MALFORMED_LINE, ANOMALY_MALFORMED_LINE);
  EXPECT_NE(part.GetAnomalyFlags() & ANOMALY_HIDDEN_PART, 0u);
}

// In these scopes, a message that already holds header text is left as it is: Fill returns S_OK,
// reads no field, and keeps the text and the scope.
TEST(HeaderFill, FilledHeadersAreLeftAlone) {
  for (tag_PARSE_SCOPE scope : {PARSE_SCOPE_HEADER_ONLY, PARSE_SCOPE_FULL}) {
    CRfc822Message m;
    m.PutParseScope(scope);
    m.PutHeaders("X: 1\r\n");
    EXPECT_EQ(Fill(m, "Subject: new\r\nContent-Type: text/plain\r\n\r\n"), S_OK);
    EXPECT_TRUE(m.Subject().IsEmpty());
    EXPECT_TRUE(m.GetContentMediaType().IsEmpty());
    EXPECT_STREQ(m.GetHeaders(), "X: 1\r\n");
    EXPECT_EQ(m.GetParseScope(), scope);
  }
}

// Message-level data from the header. The two Subject values join with no separator. The first
// Priority is kept. Message-ID loses blanks and brackets, and the trimmed text is written back
// into the field. Both To fields ("To" and "to") merge in header order, group members included. An
// empty Cc gives an empty list.
TEST(HeaderFill, MessageData) {
  CRfc822Message m;
  ASSERT_EQ(Fill(m,
                 "Subject: A\r\n"
                 "From: Ann <ann@example.org>\r\n"
                 "To: b@example.org, Group: c@example.org, d@example.org;\r\n"
                 "Message-ID:   <id.1@example.org>  \r\n"
                 "Cc:\r\n"
                 "Priority: urgent\r\n"
                 "Subject: B\r\n"
                 "to: e@example.org\r\n"
                 "Reply-To: r@example.org\r\n"
                 "Bcc: x@example.org\r\n"
                 "Priority: low\r\n"
                 "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n"
                 "\r\n"),
            S_OK);
  EXPECT_EQ(Str(m.Subject()), "AB");  // joined, in header order
  EXPECT_EQ(Str(m.Priority()), "urgent");
  EXPECT_EQ(Str(m.MessageID()), "id.1@example.org");
  CRfc822Fields& fields = m.GetFields(CRfc822Fields::ORDER_KEEP);
  // After filling a message, the collection is sorted by name; ORDER_KEEP only reports that state.
  EXPECT_EQ(fields.GetOrder(), CRfc822Fields::ORDER_BY_NAME);
  EXPECT_EQ(Str(fields[fields.FindFirst("message-id")].GetContents()), "id.1@example.org");  // written back
  EXPECT_EQ(Addresses(m.From()), (std::vector<std::string>{"ann@example.org"}));
  EXPECT_EQ(Addresses(m.To()),
            (std::vector<std::string>{"b@example.org", "c@example.org", "d@example.org", "e@example.org"}));
  EXPECT_EQ(m.Cc().GetCount(), 0);
  EXPECT_EQ(Addresses(m.ReplyTo()), (std::vector<std::string>{"r@example.org"}));
  EXPECT_EQ(Addresses(m.Bcc()), (std::vector<std::string>{"x@example.org"}));
  // The Date is converted to UTC: 10:52:37 at +0200 becomes 08:52:37.
  const SYSTEMTIME& t = m.ReceivedTime();  // in UTC
  EXPECT_EQ(t.wYear, 2003);
  EXPECT_EQ(t.wMonth, 7);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wHour, 8);
  EXPECT_EQ(t.wMinute, 52);
  EXPECT_EQ(t.wSecond, 37);
  EXPECT_EQ(m.GetAnomalyFlags() & ANOMALY_BAD_DATE, 0u);

  // Filling again replaces the data rather than adding to it.
  m.PutParseScope(PARSE_SCOPE_STRUCTURE);
  ASSERT_EQ(Fill(m, "To: z@example.org\r\n\r\n"), S_OK);
  EXPECT_EQ(Addresses(m.To()), (std::vector<std::string>{"z@example.org"}));
  EXPECT_EQ(m.From().GetCount(), 0);
  EXPECT_TRUE(m.Subject().IsEmpty());
  SYSTEMTIME zero = {};
  EXPECT_EQ(memcmp(&m.ReceivedTime(), &zero, sizeof zero), 0);
}

// An unparsable first Date sets ANOMALY_BAD_DATE and gives the current UTC time, checked to lie
// between the two readings. The valid second Date does not replace it.
TEST(HeaderFill, BadDateGivesTheCurrentTimeAndAFlag) {
  SYSTEMTIME before, after;
  GetSystemTime(&before);
  CRfc822Message m;
  ASSERT_EQ(Fill(m, "Date: yesterday, after lunch\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\n"), S_OK);
  GetSystemTime(&after);
  EXPECT_NE(m.GetAnomalyFlags() & ANOMALY_BAD_DATE, 0u);
  EXPECT_GE(Ticks(m.ReceivedTime()), Ticks(before));
  EXPECT_LE(Ticks(m.ReceivedTime()), Ticks(after));

  // With no Date at all there is no flag, and the time stays zero.
  CRfc822Message none;
  ASSERT_EQ(Fill(none, "Subject: x\r\n\r\n"), S_OK);
  EXPECT_EQ(none.GetAnomalyFlags() & ANOMALY_BAD_DATE, 0u);
  EXPECT_EQ(none.ReceivedTime().wYear, 0);
}

// For a body part the message step does not run, so the fields stay in insertion order instead of
// being sorted by name.
TEST(HeaderFill, BodyPartsGetNoMessageData) {
  CRfc822BodyPart part;
  ASSERT_EQ(Fill(part, "Subject: x\r\nB: 1\r\nA: 2\r\n\r\n"), S_OK);
  EXPECT_EQ(part.GetFields(CRfc822Fields::ORDER_KEEP).GetOrder(), CRfc822Fields::ORDER_INSERTION);
}

// A 1024-byte name stops the filling with E_MIME_NAME_TOO_LONG. The fields read before it are kept
// and Content-Type is applied, but nothing after the long name is read. 1023 bytes is still
// accepted, as the second message shows.
TEST(HeaderFill, LongNameStopsTheFilling) {
  CRfc822Message m;
  std::string header = "Subject: kept\r\nContent-Type: text/plain\r\n" + std::string(1024, 'N') +
                       ": v\r\nTo: a@b\r\n\r\n";
  EXPECT_EQ(Fill(m, header), E_MIME_NAME_TOO_LONG);
  EXPECT_EQ(FieldNames(m), (std::vector<std::string>{"Subject", "Content-Type"}));
  EXPECT_EQ(Str(m.GetContentMediaType()), "text/plain");
  EXPECT_TRUE(m.Subject().IsEmpty());  // the message step did not run
  CRfc822Message ok;
  EXPECT_EQ(Fill(ok, std::string(1023, 'N') + ": v\r\n\r\n"), S_OK);
  EXPECT_EQ(ok.GetFields(CRfc822Fields::ORDER_KEEP).GetCount(), 1u);
}

// A length of 8 covers exactly "X-A: 1", CR, LF, so Content-Type lies past the limit and is never
// read.
TEST(HeaderFill, LengthLimitsTheBlock) {
  CRfc822BodyPart part;
  std::string header = "X-A: 1\r\nContent-Type: text/plain\r\n\r\n";
  ASSERT_EQ(Fill(part, header, 8), S_OK);
  EXPECT_EQ(FieldNames(part), (std::vector<std::string>{"X-A"}));
  EXPECT_TRUE(part.GetContentMediaType().IsEmpty());
}

// With readsUntilFailure 0 the first read fails, and the stream's error comes back as the return
// value. A null stream returns E_POINTER.
TEST(HeaderFill, StreamFailuresAreReturned) {
  CRfc822Parser parser;
  CTestStream stream("Subject: a\r\nContent-Type: text/plain\r\n\r\n");
  stream.failure = E_ACCESSDENIED;
  stream.readsUntilFailure = 0;
  CRfc822Message m;
  EXPECT_EQ(parser.FillRfc822PartHeaderInfo(&stream, m, CStreamReader::NO_LIMIT), E_ACCESSDENIED);
  EXPECT_EQ(parser.FillRfc822PartHeaderInfo(nullptr, m, CStreamReader::NO_LIMIT), E_POINTER);
}

// A missing file returns E_FILE_NOT_FOUND and leaves the message's header text and default scope
// as they were.
TEST(HeaderFill, ParseHeaderFromAFile) {
  TempDir dir;
  CRfc822Parser parser;
  CRfc822Message missing;
  missing.PutHeaders("X: 1\r\n");
  EXPECT_EQ(parser.ParseHeader((dir / "none.eml").c_str(), missing), E_FILE_NOT_FOUND);
  EXPECT_STREQ(missing.GetHeaders(), "X: 1\r\n");
  EXPECT_EQ(missing.GetParseScope(), PARSE_SCOPE_STRUCTURE);

  WriteFileBytes(dir / "m.eml", "Subject: from a file\r\nContent-Type: text/plain\r\n\r\nSubject: body\r\n");
  struct {
    tag_PARSE_SCOPE before, after;
  } const scopes[] = {{PARSE_SCOPE_STRUCTURE, PARSE_SCOPE_HEADER_ONLY},
                      {PARSE_SCOPE_CONTENTS, PARSE_SCOPE_FULL},
                      {PARSE_SCOPE_HEADER_ONLY, PARSE_SCOPE_HEADER_ONLY},
                      {PARSE_SCOPE_FULL, PARSE_SCOPE_FULL}};
  // ParseHeader raises STRUCTURE to HEADER_ONLY and CONTENTS to FULL, filling the message in both
  // cases. A message already at HEADER_ONLY or FULL is not filled again. "Subject: body" after the
  // empty line is never read.
  for (const auto& s : scopes) {
    CRfc822Message m;
    m.PutParseScope(s.before);
    EXPECT_EQ(parser.ParseHeader((dir / "m.eml").c_str(), m), S_OK);
    EXPECT_EQ(m.GetParseScope(), s.after);
    bool filled = s.before == PARSE_SCOPE_STRUCTURE || s.before == PARSE_SCOPE_CONTENTS;
    EXPECT_EQ(Str(m.Subject()), filled ? "from a file" : "");
  }
  // A failing filling still raises the scope.
  WriteFileBytes(dir / "long.eml", std::string(2000, 'N') + ": v\r\n\r\n");
  CRfc822Message m;
  // Even when filling fails on the long name, the scope is raised to HEADER_ONLY.
  EXPECT_EQ(parser.ParseHeader((dir / "long.eml").c_str(), m), E_MIME_NAME_TOO_LONG);
  EXPECT_EQ(m.GetParseScope(), PARSE_SCOPE_HEADER_ONLY);
}

}  // namespace
