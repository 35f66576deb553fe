// qorclassifier, the writer of classifier data files, run as the real
// program: each storage form it writes loads in the engine as the same
// classifier, and show reports what the engine read.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "classify/ngramsclassifier.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

#ifdef QOR_QORCLASSIFIER

namespace {

int RunTool(const std::string& args, std::string& out) {
  telsor_test::ProgramRun run = telsor_test::RunProgram(std::string(QOR_QORCLASSIFIER) + " " + args + " 2>/dev/null");
  out = run.output;
  return run.status;
}

TEST(QorClassifierTool, WritesEveryFormTheEngineReads) {
  telsor_test::TempDir dir;
  const char kSpam[] = "cheap pills buy now from our online pharmacy at a discount";
  telsor_test::WriteFileBytes(dir / "spam.txt", kSpam);
  telsor::CNGramsTextClassifier expected(5);
  expected.SetWeights(expected.Text2Vector(kSpam));

  struct Case {
    const char* form;
    const char* magic;
    const char* update;
  } cases[] = {{"plain", "SCA", "update=42\n"},
               {"gzip", "TLGZ", "update=42\n"},
               {"cipher", nullptr, "update=42\n"},
               {"original", "SVM", "update=none\n"}};
  for (const Case& c : cases) {
    const std::string file = dir / (std::string(c.form) + ".bin");
    std::string out;
    ASSERT_EQ(RunTool(std::string("write --form ") + c.form + " --update 42 --b 0.25 " + file + " " +
                          (dir / "spam.txt"),
                      out),
              0)
        << c.form;
    std::string head = telsor_test::ReadFileBytes(file).substr(0, 4);
    if (c.magic != nullptr) {
      EXPECT_EQ(head.substr(0, strlen(c.magic)), c.magic) << c.form;
    } else {
      EXPECT_NE(head.substr(0, 3), "SCA");
      EXPECT_NE(head, "TLGZ");
    }
    telsor::CExtNGramsTextClassifier loaded;
    ASSERT_EQ(loaded.LoadData(file.c_str()), S_OK) << c.form;
    EXPECT_EQ(loaded.GetWeights(), expected.GetWeights()) << c.form;
    EXPECT_EQ(loaded.GetB(), 0.25) << c.form;

    ASSERT_EQ(RunTool("show " + file + " " + (dir / "spam.txt"), out), 0) << c.form;
    EXPECT_EQ(out, std::string("form=") + c.form + "\n" + c.update + "n=5\nb=0.25\nweights=" +
                       std::to_string(expected.GetWeights().GetCount()) + "\nvalue=" +
                       [&] {
                         char v[64];
                         snprintf(v, sizeof v, "%.17g", loaded.EvaluateText(kSpam)[0]);
                         return std::string(v);
                       }() + "\n")
        << c.form;
  }
  std::string out;
  EXPECT_EQ(RunTool("show " + (dir / "missing.bin"), out), 1);
  EXPECT_EQ(RunTool("write --form zip " + (dir / "x.bin"), out), 2);
  EXPECT_EQ(RunTool("write " + (dir / "x.bin") + " " + (dir / "missing.txt"), out), 2);
}

// Every failure says what went wrong on standard error: a wrong command
// line (2), a file that cannot be read or written (2), a file the engine
// refuses, with its reason (1).
TEST(QorClassifierTool, FailuresNameTheirCause) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "spam.txt", "cheap pills buy now from our online pharmacy");
  std::string out;
  ASSERT_EQ(RunTool("write " + (dir / "good.bin") + " " + (dir / "spam.txt"), out), 0);
  telsor_test::WriteFileBytes(dir / "cut.bin", telsor_test::ReadFileBytes(dir / "good.bin").substr(0, 12));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string args;
    int status;
    std::string error;  // the first line on standard error
  } cases[] = {
      {"write --update abc " + (dir / "x.bin"), 2, "qorclassifier: --update: 'abc' is not a whole number of 32 bits"},
      {"write --b 1.5x " + (dir / "x.bin"), 2, "qorclassifier: --b: '1.5x' is not a number"},
      {"write --form zip " + (dir / "x.bin"), 2, "qorclassifier: --form: 'zip' is none of plain, gzip, cipher, original"},
      {"write --bogus 1 " + (dir / "x.bin"), 2, "qorclassifier: unknown option '--bogus'"},
      {"frob", 2, "qorclassifier: unknown command 'frob'"},
      {"write " + (dir / "x.bin") + " " + (dir / "missing.txt"), 2,
       "qorclassifier: cannot read " + (dir / "missing.txt") + ": No such file or directory"},
      {"write " + (dir / "x.bin") + " " + (dir / "fifo"), 2,
       "qorclassifier: cannot read " + (dir / "fifo") + ": not a regular file"},
      {"write " + (dir / "fifo"), 2, "qorclassifier: cannot write " + (dir / "fifo") + ": not a regular file"},
      {"show " + (dir / "missing.bin"), 1, "qorclassifier: " + (dir / "missing.bin") + ": No such file or directory"},
      {"show " + (dir / "cut.bin"), 1, "qorclassifier: " + (dir / "cut.bin") + " refused: "},
  };
  for (const Case& c : cases) {
    const telsor_test::ProgramRun run =
        telsor_test::RunProgramSplit("timeout 60 " + std::string(QOR_QORCLASSIFIER) + " " + c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.output, "") << c.args;
    EXPECT_EQ(run.errors.substr(0, c.error.size()), c.error) << c.args;
  }
  const telsor_test::ProgramRun help = telsor_test::RunProgramSplit(std::string(QOR_QORCLASSIFIER) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.find("usage: qorclassifier write "), 0u);
  EXPECT_EQ(help.errors, "");
}

}  // namespace

#endif  // QOR_QORCLASSIFIER
