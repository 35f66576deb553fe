// Header blocks read without a message part: field collections from header
// text, and the raw header block of a stream or a file.
#include <string.h>

#include "foundation/asciitext.h"
#include "foundation/errorroad.h"
#include "foundation/bufferedfileasistream.h"
#include "mime/headerscanner.h"
#include "mime/mimeresults.h"
#include "mime/rfc822parser.h"

namespace telsor {

namespace {

// Characters are consumed until one is not a space, and that one is pushed back for the next read.
// At end of input nothing is pushed back.
void SkipWhiteSpace(CRfc822HeadersParser& scanner) {
  int c;
  while ((c = scanner.GetChar()) != -1) {
    if (!AsciiIsSpace(c)) {
      scanner.PutBackChar();
      return;
    }
  }
}

}  // namespace

HRESULT CRfc822Parser::CreateFieldsCollection(const char* text, CRfc822Fields& fields, int skipWhiteSpace) {
  // Null text yields no fields and S_OK. Fields are appended with Add and the collection is not
  // cleared first.
  if (text == nullptr) return S_OK;
  return ResultOf([&] {
    CRfc822HeadersParser scanner(reinterpret_cast<const unsigned char*>(text), static_cast<ULONG>(strlen(text)));
    if (skipWhiteSpace) SkipWhiteSpace(scanner);
    tag_HEADER_FIELD field;
    // Any result other than HEADER_FIELD_READ ends the loop quietly, including a name that is too
    // long, so the fields read so far stay in the collection.
    while (ReadHeaderField(scanner, field) == HEADER_FIELD_READ) {
      fields.Add(field.name, field.value);
      if (skipWhiteSpace) SkipWhiteSpace(scanner);
    }
  });
}

HRESULT CRfc822Parser::ExtractHeaders(IStream* stream, TSTRING& headers) const {
  if (stream == nullptr) return E_POINTER;
  return ResultOfCall([&]() -> HRESULT {
    CRfc822HeadersParser scanner(stream, CStreamReader::NO_LIMIT);
    DWORD start = scanner.GetPos();
    DWORD end = start;
    for (;;) {
      ULONG nameStart, nameLength, valueStart, valueLength;
      DWORD after = scanner.NextField(nameStart, nameLength, valueStart, valueLength);
      // An empty name marks the end of the header block.
      if (nameLength == 0) break;
      if (nameLength > CRfc822HeadersParser::MAX_NAME_LENGTH) return E_MIME_NAME_TOO_LONG;
      // end only moves past fields that were accepted, so the block copied below stops after the
      // last field. A name that is too long returns E_MIME_NAME_TOO_LONG with headers unchanged.
      end = after;
    }
    TSTRING block;
    HRESULT hr = scanner.ReadData(start, end, block);
    if (FAILED(hr)) return hr;
    // headers is assigned only once the whole block has been read without error.
    headers = block;
    return S_OK;
  });
}

HRESULT CRfc822Parser::ExtractHeaders(const char* path, TSTRING& headers) const {
  CStreamPtr stream;
  HRESULT hr = CBufferedFileAsIStream::CreateStreamOnRegularFile(path, stream.Out());
  if (FAILED(hr)) return hr;
  return ExtractHeaders(stream, headers);
}

}  // namespace telsor
