// The daemon client against a small daemon in a thread that records the
// request lines it gets and answers from a table.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/boundedwait.h"
#include "common/tempdir.h"
#include "common/wedgedsocket.h"
#include "ravelounix.h"
#include "ravelowrap.h"

namespace {

class Daemon {
public:
    // `answer` gives the reply line (without LF) to a request line; an
    // empty reply closes the connection, and one that starts with "RAW:" is
    // sent as it follows (no LF added) before the connection closes.
    explicit Daemon(std::function<std::string(const std::string &)> answer) : answer_(std::move(answer))
    {
        char tmpl[] = "/tmp/ravelod-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            abort();
        dir_ = tmpl;
        path_ = dir_ + "/sock";
        lfd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        path_.copy(sa.sun_path, path_.size());
        if (bind(lfd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(lfd_, 4) != 0)
            abort();
        thread_ = std::thread([this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                started_ = true;
                closed_cv_.notify_all();
            }
            run();
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            closed_cv_.notify_all();
        });
        // Tests fork their clients (RunUnblocked, RunBoundedWait): a fork
        // while the thread is still being made may copy a lock that its
        // making holds (the sanitizers' allocator's), and the child would
        // wait on it for ever.
        std::unique_lock<std::mutex> lock(mutex_);
        closed_cv_.wait(lock, [&] { return started_; });
    }
    ~Daemon()
    {
        shutdown(lfd_, SHUT_RDWR);
        thread_.join();
        close(lfd_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Whether the daemon has ended its one connection, waiting for that up
    // to a minute: once a client has gone, the daemon still has to read
    // what it sent, which a busy machine may put off well past the
    // client's end.
    bool closed()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return closed_cv_.wait_for(lock, std::chrono::minutes(1), [&] { return closed_; });
    }

private:
    void run()
    {
        int fd = accept(lfd_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string in;
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            in.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = in.find('\n')) != std::string::npos) {
                std::string line = in.substr(0, nl);
                in.erase(0, nl + 1);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(line);
                }
                std::string reply = answer_(line);
                if (reply.compare(0, 4, "RAW:") == 0) {
                    ssize_t sent = send(fd, reply.data() + 4, reply.size() - 4, MSG_NOSIGNAL);
                    (void)sent;
                    close(fd);
                    return;
                }
                // A client that gave up has gone: no SIGPIPE for the late answer.
                if (reply.empty() || send(fd, (reply + "\n").data(), reply.size() + 1, MSG_NOSIGNAL) < 0) {
                    close(fd);
                    return;
                }
            }
        }
        close(fd);
    }

    std::function<std::string(const std::string &)> answer_;
    std::string dir_, path_;
    int lfd_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::condition_variable closed_cv_;   // told when the thread starts and when it ends
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace

TEST(RaveloUnix, TheMonikerReachesTheSubtreeOverTheWire)
{
    std::map<std::string, std::string> keys = {{"cfg/eth0/auto adjust", "1"}, {"cfg/eth0/ipaddr", "10.0.0.5"}};
    Daemon daemon([&](const std::string &line) {
        std::vector<std::string> f;
        if (!ravelo_wire_split(line, &f))
            return std::string("ERR bad");
        if (f[0] == "GET")
            return keys.count(f[1]) ? ravelo_wire_line({"VAL", keys[f[1]]}) : std::string("NONE");
        keys[f[1]] = f[2];
        return std::string("OK");
    });
    RaveloRoot root;
    EXPECT_EQ(root.whichmount(RaveloKey()), nullptr);
    RaveloGen *gen = root.mount(("cache:subtree:unix:" + daemon.path() + " cfg").c_str(), true);
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(root.whichmount(RaveloKey()), gen);
    EXPECT_TRUE(gen->isok());

    EXPECT_STREQ(root.xget(RaveloKey("eth0/ipaddr"), "0.0.0.0").cstr(), "10.0.0.5");
    EXPECT_EQ(root[RaveloKey("eth0/auto adjust")].getmeint(7), 1);
    EXPECT_STREQ(root[RaveloKey("global/domain")].getme("dflt").cstr(), "dflt");
    EXPECT_EQ(root.xgetint(RaveloKey("eth0/ipaddr"), -5), -5);         // not a number
    EXPECT_TRUE(root[RaveloKey("eth0/auto adjust")].setmeint(0));
    EXPECT_TRUE(root[RaveloKey("global/odd value")].setme("a b%\n"));
    // Written when the call returns: the daemon holds it already.
    EXPECT_EQ(keys["cfg/global/odd value"], "a b%\n");
    EXPECT_EQ(root.xgetint(RaveloKey("eth0/auto adjust"), 7), 0);

    std::vector<std::string> want = {
        "GET cfg/eth0/ipaddr",
        "GET cfg/eth0/auto%20adjust",
        "GET cfg/global/domain",
        "GET cfg/eth0/ipaddr",
        "SET cfg/eth0/auto%20adjust 0",
        "SET cfg/global/odd%20value a%20b%25%0A",
        "GET cfg/eth0/auto%20adjust",
    };
    EXPECT_EQ(daemon.lines(), want);
    root.unmount(gen, false);
    EXPECT_EQ(root.whichmount(RaveloKey()), nullptr);
}

TEST(RaveloUnix, WithoutADaemonTheMountIsNotOkAndGivesDefaults)
{
    RaveloRoot root;
    RaveloGen *gen = root.mount("cache:subtree:unix:/tmp/no-such-ravelod-socket cfg", true);
    ASSERT_NE(gen, nullptr);
    EXPECT_FALSE(gen->isok());
    EXPECT_STREQ(root.xget(RaveloKey("global/hostname"), "dorsk").cstr(), "dorsk");
    EXPECT_EQ(root.xgetint(RaveloKey("eth0/dhcpd"), 0), 0);
    EXPECT_FALSE(root[RaveloKey("eth0/dhcpd")].setmeint(1));
    for (const char *bad : {"cache:", "subtree:unix:/x", "subtree: cfg", "unix:", "nothing:/x"})
        EXPECT_EQ(ravelo_open_moniker(bad, true), nullptr) << bad;
}

TEST(RaveloUnix, AFailedExchangeLeavesTheMountNotOk)
{
    const char *replies[] = {"", "VAL a b", "WHAT", "VAL %zz"};
    for (const char *reply : replies) {
        Daemon daemon([&](const std::string &) { return std::string(reply); });
        RaveloUnix gen(daemon.path().c_str());
        ASSERT_TRUE(gen.isok());
        HqString v;
        EXPECT_FALSE(gen.get(RaveloKey("a/b"), &v)) << reply;
        EXPECT_FALSE(gen.isok()) << reply;
        EXPECT_FALSE(gen.timedout()) << reply;   // an answer came, a bad one
        EXPECT_FALSE(gen.set(RaveloKey("a/b"), "1"));
    }
    // A refusal is an answer: the connection stays, and the daemon's words
    // are kept until the next request.
    Daemon refusing([](const std::string &line) {
        return line == "GET ok" ? std::string("VAL 1") : line == "GET bare" ? std::string("ERR")
                                                                             : std::string("ERR no%20way");
    });
    RaveloUnix gen(refusing.path().c_str());
    HqString v;
    EXPECT_TRUE(gen.refusal().isnull());
    EXPECT_FALSE(gen.set(RaveloKey("a"), "1"));
    EXPECT_STREQ(gen.refusal().cstr(), "no way");
    EXPECT_FALSE(gen.get(RaveloKey("a"), &v));
    EXPECT_STREQ(gen.refusal().cstr(), "no way");
    EXPECT_TRUE(gen.isok());
    EXPECT_FALSE(gen.timedout() || gen.gaveup());
    EXPECT_TRUE(gen.get(RaveloKey("ok"), &v));
    EXPECT_TRUE(gen.refusal().isnull());
    EXPECT_FALSE(gen.get(RaveloKey("bare"), &v));
    EXPECT_STREQ(gen.refusal().cstr(), "");
    // A failed exchange is no refusal, and the wrappers pass both on.
    Daemon refusing_then_gone([](const std::string &line) { return line == "SET cfg/a 1" ? "ERR no" : ""; });
    RaveloRoot root;
    RaveloGen *mounted = root.mount(("cache:subtree:unix:" + refusing_then_gone.path() + " cfg").c_str(), true);
    ASSERT_NE(mounted, nullptr);
    EXPECT_FALSE(root[RaveloKey("a")].setme("1"));
    EXPECT_STREQ(mounted->refusal().cstr(), "no");
    EXPECT_FALSE(root[RaveloKey("b")].setme("1"));
    EXPECT_TRUE(mounted->refusal().isnull());
    EXPECT_FALSE(mounted->isok());
}

// A gate a fake daemon's answer waits at until the test opens it (or a
// minute has gone, so that a failed test still ends).
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(RaveloUnix, TheWaitCheckIsAskedWhileAnAnswerIsLateAndMayGiveItUp)
{
    // An answer that comes once the check has been asked three times, a
    // check that lets it come: asked along the way with the time waited so
    // far. The daemon and the client run in a child under the net
    // (common/boundedwait.h): a client that waited for the answer without
    // asking the check fails here with a line that names it.
    const std::string patient_said = telsor_test::RunUnblocked("the read of a late answer", [] {
        Gate asked_thrice;
        Daemon late([&](const std::string &) {
            asked_thrice.wait();
            return std::string("VAL slow");
        });
        RaveloUnix patient(late.path().c_str());
        std::vector<int> asked;
        patient.setwaitcheck([&](int waited_ms) {
            asked.push_back(waited_ms);
            if (asked.size() == 3)
                asked_thrice.open();
            return false;
        });
        HqString v;
        const bool got = patient.get(RaveloKey("a"), &v);
        asked_thrice.open();   // the daemon's thread ends with the child
        // What the test asserts on, and on a line of their own the times
        // the check was asked at.
        std::string words = std::string(got ? "got " + v.str() : "no value") + (patient.isok() ? ", ok" : ", not ok") +
                            (patient.timedout() ? ", timed out" : ", not timed out") + "\n";
        for (int ms : asked)
            words += " " + std::to_string(ms);
        return words;
    });
    const size_t patient_end = patient_said.find('\n');
    EXPECT_EQ(patient_said.substr(0, patient_end), "got slow, ok, not timed out");
    const std::vector<int> asked = telsor_test::FiguresAfterFirstLine(patient_said);
    ASSERT_GE(asked.size(), 3u) << patient_said;
    EXPECT_GE(asked.front(), RaveloUnix::check_ms - 5);
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_GT(asked[i], asked[i - 1]);

    // Through the moniker's wrappers, a daemon that never answers and a
    // check that gives up after 100 ms: the read ends at the check's first
    // "give up", with the default, long before the answer limit, and the
    // mount counts as given up, not timed out. The client runs in a child under the net:
    // one that waited for the answer fails here with a line that names it.
    Gate test_done;
    Daemon hung([&](const std::string &) {
        test_done.wait();
        return std::string("VAL too late");
    });
    const std::string hung_said = telsor_test::RunUnblocked("the read from a daemon that never answers", [&] {
        RaveloRoot root;
        RaveloGen *gen = root.mount(("cache:subtree:unix:" + hung.path() + " cfg").c_str(), true);
        if (gen == nullptr)
            return std::string("no mount");
        std::vector<int> checked;
        gen->setwaitcheck([&](int waited_ms) {
            checked.push_back(waited_ms);
            return waited_ms >= 100;
        });
        std::string words = "read " + std::string(root.xget(RaveloKey("global/hostname"), "dorsk").cstr());
        words += gen->isok() ? ", ok" : ", not ok";
        words += gen->timedout() ? ", timed out" : ", not timed out";
        words += gen->gaveup() ? ", given up" : "";
        const size_t calls = checked.size();
        words += root[RaveloKey("eth0/dhcpd")].setmeint(1) ? ", written" : ", not written";
        words += checked.size() == calls ? ", no second wait\n" : ", a second wait\n";
        for (size_t i = 0; i < calls; ++i)
            words += " " + std::to_string(checked[i]);
        return words;
    });
    test_done.open();
    // The client has gone, and what it sent is the daemon's to read.
    EXPECT_TRUE(hung.closed()) << "the daemon still held the connection a minute after its client had gone";
    const size_t hung_end = hung_said.find('\n');
    // Given up before the daemon had answered anything: the caller would
    // not wait, which says nothing of the daemon; only the client's own
    // limit makes a time out.
    EXPECT_EQ(hung_said.substr(0, hung_end), "read dorsk, not ok, not timed out, given up, not written, no second wait");
    const std::vector<int> checked = telsor_test::FiguresAfterFirstLine(hung_said);
    ASSERT_FALSE(checked.empty());
    EXPECT_GE(checked.back(), 100);                // the last call gave up, and only it
    for (size_t i = 0; i + 1 < checked.size(); ++i)
        EXPECT_LT(checked[i], 100);
    EXPECT_EQ(hung.lines(), std::vector<std::string>{"GET cfg/global/hostname"});

    // No daemon at all is not a time out.
    RaveloUnix gone("/tmp/no-such-ravelod-socket");
    EXPECT_FALSE(gone.isok());
    EXPECT_FALSE(gone.timedout());
}

// A wait that the check gives up after the daemon has answered on the
// connection is given up alike: neither timed out nor gone, through the
// moniker's wrappers too; the daemon sees the connection closed.
TEST(RaveloUnix, AWaitGivenUpAfterAnAnswerIsNoTimeOut)
{
    Gate test_done;
    Daemon slow_once([&](const std::string &line) {
        if (line == "GET cfg/global/domain")
            test_done.wait();
        return std::string("VAL x");
    });
    const std::string said = telsor_test::RunUnblocked("the read of a daemon slow once", [&] {
        RaveloRoot root;
        RaveloGen *gen = root.mount(("cache:subtree:unix:" + slow_once.path() + " cfg").c_str(), true);
        if (gen == nullptr)
            return std::string("no mount");
        gen->setwaitcheck([](int waited_ms) { return waited_ms >= 100; });
        std::string words = "read " + std::string(root.xget(RaveloKey("global/hostname"), "dorsk").cstr());
        words += ", read " + std::string(root.xget(RaveloKey("global/domain"), "dflt").cstr());
        words += gen->isok() ? ", ok" : ", not ok";
        words += gen->timedout() ? ", timed out" : "";
        words += gen->gaveup() ? ", given up" : "";
        words += root[RaveloKey("eth0/dhcpd")].setmeint(1) ? ", written" : ", not written";
        return words;
    });
    test_done.open();
    EXPECT_EQ(said, "read x, read dflt, not ok, given up, not written");
    EXPECT_TRUE(slow_once.closed()) << "the daemon still held the connection a minute after its client had gone";
    EXPECT_EQ(slow_once.lines(), (std::vector<std::string>{"GET cfg/global/hostname", "GET cfg/global/domain"}));
}

// A write that went out whole and got no answer that takes or refuses it
// may have been stored: unanswered() says so until the next request, and
// the wrappers pass it on. One that never went out, or that the daemon
// took or refused, is not unanswered.
TEST(RaveloUnix, AWriteThatWentOutWithoutAnAnswerIsUnanswered)
{
    // How the daemon answers "SET cfg/a 1", the request that matters; the
    // write before it ("SET cfg/first 1") is taken.
    const struct {
        const char *answer;   // "" closes the connection, "WAIT" keeps the answer back
        const char *said;
    } table[] = {
        {"OK", "a written, answered"},
        {"ERR no", "a not written, answered"},
        {"", "a not written, unanswered"},               // the daemon went in the meantime
        {"WHAT", "a not written, unanswered"},           // garbled
        {"VAL 1", "a not written, unanswered"},          // an answer of a read
        {"WAIT", "a not written, unanswered"},           // the wait given up
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.answer);
        Gate row_done;
        Daemon daemon([&](const std::string &line) {
            if (line != "SET cfg/a 1")
                return std::string("OK");
            if (std::string(row.answer) == "WAIT")
                row_done.wait();
            return std::string(row.answer);
        });
        const std::string said = telsor_test::RunUnblocked("a write to a daemon that may not answer", [&] {
            RaveloRoot root;
            RaveloGen *gen = root.mount(("cache:subtree:unix:" + daemon.path() + " cfg").c_str(), true);
            if (gen == nullptr)
                return std::string("no mount");
            gen->setwaitcheck([](int waited_ms) { return waited_ms >= 100; });
            std::string words = root[RaveloKey("first")].setme("1") && !gen->unanswered() ? "" : "first failed, ";
            words += root[RaveloKey("a")].setme("1") ? "a written" : "a not written";
            words += gen->unanswered() ? ", unanswered" : ", answered";
            // The next request starts afresh, also when it cannot go out.
            root[RaveloKey("b")].setme("1");
            words += gen->unanswered() ? ", still unanswered" : "";
            return words;
        });
        row_done.open();
        EXPECT_EQ(said, row.said);
    }
    // Nothing went out: no daemon at all, or a connection that had failed before.
    RaveloRoot root;
    RaveloGen *gone = root.mount("cache:subtree:unix:/tmp/no-such-ravelod-socket cfg", true);
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(root[RaveloKey("a")].setme("1"));
    EXPECT_FALSE(gone->unanswered());
}

TEST(RaveloUnix, AnAnswerLineOfTheLongestLengthIsTakenAndALongerOneIsGarbled)
{
    // "VAL <value>" lines of max_line - 1, max_line and max_line + 1 bytes,
    // each followed by its LF on a connection the daemon keeps open.
    const struct {
        unsigned length;
        bool taken;
    } table[] = {
        {RaveloUnix::max_line - 1, true},
        {RaveloUnix::max_line, true},
        {RaveloUnix::max_line + 1, false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.length);
        const std::string value(row.length - 4, 'v');
        Daemon daemon([&](const std::string &) { return "VAL " + value; });
        RaveloUnix gen(daemon.path().c_str());
        ASSERT_TRUE(gen.isok());
        HqString v;
        EXPECT_EQ(gen.get(RaveloKey("a"), &v), row.taken);
        EXPECT_EQ(gen.isok(), row.taken);
        EXPECT_FALSE(gen.timedout());
        if (row.taken) {
            EXPECT_TRUE(v.str() == value) << v.str().size() << " bytes";
            // The line's end was taken with it: the next answer is the next line.
            EXPECT_TRUE(gen.get(RaveloKey("b"), &v));
            EXPECT_EQ(daemon.lines(), (std::vector<std::string>{"GET a", "GET b"}));
        }
    }
}

TEST(RaveloUnix, AnAnswerCutOffByTheDaemonGoingIsGarbled)
{
    // "VAL 192.168.1.100" cut after 192.168.1.1, then the daemon goes: no
    // value, however good the start looks; the next read gets the default.
    Daemon daemon([](const std::string &) { return std::string("RAW:VAL 192.168.1.1"); });
    RaveloRoot root;
    RaveloGen *gen = root.mount(("cache:subtree:unix:" + daemon.path() + " cfg").c_str(), true);
    ASSERT_NE(gen, nullptr);
    ASSERT_TRUE(gen->isok());
    EXPECT_STREQ(root.xget(RaveloKey("eth0/ipaddr"), "0.0.0.0").cstr(), "0.0.0.0");
    EXPECT_FALSE(gen->isok());
    EXPECT_FALSE(gen->timedout()) << "the daemon went; it was not slow";
    EXPECT_STREQ(root.xget(RaveloKey("eth0/ipaddr"), "0.0.0.0").cstr(), "0.0.0.0");
    EXPECT_EQ(daemon.lines(), std::vector<std::string>{"GET cfg/eth0/ipaddr"});
}

TEST(RaveloUnix, ADaemonThatTakesNoConnectionIsWaitedForLikeAnAnswer)
{
    // A listener with its queue (of length 0) full, which accepts nothing.
    telsor_test::TempDir dir;
    const std::string path = dir / "sock";
    telsor_test::CWedgedSocket wedged(path);
    ASSERT_TRUE(wedged.Full());

    // The check given with the mount is asked from the connect's wait on;
    // giving up leaves the mount not ok and given up, like the wait for a
    // late answer, not timed out.
    // The mount runs in a child under the net (common/boundedwait.h): a
    // connect that waited on without asking the check fails here with a
    // line that names it.
    const std::string said = telsor_test::RunUnblocked("the mount of a daemon that takes no connection", [&] {
        std::vector<int> asked;
        RaveloRoot root;
        RaveloGen *gen = root.mount(("cache:subtree:unix:" + path + " cfg").c_str(), true, [&](int waited_ms) {
            asked.push_back(waited_ms);
            return waited_ms >= 100;
        });
        if (gen == nullptr)
            return std::string("no mount");
        std::string words = gen->isok() ? "ok" : "not ok";
        words += gen->timedout() ? ", timed out" : ", not timed out";
        words += gen->gaveup() ? ", given up" : "";
        words += ", read " + std::string(root.xget(RaveloKey("global/hostname"), "dorsk").cstr());
        // The time the check was last asked at, on a line of its own.
        return words + "\n" + (asked.empty() ? std::string("never asked") : std::to_string(asked.back()));
    });
    const size_t end = said.find('\n');
    EXPECT_EQ(said.substr(0, end), "not ok, not timed out, given up, read dorsk");
    ASSERT_NE(end, std::string::npos) << said;
    ASSERT_NE(said.substr(end + 1), "never asked");
    EXPECT_GE(atoi(said.c_str() + end + 1), 100) << said;

    // Without a check, or with one that never gives up, the client's own
    // limit ends the wait, and not before it has passed on the test's own
    // clock (the client counts whole milliseconds): timed out, the state
    // only that limit gives, long before the safety net.
    const RaveloWaitCheck never_gives_up = [](int) { return false; };
    for (const RaveloWaitCheck &check : {RaveloWaitCheck(), never_gives_up}) {
        SCOPED_TRACE(check ? "asking a check that never gives up" : "without a check");
        const telsor_test::CBoundedWait waited = telsor_test::RunBoundedWait([&] {
            RaveloUnix patient(path.c_str(), check);
            return std::string(patient.isok() ? "connected" : patient.timedout() ? "timed out" : "refused");
        });
        ASSERT_TRUE(waited.GaveUp()) << waited.said;
        EXPECT_EQ(waited.said, "timed out");
        EXPECT_GT(waited.ms, RaveloUnix::answer_ms - 1);
    }
}

TEST(RaveloUnix, TheAnswerLimitEndsTheWaitForADaemonThatNeverAnswers)
{
    // The wait goes in slices of check_ms; the limit counts across them all,
    // with or without a check that never gives up: timed out, and not
    // before the limit has passed on the test's own clock.
    // A daemon that answered before and then hangs is timed out alike, not
    // given up: only the check gives a wait up.
    const RaveloWaitCheck never_gives_up = [](int) { return false; };
    const struct {
        RaveloWaitCheck check;
        bool answered_before;
        const char *name;
    } table[] = {
        {RaveloWaitCheck(), false, "without a check"},
        {never_gives_up, false, "asking a check that never gives up"},
        {never_gives_up, true, "after an answer, asking a check that never gives up"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const RaveloWaitCheck &check = row.check;
        Gate test_done;
        Daemon hung([&](const std::string &line) {
            if (line == "GET before")
                return std::string("VAL first");
            test_done.wait();
            return std::string("VAL late");
        });
        const telsor_test::CBoundedWait waited = telsor_test::RunBoundedWait([&] {
            RaveloUnix gen(hung.path().c_str());
            if (!gen.isok())
                return std::string("not connected");
            gen.setwaitcheck(check);
            HqString v;
            if (row.answered_before && !gen.get(RaveloKey("before"), &v))
                return std::string("no first answer");
            if (gen.get(RaveloKey("a"), &v))
                return "answered " + v.str();
            return std::string(gen.isok() ? "still ok" : gen.gaveup() ? "given up" : gen.timedout() ? "timed out" : "failed");
        });
        test_done.open();
        ASSERT_TRUE(waited.GaveUp()) << waited.said;
        EXPECT_EQ(waited.said, "timed out");
        EXPECT_GT(waited.ms, RaveloUnix::answer_ms - 1);
    }
}

TEST(RaveloUnix, TheFieldCodecRoundTripsEveryByte)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    std::string wire = ravelo_wire_encode(all);
    EXPECT_EQ(wire.find_first_of(" \r\n"), std::string::npos);
    std::string back;
    ASSERT_TRUE(ravelo_wire_decode(wire, &back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(ravelo_wire_encode("eth0/auto adjust"), "eth0/auto%20adjust");
    for (const char *bad : {"%", "%4", "%G1", "a b", "a\n"})
        EXPECT_FALSE(ravelo_wire_decode(bad, &back)) << bad;
    std::vector<std::string> f;
    ASSERT_TRUE(ravelo_wire_split("SET k ", &f));
    EXPECT_EQ(f, (std::vector<std::string>{"SET", "k", ""}));
    EXPECT_EQ(ravelo_wire_line({"SET", "k", ""}), "SET k ");
}
