// Uuencoded files: framing and block check.
#include "mime/uuencode.h"

#include <string>

#include "foundation/errorroad.h"
#include "mime/codecio.h"
#include "mime/mimehelpers.h"
#include "mime/streamdecoder.h"
#include "mime/streamencoder.h"

namespace telsor {

namespace {

// Blanks are only space and tab, and line breaks only CR and LF; both helpers take the int from
// GetChar, so a negative end-of-data value is neither.
inline bool IsBlank(int c) { return c == ' ' || c == '\t'; }
inline bool IsBreak(int c) { return c == '\r' || c == '\n'; }
inline bool IsOctal(int c) { return c >= '0' && c <= '7'; }

}  // namespace

CUUencodedFile::CUUencodedFile() : m_wMode(0777) {}

CUUencodedFile::~CUUencodedFile() {}

HRESULT CUUencodedFile::Encode(IStream* out, IStream* in, ULONGLONG count) {
  if (out == nullptr) return E_POINTER;
  m_strName.RemoveAny(" \t\r\n");
  // The mode field is always written as 777; m_wMode is not used here.
  WriteString(out, "begin 777 ", 0);
  WriteString(out, m_strName.c_str(), static_cast<ULONG>(m_strName.GetLength()));
  WriteString(out, "\r\n", 2);
  HRESULT hr = EncodeStream(out, in, CONTENT_ENCODING_UUENCODE, count);
  // When EncodeStream fails, no "end" line is written and what was already written stays in out.
  if (FAILED(hr)) return hr;
  WriteString(out, "end\r\n", 5);
  return hr;
}

HRESULT CUUencodedFile::Decode(IStream* out, IStream* in, ULONGLONG count) {
  // The name and mode are cleared before the pointer check, so every call starts them afresh,
  // failing calls included; the mode stays 0 when the header carries none.
  m_strName.Release();
  m_wMode = 0;
  if (out == nullptr || in == nullptr) return E_POINTER;
  ULONGLONG noted = 0;
  HRESULT hr = StreamPosition(in, &noted);
  if (FAILED(hr)) return hr;

  // These defaults hold when no header is taken: all count bytes are decoded from the noted
  // position.
  ULONGLONG remaining = count;
  ULONGLONG dataStart = noted;
  hr = ResultOfCall([&]() -> HRESULT {
    CStreamReader reader(in, static_cast<ULONG>(count));
    enum { BEFORE, KEYWORD, AFTER_BEGIN, MODE, BLANKS, NAME } state = BEFORE;
    const char kKeyword[] = "begin";
    int matched = 0;
    DWORD mode = 0;
    std::string name;
    bool done = false;
    while (!done) {
      int c = reader.GetChar();
      if (c < 0) break;
      // NUL reads as a space, as it does in DecodeStream.
      if (c == 0) c = ' ';
      switch (state) {
        case BEFORE:
          if (IsBlank(c) || IsBreak(c)) break;
          if (c == 'b') {
            matched = 1;
            state = KEYWORD;
          } else {
            done = true;  // no "begin" line
          }
          break;
        case KEYWORD:
          // A word that starts with "b" but is not "begin", such as "bin", fails here, and nothing
          // is decoded.
          if (c != kKeyword[matched]) return E_INVALID_DATA;
          if (++matched == 5) state = AFTER_BEGIN;
          break;
        case AFTER_BEGIN:
        case BLANKS:
          if (IsBlank(c)) break;
          if (IsBreak(c)) {
            done = true;
          } else if (state == AFTER_BEGIN && IsOctal(c)) {
            mode = static_cast<DWORD>(c - '0');
            state = MODE;
          } else {
            name += static_cast<char>(c);
            state = NAME;
          }
          break;
        case MODE:
          if (IsOctal(c)) {
            // The mode accumulates in octal: "644" gives 6, then 52, then 420, which is 0644.
            mode = mode * 8 + static_cast<DWORD>(c - '0');
            break;
          }
          // The mode is stored as soon as its digits end; a non-blank right after them starts the
          // name, so "644x.txt" gives mode 0644 and name "x.txt".
          m_wMode = static_cast<WORD>(mode);
          if (IsBlank(c)) {
            state = BLANKS;
          } else if (IsBreak(c)) {
            done = true;
          } else {
            name += static_cast<char>(c);
            state = NAME;
          }
          break;
        case NAME:
          if (IsBreak(c)) {
            done = true;
          } else {
            name += static_cast<char>(c);
          }
          break;
      }
    }
    if (!done) return S_OK;  // the data ended inside the header: decode it all
    // The character that ended the header is put back, so dataStart is the line break after the
    // header or, with no header, the first non-blank character, which then goes to DecodeStream.
    reader.PutBackChar();
    m_strName = TSTRING(name);
    m_strName.TrimRight(" \t\r\n.");
    dataStart = reader.GetPos();
    // With the header file's example: count is 32, the header line takes 15 bytes, dataStart is
    // noted + 15, and remaining is 17.
    remaining = count - (dataStart - noted);
    return S_OK;
  });
  // Any result other than S_OK, not just a failure, clears the name and is returned without
  // decoding.
  if (hr != S_OK) {
    m_strName.Release();
    return hr;
  }
  // The reader has taken bytes past dataStart, so the stream is set back to it before decoding.
  hr = StreamSeekTo(in, dataStart);
  if (FAILED(hr)) return hr;
  return DecodeStream(out, in, CONTENT_ENCODING_UUENCODE, remaining);
}

BOOL VerifyUUencode(CStreamReader& reader, ULONG& length) { return VerifyUUencode(reader, length, nullptr); }

BOOL VerifyUUencode(CStreamReader& reader, ULONG& length, tag_UU_SCAN* scan) {
  const DWORD start = reader.GetPos();
  if (scan != nullptr) {
    const BOOL headerOnly = scan->headerOnly;
    *scan = tag_UU_SCAN();
    scan->headerOnly = headerOnly;
  }
  auto next = [&reader]() {
    int c = reader.GetChar();
    return c == 0 ? ' ' : c;
  };

  // The "begin" keyword, after any line breaks.
  int c = next();
  while (IsBreak(c)) c = next();
  for (const char* k = "begin"; *k != '\0'; ++k, c = next()) {
    if (c != *k) return FALSE;
  }
  // blockEnd starts right after "begin"; when c is below zero the reader is already at the end and
  // has no character to step back over.
  DWORD blockEnd = reader.GetPos() - (c < 0 ? 0 : 1);

  // The rest of the header line: blanks, an octal mode, blanks, a name.
  bool modeRead = false;
  while (IsBlank(c)) c = next();
  if (IsOctal(c)) {
    while (IsOctal(c)) c = next();
    if (IsBlank(c)) {
      while (IsBlank(c)) c = next();
      // A mode must be followed by a name: "begin 644" followed by a line break or the end of the
      // data is rejected.
      if (c < 0 || c <= 31) return FALSE;  // a mode but no name
      modeRead = true;
    } else if (c < 0 || c <= 31) {
      return FALSE;
    }
    // Any other character cancels the mode and starts the name.
  } else if (c < 0 || c <= 31) {
    return FALSE;
  }
  while (c > 31 || c == '\t') c = next();
  if (!IsBreak(c)) return FALSE;  // a control character or the end of the data
  if (scan != nullptr) {
    scan->header = TRUE;
    scan->modeRead = modeRead;
    // With headerOnly, the header facts are filled in and FALSE is returned without reading any
    // lines; length is left untouched.
    if (scan->headerOnly) return FALSE;
  }

  // The lines of the block. extend: line breaks here move the block end
  // (they follow the header line or a good data line).
  ULONG goodLines = 0;
  bool endSeen = false;
  bool extend = true;
  for (;;) {
    while (IsBreak(c)) {
      if (extend) blockEnd = reader.GetPos();
      c = next();
    }
    if (c < 0) break;
    // Every line starting with "e" is taken here, so a data line whose length character is "e" is
    // skipped as a non-"end" line; "end" must be followed by blanks and a line break.
    if (c == 'e') {
      // "end", blanks, a line break; anything else is a line to skip.
      bool isEnd = false;
      c = next();
      if (c == 'n') {
        c = next();
        if (c == 'd') {
          c = next();
          while (IsBlank(c)) c = next();
          isEnd = IsBreak(c);
        }
      }
      if (isEnd) {
        while (IsBreak(c)) c = next();
        endSeen = true;
        break;
      }
      while (c >= 0 && !IsBreak(c)) c = next();
      extend = false;
      continue;
    }
    // A data line.
    const DWORD lineStart = reader.GetPos() - 1;
    bool good = false;
    // A "`" line carries no bytes and is good whatever follows it.
    if (c == '`') {
      good = true;
      c = next();
    } else if (c >= 33) {
      const DWORD n = static_cast<DWORD>(c) - 32;
      // n bytes need 4 characters per 3 bytes, plus 2 or 3 more for a remainder of 1 or 2: "M"
      // gives n 45 and 60 characters, "#" gives n 3 and 4.
      DWORD expected = 4 * (n / 3) + (n % 3 == 1 ? 2 : n % 3 == 2 ? 3 : 0);
      DWORD i = 0;
      c = next();
      for (; i < expected; ++i, c = next()) {
        if (c < 0 || IsBreak(c)) break;
        if (i % 4 == 0 && (c < 33 || c > 96)) break;
      }
      // A line is good only when it holds all its expected characters before its break; extra
      // characters beyond them are allowed.
      good = i == expected;
    }
    if (good) {
      ++goodLines;
      if (scan != nullptr) scan->lastGoodLine = lineStart;
      extend = true;
      // The rest of the line belongs to the block.
      while (c >= 0 && !IsBreak(c)) c = next();
      // blockEnd becomes the position of the break that ends this line; the loop at the top then
      // moves it past the breaks that follow.
      blockEnd = reader.GetPos() - (c < 0 ? 0 : 1);
    } else {
      // After a bad line, the breaks that follow no longer move blockEnd, so without "end" the
      // block ends with the breaks after the last good line.
      extend = false;
      while (c >= 0 && !IsBreak(c)) c = next();
    }
  }

  if (scan != nullptr) {
    scan->endSeen = endSeen;
    scan->goodLines = goodLines;
    scan->stop = reader.GetPos() - (c < 0 || !endSeen ? 0 : 1);
  }
  // A block is accepted only with a good data line and either a mode or an "end" line.
  if (goodLines == 0 || !(modeRead || endSeen)) return FALSE;
  if (endSeen) {
    // The scan stopped before the first character after the line breaks.
    length = reader.GetPos() - (c < 0 ? 0 : 1) - start;
  } else {
    length = blockEnd - start;
  }
  return TRUE;
}

}  // namespace telsor
