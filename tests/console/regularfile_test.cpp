#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "heldfifo.h"
#include "regularfile.h"
#include "tempdir.h"

TEST(ConsoleFiles, OnlyARegularFileIsOpened)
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
        PlRegularFile file(row.path.c_str());
        EXPECT_EQ(file.isok(), row.err == 0) << row.path;
        EXPECT_EQ(file.geterr(), row.err) << row.path;
        EXPECT_EQ(file.getline(0, '\n', 1024).isnull(), row.err != 0) << row.path;
    }
    EXPECT_TRUE(held.Untouched());

    // Reads of the file block as usual: the whole file, its last line unterminated.
    PlRegularFile lcd((dir / "lcdfile").c_str());
    EXPECT_EQ(fcntl(lcd.getfd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(lcd.getline(-1, '\n', 1024).str(), "first");
    EXPECT_EQ(lcd.getline(-1, '\n', 1024).str(), "second");
    EXPECT_TRUE(lcd.getline(-1, '\n', 1024).isnull());
}
