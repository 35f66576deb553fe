// Part content in memory or in a shared temporary file.
#include "mime/contentdata.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include "foundation/errorroad.h"
#include "foundation/exception.h"
#include "foundation/throwcode.h"
#include "foundation/tstringasistream.h"
#include "foundation/win32.h"
#include "foundation/writeall.h"

namespace telsor {

namespace {

// The last error as a code worth throwing (never 0).
DWORD LastErrorCode() {
  // GetLastError can report 0 even after a failure, so EIO stands in for it; that keeps the code
  // passed to ThrowCode from ever reading as success.
  DWORD error = GetLastError();
  return error != 0 ? error : static_cast<DWORD>(EIO);
}

// Sizes above what a 32-bit size can hold count as not examinable.
bool FileSize32(const CSharedTmpFile& file, ULONG& size) {
  ULONGLONG full;
  // The caller turns a false result into a size of 0, so a file whose size cannot be read, or one
  // of 0x100000000 bytes or more, counts as empty.
  if (!file.GetFileSize(full) || full > 0xFFFFFFFFull) return false;
  size = static_cast<ULONG>(full);
  return true;
}

}  // namespace

// A new content holds no bytes and no file, and IsEmpty() reports true until SetSize records a
// non-zero size.
CRfc822ContentData::CRfc822ContentData() : m_bEmpty(1), m_nSize(0) {}

CRfc822ContentData::CRfc822ContentData(const CRfc822ContentData& other)
    : m_bEmpty(other.m_bEmpty),
      m_nSize(other.m_nSize),
      m_pFile(other.m_pFile),
      m_strData(other.m_strData),
      m_strTempDir(other.m_strTempDir) {}

CRfc822ContentData& CRfc822ContentData::operator=(const CRfc822ContentData& other) {
  // Without this guard, self-assignment would still be harmless, but it would do needless work
  // through the reference-counted file pointer.
  if (this == &other) return *this;
  m_bEmpty = other.m_bEmpty;
  m_nSize = other.m_nSize;
  m_pFile = other.m_pFile;
  m_strData = other.m_strData;
  m_strTempDir = other.m_strTempDir;
  return *this;
}

CRfc822ContentData::~CRfc822ContentData() { Empty(); }

// The file is dropped first, so the content afterwards is held only in memory, and its size is the
// text's length.
HRESULT CRfc822ContentData::PutAsString(const TSTRING& text) {
  m_pFile = nullptr;
  m_strData = text;
  SetSize(static_cast<ULONG>(m_strData.GetLength()));
  return S_OK;
}

HRESULT CRfc822ContentData::PutAsString(const unsigned char* data, ULONG length) {
  m_pFile = nullptr;
  // The content is emptied before the input is checked, so every early return below leaves an
  // empty content with size 0.
  m_strData.Release();
  SetSize(0);
  if (data == nullptr || length == 0) return S_OK;
  // GetBuffer takes an int, so a length above INT_MAX (for example 0x80000000) would turn
  // negative; it is rejected as want of memory instead.
  if (length > static_cast<ULONG>(INT_MAX)) return E_OUTOFMEMORY;
  char* buffer = nullptr;
  // The buffer's only failure is want of memory.
  if (FAILED(ResultOf([&] { buffer = m_strData.GetBuffer(static_cast<int>(length)); })) || buffer == nullptr) {
    m_strData = "";
    return E_OUTOFMEMORY;
  }
  memcpy(buffer, data, length);
  // The length is passed explicitly rather than measured, so bytes after an embedded NUL are kept
  // and the stored length equals length.
  m_strData.ReleaseBuffer(static_cast<int>(length));
  SetSize(length);
  return S_OK;
}

void CRfc822ContentData::PutAsFile(const CSharedObjPtr<CSharedTmpFile>& file) {
  // Pointers are compared, not file contents. Handing in the file already held keeps any bytes in
  // memory and the current size. When both pointers are null, Empty still runs so the size is
  // reset.
  if (static_cast<CSharedTmpFile*>(file) == static_cast<CSharedTmpFile*>(m_pFile)) {
    if (file == nullptr) Empty();
    return;
  }
  m_pFile = file;
  m_strData.Release();
  ULONG size = 0;
  // HasFile also requires a file name. A file without one, or one whose size cannot be read as a
  // 32-bit value, gives size 0, and that marks the content empty.
  if (HasFile() && !FileSize32(*m_pFile, size)) size = 0;
  SetSize(size);
}

// The file and the text are stored as given, without checking that they hold the same bytes; only
// the text's length sets m_nSize.
HRESULT CRfc822ContentData::PutData(const CSharedObjPtr<CSharedTmpFile>& file, const TSTRING& text) {
  m_pFile = file;
  m_strData = text;
  SetSize(static_cast<ULONG>(m_strData.GetLength()));
  return S_OK;
}

// The bytes are released before the file is let go; m_strTempDir is left untouched.
void CRfc822ContentData::Empty() {
  m_strData.Release();
  m_pFile = nullptr;
  SetSize(0);
}

// Changes made through the returned reference do not update m_nSize or the file.
TSTRING& CRfc822ContentData::GetAsString() {
  EnsureDataInMemory();
  return m_strData;
}

const unsigned char* CRfc822ContentData::GetAsString(ULONG& length) {
  EnsureDataInMemory();
  length = static_cast<ULONG>(m_strData.GetLength());
  // The pointer stays valid only until m_strData next changes, for example through PutAsString or
  // Empty.
  return reinterpret_cast<const unsigned char*>(m_strData.c_str());
}

IStream* CRfc822ContentData::GetAsStream() const {
  IStream* stream = nullptr;
  // Memory is checked before the file, so when both forms are held, the stream reads the in-memory
  // copy.
  if (m_nSize != 0 && !m_strData.IsEmpty()) {
    ThrowIfFailed(CTstringAsIStream::CreateStreamOnTSTRING(m_strData, &stream));
    return stream;
  }
  if (m_nSize != 0 && HasFile()) {
    ThrowIfFailed(m_pFile->OpenReadStream(&stream));
    return stream;
  }
  // Either the size is 0 or neither form holds bytes; the empty stream is explicitly sized to 0
  // before it is handed over with its single reference.
  CStreamPtr empty;
  ThrowIfFailed(CTstringAsIStream::CreateStreamOnTSTRING(TSTRING(), empty.Out()));
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  ThrowIfFailed(empty->SetSize(zero));
  return empty.Detach();
}

CSharedObjPtr<CSharedTmpFile> CRfc822ContentData::GetAsFile() {
  EnsureDataInFile();
  // EnsureDataInFile returns early for a size-0 content, so an empty content yields a null pointer
  // here.
  return HasFile() ? m_pFile : CSharedObjPtr<CSharedTmpFile>();
}

void CRfc822ContentData::EnsureDataInMemory() {
  // No work is done when the content is empty, already in memory, or held by no named file. If the
  // size read fails, the content is left as it is and nothing is thrown.
  if (m_nSize == 0 || !m_strData.IsEmpty() || !HasFile()) return;
  ULONGLONG size = 0;
  if (!m_pFile->GetFileSize(size)) return;
  // The whole file must fit in one int-sized buffer, so anything larger than INT_MAX becomes the
  // memory exception.
  if (size > static_cast<ULONGLONG>(INT_MAX)) AfxThrowMemoryException();
  // Through the descriptor the file is held open by, or a regular file at
  // its name: never whatever else stands there now.
  CStreamPtr stream;
  if (FAILED(m_pFile->OpenReadStream(stream.Out()))) ThrowCode(LastErrorCode());
  TSTRING data;
  ULONG got = 0;
  if (size != 0) {
    char* buffer = data.GetBuffer(static_cast<int>(size));
    // A single Read asks for the whole size; got may come back smaller, and only that many bytes
    // are kept.
    if (FAILED(stream->Read(buffer, static_cast<ULONG>(size), &got))) {
      const DWORD error = LastErrorCode();
      // The local buffer is closed at length 0 before throwing, so the string is left in a
      // consistent state while it unwinds.
      data.ReleaseBuffer(0);
      ThrowCode(error);
    }
    data.ReleaseBuffer(static_cast<int>(got));
  }
  // A file shortened since it was examined gives only what was read.
  m_strData = data;
  // The size follows what was actually read. For example, a file examined at 1000 bytes that
  // yields only 600 leaves the size at 600.
  SetSize(static_cast<ULONG>(got));
}

void CRfc822ContentData::EnsureDataInFile() {
  // Nothing is written when a file already exists, when the content is empty, or when no bytes are
  // in memory.
  if (HasFile() || m_nSize == 0 || m_strData.IsEmpty()) return;
  if (m_strTempDir.IsEmpty()) {
    // The system folder is looked up only while m_strTempDir is empty, and it is then kept for
    // later conversions.
    DWORD error = GetSystemTempFolder(m_strTempDir);
    if (error != 0) ThrowCode(error);
  }
  TSTRING name;
  int fd = CreateUniqueTmpFile(m_strTempDir.c_str(), "BDY", name);
  CSharedObjPtr<CSharedTmpFile> file;
  try {
    // If construction throws, the descriptor is closed and the name is deleted before rethrowing,
    // so no file is left behind.
    file = new CSharedTmpFile(name.c_str(), 1);
  } catch (...) {
    close(fd);
    DeleteFile(name.c_str());
    throw;
  }
  // A file object without a name is treated as want of memory, and it gets the same cleanup as a
  // throw.
  if (file->GetFileName() == nullptr) {
    close(fd);
    DeleteFile(name.c_str());
    AfxThrowMemoryException();
  }
  bool written = WriteAll(fd, m_strData.c_str(), static_cast<size_t>(m_strData.GetLength()));
  DWORD error = written ? 0 : LastErrorCode();
  // A failed close only replaces the result when the write succeeded, so the first error is the
  // one reported.
  if (close(fd) != 0 && written) {
    written = false;
    error = LastErrorCode();
  }
  if (!written) ThrowCode(error);  // file's last reference goes: removed
  // m_pFile is set only after a complete write and close, so a throw above leaves the content held
  // in memory only.
  m_pFile = file;
}

}  // namespace telsor
