// Every reader of a file that the engine only reads, given a FIFO whose
// writer is held open (a reader that opened it would take its bytes, and a
// second read would wait for ever): each refuses it at once with its own
// code and leaves the bytes waiting. Each runs where a reader that waits
// cannot hold the test (common/boundedwait.h): it fails, naming the reader.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "common/boundedwait.h"
#include "common/heldfifo.h"
#include "common/tempdir.h"
#include "filter/msgfilter.h"
#include "foundation/errorroad.h"
#include "foundation/inifile.h"
#include "foundation/tstring.h"
#include "mime/contentdata.h"
#include "mime/message.h"
#include "mime/partdescriptor.h"
#include "mime/rfc822parser.h"
#include "sieve/sieveresults.h"
#include "sieve/sievescript.h"

using namespace telsor;
using telsor_test::CHeldFifo;
using telsor_test::TempDir;

namespace {

const char kMessage[] = "From: a@example.org\r\nSubject: hi\r\n\r\nhello\r\n";

CSharedObjPtr<CRfc822Parser> Session() {
  CSharedObjPtr<CRfc822Parser> parser = new CRfc822Parser;
  EXPECT_EQ(parser->OpenSession(nullptr), S_OK);
  return parser;
}

TEST(RegularReaders, AFifoIsRefusedAtOnceByEveryReader) {
  TempDir dir;
  const std::string message = dir / "message.eml";
  telsor_test::WriteFileBytes(message, kMessage);
  const struct {
    const char* reader;
    std::function<long long(const char*)> read;  // its result for the path
    long long expected;
  } cases[] = {
      {"the filter's envelope file",
       [&](const char* path) {
         CMsgFilter filter;
         return static_cast<long long>(filter.SetMessage(message.c_str(), path));
       },
       ResultFromSystemError(EINVAL)},
      {"a script file", [](const char* path) { return static_cast<long long>(CSieveScript().Parse(path, nullptr)); },
       E_SIEVE_OPEN_FAILED},
      {"a data set's text file", [](const char* path) { return static_cast<long long>(TSTRING().ReadFile(path)); },
       EINVAL},
      {"an INI file",
       [](const char* path) {
         char why[64];
         return static_cast<long long>(CIniFile().Load(path, why, sizeof why));
       },
       EINVAL},
      {"a message parse",
       [](const char* path) {
         CRfc822Message parsed;
         CSharedObjPtr<CSharedTmpFile> file = new CSharedTmpFile(path, FALSE);
         return static_cast<long long>(Session()->ParseMessage(file, PARSE_SCOPE_FULL, parsed));
       },
       ResultFromSystemError(EINVAL)},
      {"a message's header",
       [](const char* path) {
         CRfc822Message parsed;
         return static_cast<long long>(Session()->ParseHeader(path, parsed));
       },
       E_FILE_NOT_FOUND},
      {"a message's header block",
       [](const char* path) {
         TSTRING headers;
         return static_cast<long long>(Session()->ExtractHeaders(path, headers));
       },
       E_FAIL},
      {"a message's structure",
       [](const char* path) {
         CRfc822PartDescriptor root(nullptr);
         return static_cast<long long>(Session()->GetMIMEStructOfMsg(path, root));
       },
       ResultFromSystemError(EINVAL)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    const std::string path = dir / ("fifo" + std::to_string(++n));
    CHeldFifo fifo(path, kMessage);
    ASSERT_TRUE(fifo.Ready());
    const std::string said = telsor_test::RunUnblocked(std::string("the read of ") + c.reader + " from a FIFO",
                                                       [&] { return std::to_string(c.read(path.c_str())); });
    ASSERT_FALSE(telsor_test::Blocked(said)) << said;  // the readers share their opens: the next would wait too
    EXPECT_EQ(said, std::to_string(c.expected));
    EXPECT_TRUE(fifo.Untouched());
    // The same reader takes a regular file.
    EXPECT_NE(c.read(message.c_str()), c.expected);
  }
}

// A content whose file is replaced by a FIFO after it was taken: reading it
// into memory or as a stream refuses the FIFO (EINVAL) instead of waiting.
TEST(RegularReaders, AContentFileReplacedByAFifoIsRefused) {
  TempDir dir;
  const std::string path = dir / "part.txt";
  telsor_test::WriteFileBytes(path, kMessage);
  CHeldFifo fifo(dir / "fifo", kMessage);
  ASSERT_TRUE(fifo.Ready());
  const std::string said = telsor_test::RunUnblocked("the reads of a content whose file was replaced by a FIFO", [&] {
    CRfc822ContentData content;
    CSharedObjPtr<CSharedTmpFile> file = new CSharedTmpFile(path.c_str(), FALSE);
    content.PutAsFile(file);
    if (content.GetSize() != sizeof kMessage - 1) return std::string("size ") + std::to_string(content.GetSize());
    if (rename((dir / "fifo").c_str(), path.c_str()) != 0) return std::string("no rename");
    std::string codes;
    try {
      content.EnsureDataInMemory();
      codes += "read";
    } catch (DWORD code) {
      codes += std::to_string(code);
    }
    try {
      content.GetAsStream()->Release();
      codes += " streamed";
    } catch (DWORD code) {
      codes += " " + std::to_string(code);
    }
    return codes;
  });
  EXPECT_EQ(said, std::to_string(EINVAL) + " " + std::to_string(static_cast<DWORD>(E_FAIL)));
  EXPECT_TRUE(fifo.Untouched());
}

}  // namespace
