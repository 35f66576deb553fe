// The real textconsole as a person at the appliance's terminal sees it: tmux
// runs it in an 80 x 24 pane inside a sandbox whose appliance paths hold
// fakes (sandbox.h); keys go in with send-keys, the screen comes back with
// capture-pane, and the fakes' logs tell what reached the configuration
// daemon and which commands ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace {

const char *const fixture_config =
    "cfg/global/hostname=mailgate\n"
    "cfg/global/domain=example.org\n"
    "cfg/global/Have Disk=0\n"
    "cfg/eth0/exists=1\n"
    "cfg/eth0/ipaddr=192.168.7.20\n"
    "cfg/eth0/netmask=255.255.255.0\n"
    "cfg/eth0/dhcpd=0\n"
    "cfg/eth1/exists=1\n"
    "cfg/eth1/ipaddr=10.20.0.1\n"
    "cfg/eth1/netmask=255.255.0.0\n";

// The fixture's configuration, served by a daemon with these options, to
// the shipped console: 5 s for the daemon's connection and answers, and a
// read for the screen given up when a key has waited a tenth of a second.
SandboxSetup usual(const std::vector<std::string> &daemon_options = {})
{
    SandboxSetup s;
    s.config = fixture_config;
    s.daemon_options = daemon_options;
    return s;
}

class Console : public testing::Test {
protected:
    std::unique_ptr<ConsoleSandbox> box;
};

// The key tests run the console built to wait 2 minutes for the daemon
// (SandboxSetup::Build::long_answers). A key that comes while the console waits
// for a daemon that does not answer gives that wait up after a tenth of a
// second and shows at once; a key held until the wait ran out would show
// only after the 2 minutes, less the moment it came after the wait began.
// A sound key shows within a few seconds even in the emulated build on a
// busy machine, so a key that takes a quarter of the limit waited.
const long long kLongAnswerMs = LONGWAIT_ANSWER_MS;
const long long kHeldKeyMs = kLongAnswerMs / 4;

SandboxSetup long_waits(SandboxSetup s)
{
    s.build = SandboxSetup::Build::long_answers;
    return s;
}

// Starts the console in a fresh sandbox and waits for its start-up note.
// With `key_under_the_first_mount`, for the long-waiting console and a
// daemon that does not answer, whose first mount waits until a key comes:
// a key is typed under the mount's box, which must give the wait up and let
// the note show.
#define START_CONSOLE_TYPING(setup, key_under_the_first_mount)                                \
    do {                                                                                      \
        box.reset(new ConsoleSandbox(setup));                                                 \
        if (!box->why_skipped().empty())                                                      \
            GTEST_SKIP() << box->why_skipped();                                               \
        ASSERT_TRUE(box->started()) << box->setup_log();                                      \
        if (key_under_the_first_mount) {                                                      \
            ASSERT_TRUE(box->wait_for("Reading Configuration..."))                            \
                << box->screen() << box->setup_log();                                         \
            box->keys("x");                                                                   \
        }                                                                                     \
        ASSERT_TRUE(box->wait_for("Use Cordane Instead"))                                     \
            << (key_under_the_first_mount ? "the key under the first mount's box did not "    \
                                            "end its wait\n" : "")                            \
            << box->screen() << box->setup_log();                                             \
        ASSERT_FALSE(box->exists("refused"));                                                 \
    } while (0)
#define START_CONSOLE(setup) START_CONSOLE_TYPING(setup, false)
#define START_CONSOLE_WITH_A_KEY_UNDER_THE_FIRST_MOUNT(setup) START_CONSOLE_TYPING(setup, true)

// Dismisses the note and waits for the menu with the configuration shown.
// Keys typed in the note's first half second are dropped on purpose, so a
// key that does nothing on the menu is typed until the note goes.
#define PAST_THE_NOTE()                                                                        \
    do {                                                                                       \
        bool gone = poll_until([&] {                                                           \
            box->keys("x");                                                                    \
            return box->wait_for("Use Cordane Instead", true, 0.3);                           \
        });                                                                                    \
        ASSERT_TRUE(gone) << box->blocked("taken its note away at a key") << "\n"             \
                          << box->screen();                                                    \
        ASSERT_TRUE(box->wait_for("Main Menu")) << box->screen();                              \
    } while (0)

// Waits until one screen shows every text of `texts` with no retry box over
// it, by default the fixture's settings as the daemon holds them (its host
// line and eth1, read first and nearly last for the Settings window). A
// try's "Please Wait" box covers part of the settings while it stands (half
// a second every 6 s without a daemon, the connect's wait with a wedged
// one), so a screen read while one stands misses what it covers. A key
// that gave up a read for the screen (a busy machine may keep the daemon's
// answer back a tenth of a second while a key waits) leaves the defaults in
// Settings until the next try of the mount, a few seconds on, so a test
// that has typed keys on the menu waits for this before it reads the
// settings from the screen, or before an action that is to find the mount
// in place (one that a key has given up the action mounts anew itself).
testing::AssertionResult ScreenShows(const ConsoleSandbox &box,
                                     const std::vector<std::string> &texts = {"   mailgate.example.org",
                                                                              "   eth1: 10.20.0.1/16"})
{
    std::string s, missing;
    if (poll_until([&] {
            s = box.screen();
            missing = s.find("Reading Configuration...") != std::string::npos ? " (the retry box covers it)" : "";
            for (const std::string &text : texts)
                if (s.find(text) == std::string::npos)
                    missing += " \"" + text + "\"";
            return missing.empty();
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << box.blocked("shown" + missing) << "\n" << s;
}

// One SIGTERM ends the console: status 0, the terminal in its saved mode.
#define ENDS_ON_ONE_SIGTERM()                                   \
    do {                                                        \
        box->signal_console("TERM");                            \
        ASSERT_TRUE(box->ended()) << box->screen();             \
        EXPECT_EQ(box->file("status"), "0\n");                  \
        EXPECT_EQ(box->file("after"), box->file("before"));     \
    } while (0)

// Runs a menu entry by its hot key and waits for the question's text.
#define ASK(hotkey, text)                                          \
    do {                                                           \
        box->keys(hotkey);                                         \
        ASSERT_TRUE(box->wait_for(text)) << box->screen();         \
    } while (0)

// Runs the address change or the DHCP switch by its hot key up to its
// question: with `typed` (not null) entered in the address dialog first.
#define TO_THE_QUESTION(hotkey, typed, question)                         \
    do {                                                                 \
        ASK(hotkey, (typed) ? "New IP Address" : (question));            \
        if (typed) {                                                     \
            box->keys(typed);                                            \
            box->key("Enter");                                           \
            ASSERT_TRUE(box->wait_for(question)) << box->screen();       \
        }                                                                \
    } while (0)

// A notice: its text comes in a frame with its title, and the dismiss key
// takes it away (gone: the start of the text, no longer on the screen).
#define NOTICE(text, title, dismiss, gone)                         \
    do {                                                           \
        ASSERT_TRUE(box->wait_for(text)) << box->screen();         \
        EXPECT_TRUE(box->shows(title)) << box->screen();           \
        box->key(dismiss);                                         \
        ASSERT_TRUE(box->wait_for(gone, true)) << box->screen();   \
    } while (0)

// The index of the menu entry shown selected, or -1 when none is. The
// selected entry is drawn black on PC red (which the console sends as ANSI
// cyan, as it sends the frame's lines) across the menu's whole width; the
// retry box, centred on the screen, may cover its start, so the entry is
// known by its row: the title " Main Menu " is on the row above the first.
// capture-pane -e gives the pane's colours as SGR sequences.
int selected_index(const ConsoleSandbox &box)
{
    struct Row {
        std::string text;
        bool selected = false;   // a cell of it is on cyan
    };
    const std::string s = box.tmux("capture-pane -e -p -t console");
    std::vector<Row> rows(1);
    int background = 49;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\033' && i + 1 < s.size() && s[i + 1] == '[') {
            const size_t end = s.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
            if (end == std::string::npos)
                break;
            std::vector<int> params;
            std::istringstream in(s.substr(i + 2, end - i - 2));
            for (std::string p; std::getline(in, p, ';');)
                params.push_back(atoi(p.c_str()));
            for (size_t k = 0; s[end] == 'm' && k < std::max<size_t>(params.size(), 1); ++k) {
                const int p = params.empty() ? 0 : params[k];
                if (p == 0 || p == 49)
                    background = 49;
                else if (p >= 40 && p <= 47)
                    background = p;
                else if ((p == 38 || p == 48) && k + 1 < params.size())
                    k += params[k + 1] == 5 ? 2 : 4;   // 256 colours or RGB
            }
            i = end;
        } else if (s[i] == '\n') {
            rows.emplace_back();
        } else if (static_cast<unsigned char>(s[i]) >= ' ') {   // not the shifts in and out of line drawing
            rows.back().text += s[i];
            rows.back().selected = rows.back().selected || background == 46;
        }
    }
    for (size_t title = 0; title < rows.size(); ++title) {
        if (rows[title].text.find(" Main Menu ") == std::string::npos)
            continue;
        for (size_t entry = 0; entry < 10 && title + 1 + entry < rows.size(); ++entry)
            if (rows[title + 1 + entry].selected)
                return static_cast<int>(entry);
        break;
    }
    return -1;
}

// The SET lines of the fake daemon's log: what reached it.
std::string WritesOf(const ConsoleSandbox &box)
{
    std::string sets;
    std::istringstream log(box.file("writes.log"));
    for (std::string line; std::getline(log, line);)
        if (line.compare(0, 4, "SET ") == 0)
            sets += line + "\n";
    return sets;
}

long long steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Retry boxes drawn so far: the pane's output, which tmux copies into
// "pane.out" of the test's folder once watch_the_pane() ran, holds the
// box's title each time the box is drawn.
void watch_the_pane(const ConsoleSandbox &box) { box.tmux("pipe-pane -o -t console 'cat >> /sandbox/pane.out'"); }

int boxes_drawn(const ConsoleSandbox &box)
{
    const std::string out = box.file("pane.out");
    int n = 0;
    for (size_t at = out.find(" Please Wait "); at != std::string::npos; at = out.find(" Please Wait ", at + 1))
        ++n;
    return n;
}

// A person who walks through the menu, down to its last entry, up to its
// first and down again, a key every half second (or, when a key takes
// longer to show, as soon as it has shown), until `boxes` more retry boxes
// have been drawn, and one key more. Every key must move the selection one
// entry, without waiting for the daemon; the time each took to show, in
// milliseconds, goes to `took`. The walk stops at the first key that
// waited. For the long-waiting console (kHeldKeyMs).
void walk_the_menu(const ConsoleSandbox &box, int boxes, std::vector<long long> *took)
{
    int index = selected_index(box);
    ASSERT_GE(index, 0) << box.tmux("capture-pane -e -p -t console");
    const int before = boxes_drawn(box);
    int step = index == 9 ? -1 : 1;
    for (bool last = false; !last;) {
        last = boxes_drawn(box) - before >= boxes;
        if (index + step < 0 || index + step > 9)
            step = -step;
        index += step;
        const long long sent = steady_ms();
        box.key(step > 0 ? "Down" : "Up");
        // A key that waited for the daemon (an answer, or a connection under
        // the retry box) would take nearly the whole of that wait's limit.
        const bool shown = poll_until([&] { return selected_index(box) == index; }, kHeldKeyMs / 1000.0);
        took->push_back(steady_ms() - sent);
        ASSERT_TRUE(shown) << "key " << took->size() << " did not show within " << kHeldKeyMs
                           << " ms: it waited for the daemon, or it was lost (entry " << index
                           << " is not selected)\n" << box.screen();
        while (steady_ms() < sent + 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST_F(Console, StartsWithTheNoteTheFrameAndTheFilledWindows)
{
    START_CONSOLE(usual());
    std::string s = box->screen();
    EXPECT_NE(s.find("NOTE: This text-mode interface is needed mainly for"), std::string::npos) << s;
    EXPECT_NE(s.find("Press ENTER to continue..."), std::string::npos) << s;
    PAST_THE_NOTE();
    ASSERT_TRUE(ScreenShows(*box, {"UpTime: 1 day + 1:01:01", " CALIDOR Version 4.1 #18",
                                   " [ENTER] Select   [ESC] Go Back", " Status ", " Settings ", " Main Menu ",
                                   "x   calidor.example.com   x", "x     All systems go      x", " Server Name:",
                                   "   mailgate.example.org", " Cordane:", "   https://192.168.7.20:8043",
                                   " DHCP Server: DISABLED", " IP Addresses:", "   eth0: 192.168.7.20/24",
                                   "   eth1: 10.20.0.1/16", "   eth2: N/A", "   eth5: N/A", " VIEW: Startup Messages",
                                   " VIEW: Log Messages", " IP Address", " Disk Install", " Quit"}));
    s = box->screen();
    EXPECT_EQ(s.find("Connecting..."), std::string::npos) << s;
    EXPECT_EQ(s.find("_"), std::string::npos) << s;   // hot-key marks are not shown
}

TEST_F(Console, EscapeAndYesQuitsWithTheTerminalBackInItsMode)
{
    START_CONSOLE(usual());
    PAST_THE_NOTE();
    ASK("\033", "Really quit? (y/n)");
    box->keys("n");
    ASSERT_TRUE(box->wait_for("Really quit?", true)) << box->screen();
    EXPECT_FALSE(box->exists("status"));
    ASK("Q", "Really quit? (y/n)");             // the hot key ignores case
    box->keys("y");
    ASSERT_TRUE(box->ended()) << box->screen();
    EXPECT_EQ(box->file("status"), "0\n");
    EXPECT_EQ(box->file("after"), box->file("before"));
    ASSERT_TRUE(box->wait_for("CONSOLE ENDED")) << box->screen();
    std::string s = box->screen();
    EXPECT_NE(s.find(" icanon"), std::string::npos) << s;   // stty -a in the pane: cooked again
    EXPECT_NE(s.find(" echo "), std::string::npos) << s;
    EXPECT_EQ(s.find("Main Menu"), std::string::npos) << s;
    EXPECT_EQ(box->file("writes.log"), "");
}

TEST_F(Console, SigtermEndsItCleanly)
{
    START_CONSOLE(usual());
    PAST_THE_NOTE();
    ASSERT_TRUE(box->exists("console.pid"));
    box->inside("kill -TERM $(cat /sandbox/console.pid)");
    ASSERT_TRUE(box->ended()) << box->screen();
    EXPECT_EQ(box->file("status"), "0\n");
    EXPECT_EQ(box->file("after"), box->file("before"));
    ASSERT_TRUE(box->wait_for("CONSOLE ENDED")) << box->screen();
    EXPECT_EQ(box->screen().find("Main Menu"), std::string::npos) << box->screen();
}

TEST_F(Console, ChangeIpAddressWritesTheThreeKeys)
{
    START_CONSOLE(usual());
    PAST_THE_NOTE();
    ASSERT_TRUE(ScreenShows(*box));
    // ESC in the editor changes nothing.
    ASK("i", "New IP Address");
    ASSERT_TRUE(box->wait_for("192.168.7.20/24")) << box->screen();
    EXPECT_NE(box->screen().find(" Enter a new primary IP address with"), std::string::npos);
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("New IP Address", true)) << box->screen();

    const struct {
        const char *typed, *question, *writes, *shown;
    } table[] = {
        {"10.1.2.3/16", "Really change the address to 10.1.2.3/16? (y/n)",
         "SET cfg/eth0/ipaddr=10.1.2.3\nSET cfg/eth0/netmask=255.255.0.0\nSET cfg/eth0/auto adjust=0\n",
         "eth0: 10.1.2.3/16"},
        {"10.0.0.5", "Really change the address to 10.0.0.5/24? (y/n)",
         "SET cfg/eth0/ipaddr=10.0.0.5\nSET cfg/eth0/netmask=255.255.255.0\nSET cfg/eth0/auto adjust=0\n",
         "eth0: 10.0.0.5/24"},
        {"10.0.0.9/", "Really change the address to 10.0.0.9/24? (y/n)",
         "SET cfg/eth0/ipaddr=10.0.0.9\nSET cfg/eth0/netmask=255.255.255.0\nSET cfg/eth0/auto adjust=0\n",
         "eth0: 10.0.0.9/24"},
    };
    std::string log;
    for (const auto &row : table) {
        ASK("i", "New IP Address");
        box->keys(row.typed);                   // typing replaces the offered text
        box->key("Enter");
        ASSERT_TRUE(box->wait_for(row.question)) << row.typed << "\n" << box->screen();
        EXPECT_EQ(box->file("writes.log"), log);   // nothing before the answer
        box->keys("y");
        log += row.writes;
        ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == log; })) << box->file("writes.log");
        ASSERT_TRUE(box->wait_for(row.shown)) << box->screen();   // Settings follow the change
    }
    EXPECT_TRUE(box->shows("https://10.0.0.9:8043")) << box->screen();

    // 'n' to the question writes nothing.
    ASK("i", "New IP Address");
    box->keys("10.9.9.9/8");
    box->key("Enter");
    ASSERT_TRUE(box->wait_for("Really change the address to 10.9.9.9/8? (y/n)")) << box->screen();
    box->keys("n");
    ASSERT_TRUE(box->wait_for("Really change", true)) << box->screen();
    EXPECT_EQ(box->file("writes.log"), log);
}

// The console takes no locale from its environment: under a Turkish one,
// where "I" and "i" are no case pair, both open the IP address entry and
// "Y" answers its question, as in the C locale.
TEST_F(Console, HotKeysAreTheSameUnderATurkishLocale)
{
    SandboxSetup s = usual();
    s.environment = "LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8";
    START_CONSOLE(s);
    PAST_THE_NOTE();
    ASSERT_TRUE(ScreenShows(*box));
    for (const char *key : {"I", "i"}) {
        ASK(key, "New IP Address");
        box->key("Escape");
        ASSERT_TRUE(box->wait_for("New IP Address", true)) << key << "\n" << box->screen();
    }
    ASK("I", "New IP Address");
    box->keys("10.0.0.5");
    box->key("Enter");
    ASSERT_TRUE(box->wait_for("Really change the address to 10.0.0.5/24? (y/n)")) << box->screen();
    box->keys("Y");
    ASSERT_TRUE(poll_until([&] { return box->file("writes.log").find("10.0.0.5") != std::string::npos; }))
        << box->file("writes.log");
}

TEST_F(Console, DhcpToggleWritesBackOrNothingOnEscape)
{
    START_CONSOLE(usual());
    PAST_THE_NOTE();
    ASSERT_TRUE(ScreenShows(*box));
    ASK("d", "The DHCP server is currently DISABLED.");
    EXPECT_TRUE(box->shows("Enable DHCP server? (y/n)")) << box->screen();
    EXPECT_TRUE(box->shows(" Change DHCP Server Setting ")) << box->screen();
    box->keys("n");                             // the value read is written back
    ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == "SET cfg/eth0/dhcpd=0\n"; }))
        << box->file("writes.log");

    ASK("d", "The DHCP server is currently DISABLED.");
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("currently DISABLED", true)) << box->screen();
    ASK("d", "The DHCP server is currently DISABLED.");
    box->keys("Y");                             // upper case counts
    ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == "SET cfg/eth0/dhcpd=0\nSET cfg/eth0/dhcpd=1\n"; }))
        << box->file("writes.log");
    ASSERT_TRUE(box->wait_for(" DHCP Server: ENABLED (eth0)")) << box->screen();

    ASK("d", "The DHCP server is currently ENABLED.");
    EXPECT_TRUE(box->shows("Disable DHCP server? (y/n)")) << box->screen();
    box->keys("y");
    ASSERT_TRUE(box->wait_for(" DHCP Server: DISABLED")) << box->screen();
    EXPECT_EQ(box->file("writes.log"), "SET cfg/eth0/dhcpd=0\nSET cfg/eth0/dhcpd=1\nSET cfg/eth0/dhcpd=0\n");
}

// Slow: the console waits 30 s after starting the command.
TEST_F(Console, SlowZapRunsTheCommandAfterTwoSecondsClearsTheScreenAndEndsAfterItsWait)
{
    START_CONSOLE(usual());
    PAST_THE_NOTE();
    ASK("z", "Really zap? (y/n)");
    EXPECT_TRUE(box->shows("ALL CONFIGURATION INFORMATION WILL BE LOST!!")) << box->screen();
    box->keys("n");
    ASSERT_TRUE(box->wait_for("Really zap?", true)) << box->screen();
    ASK("z", "Really zap? (y/n)");
    auto answered = std::chrono::steady_clock::now();
    box->keys("y");
    // The screen is cleared: the frame goes, and nothing of the menu stays.
    ASSERT_TRUE(box->wait_for("CALIDOR", true)) << box->screen();
    EXPECT_EQ(box->screen().find("Main Menu"), std::string::npos) << box->screen();
    ASSERT_TRUE(poll_until([&] { return box->file("calls.log") == "zap -f\n"; })) << box->file("calls.log");
    EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(1800));
    EXPECT_FALSE(box->exists("status"));        // still waiting before it ends
    ASSERT_TRUE(box->ended(30 + kEventSeconds)) << box->screen();
    EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::seconds(29));
    EXPECT_EQ(box->file("status"), "0\n");
    EXPECT_EQ(box->file("after"), box->file("before"));
}

TEST_F(Console, NetscanUnzapAndRebootRunTheirCommandAndLeave)
{
    const struct {
        const char *hotkey, *question, *call;
    } table[] = {
        {"n", "Really netscan? (y/n)", "netscan -f\n"},
        {"u", "Really unzap? (y/n)", "unzap -f\n"},
        {"r", "Really reboot? (y/n)", "reboot \n"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.call);
        SandboxSetup setup = usual();
        setup.disk_ini_old = true;
        START_CONSOLE(setup);
        PAST_THE_NOTE();
        ASK(row.hotkey, row.question);
        auto answered = std::chrono::steady_clock::now();
        box->keys("y");
        ASSERT_TRUE(box->wait_for("CALIDOR", true)) << box->screen();   // cleared, frame gone
        EXPECT_EQ(box->screen().find("Main Menu"), std::string::npos) << box->screen();
        ASSERT_TRUE(poll_until([&] { return box->file("calls.log") == row.call; })) << box->file("calls.log");
        EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(1800));
        EXPECT_FALSE(box->exists("status"));
    }
}

TEST_F(Console, UnzapNeedsAnOldConfiguration)
{
    START_CONSOLE(usual());
    PAST_THE_NOTE();
    ASK("u", "Sorry, unzap is impossible: no old configuration exists!");
    box->keys("y");                             // not a key of a notice
    NOTICE("Sorry, unzap is impossible: no old configuration exists!", " Can't Unzap ", "Enter", "Sorry, unzap");

    // The saved configuration of the boot disk is enough.
    SandboxSetup setup = usual();
    setup.bootdisk_ini_old = true;
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    ASK("u", "Really unzap? (y/n)");
    EXPECT_TRUE(box->shows(" Unzap Configuration ")) << box->screen();
    box->keys("n");
    ASSERT_TRUE(box->wait_for("Really unzap?", true)) << box->screen();
    EXPECT_TRUE(box->shows("Main Menu"));
    EXPECT_EQ(box->file("calls.log"), "");
}

TEST_F(Console, DiskInstallBranches)
{
    START_CONSOLE(usual());                     // "Have Disk" is 0
    PAST_THE_NOTE();
    ASK("K", "Install currently running version across disk(s)? (y/n)");
    box->keys("n");
    ASSERT_TRUE(box->wait_for("Install currently", true)) << box->screen();
    ASK("k", "Install currently running version across disk(s)? (y/n)");
    box->keys("y");
    NOTICE("Please configure your disk(s) in Cordane first.", " Disk(s) Not Configured ", "Escape", "Please configure");

    SandboxSetup setup = usual();
    setup.config += "cfg/global/Have Disk=1\n";
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    ASSERT_TRUE(ScreenShows(*box));
    ASK("k", "Install currently running version across disk(s)? (y/n)");
    box->keys("y");
    NOTICE("Please boot from CD before attempting a disk install.", " Boot CD Not Detected ", "Enter",
           "Please boot from CD");
    EXPECT_EQ(box->file("calls.log"), "");

    box->inside("touch /tmp/bootcd");
    ASK("k", "Install currently running version across disk(s)? (y/n)");
    box->keys("y");
    ASSERT_TRUE(box->wait_for("Install done.")) << box->screen();
    std::string s = box->screen();
    EXPECT_NE(s.find(" HD Install Messages "), std::string::npos) << s;
    EXPECT_NE(s.find("Results of Hard Drive Install:"), std::string::npos) << s;
    EXPECT_NE(s.find("Mirroring to disk..."), std::string::npos) << s;
    ASSERT_TRUE(box->wait_for("** Press ESC to close this window.")) << box->screen();
    EXPECT_EQ(box->file("calls.log"), "mirror-hqdisk installcd\n");
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("HD Install Messages", true)) << box->screen();
    EXPECT_TRUE(box->shows("Main Menu"));
}

TEST_F(Console, ViewersShowTheBootLogAndTheLogServiceLessItsFirstTwoLines)
{
    START_CONSOLE(usual());
    PAST_THE_NOTE();
    box->keys("s");
    ASSERT_TRUE(box->wait_for("** Press ESC to close this window.")) << box->screen();
    std::string s = box->screen();
    EXPECT_NE(s.find(" Boot Messages "), std::string::npos) << s;
    EXPECT_NE(s.find("Messages produced at system boot time:"), std::string::npos) << s;
    EXPECT_NE(s.find("boot line one"), std::string::npos) << s;
    EXPECT_NE(s.find("boot line two"), std::string::npos) << s;
    EXPECT_EQ(s.find("[RUNNING]"), std::string::npos) << s;
    box->key("Enter");
    ASSERT_TRUE(box->wait_for("Boot Messages", true)) << box->screen();

    box->keys("l");
    ASSERT_TRUE(box->wait_for("log line four")) << box->screen();
    s = box->screen();
    EXPECT_NE(s.find(" System Log "), std::string::npos) << s;
    EXPECT_NE(s.find("Log messages currently being produced:"), std::string::npos) << s;
    EXPECT_NE(s.find("log line three"), std::string::npos) << s;
    EXPECT_EQ(s.find("rcmd header"), std::string::npos) << s;
    EXPECT_NE(s.find("[RUNNING]"), std::string::npos) << s;   // the service keeps the line open
    EXPECT_EQ(box->file("rcmd.log"), "REQUEST debug 5\n");
    box->key("Up");                             // other keys scroll and do not close
    box->keys("x");
    box->key("Down");
    ASSERT_TRUE(box->wait_for("[RUNNING]")) << box->screen();
    EXPECT_TRUE(box->shows("log line four")) << box->screen();
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("System Log", true)) << box->screen();
    EXPECT_FALSE(box->shows("[RUNNING]")) << box->screen();
    EXPECT_TRUE(box->shows("Main Menu")) << box->screen();
}

TEST_F(Console, AMissingBootLogAndLogServiceShowTheError)
{
    SandboxSetup setup = usual();
    setup.rcmd = false;
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    box->inside("rm /tmp/boot.log");
    box->keys("s");
    ASSERT_TRUE(box->wait_for("Error: No such file or directory")) << box->screen();
    EXPECT_TRUE(box->shows("** Press ESC to close this window.")) << box->screen();
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("Boot Messages", true)) << box->screen();
    box->keys("l");
    ASSERT_TRUE(box->wait_for("Error: No such file or directory")) << box->screen();
    EXPECT_TRUE(box->shows(" System Log ")) << box->screen();
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("System Log", true)) << box->screen();
}

TEST_F(Console, WithoutTheDaemonItShowsTheDefaultsAndRetries)
{
    SandboxSetup setup = usual();
    setup.daemon = false;
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    EXPECT_TRUE(ScreenShows(*box, {"   dorsk.localdomain", "   (Configure eth0 first!)", " DHCP Server: DISABLED",
                                   "   eth0: N/A"}));
    // Four boxes in a row: the next box coming at all is the retry. When
    // they come (6 s apart, longer after time-outs) is the rule of
    // mount_attempt_due, tried on a clock of its own (waits_test.cpp).
    std::string read;   // the screen of the last read
    auto box_shown = [&] {
        read = box->screen();
        return read.find("Reading Configuration...") != std::string::npos;
    };
    ASSERT_TRUE(poll_until(box_shown)) << box->screen();
    EXPECT_NE(read.find(" Please Wait "), std::string::npos) << read;   // the box stays only half a second
    for (int retry = 1; retry <= 3; ++retry) {
        SCOPED_TRACE(retry);
        ASSERT_TRUE(poll_until([&] { return !box_shown(); })) << box->screen();
        ASSERT_TRUE(poll_until(box_shown)) << box->screen();
    }
}

// Faults at the appliance: a terminal that hangs up, a caller that left
// SIGCHLD ignored, signals while a key is awaited, FIFOs where files should
// be, a daemon that hangs, binary text.
// The console stays usable, ends when asked, and leaves the terminal as it
// found it.

TEST_F(Console, AHungUpTerminalEndsItWithoutSpinning)
{
    SandboxSetup setup = usual();
    setup.ignore_hangup = true;                 // as under nohup: no signal ends it
    // The reference: the same console, started alike and ended by SIGTERM
    // while its note waits, in this build and on this machine.
    START_CONSOLE(setup);
    ENDS_ON_ONE_SIGTERM();
    const double reference = box->cpu_seconds();
    ASSERT_GE(reference, 0) << box->file("times");
    START_CONSOLE(setup);
    // The terminal goes while the note waits for a key; the pane's shell,
    // which ignores the hang-up too, records how the console ended.
    box->tmux("respawn-pane -k -t console 'exec sleep 3600'");
    ASSERT_TRUE(box->ended()) << box->file("pane.log");
    EXPECT_EQ(box->file("status"), "0\n");
    // Ending either way takes next to nothing beside the start, which costs
    // both runs alike however slow the build or the machine; a console that
    // spun on the dead terminal would burn all the time it spun.
    const double cpu = box->cpu_seconds();
    ASSERT_GE(cpu, 0) << box->file("times");
    std::cout << "CPU seconds: " << cpu << " after the hang-up, " << reference << " after SIGTERM\n";
    EXPECT_LT(cpu - reference, 0.5) << box->file("times");
}

// A caller that left SIGCHLD ignored: the console gives it back its default
// action as it starts. Every command it runs (zap, netscan, unzap and reboot
// through the shell, the disk install through its pipe) inherits the
// console's disposition, and with SIGCHLD ignored their shells' waits for
// their own children would fail. The disposition is read from the running
// console's /proc status; SIGPIPE, which the console itself ignores, shows
// that the line is the console's.
TEST_F(Console, SigchldIgnoredByTheCallerIsBackToItsDefault)
{
    SandboxSetup setup = usual();
    setup.ignore_child_signal = true;
    START_CONSOLE(setup);
    box->inside("grep SigIgn /proc/$(cat /sandbox/console.pid)/status > /sandbox/sigign.new && "
                "mv /sandbox/sigign.new /sandbox/console.sigign");
    ASSERT_TRUE(poll_until([&] { return box->exists("console.sigign"); })) << box->setup_log();
    const std::string line = box->file("console.sigign");
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const unsigned long long ignored = strtoull(line.c_str() + tab + 1, nullptr, 16);
    EXPECT_NE(ignored & (1ULL << (SIGPIPE - 1)), 0u) << line;
    EXPECT_EQ(ignored & (1ULL << (SIGCHLD - 1)), 0u) << "SIGCHLD still ignored: " << line;
    ENDS_ON_ONE_SIGTERM();
}

TEST_F(Console, SigtermWhileAKeyIsAwaitedEndsItCleanly)
{
    const struct {
        const char *key, *shows;
        int signals;
    } table[] = {
        {"i", "New IP Address", 1},             // the address editor
        {"l", "log line four", 1},              // a viewer whose source stays open
        {"\033", "Really quit? (y/n)", 1},      // the quit box
        {"\033", "Really quit? (y/n)", 2},      // and a second signal while it quits
    };
    for (const auto &row : table) {
        SCOPED_TRACE(std::string(row.shows) + " with signals: " + std::to_string(row.signals));
        START_CONSOLE(usual());
        PAST_THE_NOTE();
        ASK(row.key, row.shows);
        box->signal_console("TERM", row.signals);   // no key comes: only the signal can end the wait
        ASSERT_TRUE(box->ended()) << box->screen();
        if (row.signals == 1) {
            EXPECT_EQ(box->file("status"), "0\n");
            ASSERT_TRUE(box->wait_for("CONSOLE ENDED")) << box->screen();
            EXPECT_EQ(box->screen().find("Main Menu"), std::string::npos) << box->screen();
        }
        EXPECT_EQ(box->file("after"), box->file("before"));
        EXPECT_TRUE(box->cursor_shown());
    }
}

TEST_F(Console, AFifoInPlaceOfAFileIsTakenAsMissing)
{
    for (const char *fifo : {"/etc/lcdfile", "/proc/uptime", "/tmp/boot.log"}) {
        SCOPED_TRACE(fifo);
        SandboxSetup setup = usual();
        setup.fifos = {fifo};
        START_CONSOLE(setup);                   // the note shows: nothing waits for a writer
        PAST_THE_NOTE();
        ASSERT_TRUE(box->wait_for("   mailgate.example.org")) << box->screen();
        const bool lcd = std::string(fifo) == "/etc/lcdfile", uptime = std::string(fifo) == "/proc/uptime";
        // The clock has run many times since the start, the note's half second alone.
        if (lcd)
            EXPECT_FALSE(box->shows("calidor.example.com")) << box->screen();
        else
            EXPECT_TRUE(box->wait_for("calidor.example.com")) << box->screen();
        if (uptime)
            EXPECT_FALSE(box->shows("UpTime: 1 day + 1:01:01")) << box->screen();
        else
            EXPECT_TRUE(box->wait_for("UpTime: 1 day + 1:01:01")) << box->screen();
        if (std::string(fifo) == "/tmp/boot.log") {
            box->keys("s");
            ASSERT_TRUE(box->wait_for("Error: Invalid argument")) << box->screen();
            EXPECT_TRUE(box->shows("** Press ESC to close this window.")) << box->screen();
        }
        box->signal_console("TERM");
        ASSERT_TRUE(box->ended()) << box->screen();
        EXPECT_EQ(box->file("status"), "0\n");
        EXPECT_EQ(box->file("after"), box->file("before"));
    }
}

// Slow: a walk through the menu across two tries of the mount. The walk's
// actions read nothing of the configuration.
TEST_F(Console, SlowDaemonNeverHoldsTheKeys)
{
    SandboxSetup setup = long_waits(usual({"log-requests"}));
    setup.daemon_delay_ms = 3600 * 1000;        // no answer comes while the test runs
    START_CONSOLE_WITH_A_KEY_UNDER_THE_FIRST_MOUNT(setup);
    PAST_THE_NOTE();
    EXPECT_TRUE(box->wait_for("   (Configure eth0 first!)")) << box->screen();
    // Each key opens or closes something. A key that waited for the daemon
    // would show only once the console's wait for the answer ran out, which
    // takes the connection's answer limit (2 minutes in this build) from the
    // request; the daemon logs when each request came, by the clock the test
    // reads. The walk goes on until a key sent after a request has shown
    // within a quarter of that limit, and until the mount has been tried
    // twice.
    const struct {
        const char *key, *text;
        bool gone;
    } walk[] = {
        {"s", " Boot Messages ", false},          {"Escape", " Boot Messages ", true},
        {"l", " System Log ", false},             {"Escape", " System Log ", true},
        {"u", "Sorry, unzap is impossible", false}, {"Escape", "Sorry, unzap is impossible", true},
        {"k", "Install currently running", false}, {"n", "Install currently running", true},
        {"Escape", "Really quit? (y/n)", false},  {"n", "Really quit? (y/n)", true},
    };
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    struct Key {
        long long sent, shown;
    };
    std::vector<Key> keys;
    std::vector<long long> requests;
    auto answered_while_waiting = [&] {
        for (const Key &k : keys)
            for (long long request : requests)
                if (k.sent >= request && k.shown <= request + kHeldKeyMs)
                    return true;
        return false;
    };
    const long long give_up = now_ms() + 4 * static_cast<long long>(kEventSeconds) * 1000;
    while ((requests.size() < 2 || !answered_while_waiting()) && now_ms() < give_up) {
        for (const auto &step : walk) {
            const long long sent = now_ms();
            box->key(step.key);
            ASSERT_TRUE(box->wait_for(step.text, step.gone, kHeldKeyMs / 1000.0))
                << step.key << " did not act within " << kHeldKeyMs << " ms: it waited for the daemon\n"
                << box->screen();
            keys.push_back({sent, now_ms()});
        }
        requests.clear();
        std::istringstream log(box->file("writes.log"));
        for (std::string line; std::getline(log, line);)
            if (line.compare(0, 8, "REQUEST ") == 0)
                requests.push_back(atoll(line.c_str() + 8));
    }
    EXPECT_GE(requests.size(), 2u) << box->file("writes.log");
    EXPECT_TRUE(answered_while_waiting()) << keys.size() << " keys\n" << box->file("writes.log");

    // The keys gave the reads up, which says nothing of the daemon: an
    // action that reads the configuration mounts it anew and waits for its
    // answer as actions do, within the client's limit (2 minutes here), and
    // a quit ends that wait while the daemon still holds every answer.
    box->keys("d");
    ASSERT_TRUE(poll_until([&] { return box->file("writes.log").find(" GET cfg/eth0/dhcpd\n") != std::string::npos; }))
        << "the action did not ask the daemon\n" << box->screen() << box->file("writes.log");
    ENDS_ON_ONE_SIGTERM();
}

TEST_F(Console, BinaryBytesInItsFilesNeverGarbleTheScreen)
{
    SandboxSetup setup = usual();
    std::mt19937 random(20240601);              // the same 64 KB every run
    setup.bootlog.assign(65536, '\0');
    for (char &c : setup.bootlog)
        c = static_cast<char>(random() & 0xff);
    setup.lcdfile = std::string("front\033[2J\x9b") + "31m\apanel\r\x8e!\nsecond\n";
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    ASSERT_TRUE(box->wait_for("UpTime: 1 day + 1:01:01")) << box->screen();
    ASSERT_TRUE(box->wait_for("x front.[2J.31m.panel..!  x")) << box->screen();   // '.' for each control byte
    ASSERT_TRUE(ScreenShows(*box));
    const std::string before = box->screen();
    box->keys("s");
    ASSERT_TRUE(box->wait_for("** Press ESC to close this window.")) << box->screen();
    EXPECT_TRUE(box->shows(" Boot Messages ")) << box->screen();
    EXPECT_TRUE(box->shows(" CALIDOR Version 4.1 #18")) << box->screen();   // the frame stays whole
    box->key("Escape");
    ASSERT_TRUE(box->wait_for(" Boot Messages ", true)) << box->screen();
    // No Ctrl-L needed. A key that gave up a read for the screen leaves the
    // defaults in Settings until the next try of the mount: the screen is
    // the one before once the daemon's settings are back.
    std::string after;
    EXPECT_TRUE(poll_until([&] { return (after = box->screen()) == before; })) << before << after;
}

// A daemon or service that hangs with its listen queue full, or dies in the
// middle of an answer, and a quit that comes between the writes of a
// change. The console keeps drawing and answering keys, shows the defaults
// for what it could not read, quits on the first SIGTERM, and a change it
// confirmed reaches the daemon whole.

TEST_F(Console, SigtermWhileTheMountWaitsForAWedgedDaemonEndsIt)
{
    box.reset(new ConsoleSandbox(usual({"wedged"})));
    if (!box->why_skipped().empty())
        GTEST_SKIP() << box->why_skipped();
    ASSERT_TRUE(box->started()) << box->setup_log();
    // The first mount waits for a connection the daemon never takes.
    ASSERT_TRUE(box->wait_for("Reading Configuration...")) << box->screen() << box->setup_log();
    ENDS_ON_ONE_SIGTERM();
    EXPECT_EQ(box->file("writes.log"), "");
}

TEST_F(Console, AWedgedDaemonAtTheStartLeavesTheDefaultsAndTheKeys)
{
    START_CONSOLE(usual({"wedged"}));
    PAST_THE_NOTE();
    EXPECT_TRUE(ScreenShows(*box, {"   dorsk.localdomain", "   (Configure eth0 first!)", "   eth0: N/A"}));
    ASK("d", "The DHCP server is currently DISABLED.");
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("The DHCP server", true)) << box->screen();
    ASK("i", "New IP Address");
    ASSERT_TRUE(box->wait_for("0.0.0.0/24")) << box->screen();
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("New IP Address", true)) << box->screen();
    ENDS_ON_ONE_SIGTERM();
    EXPECT_EQ(box->file("writes.log"), "");
}

TEST_F(Console, ADaemonThatWedgesWhileRunningLeavesTheKeys)
{
    START_CONSOLE(usual({"wedge-on-usr1"}));
    PAST_THE_NOTE();
    ASSERT_TRUE(box->wait_for("   mailgate.example.org")) << box->screen();
    box->inside("kill -USR1 $(cat /sandbox/ravelod.pid)");
    ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == "WEDGED\n"; })) << box->file("ravelod.err");
    // The connection closed: the defaults; then the mount is tried again,
    // and its connect waits on the full queue.
    ASSERT_TRUE(box->wait_for("   (Configure eth0 first!)")) << box->screen();
    ASSERT_TRUE(box->wait_for("Reading Configuration...")) << box->screen();
    ASK("d", "The DHCP server is currently DISABLED.");
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("The DHCP server", true)) << box->screen();
    ENDS_ON_ONE_SIGTERM();
}

TEST_F(Console, AWedgedLogServiceOpensTheViewerWithTheError)
{
    SandboxSetup setup = usual();
    setup.rcmd_options = {"wedged"};
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    // Nobody takes the connection: the viewer says so once the wait for it ends.
    box->keys("l");
    ASSERT_TRUE(box->wait_for("Error: Connection timed out")) << box->screen();
    EXPECT_TRUE(box->shows(" System Log ")) << box->screen();
    EXPECT_TRUE(box->shows("** Press ESC to close this window.")) << box->screen();
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("System Log", true)) << box->screen();
    // A key that comes while it waits (here with the 'l' itself) gives the
    // wait up at once, and then goes to the viewer, which it only scrolls.
    box->keys("lx");
    ASSERT_TRUE(box->wait_for("Error: Operation canceled")) << box->screen();
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("System Log", true)) << box->screen();
    // And the first SIGTERM while it waits ends the console.
    box->keys("l");
    ENDS_ON_ONE_SIGTERM();
    EXPECT_EQ(box->file("rcmd.log"), "");
}

TEST_F(Console, ACutAnswerIsShownAsTheDefaultNeverAsAValue)
{
    // "VAL 192.168.1.1" and no line end: the connection closes in the middle of the answer.
    SandboxSetup setup = usual({"cut=cfg/eth0/ipaddr:15"});
    setup.config += "cfg/eth0/ipaddr=192.168.1.100\n";
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    // Each mount reads the address once and gets it cut; watch the screen
    // through two mounts. The cut value would show as "https://192.168.1.1:8043"
    // or "192.168.1.1/24" (the dialog's own example is 192.168.1.100/24).
    auto cut_shown = [](const std::string &screen) {
        return screen.find("192.168.1.1:") != std::string::npos || screen.find("192.168.1.1/") != std::string::npos;
    };
    bool seen = false;
    std::string shown;
    ASSERT_TRUE(poll_until([&] {
        shown = box->screen();
        seen = seen || cut_shown(shown);
        return box->file("writes.log") == "CUT cfg/eth0/ipaddr\nCUT cfg/eth0/ipaddr\n";
    })) << box->file("writes.log");
    EXPECT_FALSE(seen) << shown;
    EXPECT_TRUE(box->wait_for("   (Configure eth0 first!)")) << box->screen();
    ASK("i", "New IP Address");
    ASSERT_TRUE(box->wait_for("0.0.0.0/24")) << box->screen();
    EXPECT_FALSE(cut_shown(box->screen())) << box->screen();
    box->key("Escape");
    ASSERT_TRUE(box->wait_for("New IP Address", true)) << box->screen();
}

TEST_F(Console, SigtermDuringAConfirmedAddressChangeStoresAllThreeOrNone)
{
    // The daemon holds its answer to the first write until the test lets it
    // go: the quit comes between the writes, or before the answer to the
    // question. The console waits 2 minutes for that answer (long_waits):
    // the shipped one would give the held write up after 5 s, which the
    // test's next steps may take on a busy machine.
    for (bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "between the writes" : "at the question");
        START_CONSOLE(long_waits(usual({"hold=cfg/eth0/ipaddr"})));
        PAST_THE_NOTE();
        ASSERT_TRUE(ScreenShows(*box));
        ASK("i", "New IP Address");
        box->keys("10.1.2.3/16");
        box->key("Enter");
        ASSERT_TRUE(box->wait_for("Really change the address to 10.1.2.3/16? (y/n)")) << box->screen();
        if (!confirmed) {
            ENDS_ON_ONE_SIGTERM();
            EXPECT_EQ(box->file("writes.log"), "") << "nothing changes";
            continue;
        }
        box->keys("y");
        ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == "SET cfg/eth0/ipaddr=10.1.2.3\n"; }))
            << box->file("writes.log");
        box->signal_console("TERM");
        box->inside("kill -USR1 $(cat /sandbox/ravelod.pid)");
        ASSERT_TRUE(box->ended()) << box->screen();
        EXPECT_EQ(box->file("status"), "0\n");
        EXPECT_EQ(box->file("writes.log"),
                  "SET cfg/eth0/ipaddr=10.1.2.3\nSET cfg/eth0/netmask=255.255.0.0\nSET cfg/eth0/auto adjust=0\n");
        EXPECT_EQ(box->file("after"), box->file("before"));
    }
}

// Slow (half a minute or more): the daemon hangs after the console mounted
// it, its listen queue full and the connection the console has left without
// answers, and a person walks through the menu, a key every half second,
// across three tries of the mount (6 s apart when a key gives each up,
// further apart after one that ran out the client's limit).
// Every key moves the selection as it comes, those typed under the retry
// box once the box is gone, none after a wait for the daemon.
TEST_F(Console, SlowEveryKeyActsWhileADaemonThatHungIsTriedAgain)
{
    START_CONSOLE(long_waits(usual({"hang-on-usr1"})));
    watch_the_pane(*box);
    PAST_THE_NOTE();
    ASSERT_TRUE(box->wait_for("   mailgate.example.org")) << box->screen();
    // The first key comes while the console is stopped and the daemon hangs
    // by then: the console reads it before it asks the daemon again, and it
    // shows without waiting for that question's answer, which would take
    // the answer's limit.
    ASSERT_EQ(selected_index(*box), 0) << box->screen();
    box->signal_console("STOP");
    box->inside("kill -USR1 $(cat /sandbox/ravelod.pid)");
    ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == "HUNG\n"; })) << box->file("ravelod.err");
    box->key("Down");
    const long long continued = steady_ms();
    box->signal_console("CONT");
    ASSERT_TRUE(poll_until([&] { return selected_index(*box) == 1; }, kHeldKeyMs / 1000.0))
        << "the first key did not show within " << kHeldKeyMs << " ms: it waited for the daemon\n" << box->screen();
    const long long first = steady_ms() - continued;
    std::vector<long long> took;
    ASSERT_NO_FATAL_FAILURE(walk_the_menu(*box, 3, &took));
    ASSERT_FALSE(took.empty());
    std::cout << took.size() + 1 << " keys, the first shown after " << first << " ms, the slowest of the others after "
              << *std::max_element(took.begin(), took.end()) << " ms\n";
    EXPECT_TRUE(box->wait_for("   (Configure eth0 first!)")) << box->screen();
    ENDS_ON_ONE_SIGTERM();
}

// Slow (half a minute or more): the same walk with a daemon that hangs from
// the start, so that no try of the mount ever gets a connection.
TEST_F(Console, SlowEveryKeyActsWhileADaemonWedgedFromTheStartIsTriedAgain)
{
    START_CONSOLE_WITH_A_KEY_UNDER_THE_FIRST_MOUNT(long_waits(usual({"wedged"})));
    watch_the_pane(*box);
    PAST_THE_NOTE();
    std::vector<long long> took;
    ASSERT_NO_FATAL_FAILURE(walk_the_menu(*box, 3, &took));
    std::cout << took.size() << " keys, the slowest shown after " << *std::max_element(took.begin(), took.end())
              << " ms\n";
    EXPECT_TRUE(box->shows("   (Configure eth0 first!)")) << box->screen();
    ENDS_ON_ONE_SIGTERM();
    EXPECT_EQ(box->file("writes.log"), "");
}

// With a daemon that cannot serve (it closes every connection as soon as it
// has taken it) the console tries the mount again no sooner than 6 s after
// the last try: over 13 s from its first connection, three at most (a loop
// that mounted on every pass would make one every 200 to 700 ms).
TEST_F(Console, WithADaemonThatCannotServeTheMountWaitsSixSecondsBetweenTries)
{
    START_CONSOLE(usual({"close-at-once", "log-connections"}));
    PAST_THE_NOTE();
    auto connections = [&] {
        std::vector<long long> at;
        std::istringstream log(box->file("writes.log"));
        for (std::string line; std::getline(log, line);)
            if (line.compare(0, 8, "CONNECT ") == 0)
                at.push_back(atoll(line.c_str() + 8));
        return at;
    };
    ASSERT_TRUE(poll_until([&] { return !connections().empty(); })) << box->file("writes.log");
    const long long first = connections()[0], window_ms = 13000;
    // The fake stamps each connection with the clock the test reads.
    while (steady_ms() < first + window_ms + 500)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<long long> at = connections();
    const long long inside = std::count_if(at.begin(), at.end(), [&](long long t) { return t <= first + window_ms; });
    EXPECT_LE(inside, 3) << box->file("writes.log");
    std::cout << inside << " connections in the " << window_ms << " ms from the first\n";
    EXPECT_TRUE(box->shows("   (Configure eth0 first!)")) << box->screen();
    ENDS_ON_ONE_SIGTERM();
}

// The wall clock set back an hour (an NTP step at boot, an administrator's
// `date -s`) while no daemon runs, then the daemon starts: the next try of
// the mount comes on time, and the settings show within about 6 s, far
// inside the two minutes the test waits for them however slow the
// machine. A try timed by the wall clock would wait the hour more.
// libclockstep steps the console's wall clock alone.
TEST_F(Console, AWallClockSetBackDelaysNoTryOfTheMount)
{
    SandboxSetup setup = usual();
    setup.daemon = false;
    const char *asan = getenv("ASAN_OPTIONS");
    setup.environment = std::string("LD_PRELOAD=") + CLOCKSTEP_PATH + " CLOCKSTEP_FILE=/sandbox/clock-step" +
                        " ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : "") +
                        "verify_asan_link_order=0";
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    ASSERT_TRUE(box->wait_for("   (Configure eth0 first!)")) << box->screen();
    box->inside("grep -c libclockstep /proc/$(cat /sandbox/console.pid)/maps > /sandbox/clockstep.maps");
    // A count of mappings, and not 0: an empty or unreadable answer proves nothing.
    const std::string maps = box->file("clockstep.maps");
    const bool mapped = maps.size() >= 2 && maps[0] != '0' && maps.back() == '\n' &&
                        maps.find_first_not_of("0123456789") == maps.size() - 1;
    ASSERT_TRUE(mapped) << "the console runs without the shim: \"" << maps << "\"";
    // Every look at the wall clock from here on is an hour behind.
    box->inside("echo -3600 > /sandbox/clock-step");
    const long long started = steady_ms();
    box->start_daemon();
    ASSERT_TRUE(box->wait_for("   mailgate.example.org", false, 2 * kEventSeconds)) << box->screen();
    std::cout << "settings shown " << steady_ms() - started << " ms after the daemon started\n";
    ENDS_ON_ONE_SIGTERM();
}

// A key that comes while the console reads the daemon for the screen gives
// that read up once it has waited a tenth of a second, and is answered at
// once; that says nothing of the daemon: the key's action, and that of any
// key typed with it, still reads and writes it. The daemon keeps back its
// answer to one read of the Settings window (the domain, asked right after
// the host name), and either the keys come while the console waits for it,
// or a key that does nothing gives it up and the keys come during the next
// try of the mount, whose first read (the host name, on the connection it
// opens, under the "Please Wait" box) the daemon keeps back too. The
// address dialog offers the daemon's address, the DHCP question states the
// daemon's value, the disk install finds the disks configured, and what the
// user confirms reaches the daemon. The console waits 2 minutes for an
// answer (long_waits), so that the read is still held when the key comes
// however late a busy machine passes it on; the shipped one would end it
// after 5 s as too slow, which says nothing of a key. A key held until
// then would show only after those minutes: each must show within a
// quarter of them.
TEST_F(Console, AnActionOfAKeyThatGaveUpAScreenReadReadsAndWritesTheDaemon)
{
    const char *const config =
        "cfg/global/hostname=mailgw\n"
        "cfg/global/domain=example.net\n"
        "cfg/global/Have Disk=1\n"
        "cfg/eth0/exists=1\n"
        "cfg/eth0/ipaddr=192.168.1.100\n"
        "cfg/eth0/netmask=255.255.0.0\n"
        "cfg/eth0/dhcpd=1\n";
    const struct {
        const char *keys;      // typed while the read is held
        const char *shows;     // what the action shows of the daemon's values (the
                               // address field starts at the dialog's tenth column)
        const char *typed;     // then typed and entered, when not null
        const char *question;  // the question that follows, when `typed` is set
        const char *answer;
        const char *writes;    // what reaches the daemon
        const char *after;     // shown then
    } table[] = {
        {"i", "         192.168.1.100/16", "10.1.2.3/24", "Really change the address to 10.1.2.3/24? (y/n)", "y",
         "SET cfg/eth0/ipaddr=10.1.2.3\nSET cfg/eth0/netmask=255.255.255.0\nSET cfg/eth0/auto adjust=0\n",
         "   eth0: 10.1.2.3/24"},
        {"d", "The DHCP server is currently ENABLED.", nullptr, nullptr, "y", "SET cfg/eth0/dhcpd=0\n",
         " DHCP Server: DISABLED"},
        // The read given up by a key that does nothing; the key after it
        // asks, and 'n' writes back the value it read.
        {"xd", "The DHCP server is currently ENABLED.", nullptr, nullptr, "n", "SET cfg/eth0/dhcpd=1\n",
         " DHCP Server: ENABLED (eth0)"},
        {"k", "Install currently running version across disk(s)? (y/n)", nullptr, nullptr, "y", "", "Install done."},
    };
    for (bool during_a_try : {false, true})
    for (const auto &row : table) [&] {
        SCOPED_TRACE(std::string(row.keys) + (during_a_try ? " during the next try" : ""));
        SandboxSetup setup = long_waits(usual({"stall=cfg/global/domain", "stall-first=cfg/global/hostname"}));
        setup.config = config;
        setup.bootcd = true;
        START_CONSOLE(setup);
        PAST_THE_NOTE();
        ASSERT_TRUE(ScreenShows(*box, {"   mailgw.example.net", "   eth0: 192.168.1.100/16"}));
        box->inside("kill -USR2 $(cat /sandbox/ravelod.pid)");
        ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == "STALLED cfg/global/domain\n"; }))
            << box->file("writes.log");
        if (during_a_try) {
            box->keys("x");
            ASSERT_TRUE(poll_until([&] {
                return box->file("writes.log") == "STALLED cfg/global/domain\nSTALLED cfg/global/hostname\n";
            })) << box->file("writes.log") << box->screen();
            EXPECT_TRUE(box->shows("Reading Configuration...")) << box->screen();
        }
        box->keys(row.keys);
        ASSERT_TRUE(box->wait_for(row.shows, false, kHeldKeyMs / 1000.0)) << box->screen();
        if (row.typed) {
            box->keys(row.typed);
            box->key("Enter");
            ASSERT_TRUE(box->wait_for(row.question)) << box->screen();
        }
        box->keys(row.answer);
        // The defaults that show after the key's give-up may be what the
        // daemon is to hold: the writes first.
        ASSERT_TRUE(poll_until([&] { return WritesOf(*box) == row.writes; })) << box->file("writes.log");
        ASSERT_TRUE(box->wait_for(row.after)) << box->screen();
        EXPECT_FALSE(box->shows("NOT")) << box->screen();
        if (*row.keys == 'k') {
            EXPECT_EQ(box->file("calls.log"), "mirror-hqdisk installcd\n");
        }
    }();
}

// A daemon that answers every request 300 ms after it came, as a loaded
// machine may: the console reads the Settings window nearly all the time,
// so the keys come while it waits for an answer and give that read up; the
// actions still show the daemon's values, and the changes confirmed reach
// it. The shipped console, whose 5 s for an answer are far from the 300 ms.
TEST_F(Console, ChangesReachADaemonThatAnswersEachRequestLate)
{
    const struct {
        const char *hotkey;
        const char *shows;     // the daemon's value in the action
        const char *typed;     // entered in the address dialog, when not null
        const char *question;
        const char *writes;    // what reached the daemon since the start
        const char *after;     // Settings afterwards
    } steps[] = {
        {"i", "         192.168.7.20/24", "10.1.2.3/16", "Really change the address to 10.1.2.3/16? (y/n)",
         "SET cfg/eth0/ipaddr=10.1.2.3\nSET cfg/eth0/netmask=255.255.0.0\nSET cfg/eth0/auto adjust=0\n",
         "   eth0: 10.1.2.3/16"},
        {"d", "The DHCP server is currently DISABLED.", nullptr, "Enable DHCP server? (y/n)",
         "SET cfg/eth0/ipaddr=10.1.2.3\nSET cfg/eth0/netmask=255.255.0.0\nSET cfg/eth0/auto adjust=0\n"
         "SET cfg/eth0/dhcpd=1\n",
         " DHCP Server: ENABLED (eth0)"},
        {"d", "The DHCP server is currently ENABLED.", nullptr, "Disable DHCP server? (y/n)",
         "SET cfg/eth0/ipaddr=10.1.2.3\nSET cfg/eth0/netmask=255.255.0.0\nSET cfg/eth0/auto adjust=0\n"
         "SET cfg/eth0/dhcpd=1\nSET cfg/eth0/dhcpd=0\n",
         " DHCP Server: DISABLED"},
    };
    SandboxSetup setup = usual();
    setup.daemon_delay_ms = 300;
    START_CONSOLE(setup);
    PAST_THE_NOTE();
    ASSERT_TRUE(ScreenShows(*box));
    for (const auto &step : steps) {
        SCOPED_TRACE(step.shows);
        ASK(step.hotkey, step.shows);
        if (step.typed) {
            box->keys(step.typed);
            box->key("Enter");
            ASSERT_TRUE(box->wait_for(step.question)) << box->screen();
        } else {
            EXPECT_TRUE(box->shows(step.question)) << box->screen();
        }
        box->keys("y");
        ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == step.writes; })) << box->file("writes.log");
        ASSERT_TRUE(box->wait_for(step.after)) << box->screen();
    }
    EXPECT_FALSE(box->shows("saved")) << box->screen();
}

// A change the user confirmed that the daemon does not wholly store is
// told in a notice: what was stored, what was not, what the daemon did not
// confirm, and why (the daemon's own refusal, or no answer: a daemon
// refused at the start, one killed while the question stood, one that
// keeps the answer to a write past the client's limit). Settings then show
// what the daemon holds, never the value that was not stored.
TEST_F(Console, AConfirmedChangeThatIsNotStoredIsTold)
{
    enum Daemon { serves, absent, killed_at_the_question };
    const struct {
        const char *name;
        Daemon daemon;
        const char *option;    // the daemon's, when not null
        const char *hotkey;
        const char *typed;     // entered in the address dialog, when not null
        const char *question;
        const char *title;
        std::vector<std::string> notice;
        const char *writes;    // what the daemon's log holds
        const char *after;     // Settings afterwards, when not null
        const char *never;     // what Settings never show
    } table[] = {
        {"a refused netmask", serves, "refuse=cfg/eth0/netmask", "i", "10.1.2.3/16",
         "Really change the address to 10.1.2.3/16? (y/n)", " Change Partly Saved ",
         {"The change was only PARTLY saved.", "The configuration daemon refused it: cfg/eth0/netmask is read-only",
          "Saved: address 10.1.2.3", "Not saved: netmask 255.255.0.0, auto adjust 0"},
         "SET cfg/eth0/ipaddr=10.1.2.3\nREFUSED cfg/eth0/netmask=255.255.0.0\n", "   eth0: 10.1.2.3/24",
         "10.1.2.3/16"},
        {"no daemon", absent, nullptr, "i", "10.0.0.5", "Really change the address to 10.0.0.5/24? (y/n)",
         " Change Not Saved ",
         {"The change was NOT saved.", "The configuration daemon did not answer.",
          "Not saved: address 10.0.0.5, netmask 255.255.255.0, auto adjust 0"},
         "", "   (Configure eth0 first!)", "10.0.0.5"},
        {"a daemon gone at the question", killed_at_the_question, nullptr, "d", nullptr,
         "Enable DHCP server? (y/n)", " Change Not Saved ",
         {"The change was NOT saved.", "The configuration daemon did not answer.", "Not saved: DHCP server ENABLED"},
         "", " DHCP Server: DISABLED", "ENABLED (eth0)"},
        // The write went out and its answer never came in time: the daemon
        // may hold it (this one does).
        {"a write answered past the limit", serves, "hold=cfg/eth0/auto adjust", "i", "10.0.0.5",
         "Really change the address to 10.0.0.5/24? (y/n)", " Change Not Confirmed ",
         {"The change was only PARTLY confirmed.", "The configuration daemon did not answer.",
          "Saved: address 10.0.0.5, netmask 255.255.255.0", "Not confirmed (it may be stored): auto adjust 0"},
         "SET cfg/eth0/ipaddr=10.0.0.5\nSET cfg/eth0/netmask=255.255.255.0\nSET cfg/eth0/auto adjust=0\n", nullptr,
         nullptr},
    };
    for (const auto &row : table) [&] {
        SCOPED_TRACE(row.name);
        SandboxSetup setup = usual();
        if (row.option)
            setup.daemon_options = {row.option};
        setup.daemon = row.daemon != absent;
        START_CONSOLE(setup);
        PAST_THE_NOTE();
        if (row.daemon != absent) {
            ASSERT_TRUE(ScreenShows(*box));
        }
        TO_THE_QUESTION(row.hotkey, row.typed, row.question);
        if (row.daemon == killed_at_the_question) {
            // Gone once it has no process or a dead one (nothing in the
            // namespace reaps it).
            box->inside("kill -KILL $(cat /sandbox/ravelod.pid)");
            ASSERT_TRUE(poll_until([&] {
                box->inside("s=$(cut -d\" \" -f3 /proc/$(cat /sandbox/ravelod.pid)/stat 2>/dev/null); "
                            "if [ -z \"$s\" ] || [ \"$s\" = Z ]; then touch /sandbox/ravelod.gone; fi");
                return box->exists("ravelod.gone");
            })) << "the daemon still runs";
        }
        box->keys("y");
        ASSERT_TRUE(box->wait_for(row.notice.front())) << box->screen();
        const std::string s = box->screen();
        EXPECT_NE(s.find(row.title), std::string::npos) << s;
        for (const std::string &line : row.notice)
            EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
        EXPECT_EQ(box->file("writes.log"), row.writes);
        box->key("Enter");                      // a notice: ENTER or ESC closes it
        ASSERT_TRUE(box->wait_for(row.notice.front(), true)) << box->screen();
        if (row.after) {
            ASSERT_TRUE(ScreenShows(*box, {row.after})) << box->screen();
            EXPECT_FALSE(box->shows(row.never)) << box->screen();
        }
    }();
}

namespace {

// Rewrites the fixture's /proc/uptime with a day count it never had, then
// types a key that no box and no menu takes ('x') until the frame's clock
// shows it. The clock's timer runs in every wait of the console, a box's
// too, and the screen shows what it set once the console reads a key: when
// the new uptime shows, the console has read a key typed after the call,
// and so every key typed before it.
testing::AssertionResult KeysReadSince(const ConsoleSandbox &box)
{
    static long days = 1;
    ++days;
    box.inside("echo " + std::to_string(days * 86400 + 3661) + ".50 0 > /sandbox/uptime.new; "
               "cat /sandbox/uptime.new > /sandbox/uptime");
    const std::string clock = "UpTime: " + std::to_string(days) + " days + 1:01:01";
    if (poll_until([&] {
            box.keys("x");
            return box.wait_for(clock, false, 0.3);
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << box.blocked("shown \"" + clock + "\" at a key") << "\n" << box.screen();
}

}  // namespace

// A change the user confirmed is seen while it is written, and so is its
// notice. From 'y' on, a box says that the change is being saved, in place
// of the question. The daemon keeps back its answer to the write; a key
// typed meanwhile (ENTER or ESC, which would close a notice) is typed before
// the notice shows; then the daemon dies with the write unanswered. The
// notice says that the daemon did not confirm the value, which it may
// hold, and stays until a key typed once it shows: the key typed during the
// write neither closes it nor acts on the menu afterwards (ENTER would run
// the highlighted entry, ESC ask to quit). The console waits 2 minutes for
// the answer (long_waits), so that the key comes during the write however
// slow the machine.
TEST_F(Console, AKeyTypedWhileAChangeIsWrittenLeavesItsNoticeOnTheScreen)
{
    const struct {
        const char *hotkey;
        const char *held;        // the key whose write the daemon keeps unanswered
        const char *typed;       // entered in the address dialog, when not null
        const char *question;
        const char *written;     // what reaches the daemon
        const char *key;         // typed during the write, by its tmux name
        const char *unconfirmed; // the notice's line for the value
        const char *acted;       // what the key would have opened on the menu
    } table[] = {
        {"i", "cfg/eth0/ipaddr", "10.1.2.3/16", "Really change the address to 10.1.2.3/16? (y/n)",
         "SET cfg/eth0/ipaddr=10.1.2.3\n", "Enter", "Not confirmed (it may be stored): address 10.1.2.3",
         "New IP Address"},
        {"i", "cfg/eth0/ipaddr", "10.1.2.3/16", "Really change the address to 10.1.2.3/16? (y/n)",
         "SET cfg/eth0/ipaddr=10.1.2.3\n", "Escape", "Not confirmed (it may be stored): address 10.1.2.3",
         "Really quit?"},
        {"d", "cfg/eth0/dhcpd", nullptr, "Enable DHCP server? (y/n)", "SET cfg/eth0/dhcpd=1\n", "Enter",
         "Not confirmed (it may be stored): DHCP server ENABLED", "The DHCP server is currently"},
        {"d", "cfg/eth0/dhcpd", nullptr, "Enable DHCP server? (y/n)", "SET cfg/eth0/dhcpd=1\n", "Escape",
         "Not confirmed (it may be stored): DHCP server ENABLED", "Really quit?"},
    };
    for (const auto &row : table) [&] {
        SCOPED_TRACE(std::string(row.hotkey) + " with " + row.key);
        START_CONSOLE(long_waits(usual({std::string("hold=") + row.held})));
        PAST_THE_NOTE();
        ASSERT_TRUE(ScreenShows(*box));
        TO_THE_QUESTION(row.hotkey, row.typed, row.question);
        box->keys("y");
        ASSERT_TRUE(box->wait_for("Saving the change...")) << box->screen();
        EXPECT_TRUE(box->shows(" Please Wait ")) << box->screen();
        EXPECT_FALSE(box->shows(row.question)) << box->screen();
        ASSERT_TRUE(poll_until([&] { return box->file("writes.log") == row.written; })) << box->file("writes.log");
        box->key(row.key);
        box->inside("kill -KILL $(cat /sandbox/ravelod.pid)");
        ASSERT_TRUE(box->wait_for(row.unconfirmed)) << box->screen();
        EXPECT_TRUE(box->shows(" Change Not Confirmed ")) << box->screen();
        EXPECT_FALSE(box->shows("Saving the change...")) << box->screen();
        // The console has read keys typed since, with the notice up: a key
        // left from before would have been read first.
        ASSERT_TRUE(KeysReadSince(*box));
        ASSERT_TRUE(box->shows(row.unconfirmed)) << "the key typed during the write closed the notice\n"
                                                 << box->screen();
        box->key("Enter");
        ASSERT_TRUE(box->wait_for(row.unconfirmed, true)) << box->screen();
        ASSERT_TRUE(KeysReadSince(*box));
        EXPECT_FALSE(box->shows(row.acted)) << "the key typed during the write acted on the menu\n" << box->screen();
        EXPECT_EQ(box->file("writes.log"), row.written);
    }();
}

// 'n' to the DHCP question changes nothing: it writes back the value the
// daemon returned, and nothing when the read returned none (the daemon
// refused it, holds no such key, or dropped the connection in the middle
// of the answer), whatever the question then said.
TEST_F(Console, NoToTheDhcpQuestionWritesBackOnlyTheValueTheDaemonReturned)
{
    std::string without_dhcpd = fixture_config;
    without_dhcpd.erase(without_dhcpd.find("cfg/eth0/dhcpd=0\n"), 17);
    const struct {
        const char *name;
        const char *dhcpd;     // the daemon's key, when it holds one
        const char *option;    // the daemon's, when not null
        const char *question;
        const char *writes;
    } table[] = {
        {"a good read", "cfg/eth0/dhcpd=1\n", nullptr, "The DHCP server is currently ENABLED.", "SET cfg/eth0/dhcpd=1\n"},
        {"a good read of a text", "cfg/eth0/dhcpd= 1\n", nullptr, "The DHCP server is currently ENABLED.",
         "SET cfg/eth0/dhcpd= 1\n"},
        {"a refused read", "cfg/eth0/dhcpd=1\n", "refuse-get=cfg/eth0/dhcpd", "The DHCP server is currently DISABLED.",
         ""},
        {"no such key", "", nullptr, "The DHCP server is currently DISABLED.", ""},
        {"a cut answer", "cfg/eth0/dhcpd=1\n", "cut=cfg/eth0/dhcpd:5", "The DHCP server is currently DISABLED.", ""},
    };
    for (const auto &row : table) [&] {
        SCOPED_TRACE(row.name);
        SandboxSetup setup = usual();
        setup.config = without_dhcpd + row.dhcpd;
        if (row.option)
            setup.daemon_options = {row.option};
        START_CONSOLE(setup);
        PAST_THE_NOTE();
        // A cut answer drops the connection before the interfaces are read.
        ASSERT_TRUE(ScreenShows(*box, {"   mailgate.example.org"}));
        ASK("d", row.question);
        box->keys("n");
        ASSERT_TRUE(box->wait_for("The DHCP server is currently", true)) << box->screen();
        // The next question shows once the action is over, its write included.
        ASK("d", row.question);
        box->key("Escape");
        ASSERT_TRUE(box->wait_for("The DHCP server is currently", true)) << box->screen();
        EXPECT_EQ(WritesOf(*box), row.writes) << box->file("writes.log");
    }();
}
