// Long header lines through the exported spam test: a message file costs CPU
// time linear in the length of its lines, as its bytes from memory do, and
// within a few times the memory form. Messages past the parser's in-memory
// limit (4 MiB) are read from the file through the stream reader's windows.
//
// Every cost is compared with one of the same bytes: a message of one long
// header against the same bytes as ten headers a tenth as long, and a file
// against the same file read whole and tested from memory. The two sides
// hold alike in memory and read alike from the system, so that a step in
// the machine's caches, the price of its page faults or a neighbour that
// streams through memory moves both alike, while a cost that grows with the
// length of a line (a reader that copies the line again for every piece)
// shows ten times, and a file read in small pieces many times.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/cputime.h"
#include "common/tempdir.h"
#include "engine/filter/enginehost.h"

using namespace enginehost;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// A message of about length bytes whose headers, `count` of them, each
// hold an equal share: each on one line, or folded over lines of 16 bytes.
std::string LongHeaders(size_t length, size_t count, bool folded) {
  std::string m = "From: a@example.org\r\nTo: b@example.org\r\nSubject: long\r\n";
  const std::string piece = folded ? "\r\n continued 12" : " abcdefghijklmn";
  m.reserve(m.size() + length + 64 * count);
  const size_t share = (length - m.size()) / count;
  for (size_t i = 0; i < count; ++i) {
    const size_t end = m.size() + share;
    m += "X-Long: a";
    while (m.size() < end) m += piece;
    m += "\r\n";
  }
  return m + "\r\nhello\r\n";
}

class LongLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Ready()) << lib.path;
    ASSERT_EQ(mkdir(Tmp().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
    WriteFileBytes(Data() + "/SieveCatalog.xml", Catalogue({}));
    // The engine instance exists before anything is timed.
    ASSERT_EQ(TestMemory(lib, Data(), Tmp(), kPlainMessage, 0).result, 0u);
  }
  void TearDown() override { lib.uninit(0); }

  std::string Tmp() const { return dir / "tmp"; }
  std::string Data() const { return dir / "data"; }

  // One spam test of the message in file `name`, written here, or of the
  // file's bytes read whole (one read) and tested from memory: a call that
  // GrowthRatio may repeat, the same work every time.
  std::function<void()> Test(const std::string& name, const std::string& message, bool file) {
    const std::string path = dir / name;
    WriteFileBytes(path, message);
    return [this, path, file] {
      const Outcome o = file ? TestFile(lib, Data(), Tmp(), path.c_str(), 0)
                             : TestMemory(lib, Data(), Tmp(), ReadWhole(path), 0);
      EXPECT_EQ(o.result, 0u) << o.error.message;
    };
  }
  // The file in one read into a string of its size (ReadFileBytes goes
  // through a stream that copies as it grows: a cost the file side lacks).
  static std::string ReadWhole(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      ADD_FAILURE() << path << ": " << strerror(errno);
      if (fd >= 0) close(fd);
      return bytes;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = read(fd, &bytes[done], bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    EXPECT_EQ(done, bytes.size()) << path;
    return bytes;
  }

  CEngineLibrary lib;
  TempDir dir;
};

TEST_F(LongLinesTest, AFileCostsTimeLinearInItsLongestLine) {
  // 1 MB read in memory, and 10 MB read through the windows.
  for (size_t length : {size_t(1000) * 1000, size_t(10) * 1000 * 1000}) {
    for (bool folded : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (folded ? " bytes, headers folded over many lines" : " bytes, headers on one line"));
      const std::string one = LongHeaders(length, 1, folded);
      const std::string ten = LongHeaders(length, 10, folded);
      ASSERT_LT(std::max(one.size(), ten.size()), std::min(one.size(), ten.size()) + 256);
      // One header ten times as long costs about what ten do (about 1x);
      // a reader that copies a line again for every piece costs about 10x.
      const double ratio = telsor_test::GrowthRatio(Test("ten.eml", ten, true), Test("one.eml", one, true));
      std::cout << length << " bytes" << (folded ? " folded" : "") << ": one header costs " << ratio
                << " times ten\n";
      EXPECT_LT(ratio, 3) << "one header costs " << ratio << " times what ten of a tenth of its length do";
    }
  }
  // A file costs about what the same file read whole does from memory
  // (both read its bytes from the system once; about 1x), where a reader
  // that took the file in small pieces, or read it again, costs several
  // times as much.
  for (bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "one header folded over many lines" : "one header line");
    const std::string message = LongHeaders(size_t(10) * 1000 * 1000, 1, folded);
    const double file = telsor_test::GrowthRatio(Test("whole.eml", message, false), Test("large.eml", message, true));
    std::cout << "10 MB" << (folded ? " folded" : "") << ": a file costs " << file << " times the file read whole\n";
    EXPECT_LT(file, 3) << "a file costs " << file << " times the same file read whole and tested from memory";
  }
}

}  // namespace
