// mimedump [--stream] [--no-digest] FILE...
//
// Parses each message file with full scope and prints its part tree, one
// line per part, children indented under their parent:
//
//   == FILE result=0x00000000
//   - class=1 type=multipart/mixed enc= charset= att=0 name="" len=812 fnv=1c9d2a4b flags=0x0 status=0x0
//     1. class=2 type=text/plain enc=7bit charset=us-ascii att=0 name="" len=6 fnv=... flags=0x0 status=0x0
//
// locator ("-" for the root), content class (1 message, 2 body part),
// media type, transfer encoding, charset, attachment flag and name, content
// length, FNV-1a digest of the content (left out with --no-digest), anomaly
// flags and parse status. By default the file is read into memory and both
// passes run over that copy; --stream scans it from disk and decodes every
// body into a temporary file (in a private folder in the system's
// temporary folder, removed at the end, and also when a signal ends the
// run, SIGINT, SIGTERM, SIGQUIT or any other but a crash signal
// (tools/common/signalcleanup.h), which then ends by that signal), which
// must give the same tree. Only regular
// files are read (a FIFO or a device is refused at once); a file that
// cannot be read is told on standard error, with its cause, and dumped not.
// FILE is printed on one line whatever bytes it holds, its `#` escaped
// (tools/common/shownname.h). Exit 0; 1 when a file could not be read or
// parsed (its result is not 0), or the dump could not be written; 2 for a
// wrong command line.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/errorroad.h"
#include "foundation/regularfile.h"
#include "mime/message.h"
#include "mime/rfc822parser.h"
#include "tools/common/commandline.h"
#include "tools/common/ownfiles.h"
#include "tools/common/resulttext.h"
#include "tools/common/shownname.h"
#include "tools/common/signalcleanup.h"

namespace {

using telsor::CRfc822Part;

const char kUsage[] =
    "usage: mimedump [--stream] [--no-digest] FILE...\n"
    "Parses each message file and prints its part tree, one line per part.\n"
    "  --stream     scan the file from disk and decode every body into a temporary file\n"
    "  --no-digest  leave out the FNV-1a digest of each part's content\n"
    "  -h, --help   this text\n"
    "Exit status: 0; 1 a file could not be read or parsed, or the dump could not be written;\n"
    "2 a wrong command line.\n";

int UsageError(const std::string& message) { return qortools::UsageError("mimedump", message); }

unsigned Fnv1a(const unsigned char* bytes, ULONG length) {
  unsigned hash = 2166136261u;
  for (ULONG i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

void DumpPart(CRfc822Part& part, bool digest, int indent) {
  telsor::TSTRING locator;
  part.GetPartLocator(locator);
  printf("%*s%s class=%d type=%s enc=%s charset=%s att=%d name=\"%s\" len=%lu", indent * 2, "",
         locator.IsEmpty() ? "-" : locator.c_str(), part.GetContentClass(), part.GetContentMediaType().c_str(),
         part.GetContentTransferEncoding().c_str(), part.GetCharset().c_str(), part.IsAttachment() ? 1 : 0,
         part.GetAttachmentName().c_str(), static_cast<unsigned long>(part.GetContent().GetSize()));
  if (digest) {
    unsigned hash = 0;
    HRESULT hr = telsor::ResultOf([&] {
      ULONG length = 0;
      const unsigned char* bytes = part.GetContentAsString(length);
      hash = Fnv1a(bytes, length);
    });
    if (hr == S_OK)
      printf(" fnv=%08x", hash);
    else
      printf(" fnv=error-0x%08X", static_cast<unsigned>(hr));
  }
  printf(" flags=0x%X status=0x%X\n", static_cast<unsigned>(part.GetAnomalyFlags()),
         static_cast<unsigned>(part.GetParseStatus()));
  telsor::CRfc822Parts* parts = part.GetParts(nullptr);
  for (void* pos = parts->GetHeadPosition(); pos != nullptr;) DumpPart(*parts->GetNext(pos), digest, indent + 1);
}

// Dumps each file with a parser session on tempDir: the exit status.
int Dump(char** files, char** end, bool stream, bool digest, const std::string& tempDir) {
  telsor::CSharedObjPtr<telsor::CRfc822Parser> parser = new telsor::CRfc822Parser;
  HRESULT opened = parser->OpenSession(tempDir.c_str());
  if (FAILED(opened)) {
    fprintf(stderr, "mimedump: no parser session: %s\n", qortools::ResultText(opened).c_str());
    return 1;
  }
  parser->PutMaxContentSizeInMemory(stream ? 0 : 0xFFFFFFFFu);
  int status = 0;
  for (char** at = files; at != end; ++at) {
    const char* name = *at;
    const int fd = telsor::OpenRegularFile(name);
    if (fd < 0) {
      const int error = errno;
      fprintf(stderr, "mimedump: %s: %s\n", qortools::ShownName(name).c_str(),
              error == EINVAL ? "not a regular file" : strerror(error));
      status = 1;
      continue;
    }
    close(fd);
    telsor::CRfc822Message message;
    telsor::CSharedObjPtr<telsor::CSharedTmpFile> file = new telsor::CSharedTmpFile(name, FALSE);
    HRESULT hr = parser->ParseMessage(file, telsor::PARSE_SCOPE_FULL, message);
    printf("== %s result=0x%08X\n", qortools::ShownName(name).c_str(), static_cast<unsigned>(hr));
    DumpPart(message, digest, 0);
    if (hr != S_OK) {
      fprintf(stderr, "mimedump: %s: %s\n", qortools::ShownName(name).c_str(), qortools::ResultText(hr).c_str());
      status = 1;
    }
  }
  if (!qortools::OutputWritten("mimedump")) status = 1;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  qortools::RemoveOnSignal();
  bool stream = false;
  bool digest = true;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
    if (strcmp(argv[first], "--stream") == 0) {
      stream = true;
    } else if (strcmp(argv[first], "--no-digest") == 0) {
      digest = false;
    } else if (qortools::IsHelp(argv[first])) {
      return qortools::PrintHelp(kUsage);
    } else if (strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      return UsageError(std::string("unknown option '") + argv[first] + "'");
    }
  }
  if (first >= argc) return UsageError("no FILE to parse");
  std::string cause;
  const std::string tempDir = qortools::MakeOwnTempFolder("mimedump", &cause);
  if (tempDir.empty()) {
    fprintf(stderr, "mimedump: cannot make a temporary folder: %s\n", cause.c_str());
    return 1;
  }
  const int status = Dump(argv + first, argv + argc, stream, digest, tempDir);
  qortools::RemoveOwn(tempDir);
  return status;
}
