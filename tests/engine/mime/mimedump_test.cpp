// mimedump, the part-tree printer, run as the real program: a file it cannot
// read (not there, a FIFO, a folder) is told with its cause and makes the
// exit status 1, while the files beside it are dumped; its command line
// follows the tools' conventions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/heldfifo.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

#ifdef QOR_MIMEDUMP

TEST(MimeDumpTool, UnreadableFilesFailWithTheirCause) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "a.eml", "Subject: hi\r\n\r\nbody\r\n");
  telsor_test::CHeldFifo fifo(dir / "fifo", "Subject: x\r\n\r\ny\r\n");
  ASSERT_TRUE(fifo.Ready());
  // A read of the FIFO would wait for ever: the run has a limit of its own.
  const telsor_test::ProgramRun run =
      telsor_test::RunProgramSplit(std::string(QOR_MIMEDUMP) + " " + (dir / "missing") + " " + (dir / "fifo") + " " +
                                       dir.path() + " " + (dir / "a.eml"),
                                   telsor_test::kProgramNetSeconds);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.find("== " + (dir / "a.eml") + " result=0x00000000\n"), 0u) << run.output;
  EXPECT_EQ(run.errors, "mimedump: " + (dir / "missing") + ": No such file or directory\n" + "mimedump: " +
                            (dir / "fifo") + ": not a regular file\n" + "mimedump: " + dir.path() +
                            ": Is a directory\n");
  EXPECT_TRUE(fifo.Untouched());

  // Only readable files: 0.
  EXPECT_EQ(telsor_test::RunProgram(std::string(QOR_MIMEDUMP) + " " + (dir / "a.eml")).status, 0);
}

// A dump that cannot be written (a full disk) is a failure with its cause;
// a file name is printed on one line whatever bytes it holds, its `#`
// escaped.
TEST(MimeDumpTool, FullDiskAndNamesOnOneLine) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "a\nb.eml", "Subject: hi\r\n\r\nbody\r\n");
  telsor_test::ProgramRun run =
      telsor_test::RunProgramSplit(std::string(QOR_MIMEDUMP) + " --stream '" + (dir / "a\nb.eml") + "' >/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "mimedump: cannot write the results: No space left on device\n");
  run = telsor_test::RunProgramSplit(std::string(QOR_MIMEDUMP) + " '" + (dir / "a\nb.eml") + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("== " + (dir / "a\\nb.eml") + " result=0x00000000\n- class="), 0u) << run.output;
  // A `#` is escaped as qorhost escapes it in a path, where PATH#N names a
  // message of a mailbox.
  telsor_test::WriteFileBytes(dir / "box#2", "Subject: hi\r\n\r\nbody\r\n");
  run = telsor_test::RunProgramSplit(std::string(QOR_MIMEDUMP) + " '" + (dir / "box#2") + "' '" + (dir / "gone#1") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.find("== " + (dir / "box\\#2") + " result=0x00000000\n- class="), 0u) << run.output;
  EXPECT_EQ(run.errors, "mimedump: " + (dir / "gone\\#1") + ": No such file or directory\n");
}

TEST(MimeDumpTool, CommandLine) {
  telsor_test::ProgramRun run = telsor_test::RunProgramSplit(std::string(QOR_MIMEDUMP) + " --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("usage: mimedump [--stream] [--no-digest] FILE...\n"), 0u);
  EXPECT_EQ(run.errors, "");
  run = telsor_test::RunProgramSplit(std::string(QOR_MIMEDUMP) + " --bogus x");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), "mimedump: unknown option '--bogus'");
  run = telsor_test::RunProgramSplit(std::string(QOR_MIMEDUMP) + " --stream");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), "mimedump: no FILE to parse");
}

#endif  // QOR_MIMEDUMP
