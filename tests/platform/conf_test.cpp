/*
 * Tests an ini-file configuration store read through HqConfEmu over a RaveloRoot that holds a
 * RaveloIni. The fixture gives each test a fresh temporary folder with a file path in it, and
 * helpers to write that file, read it back and count what the folder holds. The tests check lookup
 * with defaults, and that a flush writes the changes while other lines keep their bytes, with the
 * file mode kept. They also cover a missing file, a FIFO, a missing folder and refused values, and
 * show that flushes from forked processes lose no increment. Most tests read or set values, flush,
 * then compare the file's exact text.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/boundedwait.h"
#include "hqconfemu.h"
#include "raveloini.h"

namespace {

class ConfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X's in place, so tmpl names the real folder afterwards; the
        // ASSERT ends the test if no folder could be made.
        char tmpl[] = "/tmp/hqconf-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/hqmail.ini";
    }
    void TearDown() override
    {
        DIR *d = opendir(dir_.c_str());
        // The condition skips "." and ".."; a name such as ".x" is still unlinked, because its
        // second byte is neither NUL nor '.'.
        while (struct dirent *e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.'))
                unlink((dir_ + "/" + e->d_name).c_str());
        if (d)
            closedir(d);
        // rmdir works only on an empty folder, so it must come after the unlinks.
        rmdir(dir_.c_str());
    }
    void write_file(const std::string &text)
    {
        // Binary mode writes CR bytes exactly as given, and the temporary stream is flushed and
        // closed at the end of the statement.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string read_file() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Counts only names that do not start with '.', so "." and ".." are left out; a folder that
    // holds just hqmail.ini gives 1.
    int entries() const
    {
        int n = 0;
        DIR *d = opendir(dir_.c_str());
        while (struct dirent *e = d ? readdir(d) : nullptr)
            n += e->d_name[0] != '.';
        if (d)
            closedir(d);
        return n;
    }
    std::string dir_, path_;
};

}  // namespace

TEST_F(ConfTest, ReadsDefaultsAndWritesOnlyItsChanges)
{
    write_file("; appliance mail settings\n[Main]\nMail Domain = example.org\nVirus Scan=1\n"
               "User Notify=yes\n\n[Mail Log]\nLog Mail=0\n# end\n");
    RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
    HqConfEmu conf(&root);
    EXPECT_STREQ(conf.get("Main", "Mail Domain", "x").cstr(), "example.org");
    // A lowercase section and key find the same entry, so lookup ignores case.
    EXPECT_STREQ(conf.get("main", "mail domain", "x").cstr(), "example.org");
    EXPECT_TRUE(conf.get("Main", "VAdmin", nullptr).isnull());
    EXPECT_EQ(conf.getint("Main", "Virus Scan", 0), 1);
    // "yes" does not parse as a number, so the default 1 comes back.
    EXPECT_EQ(conf.getint("Main", "User Notify", 1), 1);     // not a number
    EXPECT_EQ(conf.getint("Main", "Number Virus Found", -1), -1);
    // maybesetint writes only a key that is absent; the next call shows it still returns true when
    // it leaves an existing value alone.
    EXPECT_TRUE(conf.maybesetint("Main", "Number Virus Found", 0));
    EXPECT_TRUE(conf.maybesetint("Main", "Virus Scan", 5));   // present: unchanged
    EXPECT_EQ(conf.getint("Main", "Virus Scan", 0), 1);
    EXPECT_EQ(conf.getint("Main", "Number Virus Found", -1), 0);
    EXPECT_TRUE(conf.setint("Mail Log", "Log Mail", 1));
    EXPECT_TRUE(conf.setint("Extra", "Count", 3));

    umask(077);   // the file mode is set explicitly, whatever the mask
    ASSERT_EQ(conf.flush(), 0);
    umask(022);
    // Written entries lose the spaces around '=' ("Mail Domain = example.org" becomes "Mail
    // Domain=example.org"), comments and blank lines stay, a new key goes after the last entry of
    // its section, and a new section is appended at the end.
    EXPECT_EQ(read_file(),
              "; appliance mail settings\n[Main]\nMail Domain=example.org\nVirus Scan=1\n"
              "User Notify=yes\nNumber Virus Found=0\n\n[Mail Log]\nLog Mail=1\n# end\n"
              "[Extra]\nCount=3\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(entries(), 1);   // no temporary file left behind

    // A second root rereads the file, which shows the flushed values were stored.
    RaveloRoot again(new RaveloIni(path_.c_str(), 0660), true);
    HqConfEmu conf2(&again);
    EXPECT_EQ(conf2.getint("Extra", "Count", 0), 3);
    EXPECT_EQ(conf2.getint("Mail Log", "Log Mail", 0), 1);
}

TEST_F(ConfTest, OtherLinesStayByteForByteThroughEveryFlush)
{
    // Lines that are neither headings nor entries, with the line ends other
    // programs leave: each must survive any number of writes unchanged.
    const char *const lines[] = {"\r\r", "\r", "; comment\r", "# note\r\r\r", "  \t\r ", "free text\r\r"};
    for (const char *line : lines) {
        // The odd line sits both before and after the entry; for "\r" the text is
        // "[Main]\n\r\nCount=0\n\r\n".
        const std::string text = std::string("[Main]\n") + line + "\nCount=0\n" + line + "\n";
        write_file(text);
        for (int round = 1; round <= 3; ++round) {
            RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
            HqConfEmu conf(&root);
            // Each round reads what the round before it wrote: round 1 sees 0 and round 2 sees 1.
            EXPECT_EQ(conf.getint("Main", "Count", -1), round - 1);
            conf.setint("Main", "Count", round);
            ASSERT_EQ(conf.flush(), 0);
            std::string expected = std::string("[Main]\n") + line + "\nCount=" + std::to_string(round) + "\n" + line + "\n";
            EXPECT_EQ(read_file(), expected) << "round " << round << " of " << ::testing::PrintToString(line);
        }
    }
    // A last line without its LF gets one on the first write, then stays.
    write_file("[Main]\nCount=0\n;end\r\r");
    for (int round = 1; round <= 2; ++round) {
        RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
        HqConfEmu conf(&root);
        conf.setint("Main", "Count", round);
        ASSERT_EQ(conf.flush(), 0);
        // The first flush adds an LF after "\r\r", and the second flush keeps exactly one.
        EXPECT_EQ(read_file(), "[Main]\nCount=" + std::to_string(round) + "\n;end\r\r\n");
    }
}

TEST_F(ConfTest, MissingFileGivesDefaultsAndIsCreatedOnFlush)
{
    RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
    HqConfEmu conf(&root);
    EXPECT_STREQ(conf.get("Main", "Product Name", "Sandrel").cstr(), "Sandrel");
    // With nothing pending, flush returns 0 and creates no file, so the folder stays empty.
    EXPECT_EQ(conf.flush(), 0);           // nothing changed: nothing written
    EXPECT_EQ(entries(), 0);
    conf.maybesetint("Main", "Number Virus Found", 0);
    // Counter pattern: create the key as 0 if it is absent, then add one, which gives 1.
    conf.setint("Main", "Number Virus Found", conf.getint("Main", "Number Virus Found", 0) + 1);
    ASSERT_EQ(conf.flush(), 0);
    EXPECT_EQ(read_file(), "[Main]\nNumber Virus Found=1\n");
}

TEST_F(ConfTest, AFileThatIsNoRegularFileReadsAsMissingAndIsLeftAlone)
{
    // A FIFO nobody writes to: opening it (to read, or to read and write
    // under a lock) would wait for ever. The reads and the flush run in a
    // child under the net (common/boundedwait.h): one that waits fails here
    // with a line that names it.
    ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
    const std::string said = telsor_test::RunUnblocked("the configuration's reads and flush of a FIFO", [&] {
        RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
        HqConfEmu conf(&root);
        std::string words = "Virus Scan " + std::to_string(conf.getint("Main", "Virus Scan", 0));
        words += ", Product Name " + std::string(conf.get("Main", "Product Name", "Sandrel").cstr());
        conf.maybesetint("Main", "Number Virus Found", 0);
        return words + ", flush " + std::to_string(conf.flush());
    });
    // The FIFO reads as a missing file, so the defaults come back, and the flush returns -1.
    EXPECT_EQ(said, "Virus Scan 0, Product Name Sandrel, flush -1");
    struct stat st;
    // lstat checks the path itself, which must still be a FIFO.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), 1) << "no file made beside it";
}

TEST_F(ConfTest, FlushMergesWithChangesMadeByOthers)
{
    write_file("[Main]\nNumber Virus Found=5\nVAdmin=a@b\n");
    RaveloRoot mine(new RaveloIni(path_.c_str(), 0660), true);
    HqConfEmu conf(&mine);
    long n = conf.getint("Main", "Number Virus Found", 0);
    // The pending value is 6 (5 + 1) while the file will hold 7; the expected 8 shows the flush
    // applies the +1 to the value on file and keeps the other writer's VAdmin.
    conf.setint("Main", "Number Virus Found", n + 1);

    {   // someone else raises the counter and changes another key meanwhile
        RaveloRoot other(new RaveloIni(path_.c_str(), 0660), true);
        HqConfEmu c(&other);
        c.setint("Main", "Number Virus Found", 7);
        other.xset(RaveloKey("Main", "VAdmin"), "c@d");
        ASSERT_EQ(c.flush(), 0);
    }
    ASSERT_EQ(conf.flush(), 0);
    EXPECT_EQ(read_file(), "[Main]\nNumber Virus Found=8\nVAdmin=c@d\n");
    // Without pending changes the view follows the file.
    write_file("[Main]\nNumber Virus Found=42\n");
    // After a flush with nothing pending, reads follow the file and see 42.
    EXPECT_EQ(conf.getint("Main", "Number Virus Found", 0), 42);
}

TEST_F(ConfTest, RefusesValuesThatWouldBreakTheFile)
{
    RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
    // Refused: a value with a newline, a key with three levels, and an empty key name; none of
    // these fits one key=value line under one heading.
    EXPECT_FALSE(root.xset(RaveloKey("Main", "Key"), "two\nlines"));
    EXPECT_FALSE(root.xset(RaveloKey("Main/Key/Deeper"), "x"));
    EXPECT_FALSE(root.xset(RaveloKey("Main", ""), "x"));
}

TEST_F(ConfTest, FlushFailsCleanlyWhenTheFolderIsMissing)
{
    RaveloRoot root(new RaveloIni((dir_ + "/none/hqmail.ini").c_str(), 0660), true);
    HqConfEmu conf(&root);
    conf.setint("Main", "Number Virus Found", 1);
    // The folder does not exist, so the flush cannot create the file and returns -1.
    EXPECT_EQ(conf.flush(), -1);
}

TEST_F(ConfTest, ConcurrentFlushesLoseNoIncrementAndReadersSeeWholeFiles)
{
    write_file("[Main]\nMail Domain=example.org\n[Tail]\nEnd=1\n");
    const int kWriters = 6, kRounds = 40;
    // The reader opens the file 2000 times and exits with 1 if any read lacks [Tail]/End, which
    // would mean it saw a half-written file.
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // Every file seen must be complete: the last section's key is there.
        for (int i = 0; i < 2000; ++i) {
            RaveloIni ini(path_.c_str(), 0660);
            HqString end;
            if (!ini.get(RaveloKey("Tail", "End"), &end) || end != HqString("1"))
                _exit(1);
        }
        _exit(0);
    }
    pid_t writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            for (int r = 0; r < kRounds; ++r) {
                // As the filter does it: open, create when absent, raise, flush.
                RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
                HqConfEmu conf(&root);
                conf.maybesetint("Main", "Number Virus Found", 0);
                // The pause varies from 0 to 299 µs with round and writer, so the read and the
                // flush interleave differently each time; for writer 1, round 2 it is (74 + 11) %
                // 300 = 85.
                usleep(static_cast<useconds_t>((r * 37 + w * 11) % 300));
                conf.setint("Main", "Number Virus Found", conf.getint("Main", "Number Virus Found", 0) + 1);
                if (conf.flush() != 0)
                    _exit(2);
            }
            _exit(0);
        }
    }
    // Each flush takes the file's lock: a lock that is never released holds
    // every writer after it, which fails here, the writer named, in place
    // of holding the run.
    const auto net = telsor_test::NetFromNow();
    // ChildEnd reaps each child under the one shared net; "status 0" means the child exited
    // normally with 0.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(telsor_test::ChildEnd(writers[w], "writer " + std::to_string(w), net), "status 0");
    EXPECT_EQ(telsor_test::ChildEnd(reader, "the reader", net), "status 0");

    RaveloRoot root(new RaveloIni(path_.c_str(), 0660), true);
    HqConfEmu conf(&root);
    // 6 writers × 40 rounds = 240 increments, and each one must survive.
    EXPECT_EQ(conf.getint("Main", "Number Virus Found", 0), kWriters * kRounds);
    EXPECT_STREQ(conf.get("Main", "Mail Domain", "").cstr(), "example.org");
    EXPECT_EQ(entries(), 1);
}
