// The buffered read-only file stream against the plain file stream as its
// oracle: the same bytes and results for random seeks and reads of every
// size (inside a block, across blocks, past the end, whole blocks and
// more); the bytes lent in place are the file's; a stream over a held descriptor reads that file whatever is put at
// its path and never moves the descriptor; nothing but a regular file is
// opened; writes are refused.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/heldfifo.h"
#include "foundation/bufferedfileasistream.h"
#include "foundation/fileasistream.h"
#include "foundation/regularfile.h"
#include "streamtestutil.h"

using namespace telsor;
using namespace telsor_test;

namespace {

const ULONG kBlock = CBufferedFileAsIStream::BLOCK_SIZE;

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// One read of count bytes at the stream's position: result, bytes, position after.
struct ReadResult {
  HRESULT hr;
  std::string bytes;
  ULONGLONG at;
  bool operator==(const ReadResult& o) const { return hr == o.hr && bytes == o.bytes && at == o.at; }
};

ReadResult ReadOnce(IStream* s, ULONG count) {
  std::vector<char> buffer(count + 1, 'x');
  ULONG got = 0x5A5A5A5A;
  ReadResult r;
  r.hr = s->Read(buffer.data(), count, &got);
  r.bytes = FAILED(r.hr) ? std::string() : std::string(buffer.data(), got);
  r.at = PosOf(s);
  return r;
}

TEST(BufferedFileStream, ReadsAsThePlainFileStreamDoes) {
  TempDir dir;
  // Sizes around the block: empty, inside one, exactly some, and a tail.
  for (size_t size : {size_t{0}, size_t{1}, size_t{kBlock - 1}, size_t{kBlock}, size_t{3 * kBlock},
                      size_t{9 * kBlock + 1234}}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    const std::string path = dir / ("f" + std::to_string(size));
    const std::string content = Bytes(size, static_cast<unsigned>(size) + 1);
    WriteFileBytes(path, content);
    CStreamPtr plain, buffered;
    ASSERT_EQ(CFileAsIStream::CreateStreamOnRegularFile(path.c_str(), plain.Out()), S_OK);
    ASSERT_EQ(CBufferedFileAsIStream::CreateStreamOnRegularFile(path.c_str(), buffered.Out()), S_OK);
    std::mt19937 random(static_cast<unsigned>(size) * 7 + 3);
    for (int step = 0; step < 400; ++step) {
      const int what = static_cast<int>(random() % 4);
      if (what == 0) {
        // A seek from any origin, also past the end.
        const DWORD origin = static_cast<DWORD>(random() % 3);
        const LONGLONG move = static_cast<LONGLONG>(random() % (size + 2 * kBlock + 1)) -
                              (origin == STREAM_SEEK_SET ? 0 : static_cast<LONGLONG>(size / 2 + kBlock));
        ULARGE_INTEGER a, b;
        a.QuadPart = b.QuadPart = 0x5A;
        const HRESULT ha = plain->Seek(Move(move), origin, &a);
        const HRESULT hb = buffered->Seek(Move(move), origin, &b);
        ASSERT_EQ(SUCCEEDED(ha), SUCCEEDED(hb)) << "seek " << move << " from " << origin;
        if (SUCCEEDED(ha)) {
          ASSERT_EQ(a.QuadPart, b.QuadPart);
        }
        ASSERT_EQ(PosOf(plain), PosOf(buffered));
        continue;
      }
      // Reads of a few bytes, up to a block, and of one block or more.
      const ULONG count = what == 1 ? static_cast<ULONG>(random() % 40)
                          : what == 2 ? static_cast<ULONG>(random() % kBlock)
                                      : kBlock + static_cast<ULONG>(random() % (2 * kBlock));
      const ReadResult a = ReadOnce(plain, count);
      const ReadResult b = ReadOnce(buffered, count);
      ASSERT_TRUE(a == b) << "read " << count << " at step " << step << ": " << a.hr << "/" << b.hr << " "
                          << a.bytes.size() << "/" << b.bytes.size() << " " << a.at << "/" << b.at;
    }
  }
}

TEST(BufferedFileStream, AHeldDescriptorIsReadWhateverStandsAtThePath) {
  TempDir dir;
  const std::string path = dir / "message";
  const std::string content = Bytes(5 * kBlock + 17, 11);
  WriteFileBytes(path, content);
  const int fd = OpenRegularFile(path.c_str());
  ASSERT_GE(fd, 0);
  // The path now names a FIFO holding bytes for a reader that never comes.
  ASSERT_EQ(rename(path.c_str(), (dir / "moved").c_str()), 0);
  CHeldFifo fifo(path, "waiting");
  ASSERT_TRUE(fifo.Ready());
  CStreamPtr first, second;
  ASSERT_EQ(CBufferedFileAsIStream::CreateStreamOnDescriptor(fd, first.Out()), S_OK);
  ASSERT_EQ(CBufferedFileAsIStream::CreateStreamOnDescriptor(fd, second.Out()), S_OK);
  // Two streams over one descriptor keep their own positions.
  ASSERT_EQ(first->Seek(Move(kBlock + 3), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadOnce(second, 10).bytes, content.substr(0, 10));
  EXPECT_EQ(ReadOnce(first, 10).bytes, content.substr(kBlock + 3, 10));
  ASSERT_EQ(second->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  const ReadResult whole = ReadOnce(second, 6 * kBlock);
  EXPECT_EQ(whole.hr, S_FALSE);
  EXPECT_EQ(whole.bytes, content);
  STATSTG st;
  ASSERT_EQ(first->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, content.size());
  // The caller's descriptor is neither moved nor closed.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  first = nullptr;
  second = nullptr;
  char c = 0;
  EXPECT_EQ(read(fd, &c, 1), 1);
  EXPECT_EQ(c, content[0]);
  close(fd);
  EXPECT_TRUE(fifo.Untouched());
}

TEST(BufferedFileStream, OnlyARegularFileIsOpenedAndNothingIsWritten) {
  TempDir dir;
  CHeldFifo fifo(dir / "fifo", "waiting");
  ASSERT_TRUE(fifo.Ready());
  struct Case {
    std::string path;
    int error;
  } cases[] = {{dir / "fifo", EINVAL}, {dir.path(), EISDIR}, {dir / "missing", ENOENT}, {"/dev/null", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    IStream* s = reinterpret_cast<IStream*>(&s);
    errno = 0;
    EXPECT_EQ(CBufferedFileAsIStream::CreateStreamOnRegularFile(c.path.c_str(), &s), E_FAIL);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_TRUE(fifo.Untouched());
  // A descriptor of anything else, or one open for writing only, is refused too.
  const int null = open("/dev/null", O_RDONLY);
  const std::string path = dir / "file";
  WriteFileBytes(path, "text");
  const int writeOnly = open(path.c_str(), O_WRONLY);
  CStreamPtr s;
  EXPECT_EQ(CBufferedFileAsIStream::CreateStreamOnDescriptor(null, s.Out()), E_FAIL);
  EXPECT_EQ(CBufferedFileAsIStream::CreateStreamOnDescriptor(writeOnly, s.Out()), E_FAIL);
  EXPECT_EQ(CBufferedFileAsIStream::CreateStreamOnDescriptor(-1, s.Out()), E_FAIL);
  close(null);
  close(writeOnly);
  ASSERT_EQ(CBufferedFileAsIStream::CreateStreamOnRegularFile(path.c_str(), s.Out()), S_OK);
  ULONG written = 7;
  EXPECT_EQ(s->Write("new", 3, &written), E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(s->SetSize(Size(1)), E_ACCESSDENIED);
  EXPECT_EQ(ReadFileBytes(path), "text");
  EXPECT_EQ(s->Seek(Move(-1), STREAM_SEEK_SET, nullptr), E_FAIL);
  EXPECT_EQ(PosOf(s), 0u);
}

// The bytes lent in place (IStreamWindow) are the file's from the position
// to the end of its block, none at the end; the position stays.
TEST(BufferedFileStream, LendsTheBlockAtThePositionInPlace) {
  TempDir dir;
  const std::string path = dir / "lent";
  const std::string content = Bytes(2 * kBlock + 100, 9);
  WriteFileBytes(path, content);
  CStreamPtr s;
  ASSERT_EQ(CBufferedFileAsIStream::CreateStreamOnRegularFile(path.c_str(), s.Out()), S_OK);
  IStreamWindow* window = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IStreamWindow, reinterpret_cast<void**>(&window)), S_OK);
  for (const ULONGLONG at :
       std::vector<ULONGLONG>{0, 5, kBlock - 1, kBlock, 2 * kBlock + 99, 2 * kBlock + 100, 3 * kBlock}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(s->Seek(Move(static_cast<LONGLONG>(at)), STREAM_SEEK_SET, nullptr), S_OK);
    const BYTE* bytes = nullptr;
    ULONG count = 7;
    ASSERT_EQ(window->Window(&bytes, &count), S_OK);
    const size_t expected = at >= content.size() ? 0 : std::min<size_t>(content.size(), (at / kBlock + 1) * kBlock) - at;
    ASSERT_EQ(count, expected);
    if (count > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), count), content.substr(at, count));
    }
    EXPECT_EQ(PosOf(s), at);
  }
  window->Release();
  // Other streams lend nothing.
  CStreamPtr plain;
  ASSERT_EQ(CFileAsIStream::CreateStreamOnRegularFile(path.c_str(), plain.Out()), S_OK);
  window = reinterpret_cast<IStreamWindow*>(&window);
  EXPECT_EQ(plain->QueryInterface(IID_IStreamWindow, reinterpret_cast<void**>(&window)), E_NOTIMPL);
  EXPECT_EQ(window, nullptr);
}

// A file cut while it is read reads short, never past what is there.
TEST(BufferedFileStream, AFileCutWhileReadReadsShort) {
  TempDir dir;
  const std::string path = dir / "cut";
  WriteFileBytes(path, Bytes(4 * kBlock, 5));
  CStreamPtr s;
  ASSERT_EQ(CBufferedFileAsIStream::CreateStreamOnRegularFile(path.c_str(), s.Out()), S_OK);
  EXPECT_EQ(ReadOnce(s, 10).hr, S_OK);
  ASSERT_EQ(truncate(path.c_str(), kBlock / 2), 0);
  ASSERT_EQ(s->Seek(Move(2 * kBlock), STREAM_SEEK_SET, nullptr), S_OK);
  const ReadResult after = ReadOnce(s, 100);
  EXPECT_EQ(after.hr, S_FALSE);
  EXPECT_EQ(after.bytes.size(), 0u);
}

}  // namespace
