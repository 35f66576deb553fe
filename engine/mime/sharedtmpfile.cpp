// Shared temporary files: unique creation and removal with the last
// reference.
#include "mime/sharedtmpfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "foundation/bufferedfileasistream.h"
#include "foundation/exception.h"
#include "foundation/results.h"
#include "foundation/throwcode.h"
#include "foundation/win32.h"

namespace telsor {

namespace {

// A name already taken (EEXIST) is retried with a new number; after this many clashes in a row
// CreateUniqueTmpFile gives up with EEXIST.
const int CREATE_ATTEMPTS = 100;

// 48 bits for a name: from the kernel's generator, or, should it fail, from
// the clock and a process-wide counter.
unsigned long long NameNumber() {
  unsigned long long n = 0;
  // GRND_NONBLOCK makes a not-yet-seeded generator fail at once instead of blocking; the
  // fallback's counter keeps two calls in the same nanosecond of the same process apart.
  if (getrandom(&n, sizeof n, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof n)) {
    static std::atomic<unsigned long long> s_counter(0);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    n = static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 20) ^
        (static_cast<unsigned long long>(getpid()) << 32) ^ (s_counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  // Masking to 48 bits caps the hexadecimal number at 12 digits, the width the path length check
  // in CreateUniqueTmpFile reserves.
  return n & 0xFFFFFFFFFFFFull;
}

// Any run of slashes counts as the root, so "//" is refused like "/".
bool IsRootOrEmpty(const char* directory) {
  if (directory == nullptr || *directory == '\0') return true;
  for (const char* p = directory; *p != '\0'; ++p) {
    if (*p != '/') return false;
  }
  return true;
}

}  // namespace

CSharedTmpFile::CSharedTmpFile(const char* name, BOOL deleteFile)
    : m_pszFileName(name != nullptr ? strdup(name) : nullptr), m_bDeleteFile(deleteFile ? 1 : 0) {}

CSharedTmpFile::~CSharedTmpFile() {
  // An empty name is never removed; free accepts the null a failed strdup left.
  if (m_bDeleteFile && m_pszFileName != nullptr && *m_pszFileName != '\0') remove(m_pszFileName);
  free(m_pszFileName);
  if (m_fd >= 0) close(m_fd);
}

CSharedObjPtr<CSharedTmpFile> CSharedTmpFile::HoldOpen(const char* name, int fd) {
  CSharedObjPtr<CSharedTmpFile> file;
  try {
    file = new CSharedTmpFile(name, FALSE);
  } catch (...) {
    // The descriptor is owned from the call on, so it is closed even when the allocation throws.
    close(fd);
    throw;
  }
  file->m_fd = fd;
  return file;
}

HRESULT CSharedTmpFile::OpenReadStream(IStream** out) const {
  if (m_fd >= 0) return CBufferedFileAsIStream::CreateStreamOnDescriptor(m_fd, out);
  return CBufferedFileAsIStream::CreateStreamOnRegularFile(m_pszFileName, out);
}

bool CSharedTmpFile::GetFileSize(ULONGLONG& size) const {
  struct stat st;
  if (m_fd < 0 && m_pszFileName == nullptr) {
    errno = ENOENT;
    return false;
  }
  // A held descriptor is examined instead of the name, so a file put at the path meanwhile does
  // not change the size.
  if ((m_fd >= 0 ? fstat(m_fd, &st) : stat(m_pszFileName, &st)) != 0) return false;
  size = static_cast<ULONGLONG>(st.st_size);
  return true;
}

int CreateUniqueTmpFile(const char* directory, const char* prefix, TSTRING& name) {
  if (IsRootOrEmpty(directory)) ThrowCode(ENOENT);
  size_t dirLength = strlen(directory);
  // dirLength is at least 1 here, because IsRootOrEmpty refused empty directories.
  bool addSlash = directory[dirLength - 1] != '/';
  char head[4] = {0, 0, 0, 0};
  if (prefix != nullptr) strncpy(head, prefix, 3);
  // Directory, "/", three characters, 12 digits, ".tmp" and the NUL.
  if (dirLength + 1 + 3 + 12 + 4 + 1 > MAX_PATH) ThrowCode(ENAMETOOLONG);
  char path[MAX_PATH];
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    // For example "/tmp", "BDY" and 0x1a2b give "/tmp/BDY1a2b.tmp"; the digits are not
    // zero-padded.
    snprintf(path, sizeof path, "%s%s%s%llx.tmp", directory, addSlash ? "/" : "", head, NameNumber());
    // O_EXCL makes the open fail with EEXIST when the name exists, which is what makes names
    // unique without a lock.
    int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      try {
        name = path;
      } catch (...) {
        close(fd);
        unlink(path);
        throw;
      }
      return fd;
    }
    if (errno != EEXIST) ThrowCode(static_cast<DWORD>(errno));
  }
  ThrowCode(EEXIST);
}

DWORD GetSystemTempFolder(TSTRING& folder) {
  char buffer[MAX_PATH + 1];
  buffer[0] = '\0';
  SetLastError(0);
  DWORD n = GetTempPath(sizeof buffer, buffer);
  // A result above MAX_PATH means the buffer was too small; a failure without an error code is
  // reported as ENOENT, so the result is never 0 on failure.
  if (n == 0 || n > MAX_PATH || buffer[0] == '\0') {
    DWORD error = GetLastError();
    return error != 0 ? error : static_cast<DWORD>(ENOENT);
  }
  folder = buffer;
  return 0;
}

CSharedObjPtr<CSharedTmpFile> CSharedTmpFile::Create(const char* directory, const char* prefix) {
  TSTRING name;
  // Only the name is kept; the empty file stays on disk.
  close(CreateUniqueTmpFile(directory, prefix, name));
  CSharedObjPtr<CSharedTmpFile> file;
  try {
    file = new CSharedTmpFile(name.c_str(), 1);
  } catch (...) {
    unlink(name.c_str());
    throw;
  }
  // A failed strdup leaves a null name, which could never remove the file, so it is unlinked here
  // first.
  if (file->GetFileName() == nullptr) {
    unlink(name.c_str());
    AfxThrowMemoryException();
  }
  return file;
}

}  // namespace telsor
