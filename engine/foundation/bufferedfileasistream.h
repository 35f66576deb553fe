// CBufferedFileAsIStream: a read-only IStream over a regular file, read
// through cached blocks (up to 4 MiB), for readers that seek about and read
// in small pieces (a message's structure scan and part filling).
//
//   const char* path = "/var/spool/in/msg.eml";
//   IStream* s = nullptr;
//   HRESULT hr = CBufferedFileAsIStream::CreateStreamOnRegularFile(path, &s);
//   if (FAILED(hr)) return hr;            // errno tells why (EINVAL: a FIFO, ...)
//   BYTE head[2];
//   ULONG got = 0;
//   LARGE_INTEGER at;
//   at.QuadPart = 4096;
//   hr = s->Seek(at, STREAM_SEEK_SET, nullptr);  // no system call
//   hr = s->Read(head, sizeof head, &got);       // one pread of the block, then copies
//   s->Release();                                // closes the descriptor
//
// A file that the caller already holds open is read through a duplicate of
// its descriptor, so that whatever is renamed over its path meanwhile is
// never read:
//
//   int fd = OpenRegularFile(path);
//   hr = CBufferedFileAsIStream::CreateStreamOnDescriptor(fd, &s);  // fd stays the caller's
//
// Reads are positioned (pread), so streams over duplicates of one descriptor
// never move each other. Blocks of BLOCK_SIZE bytes are kept as they are
// read, up to BLOCK_COUNT of them (4 MiB, allocated as needed); once that
// many are held, the block read last is the one read over, so the blocks
// read first stay: a reader that goes over the same range again and again
// (a structure scan that searches every nested part's boundary through the
// rest of the message) finds that much of it in memory every time, however
// long the range, where dropping the oldest block would keep nothing. A
// read of a whole block or more goes past them straight into the caller's
// buffer. The cache assumes the file does not change while it is read: a
// file cut meanwhile reads short, never past what a read returned. Write
// and SetSize are refused (E_ACCESSDENIED). Ownership and threads: see
// istreamimpl.h.
#ifndef TELSOR_FOUNDATION_BUFFEREDFILEASISTREAM_H
#define TELSOR_FOUNDATION_BUFFEREDFILEASISTREAM_H

#include <memory>

#include "foundation/istreamimpl.h"

namespace telsor {

class CBufferedFileAsIStream : public CIStreamImpl, public IStreamWindow {
 public:
  static constexpr ULONG BLOCK_SIZE = 65536;
  static constexpr int BLOCK_COUNT = 64;

  // Opens path for reading when it names a regular file
  // (foundation/regularfile.h). 0 with *out holding one reference;
  // E_POINTER for a null path or out; E_OUTOFMEMORY without memory;
  // E_ACCESSDENIED when permission is denied, E_FAIL for other failures,
  // errno telling which (EISDIR, EINVAL: no regular file; ENOENT, EMFILE, ...).
  [[nodiscard]] static HRESULT CreateStreamOnRegularFile(const char* path, IStream** out);
  // The same over a duplicate of fd, positioned at 0; fd stays open and
  // the caller's. A descriptor that is no regular file open for reading is
  // refused (E_FAIL, errno EINVAL, EISDIR or EBADF).
  [[nodiscard]] static HRESULT CreateStreamOnDescriptor(int fd, IStream** out);

  // count bytes from the position: 0 when all came, 1 when fewer (the end
  // of the file); E_FAIL when the file cannot be read (*done untouched);
  // E_POINTER for a null buffer.
  [[nodiscard]] HRESULT Read(void* buffer, ULONG count, ULONG* done) override;
  [[nodiscard]] HRESULT Write(const void* buffer, ULONG count, ULONG* done) override;
  // Origin 1 current, 2 the file's end, anything else the start. A position
  // before the start gives E_FAIL and leaves the position; one past the
  // end reads nothing.
  [[nodiscard]] HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  [[nodiscard]] HRESULT SetSize(ULARGE_INTEGER size) override;
  // As CFileAsIStream::Stat (StatOfDescriptor): needs STATFLAG_NONAME.
  [[nodiscard]] HRESULT Stat(STATSTG* st, DWORD flags) override;
  // The bytes of the block that holds the position, from there on
  // (foundation/istream.h): E_FAIL when it cannot be read, E_OUTOFMEMORY.
  [[nodiscard]] HRESULT Window(const BYTE** bytes, ULONG* count) override;

  // CIStreamImpl's, for both interfaces; QueryInterface also hands out
  // IID_IStreamWindow.
  [[nodiscard]] HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override { return CIStreamImpl::AddRef(); }
  ULONG Release() override { return CIStreamImpl::Release(); }

  ~CBufferedFileAsIStream() override;

 private:
  struct tag_BLOCK {
    std::unique_ptr<BYTE[]> bytes;
    ULONGLONG start = NO_BLOCK;  // file offset of bytes[0]; NO_BLOCK: holds nothing
    ULONG length = 0;            // bytes held (short at the end of the file)
  };
  static constexpr ULONGLONG NO_BLOCK = ~0ull;

  explicit CBufferedFileAsIStream(int fd) : m_fd(fd) {}
  // A stream that owns fd (closed when no stream can be made).
  [[nodiscard]] static HRESULT Adopt(int fd, IStream** out);
  // The block holding offset (a multiple of BLOCK_SIZE), read when none
  // does (see above); null when the read fails or no memory is left
  // (errno set).
  tag_BLOCK* BlockAt(ULONGLONG offset);
  // Reads count bytes at offset into to until they came or the file
  // ended; the number read, or -1 on failure.
  long long ReadAt(ULONGLONG offset, BYTE* to, ULONG count) const;

  int m_fd;
  ULONGLONG m_nPos = 0;
  tag_BLOCK m_blocks[BLOCK_COUNT];
  int m_nBlocks = 0;                // slots in use
  tag_BLOCK* m_pLastRead = nullptr;  // the block that served the last read
  tag_BLOCK* m_pLastLoaded = nullptr;
};

}  // namespace telsor

#endif  // TELSOR_FOUNDATION_BUFFEREDFILEASISTREAM_H
