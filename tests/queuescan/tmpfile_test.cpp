// Temporary files of the queue filter: names made, removed and forgotten,
// and removed by the signals that end the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/boundedwait.h"
#include "common/emulator.h"
#include "hqprocess.h"
#include "hqtmpfile.h"
#include "testutil.h"

using qstest::TempDir;

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(TmpName, MadeFromTheTemplateAndRemovedOnce)
{
    TempDir dir;
    std::string tmpl = dir.file("decoded-XXXXXX");
    std::string first, second;
    {
        HqTmpName name;
        EXPECT_FALSE(name.isset());
        HqString path(tmpl);
        int fd = name.make(path.edit());
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_TRUE(name.isset());
        first = path.str();
        EXPECT_EQ(first.size(), tmpl.size());
        EXPECT_EQ(first.compare(0, tmpl.size() - 6, tmpl, 0, tmpl.size() - 6), 0);
        EXPECT_NE(first, tmpl);
        EXPECT_TRUE(exists(first));

        // A second file in the same name removes the first.
        HqString again(tmpl);
        fd = name.make(again.edit());
        ASSERT_GE(fd, 0);
        close(fd);
        second = again.str();
        EXPECT_FALSE(exists(first));
        EXPECT_TRUE(exists(second));
    }
    EXPECT_FALSE(exists(second)) << "removed with the object";

    HqTmpName kept;
    HqString path(tmpl);
    int fd = kept.make(path.edit());
    ASSERT_GE(fd, 0);
    close(fd);
    kept.forget();
    EXPECT_FALSE(kept.isset());
    kept.remove();
    EXPECT_TRUE(exists(path.str())) << "a forgotten name is not removed";
    unlink(path.cstr());

    HqString bad(dir.file("absent/decoded-XXXXXX"));
    EXPECT_EQ(kept.make(bad.edit()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(kept.isset());
    EXPECT_EQ(dir.count(), 0);
}

TEST(TmpName, NamedAndNamelessCopies)
{
    TempDir dir;
    std::string tmpl = dir.file("mytmp-XXXXXX");
    HqString name;
    FILE *copy = my_tmpfile_filename(name, tmpl.c_str());
    ASSERT_NE(copy, nullptr);
    FILE *scratch = my_tmpfile(tmpl.c_str());
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(dir.count(), 1) << "only the named copy has a name";
    EXPECT_TRUE(exists(name.str()));
    my_tmpfile_remove(name);
    EXPECT_EQ(dir.count(), 0);
    fclose(copy);
    fclose(scratch);

    HqString none;
    EXPECT_EQ(my_tmpfile_filename(none, dir.file("absent/mytmp-XXXXXX").c_str()), nullptr);
    EXPECT_TRUE(none.isnull());
}

// A child that makes files, sets up the removal (with SIGHUP ignored before
// when asked, and `sent` at its default action whatever the test inherited),
// says so on `ready` and waits for its end: a signal, or a byte on `go`
// after which it crashes.
pid_t start_child(const TempDir &dir, int ready, int go, bool ignore_hup, int sent)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Signals that end it with a core leave none behind.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (sent)
        signal(sent, SIG_DFL);
    if (ignore_hup)
        signal(SIGHUP, SIG_IGN);
    hqcrash_setup("tmpfile_test", nullptr);
    HqTmpName::setup();
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);   // the crash handler's line
    static HqTmpName decoded[3];
    for (HqTmpName &d : decoded) {
        HqString path(dir.file("decoded-XXXXXX"));
        close(d.make(path.edit()));
    }
    decoded[1].remove();
    HqString name;
    FILE *copy = my_tmpfile_filename(name, dir.file("mytmp-XXXXXX").c_str());
    FILE *scratch = my_tmpfile(dir.file("mytmp-XXXXXX").c_str());
    char byte;
    if (!copy || !scratch || write(ready, "r", 1) != 1 || read(go, &byte, 1) != 1)
        _exit(3);
    abort();
}

TEST(TmpName, EndingSignalsAndCrashesRemoveEveryName)
{
    struct Case {
        const char *name;
        int sent;       // 0: the child crashes by itself
        int ends_by;
        bool ignore_hup;
    } cases[] = {
        {"SIGTERM", SIGTERM, SIGTERM, false},
        {"SIGHUP", SIGHUP, SIGHUP, false},
        {"SIGALRM", SIGALRM, SIGALRM, false},
        {"SIGINT", SIGINT, SIGINT, false},
        {"SIGQUIT", SIGQUIT, SIGQUIT, false},
        {"SIGXCPU", SIGXCPU, SIGXCPU, false},
        {"SIGXFSZ", SIGXFSZ, SIGXFSZ, false},
        {"SIGPIPE", SIGPIPE, SIGPIPE, false},
        {"SIGUSR1", SIGUSR1, SIGUSR1, false},
        {"SIGUSR2", SIGUSR2, SIGUSR2, false},
        {"SIGVTALRM", SIGVTALRM, SIGVTALRM, false},
        {"SIGPROF", SIGPROF, SIGPROF, false},
        {"SIGIO", SIGIO, SIGIO, false},
        {"SIGPWR", SIGPWR, SIGPWR, false},
        {"SIGSTKFLT", SIGSTKFLT, SIGSTKFLT, false},
        {"SIGSYS", SIGSYS, SIGSYS, false},
        {"SIGTRAP", SIGTRAP, SIGTRAP, false},
        {"SIGRTMIN", SIGRTMIN, SIGRTMIN, false},
        {"SIGRTMAX", SIGRTMAX, SIGRTMAX, false},
        {"SIGHUP ignored, then SIGTERM", SIGHUP, SIGTERM, true},
        {"crash", 0, SIGABRT, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // qemu's user-mode emulator keeps real-time signals for itself: one
        // sent to the program never arrives there.
        if ((c.sent == SIGRTMIN || c.sent == SIGRTMAX) && telsor_test::UnderUserModeEmulator())
            continue;
        TempDir dir;
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = start_child(dir, ready[1], go[0], c.ignore_hup, c.ignore_hup ? 0 : c.sent);
        ASSERT_GT(pid, 0);
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child made its files";
        close(ready[0]);
        EXPECT_EQ(dir.count(), 3) << "two decoded files and the named copy";
        if (c.sent)
            kill(pid, c.sent);
        else
            EXPECT_EQ(write(go[1], "g", 1), 1);
        if (c.ignore_hup) {
            usleep(100000);
            kill(pid, SIGTERM);
        }
        // A handler that returned in place of ending the child leaves it in
        // its read of `go`, which this side keeps open: the wait for its end
        // has the net of common/boundedwait.h.
        const std::string ended = telsor_test::ChildEnd(pid, "the child");
        close(go[1]);
        ASSERT_EQ(ended.compare(0, 7, "signal "), 0) << ended;
        EXPECT_EQ(ended, "signal " + std::to_string(c.ends_by));
        EXPECT_EQ(dir.count(), 0);
    }
}

TEST(TmpName, ACpuLimitWithoutRoomBelowTheKillGetsASecondOfIt)
{
    // Each row in a child: the CPU-time limit set, the removal set up, then
    // the soft limit it left, as the child's exit status.
    const struct {
        rlim_t soft, hard, left;
    } table[] = {
        {30, 30, 29},          // soft at the hard one: a second below it
        {10, 30, 10},          // room already: kept
        {1, 1, 1},             // no room to make
    };
    for (const auto &row : table) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit cpu = {row.soft, row.hard};
            if (setrlimit(RLIMIT_CPU, &cpu) != 0)
                _exit(255);
            HqTmpName::setup();
            if (getrlimit(RLIMIT_CPU, &cpu) != 0)
                _exit(254);
            _exit(static_cast<int>(cpu.rlim_cur));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(static_cast<rlim_t>(WEXITSTATUS(status)), row.left) << row.soft << " " << row.hard;
    }
}

TEST(TmpName, ForkedChildLeavesItsParentsFiles)
{
    TempDir dir;
    HqTmpName mine;
    HqString path(dir.file("decoded-XXXXXX"));
    int fd = mine.make(path.edit());
    ASSERT_GE(fd, 0);
    close(fd);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HqTmpName::setup();
        raise(SIGTERM);
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(exists(path.str()));
}

}  // namespace
