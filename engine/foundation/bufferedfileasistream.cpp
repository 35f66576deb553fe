// The buffered read-only file stream: positioned reads through a few
// cached blocks.
#include "foundation/bufferedfileasistream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "foundation/fileasistream.h"
#include "foundation/regularfile.h"
#include "foundation/win32.h"

namespace telsor {

// Takes over fd: when no stream can be allocated the descriptor is closed here, so it never leaks,
// and errno is set like the other failures. The AddRef gives the new object the reference that out
// will hold.
HRESULT CBufferedFileAsIStream::Adopt(int fd, IStream** out) {
  CBufferedFileAsIStream* stream = new (std::nothrow) CBufferedFileAsIStream(fd);
  if (stream == nullptr) {
    close(fd);
    errno = ENOMEM;
    return E_OUTOFMEMORY;
  }
  stream->AddRef();
  return HandOut(stream, out);
}

HRESULT CBufferedFileAsIStream::CreateStreamOnRegularFile(const char* path, IStream** out) {
  if (out == nullptr || path == nullptr) return E_POINTER;
  *out = nullptr;
  const int fd = OpenRegularFile(path);
  if (fd < 0) return FileOpenFailure(errno);
  return Adopt(fd, out);
}

HRESULT CBufferedFileAsIStream::CreateStreamOnDescriptor(int fd, IStream** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // A write-only descriptor is refused because the stream only reads; read-write passes.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return FileOpenFailure(errno);
  if ((flags & O_ACCMODE) == O_WRONLY) return FileOpenFailure(EBADF);
  if (CheckRegularFile(fd) != 0) return FileOpenFailure(errno);
  // The stream owns this close-on-exec duplicate and the caller keeps fd; reads go through pread,
  // so neither moves the other's offset.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return FileOpenFailure(errno);
  return Adopt(copy, out);
}

CBufferedFileAsIStream::~CBufferedFileAsIStream() {
  if (m_fd != -1) close(m_fd);
  m_fd = -1;
}

long long CBufferedFileAsIStream::ReadAt(ULONGLONG offset, BYTE* to, ULONG count) const {
  ULONG done = 0;
  // pread may return fewer bytes than asked, so the loop goes on, retries after EINTR and stops at
  // 0, the end of the file: a 70000-byte file read at 65536 for 65536 bytes returns 4464.
  while (done < count) {
    const ssize_t n = pread(m_fd, to + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  return done;
}

CBufferedFileAsIStream::tag_BLOCK* CBufferedFileAsIStream::BlockAt(ULONGLONG offset) {
  // The block that served the last read is tried before the slots are scanned; offsets are
  // multiples of BLOCK_SIZE, so equal starts suffice.
  if (m_pLastRead != nullptr && m_pLastRead->start == offset) return m_pLastRead;
  for (int i = 0; i < m_nBlocks; ++i) {
    if (m_blocks[i].start == offset) return m_pLastRead = &m_blocks[i];
  }
  // With all 64 slots filled, the block loaded last is read over, keeping the earlier ones for
  // repeated scans.
  tag_BLOCK* block = m_pLastLoaded;
  if (m_nBlocks < BLOCK_COUNT) {
    block = &m_blocks[m_nBlocks];
    block->bytes.reset(new (std::nothrow) BYTE[BLOCK_SIZE]);
    if (block->bytes == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    ++m_nBlocks;
  }
  m_pLastRead = m_pLastLoaded = block;
  // Cleared before reading, so a failed read leaves no slot claiming this offset with stale bytes.
  block->start = NO_BLOCK;
  const long long n = ReadAt(offset, block->bytes.get(), BLOCK_SIZE);
  if (n < 0) return nullptr;
  block->start = offset;
  block->length = static_cast<ULONG>(n);
  return block;
}

HRESULT CBufferedFileAsIStream::QueryInterface(const IID& iid, void** out) {
  if (out != nullptr && IsEqualGUID(iid, IID_IStreamWindow)) {
    *out = static_cast<IStreamWindow*>(this);
    AddRef();
    return S_OK;
  }
  return CIStreamImpl::QueryInterface(iid, out);
}

HRESULT CBufferedFileAsIStream::Window(const BYTE** bytes, ULONG* count) {
  if (bytes == nullptr || count == nullptr) return E_POINTER;
  *bytes = nullptr;
  *count = 0;
  // The block starts at the position rounded down: position 70000 gives within 4464 in the block
  // at 65536.
  const ULONGLONG within = m_nPos % BLOCK_SIZE;
  const tag_BLOCK* block = BlockAt(m_nPos - within);
  if (block == nullptr) return errno == ENOMEM ? E_OUTOFMEMORY : E_FAIL;
  // A position at or past the block's end, that is past the file's end, answers S_OK with no
  // bytes.
  if (within < block->length) {
    *bytes = block->bytes.get() + within;
    *count = block->length - static_cast<ULONG>(within);
  }
  return S_OK;
}

HRESULT CBufferedFileAsIStream::Read(void* buffer, ULONG count, ULONG* done) {
  if (buffer == nullptr && count != 0) return E_POINTER;
  BYTE* to = static_cast<BYTE*>(buffer);
  ULONG got = 0;
  while (got < count) {
    // One ReadAt either fills the rest or reaches the end of the file, so the loop ends after it
    // either way.
    if (count - got >= BLOCK_SIZE) {
      // A whole block or more: straight into the caller's buffer.
      const long long n = ReadAt(m_nPos, to + got, count - got);
      if (n < 0) return E_FAIL;
      got += static_cast<ULONG>(n);
      m_nPos += static_cast<ULONGLONG>(n);
      break;
    }
    const ULONGLONG within = m_nPos % BLOCK_SIZE;
    tag_BLOCK* block = BlockAt(m_nPos - within);
    if (block == nullptr) return errno == ENOMEM ? E_OUTOFMEMORY : E_FAIL;
    if (within >= block->length) break;  // the end of the file
    ULONG n = block->length - static_cast<ULONG>(within);
    if (n > count - got) n = count - got;
    memcpy(to + got, block->bytes.get() + within, n);
    got += n;
    m_nPos += n;
    // A short block is the file's last, so once the position reaches its end no next block is
    // asked for.
    if (block->length < BLOCK_SIZE && m_nPos >= block->start + block->length) break;
  }
  if (done != nullptr) *done = got;
  // Fewer bytes than asked give S_FALSE; the position has moved by what was copied.
  return got == count ? S_OK : S_FALSE;
}

HRESULT CBufferedFileAsIStream::Write(const void*, ULONG, ULONG* done) {
  if (done != nullptr) *done = 0;
  return E_ACCESSDENIED;
}

HRESULT CBufferedFileAsIStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  LONGLONG base = 0;
  if (origin == STREAM_SEEK_CUR) {
    base = static_cast<LONGLONG>(m_nPos);
  } else if (origin == STREAM_SEEK_END) {
    struct stat st;
    if (fstat(m_fd, &st) != 0) return E_FAIL;
    base = static_cast<LONGLONG>(st.st_size);
  }
  // STREAM_SEEK_SET and unknown origins keep base 0. A result below 0 or above INT64_MAX is
  // refused without moving: base 10 with move -11 gives E_FAIL.
  if ((move.QuadPart < 0 && base < -move.QuadPart) ||
      (move.QuadPart > 0 && base > INT64_MAX - move.QuadPart))
    return E_FAIL;
  m_nPos = static_cast<ULONGLONG>(base + move.QuadPart);
  if (newPosition != nullptr) newPosition->QuadPart = m_nPos;
  return S_OK;
}

HRESULT CBufferedFileAsIStream::SetSize(ULARGE_INTEGER) { return E_ACCESSDENIED; }

HRESULT CBufferedFileAsIStream::Stat(STATSTG* st, DWORD flags) {
  return StatOfDescriptor(m_fd, GENERIC_READ, st, flags);
}

}  // namespace telsor
