// Logging cookie, logging header, auditing notices and the output pass.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/boundedwait.h"
#include "hqlog.h"
#include "messagefixture.h"

using qstest::kHtmlNotice;
using qstest::kPlainNotice;
using qstest::kPlainNoticeBase64;
using qstest::read_file;
using qstest::write_file;

namespace {

// LoggingTest adds one helper to the message fixture: it writes the cookie file and backdates it.
// Across the tests, ages of 10 and 899 seconds count as fresh and 1000 counts as too old, so the
// age limit the code applies lies between 899 and 1000 seconds.
class LoggingTest : public qstest::MessageFixture {
protected:
    // A cookie file of the given age in seconds.
    void set_cookie(const std::string &text, long age)
    {
        // paths_[4] is the file the loaded message takes its cookie from; the cookie tests below
        // read it back after load and find the same text.
        write_file(paths_[4], text);
        // utimes takes two times, access then modification. Both are set to now minus age, so the
        // file looks `age` seconds old whichever of the two the code checks.
        struct timeval tv[2];
        tv[0].tv_sec = tv[1].tv_sec = time(nullptr) - age;
        tv[0].tv_usec = tv[1].tv_usec = 0;
        // An ASSERT inside a void helper returns only from the helper: a failed utimes marks the
        // test failed, but the calling test goes on.
        ASSERT_EQ(utimes(paths_[4].c_str(), tv), 0);
    }
};

// One parameter of OutputTest. Its name also becomes the instance name through the generator
// lambda and PrintTo, so it must be a valid test name and unique among the cases.
struct OutputCase {
    const char *name;
    std::string message;
    std::string expected;   // "@H" stands for the logging header line
};

// Replaces only the first "@H", since every expected text holds one; text without it is returned
// as it is. For example, "To: b\n@H\nx" with header "X" gives "To: b\nX\nx".
std::string with_header(std::string text, const std::string &header)
{
    size_t at = text.find("@H");
    return at == std::string::npos ? text : text.replace(at, 2, header);
}

// Kept as std::string so the case table can join them to string literals with +.
const std::string kPlain = kPlainNotice;
const std::string kHtml = kHtmlNotice;
const std::string kB64 = kPlainNoticeBase64;

// In every case, the header line takes the place of the blank line that ends the top header block,
// and that blank line's own line end follows it. A text/plain notice goes after the part's body,
// just before the next boundary line. A text/html notice goes before a closing body tag matched in
// any case, or after the body when there is no such tag. A base64 text part gets kB64 plus one
// added line end. Attachments and non-text parts get none, and nested parts are handled depth
// first.
const std::vector<OutputCase> kOutputCases = {
    {"single_plain", "Subject: a\nTo: b@example.org\n\nline one\nline two\n",
     "Subject: a\nTo: b@example.org\n@H\nline one\nline two\n" + kPlain},
    {"single_html_lower_case_body",
     "Content-Type: text/html\n\n<html><body>hi</body></html>\n",
     "Content-Type: text/html\n@H\n<html><body>hi" + kHtml + "</body></html>\n"},
    {"single_html_without_body_end", "Content-Type: text/html\n\n<p>hi</p>\n",
     "Content-Type: text/html\n@H\n<p>hi</p>\n" + kHtml},
    {"crlf_header", "Subject: a\r\nTo: b\r\n\r\nbody\r\n",
     "Subject: a\r\nTo: b\r\n@H\r\nbody\r\n" + kPlain},
    {"empty_header_block", "\nbody only\n", "@H\nbody only\n" + kPlain},
    // A message that is only a header: its last line keeps a line end of its
    // own before the logging header, whether or not it brought one.
    {"header_only_without_line_end", "Subject: x", "Subject: x\n@H" + kPlain},
    {"header_only_with_line_end", "Subject: x\n", "Subject: x\n@H" + kPlain},
    {"crlf_header_only_without_line_end", "Subject: x\r\nTo: y", "Subject: x\r\nTo: y\n@H" + kPlain},
    {"header_only_ending_in_cr", "Subject: x\r", "Subject: x\r\n@H" + kPlain},
    {"not_text", "Content-Type: application/pdf\n\n%PDF\n",
     "Content-Type: application/pdf\n@H\n%PDF\n"},
    {"alternative_plain_and_html",
     "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
     "--alt\nContent-Type: text/plain\n\nplain body\n"
     "--alt\nContent-Type: text/html\n\n<html><BODY>html body</Body></html>\n"
     "--alt--\n",
     "Content-Type: multipart/alternative; boundary=\"alt\"\n@H\n"
     "--alt\nContent-Type: text/plain\n\nplain body\n" + kPlain +
         "--alt\nContent-Type: text/html\n\n<html><BODY>html body" + kHtml + "</Body></html>\n"
         "--alt--\n"},
    {"base64_text_child",
     "Content-Type: multipart/mixed; boundary=b\n\n"
     "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8gYmFzZTY0Cg==\n"
     "--b--\n",
     "Content-Type: multipart/mixed; boundary=b\n@H\n"
     "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8gYmFzZTY0Cg==\n" + kB64 +
         "\n--b--\n"},
    {"attachment_text_gets_none",
     "Content-Type: multipart/mixed; boundary=b\n\n"
     "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nattached\n"
     "--b\nContent-Type: text/plain\n\ninline\n"
     "--b--\n",
     "Content-Type: multipart/mixed; boundary=b\n@H\n"
     "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nattached\n"
     "--b\nContent-Type: text/plain\n\ninline\n" + kPlain + "--b--\n"},
    {"crlf_alternative",
     "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
     "--alt\r\nContent-Type: text/plain\r\n\r\nplain body\r\n"
     "--alt\r\nContent-Type: text/html\r\n\r\n<html><body>html body</body></html>\r\n"
     "--alt--\r\n",
     "Content-Type: multipart/alternative; boundary=\"alt\"\r\n@H\r\n"
     "--alt\r\nContent-Type: text/plain\r\n\r\nplain body\r\n" + kPlain +
         "--alt\r\nContent-Type: text/html\r\n\r\n<html><body>html body" + kHtml + "</body></html>\r\n"
         "--alt--\r\n"},
    {"nested_multipart_depth_first",
     "Content-Type: multipart/mixed; boundary=out\n\n"
     "--out\nContent-Type: multipart/alternative; boundary=in\n\n"
     "--in\nContent-Type: text/plain\n\ninner plain\n"
     "--in\nContent-Type: text/html\n\n<b>inner</b>\n"
     "--in--\n"
     "--out\nContent-Type: text/plain\n\nouter plain\n"
     "--out--\n",
     "Content-Type: multipart/mixed; boundary=out\n@H\n"
     "--out\nContent-Type: multipart/alternative; boundary=in\n\n"
     "--in\nContent-Type: text/plain\n\ninner plain\n" + kPlain +
         "--in\nContent-Type: text/html\n\n<b>inner</b>\n" + kHtml +
         "--in--\n"
         "--out\nContent-Type: text/plain\n\nouter plain\n" + kPlain + "--out--\n"},
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

// Each entry of kOutputCases runs the single TEST_P below once.
class OutputTest : public LoggingTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTest, HeaderAndNoticesGoInPlace)
{
    // At 10 seconds old the cookie is fresh, so load uses its text instead of making a new one;
    // the trailing newline is not part of the cookie.
    set_cookie("c0ffee42\n", 10);
    HqMimeMessage &message = load(GetParam().message);
    EXPECT_EQ(message.cookie().str(), "c0ffee42");
    // log_message returns true here because no message in the table already carries the current
    // logging header.
    EXPECT_TRUE(message.log_message());
    // Starts at -1 so that the check below proves output really set the result to 0.
    int result = -1;
    std::string out = output(&result);
    EXPECT_EQ(result, 0);
    // header() gives the logging header line for the cookie without its line end; the line end in
    // each case comes from the message.
    EXPECT_EQ(out, with_header(GetParam().expected, header("c0ffee42")));
}

// The lambda names each instance after its case, e.g.
// Messages/OutputTest.HeaderAndNoticesGoInPlace/single_plain.
INSTANTIATE_TEST_SUITE_P(Messages, OutputTest, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase> &info) { return info.param.name; });

TEST_F(LoggingTest, MessageWithTheCurrentHeaderPassesUnchanged)
{
    // In the table, true means the header is current. The field name is matched in any case, with
    // or without spaces after the colon, and trailing spaces are ignored. The domain and the
    // cookie must match exactly, and the cookie's case counts.
    set_cookie("c0ffee42\n", 10);
    // A header under another domain or an older cookie does not count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"X-BRONTAL-Logged: example.org c0ffee42", true},
        {"x-brontal-logged:   example.org c0ffee42  ", true},
        {"x-brontal-logged:example.org c0ffee42", true},
        {"X-BRONTAL-Logged: example.org C0FFEE42", false},
        {"X-BRONTAL-Logged: example.org c0ffee41", false},
        {"X-BRONTAL-Logged: example.com c0ffee42", false},
        {"X-BRONTAL-Logged: c0ffee42", false},
    };
    for (const auto &c : cases) {
        std::string text = "Subject: s\n" + c.first + "\n\nbody\n";
        HqMimeMessage &message = load(text);
        // log_message returns false exactly when the message already carries the current header.
        EXPECT_EQ(message.log_message(), !c.second) << c.first;
        // Without a current header, the other header line stays as it is and the new header is
        // still added in place of the blank line, with a plain notice after the body.
        std::string expected = c.second ? text : "Subject: s\n" + c.first + "\n" + header("c0ffee42") + "\nbody\n" + kPlain;
        EXPECT_EQ(output(), expected) << c.first;
    }
}

TEST_F(LoggingTest, WithoutLoggingWantedTheOutputIsACopy)
{
    // The child has no Content-Type and would be treated as text if logging were wanted; since
    // log_message is never called, output is a byte-for-byte copy.
    std::string text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\n";
    load(text);
    EXPECT_EQ(output(), text);
}

// find_tag_offset returns the place of each notice in rising file order with a code per place,
// then -1. The quoted-printable plain part and the base64 HTML part get their place at the next
// boundary line, because the encoded HTML shows no body tag. The quoted-printable HTML part with a
// literal closing body tag gets its place at that tag. The text/calendar part gets none.
TEST_F(LoggingTest, TagOffsetsFollowTheFileOnceEach)
{
    std::string text =
        "Content-Type: multipart/mixed; boundary=out\n\n"
        "--out\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nqp=20text\n"
        "--out\nContent-Type: multipart/alternative; boundary=in\n\n"
        "--in\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\nPGI+eDwvYj4K\n"
        "--in\nContent-Type: text/calendar\n\nBEGIN\n"
        "--in--\n"
        "--out\nContent-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n<body>y</body>\n"
        "--out--\n";
    HqMimeMessage &message = load(text);
    std::vector<std::pair<long, int>> got;
    int code = -1;
    // The cap of 10 ends the loop even if -1 never came, so a walk that keeps repeating fails the
    // comparison instead of hanging.
    for (long offset; (offset = message.find_tag_offset(&code)) >= 0 && got.size() < 10;)
        got.emplace_back(offset, code);
    std::vector<std::pair<long, int>> expected = {
        {static_cast<long>(text.find("--out\nContent-Type: multipart")), 4},
        {static_cast<long>(text.find("--in\nContent-Type: text/calendar")), 3},
        {static_cast<long>(text.find("</body>")), 5},
    };
    EXPECT_EQ(got, expected);
    // Once the walk has ended, a further call still gives -1: it does not start over.
    EXPECT_EQ(message.find_tag_offset(&code), -1);
}

namespace {

// Counts the parts that the notice walk looks at (one "partnum" message each).
struct WalkCounter : HqLogReceiver {
    // Counts only the log texts that contain ", partnum "; the other arguments of receive are
    // ignored.
    long looked = 0;
    void receive(const char *, int, const std::string &text) override
    {
        looked += text.find(", partnum ") != std::string::npos;
    }
};

}  // namespace

TEST_F(LoggingTest, NoticeWalkLooksAtEachPartOnce)
{
    // Parts that get no notice before a nested multipart and after it: a walk
    // that starts again from the first child on each call looks at those
    // thousands of times.
    const int n = 1500;
    // With n = 1500 the tree holds 1500 application parts, one inner alternative with 1500 text
    // parts, and 1500 outer text parts. Not counting the root, that makes 3n + 1 = 4501 parts.
    std::string text = "Content-Type: multipart/mixed; boundary=o\n\n";
    for (int i = 0; i < n; ++i)
        text += "--o\nContent-Type: application/x\n\nbin " + std::to_string(i) + "\n";
    text += "--o\nContent-Type: multipart/alternative; boundary=i\n\n";
    for (int i = 0; i < n; ++i)
        text += "--i\nContent-Type: text/plain\n\ninner " + std::to_string(i) + "\n";
    text += "--i--\n";
    for (int i = 0; i < n; ++i)
        text += "--o\nContent-Type: text/plain\n\nouter " + std::to_string(i) + "\n";
    text += "--o--\n";
    set_cookie("c0ffee42\n", 10);
    HqMimeMessage &message = load(text);
    EXPECT_TRUE(message.log_message());
    WalkCounter counter;
    std::string out = output();
    const long parts = 3L * n + 1;
    // Each part must be looked at at least once and at most twice in all, which allows 4501 to
    // 9002 "partnum" messages.
    EXPECT_GE(counter.looked, parts);
    EXPECT_LE(counter.looked, 2 * parts) << "parts looked at again and again";
    size_t notices = 0;
    // Each search starts one byte past the previous match, so every notice is counted once.
    for (size_t p = out.find(kPlain); p != std::string::npos; p = out.find(kPlain, p + 1))
        ++notices;
    // Only the 2n = 3000 text parts get a notice: the inner ones and the outer ones.
    EXPECT_EQ(notices, 2u * n);
    // The first inner notice must sit before the next inner boundary, and the last outer notice
    // before the closing outer boundary.
    EXPECT_NE(out.find("inner 0\n" + kPlain + "--i\n"), std::string::npos);
    EXPECT_NE(out.find("outer " + std::to_string(n - 1) + "\n" + kPlain + "--o--\n"), std::string::npos);
}

TEST_F(LoggingTest, CookieIsMadeWhenMissingAndKeptWhileFresh)
{
    // No cookie is set before this load, so loading has to make the cookie file, write one cookie
    // line to it and use that cookie.
    HqMimeMessage &first = load("Subject: a\n\nb\n");
    std::string made = read_file(paths_[4]);
    EXPECT_TRUE(qstest::is_cookie_line(made)) << made;
    EXPECT_EQ(first.cookie().str() + "\n", made);
    struct stat st;
    ASSERT_EQ(stat(paths_[4].c_str(), &st), 0);
    // The 0777 mask drops the file type bits, leaving exactly the permission bits 0660.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // At 899 seconds the cookie is still fresh: it is used and the file is left unchanged.
    set_cookie("abcdef012345\n", 899);
    EXPECT_EQ(load("Subject: a\n\nb\n").cookie().str(), "abcdef012345");
    EXPECT_EQ(read_file(paths_[4]), "abcdef012345\n");
}

TEST_F(LoggingTest, CookieOlderThanAllowedIsRenewed)
{
    set_cookie("abcdef012345\n", 1000);
    HqMimeMessage &message = load("Subject: a\n\nb\n");
    std::string renewed = read_file(paths_[4]);
    EXPECT_NE(renewed, "abcdef012345\n");
    EXPECT_TRUE(qstest::is_cookie_line(renewed)) << renewed;
    EXPECT_EQ(message.cookie().str() + "\n", renewed);
    // Only the message copy and the files set up remain: no temporary left.
    EXPECT_EQ(dir_.count(), 3);
}

TEST_F(LoggingTest, UnreadableCookieGivesTheFallback)
{
    // No cookie can be read or made inside a folder that does not exist. places_.cookie_file keeps
    // a pointer into missing_dir, which lives until the test ends.
    std::string missing_dir = dir_.file("absent/hqmail.cookie");
    places_.cookie_file = missing_dir.c_str();
    EXPECT_EQ(load("Subject: a\n\nb\n").cookie().str(), "505918273640071829364");
    EXPECT_EQ(dir_.count(), 2);   // the temporary cookie was removed again
}

TEST_F(LoggingTest, ACookieThatIsNoFileGivesTheFallbackAndIsLeftAlone)
{
    // A FIFO nobody writes to: opening it to read would wait for ever. The
    // message is built in a child under the net (common/boundedwait.h): a
    // read of the cookie that waits fails the test with a line that names it.
    ASSERT_EQ(mkfifo(paths_[4].c_str(), 0644), 0);
    // Whatever the load yields must be the fallback cookie, and the read must not block.
    EXPECT_EQ(telsor_test::RunUnblocked("the read of a cookie that is a FIFO",
                                        [&] { return load("Subject: a\n\nb\n").cookie().str(); }),
              HqMimeMessage::kFallbackCookie);
    struct stat st;
    // lstat looks at the path itself, so this proves the FIFO was neither replaced nor renewed.
    ASSERT_EQ(lstat(paths_[4].c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(LoggingTest, ACookieLineWithANulByteOrNothingGivesTheFallback)
{
    // NUL bytes are what a crash during the cookie's write can leave.
    using namespace std::string_literals;
    // The cases are 24 NUL bytes, a NUL inside the cookie, a NUL before the newline, an empty
    // line, an empty first line before a cookie, and an empty file. Each one gives the fallback
    // cookie.
    for (const std::string &text : {std::string(24, '\0') + "\n", "c0ff\0ee42\n"s, "c0ffee42\0\n"s, "\n"s,
                                    "\nc0ffee42\n"s, ""s}) {
        // The trace shows the text in hex because NUL bytes do not print readably.
        SCOPED_TRACE(qstest::hex(text));
        set_cookie(text, 10);
        HqMimeMessage &message = load("Subject: a\n\nb\n");
        EXPECT_EQ(message.cookie().str(), HqMimeMessage::kFallbackCookie);
        // The return value is not checked; what matters is that the header written next carries
        // the fallback cookie.
        message.log_message();
        EXPECT_EQ(output(), "Subject: a\n" + header(HqMimeMessage::kFallbackCookie) + "\nb\n" + kPlain);
        // The 10-second age makes each file fresh, so it is not renewed even though it gave no
        // usable cookie.
        EXPECT_EQ(read_file(paths_[4]), text) << "a fresh cookie file is left as it is";
    }
}

// A message copy that ends before its last byte has been passed on (the
// file shrank after the tree was built, as a failed read would leave it)
// fails the output: a copy cut short is no copy, logged or not.
TEST_F(LoggingTest, ACopyCutShortFailsTheOutput)
{
    // A 300000-byte body, cut to 200000 bytes only after load, so the cut falls inside the body
    // that the built tree still expects.
    const std::string text = "Subject: big\n\n" + std::string(300000, 'x') + "\n";
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "logged" : "plain");
        set_cookie("c0ffee42\n", 10);
        HqMimeMessage &message = load(text);
        if (logging)
            message.log_message();
        ASSERT_EQ(truncate(dir_.file("message").c_str(), 200000), 0);
        int result = 0;
        std::string out = output(&result);
        EXPECT_EQ(result, HqMimeMessage::kSourceFailed);
        // Only checks that the output is shorter than the message, not where it stops.
        EXPECT_LT(out.size(), text.size());
    }
}

}  // namespace
