// The file stream: dispositions, access, permission, and the mended write and
// seek paths (full disk, broken pipe, interrupted writes, 64-bit offsets).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/unprivileged.h"
#include "foundation/fileasistream.h"
#include "foundation/tstringasistream.h"
#include "streamtestutil.h"

using namespace telsor;
using namespace telsor_test;

namespace {

// Each disposition is tried against a missing file and against one holding "old text", and "new"
// is then written through the stream. The table gives the expected result and what the file holds
// afterwards.
TEST(FileStream, DispositionsOneToFive) {
  TempDir dir;
  struct Case {
    DWORD disposition;
    bool exists;
    HRESULT hr;
    const char* contentAfter;  // null: the file must not exist afterwards
  } cases[] = {
      {CREATE_NEW, false, S_OK, "new"},
      {CREATE_NEW, true, E_FAIL, "old text"},
      {CREATE_ALWAYS, false, S_OK, "new"},
      {CREATE_ALWAYS, true, S_OK, "new"},
      {OPEN_EXISTING, false, E_FAIL, nullptr},
      {OPEN_EXISTING, true, S_OK, "new text"},  // overwrites the first bytes only
      {OPEN_ALWAYS, false, S_OK, "new"},
      {OPEN_ALWAYS, true, S_OK, "new"},  // truncated, not merely opened
      {TRUNCATE_EXISTING, false, E_FAIL, nullptr},
      {TRUNCATE_EXISTING, true, S_OK, "new"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
    // Each case gets its own file (d1, d2, ...), so what one case leaves on disk cannot change the
    // next.
    std::string path = dir / ("d" + std::to_string(++n));
    if (c.exists) WriteFileBytes(path, "old text");
    // The out pointer starts non-null (its own address), so the failure branch shows
    // CreateStreamOnFile sets it to null rather than leaving it alone.
    IStream* s = reinterpret_cast<IStream*>(&s);
    HRESULT hr = CFileAsIStream::CreateStreamOnFile(path.c_str(), GENERIC_WRITE, 0, c.disposition, &s);
    // Both sides are compared as DWORD, so E_FAIL and the returned code are checked in one
    // unsigned type.
    EXPECT_EQ(static_cast<DWORD>(hr), static_cast<DWORD>(c.hr));
    if (SUCCEEDED(hr)) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->Write("new", 3, nullptr), S_OK);
      // The test holds the only reference, so Release must return a count of 0 before the file is
      // read back.
      EXPECT_EQ(s->Release(), 0u);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    if (c.contentAfter == nullptr) {
      // A failed OPEN_EXISTING or TRUNCATE_EXISTING must not create the file.
      EXPECT_NE(access(path.c_str(), F_OK), 0);
    } else {
      // For OPEN_EXISTING the three bytes "new" land over "old text" and give "new text".
      EXPECT_EQ(ReadFileBytes(path), c.contentAfter);
    }
  }
}

// The access mask alone decides whether Write and Read succeed and what mode bits the new file
// gets. GENERIC_WRITE with GENERIC_EXECUTE gives 0700; every other row gives 0600.
TEST(FileStream, AccessMaskDecidesOpenModeAndFileMode) {
  TempDir dir;
  struct Case {
    DWORD access;
    bool canRead;
    bool canWrite;
    mode_t mode;
  } cases[] = {
      {GENERIC_READ, true, false, 0600},
      {STANDARD_RIGHTS_READ, true, false, 0600},
      {GENERIC_WRITE, false, true, 0600},
      {GENERIC_READ | GENERIC_WRITE, true, true, 0600},
      {GENERIC_ALL, true, true, 0600},
      {GENERIC_WRITE | GENERIC_EXECUTE, false, true, 0700},
      {GENERIC_ALL | GENERIC_EXECUTE, true, true, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access);
    std::string path = dir / ("a" + std::to_string(++n));
    IStream* s = nullptr;
    ASSERT_EQ(CFileAsIStream::CreateStreamOnFile(path.c_str(), c.access, 0, CREATE_NEW, &s), S_OK);
    char b = 'x';
    ULONG done = 0;
    // Write succeeds only when the mask grants writing.
    EXPECT_EQ(SUCCEEDED(s->Write(&b, 1, &done)), c.canWrite);
    // Rewinding makes Read look at the byte just written. With read-only access the file is empty,
    // and Read must still succeed.
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(SUCCEEDED(s->Read(&b, 1, &done)), c.canRead);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    // Stat reports the access mask unchanged as grfMode and a fixed 2 for the supported locks.
    EXPECT_EQ(st.grfMode, c.access);
    EXPECT_EQ(st.type, STGTY_STREAM);
    EXPECT_EQ(st.grfLocksSupported, 2u);
    s->Release();
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode & ~0u);
  }
}

// The file is 0600 and its directory 0755, so an unprivileged caller can reach the path but not
// open the file. The lambda's result comes back as a string, and any code other than
// E_ACCESSDENIED is reported by number.
TEST(FileStream, PermissionDeniedIsItsOwnCode) {
  TempDir dir;
  std::string path = dir / "secret";
  WriteFileBytes(path, "x");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string said = telsor_test::RunUnprivileged([&] {
    IStream* s = nullptr;
    HRESULT hr = CFileAsIStream::CreateStreamOnFile(path.c_str(), GENERIC_READ, 1, OPEN_EXISTING, &s);
    if (s != nullptr) s->Release();
    return hr == E_ACCESSDENIED && s == nullptr ? std::string("denied") : "result " + std::to_string(hr);
  });
  EXPECT_EQ(said, "denied");
}

TEST(FileStream, WriteOnFullDiskReportsFailure) {
  IStream* s = nullptr;
  // /dev/full opens normally, but every write to it fails with ENOSPC.
  ASSERT_EQ(CFileAsIStream::CreateStreamOnFile("/dev/full", GENERIC_WRITE, 0, OPEN_EXISTING, &s), S_OK);
  // The count starts at 99, so the test sees the failed write reset it to 0.
  ULONG done = 99;
  EXPECT_EQ(static_cast<DWORD>(s->Write("abc", 3, &done)), static_cast<DWORD>(E_FAIL));
  EXPECT_EQ(done, 0u);
  ULONG empty = 99;
  // A zero-length write succeeds even on /dev/full and reports 0 bytes.
  EXPECT_EQ(s->Write("", 0, &empty), S_OK);
  EXPECT_EQ(empty, 0u);
  s->Release();
}

TEST(FileStream, SeekUsesSixtyFourBitOffsets) {
  TempDir dir;
  IStream* s = nullptr;
  ASSERT_EQ(CFileAsIStream::CreateStreamOnFile((dir / "sparse").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                               CREATE_NEW, &s),
            S_OK);
  const LONGLONG far = (6ll << 30) + 5;  // low half 5: a 32-bit seek would land at 5
  ULARGE_INTEGER at;
  ASSERT_EQ(s->Seek(Move(far), STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, static_cast<ULONGLONG>(far));
  // One byte written at that offset leaves a sparse file far + 1 bytes long.
  ASSERT_EQ(s->Write("Z", 1, nullptr), S_OK);
  // Seeking -1 from the end lands on the byte just written, at far.
  ASSERT_EQ(s->Seek(Move(-1), STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, static_cast<ULONGLONG>(far));
  char c = 0;
  ULONG got = 0;
  EXPECT_EQ(s->Read(&c, 1, &got), S_OK);
  EXPECT_EQ(c, 'Z');
  // From far + 1, a move of -far - 2 would reach -1. The seek is refused, and the position stays
  // where the read left it.
  ASSERT_EQ(s->Seek(Move(-far - 2), STREAM_SEEK_CUR, &at), E_FAIL);
  EXPECT_EQ(PosOf(s), static_cast<ULONGLONG>(far) + 1);
  s->Release();
  struct stat info;
  ASSERT_EQ(stat((dir / "sparse").c_str(), &info), 0);
  // The file's size on disk confirms the byte landed at the full 64-bit offset.
  EXPECT_EQ(static_cast<ULONGLONG>(info.st_size), static_cast<ULONGLONG>(far) + 1);
}

// The cases cover zero bytes, a few bytes, exactly 32768, more than two 32768-byte pieces, and a
// count of 2^40 that is cut to the 100000 bytes the file holds.
TEST(FileStream, CopyToMovesBytesInChunks) {
  TempDir dir;
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  WriteFileBytes(dir / "src", data);
  IStream* s = nullptr;
  ASSERT_EQ(CFileAsIStream::CreateStreamOnFile((dir / "src").c_str(), GENERIC_READ, 1, OPEN_EXISTING, &s), S_OK);
  struct Case {
    ULONGLONG count;
    ULONGLONG copied;
  } cases[] = {{0, 0}, {10, 10}, {32768, 32768}, {70000, 70000}, {1ull << 40, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // CopyTo advances the source, so each case rewinds it first.
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    IStream* target = nullptr;
    ASSERT_EQ(CTstringAsIStream::CreateStreamOnTSTRING("", &target), S_OK);
    ULARGE_INTEGER read, written;
    EXPECT_EQ(s->CopyTo(target, Size(c.count), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, c.copied);
    EXPECT_EQ(written.QuadPart, c.copied);
    // The target's position is left after the copied bytes, so it must be rewound before reading
    // back.
    EXPECT_EQ(target->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    std::string back(c.copied, '\0');
    ULONG got = 0;
    EXPECT_TRUE(SUCCEEDED(target->Read(&back[0], static_cast<ULONG>(c.copied), &got)));
    EXPECT_EQ(got, c.copied);
    // Comparing with == inside EXPECT_TRUE keeps gtest from printing the 100000-byte strings when
    // the check fails.
    EXPECT_TRUE(back == data.substr(0, c.copied));
    target->Release();
  }
  s->Release();
}

// utimes sets access time 1000000000 and modification time 1200000000. Stat must give the same
// FILETIME values that TimetToFileTime makes from those seconds, and with STATFLAG_NONAME it
// returns no name.
TEST(FileStream, StatReportsTheFileTimes) {
  TempDir dir;
  WriteFileBytes(dir / "t", "12345");
  struct timeval times[2] = {{1000000000, 0}, {1200000000, 0}};  // access, modification
  ASSERT_EQ(utimes((dir / "t").c_str(), times), 0);
  IStream* s = nullptr;
  ASSERT_EQ(CFileAsIStream::CreateStreamOnFile((dir / "t").c_str(), GENERIC_READ, 1, OPEN_EXISTING, &s), S_OK);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  FILETIME access, modified;
  TimetToFileTime(1000000000, &access);
  TimetToFileTime(1200000000, &modified);
  EXPECT_EQ(st.cbSize.QuadPart, 5u);
  EXPECT_EQ(st.atime.dwLowDateTime, access.dwLowDateTime);
  EXPECT_EQ(st.atime.dwHighDateTime, access.dwHighDateTime);
  EXPECT_EQ(st.mtime.dwLowDateTime, modified.dwLowDateTime);
  EXPECT_EQ(st.mtime.dwHighDateTime, modified.dwHighDateTime);
  EXPECT_EQ(st.pwcsName, nullptr);
  s->Release();
}

}  // namespace
