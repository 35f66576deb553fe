// qorhost, the real program, where the machine works against it: a mailbox
// of hundreds of megabytes on standard input under an address-space limit,
// a read that fails in the middle of a mailbox, a signal while it decodes a
// large part, a reader of its results that goes away, a full disk for its
// results. It loses nothing it could test, says nothing it did not find,
// and leaves nothing of its own behind. Every wait is on an event (the
// program held by the call shim where the test wants it), never on time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/emulator.h"
#include "common/runprogram.h"
#include "common/shimmedrun.h"
#include "common/tempdir.h"
#include "host/hostrun.h"

using namespace telsor_host_test;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// A message of about a mebibyte: a line of text and a base64 attachment.
std::string AttachmentMessage(size_t attachmentLines) {
  std::string m =
      "From: reports@example.org\r\nTo: desk@example.org\r\nSubject: the weekly report\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "The report of the week is attached.\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string line = "UmVwb3J0IG9mIHRoZSB3ZWVrOiBhbGwgZmlndXJlcyBhcmUgaW4gdGhlIHRhYmxlcyBiZWxvdy4u\r\n";
  m.reserve(m.size() + attachmentLines * line.size() + 8);
  for (size_t i = 0; i < attachmentLines; ++i) m += line;
  return m + "--b--\r\n";
}

// Names in a folder, "." and ".." left out.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// A mailbox of 324 MB on standard input (a pipe), under an address-space
// limit of under half its size: standard input is read as a mailbox file is, a
// piece at a time, so every message is tested. Its one message larger than
// the limit cannot be held: that message is a failure with its cause, and
// the messages after it are tested.
TEST(QorhostAdversity, LargeMailboxOnStandardInputUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  if (telsor_test::UnderUserModeEmulator())
    GTEST_SKIP() << "a cap set before qorhost starts caps qemu's user-mode emulator instead";
  TempDir dir;
  const std::string data = DataDir(dir);
  const std::string box = dir / "big.mbox";
  const std::string message = AttachmentMessage(12000);  // 0.93 MB
  const int before = 75, after = 75;
  {
    std::ofstream out(box, std::ios::binary);
    for (int i = 0; i < before; ++i) out << "From reports@example.org Mon Jan  1 00:00:00 2024\n" << message;
    // 184 MB: more than the whole limit.
    out << "From archive@example.org Mon Jan  1 00:00:00 2024\nSubject: the archive\n\n";
    const std::string filler(1023, 'a');
    for (int i = 0; i < 180 * 1000; ++i) out << filler << '\n';
    for (int i = 0; i < after; ++i) out << "From reports@example.org Mon Jan  1 00:00:00 2024\n" << message;
    ASSERT_TRUE(out.good());
  }
  const std::string limitKb = "160000";
  ASSERT_GT(std::filesystem::file_size(box), 2 * 160000 * 1000ull);

  const telsor_test::ProgramRun run = telsor_test::RunProgramSplit(
      "cat " + box + " | (ulimit -v " + limitKb + " && exec " + QOR_QORHOST + " --data " + data + " --tmp " +
      dir.path() + " -)");
  const std::vector<std::string> out = telsor_test::Lines(run.output), err = telsor_test::Lines(run.errors);
  EXPECT_EQ(run.status, 1) << run.errors.substr(0, 2000);
  HostRun host{run.status, out, err};
  std::vector<std::string> expected;
  for (int i = 1; i <= before + after + 1; ++i)
    if (i != before + 1) expected.push_back("-#" + std::to_string(i));
  EXPECT_EQ(ResultNames(host), expected);
  EXPECT_EQ(Starting(err, "-#" + std::to_string(before + 1) + "  error: Cannot allocate memory (a message larger than ")
                .size(),
            1u)
      << run.errors.substr(0, 2000);
  EXPECT_EQ(Starting(err, std::to_string(before + after + 1) + " message(s): 0 spam, " + std::to_string(before + after) +
                              " ham, 1 failed, ")
                .size(),
            1u)
      << run.errors.substr(0, 2000);
  EXPECT_FALSE(Has(err, "terminate")) << run.errors.substr(0, 2000);
  EXPECT_TRUE(Entries(dir.path()) == (std::vector<std::string>{"big.mbox", "data"}) ||
              Entries(dir.path()) == (std::vector<std::string>{"data", "big.mbox"}));
}

// A read that fails in the middle of a mailbox (the shim makes the reads of
// the mailbox fail with EIO once a given byte is reached): the messages that
// ended before it are tested, the one it cut is the failure, named PATH#N,
// or PATH when it is the first; nothing after it is made up. The same by
// path, on standard input from a pipe and from a file.
TEST(QorhostAdversity, ReadFailureInTheMiddleOfAMailbox) {
  TempDir dir;
  const std::string data = DataDir(dir);
  std::string box;
  std::vector<size_t> starts;
  for (int i = 1; i <= 5; ++i) {
    box += "From sender" + std::to_string(i) + "@example.org Mon Jan  1 00:00:00 2024\n";
    starts.push_back(box.size());
    box += "From: sender@example.org\r\nSubject: number " + std::to_string(i) + "\r\n\r\n" + std::string(2000, 'a') +
           "\r\nregards\r\n";
  }
  const std::string path = dir / "inbox.mbox";
  WriteFileBytes(path, box);
  const unsigned long long inThird = starts[2] + 1000, inFirst = starts[0] + 1000;
  struct Case {
    std::string what;
    std::string before;  // in front of the shimmed command
    std::string args;
    std::string watched;
    unsigned long long at;
    std::vector<std::string> tested;
    std::string failed;
  } cases[] = {
      {"by path", "", path, path, inThird, {path + "#1", path + "#2"}, path + "#3"},
      {"pipe", "cat " + path + " | ", "-", "pipe:", inThird, {"-#1", "-#2"}, "-#3"},
      {"file on standard input", "", "- <" + path, path, inThird, {"-#1", "-#2"}, "-#3"},
      {"the first message", "", path, path, inFirst, {}, path},
      // Standard input that is one message: the message is the failure.
      {"one message", "tail -c +" + std::to_string(starts[0] + 1) + " " + path + " | ", "-", "pipe:", 500, {}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const telsor_test::ShimSettings fail{"read", c.watched, "fail", c.at};
    HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + c.args,
                          c.before + telsor_test::ShimPrefix(QOR_CALLSHIM, fail));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ResultNames(run), c.tested);
    EXPECT_EQ(Starting(run.err, c.failed + "  error: read failed: Input/output error").size(), 1u);
    EXPECT_EQ(Starting(run.err, std::to_string(c.tested.size() + 1) + " message(s): 0 spam, " +
                                    std::to_string(c.tested.size()) + " ham, 1 failed")
                  .size(),
              1u);
  }
}

namespace {

// A message file whose 7.8 MB attachment the engine decodes into a file in
// qorhost's temporary folder.
std::string LargePartMessage(const TempDir& dir, const std::string& name = "large.eml") {
  const std::string path = dir / name;
  WriteFileBytes(path, AttachmentMessage(100000));
  return path;
}

// qorhost held while it writes the decoded part (a mebibyte written), with
// its temporary folders made in tmp; the held file.
std::string HoldInLargePart(telsor_test::CShimmedRun& run) {
  const std::string held = run.WaitHeld();
  EXPECT_NE(held, "");
  struct stat st;
  EXPECT_EQ(stat(held.c_str(), &st), 0) << held;
  EXPECT_GE(st.st_size, 1 << 20) << held;
  return held;
}

const telsor_test::ShimSettings kHoldInTemporaryFile{"write", "/qorhost.", "hold", 1 << 20};

}  // namespace

// SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT or SIGUSR1 (any signal whose
// default action ends a program but a crash signal) while the engine
// decodes a large part into qorhost's temporary folder: the folder goes
// with everything in it, and qorhost ends by that signal. With --tmp the
// private folder is made there; without, in /tmp.
TEST(QorhostAdversity, AnEndingSignalRemovesTheTemporaryFolder) {
  TempDir dir;
  const std::string data = DataDir(dir);
  const std::string message = LargePartMessage(dir);
  const std::string tmp = dir / "tmp";
  std::filesystem::create_directories(tmp);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    telsor_test::CShimmedRun run(QOR_CALLSHIM, kHoldInTemporaryFile,
                                 std::string("ulimit -c 0; exec ") + QOR_QORHOST + " --data " + data + " --tmp " + tmp + " " + message +
                                     " >" + (dir / "out") + " 2>" + (dir / "err"));
    const std::string held = HoldInLargePart(run);
    EXPECT_EQ(held.compare(0, tmp.size() + 9, tmp + "/qorhost."), 0) << held;
    run.Signal(sig);
    const telsor_test::Ending end = run.Wait();
    ASSERT_FALSE(end.blocked);
    EXPECT_EQ(end.signal, sig) << end.status;
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
  }
  // The default place: a folder of its own in /tmp.
  telsor_test::CShimmedRun run(QOR_CALLSHIM, kHoldInTemporaryFile,
                               std::string("exec ") + QOR_QORHOST + " --data " + data + " " + message + " >" +
                                   (dir / "out") + " 2>" + (dir / "err"));
  const std::string held = HoldInLargePart(run);
  const std::string folder = std::filesystem::path(held).parent_path();
  EXPECT_EQ(folder.compare(0, 13, "/tmp/qorhost."), 0) << held;
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait().signal, SIGTERM);
  EXPECT_FALSE(Exists(folder)) << folder;
}

// A write beyond the file-size limit (ulimit -f) fails as a full disk
// does, whoever writes: SIGXFSZ is ignored. Result lines past the limit of
// their file are results that could not be written ("File too large"); a
// part the engine cannot decode into its temporary file fails that message
// alone, with the cause, and the run goes on. Exit status 1 either way,
// and the temporary folder goes.
TEST(QorhostAdversity, AFileSizeLimitFailsTheWriteNotTheRun) {
  TempDir dir;
  const std::string data = DataDir(dir);
  std::string box;
  for (int i = 0; i < 40; ++i) box += std::string("From a\n") + kMessage;
  WriteFileBytes(dir / "box", box);
  std::filesystem::create_directories(dir / "mail");
  LargePartMessage(dir, "mail/large.eml");
  WriteFileBytes(dir / "mail/a.eml", kMessage);
  const std::string tmp = dir / "tmp";
  std::filesystem::create_directories(tmp);
  struct Case {
    const char* what;
    std::string limit;  // blocks of 512 bytes (1024 in bash), below what is written
    std::string args;
    std::string said;
    std::string summary;
  } const cases[] = {
      {"results", "2", (dir / "box") + " >" + (dir / "out"), "qorhost: cannot write the results: File too large",
       "40 message(s): 0 spam, 40 ham, 0 failed"},
      {"a decoded part", "2048", dir / "mail",
       dir / "mail/large.eml  error 8 (0x8007001B) Unable to parse message. (File too large)",
       "2 message(s): 0 spam, 1 ham, 1 failed"},
  };
  // The limit's signal at its default action, as a login shell has it.
  void (*previous)(int) = signal(SIGXFSZ, SIG_DFL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun run = Qorhost("--data " + data + " --tmp " + tmp + " " + c.args, "ulimit -f " + c.limit + "; ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Starting(run.err, c.said).size(), 1u) << testing::PrintToString(run.err);
    EXPECT_EQ(Starting(run.err, c.summary).size(), 1u) << testing::PrintToString(run.err);
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
  }
  signal(SIGXFSZ, previous);
}

// A reader of the results that goes away (qorhost DIR | head -1): the
// next result line meets the closed pipe, and qorhost ends by SIGPIPE with
// its folder removed; the line of the message tested before is delivered.
// Where SIGPIPE is ignored, the write fails instead: the results could not
// be written, exit status 1, the folder removed at the end all the same.
TEST(QorhostAdversity, AReaderThatGoesAway) {
  TempDir dir;
  const std::string data = DataDir(dir);
  const std::string mail = dir / "mail";
  std::filesystem::create_directories(mail);
  WriteFileBytes(mail + "/a.eml", kMessage);
  LargePartMessage(dir, "mail/b.eml");
  const std::string tmp = dir / "tmp";
  std::filesystem::create_directories(tmp);
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
    int results[2];
    // Only the program holds the writing end, and nothing but the test
    // the reading one.
    ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
    telsor_test::CShimmedRun run(QOR_CALLSHIM, kHoldInTemporaryFile,
                                 std::string(ignored ? "trap '' PIPE; " : "") + "exec " + QOR_QORHOST + " --data " + data +
                                     " --tmp " + tmp + " " + mail + " 2>" + (dir / "err"),
                                 results[1]);
    close(results[1]);
    HoldInLargePart(run);
    // a.eml's line came as soon as it was tested; then the reader goes.
    char first[4096];
    const ssize_t got = read(results[0], first, sizeof first);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(first, static_cast<size_t>(got)).find(mail + "/a.eml  ham  " + std::string(kMessageScore) + "  "), 0u);
    close(results[0]);
    run.Go();
    const telsor_test::Ending end = run.Wait();
    const std::vector<std::string> err = telsor_test::Lines(telsor_test::ReadFileBytes(dir / "err"));
    if (ignored) {
      EXPECT_EQ(end.status, 1);
      EXPECT_TRUE(Has(err, "qorhost: cannot write the results: Broken pipe"));
    } else {
      EXPECT_EQ(end.signal, SIGPIPE) << end.status;
    }
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
  }
}

// Results that cannot be written (a full disk) are a failure: exit status
// 1 and the cause, never a run reported as done.
TEST(QorhostAdversity, ResultsToAFullDisk) {
  TempDir dir;
  const std::string data = DataDir(dir);
  WriteFileBytes(dir / "a.eml", kMessage);
  HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + (dir / "a.eml") + " >/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "qorhost: cannot write the results: No space left on device"));
}
