// The files that the tools linked with the engine make for themselves: a
// private temporary folder, and data files written whole or not at all.
//
//   std::string cause;
//   std::string work = qortools::MakeOwnTempFolder("mimedump", &cause);
//   // "/var/tmp/mimedump.x1Yz9Q" (in the system's temporary folder: TMP,
//   // TEMP, else /var/tmp), removed by an ending signal from here on
//   ...
//   qortools::RemoveOwn(work);
//
// A data file (qortrain's and qorclassifier's) is serialized into memory,
// then written beside itself (PATH.part.XXXXXX) through WriteAll, synced,
// closed and renamed over PATH:
//
//   std::string bytes;
//   HRESULT hr = qortools::SerializedBytes([&](IStream* s) { return classifier.SerializeWrite(s); }, &bytes);
//   if (const int error = qortools::WriteWholeFile("model/Qor.bin", bytes, qortools::kReplace))
//     fprintf(stderr, "cannot write model/Qor.bin: %s\n", strerror(error));   // "No space left on device"
//
// On any failure PATH is as it was (the old file whole, or none), the
// partial file is removed and the system's error is returned (0 when the
// file was written). The partial file is on the list of qortools's signal
// removal while it exists (tools/common/signalcleanup.h), so an ending
// signal removes it too. With kKeep an existing PATH is kept and EEXIST
// returned (the new file is linked to PATH, never renamed over it). The
// new file's mode is 0644 less the umask.
#ifndef QOR_TOOLS_COMMON_OWNFILES_H
#define QOR_TOOLS_COMMON_OWNFILES_H

#include <functional>
#include <string>

#include "foundation/istream.h"

namespace qortools {

// The bytes that write puts into a memory stream: S_OK, or write's failure
// or the stream's.
HRESULT SerializedBytes(const std::function<HRESULT(IStream*)>& write, std::string* out);

enum WholeFileMode { kReplace, kKeep };

int WriteWholeFile(const std::string& path, const std::string& bytes, WholeFileMode mode);

// Makes PREFIX.XXXXXX in the system's temporary folder and puts it on the
// list of the signal removal (tools/common/signalcleanup.h); its path, or ""
// with the cause.
std::string MakeOwnTempFolder(const std::string& prefix, std::string* cause);

}  // namespace qortools

#endif  // QOR_TOOLS_COMMON_OWNFILES_H
