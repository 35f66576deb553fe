#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/boundedwait.h"
#include "common/tempdir.h"
#include "hqpipe.h"
#include "hqstream.h"
#include "hqstreamlist.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds from `since` to `until`.
long elapsed_ms(Clock::time_point since, Clock::time_point until = Clock::now())
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(until - since).count());
}

// Both ends of a pipe as streams.
struct Pipe {
    Pipe()
    {
        int fd[2];
        if (pipe2(fd, O_CLOEXEC) == 0) {
            in.reset(new HqFdStream(fd[0]));
            out.reset(new HqFdStream(fd[1]));
        }
    }
    void send(const char *text)
    {
        out->print(text);
        out->flush(1000);
    }
    std::unique_ptr<HqFdStream> in, out;
};

// A bare stream that records the order of its runs, and when and in which
// pass of the loop (`pass`, kept by the test) it last ran.
struct Timer : HqStream {
    Timer(std::vector<std::string> *log, const char *name, const int *pass = nullptr)
        : log_(log), name_(name), pass_(pass)
    {
        setcallback([](HqStream *s, void *user) {
            auto *t = static_cast<Timer *>(user);
            t->log_->push_back(t->name_ + (s->isalarmed() ? ":alarm" : ":input"));
            t->ran_at = Clock::now();
            t->ran_in_pass = t->pass_ ? *t->pass_ : 0;
        }, this);
        globallist().append(this);
    }
    std::vector<std::string> *log_;
    std::string name_;
    const int *pass_;
    Clock::time_point ran_at;
    int ran_in_pass = 0;
};

}  // namespace

TEST(HqSelectLoop, AlarmsFireOnceInTheirOrder)
{
    std::vector<std::string> log;
    int pass = 0;
    Timer late(&log, "late", &pass), soon(&log, "soon", &pass), now(&log, "now", &pass);
    const auto armed = Clock::now();
    late.alarm(400);
    soon.alarm(150);
    now.alarm(0);
    // A stalled machine may run two of them in one pass; each still runs
    // once, never before one due earlier, and never before its time on the
    // test's own clock (the loop counts whole milliseconds).
    while (log.size() < 3 && pass < 10) {
        ++pass;
        EXPECT_EQ(HqStream::runonce(1000), 1);
    }
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front(), "now:alarm");
    EXPECT_EQ(now.ran_in_pass, 1);
    EXPECT_LE(soon.ran_in_pass, late.ran_in_pass);
    EXPECT_GE(elapsed_ms(armed, soon.ran_at), 150 - 1);
    EXPECT_GE(elapsed_ms(armed, late.ran_at), 400 - 1);
    EXPECT_EQ(HqStream::runonce(20), 0);           // each alarm fired once
    late.alarm(5);
    late.alarm(-1);                                // disarmed
    EXPECT_EQ(HqStream::runonce(20), 0);
    EXPECT_EQ(log.size(), 3u);
}

TEST(HqSelectLoop, ADueAlarmRunsWithoutWaitingForALaterOne)
{
    std::vector<std::string> log;
    Timer later(&log, "later"), now(&log, "now");
    later.alarm(10 * 60 * 1000);
    now.alarm(0);
    // No time limit: only running the due alarm ends the pass before the
    // later one. The pass runs in a child under the net (common/
    // boundedwait.h): one that waited for the later alarm fails the test
    // with a line that names it.
    const std::string said = telsor_test::RunUnblocked("the pass with an alarm due", [&] {
        const int ran = HqStream::runonce(-1);
        std::string words = "ran " + std::to_string(ran) + ":";
        for (const std::string &entry : log)
            words += " " + entry;
        return words;
    });
    EXPECT_EQ(said, "ran 1: now:alarm");
}

TEST(HqSelectLoop, NothingToWaitForFails)
{
    EXPECT_EQ(globallist().count(), 0);
    // In a child under the net (common/boundedwait.h): a pass that waited
    // with nothing to wait for fails the test with a line that names it.
    EXPECT_EQ(telsor_test::RunUnblocked("the pass with nothing to wait for",
                                        [] { return std::to_string(HqStream::runonce(-1)); }),
              "-1");
    HqStream bare;
    EXPECT_EQ(bare.select(10), -1);                // no descriptor, no input ever
}

TEST(HqSelectLoop, SelectEndsWhenAMemberRanAndOnInput)
{
    std::vector<std::string> log;
    Pipe tty;
    Timer timer(&log, "t");
    timer.alarm(15);
    auto t0 = Clock::now();
    EXPECT_EQ(tty.in->select(2000), 0);            // woken by the timer, not by input
    EXPECT_GE(elapsed_ms(t0), 13);
    EXPECT_EQ(log.size(), 1u);
    t0 = Clock::now();
    EXPECT_EQ(tty.in->select(30), 0);              // plain time out, not before its time
    EXPECT_GE(elapsed_ms(t0), 30 - 1);
    tty.send("k");
    EXPECT_EQ(tty.in->select(2000), 1);
    EXPECT_TRUE(tty.in->isreadable());
    // The byte is still there. The wait, which has no limit, runs in a child
    // under the net (common/boundedwait.h): one that lost the byte fails the
    // test with a line that names it.
    EXPECT_EQ(telsor_test::RunUnblocked("the wait for a byte already there",
                                        [&] { return std::to_string(tty.in->select(-1)); }),
              "1");
}

TEST(HqSelectLoop, AWaitPastItsTimeLooksForInputAfterTheRuns)
{
    // A member is due as the wait begins, and its run takes the wait past
    // its time: input there by then, whether it came before the wait or
    // during the run, ends the wait as input (1), never as a time out or a
    // run (0), in both kinds of wait.
    struct Member {
        Pipe *tty;
        bool brings_input;
        int runs;
    };
    for (bool brings_input : {false, true}) {
        for (bool continued : {false, true}) {
            SCOPED_TRACE(std::string(brings_input ? "input brought by the run" : "input there before the wait") +
                         (continued ? ", continue_select" : ", select"));
            Pipe tty;
            Member m = {&tty, brings_input, 0};
            HqStream member;
            member.setcallback([](HqStream *, void *user) {
                auto *m = static_cast<Member *>(user);
                ++m->runs;
                if (m->brings_input)
                    m->tty->send("k");
                usleep(3000);   // past the wait's time
            }, &m);
            globallist().append(&member);
            if (!brings_input)
                tty.send("k");
            member.alarm(0);
            EXPECT_EQ(continued ? tty.in->continue_select(1) : tty.in->select(1), 1);
            EXPECT_EQ(m.runs, 1);
            char c = 0;
            EXPECT_EQ(tty.in->read(&c, 1), 1);
            EXPECT_EQ(c, 'k');
        }
    }
}

TEST(HqSelectLoop, ContinueSelectOutlastsRunsUntilInputOrTermination)
{
    Pipe tty;
    int ticks = 0;
    HqStream ticker;
    struct Ctx {
        int *ticks;
        HqStream *ticker;
        Pipe *tty;
    } ctx = {&ticks, &ticker, &tty};
    ticker.setcallback([](HqStream *s, void *user) {
        auto *c = static_cast<Ctx *>(user);
        if (++*c->ticks == 3)
            c->tty->send("x");                     // the third run brings input
        else
            s->alarm(5);
    }, &ctx);
    globallist().append(&ticker);
    ticker.alarm(5);
    ASSERT_EQ(tty.in->continue_select(5000), 1);   // else the read below would wait for ever
    EXPECT_EQ(ticks, 3);
    char c;
    EXPECT_EQ(tty.in->read(&c, 1), 1);

    // A callback ends the wait of the stream it was given. The wait is
    // longer than any test may run: only the callback can end it. It runs
    // in a child under the net (common/boundedwait.h): one that the callback
    // did not end fails the test with a line that names it.
    const std::string said = telsor_test::RunUnblocked("the wait that only a callback ends", [&] {
        ticker.setcallback([](HqStream *, void *user) { static_cast<HqStream *>(user)->terminate_continue_select(); },
                           tty.in.get());
        ticker.alarm(10);
        const int ended = tty.in->continue_select(60 * 60 * 1000);
        const int timed_out = tty.in->continue_select(20);
        return "ended " + std::to_string(ended) + ", then timed out " + std::to_string(timed_out);
    });
    EXPECT_EQ(said, "ended 0, then timed out 0");

    // A member that runs every few milliseconds cuts the wait into slices;
    // its time out counts across them all. It comes not before its time on
    // the test's own clock (the loop counts whole milliseconds), and the
    // pass of the first run at or after it ends the wait: of the runs, all
    // inside the wait, at most one comes 100 ms or more after the first. A
    // wait that counted from its last slice would go on while the member
    // runs; the member stops after `last_run` runs (8 s at least), the
    // safety net of such a wait.
    static const size_t last_run = 2000;
    std::vector<Clock::time_point> runs;
    ticker.setcallback([](HqStream *s, void *user) {
        auto *at = static_cast<std::vector<Clock::time_point> *>(user);
        at->push_back(Clock::now());
        if (at->size() < last_run)
            s->alarm(5);
    }, &runs);
    ticker.alarm(5);
    const auto t0 = Clock::now();
    EXPECT_EQ(tty.in->continue_select(100), 0);
    EXPECT_GE(elapsed_ms(t0), 100 - 1);
    ASSERT_FALSE(runs.empty());
    const auto after_time_out = std::count_if(runs.begin(), runs.end(), [&](Clock::time_point at) {
        return at - runs.front() >= std::chrono::milliseconds(100);
    });
    EXPECT_LE(after_time_out, 1) << runs.size() << " runs";
    ticker.alarm(-1);
}

TEST(HqSelectLoop, MembersWithInputRunAndMayDestroyThemselves)
{
    std::vector<std::string> log;
    Pipe feed;
    // A descriptor stream with a callback runs when its input arrives.
    feed.in->setcallback([](HqStream *s, void *user) {
        char buf[16];
        int n = s->read(buf, sizeof buf);
        static_cast<std::vector<std::string> *>(user)->push_back(
            std::string(buf, n > 0 ? static_cast<size_t>(n) : 0) + (s->isalarmed() ? ":alarm" : ":input"));
    }, &log);
    globallist().append(feed.in.get());
    feed.send("abc");
    EXPECT_EQ(HqStream::runonce(1000), 1);
    EXPECT_EQ(log, std::vector<std::string>{"abc:input"});

    // A heap stream deleted by its own callback leaves the list safely.
    auto *once = new HqStream;
    once->setcallback([](HqStream *s, void *) { delete s; }, nullptr);
    globallist().append(once);
    once->alarm(0);
    EXPECT_EQ(HqStream::runonce(1000), 1);
    EXPECT_FALSE(globallist().contains(once));
    globallist().remove(feed.in.get());
    EXPECT_EQ(globallist().count(), 0);
}

TEST(HqSelectLoop, ListSelectWaitsOnAllItsMembers)
{
    Pipe a, b;
    HqIStreamList list;
    list.append(a.in.get());
    list.append(b.in.get());
    list.append(b.in.get());
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.select(20), 0);
    b.send("z");
    EXPECT_EQ(list.select(1000), 1);
    EXPECT_FALSE(a.in->isreadable());
    EXPECT_TRUE(b.in->isreadable());
    EXPECT_TRUE(list.remove(a.in.get()));
    EXPECT_FALSE(list.remove(a.in.get()));
}

TEST(HqStreamClone, ExecutesItsOwnCallbackElseTheInnerOne)
{
    int inner_runs = 0, own_runs = 0;
    auto *inner = new HqStream;
    inner->setcallback([](HqStream *, void *n) { ++*static_cast<int *>(n); }, &inner_runs);
    HqStreamClone clone(inner);
    clone.execute();
    EXPECT_EQ(inner_runs, 1);
    clone.setcallback([](HqStream *, void *n) { ++*static_cast<int *>(n); }, &own_runs);
    clone.execute();
    EXPECT_EQ(inner_runs, 1);
    EXPECT_EQ(own_runs, 1);
}

TEST(HqFdStream, DelayedOutputWaitsForTheFlushAndDrainDropsInput)
{
    Pipe p;
    fcntl(p.out->getfd(), F_SETPIPE_SZ, 1 << 20);
    std::string big(200000, 'q');
    p.out->delay_output();
    ASSERT_EQ(p.out->write(big.data(), static_cast<unsigned>(big.size())), static_cast<int>(big.size()));
    EXPECT_FALSE(p.in->isreadable());              // held, although far above the usual limit
    ASSERT_EQ(p.out->flush(1000), 0);
    EXPECT_TRUE(p.in->isreadable());
    // The writer stays open: a drain that read on once the pipe was empty
    // would wait for ever. The reads run in a child under the net (common/
    // boundedwait.h), which fails the test with a line that names them.
    const std::string said = telsor_test::RunUnblocked("the reads and drains of a pipe whose writer stays", [&] {
        std::string words = "line " + p.in->getline(0, '\n', 10).str();   // some buffered, the rest in the pipe
        words += ", drained " + std::to_string(p.in->drain());
        words += p.in->isreadable() ? ", readable" : ", empty";
        return words + ", drained " + std::to_string(p.in->drain());
    });
    EXPECT_EQ(said, "line qqqqqqqqqq, drained " + std::to_string(200000 - 10) + ", empty, drained 0");

    // Without the hold, a large queue is sent at once.
    p.out->write(big.data(), static_cast<unsigned>(big.size()));
    EXPECT_TRUE(p.in->isreadable());
}

TEST(HqPipe, ReadsTheChildsOutputWithAndWithoutWaiting)
{
    // The rest comes once the test has made the file "go" (or has gone).
    telsor_test::TempDir dir;
    const std::string go = dir / "go";
    const char *const argv[] = {"sh", "-c",
                                "echo one; echo two; while [ ! -e \"$1/go\" ] && [ -d \"$1\" ]; do sleep 0.01; done; "
                                "printf late",
                                "sh", dir.path().c_str(), nullptr};
    // The reads run in a child under the net (common/boundedwait.h): a read
    // of what is there already that waited for the rest would wait for ever,
    // the rest coming only after it; it fails the test with a line that
    // names it.
    const std::string said = telsor_test::RunUnblocked("the reads of the child's output", [&] {
        HqPipe child("/bin/sh", argv);
        if (!child.isok())
            return std::string("not started");
        std::string lines = child.getline(5000, '\n', 1024).str() + "\n";
        lines += child.getline(5000, '\n', 1024).str() + "\n";
        lines += child.getline(0, '\n', 1024).isnull() ? "nothing yet\n" : "a line too soon\n";
        telsor_test::WriteFileBytes(go, "");
        lines += child.getline(5000, '\n', 1024).str() + "\n";   // unterminated rest at the end
        lines += child.getline(5000, '\n', 1024).isnull() ? "nothing more" : "more";
        return lines + (child.isok() ? ", ok" : ", not ok") + ", error " + std::to_string(child.geterr());
    });
    EXPECT_EQ(said, "one\ntwo\nnothing yet\nlate\nnothing more, not ok, error 0");
}

TEST(HqPipe, AProgramThatCannotStartIsNotOk)
{
    const char *const argv[] = {"none", nullptr};
    HqPipe missing("/nonexistent/program", argv);
    EXPECT_FALSE(missing.isok());
    EXPECT_EQ(missing.geterr(), ENOENT);
    HqPipe empty("/bin/true", nullptr);
    EXPECT_FALSE(empty.isok());
    EXPECT_EQ(empty.geterr(), EINVAL);
}

TEST(HqPipe, ClosingEarlyNeitherBlocksNorKillsTheCaller)
{
    // The child would write much more than the pipe holds and then run on
    // for longer than any test may take: a close that waited for it would
    // never return. It says who it is, so the test can end it after.
    telsor_test::TempDir dir;
    const std::string pidfile = dir / "pid";
    const char *const argv[] = {"sh", "-c", "echo $$ > \"$1\"; exec 2>/dev/null; yes; exec sleep 3600", "sh",
                                pidfile.c_str(), nullptr};
    // The close runs in a child under the net (common/boundedwait.h): one
    // that waited fails the test with a line that names it.
    const std::string said = telsor_test::RunUnblocked("the close of a pipe whose child runs on", [&] {
        signal(SIGPIPE, SIG_IGN);
        std::string line;
        {
            HqPipe child("/bin/sh", argv);
            if (!child.isok())
                return std::string("not started");
            line = child.getline(5000, '\n', 1024).str();
        }
        return "read " + line + ", closed";
    });
    EXPECT_EQ(said, "read y, closed");
    const int pid = atoi(telsor_test::ReadFileBytes(pidfile).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, SIGKILL), 0);              // still running: the close did not wait for it
}
