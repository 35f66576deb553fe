// Part content: moving between memory and file, sharing between copies,
// and the files it makes (counted in a private folder), also when a
// conversion fails.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "common/boundedwait.h"
#include "common/tempdir.h"
#include "common/zerowrites.h"
#include "mime/contentdata.h"
#include "mime/rfc822parser.h"
#include "mimetestutil.h"
#include "sessiontestutil.h"

using namespace telsor;
using mime_test::FilesIn;
using mime_test::ScopedEnv;
using mime_test::Str;
using mime_test::ThrownCode;
using telsor_test::ReadFileBytes;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// Gives the string's bytes as the unsigned pointer that PutAsString takes; the length is always
// passed separately, so embedded NUL bytes are kept, and the pointer is only good while the string
// lives unchanged.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Reads the stream in pieces of 1,000 bytes until a Read reports zero bytes, appending each piece.
// Every Read must return a success code (any non-negative HRESULT); the loop ends on a zero count,
// not on the code.
std::string ReadAll(IStream* stream) {
  std::string out;
  char buffer[1000];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    EXPECT_GE(hr, 0);
    if (got == 0) break;
    out.append(buffer, got);
  }
  return out;
}

// Releases the reference GetAsStream handed out once the stream is drained, so no test leaves a
// stream behind.
std::string StreamOf(const CRfc822ContentData& content) {
  IStream* s = content.GetAsStream();
  std::string out = ReadAll(s);
  s->Release();
  return out;
}

// Both a null pointer with a nonzero length and a real pointer with length zero are accepted and
// leave the content empty. Empty content makes no file, GetAsFile gives null and the stream reads
// as "".
TEST(ContentData, EmptyContent) {
  TempDir dir;
  CRfc822ContentData content;
  content.PutTempDir(dir.path().c_str());
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_EQ(content.PutAsString(nullptr, 5), S_OK);
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_EQ(content.PutAsString(Bytes("abc"), 0), S_OK);
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_EQ(content.GetSize(), 0u);
  EXPECT_EQ(static_cast<CSharedTmpFile*>(content.GetAsFile()), nullptr);
  EXPECT_EQ(FilesIn(dir.path()).size(), 0u);
  EXPECT_EQ(StreamOf(content), "");
  // Starts at 99 so that a GetAsString which left the length untouched would show, rather than
  // passing by chance on zero.
  ULONG n = 99;
  content.GetAsString(n);
  EXPECT_EQ(n, 0u);
}

TEST(ContentData, MemoryToFileOnceAndBack) {
  TempDir dir;
  // The explicit length keeps the NUL: "bin" 3 + NUL 1 + "ary" 3 + CRLF 2 + "content" 7 = 16
  // bytes.
  const std::string bytes("bin\0ary\r\ncontent", 16);
  CRfc822ContentData content;
  content.PutTempDir(dir.path().c_str());
  ASSERT_EQ(content.PutAsString(Bytes(bytes), static_cast<ULONG>(bytes.size())), S_OK);
  EXPECT_EQ(content.GetSize(), bytes.size());
  EXPECT_FALSE(content.IsEmpty());
  EXPECT_FALSE(content.IsInFile());
  CSharedObjPtr<CSharedTmpFile> file = content.GetAsFile();
  ASSERT_NE(static_cast<CSharedTmpFile*>(file), nullptr);
  auto names = FilesIn(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].substr(0, 3), "BDY");
  EXPECT_EQ(ReadFileBytes(file->GetFileName()), bytes);
  EXPECT_TRUE(content.IsInMemory());  // both forms now
  // A second GetAsFile returns the same file object and writes no second file.
  EXPECT_EQ(static_cast<CSharedTmpFile*>(content.GetAsFile()), static_cast<CSharedTmpFile*>(file));
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);
  file = nullptr;
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);  // the content holds it
  // Empty drops the content's last reference to its own temporary file, and the file leaves the
  // folder; the folder setting itself survives Empty.
  content.Empty();
  EXPECT_EQ(FilesIn(dir.path()).size(), 0u);
  EXPECT_EQ(Str(content.GetTempDir()), dir.path());
}

// With no folder set, the TMP variable decides where the file goes, and GetTempDir then reports it
// with a trailing slash added, unlike a folder set with PutTempDir.
TEST(ContentData, FolderFromTheSystemWhenNoneIsSet) {
  TempDir dir;
  ScopedEnv tmp("TMP", dir.path().c_str());
  CRfc822ContentData content;
  EXPECT_EQ(content.PutAsString(Bytes("x"), 1), S_OK);
  CSharedObjPtr<CSharedTmpFile> file = content.GetAsFile();
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);
  EXPECT_EQ(Str(content.GetTempDir()), dir.path() + "/");
}

TEST(ContentData, FileToMemoryReadsOnceAndKeepsTheFile) {
  TempDir dir;
  WriteFileBytes(dir / "part.bin", "file bytes");
  CRfc822ContentData content;
  CSharedObjPtr<CSharedTmpFile> file = new CSharedTmpFile((dir / "part.bin").c_str(), 0);
  content.PutAsFile(file);
  // The size comes from the file before any read: "file bytes" is 10 bytes.
  EXPECT_EQ(content.GetSize(), 10u);
  EXPECT_FALSE(content.IsInMemory());
  EXPECT_EQ(StreamOf(content), "file bytes");  // from the file, not read into memory
  EXPECT_FALSE(content.IsInMemory());
  ULONG n = 0;
  const unsigned char* p = content.GetAsString(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "file bytes");
  // The bytes are held now: the file is not read again, and the stream
  // comes from memory.
  WriteFileBytes(dir / "part.bin", "changed!!!");
  EXPECT_EQ(Str(content.GetAsString()), "file bytes");
  EXPECT_EQ(StreamOf(content), "file bytes");
  EXPECT_TRUE(content.IsInFile());
  // Empty on content built from a caller's file leaves the file on disk with whatever it holds.
  content.Empty();
  EXPECT_EQ(ReadFileBytes(dir / "part.bin"), "changed!!!");  // a caller's file stays
}

TEST(ContentData, PutAsFileRules) {
  TempDir dir;
  WriteFileBytes(dir / "a", "aaaa");
  CSharedObjPtr<CSharedTmpFile> file = new CSharedTmpFile((dir / "a").c_str(), 0);
  CRfc822ContentData content;
  content.PutAsFile(file);
  // Reads the file into memory, so the content holds both forms before the same file is put again.
  content.GetAsString();
  content.PutAsFile(file);  // the same file: nothing changes
  EXPECT_TRUE(content.IsInMemory());
  CRfc822ContentData none;
  EXPECT_EQ(none.PutAsString(Bytes("x"), 1), S_OK);
  CSharedObjPtr<CSharedTmpFile> null;
  none.PutAsFile(null);  // a null file replaces the content
  EXPECT_TRUE(none.IsEmpty());
  none.PutAsFile(null);  // null while null: emptied again
  EXPECT_TRUE(none.IsEmpty());
  CSharedObjPtr<CSharedTmpFile> missing = new CSharedTmpFile((dir / "missing").c_str(), 0);
  content.PutAsFile(missing);  // cannot be examined: empty, though held
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_TRUE(content.IsInFile());
  // Content whose file cannot be examined reads as an empty string.
  EXPECT_EQ(Str(content.GetAsString()), "");
}

// The copy constructor, assignment and self-assignment all share one temporary file. The file goes
// only when the last holder lets go: first is deleted, second takes a string, and third is
// emptied; only then does the count drop to 0.
TEST(ContentData, CopiesShareTheTemporaryFile) {
  TempDir dir;
  CSharedObjPtr<CRfc822Parser> parser = new CRfc822Parser;
  EXPECT_EQ(parser->OpenSession(dir.path().c_str()), S_OK);
  // Made on the heap so it can be deleted while the copies live on.
  CRfc822ContentData* first = new CRfc822ContentData;
  first->PutAsFile(parser->GetTmpFile("MSG"));
  CRfc822ContentData second(*first);
  CRfc822ContentData third;
  third = second;
  third = third;
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);
  delete first;
  EXPECT_EQ(second.PutAsString(Bytes("other"), 5), S_OK);  // lets go of the file
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);
  third.Empty();
  EXPECT_EQ(FilesIn(dir.path()).size(), 0u);
}

// Writing through the stream leaves the content's bytes unchanged, so the stream works on its own
// copy.
TEST(ContentData, StreamIsOverACopy) {
  CRfc822ContentData content;
  EXPECT_EQ(content.PutAsString(Bytes("original"), 8), S_OK);
  IStream* s = content.GetAsStream();
  ULONG done = 0;
  EXPECT_EQ(s->Write("XYZ", 3, &done), S_OK);
  s->Release();
  EXPECT_EQ(Str(content.GetAsString()), "original");
  TSTRING shared("text");
  EXPECT_EQ(content.PutAsString(shared), S_OK);
  EXPECT_EQ(content.GetSize(), 4u);
  EXPECT_EQ(StreamOf(content), "text");
}

// GetSize first reports 100 from the file. After the file is cut to 40 bytes, reading gives the 40
// bytes found, and the size follows them.
TEST(ContentData, ShortenedFileGivesWhatWasRead) {
  TempDir dir;
  WriteFileBytes(dir / "f", std::string(100, 'z'));
  CRfc822ContentData content;
  content.PutAsFile(new CSharedTmpFile((dir / "f").c_str(), 0));
  EXPECT_EQ(content.GetSize(), 100u);
  ASSERT_EQ(truncate((dir / "f").c_str(), 40), 0);
  ULONG n = 0;
  content.GetAsString(n);
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(content.GetSize(), 40u);
}

TEST(ContentData, UnreadableFileThrowsAndHoldsNoBytes) {
  TempDir dir;
  CRfc822ContentData content;
  // A folder can be examined and opened, but not read.
  content.PutAsFile(new CSharedTmpFile(dir.path().c_str(), 0));
  ASSERT_FALSE(content.IsEmpty());
  // ThrownCode gives the code that GetAsString throws; for a folder it is EISDIR.
  EXPECT_EQ(ThrownCode([&] { content.GetAsString(); }), static_cast<DWORD>(EISDIR));
  EXPECT_FALSE(content.IsInMemory());
}

TEST(ContentData, FailedConversionLeavesNoFile) {
  TempDir dir;
  CRfc822ContentData content;
  content.PutTempDir((dir / "missing").c_str());
  EXPECT_EQ(content.PutAsString(Bytes("data"), 4), S_OK);
  // The folder does not exist, so creating the file fails with ENOENT; the content keeps its bytes
  // in memory and holds no file.
  EXPECT_EQ(ThrownCode([&] { content.GetAsFile(); }), static_cast<DWORD>(ENOENT));
  EXPECT_TRUE(content.IsInMemory());
  EXPECT_FALSE(content.IsInFile());

  // A write that cannot complete (the file-size limit): the new file goes.
  content.PutTempDir(dir.path().c_str());
  EXPECT_EQ(content.PutAsString(Bytes(std::string(5000, 'w')), 5000), S_OK);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 100;
  // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
  // the write fail with EFBIG instead. The limit of 100 bytes is below the 5,000 held.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  DWORD code = ThrownCode([&] { content.GetAsFile(); });
  // The limit and the handler are put back before the checks, so the retry at the end can write
  // all 5,000 bytes.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, static_cast<DWORD>(EFBIG));
  EXPECT_EQ(FilesIn(dir.path()).size(), 0u);
  EXPECT_FALSE(content.IsInFile());
  // And it works once the limit is gone.
  EXPECT_NE(static_cast<CSharedTmpFile*>(content.GetAsFile()), nullptr);
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);
}

// A temporary file that takes no byte of the content: the conversion fails
// with EIO at once (a writer that loops fails the test at the net of
// common/boundedwait.h) and leaves no file.
TEST(ContentData, AWriteThatTakesNothingFailsTheConversion) {
  TempDir dir;
  // Both the content length and the size handed to ZeroLengthWrites.
  const uint32_t stuck = 4099;
  const std::string said = telsor_test::RunUnblocked("the conversion to a file that takes no byte", [&] {
    CRfc822ContentData content;
    content.PutTempDir(dir.path().c_str());
    // The body reports through its returned string rather than asserting, and marker strings tell
    // the outcomes apart.
    if (content.PutAsString(Bytes(std::string(stuck, 'c')), stuck) != S_OK) return std::string("not held");
    if (!telsor_test::ZeroLengthWrites(stuck)) return std::string(telsor_test::kNoZeroWrites);
    const DWORD code = ThrownCode([&] { content.GetAsFile(); });
    return std::to_string(code) + " " + std::to_string(FilesIn(dir.path()).size()) + " " +
           std::to_string(content.IsInFile());
  });
  // When ZeroLengthWrites reports it could not set up such writes, the test is skipped with its
  // message.
  if (said == telsor_test::kNoZeroWrites) GTEST_SKIP() << said;
  // Expected: the code EIO, no file in the folder, and IsInFile false (printed as 0).
  EXPECT_EQ(said, std::to_string(EIO) + " 0 0");
}

// PutData takes a file and a string at once. Size and stream come from the string ("in memory", 9
// bytes), not the file's "from file", while IsInFile still holds.
TEST(ContentData, PutDataHoldsBoth) {
  TempDir dir;
  WriteFileBytes(dir / "m", "from file");
  CRfc822ContentData content;
  EXPECT_EQ(content.PutData(new CSharedTmpFile((dir / "m").c_str(), 0), TSTRING("in memory")), S_OK);
  EXPECT_EQ(content.GetSize(), 9u);
  EXPECT_TRUE(content.IsInFile());
  EXPECT_EQ(StreamOf(content), "in memory");
}

}  // namespace
