#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/heldfifo.h"
#include "common/tempdir.h"
#include "hqregularfile.h"

TEST(RegularFiles, OnlyARegularFileIsOpenedForReading)
{
    telsor_test::TempDir dir;
    telsor_test::WriteFileBytes(dir / "lcdfile", "first\nsecond");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    // A FIFO whose writer waits with bytes in it, and one that nobody writes
    // to, which a blocking open would wait on for ever (the test's time limit).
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
        HqRegularFile file(row.path.c_str());
        EXPECT_EQ(file.isok(), row.err == 0) << row.path;
        EXPECT_EQ(file.geterr(), row.err) << row.path;
        EXPECT_EQ(file.getline(0, '\n', 1024).isnull(), row.err != 0) << row.path;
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
        int err = -1;
        int fd = hq_open_regular(row.path.c_str(), row.flags, 0640, &err);
        EXPECT_EQ(fd >= 0, row.err == 0) << row.path;
        if (fd >= 0) {
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << row.path;
            EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << row.path;
            EXPECT_EQ(write(fd, "two\n", 4), 4) << row.path;
            close(fd);
        } else {
            EXPECT_EQ(err, row.err) << row.path;
        }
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
