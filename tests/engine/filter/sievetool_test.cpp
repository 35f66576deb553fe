// sievetool, the command-line compiler and runner of filter scripts, run as
// the real program: its errors name the file and a place inside it, and
// `sievetool run` shows what a script does to each message through the
// engine's message filter.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/heldfifo.h"
#include "common/runprogram.h"
#include "common/shimmedrun.h"
#include "common/tempdir.h"

#ifdef QOR_SIEVETOOL

namespace {

// Runs the tool under the limit of a run that a fault would hold (a FIFO
// handed to it): a run that waits for ever is killed there, and its output
// and errors end with a line that says so.
telsor_test::ProgramRun RunTool(const std::string& args, const std::string& before = "") {
  return telsor_test::RunProgramSplit(before + std::string(QOR_SIEVETOOL) + " " + args,
                                      telsor_test::kProgramNetSeconds);
}

const char kMessage[] = "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: lunch\r\n\r\nSee you at noon.\r\n";

TEST(SieveTool, CheckAndPrint) {
  telsor_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  telsor_test::WriteFileBytes(dir / "good.sieve", "if size :over 2048 { discard; } # big\nkeep;\n");
  telsor_test::WriteFileBytes(dir / "bad.sieve", "keep;\nfrobnicate;\n");
  telsor_test::ProgramRun run = RunTool("check " + (dir / "good.sieve"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "OK\n");
  run = RunTool("print " + (dir / "good.sieve"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "if size :over 2K\n{\n  discard;\n}\nkeep;\n");
  for (const char* command : {"check ", "print ", "run "}) {
    run = RunTool(command + (dir / "bad.sieve") + (command[0] == 'r' ? " " + dir.path() : ""));
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.output, "") << command;
    EXPECT_EQ(run.errors, dir / "bad.sieve" + ":2:1: Unrecognized command or it is not valid in this state.\n")
        << command;
  }
}

// An error found at the end of the file points at the end of its last
// line, however the file ends.
TEST(SieveTool, ErrorsAtTheEndPointAtTheLastLine) {
  telsor_test::TempDir dir;
  struct Case {
    const char* text;
    const char* place;  // line:column
    const char* message;
  } cases[] = {
      {"if true {\n  keep;\n", "2:8", "Expected a '}'."},
      {"if true {\n  keep;", "2:6", "Expected a '}'."},  // on the line, where the parser stood
      {"if true {\r\n  keep;\r\n\r\n\r\n", "4:1", "Expected a '}'."},
      {"require \"fileinto\";\nif true {\n  fileinto \"Junk\"\n}\n", "4:2", "Expected ';' at the end of command."},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    telsor_test::WriteFileBytes(dir / "s.sieve", c.text);
    telsor_test::ProgramRun run = RunTool("check " + (dir / "s.sieve"));
    if (c.place == nullptr) {  // an empty script is a script
      EXPECT_EQ(run.status, 0);
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, dir / "s.sieve" + ":" + c.place + ": " + c.message + "\n");
  }
}

TEST(SieveTool, CommandLine) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "good.sieve", "keep;\n");
  telsor_test::CHeldFifo fifo(dir / "fifo.sieve", "keep;\n");
  ASSERT_TRUE(fifo.Ready());
  for (const char* help : {"--help", "-h"}) {
    telsor_test::ProgramRun run = RunTool(help);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.find("usage: sievetool check SCRIPT\n"), 0u);
    EXPECT_NE(run.output.find("sievetool run SCRIPT PATH..."), std::string::npos);
    EXPECT_EQ(run.errors, "");
  }
  struct Case {
    std::string args;
    std::string error;  // the first line on standard error
  } cases[] = {
      {"frob " + (dir / "good.sieve"), "sievetool: unknown command 'frob'"},
      {"--bogus check " + (dir / "good.sieve"), "sievetool: unknown option '--bogus'"},
      {"", "sievetool: a command is missing (check, print or run)"},
      {"check", "sievetool: check takes one script"},
      {"run " + (dir / "good.sieve"), "sievetool: run takes a script and at least one path"},
      {"check " + (dir / "missing.sieve"), "sievetool: " + (dir / "missing.sieve") + ": No such file or directory"},
      {"check " + (dir / "fifo.sieve"), "sievetool: " + (dir / "fifo.sieve") + ": not a regular file"},
      {"check " + dir.path(), "sievetool: " + dir.path() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    telsor_test::ProgramRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.output, "") << c.args;
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), c.error) << c.args;
  }
  EXPECT_TRUE(fifo.Untouched());
}

// The README's example over the sample messages.
TEST(SieveTool, RunFilesTheOfferIntoJunkAndKeepsThePlainMessage) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "junk.sieve",
                              "require \"fileinto\";\n"
                              "if header :contains \"Subject\" \"prize\" { fileinto \"Junk\"; } else { keep; }\n");
  telsor_test::ProgramRun run = RunTool("run " + (dir / "junk.sieve") + " " + QOR_SAMPLES_DIR);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, std::string(QOR_SAMPLES_DIR) + "/offer.eml  fileinto \"Junk\"\n" + QOR_SAMPLES_DIR +
                            "/plain.eml  keep\n");
  EXPECT_EQ(run.errors, "");
}

// What each action reads like, in the order the engine takes them
// (vacation in the first pass, the others after it, stop last); a run that
// the engine refuses is an error line.
TEST(SieveTool, RunShowsTheActionsInOrder) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "m.eml", kMessage);
  struct Case {
    const char* script;
    const char* line;    // after the name; null: the run fails
    const char* error;   // the end of the error line
  } cases[] = {
      {"keep;", "keep", nullptr},
      {"", "no action (implicit keep)", nullptr},
      {"if header :is \"Subject\" \"dinner\" { discard; }", "no action (implicit keep)", nullptr},
      {"discard; discard;", "discard", nullptr},
      {"reject \"not \\\"here\\\"\tnow\";", "reject \"not \\\"here\\\"\\tnow\"", nullptr},
      {"reject text:\nline one\nline two\n.\n;", "reject \"line one\\nline two\\n\"", nullptr},
      {"require \"fileinto\"; fileinto \"A\"; fileinto \"B\"; keep; stop; discard;",
       "fileinto \"A\"; fileinto \"B\"; keep; stop", nullptr},
      {"redirect \"bob@example.org\"; discard;", "redirect \"bob@example.org\"; discard", nullptr},
      {"require \"vacation\"; keep; vacation :days 3 \"away\";", "vacation; keep", nullptr},
      {"reject \"no\"; keep;", nullptr, "the script failed: 0xE00A0067 keep after reject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    telsor_test::WriteFileBytes(dir / "s.sieve", c.script);
    telsor_test::ProgramRun run = RunTool("run " + (dir / "s.sieve") + " " + (dir / "m.eml"));
    if (c.line != nullptr) {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(run.output, dir / "m.eml" + "  " + c.line + "\n");
      EXPECT_EQ(run.errors, "");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.errors, dir / "m.eml" + "  error: " + c.error + "\n");
    }
  }
}

// Messages are read as qorhost reads them: mailboxes, folders, standard
// input; a path without a message is an error line and the exit status 1.
// x_spamtest scores as the spam test does (here without a model: the
// feature metric alone, which puts the offer above 0 and the plain
// message below).
TEST(SieveTool, RunReadsMessagesAsQorhostDoes) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "box.mbox", std::string("From a\n") + kMessage + "From b\nSubject: prize\r\n\r\nwin\r\n");
  telsor_test::WriteFileBytes(dir / "s.sieve", "if header :contains \"Subject\" \"prize\" { discard; } else { keep; }");
  telsor_test::ProgramRun run = RunTool("run " + (dir / "s.sieve") + " - " + (dir / "missing"), "cat " + (dir / "box.mbox") + " | ");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "-#1  keep\n-#2  discard\n");
  EXPECT_EQ(run.errors, dir / "missing" + "  error: No such file or directory\n");

  std::filesystem::create_directories(dir / "model");
  telsor_test::WriteFileBytes(dir / "spam.sieve", "if x_spamtest :value \"gt\" \"0\" { discard; }");
  run = RunTool("run " + (dir / "spam.sieve") + " " + QOR_SAMPLES_DIR, "QOR_MODEL=" + (dir / "model") + " ");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, std::string(QOR_SAMPLES_DIR) + "/offer.eml  discard\n" + QOR_SAMPLES_DIR +
                            "/plain.eml  no action (implicit keep)\n");
}

// A `#` of a path is escaped in the lines of `run`, as qorhost escapes it:
// the file "box#2" and message 2 of the mailbox "box" are two names.
TEST(SieveTool, RunTellsAFileFromAMessageOfAMailbox) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "keep.sieve", "keep;\n");
  std::filesystem::create_directories(dir / "mail");
  telsor_test::WriteFileBytes(dir / "mail/box", std::string("From a\n") + kMessage + "From b\n" + kMessage);
  telsor_test::WriteFileBytes(dir / "mail/box#2", kMessage);
  const telsor_test::ProgramRun run =
      RunTool("run " + (dir / "keep.sieve") + " " + (dir / "mail") + " '" + (dir / "gone#1") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, dir / "mail/box#1  keep\n" + dir / "mail/box#2  keep\n" + dir / "mail/box\\#2  keep\n");
  EXPECT_EQ(run.errors, dir / "gone\\#1  error: No such file or directory\n");
}

// Output that cannot be written (a full disk) is a failure with its cause,
// never a run reported as done. A name is printed on one line whatever
// bytes it holds.
TEST(SieveTool, OutputToAFullDiskAndNamesOnOneLine) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "keep.sieve", "keep;\n");
  std::filesystem::create_directories(dir / "mail");
  telsor_test::WriteFileBytes(dir / "mail/a\nb.eml", kMessage);
  for (const std::string& command : {"check " + (dir / "keep.sieve"), "print " + (dir / "keep.sieve"),
                                     "run " + (dir / "keep.sieve") + " " + (dir / "mail")}) {
    const telsor_test::ProgramRun run = RunTool(command + " >/dev/full");
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.errors.find("sievetool: cannot write the results: No space left on device"), std::string::npos)
        << command << ": " << run.errors;
  }
  const telsor_test::ProgramRun run = RunTool("run " + (dir / "keep.sieve") + " " + (dir / "mail"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, dir / "mail/a\\nb.eml  keep\n");
}

#ifdef QOR_CALLSHIM
// SIGINT, SIGTERM, SIGHUP or SIGPIPE while a large part is decoded into
// sievetool's temporary folder (made in the system's temporary folder,
// here $TMP): the folder goes with what it holds, and sievetool ends by
// the signal.
TEST(SieveTool, AnEndingSignalRemovesTheTemporaryFolder) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "keep.sieve", "keep;\n");
  std::string message = "From: a@example.org\r\nSubject: report\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  for (int i = 0; i < 100000; ++i) message += "UmVwb3J0IG9mIHRoZSB3ZWVrOiBhbGwgZmlndXJlcyBhcmUgaW4gdGhlIHRhYmxlcyBiZWxvdy4u\r\n";
  telsor_test::WriteFileBytes(dir / "large.eml", message);
  std::filesystem::create_directories(dir / "tmp");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    const telsor_test::ShimSettings hold{"write", "/sievetool.", "hold", 1 << 20};
    telsor_test::CShimmedRun run(QOR_CALLSHIM, hold,
                                 "TMP=" + (dir / "tmp") + " exec " + QOR_SIEVETOOL + " run " + (dir / "keep.sieve") + " " +
                                     (dir / "large.eml") + " >/dev/null 2>&1");
    const std::string held = run.WaitHeld();
    ASSERT_NE(held, "");
    EXPECT_EQ(held.compare(0, (dir / "tmp/sievetool.").size(), dir / "tmp/sievetool."), 0) << held;
    run.Signal(sig);
    const telsor_test::Ending end = run.Wait();
    ASSERT_FALSE(end.blocked);
    EXPECT_EQ(end.signal, sig);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
  }
}
#endif  // QOR_CALLSHIM

}  // namespace

#endif  // QOR_SIEVETOOL
