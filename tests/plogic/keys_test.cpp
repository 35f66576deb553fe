#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/boundedwait.h"
#include "conio.h"
#include "hqstreamlist.h"
#include "msgwin.h"
#include "pipescreen.h"

namespace {

// Every key that the input gives, until none is left.
std::vector<int> all_keys(PipeScreen &t, const std::string &input)
{
    t.send_keys(input);
    std::vector<int> keys;
    for (int guard = 0; guard < 64 && key_pending(); ++guard)
        keys.push_back(read_key());
    return keys;
}

}  // namespace

TEST(PlKeys, TheKeyTable)
{
    const struct {
        const char *input;
        std::vector<int> keys;
    } table[] = {
        {"a", {'a'}},
        {"\r", {13}},
        {"\n", {13}},                              // mapped
        {"\x7f", {-8}},                            // DEL is backspace
        {"\b", {8}},                               // BS stays
        {"\x1b[A", {-72}}, {"\x1b[B", {-80}}, {"\x1b[C", {-77}}, {"\x1b[D", {-75}},
        {"\x1bOA", {-72}}, {"\x1bOD", {-75}}, {"\x1b[1A", {-72}},
        {"\x1b[1~", {-71}}, {"\x1b[7~", {-71}}, {"\x1b[1^", {-71}},
        {"\x1b[2~", {-82}}, {"\x1b[3~", {-83}}, {"\x1b[4~", {-79}}, {"\x1b[8~", {-79}},
        {"\x1b[5~", {-73}}, {"\x1b[5^", {-132}}, {"\x1b[6~", {-81}}, {"\x1b[6^", {-118}},
        {"\x1b[9~", {-1}},                         // unknown, consumed
        {"\x1b[99999999999999999999~x", {-1, 'x'}},   // a huge number is just unknown
        {"\x1b[1;5C", {-1, '5', 'C'}},
        {"\x1bx", {27, 'x'}},
        {"\xc8", {200}},
        {"\xc8q", {200, 'q'}},
        {"\x1b[A\x1b[B", {-72, -80}},
    };
    for (const auto &row : table) {
        PipeScreen t;
        EXPECT_EQ(all_keys(t, row.input), row.keys) << row.input + 1;
    }
}

TEST(PlKeys, ALoneEscapeWaitsBrieflyForTheRest)
{
    PipeScreen t;
    // The keys' writer stays open: a read that waited for the rest of a
    // sequence beyond its brief wait would wait for ever. The reads run in a
    // child under the net (common/boundedwait.h), which fails the test with
    // a line that names them; the keys come back a line each, how long the
    // first took on the last line.
    const std::string said = telsor_test::RunUnblocked("the reads of a lone escape", [&] {
        t.send_keys("\x1b");
        auto t0 = std::chrono::steady_clock::now();
        std::string keys = std::to_string(_getch()) + "\n";
        const auto waited = std::chrono::steady_clock::now() - t0;

        // The rest of the sequence arrives within the wait: one key. It is
        // sent by a member of the global list that is due at once, which the
        // wait runs while it waits, so it comes inside the wait whatever the
        // load.
        t.send_keys("\x1b");
        HqStream rest;
        rest.setcallback([](HqStream *, void *user) { static_cast<PipeScreen *>(user)->send_keys("[D"); }, &t);
        globallist().append(&rest);
        rest.alarm(0);
        keys += std::to_string(_getch()) + "\n";
        globallist().remove(&rest);
        keys += std::to_string(_getch()) + "\n";
        return keys + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    });
    const size_t last = said.rfind('\n');
    EXPECT_EQ(last == std::string::npos ? said : said.substr(0, last + 1), "27\n-75\n-1\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GE(atol(said.c_str() + last + 1), 90) << "ms before the lone escape came";
}

TEST(PlKeys, AnIncompleteSequenceStaysBufferedUntilItEnds)
{
    PipeScreen t;
    // The keys' writer stays open: a read that waited for the sequence's end
    // would wait for ever. The reads run in a child under the net (common/
    // boundedwait.h), which fails the test with a line that names them.
    const std::string said = telsor_test::RunUnblocked("the reads of an incomplete sequence", [&] {
        t.send_keys("\x1b[2");
        std::string keys = std::to_string(_getch());
        keys += key_pending() ? ", pending" : ", none pending";
        keys += ", " + std::to_string(_getch());
        t.send_keys("~");
        keys += ", " + std::to_string(_getch());
        return keys + ", " + std::to_string(_getch());
    });
    EXPECT_EQ(said, "-1, none pending, -1, -82, -1");
}

TEST(PlKeys, CtrlLRepaintsTheWholeScreen)
{
    PipeScreen t;
    pl_screen().refresh();
    t.take_output();
    t.send_keys("\x0c");
    EXPECT_EQ(read_key(), 12);
    EXPECT_NE(t.take_output().find("\033[2J"), std::string::npos);
}

TEST(PlKeys, AFailedTerminalGivesMinusOne)
{
    PipeScreen t;
    t.send_keys("k");
    t.hang_up();
    EXPECT_EQ(wait_key(), 'k');
    EXPECT_EQ(wait_key(), -1);
    EXPECT_FALSE(pl_screen().isok());
    EXPECT_EQ(_getch(), -1);
}

TEST(PlKeys, WaitKeyServicesTheGlobalListWhileWaiting)
{
    PipeScreen t;
    HqStream timer;
    struct Ctx {
        PipeScreen *t;
        int runs;
    } ctx = {&t, 0};
    timer.setcallback([](HqStream *s, void *user) {
        auto *c = static_cast<Ctx *>(user);
        if (++c->runs == 3)
            c->t->send_keys("z");
        else
            s->alarm(5);
    }, &ctx);
    globallist().append(&timer);
    timer.alarm(5);
    // The key comes only from the list's member: a wait that did not run it
    // would wait for ever. It runs in a child under the net (common/
    // boundedwait.h), which fails the test with a line that names it.
    const std::string said = telsor_test::RunUnblocked("the wait for a key the global list brings", [&] {
        const int key = wait_key();
        return "key " + std::to_string(key) + " after " + std::to_string(ctx.runs) + " runs";
    });
    EXPECT_EQ(said, "key " + std::to_string('z') + " after 3 runs");
    globallist().remove(&timer);
}

TEST(PlKeys, MapKey)
{
    EXPECT_EQ(map_key(10), 13);
    EXPECT_EQ(map_key(127), -8);
    EXPECT_EQ(map_key(8), 8);
    EXPECT_EQ(map_key(-72), -72);
    EXPECT_EQ(map_key('a'), 'a');
}

TEST(PlKeys, InputPendingLooksWithoutRefreshing)
{
    PipeScreen t;
    pl_screen().refresh();
    t.take_output();
    pl_screen().cell(3, 3) = PlCell{'q', 7};
    EXPECT_FALSE(input_pending());
    t.send_keys("a");
    EXPECT_TRUE(input_pending());
    EXPECT_EQ(t.take_output(), "");            // the cell is not sent yet
    EXPECT_TRUE(key_pending());
    EXPECT_NE(t.take_output(), "");
    EXPECT_EQ(read_key(), 'a');
    EXPECT_FALSE(input_pending());
}

namespace {

// The wait in progress, for the line of a wait that never ended.
const char *volatile g_waiting = "";

// A quit requested by a signal 50 ms into a wait that no key ends: each
// wait that does not end sets a bit of the result. A wait that never ends
// is ended by the alarm set at the request, a minute later, with a line
// that names it and the status 16.
int waits_after_a_quit_request()
{
    PipeScreen t;
    signal(SIGALRM, [](int) {
        request_quit();
        signal(SIGALRM, [](int) {
            const char *const line[] = {"blocked: ", g_waiting, " had not ended a minute after the quit request\n"};
            for (const char *part : line)
                if (write(2, part, strlen(part)) < 0)
                    break;
            _exit(16);
        });
        alarm(60);
    });
    struct itimerval soon = {{0, 0}, {0, 50000}};
    setitimer(ITIMER_REAL, &soon, nullptr);
    g_waiting = "the wait for a key";
    int result = wait_key() == -1 ? 0 : 1;
    t.send_keys("yy");                         // keys are there, and still nothing waits for them
    g_waiting = "the message box's wait";
    MsgWin box("Really?", "Ask");
    if (box.wait("yn") != 0)
        result |= 4;
    g_waiting = "the line editor";
    char buf[8];
    if (edit_line(5, buf, "") != -1)
        result |= 8;
    return result;
}

}  // namespace

TEST(PlKeysDeathTest, AQuitRequestEndsEveryWaitForAKey)
{
    // The request lasts for the rest of the program: it is made in a child.
    EXPECT_EXIT(exit(waits_after_a_quit_request()), testing::ExitedWithCode(0), "");
}
