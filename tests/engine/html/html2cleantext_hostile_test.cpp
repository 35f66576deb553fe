// Hostile HTML converts in linear time: each input below is a construct
// that a careless converter handles in quadratic time, repeated to a few
// hundred KiB. Each gives the right counts and text, and costs at most five
// times what sixteen inputs of the same construct a sixteenth as long do,
// all converted by the same object and timed in this run (CPU time,
// WholeAgainstPieces): the two sides read the same bytes and make the same
// text, so they hold alike in memory, and a linear cost is about 1x, a
// quadratic one 16x. (Under AddressSanitizer, whose allocator maps every
// block of the whole's size afresh at each call, linear is about 2x.)
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/cputime.h"
#include "html/html2cleantext.h"

using namespace telsor;

namespace {

// The size in bytes of most inputs; the others count their constructs.
const size_t kSize = 256 * 1024;

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// The clean text of html, as conv converts it.
std::string Run(CHtml2CleanText& conv, const std::string& html) {
  TSTRING text(html.data(), static_cast<int>(html.size()));
  EXPECT_EQ(S_OK, conv.Execute(text, 0, nullptr));
  return std::string(text.c_str(), static_cast<size_t>(text.GetLength()));
}

// Converts make(n) with conv and returns its clean text; conv's counters are
// that conversion's. Sixteen copies of make(n / 16) are converted as well,
// and the test fails when the larger costs more than five times what the
// sixteen do.
std::string Convert(CHtml2CleanText& conv, const std::function<std::string(size_t)>& make, size_t n) {
  const std::vector<std::string> pieces(16, make(n / 16));
  const std::string large = make(n);
  const double ratio =
      telsor_test::WholeAgainstPieces(large, pieces, [&](const std::string& html) { return Run(conv, html); });
  std::cout << large.substr(0, 24) << "... " << large.size() << " bytes: " << ratio << " times the cost of 16 x "
            << pieces[0].size() << "\n";
  EXPECT_LT(ratio, 5) << large.substr(0, 40) << "... (" << large.size() << " bytes) costs " << ratio
                      << " times what 16 pieces of " << pieces[0].size() << " bytes do";
  return Run(conv, large);  // the one conversion conv keeps
}

TEST(Html2CleanTextHostile, UnclosedCommentsFallBackInLinearTime) {
  // Each "<!--x>" is unclosed and ends at its first ">".
  auto make = [](size_t n) { return Repeat("<!--x>", n); };
  CHtml2CleanText conv(0);
  std::string text;
  text = Convert(conv, make, kSize);
  const DWORD n = static_cast<DWORD>(make(kSize).size() / 6);
  EXPECT_EQ(n, conv.m_dwCommentCount);
  EXPECT_EQ(2 * n, conv.m_dwCommentLength);
  EXPECT_EQ("", text);
}

TEST(Html2CleanTextHostile, UnclosedCommentsWithTextBetween) {
  // Text between comments, and dashes that nearly close them.
  auto make = [](size_t n) { return Repeat("<!-- a -> b- >c<p>", n) + "<!-- end"; };
  CHtml2CleanText conv(0);
  std::string text;
  text = Convert(conv, make, kSize);
  const DWORD n = static_cast<DWORD>((make(kSize).size() - 8) / 18);
  EXPECT_EQ(n + 1, conv.m_dwCommentCount);
  // " a ->" per comment, then " end".
  EXPECT_EQ(5 * n + 4, conv.m_dwCommentLength);
  // After each comment " b- >c" and the blank of P.
  EXPECT_EQ(Repeat("b- >c ", 6 * n), text);
}

TEST(Html2CleanTextHostile, ManyClosedComments) {
  // n comments.
  auto make = [](size_t n) { return Repeat("<!--x-->y", n * 9); };
  CHtml2CleanText conv(0);
  std::string text;
  text = Convert(conv, make, 32000);
  EXPECT_EQ(32000u, conv.m_dwCommentCount);
  EXPECT_EQ(std::string(32000, 'y'), text);
}

TEST(Html2CleanTextHostile, NestedFontTags) {
  // n scopes, closed.
  auto nested = [](size_t n) { return Repeat("<font color=red>", n * 16) + "x" + Repeat("</font>", n * 7); };
  CHtml2CleanText conv(0);
  std::string text;
  text = Convert(conv, nested, 16000);
  EXPECT_EQ("x", text);
  // Unclosed: n open scopes stay until the next conversion.
  auto open = [](size_t n) { return Repeat("<font color=white><td>", n * 22) + "x"; };
  text = Convert(conv, open, 16000);
  EXPECT_EQ("", text);
  EXPECT_EQ(1u, conv.m_bInvisibleText);
}

TEST(Html2CleanTextHostile, LongRunsOfAmpersands) {
  CHtml2CleanText conv(0);
  CHtml2CleanText inl(CHtml2CleanText::HTO_INLINE_URLS);
  std::string text;
  text = Convert(conv, [](size_t n) { return std::string(n, '&'); }, kSize);
  EXPECT_EQ(kSize, text.size());
  // Inside a tag, as one attribute value.
  text = Convert(inl, [](size_t n) { return "<a href=" + std::string(n, '&') + ">"; }, kSize);
  EXPECT_EQ(kSize + 2, text.size());
  // Entities that join one value.
  text = Convert(conv, [](size_t n) { return "<a title=" + Repeat("&amp;", n) + ">"; }, kSize);
  EXPECT_EQ(1u, conv.m_bBadTag);
  text = Convert(conv, [](size_t n) { return Repeat("&#1;", n); }, kSize);
  EXPECT_EQ(kSize / 4, text.size());
}

TEST(Html2CleanTextHostile, HugeWordsAndValues) {
  CHtml2CleanText conv(0);
  std::string text;
  text = Convert(conv, [](size_t n) { return std::string(n, 'w'); }, kSize);
  EXPECT_EQ(kSize, text.size());
  EXPECT_EQ(1u, conv.m_bLongWord);
  text = Convert(conv, [](size_t n) { return "<p title=\"" + std::string(n, 'v') + "\">x"; }, kSize);
  EXPECT_EQ("x", text);
  text = Convert(conv, [](size_t n) { return "<script>" + std::string(n, 's') + "</script>"; }, kSize);
  EXPECT_EQ(kSize, conv.m_dwScriptLength);
}

TEST(Html2CleanTextHostile, ScriptBodiesFullOfFalseEndTags) {
  CHtml2CleanText conv(0);
  std::string text;
  text = Convert(conv, [](size_t n) { return "<script>" + Repeat("</scrip<'", n); }, kSize);
  EXPECT_GE(conv.m_dwScriptLength, kSize);
  text = Convert(conv, [](size_t n) { return "<style>" + Repeat("< / styl ", n) + "</style>x"; }, kSize);
  EXPECT_EQ("x", text);
}

TEST(Html2CleanTextHostile, ManyTagsAndBadTags) {
  CHtml2CleanText conv(0);
  CHtml2CleanText inl(CHtml2CleanText::HTO_INLINE_URLS);
  std::string text;
  text = Convert(conv, [](size_t n) { return std::string(n, '<'); }, kSize);
  EXPECT_EQ(1u, conv.m_bBadTag);
  text = Convert(conv, [](size_t n) { return Repeat("<>", n); }, kSize);
  EXPECT_EQ(1u, conv.m_bBadTag);
  text = Convert(conv, [](size_t n) { return Repeat("<p>a", n); }, kSize);
  EXPECT_EQ(kSize / 2 - 1, text.size());  // "a a a ... a"
  text = Convert(conv, [](size_t n) { return Repeat("<comment>", n); }, kSize);
  EXPECT_EQ(1u, conv.m_dwCommentCount);
  auto images = [](size_t n) { return Repeat("<img src=x>", n); };
  text = Convert(inl, images, kSize);
  EXPECT_EQ(Repeat("<IMGSRC><x>", images(kSize).size()), text);
}

TEST(Html2CleanTextHostile, HugeMetaContent) {
  CHtml2CleanText conv(0);
  std::string text = Convert(
      conv, [](size_t n) { return "<meta content=\"text/html" + Repeat("; charset=x", n) + "\">y"; }, kSize);
  EXPECT_EQ("y", text);
}

TEST(Html2CleanTextHostile, HostileUrls) {
  CHtml2CleanText conv(0);
  CHtml2CleanText inl(CHtml2CleanText::HTO_INLINE_URLS);
  std::string text;
  text = Convert(inl, [](size_t n) { return "<a href=http://" + std::string(n, '@') + "h/>"; }, kSize);
  EXPECT_EQ("<|pspam|URL:||||http://h/>", text);
  text = Convert(inl, [](size_t n) { return "<a href=http://" + Repeat("%41", n) + ">"; }, kSize);
  EXPECT_EQ(1024u + 2 + 15, text.size());
  text = Convert(inl, [](size_t n) { return "<a href=http://" + std::string(n, '1') + "/>"; }, kSize);
  EXPECT_GT(inl.m_dwUrlLength, 0u);
  // Many collected URLs.
  text = Convert(conv, [](size_t n) { return Repeat("<a href=http://0x7f.0.0.1/>", n); }, kSize);
  EXPECT_GT(conv.m_dwUrlLength, 0u);
}

}  // namespace
