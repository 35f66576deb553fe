// No failure reads as success: each function below that returns a result is
// walked to its failure, and the result is a failing one (FAILED() holds)
// with the code a caller tests for by name. Want of memory is one kind: a
// script compiled short of memory fails with E_OUTOFMEMORY (never as a
// script error, and it is not kept as the script's compile result).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "classify/mailclassifier.h"
#include "classify/ngramsclassifier.h"
#include "classify/ngramsdataset.h"
#include "common/allocprobe.h"
#include "common/tempdir.h"
#include "filter/sievexml.h"
#include "foundation/errorroad.h"
#include "foundation/hglobalstream.h"
#include "mime/bodypart.h"
#include "mime/message.h"
#include "mime/rfc2047text.h"
#include "mime/rfc822parser.h"
#include "mime/uuencode.h"
#include "sieve/sieveresults.h"
#include "sieve/sievescript.h"

using namespace telsor;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

// An in-memory stream over text; released with the holder.
struct Bytes {
  explicit Bytes(const std::string& text) {
    EXPECT_EQ(message.PutContentAsString(reinterpret_cast<const unsigned char*>(text.data()),
                                         static_cast<ULONG>(text.size())),
              S_OK);
    stream = message.GetContent().GetAsStream();
  }
  ~Bytes() {
    if (stream != nullptr) stream->Release();
  }
  CRfc822Message message;
  IStream* stream = nullptr;
};

CSharedObjPtr<CRfc822Parser> Parser() {
  CSharedObjPtr<CRfc822Parser> parser = new CRfc822Parser;
  EXPECT_EQ(parser->OpenSession(nullptr), S_OK);
  return parser;
}

// Two texts of each class for n-gram training; the first spam text is gone
// once the set is open.
HRESULT TrainWithAFileGone(const TempDir& dir, DWORD fullMatrixLimit) {
  for (const char* folder : {"ham", "spam"}) mkdir((dir / folder).c_str(), 0755);
  WriteFileBytes(dir / "ham/h0", "the meeting about the budget report is at noon");
  WriteFileBytes(dir / "ham/h1", "please review the agenda for the project meeting");
  WriteFileBytes(dir / "spam/s0", "cheap pills and a casino prize for the winner");
  WriteFileBytes(dir / "spam/s1", "claim your lottery discount offer now");
  CNGramsOnFileDataSet set(5);
  set.Open((dir / "ham").c_str(), (dir / "spam").c_str(), "*");
  for (ULONG i = 0; i < set.GetRecordCount(); ++i) unlink(set.GetFNameByIndex(i).c_str());
  CNGramsTextClassifier classifier(5);
  classifier.SetFullGramMatrixLimit(fullMatrixLimit);
  return classifier.Train(set, 1.0, 1e-3, 1e-12);
}

TEST(QuietFailures, EveryFailureIsAFailingResult) {
  TempDir dir;
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT want;
  };
  const Row rows[] = {
      {"n-gram training with a message gone, whole Gram matrix",
       [&] { return TrainWithAFileGone(dir, 1000); }, E_FILE_NOT_FOUND},
      {"n-gram training with a message gone, through the caches",
       [&] { return TrainWithAFileGone(dir, 0); }, E_FILE_NOT_FOUND},
      {"uuencoded file whose first word is no begin",
       [] {
         Bytes in("bogus 644 x\r\n#86)C\r\n`\r\nend\r\n");
         CStreamPtr out;
         EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, out.Out()), S_OK);
         CUUencodedFile file;
         return file.Decode(out, in.stream, in.message.GetContent().GetSize());
       },
       E_INVALID_DATA},
      {"part content of a uuencoded body whose first word is no begin",
       [] {
         Bytes in("bogus 644 x\r\n#86)C\r\n`\r\nend\r\n");
         CRfc822BodyPart part;
         return Parser()->FillRfc822BodyContent(in.stream, 0, in.message.GetContent().GetSize(), "text/plain",
                                                CONTENT_ENCODING_UUENCODE, part);
       },
       E_INVALID_DATA},
      {"part content of a reversed byte range",
       [] {
         Bytes in("abc");
         CRfc822BodyPart part;
         return Parser()->FillRfc822BodyContent(in.stream, 2, 1, "text/plain", CONTENT_ENCODING_7BIT, part);
       },
       E_INVALID_DATA},
      {"BinHex file for a message part",
       [] {
         Bytes in("(This file must be converted with BinHex 4.0)\r\n:!!:\r\n");
         CStreamPtr out;
         EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, out.Out()), S_OK);
         CSharedObjPtr<CSharedTmpFile> none;
         CRfc822Message part;
         return Parser()->FillBodyContentMacBinHex40(out, none, in.stream, in.message.GetContent().GetSize(), part);
       },
       E_INVALID_DATA},
      {"Q text with a bad escape",
       [] {
         TSTRING out;
         return QWordDecode(out, TSTRING("a=3G"));
       },
       E_INVALID_DATA},
      {"Q encoding into a buffer too small",
       [] {
         char buffer[2];
         ULONG size = sizeof buffer;
         return QWordEncode(buffer, &size, TSTRING("a\xE9"));
       },
       E_MORE_DATA},
      {"B encoding without a buffer",
       [] {
         ULONG size = 0;
         return BWordEncode(nullptr, &size, TSTRING("abc"));
       },
       E_MORE_DATA},
      {"update number of a category beside a file name without a dot",
       [&] {
         ULONG number = 0;
         return CMailClassifier::GetUpdateNumber((dir / "Qor").c_str(), 33, &number);
       },
       E_INVALIDARG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const HRESULT hr = row.call();
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(hr, row.want) << std::hex << hr;
  }
  // The names are the failing results of the Win32 numbers.
  EXPECT_EQ(ResultFromSystemError(ERROR_INVALID_DATA), E_INVALID_DATA);
  EXPECT_EQ(ResultFromSystemError(234), E_MORE_DATA);
  EXPECT_EQ(ResultFromSystemError(ERROR_FILE_NOT_FOUND), E_FILE_NOT_FOUND);
  EXPECT_EQ(ResultFromSystemError(ERROR_NOT_ENOUGH_MEMORY), E_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(ResultFromSystemError(ERROR_INVALID_DATA_RECORD), E_INVALID_DATA_RECORD);
}

const char kScript[] =
    "require [\"fileinto\", \"body\"];\n"
    "if header :contains [\"Subject\", \"X-Flag\"] [\"offer\", \"prize*\"] { fileinto \"Promo\"; }\n"
    "elsif address :domain :is \"From\" \"example.com\" { discard; }\n"
    "elsif body :contains \"unsubscribe\" { keep; }\n";

TEST(QuietFailures, AScriptCompiledShortOfMemoryIsNoScriptError) {
  // Memory runs out at every point of the compile in turn: the result is
  // E_OUTOFMEMORY there, S_OK once there is enough, nothing else.
  CSieveScript whole;
  ASSERT_EQ(whole.ParseString(kScript, nullptr), S_OK);
  TSTRING printed;
  ASSERT_EQ(whole.PrintToString(printed), S_OK);
  int shortages = 0;
  CSieveScript script;
  HRESULT last = telsor_test::WalkAllocationFailures(
      [] {}, [&] { return script.ParseString(kScript, nullptr); },
      [&](HRESULT hr, size_t after) {
        ++shortages;
        EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == S_OK) << "memory ran out after " << after << ": " << std::hex << hr;
      });
  EXPECT_EQ(last, S_OK);
  EXPECT_GT(shortages, 10);

  // A store keeps no result that want of memory gave (reading the script
  // file or compiling it): the next fetch reads and compiles it.
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
  const TSTRING file = CSieveXML::EncodeScriptFile(TSTRING(kScript));
  WriteFileBytes(dir / "data/TS1.dat", std::string(file.c_str(), static_cast<size_t>(file.GetLength())));
  shortages = 0;
  std::unique_ptr<CSieveXML> store;
  last = telsor_test::WalkAllocationFailures(
      [&] {
        store.reset(new CSieveXML);
        EXPECT_EQ(store->Initialize((dir / "data").c_str(), nullptr), 0u);
      },
      [&] { return store->GetCompiledScript("s1", script); },
      [&](HRESULT hr, size_t after) {
        if (hr == S_OK) return;
        ++shortages;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "memory ran out after " << after;
        EXPECT_EQ(store->GetCompiledScript("s1", script), S_OK) << "memory ran out after " << after;
        TSTRING again;
        EXPECT_EQ(script.PrintToString(again), S_OK);
        EXPECT_STREQ(again.c_str(), printed.c_str());
      });
  EXPECT_EQ(last, S_OK);
  EXPECT_GT(shortages, 10);
}

}  // namespace
