// The HTML-to-clean-text converter: clean text and counters for text, tags,
// colours, comments, scripts and URLs, in both URL modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/html2cleantext.h"
#include "html/htmlurl.h"

using namespace telsor;

namespace {

// The counters that are not 0, in field order, as "Name=value" joined by blanks.
std::string Counters(const CHtml2CleanText& c) {
  // The pairs follow the order listed here, so a table row can state its expected counters as one
  // fixed literal. Zero values are dropped, so a conversion that sets nothing gives the empty
  // string.
  const std::pair<const char*, DWORD> all[] = {
      {"CommentCount", c.m_dwCommentCount},     {"CommentLength", c.m_dwCommentLength},
      {"FrameCount", c.m_dwFrameCount},         {"UrlLength", c.m_dwUrlLength},
      {"ScriptLength", c.m_dwScriptLength},     {"TextAfterHtmlEnd", c.m_bTextAfterHtmlEnd},
      {"TinyFont", c.m_bTinyFont},              {"ScriptWrites", c.m_bScriptWrites},
      {"InvisibleText", c.m_bInvisibleText},    {"EmbeddedContent", c.m_bEmbeddedContent},
      {"BadTag", c.m_bBadTag},                  {"BadCharset", c.m_bBadCharset},
      {"LongWord", c.m_bLongWord},
  };
  std::string out;
  for (const auto& kv : all) {
    if (kv.second == 0) continue;
    // A blank goes only between entries, so a single counter reads e.g. "UrlLength=5" with no
    // blank at either end. The UrlLength search in the Urls test pads the string with blanks
    // itself.
    if (!out.empty()) out += " ";
    out += kv.first + std::string("=") + std::to_string(kv.second);
  }
  return out;
}

// What one conversion leaves behind: the rewritten text, the non-zero counters as Counters formats
// them, and the collected URLs in list order.
struct Result {
  std::string text;
  std::string counters;
  std::vector<std::string> urls;
};

// A fresh converter for every call, so no counters, colour scopes or URLs carry over between
// cases. Execute rewrites text in place, and the copy back takes GetLength characters, not up to
// the first NUL.
Result Convert(const std::string& html, ULONG options = 0) {
  CHtml2CleanText conv(options);
  TSTRING text(html.data(), static_cast<int>(html.size()));
  EXPECT_EQ(S_OK, conv.Execute(text, 0, nullptr));
  Result r;
  r.text.assign(text.c_str(), static_cast<size_t>(text.GetLength()));
  r.counters = Counters(conv);
  // GetNext returns the element at p and moves p on, and p is null after the last element, so the
  // loop copies every collected URL in list order.
  const CPList<TSTRING, TSTRING&>& urls = conv.GetUrls();
  for (void* p = urls.GetHeadPosition(); p != nullptr;) {
    const TSTRING& u = urls.GetNext(p);
    r.urls.emplace_back(u.c_str(), static_cast<size_t>(u.GetLength()));
  }
  return r;
}

// One table row: the input HTML, the exact clean text expected, and the exact Counters string
// expected.
struct Case {
  const char* html;
  const char* text;
  const char* counters;
};

// Each row gets its own converter through Convert, and the row's HTML is added to every failure
// message so a failing row can be found.
void RunTable(const Case* cases, size_t n, ULONG options) {
  for (size_t i = 0; i < n; ++i) {
    Result r = Convert(cases[i].html, options);
    EXPECT_EQ(cases[i].text, r.text) << cases[i].html;
    EXPECT_EQ(cases[i].counters, r.counters) << cases[i].html;
  }
}

// Thirty-three letters, one more than the 32 that words[1] shows pass without LongWord=1.
const std::string k33Letters(33, 'w');

TEST(Html2CleanText, TextAndMarkers) {
  const std::string longWord = "a" + k33Letters + "b";
  // The long-word boundary: 33 letters sets LongWord and 32 do not. Two runs of 20 joined by '.',
  // ':' or '-' (41 characters) do not set it either, so those characters break a run for this
  // count.
  const std::string words[] = {k33Letters, std::string(32, 'w'), std::string(20, 'w') + "." + std::string(20, 'w'),
                               std::string(20, 'w') + ":" + std::string(20, 'w'),
                               std::string(20, 'w') + "-" + std::string(20, 'w')};
  // Blank runs collapse to one blank, and a trailing blank stays. <HTMEND> is written once, before
  // the first text after </html> or </body> that is more than punctuation, and a reopening <html>
  // before such text cancels it. ScriptLength counts the script body, e.g. "document.write('x')"
  // is 8+1+5+5 = 19. ScriptWrites needs a lower-case write or writeln after a dot, and blanks
  // around the dot are allowed. CommentLength counts from after "<!--" through "-->": " abc -->"
  // is 8. "<br/>" is not a break, because the attached slash keeps the name from being BR.
  const Case cases[] = {
      {"", "", ""},
      {"  Hello   world  ", "Hello world ", ""},
      {"a\r\n\tb", "a b", ""},
      {"a</html>b", "a<HTMEND>b", "TextAfterHtmlEnd=1"},
      {"a</html>.", "a.", ""},
      {"a</html>.b", "a<HTMEND>.b", "TextAfterHtmlEnd=1"},
      {"a</html>&nbsp;b", "a <HTMEND>b", "TextAfterHtmlEnd=1"},
      {"a</html>&amp;", "a<HTMEND>&", "TextAfterHtmlEnd=1"},
      {"a&nbsp;&nbsp;b", "a  b", ""},
      {"a &amp; b", "a & b", ""},
      {"a</body>b<body>c</body>d", "a<HTMEND>b cd", "TextAfterHtmlEnd=1"},
      {"</html><html>x", "x", ""},
      {"</HTML><HTML>x", "x", ""},
      {"</html>x<html>y</html>z", "<HTMEND>xyz", "TextAfterHtmlEnd=1"},
      {"x<script>document.write('x')</script>y",
       "x <SCRIPT>\r\ndocument.write('x')\r\n</SCRIPT>\r\ny", "ScriptLength=19 ScriptWrites=1"},
      {"<script>d . writeln (1)</script>", "<SCRIPT>\r\nd . writeln (1)\r\n</SCRIPT>\r\n",
       "ScriptLength=15 ScriptWrites=1"},
      {"<script>document.Write('x')</script>", "<SCRIPT>\r\ndocument.Write('x')\r\n</SCRIPT>\r\n",
       "ScriptLength=19"},
      {"<script>write(1)</script>", "<SCRIPT>\r\nwrite(1)\r\n</SCRIPT>\r\n", "ScriptLength=8"},
      {"<script></script>", "", ""},
      {"<style>p{color:red}</style>x", "x", ""},
      {"<!-- abc -->", "", "CommentCount=1 CommentLength=8"},
      {"a<!-- b -->c", "ac", "CommentCount=1 CommentLength=6"},
      {"<comment>x y</comment>z", "z", "CommentCount=1 CommentLength=4"},
      {"<comment a=b>x<b>y</b></COMMENT >z", "z", "CommentCount=1 CommentLength=10"},
      {"<comment>x", "", "CommentCount=1 CommentLength=1"},
      {"<img src=a.gif>", "<IMGSRC>\r\na.gif", "UrlLength=5"},
      {"a<map>b", "a<IMGSRC>b", ""},
      {"x<iframe src=y>", "x <IFRAME>\r\ny", "FrameCount=1 UrlLength=1"},
      {"<p>a</p><p>b", "a b", ""},
      {"a<br>b<br><br>c", "a\r\nb\r\n\r\nc", ""},
      {"a<br/>b", "ab", ""},
      {"a<br />b", "a\r\nb", ""},
      {"a<div>b", "a\r\nb", ""},
      {"a<h1>b</h1>c<li>d", "a bc d", ""},  // "/H1" is no block tag
      {"a<span>b</span>c", "abc", ""},
      // The character set of a META tag has no effect.
      {"<meta content='text/html; charset=koi8-r'>", "", ""},
      {"<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; charset=(x) utf-8\">x", "x", ""},
      {"<meta content='charset=koi8-r'>x<meta content=';;charset'>y", "xy", ""},
      {"&#0;  x", " x", ""},  // an empty entity text empties nothing but the ends-in-blank state
  };
  // Option 0 is the collected mode, so URLs follow the text on their own lines.
  RunTable(cases, sizeof cases / sizeof cases[0], 0);
  EXPECT_EQ("LongWord=1", Convert(words[0]).counters);
  EXPECT_EQ("", Convert(words[1]).counters);
  EXPECT_EQ("", Convert(words[2]).counters);
  EXPECT_EQ("", Convert(words[3]).counters);
  EXPECT_EQ("", Convert(words[4]).counters);
  // The word trips LongWord inside element text as well.
  EXPECT_EQ("LongWord=1", Convert("<p>" + longWord + "</p>").counters);
  // A long attribute value is not a word of the text.
  EXPECT_EQ("", Convert("<p title=" + longWord + ">").counters);
}

TEST(Html2CleanText, BadTags) {
  // BadTag marks an unclosed tag name ("<a", "</"), an empty tag, a quote where a name belongs, or
  // non-blank entity text among the attributes. A lone "<" with only blanks after it is dropped
  // without the mark.
  const Case cases[] = {
      {"<a", "", "BadTag=1"},
      {"<a  ", "", "BadTag=1"},
      {"<", "", ""},
      {"x< \t", "x", ""},
      {"<>", "", "BadTag=1"},
      {"<a &amp; b>", "", "BadTag=1"},
      {"<a &nbsp; b>", "", ""},  // blank entities before the attributes are skipped
      {"<a b &nbsp;>", "", "BadTag=1"},
      {"<<b>x", "x", "BadTag=1"},
      {"</", "", "BadTag=1"},
      {"<\"q\">x", "x", "BadTag=1"},
      // Quotes inside a word are word characters: one value "c'd'".
      {"<a href=c'd'>", "\r\nc'd'", "UrlLength=4"},
      // A quoted piece after pending text joins it and marks the tag.
      {"<a href=&amp;'c'>", "\r\n&c", "UrlLength=2 BadTag=1"},
      {"<a b='c'd>", "", ""},
      {"<a href=x", "\r\n", ""},  // HREF handed on with an empty value; "x" dropped
      {"<p>x", "x", ""},
  };
  RunTable(cases, sizeof cases / sizeof cases[0], 0);
}

TEST(Html2CleanText, ColoursAndVisibility) {
  // Text is dropped as invisible when its colour is near the background: #101010 on black hides
  // but #111010 shows, and #efefef hides on the default background while #cfcfcf shows. Only
  // non-blank dropped text sets InvisibleText. While a <td> scope is innermost, </font> closes
  // nothing, so "y" stays hidden until </td> and then </font>. TinyFont comes from FONT sizes 0,
  // 1, +1 and empty, and not from -1, 2 or a SIZE on P.
  const Case cases[] = {
      {"<font color=white>x</font>y", "y", "InvisibleText=1"},
      {"<font color=white> </font>y", "y", ""},
      {"<body bgcolor=black text=#000000>x", "", "InvisibleText=1"},
      {"<body bgcolor=black><font color=#101010>x", "", "InvisibleText=1"},
      {"<body bgcolor=black><font color=#111010>x", "x", ""},
      {"<font color=#101010>x", "x", ""},
      {"<font color=#cfcfcf>x", "x", ""},
      {"<font color=#efefef>x", "", "InvisibleText=1"},
      {"<font color=white><td>x</font>y", "", "InvisibleText=1"},
      {"<font color=white><td>x</td>y", "", "InvisibleText=1"},
      {"<font color=white><td>x</td></font>y", "y", "InvisibleText=1"},
      {"<p color=white>x", "x", ""},
      {"<td bgcolor=#000000 color=white>x</td>y", "x y", ""},
      {"<table bgcolor=white><tr><td>x", "x", ""},  // black on white
      {"<font color=red bgcolor=#fe0000>x", "", "InvisibleText=1"},
      {"<font color=red bgcolor=red>x</font>y<b>z", "yz", "InvisibleText=1"},
      // Markers are written whatever the colours.
      {"<font color=white></html>x<img>", "<HTMEND><IMGSRC>", "TextAfterHtmlEnd=1 InvisibleText=1"},
      {"<font color=white><script>s</script>", "<SCRIPT>\r\ns\r\n</SCRIPT>\r\n", "ScriptLength=1"},
      // An empty colour value changes nothing.
      {"<font color=white><font color=>x", "", "InvisibleText=1"},
      // STYLE is taken and ignored.
      {"<font style='color:white'>x", "x", ""},
      {"<font size=1>", "", "TinyFont=1"},
      {"<font size=+1>", "", "TinyFont=1"},
      {"<font size=0>", "", "TinyFont=1"},
      {"<font size=>", "", "TinyFont=1"},
      {"<font size=-1>", "", ""},
      {"<font size=2>", "", ""},
      {"<p size=1>", "", ""},
      {"<font color=white", "", ""},
  };
  RunTable(cases, sizeof cases / sizeof cases[0], 0);
}

// Scopes: only the innermost closes, and a pop restores the colours of the
// scope below it.
TEST(Html2CleanText, ColourScopesNest) {
  // The white scope ends at its </font>, so " c" shows again under red.
  EXPECT_EQ("a c", Convert("<font color=red>a<font color=white>b</font> c</font>").text);
  // Closing both scopes returns to the default colours, but the new white scope then hides "c".
  EXPECT_EQ("a", Convert("<font color=red>a<font color=white>b</font></font><font color=white>c").text);
  // End-tag names match in any letter case.
  EXPECT_EQ("ad", Convert("a<font color=white>b<b>c</b></FONT>d").text);
  // Many nested scopes unwind one by one.
  std::string html;
  // Scope i is white for odd i, so the innermost, 49, is white and hides "x".
  for (int i = 0; i < 50; ++i) html += i % 2 ? "<font color=white>" : "<font color=black>";
  html += "x";
  for (int i = 0; i < 50; ++i) html += std::string("</font>") + static_cast<char>('a' + i % 26);
  // Innermost (i = 49) is white: "x" and "a" (still inside i = 48, black)...
  Result r = Convert(html);
  std::string want;
  for (int i = 0; i < 50; ++i) {
    // After closing scope 49 - i, scope 48 - i is in force (default after the last).
    int inner = 48 - i;
    // For example, the first close leaves scope 48 (black), so 'a' shows; the second leaves 47
    // (white), so 'b' is hidden. inner < 0 means all scopes are closed and the default colours
    // apply, so the last letter shows.
    bool white = inner >= 0 && inner % 2 == 1;
    if (!white) want += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(want, r.text);
  // A single flag however many pieces are hidden, because the flag counters stay 0 or 1.
  EXPECT_EQ("InvisibleText=1", r.counters);
}

TEST(Html2CleanText, Urls) {
  // 9 + 1991 = 2000 characters. The written form keeps only the first 1024 of them.
  const std::string long2000 = "http://h/" + std::string(1991, 'p');
  const std::string plain2000 = "x" + std::string(1999, 'p');
  struct UrlCase {
    std::string url;
    std::string written;  // without brackets
    bool embedded;
  };
  // A URL whose normalised form differs only in letter case is written without a prefix. Any other
  // rewrite is written after "|pspam|URL:||||". That covers a decoded %XX before '?', dropped user
  // info, and a host number in hex, octal or one decimal are rewritten as dotted bytes. Escapes
  // after '?' stay as they are. A cid: URL is written as <CID:> and sets EmbeddedContent, unless
  // decoding rewrote it.
  const UrlCase cases[] = {
      {"http://host/index.html", "http://host/index.html", false},
      {"HTTP://HOST/Index.html", "http://host/index.html", false},
      {"http://host/a%20b", "|pspam|URL:||||http://host/a b", false},
      {"http://host/%41", "|pspam|URL:||||http://host/A", false},
      {"http://host/?q=%41", "http://host/?q=%41", false},
      {"http://host/%", "|pspam|URL:||||http://host/", false},
      {"http://host/%4", "|pspam|URL:||||http://host/", false},
      {"http://host/%zz", "http://host/%zz", false},
      {"http://host/%%", "|pspam|URL:||||http://host/%", false},
      {"http://host/%4?", "http://host/%4?", false},
      {"http://host/%?%41", "http://host/%?%41", false},
      {"http://host/%25%3F%41", "|pspam|URL:||||http://host/%?A", false},
      {"http://a@b@host/x", "|pspam|URL:||||http://host/x", false},
      {"http://host/x@y", "http://host/x@y", false},
      {"http://0x7f.0.0.1/", "|pspam|URL:||||http://127.0.0.1/", false},
      {"http://0177.0.0.1/", "|pspam|URL:||||http://127.0.0.1/", false},
      {"http://2130706433/", "|pspam|URL:||||http://127.0.0.1/", false},
      {"http://u:p@2130706433/", "|pspam|URL:||||http://127.0.0.1/", false},
      {"http://127.1/", "|pspam|URL:||||http://0.0.127.1/", false},
      {"http://1.2.3.4.5/", "|pspam|URL:||||http://2.3.4.5/", false},
      {"http://2130706433:80/", "|pspam|URL:||||http://0.0.0.1:80/", false},
      {"http://1.2.3.4:8080/x", "http://1.2.3.4:8080/x", false},
      {"http://1.2.3.4:0/", "|pspam|URL:||||http://1.2.3.4/", false},
      {"http://0/", "http://0/", false},
      {"http://1a.b/", "http://1a.b/", false},
      {"http://0x7g/", "http://0x7g/", false},
      {"http://1.2.3.4?x=1", "|pspam|URL:||||http://1.2.3.41", false},
      {"https://0x0a000001/", "|pspam|URL:||||https://10.0.0.1/", false},
      {"go('http://0x0a000001/')", "|pspam|URL:||||go('http://10.0.0.1/')", false},
      {"cid:part1", "<CID:>", true},
      {"CID:Part1", "<CID:>", true},
      {"cid:a%41", "|pspam|URL:||||cid:aA", false},
      {"ci", "ci", false},
      {long2000, "|pspam|URL:||||" + long2000.substr(0, 1024), false},
      {plain2000, plain2000, false},
  };
  // Each URL is tried in both modes. In place, it is bracketed where the link stands and nothing
  // is collected. Collected, the link text comes first and the written form follows on its own
  // line, while the list keeps the raw URL. Both modes must give the same counters.
  for (const UrlCase& c : cases) {
    std::string html = "<a href=\"" + c.url + "\">x</a>";
    Result inl = Convert(html, CHtml2CleanText::HTO_INLINE_URLS);
    EXPECT_EQ("<" + c.written + ">x", inl.text) << c.url;
    EXPECT_TRUE(inl.urls.empty());
    Result col = Convert(html, 0);
    EXPECT_EQ("x\r\n" + c.written, col.text) << c.url;
    ASSERT_EQ(1u, col.urls.size());
    EXPECT_EQ(c.url, col.urls[0]);
    EXPECT_EQ(inl.counters, col.counters) << c.url;
    EXPECT_EQ(c.embedded, inl.counters.find("EmbeddedContent=1") != std::string::npos) << c.url;
    // The URL length is that of the normalised text.
    TSTRING u = NormalizeHtmlUrl(TSTRING(c.url.data(), static_cast<int>(c.url.size())));
    // Padding with blanks makes the search match a whole entry, so "UrlLength=1" cannot match
    // inside "UrlLength=12".
    EXPECT_NE(std::string::npos,
              (" " + inl.counters + " ").find(" UrlLength=" + std::to_string(u.GetLength()) + " "))
        << c.url;
  }
  // "019": a leading zero, then "1" octal, then "9" ends the reading: no rewrite.
  EXPECT_EQ("<http://019/>", Convert("<a href=http://019/>", 1).text);
}

TEST(Html2CleanText, UrlModes) {
  // With brackets.
  EXPECT_EQ("<http://host/>", Convert("<a href=http://host/>", 1).text);
  EXPECT_EQ("<|pspam|URL:||||http://host/a b>", Convert("<a href=http://host/a%20b>", 1).text);
  // substr(8) skips the eight-character <IMGSRC> marker, leaving the bracketed cid form.
  EXPECT_EQ("<<CID:>>", Convert("<img src=cid:x>", 1).text.substr(8));
  // The four URL attributes, in document order; other attributes are not URLs.
  Result r = Convert("a<a href=1 name=n><img src=2><object codebase=3 archive=4 data=5>b");
  // Collected URLs follow the text, each after its own line break, while IMG still writes <IMGSRC>
  // in place and NAME adds nothing.
  EXPECT_EQ("a<IMGSRC>b\r\n1\r\n2\r\n3\r\n4", r.text);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), r.urls);
  EXPECT_EQ("a<1><IMGSRC><2><3><4>b", Convert("a<a href=1 name=n><img src=2><object codebase=3 archive=4 data=5>b", 1).text);
  // "<a href>" hands on an empty URL, "<a href >" nothing.
  EXPECT_EQ("<>", Convert("<a href>", 1).text);
  EXPECT_EQ((std::vector<std::string>{""}), Convert("<a href>").urls);
  EXPECT_EQ("", Convert("<a href >", 1).text);
  EXPECT_TRUE(Convert("<a href >").urls.empty());
  // In place, URLs are visible-only; collected ones are written whatever the colours.
  Result hidden = Convert("<font color=white><a href=http://h/>x</a>", 1);
  EXPECT_EQ("", hidden.text);
  EXPECT_EQ("UrlLength=9 InvisibleText=1", hidden.counters);
  EXPECT_EQ("\r\nhttp://h/", Convert("<font color=white><a href=http://h/>x</a>", 0).text);
  // Two collected URLs end the text, one per line.
  EXPECT_EQ("t \r\na\r\nb", Convert("t <a href=A><a href=B>").text);
}

// One converter across four calls. Each Execute resets the counters, the URL list and the colour
// scopes, so the first input's white scope does not hide "p q", and repeating the first input
// gives the first result.
TEST(Html2CleanText, ExecuteStartsAfresh) {
  CHtml2CleanText conv(0);
  TSTRING a("<font color=white>x<a href=u><!--c--></html>y");
  ASSERT_EQ(S_OK, conv.Execute(a, 0, nullptr));
  // "x" and "y" are hidden, but the <HTMEND> marker before "y" is still written, and the collected
  // "u" follows on its own line.
  EXPECT_STREQ("<HTMEND>\r\nu", a.c_str());
  EXPECT_EQ("CommentCount=1 CommentLength=4 UrlLength=1 TextAfterHtmlEnd=1 InvisibleText=1", Counters(conv));
  TSTRING b("p q");
  // Passing a charset name as the third argument leaves this ASCII input unchanged.
  ASSERT_EQ(S_OK, conv.Execute(b, 0, "koi8-r"));
  EXPECT_STREQ("p q", b.c_str());
  EXPECT_EQ("", Counters(conv));
  EXPECT_EQ(0, conv.GetUrls().GetCount());
  TSTRING c("<font color=white>x<a href=u><!--c--></html>y");
  ASSERT_EQ(S_OK, conv.Execute(c, 0, nullptr));
  EXPECT_STREQ(a.c_str(), c.c_str());
  TSTRING empty;
  // Empty input stays empty and leaves every counter at 0.
  ASSERT_EQ(S_OK, conv.Execute(empty, 0, nullptr));
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ("", Counters(conv));
}

// A text shared with another string: the other keeps the HTML.
TEST(Html2CleanText, SharedTextIsNotChangedBehindItsBack) {
  TSTRING html("<b>bold</b>");
  TSTRING copy = html;
  // copy starts as a copy of html, so rewriting copy must leave html's characters as they were.
  CHtml2CleanText conv(0);
  ASSERT_EQ(S_OK, conv.Execute(copy, 0, nullptr));
  EXPECT_STREQ("bold", copy.c_str());
  EXPECT_STREQ("<b>bold</b>", html.c_str());
}

// Markers make the text longer than its input; it grows as needed.
TEST(Html2CleanText, OutputLongerThanInput) {
  std::string html;
  // 5000 × "<img>" is 25000 bytes of input and 40000 of output, since each becomes the
  // eight-character <IMGSRC>. There is no SRC, so no URL is added.
  for (int i = 0; i < 5000; ++i) html += "<img>";
  Result r = Convert(html);
  ASSERT_EQ(5000u * 8, r.text.size());
  EXPECT_EQ("<IMGSRC><IMGSRC>", r.text.substr(0, 16));
}

}  // namespace
