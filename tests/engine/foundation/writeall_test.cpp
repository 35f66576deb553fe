// WriteAll, the one way the engine writes a buffer to a descriptor, and the
// file copy of the system layer over it: the whole buffer, or false with the
// cause; a write that takes no byte is EIO at once, never a loop.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/boundedwait.h"
#include "common/tempdir.h"
#include "common/zerowrites.h"
#include "foundation/win32.h"
#include "foundation/writeall.h"

using telsor::WriteAll;
using telsor_test::ReadFileBytes;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// The length of the writes that take nothing in the children below.
const uint32_t kStuck = 4099;

TEST(WriteAll, TheWholeBufferOrTheCause) {
  TempDir dir;
  const std::string path = dir / "out";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4099);
  EXPECT_TRUE(WriteAll(fd, big.data(), big.size()));
  EXPECT_TRUE(WriteAll(fd, nullptr, 0));  // nothing asked: nothing written
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(ReadFileBytes(path), big);

  errno = 0;
  EXPECT_FALSE(WriteAll(fd, "x", 1));  // closed
  EXPECT_EQ(errno, EBADF);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    errno = 0;
    EXPECT_FALSE(WriteAll(full, big.data(), 100));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
  }
}

// A descriptor that takes no byte: WriteAll and the file copy over it fail
// with EIO at once (a writer that loops fails the test at the net of
// common/boundedwait.h, naming the calls).
TEST(WriteAll, AWriteThatTakesNothingIsAnErrorAtOnce) {
  TempDir dir;
  const std::string source = dir / "source";
  WriteFileBytes(source, std::string(kStuck, 's'));
  const std::string target = dir / "target";
  const std::string said = telsor_test::RunUnblocked("WriteAll and CopyFile over descriptors that take no byte", [&] {
    int ends[2];
    if (pipe(ends) != 0) return std::string("no pipe");
    if (!telsor_test::ZeroLengthWrites(kStuck)) return std::string(telsor_test::kNoZeroWrites);
    const std::string text(kStuck, 'x');
    errno = 0;
    const bool whole = WriteAll(ends[1], text.data(), text.size());
    const int writeError = errno;
    const BOOL copied = CopyFile(source.c_str(), target.c_str(), FALSE);
    const DWORD copyError = GetLastError();
    return std::to_string(whole) + " " + std::to_string(writeError) + " " + std::to_string(copied) + " " +
           std::to_string(copyError);
  });
  if (said == telsor_test::kNoZeroWrites) GTEST_SKIP() << said;
  EXPECT_EQ(said, "0 " + std::to_string(EIO) + " 0 " + std::to_string(EIO));
}

}  // namespace
