/*
 * Parses messages into a temporary folder, flags parts as infected or suspicious, and compares the
 * copy that qstest::dump makes with exact expected text. When skipping is asked for, flagged parts
 * are left out. A multipart whose children are all flagged gets one notice line in place of its
 * children, and a flagged root gives empty output. Without skipping, the flags are ignored. The
 * expected texts also pin the layout: the preamble and epilogue are dropped, and extra line ends
 * are written around the boundaries in the message's own line-end style. The last test checks that
 * a source file cut short makes dump_to_file return -1.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testutil.h"

using qstest::dump;
using qstest::parse;
using qstest::TempDir;

namespace {

const std::string kHead = "Subject: s\nContent-Type: multipart/mixed; boundary=\"b\"\n";
// The preamble and epilogue lines here appear in no expected dump.
const std::string kMessage = kHead +
                             "\npreamble\n--b\nContent-Type: text/plain\n\none\n"
                             "--b\nContent-Type: application/x\n\ntwo\n--b--\nepilogue\n";
// Written in place of a multipart's children when every child is left out; in a CRLF message its
// line ends become "\r\n".
const std::string kAllInfected = "\nAll subparts of this MIME message are infected with a virus.\n";

}  // namespace

TEST(MimeDump, CopiesWithAndWithoutFlaggedParts)
{
    const std::string one = "Content-Type: text/plain\n\none\n";
    const std::string two = "Content-Type: application/x\n\ntwo\n";
    // flag_first marks the first child infected, flag_second marks the second suspicious,
    // flag_root marks the root infected, and skip is passed to dump.
    struct Case {
        const char *name;
        bool flag_first, flag_second, flag_root, skip;
        std::string expected;
    } cases[] = {
        {"nothing flagged", false, false, false, true,
         kHead + "\n\n" + "\n--b\n" + one + "\n--b\n" + two + "\n\n--b--\n\n"},
        {"first infected, skipped", true, false, false, true, kHead + "\n\n" + "\n--b\n" + two + "\n\n--b--\n\n"},
        {"second flagged, skipped", false, true, false, true, kHead + "\n\n" + "\n--b\n" + one + "\n\n--b--\n\n"},
        {"all flagged, skipped", true, true, false, true, kHead + "\n\n" + kAllInfected},
        {"all flagged, not skipped", true, true, false, false,
         kHead + "\n\n" + "\n--b\n" + one + "\n--b\n" + two + "\n\n--b--\n\n"},
        {"root flagged, skipped", false, false, true, true, ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        auto root = parse(dir, kMessage);
        ASSERT_EQ(root->children().size(), 2u);
        // Flags are set to false explicitly too, on a fresh parse for each case, so no case sees
        // another case's flags.
        root->children()[0]->set_infected(c.flag_first);
        root->children()[1]->set_suspicious(c.flag_second);
        root->set_infected(c.flag_root);
        EXPECT_EQ(dump(*root, c.skip), c.expected) << c.name;
    }
}

TEST(MimeDump, LeavesAndMessageParts)
{
    TempDir dir;
    const std::string leaf = "Content-Type: text/plain\n\nhello\nworld\n";
    auto part = parse(dir, leaf);
    part->set_infected(true);
    // A flagged leaf with skipping yields nothing; without skipping it is copied exactly.
    EXPECT_EQ(dump(*part, true), "");
    EXPECT_EQ(dump(*part, false), leaf);

    const std::string msg = "Content-Type: message/rfc822\n\nFrom: x\n\nbody\n";
    auto m = parse(dir, msg, "msg");
    // The header block, its one blank line, then the embedded message whole.
    EXPECT_EQ(dump(*m, false), msg);
    m->message_child()->set_suspicious(true);
    // With the embedded message flagged, only the rfc822 part's header block and its blank line
    // remain.
    EXPECT_EQ(dump(*m, true), "Content-Type: message/rfc822\n\n");

    // A multipart whose boundary never occurs is copied whole.
    const std::string lost = "Content-Type: multipart/mixed; boundary=zz\n\nno parts here\n";
    auto l = parse(dir, lost, "lost");
    EXPECT_EQ(dump(*l, true), lost);
}

TEST(MimeDump, NestedPartsLeaveOutOnlyTheFlaggedOnes)
{
    TempDir dir;
    const std::string text =
        "Content-Type: multipart/mixed; boundary=o\n\n"
        "--o\nContent-Type: multipart/alternative; boundary=i\n\n--i\n\nA\n--i\n\nB\n--i--\n\n"
        "--o\n\nC\n--o--\n";
    auto root = parse(dir, text);
    ASSERT_EQ(root->children().size(), 2u);
    ASSERT_EQ(root->children()[0]->children().size(), 2u);
    // Only B, the second inner child, is flagged: it is dropped, and A and the outer part C stay.
    root->children()[0]->children()[1]->set_infected(true);
    EXPECT_EQ(dump(*root, true),
              "Content-Type: multipart/mixed; boundary=o\n\n\n"
              "\n--o\nContent-Type: multipart/alternative; boundary=i\n\n\n"
              "\n--i\n\nA\n"
              "\n\n--i--\n\n"
              "\n--o\n\nC\n"
              "\n\n--o--\n\n");
    // Now both inner children are flagged, so kAllInfected replaces the inner children and their
    // closing boundary. The inner multipart's header and the outer parts are still written.
    root->children()[0]->children()[0]->set_suspicious(true);
    EXPECT_EQ(dump(*root, true),
              "Content-Type: multipart/mixed; boundary=o\n\n\n"
              "\n--o\nContent-Type: multipart/alternative; boundary=i\n\n\n" +
                  kAllInfected +
                  "\n--o\n\nC\n"
                  "\n\n--o--\n\n");
}

TEST(MimeDump, CrLfMessagesAreCopiedWithTheirOwnLineEnds)
{
    TempDir dir;
    const std::string text =
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: x\r\nSubject: inner\r\n\r\nbody\r\n"
        "--b\r\nContent-Type: application/x\r\n\r\ntwo\r\n--b--\r\n";
    auto root = parse(dir, text);
    ASSERT_EQ(root->children().size(), 3u);
    // The third child is dropped, while the embedded message in the second child is copied whole
    // with its own CRLF line ends.
    root->children()[2]->set_infected(true);
    EXPECT_EQ(dump(*root, true),
              "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n\r\n"
              "\r\n--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
              "\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: x\r\nSubject: inner\r\n\r\nbody\r\n"
              "\r\n\r\n--b--\r\n\r\n");
    // With the third child still infected, flagging the other two leaves every child flagged, so
    // only the notice follows the header.
    root->children()[0]->set_suspicious(true);
    root->children()[1]->set_suspicious(true);
    EXPECT_EQ(dump(*root, true),
              "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n\r\n"
              "\r\nAll subparts of this MIME message are infected with a virus.\r\n");
}

// A part whose bytes cannot all be read (the file shrank after the tree was
// built, as a failed read would leave it) fails the copy instead of passing
// for the part.
TEST(MimeDump, ACopyCutShortFails)
{
    TempDir dir;
    const std::string big = std::string(300000, 'y') + "\n";
    const std::string text = kHead + "\n--b\nContent-Type: text/plain\n\none\n--b\nContent-Type: application/x\n\n" +
                             big + "--b--\n";
    auto root = parse(dir, text);
    ASSERT_EQ(root->children().size(), 2u);
    // 200000 bytes falls inside the second child's 300000-byte body, after the tree was built from
    // the full file.
    ASSERT_EQ(truncate(dir.file("message").c_str(), 200000), 0);
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    // Only the -1 result is checked; what reached the memory stream is not examined.
    EXPECT_EQ(root->dump_to_file(out, false), -1);
    fclose(out);
    // open_memstream's buffer belongs to the caller and is freed after fclose.
    free(buf);
}

