// CSharedTmpFile: a reference-counted file name with a delete flag. Files
// that the engine makes itself carry the flag and disappear with their last
// reference, wherever it ended up; a caller's message file is wrapped with
// the flag clear and never removed.
//
//   const char* dir = "/tmp";
//   CSharedObjPtr<CSharedTmpFile> mine = CSharedTmpFile::Create(dir, "BDY");
//   // dir/BDY<hex>.tmp exists, empty
//   const char* path = "/var/spool/in/msg.eml";   // the caller's own file
//   CSharedObjPtr<CSharedTmpFile> theirs = new CSharedTmpFile(path, FALSE);
//   mine = nullptr;      // the last reference: the file is removed
//   theirs = nullptr;    // path stays
//
// Names are the directory, one "/", the first three characters of the
// prefix, a random number in lower-case hexadecimal and ".tmp"; each file is
// created exclusively (mode 0600), so names stay unique across threads and
// processes without a lock. Reference counts change atomically: the last
// holder may be on any thread.
//
// A caller's file may also be held open: every read through OpenReadStream
// then goes through that descriptor, never through the name again, so a file
// put in its place meanwhile (a FIFO, another message) is never read:
//
//   int fd = OpenRegularFile(path);                   // the check and the open, once
//   CSharedObjPtr<CSharedTmpFile> held = CSharedTmpFile::HoldOpen(path, fd);
//   IStream* s = nullptr;
//   HRESULT hr = held->OpenReadStream(&s);            // over a duplicate of fd
#ifndef TELSOR_MIME_SHAREDTMPFILE_H
#define TELSOR_MIME_SHAREDTMPFILE_H

#include "foundation/istream.h"
#include "foundation/obj.h"
#include "foundation/tstring.h"
#include "foundation/wintypes.h"

namespace telsor {

class CSharedTmpFile : public CSharedObj {
 public:
  // Holds a copy of name (null when name is null or the copy failed).
  CSharedTmpFile(const char* name, BOOL deleteFile);
  // Removes the file when the delete flag is set and the name is not empty;
  // closes a descriptor held open.
  ~CSharedTmpFile() override;

  // The path, or null.
  const char* GetFileName() const { return m_pszFileName; }
  BOOL GetDeleteFlag() const { return m_bDeleteFile; }
  // The descriptor held open (HoldOpen), or -1.
  int GetDescriptor() const { return m_fd; }

  // A caller's file already open for reading (fd, a regular file), named
  // name: the delete flag is clear and fd is owned from here on (closed with
  // the last reference, also when this throws the memory exception).
  static CSharedObjPtr<CSharedTmpFile> HoldOpen(const char* name, int fd);
  // A new read-only, buffered stream at the start of the file
  // (foundation/bufferedfileasistream.h): over the descriptor held open,
  // else over the file at the name when it is a regular file. The stream
  // factory's result; errno tells why a stream could not be had.
  [[nodiscard]] HRESULT OpenReadStream(IStream** out) const;
  // size := the file's size (of the descriptor held open, else of the
  // name); false with errno when it cannot be examined.
  bool GetFileSize(ULONGLONG& size) const;

  // A new, empty file in directory with the delete flag set. Throws the
  // system error number as DWORD when none can be made (an empty directory
  // or the root directory is refused: ENOENT), the memory exception when
  // its name cannot be kept.
  static CSharedObjPtr<CSharedTmpFile> Create(const char* directory, const char* prefix);

  CSharedTmpFile(const CSharedTmpFile&) = delete;
  CSharedTmpFile& operator=(const CSharedTmpFile&) = delete;

 private:
  char* m_pszFileName;
  BOOL m_bDeleteFile;
  int m_fd = -1;
};

// Makes a new, empty file with a unique name in directory (see above) and
// returns its descriptor, open for writing; name receives the path. Throws
// the system error number as DWORD.
int CreateUniqueTmpFile(const char* directory, const char* prefix, TSTRING& name);

// folder := the system's temporary folder (GetTempPath: TMP, TEMP,
// "/var/tmp/" or the current folder, ending in "/"). 0, or the system error
// number that kept it from being found (never 0); folder is then unchanged.
DWORD GetSystemTempFolder(TSTRING& folder);

}  // namespace telsor

#endif  // TELSOR_MIME_SHAREDTMPFILE_H
