// The exported spam test on a busy appliance: a part that the temporary
// folder cannot take (missing, read-only, full, no free descriptor) fails
// the call with its cause and leaves no file behind; a model that could not
// be read for want of a descriptor fails the call that met the shortage and
// is read by the next one; the file form reads the message through the one
// descriptor it opened, whatever is renamed over the path meanwhile; a
// message file of 4 GiB or more is too large, never scored cut.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/boundedwait.h"
#include "common/descriptorhog.h"
#include "common/forkedchild.h"
#include "common/heldfifo.h"
#include "common/tempdir.h"
#include "engine/classify/classifierfiles.h"
#include "engine/filter/enginehost.h"
#include "foundation/errorroad.h"
#include "mime/rfc822parser.h"

using namespace telsor;
using namespace enginehost;
using telsor_test::CDescriptorHog;
using telsor_test::CHeldFifo;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

const char kSpamText[] = "buy cheap pills now the best offer of the year click here to order today";

// Two text parts; the second, when there, is 5 MiB of spam text: more than
// a part may hold in memory, so it is kept in a temporary file.
std::string Message(bool bigPart) {
  std::string m = "From: Shop <shop@example.com>\r\nTo: bob@example.org\r\nSubject: offer\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                  "see below\r\n";
  if (bigPart) {
    m += "--b\r\nContent-Type: text/plain\r\n\r\n";
    const std::string line = std::string(kSpamText) + "\r\n";
    while (m.size() < (5u << 20)) m += line;
  }
  return m + "--b--\r\n";
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}

// An outcome as text, to come back from a child: result, detail, score,
// the files left in the temporary folder.
std::string Said(const Outcome& o, const std::string& tmp) {
  return std::to_string(o.result) + " " + std::to_string(o.error.detail) + " " + std::to_string(o.score) + " " +
         std::to_string(FilesIn(tmp));
}

class ExportsShortageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Ready()) << lib.path;
    data = dir / "data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    WriteFileBytes(data + "/SieveCatalog.xml", Catalogue({}));
    CNGramsTextClassifier c = classify_test::ClassifierOf(kSpamText, 0.1, 7);
    classify_test::WriteBytes(data + "/Qor.bin", classify_test::PlainRecord(c, false));
    tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  }
  void TearDown() override { lib.uninit(0); }

  // One spam test of message in either form, in a fresh instance when asked.
  Outcome Test(const std::string& message, bool fromFile, const std::string& temp, bool fresh = true) {
    if (fresh) lib.uninit(0);
    if (!fromFile) return TestMemory(lib, data, temp, message, 1000);
    const std::string path = dir / "message.eml";
    if (telsor_test::ReadFileBytes(path) != message) WriteFileBytes(path, message);
    return TestFile(lib, data, temp, path.c_str(), 1000);
  }

  CEngineLibrary lib;
  TempDir dir;
  std::string data, tmp;
};

TEST_F(ExportsShortageTest, APartTheTemporaryFolderCannotTakeFailsTheCall) {
  const std::string big = Message(true);
  // With a working folder the part counts: the score is not that of the
  // message without it, and both forms agree.
  const Outcome kept = Test(big, false, tmp);
  ASSERT_EQ(kept.result, 0u);
  EXPECT_EQ(Test(big, true, tmp).score, kept.score);
  const Outcome without = Test(Message(false), false, tmp);
  ASSERT_EQ(without.result, 0u);
  EXPECT_NE(kept.score, without.score);
  EXPECT_EQ(FilesIn(tmp), 0u);

  const std::string absent = dir / "absent";
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    const Outcome o = Test(big, fromFile, absent);
    EXPECT_EQ(o.result, QOR_ERROR_MESSAGE);
    EXPECT_EQ(o.error.detail, static_cast<uint32_t>(ResultFromSystemError(ENOENT)));
    EXPECT_STREQ(o.error.message, "Unable to parse message.");
    EXPECT_EQ(o.score, 0x5A5A5A5A);  // not written
  }

  if (!telsor_test::PrivateMountAvailable()) GTEST_SKIP() << "needs root and a private mount namespace";
  const struct {
    const char* what;
    bool readOnly;
    int cause;
  } folders[] = {{"read-only", true, EROFS}, {"full (1 MiB)", false, ENOSPC}};
  for (const auto& folder : folders) {
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(testing::Message() << folder.what << (fromFile ? " file" : " memory"));
      lib.uninit(0);
      telsor_test::ChildOptions options;
      options.privateMount = true;
      const std::string said = telsor_test::RunInChild(
          [&] {
            if (!telsor_test::MountTmpfs(tmp, "1m", folder.readOnly)) return std::string("no tmpfs");
            return Said(Test(big, fromFile, tmp, false), tmp);
          },
          options);
      const std::string expected = "8 " + std::to_string(static_cast<uint32_t>(ResultFromSystemError(
                                               static_cast<DWORD>(folder.cause)))) +
                                   " " + std::to_string(0x5A5A5A5A) + " 0";
      EXPECT_EQ(said, expected);
    }
  }
}

// Descriptors running out while a part is kept: the call fails with
// EMFILE, or scores the whole message once enough are free; no file stays.
TEST_F(ExportsShortageTest, APartWithoutAFreeDescriptorFailsTheCall) {
  if (telsor_test::TypeChecksNeedDescriptors())
    GTEST_SKIP() << "the sanitizer's type checks need free descriptors of their own; the normal build runs this";
  const std::string big = Message(true);
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    const Outcome reference = Test(big, fromFile, tmp);  // the instance stays
    ASSERT_EQ(reference.result, 0u);
    int failedToKeep = 0, scored = 0;
    for (int left = 0; left <= 8; ++left) {
      SCOPED_TRACE(testing::Message() << left << " descriptors left");
      Outcome o;
      {
        CDescriptorHog hog(left);
        ASSERT_TRUE(hog.Ready());
        o = Test(big, fromFile, tmp, false);
      }
      EXPECT_EQ(FilesIn(tmp), 0u);
      if (o.result == 0) {
        ++scored;
        EXPECT_EQ(o.score, reference.score);
        continue;
      }
      EXPECT_EQ(o.score, 0x5A5A5A5A);
      // The message file itself could not be opened: the system's number.
      if (fromFile && o.result == QOR_ERROR_MESSAGE && o.error.detail == static_cast<uint32_t>(EMFILE)) continue;
      EXPECT_TRUE(o.result == QOR_ERROR_MESSAGE || o.result == QOR_ERROR_CLASSIFY) << o.result << " " << o.error.message;
      EXPECT_EQ(o.error.detail, static_cast<uint32_t>(ResultFromSystemError(EMFILE))) << o.error.message;
      if (o.result == QOR_ERROR_MESSAGE) ++failedToKeep;
    }
    EXPECT_GT(failedToKeep, 0);
    EXPECT_GT(scored, 0);
  }
}

// The model met by a descriptor shortage on the first call: that call fails
// with the cause, or scores with the model; the same host's next call, the
// shortage over, always scores with the model, and the version tells it.
TEST_F(ExportsShortageTest, AModelLostToADescriptorShortageIsReadByTheNextCall) {
  if (telsor_test::TypeChecksNeedDescriptors())
    GTEST_SKIP() << "the sanitizer's type checks need free descriptors of their own; the normal build runs this";
  const std::string message = "From: Shop <shop@example.com>\r\nTo: bob@example.org\r\nSubject: offer\r\n\r\n" +
                              std::string(kSpamText) + "\r\n";
  const Outcome reference = Test(message, false, tmp);
  ASSERT_EQ(reference.result, 0u);
  lib.uninit(0);
  // The reference is the model's score, not the metric's alone.
  {
    TempDir bare;
    WriteFileBytes(bare / "SieveCatalog.xml", Catalogue({}));
    const Outcome metric = TestMemory(lib, bare.path(), tmp, message, 1000);
    lib.uninit(0);
    ASSERT_EQ(metric.result, 0u);
    ASSERT_NE(metric.score, reference.score);
  }
  int modelShortage = 0;
  for (int left = 0; left <= 12; ++left) {
    SCOPED_TRACE(testing::Message() << left << " descriptors left");
    lib.uninit(0);
    Outcome first;
    {
      CDescriptorHog hog(left);
      ASSERT_TRUE(hog.Ready());
      first = Test(message, false, tmp, false);
    }
    const Outcome next = Test(message, false, tmp, false);
    EXPECT_EQ(next.result, 0u) << next.error.message;
    EXPECT_EQ(next.score, reference.score);
    if (first.result == 0) {
      EXPECT_EQ(first.score, reference.score);
      continue;
    }
    EXPECT_NE(first.error.detail, 0u) << first.result << " " << first.error.message;
    if (first.result == QOR_ERROR_CLASSIFY && first.error.detail == static_cast<uint32_t>(ResultFromSystemError(EMFILE))) {
      EXPECT_STREQ(first.error.message, "Failed to classify spam.");
      ++modelShortage;
    }
  }
  EXPECT_GT(modelShortage, 0);
  SQorVersionInfo v;
  ASSERT_EQ(lib.version(0, 0, data.c_str(), 0, 0, &v, nullptr), 0u);
  EXPECT_EQ(v.spamUpdate, 7u);
}

// What renames a FIFO over the message path between the file form's open
// and its reads (the parser's seam between taking the size and reading).
struct tag_SWAP {
  std::string fifo, path;
} g_swap;
void SwapInTheFifo(const char*) { rename(g_swap.fifo.c_str(), g_swap.path.c_str()); }

TEST_F(ExportsShortageTest, AFifoRenamedOverTheMessageDuringTheCallIsNeverRead) {
  for (bool bigPart : {false, true}) {
    SCOPED_TRACE(bigPart ? "5 MiB part" : "small");
    const std::string message = Message(bigPart);
    const Outcome reference = Test(message, true, tmp);
    ASSERT_EQ(reference.result, 0u);
    const std::string path = dir / "message.eml";
    CHeldFifo fifo(dir / "fifo", "From: x\r\n\r\nnot the message\r\n");
    ASSERT_TRUE(fifo.Ready());
    g_swap = {dir / "fifo", path};
    CRfc822Parser::s_pfnFileSized = SwapInTheFifo;
    // A read of the FIFO would take its bytes and wait for more: the call
    // runs where that cannot hold the test.
    const std::string said = telsor_test::RunUnblocked("the spam test of a file with a FIFO renamed over it", [&] {
      const Outcome o = TestFile(lib, data, tmp, path.c_str(), 1000);
      return Said(o, tmp) + (fifo.Untouched() ? " untouched" : " read");
    });
    CRfc822Parser::s_pfnFileSized = nullptr;
    ASSERT_FALSE(telsor_test::Blocked(said)) << said;  // the next round's call would wait too
    EXPECT_EQ(said, "0 0 " + std::to_string(reference.score) + " 0 untouched");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // the swap did happen
    EXPECT_TRUE(fifo.Untouched());
    unlink(path.c_str());
  }
}

// Sparse files of 4 GiB and of 4 GiB and a message's bytes: too large for
// the engine's 32-bit sizes, never scored as an empty message or as their
// first bytes.
TEST_F(ExportsShortageTest, AMessageFileOf4GiBOrMoreIsTooLarge) {
  const std::string message = Message(false);
  const std::string path = dir / "huge.eml";
  for (size_t extra : {size_t{0}, message.size()}) {
    SCOPED_TRACE(testing::Message() << "4 GiB + " << extra);
    WriteFileBytes(path, extra == 0 ? std::string() : message);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>((1ull << 32) + extra)), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (static_cast<unsigned long long>(st.st_blocks) * 512 > (64ull << 20))
      GTEST_SKIP() << "the test folder's file system holds no sparse files";
    lib.uninit(0);
    const Outcome o = TestFile(lib, data, tmp, path.c_str(), 1000);
    EXPECT_EQ(o.result, QOR_ERROR_MESSAGE);
    EXPECT_EQ(o.error.detail, static_cast<uint32_t>(ResultFromSystemError(EFBIG)));
    EXPECT_STREQ(o.error.message, "Unable to parse message.");
    EXPECT_EQ(o.score, 0x5A5A5A5A);
  }
  unlink(path.c_str());
}

}  // namespace
