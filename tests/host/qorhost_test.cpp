// qorhost, the host program of the main job, run as the real program over
// message files, folders, mailboxes and standard input, with data
// directories that work, that hold a model the engine refuses, and that do
// not work; and over paths that hold no message (a FIFO, a socket, a file
// that is not there), which fail at once with their cause. Result lines go
// to standard output, everything else to standard error. Every run has a
// time limit: a run that waits for ever fails its test with a line that
// says so (host/hostrun.h).
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/heldfifo.h"
#include "common/runprogram.h"
#include "common/shimmedrun.h"
#include "common/shownnames.h"
#include "common/tempdir.h"
#include "common/unprivileged.h"
#include "host/hostrun.h"

using namespace telsor_host_test;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// The messages TrainingFolders writes into each of ham/, spam/ and news/.
const int kPerFolder = 12;

// Folders of ham, spam and newsletter messages that a model learns apart.
void TrainingFolders(const TempDir& dir) {
  const char* ham[] = {"the quarterly budget review meeting", "project schedule for next week",
                       "minutes of the design review", "lunch with the team on friday"};
  const char* spam[] = {"cheap pills without prescription", "you are the lottery winner claim your prize",
                        "casino bonus offer for new players", "lowest mortgage rates guaranteed now"};
  const char* news[] = {"weekly newsletter from the garden club", "our monthly newsletter for subscribers"};
  for (int i = 0; i < kPerFolder; ++i) {
    Message(dir / ("ham/" + std::to_string(i)), ham[i % 4], std::string(ham[(i + 1) % 4]) + " thanks and regards");
    Message(dir / ("spam/" + std::to_string(i)), spam[i % 4], std::string(spam[(i + 3) % 4]) + " click here now");
    Message(dir / ("news/" + std::to_string(i)), news[i % 2], "unsubscribe at any time from this newsletter");
  }
}

// Qorhost run by a user whom file modes bind (as root: nobody, in a forked
// child); the folders it reaches must be open to that user. What runs is a
// copy in dir/prog that nobody can reach (telsor_test::ProgramCopyForOthers).
HostRun QorhostUnprivileged(const TempDir& dir, const std::string& args) {
  std::string error;
  const std::string qorhost = telsor_test::ProgramCopyForOthers(QOR_QORHOST, QOR_LIBRARY_DIR, dir / "prog", &error);
  if (qorhost.empty()) return HostRun{-1, {}, {error}};
  return HostRunOf(telsor_test::RunProgramSplitUnprivileged(Limited(qorhost + " " + args)));
}

int Train(const std::string& args) {
  const telsor_test::ProgramRun run = telsor_test::RunProgram(std::string(QOR_QORTRAIN) + " --quiet " + args + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status;
}

}  // namespace

TEST(Qorhost, FilesFoldersAndMailboxes) {
  TempDir dir;
  const std::string data = DataDir(dir);
  const std::string mail = dir / "mail";
  ASSERT_EQ(mkdir(mail.c_str(), 0755), 0);
  WriteFileBytes(mail + "/a.eml", kMessage);
  WriteFileBytes(mail + "/b.eml", kMessage);
  // A mailbox of three; the "From " lines are not part of the messages.
  const std::string box = dir / "box.mbox";
  WriteFileBytes(box, std::string("From ann@example.org Mon Jan  1 00:00:00 2024\n") + kMessage +
                          "From bob@example.org Mon Jan  1 00:00:01 2024\n" + kMessage +
                          "From cy@example.org Mon Jan  1 00:00:02 2024\n" + kMessage);

  HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + mail + " " + box);
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> names = {mail + "/a.eml", mail + "/b.eml", box + "#1", box + "#2", box + "#3"};
  EXPECT_EQ(ResultNames(run), names);
  for (const std::string& name : names) {
    std::vector<std::string> lines = Starting(run.out, name + "  ");
    ASSERT_EQ(lines.size(), 1u) << name;
    // A message without features and no model: the feature metric alone;
    // without a category model every category has no score.
    EXPECT_NE(lines[0].find("  ham  " + std::string(kMessageScore) + "  hoax - adult - money - goods - health -  "), std::string::npos)
        << lines[0];
  }
  EXPECT_EQ(Starting(run.err, "5 message(s): 0 spam, 5 ham, 0 failed, ").size(), 1u);
}

TEST(Qorhost, MailboxMessagesLargerThanTheReadPiece) {
  // The mailbox is read a mebibyte at a time: a message of three, one
  // that starts right across a piece's end, a "From " line split by it,
  // and a last message of four bytes without a line end.
  TempDir dir;
  const std::string data = DataDir(dir);
  std::string box = "From a\n" + std::string(kMessage) + "X-Pad: ";
  box += std::string(3 * (1u << 20), 'x') + "\r\n\r\nbody\r\n";
  box += "From b\n" + std::string(kMessage);
  box += std::string((1u << 22) - box.size() - 3, 'y') + "\n";
  box += "From c\n" + std::string(kMessage) + "From d\nabcd";
  WriteFileBytes(dir / "big.mbox", box);
  HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + (dir / "big.mbox"));
  EXPECT_EQ(run.status, 0);
  for (int i = 1; i <= 4; ++i) {
    const std::string name = dir / "big.mbox" + "#" + std::to_string(i) + "  ";
    EXPECT_EQ(Starting(run.out, name).size(), 1u) << name;
  }
  EXPECT_EQ(Starting(run.err, "4 message(s): ").size(), 1u);
  EXPECT_TRUE(Has(run.err, " 0 failed"));
}

// The engine's failures keep its code and text and say what stands behind
// them: a data folder that is not there, one without a script catalogue, a
// message file that is not there.
TEST(Qorhost, EngineFailuresNameTheirCause) {
  TempDir dir;
  const std::string message = dir / "m.eml";
  WriteFileBytes(message, kMessage);
  const std::string bare = dir / "bare";
  ASSERT_EQ(mkdir(bare.c_str(), 0755), 0);
  struct Case {
    std::string data;
    std::string line;
  } cases[] = {
      {dir / "missing", message + "  error 11 (3) Failed to initialize database. (no such data folder " + (dir / "missing") + ")"},
      {bare, message + "  error 9 (0xE00A0006) Failed to get script list. (no \"SieveCatalog.xml\" in " +
                 bare + ": the main job (tools/run-main.sh) writes an empty one)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    HostRun run = Qorhost("--data " + c.data + " --tmp " + dir.path() + " " + message + " " + message);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(Starting(run.err, c.line).size(), 2u) << run.err.size();
    EXPECT_EQ(Starting(run.err, "2 message(s): 0 spam, 0 ham, 2 failed").size(), 1u);
  }
}

// Paths that hold no message fail at once, each with a line that names it
// and the cause, and count as failed; the messages beside them are tested.
TEST(Qorhost, PathsThatHoldNoMessageFailAtOnce) {
  TempDir dir;
  const std::string data = DataDir(dir);
  // A FIFO with nobody writing: an open of it would wait for ever.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A folder holding a message, a FIFO with a writer and bytes waiting (a
  // read would take them), a socket and a link to nothing.
  const std::string folder = dir / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFileBytes(folder + "/a.eml", kMessage);
  telsor_test::CHeldFifo held(folder + "/b", std::string("From x\n") + kMessage);
  ASSERT_TRUE(held.Ready());
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string sockPath = folder + "/c.sock";
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink(dir / "nowhere", folder + "/d");
  std::vector<std::pair<std::string, std::string>> failures = {
      {fifo, "not a regular file (a FIFO)"},
      {folder + "/b", "not a regular file (a FIFO)"},
      {folder + "/c.sock", "not a regular file (a socket)"},
      {folder + "/d", "No such file or directory"},
      {dir / "missing.eml", "No such file or directory"},
  };
  // A file that its mode keeps from the user who runs qorhost.
  WriteFileBytes(dir / "secret.eml", kMessage);
  ASSERT_EQ(chmod((dir / "secret.eml").c_str(), 0), 0);
  failures.push_back({dir / "secret.eml", "Permission denied"});
  const std::string args = fifo + " " + folder + " " + (dir / "missing.eml") + " " + (dir / "secret.eml");

  // Run by a user whom the file's mode binds, in the test's folder and data
  // folder (which it writes in) open to that user.
  ASSERT_TRUE(telsor_test::OpenToOthers(dir.path(), true));
  ASSERT_TRUE(telsor_test::OpenToOthers(data, true));
  HostRun run = QorhostUnprivileged(dir, "--data " + data + " --tmp " + dir.path() + " " + args);
  close(sock);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ResultNames(run), std::vector<std::string>{folder + "/a.eml"});
  for (const auto& f : failures) EXPECT_EQ(Starting(run.err, f.first + "  error: " + f.second).size(), 1u) << f.first;
  EXPECT_TRUE(held.Untouched());
  EXPECT_EQ(Starting(run.err, std::to_string(failures.size() + 1) + " message(s): 0 spam, 1 ham, " +
                                  std::to_string(failures.size()) + " failed")
                .size(),
            1u);
}

// Standard input, "-" or /dev/stdin, from a pipe or a file: one message, or
// a mailbox of several.
TEST(Qorhost, StandardInputIsTestedLikeAFile) {
  TempDir dir;
  const std::string data = DataDir(dir);
  WriteFileBytes(dir / "one.eml", kMessage);
  WriteFileBytes(dir / "three.mbox", std::string("From a\n") + kMessage + "From b\n" + kMessage + "From c\n" + kMessage);
  struct Case {
    std::string before;
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {"cat " + (dir / "one.eml") + " | ", "-", {"-"}},
      {"cat " + (dir / "three.mbox") + " | ", "-", {"-#1", "-#2", "-#3"}},
      {"", "- <" + (dir / "one.eml"), {"-"}},
      {"", "- <" + (dir / "three.mbox"), {"-#1", "-#2", "-#3"}},
      {"cat " + (dir / "three.mbox") + " | ", "/dev/stdin", {"/dev/stdin#1", "/dev/stdin#2", "/dev/stdin#3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + c.path);
    HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + c.path, c.before);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ResultNames(run), c.names);
    for (const std::string& l : run.out) EXPECT_NE(l.find("  ham  " + std::string(kMessageScore) + "  "), std::string::npos) << l;
  }
}

// A Maildir is tested as its readers read it: cur/ and new/, folder by
// folder in name order, and never tmp/, where a message still being
// delivered is half written (nor the files beside the three folders). A
// folder that only holds one called tmp is no Maildir and is walked whole.
// A mailbox of one message is named as a file; a link back to a folder
// that holds it is a failure, not a loop.
TEST(Qorhost, FoldersAreDescended) {
  TempDir dir;
  const std::string data = DataDir(dir);
  const std::string maildir = dir / "Maildir";
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir + "/" + sub);
  WriteFileBytes(maildir + "/cur/1700000001.M2.host:2,S", kMessage);
  WriteFileBytes(maildir + "/cur/1700000000.M1.host:2,S", kMessage);
  WriteFileBytes(maildir + "/new/1700000002.M3.host", std::string("From a\n") + kMessage);
  std::filesystem::create_symlink("..", maildir + "/new/up");
  // Delivery has written 120 bytes of a message so far.
  const std::string cut = std::string("Return-Path: <x@example.org>\r\nFrom: x@example.org\r\nTo: y@example.org\r\n") +
                          "Subject: money\r\nContent-Type: text/plain\r\n\r\nCheap ";
  ASSERT_EQ(cut.size(), 120u);
  WriteFileBytes(maildir + "/tmp/1700000003.M4.host", cut);
  WriteFileBytes(maildir + "/dovecot-uidlist", "3 V1700000000 N4\n");
  const std::string plain = dir / "plain";
  std::filesystem::create_directories(plain + "/tmp");
  WriteFileBytes(plain + "/tmp/a.eml", kMessage);

  HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + maildir + " " + plain);
  EXPECT_EQ(ResultNames(run), (std::vector<std::string>{maildir + "/cur/1700000000.M1.host:2,S",
                                                         maildir + "/cur/1700000001.M2.host:2,S",
                                                         maildir + "/new/1700000002.M3.host", plain + "/tmp/a.eml"}));
  EXPECT_EQ(Starting(run.err, maildir + "/new/up  error: a link to a folder that holds it").size(), 1u);
  EXPECT_FALSE(Has(run.err, "/tmp/1700000003"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Starting(run.err, "5 message(s): 0 spam, 4 ham, 1 failed").size(), 1u);
  // Named itself, tmp/ is tested.
  HostRun tmp = Qorhost("--data " + data + " --tmp " + dir.path() + " " + maildir + "/tmp");
  EXPECT_EQ(ResultNames(tmp), std::vector<std::string>{maildir + "/tmp/1700000003.M4.host"});
}

// A name is printed on one line whatever bytes it holds: a line feed in a
// file name cannot forge a result line or a failure line. Control bytes
// and the backslash are escaped as `ls -b` escapes them.
TEST(Qorhost, NamesAreOneLineEach) {
  TempDir dir;
  const std::string data = DataDir(dir);
  const std::string mail = dir / "mail";
  std::filesystem::create_directories(mail);
  WriteFileBytes(mail + "/a\nb.eml", kMessage);
  WriteFileBytes(mail + "/tab\there\\x.eml", kMessage);
  WriteFileBytes(mail + "/box\r\x01", std::string("From a\n") + kMessage + "From b\n" + kMessage);
  const std::string gone = dir / "gone\nx.eml";
  HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + mail + " '" + gone + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ResultNames(run), (std::vector<std::string>{mail + "/a\\nb.eml", mail + "/box\\r\\001#1",
                                                         mail + "/box\\r\\001#2", mail + "/tab\\there\\\\x.eml"}));
  EXPECT_EQ(Starting(run.err, dir / "gone\\nx.eml  error: No such file or directory").size(), 1u);
  EXPECT_EQ(Starting(run.err, "5 message(s): 0 spam, 4 ham, 1 failed").size(), 1u);

  // A name whose second line reads like a result of its own stays on the
  // line of its own result.
  const std::string forged = dir / "c\nd.eml  spam  score 900  hoax - adult - money - goods - health -  0.01 ms";
  WriteFileBytes(forged, kMessage);
  run = Qorhost("--data " + data + " --tmp " + dir.path() + " '" + forged + "'");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0].find(dir / "c\\nd.eml  spam  score 900  hoax - adult - money - goods - health -  0.01 ms  ham  " +
                                  std::string(kMessageScore) + "  hoax - adult - money - goods - health -  "),
            0u)
      << run.out[0];
}

// A `#` of a path is escaped where its name is shown, and so is the
// backslash: the file "box#2" and message 2 of the mailbox "box" are two
// names, and every shown name, of a result or of a failure, reads back to
// the one message it stands for.
TEST(Qorhost, EveryShownNameReadsBackToOneMessage) {
  TempDir dir;
  const std::string data = DataDir(dir);
  const std::string mail = dir / "mail";
  std::filesystem::create_directories(mail);
  const std::string box = std::string("From a\n") + kMessage + "From b\n" + kMessage;
  WriteFileBytes(mail + "/#1", kMessage);
  WriteFileBytes(mail + "/box", box);
  WriteFileBytes(mail + "/box#2", kMessage);
  WriteFileBytes(mail + "/box\\", box);
  WriteFileBytes(mail + "/box\\#2", box);
  HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + mail + " '" + (dir / "gone#1") + "'");
  EXPECT_EQ(run.status, 1);
  struct Shown {
    std::string name;
    std::string path;
    size_t number;
  } const expected[] = {
      {mail + "/\\#1", mail + "/#1", 0},
      {mail + "/box#1", mail + "/box", 1},
      {mail + "/box#2", mail + "/box", 2},
      {mail + "/box\\#2", mail + "/box#2", 0},
      {mail + "/box\\\\#1", mail + "/box\\", 1},
      {mail + "/box\\\\#2", mail + "/box\\", 2},
      {mail + "/box\\\\\\#2#1", mail + "/box\\#2", 1},
      {mail + "/box\\\\\\#2#2", mail + "/box\\#2", 2},
  };
  const std::vector<std::string> names = ResultNames(run);
  ASSERT_EQ(names.size(), std::size(expected)) << run.out.size();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(names[i], expected[i].name);
    std::string path;
    size_t number = 0;
    EXPECT_TRUE(telsor_test::ReadShownName(names[i], &path, &number));
    EXPECT_EQ(path, expected[i].path);
    EXPECT_EQ(number, expected[i].number);
  }
  const std::vector<std::string> failures = Starting(run.err, dir / "gone\\#1  error: ");
  ASSERT_EQ(failures.size(), 1u) << testing::PrintToString(run.err);
  std::string path;
  size_t number = 0;
  EXPECT_TRUE(telsor_test::ReadShownName(failures[0].substr(0, failures[0].find("  ")), &path, &number));
  EXPECT_EQ(path, dir / "gone#1");
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(Starting(run.err, "9 message(s): 0 spam, 8 ham, 1 failed").size(), 1u);
}

// Standard input is read once: a second "-" (or /dev/stdin on a pipe) is
// a failure that names it, not an empty message made up.
TEST(Qorhost, StandardInputIsReadOnce) {
  TempDir dir;
  const std::string data = DataDir(dir);
  WriteFileBytes(dir / "three.mbox", std::string("From a\n") + kMessage + "From b\n" + kMessage + "From c\n" + kMessage);
  for (const char* second : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(second);
    HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " - " + second, "cat " + (dir / "three.mbox") + " | ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ResultNames(run), (std::vector<std::string>{"-#1", "-#2", "-#3"}));
    EXPECT_EQ(Starting(run.err, std::string(second) + "  error: standard input was read already (it is read once)").size(),
              1u);
    EXPECT_EQ(Starting(run.err, "4 message(s): 0 spam, 3 ham, 1 failed").size(), 1u);
  }
}

// The banner says what the engine made of the spam model: loaded with its
// update number, loaded without one, refused with the engine's reason, or
// missing; with a refused or missing model the summary says that the scores
// came from the feature metric alone, and they are the scores without a
// model.
TEST(Qorhost, BannerSaysWhatTheEngineLoaded) {
  TempDir dir;
  TrainingFolders(dir);
  const std::string folders = " --ham " + (dir / "ham") + " --spam " + (dir / "spam");
  const std::string numbered = DataDir(dir, "numbered"), plain = DataDir(dir, "plain"), cut = DataDir(dir, "cut"),
                    none = DataDir(dir, "none");
  ASSERT_EQ(Train("--update 5 " + numbered + folders), 0);
  ASSERT_EQ(Train(plain + folders), 0);
  const std::string model = telsor_test::ReadFileBytes(numbered + "/Qor.bin");
  ASSERT_GT(model.size(), 100u);
  WriteFileBytes(cut + "/Qor.bin", model.substr(0, model.size() / 2));

  struct Case {
    std::string data;
    std::string banner;
    std::string summary;  // the end of the summary line
  } cases[] = {
      {numbered, ": spam model Qor.bin, update 5", " failed, "},
      {plain, ": spam model Qor.bin, no update number", " failed, "},
      {cut, ": spam model Qor.bin refused: ", "; the spam model was refused: scores from the feature metric alone"},
      {none, ": spam model none (feature metric only)", "; no spam model: scores from the feature metric alone"},
  };
  std::vector<HostRun> runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    runs.push_back(Qorhost("--data " + c.data + " --tmp " + dir.path() + " " + (dir / "spam") + " " + (dir / "ham")));
    const HostRun& run = runs.back();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ResultNames(run).size(), 2u * kPerFolder);  // spam/ and ham/
    ASSERT_FALSE(run.err.empty());
    EXPECT_NE(run.err[0].find(c.data + c.banner), std::string::npos) << run.err[0];
    EXPECT_TRUE(Has(run.err, c.summary));
    EXPECT_EQ(Has(run.err, "feature metric alone"), c.data == cut || c.data == none);
  }
  // A trained model moves the spam messages' scores; the refused one
  // scores as no model.
  for (int i = 0; i < kPerFolder; ++i) {
    const std::string spam = dir / ("spam/" + std::to_string(i));
    EXPECT_GT(ScoreOf(runs[0], spam), ScoreOf(runs[3], spam)) << spam;
    EXPECT_EQ(ScoreOf(runs[2], spam), ScoreOf(runs[3], spam)) << spam;
  }
}

// The banner names the model that scores. The model is replaced (renamed
// over, as qortrain writes it) after the version query read the old one and
// before the engine loads the data folder: the banner names the new one,
// and the scores are the new one's.
TEST(Qorhost, BannerNamesTheModelThatScores) {
  TempDir dir;
  TrainingFolders(dir);
  const std::string folders = " --ham " + (dir / "ham") + " --spam " + (dir / "spam");
  const std::string one = DataDir(dir, "one"), two = DataDir(dir, "two"), data = DataDir(dir, "data");
  ASSERT_EQ(Train("--update 1 " + one + folders), 0);
  ASSERT_EQ(Train("--update 2 --shift 0.5 " + two + folders), 0);
  const HostRun byOne = Qorhost("--data " + one + " --tmp " + dir.path() + " " + (dir / "spam"));
  const HostRun byTwo = Qorhost("--data " + two + " --tmp " + dir.path() + " " + (dir / "spam"));
  std::filesystem::copy_file(one + "/Qor.bin", data + "/Qor.bin");
  std::filesystem::copy_file(two + "/Qor.bin", data + "/next.bin");

  // Held at the first read of the model: the version query's.
  const telsor_test::ShimSettings hold{"read", data + "/Qor.bin", "hold", 0};
  telsor_test::CShimmedRun run(QOR_CALLSHIM, hold,
                               std::string("exec ") + QOR_QORHOST + " --data " + data + " --tmp " + dir.path() + " " +
                                   (dir / "spam") + " >" + (dir / "out") + " 2>" + (dir / "err"));
  ASSERT_EQ(run.WaitHeld(), data + "/Qor.bin");
  ASSERT_EQ(rename((data + "/next.bin").c_str(), (data + "/Qor.bin").c_str()), 0);
  run.Go();
  EXPECT_EQ(run.Wait().status, 0);
  const HostRun raced{0, telsor_test::Lines(telsor_test::ReadFileBytes(dir / "out")),
                      telsor_test::Lines(telsor_test::ReadFileBytes(dir / "err"))};
  ASSERT_FALSE(raced.err.empty());
  EXPECT_NE(raced.err[0].find(data + ": spam model Qor.bin, update 2"), std::string::npos) << raced.err[0];
  EXPECT_EQ(ResultNames(raced).size(), static_cast<size_t>(kPerFolder));  // spam/
  int differ = 0;
  for (int i = 0; i < kPerFolder; ++i) {
    const std::string spam = dir / ("spam/" + std::to_string(i));
    EXPECT_EQ(ScoreOf(raced, spam), ScoreOf(byTwo, spam)) << spam;
    differ += ScoreOf(byOne, spam) != ScoreOf(byTwo, spam);
  }
  EXPECT_GT(differ, 0);
}

// qortrain writes a folder that qorhost takes as its data folder at once:
// the folder is made, the script catalogue written, the categories scored
// above the threshold.
TEST(Qorhost, TrainedFolderServesAsTheDataFolder) {
  TempDir dir;
  TrainingFolders(dir);
  const std::string data = dir / "new/model";  // neither folder exists
  ASSERT_EQ(Train(data + " --ham " + (dir / "ham") + " --spam " + (dir / "spam") + " --category 33 " + (dir / "news")), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(data + "/SieveCatalog.xml"));
  HostRun run = Qorhost("--data " + data + " --tmp " + dir.path() + " " + (dir / "spam") + " " + (dir / "ham"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ResultNames(run).size(), 2u * kPerFolder);  // spam/ and ham/
  for (int i = 0; i < kPerFolder; ++i) {
    EXPECT_GT(ScoreOf(run, dir / ("spam/" + std::to_string(i))), 0) << i;
    EXPECT_LE(ScoreOf(run, dir / ("ham/" + std::to_string(i))), 0) << i;
  }
  const std::string summary = std::to_string(2 * kPerFolder) + " message(s): " + std::to_string(kPerFolder) + " spam, " +
                              std::to_string(kPerFolder) + " ham, 0 failed";
  EXPECT_EQ(Starting(run.err, summary).size(), 1u);

  // --threshold: the categories of a message are scored only above it.
  const std::string news = dir / "news/0";
  HostRun low = Qorhost("--data " + data + " --tmp " + dir.path() + " --threshold -1000 " + news);
  HostRun high = Qorhost("--data " + data + " --tmp " + dir.path() + " --threshold 1000 " + news);
  ASSERT_EQ(low.out.size(), 1u);
  ASSERT_EQ(high.out.size(), 1u);
  Result r;
  ASSERT_TRUE(ParseResult(low.out[0], r)) << low.out[0];
  EXPECT_NE(r.categories[0], "-") << low.out[0];  // hoax: category 33
  EXPECT_EQ(r.categories[1], "-") << low.out[0];  // no model for adult
  EXPECT_NE(high.out[0].find(" hoax - adult - "), std::string::npos) << high.out[0];
}

TEST(Qorhost, CommandLine) {
  for (const char* help : {"--help", "-h"}) {
    HostRun run = Qorhost(help);
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out[0], "usage: qorhost [--data DIR] [--tmp DIR] [--threshold N] [PATH...]");
    EXPECT_TRUE(Has(run.out, "--threshold N    score the categories only of messages whose score is above N"));
    EXPECT_TRUE(run.err.empty());
  }
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"--bogus samples", "qorhost: unknown option '--bogus'"},
      {"-x", "qorhost: unknown option '-x'"},
      {"--threshold abc", "qorhost: --threshold: 'abc' is not a whole number"},
      {"--threshold 5x", "qorhost: --threshold: '5x' is not a whole number"},
      {"--threshold 99999999999", "qorhost: --threshold: '99999999999' is not a whole number"},
      {"--data", "qorhost: option '--data' needs a value"},
  };
  for (const Case& c : cases) {
    HostRun run = Qorhost(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_TRUE(run.out.empty()) << c.args;
    ASSERT_FALSE(run.err.empty()) << c.args;
    EXPECT_EQ(run.err[0], c.error);
  }
}

// tools/run-main.sh takes relative paths from the folder it is run in and
// keeps standard output for qorhost's result lines. The packages, build
// and model steps are stand-ins here (they have their own tests or need a
// whole build); the script and qorhost are the real ones.
TEST(RunMain, PathsAreTheCallersAndProgressGoesToStandardError) {
  TempDir dir;
  const std::string repo = dir / "repo";
  std::filesystem::create_directories(repo + "/tools");
  std::filesystem::create_directories(repo + "/build/normal/bin");
  std::filesystem::create_directories(repo + "/samples");
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tools/run-main.sh", repo + "/tools/run-main.sh");
  WriteFileBytes(repo + "/tools/install-deps.sh", "echo 'install-deps ran'\n");
  WriteFileBytes(repo + "/tools/build.sh", "echo \"build $* in $PWD\"\n");
  WriteFileBytes(repo + "/tools/default-model.sh", "echo \"model $1\"\nmkdir -p \"$1\"\n");
  std::filesystem::create_symlink(QOR_QORHOST, repo + "/build/normal/bin/qorhost");
  WriteFileBytes(repo + "/samples/x.eml", kMessage);
  std::filesystem::create_directories(dir / "mail");
  WriteFileBytes(dir / "mail/inbox.mbox", std::string("From a\n") + kMessage + "From b\n" + kMessage);
  const std::string model = dir / "model";

  const std::string env = "cd " + (dir / "mail") + " && QOR_MODEL=" + model + " ";
  telsor_test::ProgramRun run = telsor_test::RunProgramSplit(env + "bash ../repo/tools/run-main.sh inbox.mbox");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(telsor_test::Lines(run.output).size(), 2u) << run.output;
  EXPECT_EQ(run.output.find("inbox.mbox#1  ham  " + std::string(kMessageScore) + "  "), 0u) << run.output;
  EXPECT_NE(run.output.find("\ninbox.mbox#2  ham  " + std::string(kMessageScore) + "  "), std::string::npos) << run.output;
  const std::vector<std::string> err = telsor_test::Lines(run.errors);
  EXPECT_TRUE(Has(err, "install-deps ran"));
  EXPECT_TRUE(Has(err, "build --main normal in " + repo));
  EXPECT_TRUE(Has(err, "model " + model));
  EXPECT_TRUE(Has(err, "run-main: spam-testing"));
  EXPECT_TRUE(Has(err, "2 message(s): 0 spam, 2 ham, 0 failed"));
  // The model folder got an empty script catalogue.
  EXPECT_EQ(telsor_test::ReadFileBytes(model + "/SieveCatalog.xml"), kCatalogue);

  // Without paths: the repository's samples, named as from its root.
  run = telsor_test::RunProgramSplit(env + "bash ../repo/tools/run-main.sh");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output.find("samples/x.eml  ham  " + std::string(kMessageScore) + "  "), 0u) << run.output;
}
