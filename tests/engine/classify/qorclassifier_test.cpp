// qorclassifier, the writer of classifier data files, run as the real
// program: each storage form it writes loads in the engine as the same
// classifier, and show reports what the engine read.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "classify/ngramsclassifier.h"
#include "common/endingsignals.h"
#include "common/forkedchild.h"
#include "common/runprogram.h"
#include "common/shimmedrun.h"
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
  // An open of the FIFO would wait for ever for its other end: each run has
  // a limit of its own.
  for (const Case& c : cases) {
    const telsor_test::ProgramRun run =
        telsor_test::RunProgramSplit(std::string(QOR_QORCLASSIFIER) + " " + c.args, telsor_test::kProgramNetSeconds);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.output, "") << c.args;
    EXPECT_EQ(run.errors.substr(0, c.error.size()), c.error) << c.args;
  }
  const telsor_test::ProgramRun help = telsor_test::RunProgramSplit(std::string(QOR_QORCLASSIFIER) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.find("usage: qorclassifier write "), 0u);
  EXPECT_EQ(help.errors, "");
}

// What replaces a file with a new one, and the texts it is made of.
struct Replacement {
  std::string old;   // OUT's bytes before
  std::string args;  // writes OUT anew
};

Replacement PrepareReplacement(const telsor_test::TempDir& dir, const std::string& out) {
  std::string text;
  // A record of some 20 KB: more than the old file and what is left free.
  for (int i = 0; i < 300; ++i) text += "cheap pills number " + std::to_string(i * 7919) + " from our online pharmacy\n";
  telsor_test::WriteFileBytes(dir / "spam.txt", text);
  std::string said;
  EXPECT_EQ(RunTool("write --update 1 " + out, said), 0);
  return Replacement{telsor_test::ReadFileBytes(out), "write --update 2 " + out + " " + (dir / "spam.txt")};
}

// A file that cannot be written whole (a full disk) leaves the one it was
// to replace whole: the new one is written beside it and renamed only once
// whole, and the message says why ("...: Success" before, with 8 KiB of
// cut bytes in place of the old file).
TEST(QorClassifierTool, AFullDiskLeavesTheOldFileWhole) {
  if (!telsor_test::PrivateMountAvailable()) GTEST_SKIP() << "needs root and a private mount namespace";
  telsor_test::TempDir dir;
  const std::string full = dir / "full";
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  telsor_test::ChildOptions options;
  options.privateMount = true;
  const std::string said = telsor_test::RunInChild(
      [&] {
        if (!telsor_test::MountTmpfs(full, "64k")) return std::string("no tmpfs");
        const std::string out = full + "/Qor.bin";
        const Replacement r = PrepareReplacement(dir, out);
        // The rest of the disk taken.
        const std::string filler(4096, 'f');
        {
          FILE* f = fopen((full + "/filler").c_str(), "wb");
          if (f == nullptr) return std::string("no filler");
          while (fwrite(filler.data(), 1, filler.size(), f) == filler.size() && fflush(f) == 0) {
          }
          fclose(f);
        }
        const telsor_test::ProgramRun run =
            telsor_test::RunProgramSplit("timeout 120 " + std::string(QOR_QORCLASSIFIER) + " " + r.args);
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(full)) entries.push_back(e.path().filename());
        std::sort(entries.begin(), entries.end());
        std::string names;
        for (const std::string& e : entries) names += e + " ";
        std::string shown;
        const int showed = RunTool("show " + out, shown);
        return std::to_string(run.status) + "|" + run.errors + "|" + names + "|" +
               (telsor_test::ReadFileBytes(out) == r.old ? "old whole" : "old changed") + "|" + std::to_string(showed) +
               " " + shown;
      },
      options);
  EXPECT_EQ(said, "2|qorclassifier: cannot write " + full + "/Qor.bin: No space left on device\n|" +
                      "Qor.bin filler |old whole|0 form=plain\nupdate=1\nn=5\nb=0\nweights=0\n")
      << said;
}

#ifdef QOR_CALLSHIM
// SIGTERM, SIGQUIT or any other signal whose default action ends a program
// (but a crash signal) while the new file is written: the partial file
// goes, the old one stays whole and loads, and the program ends by the
// signal (before, OUT was truncated to 0 bytes).
TEST(QorClassifierTool, AnEndingSignalLeavesTheOldFileWhole) {
  telsor_test::TempDir dir;
  const std::string out = dir / "models/Qor.bin";
  std::filesystem::create_directories(dir / "models");
  const Replacement r = PrepareReplacement(dir, out);
  for (int sig : telsor_test::EndingSignals()) {
    SCOPED_TRACE(strsignal(sig));
    const telsor_test::ShimSettings hold{"write", out + ".part.", "hold", 100};
    telsor_test::CShimmedRun run(QOR_CALLSHIM, hold,
                                 std::string("ulimit -c 0; exec ") + QOR_QORCLASSIFIER + " " + r.args + " 2>" +
                                     (dir / "err"));
    const std::string held = run.WaitHeld();
    ASSERT_NE(held, "") << telsor_test::ReadFileBytes(dir / "err");
    EXPECT_EQ(std::filesystem::file_size(held), 100u);
    run.Signal(sig);
    const telsor_test::Ending end = run.Wait();
    ASSERT_FALSE(end.blocked);
    EXPECT_EQ(end.signal, sig);
    EXPECT_EQ(telsor_test::ReadFileBytes(out), r.old);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "models")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Qor.bin"});
  }
  std::string shown;
  EXPECT_EQ(RunTool("show " + out, shown), 0);
  EXPECT_EQ(shown.substr(0, 20), "form=plain\nupdate=1\n");
}
#endif  // QOR_CALLSHIM

// show to a full disk is a failure with its cause, not a run reported as
// done.
TEST(QorClassifierTool, ShowToAFullDisk) {
  telsor_test::TempDir dir;
  std::string said;
  ASSERT_EQ(RunTool("write " + (dir / "Qor.bin"), said), 0);
  const telsor_test::ProgramRun run =
      telsor_test::RunProgramSplit(std::string(QOR_QORCLASSIFIER) + " show " + (dir / "Qor.bin") + " >/dev/full");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors, "qorclassifier: cannot write the results: No space left on device\n");
}

}  // namespace

#endif  // QOR_QORCLASSIFIER
