// Content-Type values: one table of values and the media type, parameter
// list, boundary and name they give; the stored name and boundary; hostile
// values in linear time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "mime/mediatype.h"
#include "mimetestutil.h"
#include "parsecost.h"

using namespace telsor;
using mime_test::ExactBytes;
using mime_test::ListOf;
using mime_test::ParseCostAgainstPieces;
using mime_test::Params;
using mime_test::Show;
using mime_test::Str;

namespace {

// One case of the parse table: a label for failure traces, the raw header value, and the media
// type, ordered parameter list, boundary and name that Parse must give for it, where an empty
// boundary or name means none was found.
struct Row {
  const char* what;
  // Raw bytes that may hold NUL, so such rows build it with an explicit length: "multipart/x;
  // boundary=\"a\0b\"" is 27 bytes, and without the length the string would stop at the NUL.
  std::string value;
  std::string mediaType;
  // Compared whole and in order, so an extra, missing or reordered parameter fails the row.
  Params params;
  std::string boundary;
  std::string name;
};

// Rows pin the parser's rules: a repeated boundary keeps the first value, while a repeated name
// keeps the first one's place in the list but takes the later value; tspecials become part of a
// token, and comments, quotes in the wrong place and white space between pieces are dropped.
TEST(ContentMediaType, ParseTable) {
  const Row rows[] = {
      {"double-quoted boundary", "multipart/mixed; boundary=\"----=_Part_1\"", "multipart/mixed",
       {{"boundary", "----=_Part_1"}}, "----=_Part_1", ""},
      {"single-quoted boundary", "multipart/mixed; boundary='b=1'", "multipart/mixed", {{"boundary", "b=1"}}, "b=1", ""},
      {"a lone single quote stays", "multipart/mixed; boundary='", "multipart/mixed", {{"boundary", "'"}}, "'", ""},
      {"two boundaries: the first one counts", "multipart/mixed; BOUNDARY=a; boundary=b", "multipart/mixed",
       {{"BOUNDARY", "a"}, {"boundary", "b"}}, "a", ""},
      {"NUL bytes in a boundary become spaces", std::string("multipart/x; boundary=\"a\0b\"", 27), "multipart/x",
       {{"boundary", "a b"}}, "a b", ""},
      {"two names merge at the first's place", "text/plain; Name=a; charset=x; name=b", "text/plain",
       {{"Name", "b"}, {"charset", "x"}}, "", "b"},
      {"encoded name decoded and trimmed", "a/b; name=\"  report =?ISO-8859-1?Q?Caf=E9?=  \"", "a/b",
       {{"name", "report  Caf\xE9"}}, "", "report  Caf\xE9"},
      {"plain name keeps its blanks", "a/b; name=\" x \"", "a/b", {{"name", " x "}}, "", " x "},
      {"NUL bytes leave a name", std::string("a/b; name=\"a\0b\"", 15), "a/b", {{"name", "ab"}}, "", "ab"},
      {"comment after a value is dropped", "text/plain; charset=us-ascii (Plain text)", "text/plain",
       {{"charset", "us-ascii"}}, "", ""},
      {"backslash in a comment is ordinary", "text/plain; charset=x (a \\) y", "text/plain", {{"charset", "xy"}}, "", ""},
      {"two semicolons add an empty parameter", "text/plain;; charset=x", "text/plain", {{"", ""}, {"charset", "x"}}, "", ""},
      {"a final lone word has an empty value", "text/plain; charset=x; flowed", "text/plain",
       {{"charset", "x"}, {"flowed", ""}}, "", ""},
      {"unterminated quote with one word", "text/plain; name=\"word", "text/plain", {{"name", "word"}}, "", "word"},
      {"unterminated quote with two words", "text/plain; charset=\"two words", "text/plain", {{"charset", "twowords"}}, "", ""},
      {"white space is dropped between pieces", "text / plain ; charset = \"a b\" ; format = fl owed", "text/plain",
       {{"charset", "a b"}, {"format", "flowed"}}, "", ""},
      {"case is kept", "TEXT/HTML; CHARSET=UTF-8", "TEXT/HTML", {{"CHARSET", "UTF-8"}}, "", ""},
      {"tspecials join a value", "x/y; url=http://a/b?c=d", "x/y", {{"url", "http://a/b?c=d"}}, "", ""},
      {"tspecials join an attribute", "a/b; x/y=1", "a/b", {{"x/y", "1"}}, "", ""},
      {"tokens misplaced in the type are dropped", "\"q\"text/(c)plain/extra<x>", "text/plainextrax", {}, "", ""},
      {"a domain literal vanishes from a value", "a/b; c=[lit]d", "a/b", {{"c", "d"}}, "", ""},
      {"no type", "; charset=x", "", {{"charset", "x"}}, "", ""},
      {"quoted string in an attribute is dropped", "a/b; \"q\"at=1", "a/b", {{"at", "1"}}, "", ""},
      {"empty", "", "", {}, "", ""},
      {"white space only", " \t\r\n", "", {}, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Parse gets a block of exactly the value's size with no NUL after it, so any read past the
    // end shows under AddressSanitizer.
    ExactBytes in(row.value);
    // A fresh object for each row, so nothing stored by an earlier row can affect the result.
    CRfc2045ContentMediaType ct;
    // Every row, empty and malformed ones included, must parse with S_OK.
    EXPECT_EQ(ct.Parse(in.data(), in.size()), S_OK);
    EXPECT_EQ(Str(ct.GetMediaType()), row.mediaType);
    EXPECT_EQ(ListOf(ct.GetParameters()), row.params);
    EXPECT_EQ(Str(ct.GetBoundary()), row.boundary);
    EXPECT_EQ(Str(ct.GetName()), row.name);
  }
}

TEST(ContentMediaType, ParseStartsAfresh) {
  CRfc2045ContentMediaType ct;
  std::string first = "multipart/mixed; boundary=x; name=n";
  EXPECT_EQ(ct.Parse(reinterpret_cast<const unsigned char*>(first.data()), static_cast<ULONG>(first.size())), S_OK);
  // PutName and PutBoundary rewrite the existing parameters in place ("n" becomes "stored", "x"
  // becomes "kept") instead of adding new ones, as the next checks show.
  ct.PutName("stored");
  ct.PutBoundary("kept");
  EXPECT_EQ(Str(ct.GetName()), "stored");
  EXPECT_EQ(ListOf(ct.GetParameters()), (Params{{"boundary", "kept"}, {"name", "stored"}}));
  // With the parameter gone the stored text answers.
  CRfc2045ParameterList& list = ct.GetParameters();
  // FindAttribute matches "NAME" to "name" regardless of case; once that entry is removed, GetName
  // still returns the stored text.
  list.RemoveAt(FindAttribute("NAME", list));
  EXPECT_EQ(Str(ct.GetName()), "stored");
  std::string second = "text/plain";
  // A second Parse must clear the parameter list together with the stored name and boundary, as
  // the checks that follow require.
  EXPECT_EQ(ct.Parse(reinterpret_cast<const unsigned char*>(second.data()), static_cast<ULONG>(second.size())), S_OK);
  EXPECT_EQ(Str(ct.GetMediaType()), "text/plain");
  EXPECT_EQ(Str(ct.GetName()), "");
  EXPECT_EQ(Str(ct.GetBoundary()), "");
  EXPECT_TRUE(ct.GetParameters().IsEmpty());
  // On the emptied list the Put calls append parameters in the order they are called: boundary
  // first, then name.
  ct.PutBoundary("new");
  ct.PutName("n2");
  EXPECT_EQ(ListOf(ct.GetParameters()), (Params{{"boundary", "new"}, {"name", "n2"}}));
  ct.PutMediaType("image/gif");
  EXPECT_EQ(Str(ct.GetMediaType()), "image/gif");
}

// AddParameter takes the value by reference and rewrites the caller's string: quotes are stripped
// from a boundary, and a name's encoded word is decoded and its blanks trimmed.
TEST(ContentMediaType, AddParameterCleansTheCallersValue) {
  CRfc2045ContentMediaType ct;
  TSTRING a("boundary"), v("'q'");
  ct.AddParameter(a, v);
  EXPECT_EQ(Str(v), "q");
  TSTRING n("name"), nv(" =?a?B?QUJD?= ");
  ct.AddParameter(n, nv);
  EXPECT_EQ(Str(nv), "ABC");
  TSTRING n2("NAME"), nv2("second");
  // A second name attribute in another case replaces the first one's value in place, so the list
  // still holds two entries.
  ct.AddParameter(n2, nv2);
  EXPECT_EQ(ListOf(ct.GetParameters()), (Params{{"boundary", "q"}, {"name", "second"}}));
}

// FindAttribute returns the position of the first case-insensitive match, and null for a null name
// or when nothing matches.
TEST(ContentMediaType, FindAttribute) {
  CRfc2045ParameterList list(10);
  CRfc2045Parameter a("Charset", "x"), b("charset", "y");
  list.AddTail(a);
  void* second = list.AddTail(b);
  EXPECT_EQ(FindAttribute(nullptr, list), nullptr);
  EXPECT_EQ(FindAttribute("boundary", list), nullptr);
  void* first = FindAttribute("CHARSET", list);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Str(list.GetAt(first).GetValue()), "x");
  // The list's own search compares attributes without regard to case too.
  CRfc2045Parameter probe("CHARSET", "");
  EXPECT_EQ(list.Find(probe), first);
  // Given a start position, Find resumes after it and reaches the second "charset" entry.
  EXPECT_EQ(list.Find(probe, first), second);
}

// A value of 100,000 parameters costs at most 4 times what 16 values of a
// sixteenth of its size do, in CPU time measured in this run
// (WholeAgainstPieces): both sides parse the same bytes and keep as many
// parameters, so a linear parse is about 1x, one that searches the list
// from its start for every parameter 16x.
TEST(ContentMediaType, ManyParametersParseInLinearTime) {
  // Each call gives `each` x=1 parameters and `each` name=n parameters, then 2*each "/a" pieces
  // that join the last value, name, as tspecials.
  auto header = [](int each) {
    std::string value = "text/plain";
    for (int i = 0; i < each; ++i) value += "; x=1";
    for (int i = 0; i < each; ++i) value += "; name=n";
    for (int i = 0; i < 2 * each; ++i) value += "/a";
    return value;
  };
  // 50000 is 16 times 3125, so the 16 pieces together hold as many parameters as the whole value.
  const std::string value = header(50000), piece = header(3125);
  const double ratio = ParseCostAgainstPieces<CRfc2045ContentMediaType>(value, piece);
  EXPECT_LT(ratio, 4) << "a value of " << value.size() << " bytes costs " << ratio << " times what 16 of "
                      << piece.size() << " bytes do";
  ExactBytes in(value);
  CRfc2045ContentMediaType ct;
  EXPECT_EQ(ct.Parse(in.data(), in.size()), S_OK);
  // 50000 x parameters plus a single name: every later name merges into the first one's place.
  EXPECT_EQ(ct.GetParameters().GetCount(), 50001);
  // The name value is "n" followed by 100000 "/a" pieces: 1 + 200000 bytes.
  EXPECT_EQ(Str(ct.GetName()).size(), 1u + 200000u);
}

}  // namespace
