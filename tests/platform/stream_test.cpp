#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/boundedwait.h"
#include "common/tempdir.h"
#include "common/wedgedsocket.h"
#include "hqprocess.h"
#include "hqstream.h"
#include "hqunix.h"

namespace {

std::string temp_dir()
{
    char tmpl[] = "/tmp/hqstream-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

// What `conn` carried to `peer`, the listener's side of it, as words (a
// check run in a child hands them back): "carried "ping"" when all went well.
std::string carried(HqStream &conn, int peer)
{
    conn.print("ping");
    if (conn.flush(1000) != 0)
        return "not flushed";
    char buf[8] = {};
    const ssize_t n = read(peer, buf, 4);
    return n == 4 ? "carried \"" + std::string(buf) + "\"" : "read " + std::to_string(n);
}

}  // namespace

TEST(HqFile, ReadsLinesAndTheUnterminatedRest)
{
    std::string dir = temp_dir();
    std::string path = dir + "/lines";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("first\nsecond line\n\nlast", f);
    fclose(f);

    HqFile file(path.c_str(), O_RDONLY, 0666);
    ASSERT_TRUE(file.isok());
    EXPECT_STREQ(file.getline(0, '\n', 1024).cstr(), "first");
    EXPECT_STREQ(file.getline(0, '\n', 4).cstr(), "seco");   // cut at the maximum
    EXPECT_STREQ(file.getline(0, '\n', 1024).cstr(), "nd line");
    EXPECT_STREQ(file.getline(0, '\n', 1024).cstr(), "");
    EXPECT_STREQ(file.getline(0, '\n', 1024).cstr(), "last");
    EXPECT_TRUE(file.getline(0, '\n', 1024).isnull());
    EXPECT_FALSE(file.isok());

    HqFile missing((dir + "/none").c_str(), O_RDONLY, 0666);
    EXPECT_FALSE(missing.isok());
    EXPECT_EQ(missing.geterr(), ENOENT);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(HqFdStream, WritesGoOutOnFlushAndReadsComeBackInOrder)
{
    // The writer stays open beside the reader: a read that waited for more
    // than it was given leave to would wait for ever. The pair and its reads
    // are the child's, under the net (common/boundedwait.h), which fails the
    // test with a line that names them in place of holding the run; their
    // results come back a line each, and on the last line how long the wait
    // for the rest of a line took.
    const std::string said = telsor_test::RunUnblocked("the reads of a socket whose writer stays", [] {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return std::string("no socket pair");
        HqFdStream a(sv[0]), b(sv[1]);
        std::string lines = "print " + std::to_string(a.print("one\ntw")) + "\n";
        lines += "select before the flush " + std::to_string(b.select(0)) + "\n";   // nothing sent yet
        lines += "flush " + std::to_string(a.flush(1000)) + "\n";
        lines += "select after the flush " + std::to_string(b.select(1000)) + "\n";
        lines += "line " + b.getline(1000, '\n', 100).str() + "\n";
        // Half a line: no line until the rest arrives or the wait ends.
        const auto t0 = std::chrono::steady_clock::now();
        const bool half = b.getline(50, '\n', 100).isnull();
        const auto waited = std::chrono::steady_clock::now() - t0;
        lines += half ? "no line for half of one\n" : "a line for half of one\n";
        a.print("o\n");
        a.flush(-1);
        lines += "line " + b.getline(1000, '\n', 100).str() + "\n";
        a.close();
        char c;
        lines += "read at the end " + std::to_string(b.read(&c, 1));
        lines += b.isok() ? ", ok\n" : ", not ok\n";
        return lines + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    });
    const size_t last = said.rfind('\n');
    EXPECT_EQ(last == std::string::npos ? said : said.substr(0, last + 1),
              "print 6\nselect before the flush 0\nflush 0\nselect after the flush 1\nline one\n"
              "no line for half of one\nline two\nread at the end 0, not ok\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GE(atol(said.c_str() + last + 1), 45) << "ms before the wait for the rest of the line ended";
}

TEST(HqFdStream, AWholeLineIsToldFromAPieceAndFromACutRest)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    HqFdStream a(sv[0]);
    HqStreamClone b(new HqFdStream(sv[1]));
    a.print("VAL 10.0.0.5\nlonger than sixteen\nVAL 192.168.1.1");
    ASSERT_EQ(a.flush(1000), 0);
    a.close();   // the peer goes in the middle of its last line
    const struct {
        const char *line;
        bool whole;
    } table[] = {
        {"VAL 10.0.0.5", true},
        {"longer than sixt", false},   // a piece cut at the maximum
        {"een", true},
        {"VAL 192.168.1.1", false},    // the rest without its line end
    };
    for (const auto &row : table) {
        bool whole = !row.whole;
        EXPECT_STREQ(b.getline(1000, '\n', 16, &whole).cstr(), row.line);
        EXPECT_EQ(whole, row.whole) << row.line;
    }
    bool whole = true;
    EXPECT_TRUE(b.getline(1000, '\n', 16, &whole).isnull());
    EXPECT_FALSE(whole);
}

TEST(HqFdStream, OnlyALineLongerThanTheMaximumIsCut)
{
    // Lines of max - 1, max and max + 1 bytes from a writer that stays open
    // (or closes where a step says so), sent in steps; after each step the
    // lines that must come, then none (no empty line after a full one).
    const unsigned max = 16;
    const std::string a15(15, 'a'), a16(16, 'a'), a17(17, 'a');
    struct Got {
        std::string line;
        bool whole;
    };
    struct Step {
        std::string send;   // the writer closes after it when `close`
        bool close;
        std::vector<Got> got;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
    } table[] = {
        {"max - 1", {{a15 + "\n", false, {{a15, true}}}}},
        {"max", {{a16 + "\n", false, {{a16, true}}}}},
        {"max + 1", {{a17 + "\n", false, {{a16, false}, {"a", true}}}}},
        // The byte after max has not come: the line may still be whole.
        {"max, its end later", {{a16, false, {}}, {"\n", false, {{a16, true}}}}},
        {"max + 1, its end later", {{a17, false, {{a16, false}}}, {"\n", false, {{"a", true}}}}},
        {"max, then the writer closes", {{a16, false, {}}, {"", true, {{a16, false}}}}},
        {"max + 1, then the writer closes", {{a17, false, {{a16, false}}}, {"", true, {{"a", false}}}}},
    };
    // The pair and the reads that take only what is there already are a
    // child's, under the net (common/boundedwait.h): the writer stays open,
    // and a read that waited for more would wait for ever; it fails the test
    // with a line that names it. What each step gave comes back as a line of
    // text, held against the table's.
    auto shown = [](const std::string &line, bool whole) { return "\"" + line + (whole ? "\" whole" : "\" cut"); };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        std::string expected;
        for (const Step &step : row.steps) {
            expected += "flush 0:";
            for (const Got &want : step.got)
                expected += " " + shown(want.line, want.whole);
            expected += ", then nothing\n";
        }
        const std::string said = telsor_test::RunUnblocked("the reads of what is there already", [&] {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
                return std::string("no socket pair");
            HqFdStream writer(sv[0]), reader(sv[1]);
            std::string steps;
            for (const Step &step : row.steps) {
                writer.print(step.send.c_str());
                steps += "flush " + std::to_string(writer.flush(1000)) + ":";
                if (step.close)
                    writer.close();
                for (size_t i = 0; i < step.got.size(); ++i) {
                    bool whole = !step.got[i].whole;
                    const HqString line = reader.getline(0, '\n', max, &whole);
                    steps += " " + (line.isnull() ? std::string("no line") : shown(line.str(), whole));
                }
                steps += reader.getline(0, '\n', max).isnull() ? ", then nothing\n" : ", then more\n";
            }
            return steps;
        });
        // A read that waited here would wait in every row after.
        ASSERT_FALSE(telsor_test::Blocked(said)) << said;
        EXPECT_EQ(said, expected);
    }
}

TEST(HqFdStream, WritingToAClosedPeerFailsWithoutASignal)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    HqFdStream a(sv[0]);
    a.print("hello");
    EXPECT_EQ(a.flush(1000), -1);
    EXPECT_EQ(a.geterr(), EPIPE);
    EXPECT_FALSE(a.isok());
}

TEST(HqUnixConn, ConnectsOrIsNotOk)
{
    std::string dir = temp_dir();
    std::string path = dir + "/sock";
    EXPECT_FALSE(HqUnixConn(HqUnixAddr(path.c_str())).isok());
    EXPECT_FALSE(HqUnixConn(HqUnixAddr(std::string(200, 'x').c_str())).isok());

    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, path.c_str());
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(lfd, 1), 0);
    HqStreamClone clone(new HqUnixConn(HqUnixAddr(path.c_str())));
    ASSERT_TRUE(clone.isok());
    int peer = accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(carried(clone, peer), "carried \"ping\"");
    char buf[8] = {};
    ASSERT_EQ(write(peer, "pong", 4), 4);
    ASSERT_EQ(clone.select(1000), 1);
    EXPECT_EQ(clone.read(buf, 8), 4);
    clone.close();
    EXPECT_FALSE(clone.isok());
    close(peer);
    close(lfd);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(HqUnixConn, AConnectToAFullQueueEndsAtItsLimitOrWhenTheCheckSaysSo)
{
    telsor_test::TempDir dir;
    telsor_test::CWedgedSocket wedged(dir / "sock");
    ASSERT_TRUE(wedged.Full());
    const HqUnixAddr addr((dir / "sock").c_str());
    // The limit ends the wait, and not before it has passed on the test's
    // own clock (the connect counts whole milliseconds), whether the wait
    // is one slice or the check's many: ETIMEDOUT (a refusal or a check
    // that gave up answers otherwise), long before the safety net.
    const int limit_ms = 300;
    const HqWaitCheck never_gives_up = [](int) { return false; };
    for (const HqWaitCheck &check : {HqWaitCheck(), never_gives_up}) {
        SCOPED_TRACE(check ? "asking a check that never gives up" : "without a check");
        const telsor_test::CBoundedWait waited = telsor_test::RunBoundedWait([&] {
            HqUnixConn limited(addr, limit_ms, check);
            return std::string(limited.isok() ? "connected" : strerror(limited.geterr()));
        });
        ASSERT_TRUE(waited.GaveUp()) << waited.said;
        EXPECT_EQ(waited.said, strerror(ETIMEDOUT));
        EXPECT_GT(waited.ms, limit_ms - 1);
    }

    // No limit: the check, asked again and again with the time waited so
    // far, ends the wait. The connect runs in a child under the net: one
    // that waited on without asking the check fails the test with a line
    // that names it. The times it was asked at come back on a line of their
    // own.
    const std::string said = telsor_test::RunUnblocked("the connect with no limit but its check", [&] {
        std::vector<int> asked;
        HqUnixConn checked(addr, -1, [&](int waited_ms) {
            asked.push_back(waited_ms);
            return asked.size() == 4;
        });
        std::string words = std::string(checked.isok() ? "connected" : strerror(checked.geterr())) + "\n";
        for (int ms : asked)
            words += " " + std::to_string(ms);
        return words;
    });
    const size_t end = said.find('\n');
    EXPECT_EQ(said.substr(0, end), strerror(ECANCELED));
    const std::vector<int> asked = telsor_test::FiguresAfterFirstLine(said);
    ASSERT_EQ(asked.size(), 4u) << said;
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_GT(asked[i], asked[i - 1]);
    EXPECT_GE(asked.back(), 3 * HqUnixConn::kCheckMs - 5);

    // Nobody there at all: refused at once, the check never asked.
    bool gone_asked = false;
    HqUnixConn gone(HqUnixAddr("/tmp/no-such-hqstream-socket"), -1, [&](int) { return gone_asked = true; });
    EXPECT_FALSE(gone.isok());
    EXPECT_EQ(gone.geterr(), ENOENT);
    EXPECT_FALSE(gone_asked);
}

TEST(HqUnixConn, RoomInTheQueueLetsAWaitingConnectThrough)
{
    telsor_test::TempDir dir;
    telsor_test::CWedgedSocket wedged(dir / "sock");
    ASSERT_TRUE(wedged.Full());
    // A child takes one parked connection off the queue once the connect is
    // known to wait (its check was asked): the connect then goes through.
    // The connect runs in a child of its own under the net (common/
    // boundedwait.h), which starts the one that takes the connection: a
    // connect that waited on without asking its check fails the test with a
    // line that names it.
    const std::string said = telsor_test::RunUnblocked("the connect that waits for room in the queue", [&] {
        int go[2];
        if (pipe(go) != 0)
            return std::string("no pipe");
        pid_t pid = fork();
        if (pid < 0)
            return std::string("no fork");
        if (pid == 0) {
            // Its read ends when the connect's side goes, were that side to
            // be ended at the net.
            close(go[1]);
            char byte;
            if (read(go[0], &byte, 1) != 1)
                _exit(1);
            int taken = accept(wedged.Fd(), nullptr, nullptr);
            _exit(taken >= 0 ? 0 : 2);
        }
        close(go[0]);
        int asked = 0;
        HqUnixConn conn(HqUnixAddr((dir / "sock").c_str()), 60000, [&](int) {
            if (++asked == 1 && write(go[1], "g", 1) != 1)
                return true;
            return false;
        });
        close(go[1]);
        int status = 0;
        std::string words = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0
                                ? "taken" : "not taken";
        words += asked >= 1 ? ", asked" : ", never asked";
        if (!conn.isok())
            return words + ", " + conn.errstr();
        // The connection is whole: the listener takes it and hears from it.
        int peer = accept(wedged.Fd(), nullptr, nullptr);
        if (peer < 0)
            return words + ", connected, not accepted";
        return words + ", connected, " + carried(conn, peer);
    });
    EXPECT_EQ(said, "taken, asked, connected, carried \"ping\"");
}

TEST(HqFork, ChildKeepsOnlyTheTwoDescriptors)
{
    int a[2], b[2], c[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    ASSERT_EQ(pipe(c), 0);
    pid_t pid = hqfork(b[0], a[1]);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int bits = 0;
        bits |= fcntl(b[0], F_GETFD) >= 0 ? 1 : 0;
        bits |= fcntl(a[1], F_GETFD) >= 0 ? 2 : 0;
        bits |= fcntl(a[0], F_GETFD) >= 0 ? 4 : 0;
        bits |= fcntl(c[0], F_GETFD) >= 0 ? 8 : 0;
        bits |= fcntl(c[1], F_GETFD) >= 0 ? 16 : 0;
        bits |= fcntl(2, F_GETFD) >= 0 ? 32 : 0;
        _exit(bits);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1 | 2 | 32);
    for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1]})
        close(fd);
}
