/*
 * Serializes a caller's data into a memory stream and writes those bytes to a file whole, through
 * a watched partial file that is synced and then renamed or linked into place. It also makes a
 * private temporary folder. Both lean on signalcleanup's list, so an ending signal removes what is
 * half made.
 */
#include "tools/common/ownfiles.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/hglobalstream.h"
#include "foundation/writeall.h"
#include "mime/sharedtmpfile.h"
#include "tools/common/signalcleanup.h"

namespace qortools {

HRESULT SerializedBytes(const std::function<HRESULT(IStream*)>& write, std::string* out) {
  telsor::CStreamPtr s;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, s.Out());
  if (SUCCEEDED(hr)) hr = write(s);
  // The stream's length comes from seeking to its end; the stream is rewound, then read in one
  // call, and a short read counts as E_FAIL.
  ULONGLONG end = 0;
  if (SUCCEEDED(hr)) hr = telsor::StreamSeekToEnd(s, &end);
  if (SUCCEEDED(hr)) hr = telsor::StreamSeekTo(s, 0);
  if (SUCCEEDED(hr)) {
    out->assign(static_cast<size_t>(end), '\0');
    ULONG got = 0;
    if (!out->empty()) hr = s->Read(&(*out)[0], static_cast<ULONG>(out->size()), &got);
    if (SUCCEEDED(hr) && got != out->size()) hr = E_FAIL;
  }
  return hr;
}

int WriteWholeFile(const std::string& path, const std::string& bytes, WholeFileMode mode) {
  std::string part = path + ".part.XXXXXX";
  const int fd = MakeOwnFile(&part);
  if (fd < 0) return errno;
  // The umask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t mask = umask(0);
  umask(mask);
  int error = 0;
  if (fchmod(fd, 0644 & ~mask) != 0 || !telsor::WriteAll(fd, bytes.data(), bytes.size()) || fsync(fd) != 0)
    error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  // With kKeep, link fails with EEXIST when PATH exists, leaving it untouched.
  if (error == 0 && (mode == kReplace ? rename(part.c_str(), path.c_str()) : link(part.c_str(), path.c_str())) != 0)
    error = errno;
  // After a rename the part is gone already.
  if (error != 0 || mode == kKeep) unlink(part.c_str());
  // The partial file leaves the signal list in every case, written or not.
  Forget(part);
  return error;
}

std::string MakeOwnTempFolder(const std::string& prefix, std::string* cause) {
  telsor::TSTRING folder;
  if (const DWORD error = telsor::GetSystemTempFolder(folder)) {
    *cause = "no temporary folder: " + std::string(strerror(static_cast<int>(error)));
    return "";
  }
  std::string made = MakeOwnFolder(folder.c_str(), prefix, cause);
  // The cause names the temporary folder that failed.
  if (made.empty()) *cause = std::string(folder.c_str()) + ": " + *cause;
  return made;
}

}  // namespace qortools
