// A 30 MB attachment parses with bounded memory: the message file (above
// the spam test's in-memory limit) is scanned from disk and its base64 body
// decoded straight into a temporary file. The parse holds at its peak (all
// the heap blocks it takes, common/allocprobe.h) a little more than the
// in-memory limit, far less than the attachment, in every build.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/allocprobe.h"
#include "common/tempdir.h"
#include "mime/message.h"
#include "mime/rfc822parser.h"

using namespace telsor;

namespace {

const ULONG kAttachmentSize = 30u * 1024u * 1024u;
// The spam test's in-memory limit (the filter layer's
// CMsgFilter::MAX_CONTENT_IN_MEMORY, above this layer).
const ULONG kSpamTestLimit = 4 * 1024 * 1024;

// The attachment's bytes, position by position.
unsigned char AttachmentByte(ULONG i) { return static_cast<unsigned char>((i * 131u) ^ (i >> 11)); }

// Base64 of 57 bytes per 76-character line, written as it is made.
void WriteBase64(std::ofstream& out, ULONG size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  for (ULONG at = 0; at < size; at += 57) {
    line.clear();
    const ULONG end = size - at < 57 ? size : at + 57;
    for (ULONG i = at; i < end; i += 3) {
      const unsigned v = (AttachmentByte(i) << 16) | (i + 1 < end ? AttachmentByte(i + 1) << 8 : 0) |
                         (i + 2 < end ? AttachmentByte(i + 2) : 0);
      line += kAlphabet[(v >> 18) & 63];
      line += kAlphabet[(v >> 12) & 63];
      line += i + 1 < end ? kAlphabet[(v >> 6) & 63] : '=';
      line += i + 2 < end ? kAlphabet[v & 63] : '=';
    }
    line += "\r\n";
    out << line;
  }
}

// Whether the file holds exactly the attachment's bytes (read in pieces).
bool HoldsTheAttachment(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char buffer[65536];
  ULONG at = 0;
  size_t n;
  bool same = true;
  while (same && (n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    for (size_t i = 0; i < n && same; ++i) same = at + i < kAttachmentSize && buffer[i] == AttachmentByte(at + i);
    at += static_cast<ULONG>(n);
  }
  fclose(f);
  return same && at == kAttachmentSize;
}

// The parse's checks: 0 when all hold, else the number of the first that
// failed. peak := the most bytes the parse held at once.
int Parse(const std::string& path, const std::string& dir, size_t& peak) {
  int failed = 0;
  peak = telsor_test::PeakOf([&] {
    CSharedObjPtr<CRfc822Parser> parser = new CRfc822Parser;
    EXPECT_EQ(parser->OpenSession(dir.c_str()), S_OK);
    parser->PutMaxContentSizeInMemory(kSpamTestLimit);
    CRfc822Message message;
    CSharedObjPtr<CSharedTmpFile> file = new CSharedTmpFile(path.c_str(), FALSE);
    if (parser->ParseMessage(file, PARSE_SCOPE_FULL, message) != S_OK) {
      failed = 1;
    } else if (message.GetParts(nullptr)->GetCount() != 2) {
      failed = 2;
    } else {
      CRfc822Parts* parts = message.GetParts(nullptr);
      CRfc822Part* attachment = parts->GetAt(parts->GetTailPosition());
      if (attachment->GetContent().GetSize() != kAttachmentSize || !attachment->GetContent().IsInFile() ||
          attachment->GetContent().IsInMemory()) {
        failed = 3;
      } else if (strcmp(attachment->GetAttachmentName().c_str(), "big.bin") != 0) {
        failed = 4;
      } else if (!HoldsTheAttachment(attachment->GetContent().GetAsFile()->GetFileName())) {
        failed = 5;
      }
    }
  });
  return failed;
}

TEST(ParseFillMemory, ThirtyMegabyteAttachmentParsesInBoundedMemory) {
  telsor_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "big.eml";
  const std::string session = dir / "session";
  ASSERT_EQ(0, mkdir(session.c_str(), 0700));
  {
    std::ofstream out(path, std::ios::binary);
    out << "From: a@example.org\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nsee the attachment\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n";
    WriteBase64(out, kAttachmentSize);
    out << "--b--\r\n";
    ASSERT_TRUE(out.good());
  }
  size_t peak = 0;
  EXPECT_EQ(0, Parse(path, session, peak)) << "check that failed";
  printf("peak held while parsing a %lu-byte attachment: %zu bytes\n", static_cast<unsigned long>(kAttachmentSize),
         peak);
  RecordProperty("PeakBytes", static_cast<int>(peak));
  // Well under the attachment, a little above the in-memory limit.
  EXPECT_LT(peak, size_t(12) << 20) << "bytes held at the peak of the parse";
  // The temporary files went with the message.
  EXPECT_EQ(0, rmdir(session.c_str()));
}

}  // namespace
