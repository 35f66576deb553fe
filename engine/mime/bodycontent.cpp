// Body content filling: one byte range of a scanned message decoded into the
// content of a part, in memory or in a temporary file, with the uuencoded
// and BinHex 4.0 files unpacked on the way.
#include <errno.h>
#include <string.h>

#include "foundation/asciitext.h"
#include "foundation/errorroad.h"
#include "foundation/fileasistream.h"
#include "foundation/globalmem.h"
#include "foundation/hglobalstream.h"
#include "foundation/istreamimpl.h"
#include "foundation/throwcode.h"
#include "foundation/win32.h"
#include "mime/applefile.h"
#include "mime/binhex.h"
#include "mime/bodypart.h"
#include "mime/message.h"
#include "mime/mimeresults.h"
#include "mime/rfc822parser.h"
#include "mime/streamdecoder.h"
#include "mime/uuencode.h"

namespace telsor {

namespace {

// The output of one decode as the decoders see it: every call goes on to
// the real output, and the first write or seek there that fails is noted
// with its cause (the system's error of a file: a full disk, no free
// descriptor; out of memory for a memory stream), as is a write that would
// take the output past what a 32-bit size holds (EFBIG). Such a failure
// means that the decoded bytes could not be kept: the session's failure,
// not the message's. A watch made over another stream with a first watch
// as its record notes into that one.
class CKeepWatch : public CIStreamImpl {
 public:
  // A new watch over output (one reference, the holder's); the memory
  // exception when none can be had.
  static CStreamPtr New(IStream* output, CKeepWatch* record = nullptr) {
    return CStreamPtr(WithMemoryException([&] { return new CKeepWatch(output, record); }));
  }
  // The watch a stream is, or null.
  static CKeepWatch* Of(IStream* stream) { return dynamic_cast<CKeepWatch*>(stream); }
  // The real output behind a watch (the stream itself when it is none).
  static IStream* Inner(IStream* stream) {
    CKeepWatch* watch = Of(stream);
    return watch != nullptr ? static_cast<IStream*>(watch->m_pOutput) : stream;
  }

  // S_OK, or the first failure noted.
  HRESULT Failure() const { return m_pRecord->m_hrFailure; }
  HRESULT Note(HRESULT hr) {
    if (m_pRecord->m_hrFailure == S_OK) m_pRecord->m_hrFailure = hr;
    return hr;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* done) override { return m_pOutput->Read(buffer, count, done); }
  HRESULT Write(const void* buffer, ULONG count, ULONG* done) override {
    if (count > 0xFFFFFFFFull - m_nWritten) {
      if (done != nullptr) *done = 0;
      return Note(ResultFromSystemError(EFBIG));
    }
    ULONG n = 0;
    errno = 0;
    const HRESULT hr = m_pOutput->Write(buffer, count, &n);
    m_nWritten += n;
    if (done != nullptr) *done = n;
    return FAILED(hr) ? Note(Cause(hr)) : hr;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    errno = 0;
    const HRESULT hr = m_pOutput->Seek(move, origin, newPosition);
    return FAILED(hr) ? Note(Cause(hr)) : hr;
  }
  HRESULT Stat(STATSTG* st, DWORD flags) override { return m_pOutput->Stat(st, flags); }

 private:
  CKeepWatch(IStream* output, CKeepWatch* record)
      : m_pOutput(output), m_recordHeld(record), m_pRecord(record != nullptr ? record : this) {}
  // A file stream's bare failure carries its cause in errno.
  static HRESULT Cause(HRESULT hr) { return hr == E_FAIL ? ResultFromErrno() : hr; }

  CStreamPtr m_pOutput;
  // The first watch, held when it is another; m_pRecord is where notes go.
  CSharedObjPtr<CKeepWatch> m_recordHeld;
  CKeepWatch* m_pRecord;
  ULONGLONG m_nWritten = 0;
  HRESULT m_hrFailure = S_OK;
};

// The stream moved to its end: its size; EFBIG past what a 32-bit size
// holds (a kept output never gets there: its watch stops it first).
ULONG SeekToEnd(IStream* stream) {
  ULONGLONG end = 0;
  ThrowIfFailed(StreamSeekToEnd(stream, &end));
  if (end > 0xFFFFFFFFull) ThrowCode(EFBIG);
  return static_cast<ULONG>(end);
}

// An empty file made by the parser, opened as a stream without sharing.
void OpenTmpFile(const CRfc822Parser& parser, const char* prefix, DWORD access,
                 CSharedObjPtr<CSharedTmpFile>& file, CStreamPtr& stream) {
  file = parser.GetTmpFile(prefix);
  if (FAILED(CFileAsIStream::CreateStreamOnFile(file->GetFileName(), access, 0, OPEN_EXISTING, stream.Out())))
    ThrowCode(ERROR_FILE_NOT_FOUND);
}

// The size bytes of a memory stream handed to store(bytes, size); nothing
// for size 0.
template <class Store>
void TakeMemory(IStream* stream, ULONG size, Store&& store) {
  HGLOBAL handle = nullptr;
  ThrowIfFailed(GetHGlobalFromStream(stream, &handle));
  if (size == 0) return;
  unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(handle));
  if (bytes == nullptr) ThrowCode(GetLastError());
  HRESULT hr = store(bytes, size);
  GlobalUnlock(handle);
  ThrowIfFailed(hr);
}

}  // namespace

HRESULT CRfc822Parser::FillRfc822BodyContent(IStream* source, ULONG start, ULONG end, const char* mediaType,
                                             tag_CONTENT_ENCODING encoding, CRfc822Part& part) const {
  HRESULT notKept = S_OK;
  return FillRfc822BodyContent(source, start, end, mediaType, encoding, part, notKept);
}

HRESULT CRfc822Parser::FillRfc822BodyContent(IStream* source, ULONG start, ULONG end, const char* mediaType,
                                             tag_CONTENT_ENCODING encoding, CRfc822Part& part,
                                             HRESULT& notKept) const {
  notKept = S_OK;
  const tag_PARSE_SCOPE scope = part.GetParseScope();
  if (scope == PARSE_SCOPE_CONTENTS || scope == PARSE_SCOPE_FULL) return S_OK;
  if (start > end) return E_INVALID_DATA;
  const int contentClass = part.GetContentClass();
  part.GetContent().PutTempDir(m_strTempDir);
  const ULONG length = end - start;
  CStreamPtr output;
  CSharedObjPtr<CSharedTmpFile> file;
  CStreamPtr keeper;  // the watch on the output, held to the end
  const HRESULT hr = ResultOfCall([&]() -> HRESULT {
    if (length > m_nMaxContentSizeInMemory || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, output.Out()))) {
      output = nullptr;
      notKept = ResultOf([&] {
        OpenTmpFile(*this, contentClass == CRfc822Part::CONTENT_CLASS_MESSAGE ? "MSG" : "BDY",
                    GENERIC_READ | GENERIC_WRITE, file, output);
      });
      if (notKept != S_OK) return notKept;
    }
    keeper = CKeepWatch::New(output);
    output = keeper;
    ThrowIfFailed(StreamSeekTo(source, start));

    if (encoding == CONTENT_ENCODING_UUENCODE) {
      part.PutAttachment(1);
      CUUencodedFile uu;
      ThrowIfFailed(uu.Decode(output, source, length));
      if (part.GetAttachmentName().IsEmpty()) part.PutAttachmentName(uu.GetName().c_str());
    } else if (mediaType != nullptr && AsciiCompareNoCase(mediaType, "application/mac-binhex40") == 0 &&
               contentClass != CRfc822Part::CONTENT_CLASS_MESSAGE &&
               (encoding <= CONTENT_ENCODING_BINARY || encoding == CONTENT_ENCODING_BINHEX)) {
      return FillBodyContentMacBinHex40(output, file, source, length, part);
    } else {
      ThrowIfFailed(DecodeStream(output, source, encoding, length));
    }

    const ULONG size = SeekToEnd(output);
    if (file != nullptr) {
      output = nullptr;
      part.PutContentAsFile(file);
      return S_OK;
    }
    if (size == 0) part.GetContent().Empty();
    TakeMemory(CKeepWatch::Inner(output), size,
               [&](const unsigned char* bytes, ULONG n) { return part.PutContentAsString(bytes, n); });
    return S_OK;
  });
  const CKeepWatch* keep = CKeepWatch::Of(keeper);
  if (keep != nullptr && keep->Failure() != S_OK) {
    notKept = keep->Failure();
  } else if (hr == E_OUTOFMEMORY) {
    notKept = hr;
  }
  return hr;
}

HRESULT CRfc822Parser::FillBodyContentMacBinHex40(IStream* dataOut, CSharedObjPtr<CSharedTmpFile>& dataFile,
                                                  IStream* source, ULONG length, CRfc822Part& part) const {
  if (part.GetContentClass() != CRfc822Part::CONTENT_CLASS_BODY_PART) return E_INVALID_DATA;
  CStreamPtr resource;
  CSharedObjPtr<CSharedTmpFile> resourceFile;
  // The fill's watch on the data fork, when it keeps one: the resource fork
  // is kept under the same watch.
  CKeepWatch* keep = CKeepWatch::Of(dataOut);
  return ResultOfCall([&]() -> HRESULT {
    if (dataFile != nullptr || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, resource.Out()))) {
      resource = nullptr;
      const HRESULT made = ResultOf([&] { OpenTmpFile(*this, "RES", GENERIC_WRITE, resourceFile, resource); });
      if (made != S_OK) return keep != nullptr ? keep->Note(made) : made;
    }
    if (keep != nullptr) resource = CKeepWatch::New(resource, keep);
    char name[64];
    char type[5];
    char creator[5];
    memset(name, 0, sizeof name);
    memset(type, 0, sizeof type);
    memset(creator, 0, sizeof creator);
    unsigned short flags = 0;
    unsigned char version = 0;
    ThrowIfFailed(DecodeBinHex40(dataOut, resource, source, length, name, version, type, creator, flags));
    name[sizeof name - 1] = '\0';
    if (name[0] != '\0' && part.GetAttachmentName().IsEmpty()) part.PutAttachmentName(name);
    const ULONG dataSize = SeekToEnd(dataOut);
    const ULONG resourceSize = SeekToEnd(resource);

    CSharedObjPtr<CAppleFile> apple = new CAppleFile;
    apple->PutFormat(CAppleFile::FORMAT_BINHEX40);
    apple->PutFileName(name);
    apple->PutFileType(type);
    apple->PutFileCreator(creator);
    apple->PutFinderFlags(flags);
    if (dataFile == nullptr) {
      TakeMemory(CKeepWatch::Inner(dataOut), dataSize,
                 [&](unsigned char* bytes, ULONG n) { return apple->PutDataForkAsString(bytes, n); });
    } else {
      apple->PutDataForkAsFile(dataFile);
    }
    if (resourceFile == nullptr) {
      TakeMemory(CKeepWatch::Inner(resource), resourceSize,
                 [&](unsigned char* bytes, ULONG n) { return apple->PutResForkAsString(bytes, n); });
    } else {
      resource = nullptr;
      apple->PutResForkAsFile(resourceFile);
    }
    resource = nullptr;
    apple->DataFork().PutTempDir(m_strTempDir);
    apple->ResourceFork().PutTempDir(m_strTempDir);
    static_cast<CRfc822BodyPart&>(part).PutAppleFile(apple);
    part.GetContent() = apple->DataFork();
    part.GetContent().PutTempDir(m_strTempDir);
    return S_OK;
  });
}

}  // namespace telsor
