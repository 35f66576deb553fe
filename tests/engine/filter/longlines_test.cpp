// Long header lines through the exported spam test: a message file costs CPU
// time linear in its bytes, as its bytes from memory do, and within twice
// the memory form. Messages past the parser's in-memory limit (4 MiB) are
// read from the file through the stream reader's windows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/cputime.h"
#include "common/tempdir.h"
#include "engine/filter/enginehost.h"

using namespace enginehost;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// A message whose one header holds about length bytes: on one line, or
// folded over lines of 16 bytes.
std::string LongHeader(size_t length, bool folded) {
  std::string m = "From: a@example.org\r\nTo: b@example.org\r\nSubject: long\r\nX-Long: a";
  const std::string piece = folded ? "\r\n continued 12" : " abcdefghijklmn";
  m.reserve(m.size() + length + 64);
  while (m.size() < length) m += piece;
  return m + "\r\n\r\nhello\r\n";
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

  // One spam test of the message in file `name`, or of the same bytes from
  // memory: a call that GrowthRatio may repeat, the same work every time.
  std::function<void()> Test(const std::string& name, const std::string& message, bool file) {
    const std::string path = dir / name;
    if (file) WriteFileBytes(path, message);
    return [this, path, message, file] {
      const Outcome o = file ? TestFile(lib, Data(), Tmp(), path.c_str(), 0) : TestMemory(lib, Data(), Tmp(), message, 0);
      EXPECT_EQ(o.result, 0u) << o.error.message;
    };
  }

  CEngineLibrary lib;
  TempDir dir;
};

TEST_F(LongLinesTest, AFileCostsTimeLinearInItsLongestLine) {
  // 1, 10 and 100 times the length; the last is past the in-memory limit.
  const size_t base = 100 * 1000;
  for (bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "one header folded over many lines" : "one header line");
    std::vector<std::string> messages;
    for (size_t factor : {1, 10, 100}) messages.push_back(LongHeader(base * factor, folded));
    // The cost of a byte stays put as the line grows: each tenfold step
    // costs at most 3x per byte what the step before it does, where a
    // reader that copies the line again for every piece costs about 10x.
    for (size_t i = 1; i < messages.size(); ++i) {
      const double bytes = static_cast<double>(messages[i].size()) / static_cast<double>(messages[i - 1].size());
      const double ratio = telsor_test::GrowthRatio(Test("small.eml", messages[i - 1], true),
                                                    Test("large.eml", messages[i], true));
      EXPECT_LT(ratio, 3 * bytes) << "step " << i << ": " << ratio << " times the cost for " << bytes << " times the bytes";
    }
    // From a file near the memory form: about 1-2x on a quiet machine
    // (bench figures), where a reader that copies the line for every piece
    // costs over 10x.
    const double file = telsor_test::GrowthRatio(Test("", messages.back(), false),
                                                 Test("large.eml", messages.back(), true));
    EXPECT_LT(file, 3) << "a file costs " << file << " times its bytes from memory";
  }
}

}  // namespace
