#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/boundedwait.h"
#include "common/heldfifo.h"
#include "common/tempdir.h"
#include "hqregularfile.h"

TEST(RegularFiles, OnlyARegularFileIsOpenedForReading)
{
    telsor_test::TempDir dir;
    telsor_test::WriteFileBytes(dir / "lcdfile", "first\nsecond");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    // A FIFO whose writer waits with bytes in it, and one that nobody writes
    // to, which a blocking open would wait on for ever: each open runs in a
    // child under the net (common/boundedwait.h), so that one that waits
    // fails here with a line that names it.
    telsor_test::CHeldFifo held(dir / "held", "held bytes\n");
    ASSERT_TRUE(held.Ready());
    ASSERT_EQ(mkfifo((dir / "lonely").c_str(), 0644), 0);
    const struct {
        std::string path;
        int err;
    } table[] = {
        {dir / "lcdfile", 0},
        {dir / "missing", ENOENT},
        {dir / "folder", EISDIR},
        {dir / "held", EINVAL},
        {dir / "lonely", EINVAL},
        {"/dev/null", EINVAL},
    };
    for (const auto &row : table) {
        const std::string said = telsor_test::RunUnblocked("the open and read of " + row.path, [&] {
            HqRegularFile file(row.path.c_str());
            const bool ok = file.isok();
            const int err = file.geterr();
            const bool read = !file.getline(0, '\n', 1024).isnull();
            return std::string(ok ? "ok" : "not ok") + ", error " + std::to_string(err) +
                   (read ? ", a line" : ", no line");
        });
        EXPECT_EQ(said, std::string(row.err == 0 ? "ok" : "not ok") + ", error " + std::to_string(row.err) +
                            (row.err == 0 ? ", a line" : ", no line"))
            << row.path;
    }
    EXPECT_TRUE(held.Untouched());

    // Reads of the file block as usual: the whole file, its last line unterminated.
    HqRegularFile lcd((dir / "lcdfile").c_str());
    EXPECT_EQ(fcntl(lcd.getfd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(lcd.getline(-1, '\n', 1024).str(), "first");
    EXPECT_EQ(lcd.getline(-1, '\n', 1024).str(), "second");
    EXPECT_TRUE(lcd.getline(-1, '\n', 1024).isnull());
}

TEST(RegularFiles, AppendingAndCreatingRefuseWhatIsNoFile)
{
    telsor_test::TempDir dir;
    telsor_test::CHeldFifo held(dir / "held", "held bytes\n");
    ASSERT_TRUE(held.Ready());
    ASSERT_EQ(mkfifo((dir / "lonely").c_str(), 0644), 0);
    telsor_test::WriteFileBytes(dir / "log", "one\n");
    ASSERT_EQ(symlink((dir / "log").c_str(), (dir / "link").c_str()), 0);
    const mode_t saved_mask = umask(022);
    const int append = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
    const struct {
        std::string path;
        int flags;
        int err;
    } table[] = {
        {dir / "log", append, 0},
        {dir / "new", append, 0},                  // made, as O_CREAT asks
        {dir / "absent", O_WRONLY, ENOENT},        // not made without it
        {dir / "held", append, EINVAL},            // a reader waits: still no file
        {dir / "lonely", append, EINVAL},          // nobody reads: a blocking open would wait for ever
        {dir / "lonely", O_RDWR | O_CREAT, EINVAL},
        {dir / "link", append, EINVAL},            // the link itself is looked at
        {"/dev/null", O_WRONLY, EINVAL},
    };
    for (const auto &row : table) {
        // The open, and what the descriptor is, in a child under the net: an
        // open that waited for a reader fails here with a line that names it.
        const std::string said = telsor_test::RunUnblocked("the open of " + row.path, [&] {
            int err = -1;
            int fd = hq_open_regular(row.path.c_str(), row.flags, 0640, &err);
            if (fd < 0)
                return "refused, error " + std::to_string(err);
            std::string words = "opened";
            words += (fcntl(fd, F_GETFL) & O_NONBLOCK) ? ", not blocking" : ", blocking";
            words += (fcntl(fd, F_GETFD) & FD_CLOEXEC) == FD_CLOEXEC ? ", closed on exec" : ", inherited";
            words += ", wrote " + std::to_string(write(fd, "two\n", 4));
            close(fd);
            return words;
        });
        EXPECT_EQ(said, row.err == 0 ? "opened, blocking, closed on exec, wrote 4"
                                     : "refused, error " + std::to_string(row.err))
            << row.path;
    }
    EXPECT_TRUE(held.Untouched());
    EXPECT_EQ(telsor_test::ReadFileBytes(dir / "log"), "one\ntwo\n");
    EXPECT_EQ(telsor_test::ReadFileBytes(dir / "new"), "two\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    umask(saved_mask);
    EXPECT_EQ(access((dir / "absent").c_str(), F_OK), -1);
}
