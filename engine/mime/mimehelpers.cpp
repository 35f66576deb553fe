// Stream and text helpers of the MIME layer.
#include "mime/mimehelpers.h"

#include <string.h>

#include "foundation/errorroad.h"
#include "foundation/strhelpers.h"
#include "foundation/throwcode.h"

namespace telsor {

void WriteString(IStream* stream, const char* text, ULONG length) {
  // A length of 0 means the C-string length, and an empty text writes nothing. A failing Write is
  // thrown as a code.
  if (text == nullptr) return;
  if (length == 0) length = static_cast<ULONG>(strlen(text));
  if (length == 0) return;
  ThrowIfFailed(stream->Write(text, length, nullptr));
}

void ReadString(IStream* stream, ULONG offset, ULONG count, TSTRING& text) {
  // A count of 0 empties text without moving the stream.
  if (count == 0) {
    text.Release();
    return;
  }
  ULONGLONG saved = 0;
  ThrowIfFailed(StreamPosition(stream, &saved));
  ThrowIfFailed(StreamSeekTo(stream, offset));
  // The text grows as bytes arrive, so a count beyond the stream's end costs
  // no more memory than the bytes that are there.
  const ULONG kStep = 65536;
  const ULONG kMost = 0x7FFFFFFEu;  // the longest TSTRING
  TSTRING got;
  ULONG have = 0;
  ULONG capacity = 0;
  while (have < count) {
    // Reads come in pieces of at most 64 KiB.
    ULONG want = count - have < kStep ? count - have : kStep;
    ULONG room = have + want;
    if (room > kMost) AfxThrowMemoryException();
    // Doubling keeps the copies linear in the length read.
    if (room > capacity) capacity = capacity > kMost / 2 ? kMost : (2 * capacity > room ? 2 * capacity : room);
    char* p = got.GetBuffer(static_cast<int>(capacity));
    ULONG done = 0;
    HRESULT hr = stream->Read(p + have, want, &done);
    // The reported count is clamped, so a stream claiming more than was asked cannot push the
    // length past the bytes read.
    if (done > want) done = want;
    // The string's length is set before a failing read is thrown, so it never covers unread bytes.
    got.ReleaseBuffer(static_cast<int>(have + done));
    ThrowIfFailed(hr);
    have += done;
    // A short read means the end of the stream, so reading stops.
    if (done < want) break;
  }
  text = got;
  ThrowIfFailed(StreamSeekTo(stream, saved));
}

void GetStreamLenghWithoutEndDot(IStream* stream, ULONGLONG& length) {
  length = 0;
  if (stream == nullptr) return;
  ULONGLONG saved = 0;
  ThrowIfFailed(StreamPosition(stream, &saved));
  ULONGLONG size = 0;
  ThrowIfFailed(StreamSeekToEnd(stream, &size));
  length = size;
  // Sizes up to 2 are kept whole. At 3 or 4 bytes only the 3-byte ending is tried. At 5 or more a
  // stream ending "\r\n.\r\n" loses 5 bytes, for example 100 becomes 95. Otherwise the last 3 of
  // the 5 bytes read are checked for "\r\n.".
  if (size > 2) {
    ULONG tail = size >= 5 ? 5 : 3;
    char last[5] = {0, 0, 0, 0, 0};
    ThrowIfFailed(StreamSeekTo(stream, size - tail));
    ULONG done = 0;
    ThrowIfFailed(stream->Read(last, tail, &done));
    if (done == tail) {
      if (tail == 5 && memcmp(last, "\r\n.\r\n", 5) == 0) {
        length = size - 5;
      } else if (memcmp(last + tail - 3, "\r\n.", 3) == 0) {
        length = size - 3;
      }
    }
  }
  ThrowIfFailed(StreamSeekTo(stream, saved));
}

void UnfoldLine(TSTRING& text) {
  int n = text.GetLength();
  if (n == 0) return;
  // Up to the first line end or backslash nothing changes.
  const int first = static_cast<int>(
      SpanExcept(reinterpret_cast<const unsigned char*>(text.c_str()), static_cast<size_t>(n), '\r', '\n', '\\'));
  if (first == n) return;
  // The output is never longer than what has been read, so the text is
  // rewritten in place.
  char* p = text.GetBuffer(n);
  enum { NORMAL, AFTER_CR, AFTER_LF, AFTER_BACKSLASH, AFTER_BACKSLASH_CR } state = NORMAL;
  int out = first;
  for (int i = first; i < n; ++i) {
    if (state == NORMAL) {
      // The plain bytes up to the next line end or backslash move at once.
      const int plain = static_cast<int>(SpanExcept(reinterpret_cast<const unsigned char*>(p + i),
                                                    static_cast<size_t>(n - i), '\r', '\n', '\\'));
      memmove(p + out, p + i, static_cast<size_t>(plain));
      out += plain;
      // After the plain bytes move, i points at the CR, LF or backslash handled below; the loop's
      // increment then steps past it.
      i += plain;
      if (i == n) break;
    }
    char c = p[i];
    switch (state) {
      case NORMAL:
        if (c == '\r') state = AFTER_CR;
        else if (c == '\n') state = AFTER_LF;
        else if (c == '\\') state = AFTER_BACKSLASH;
        else p[out++] = c;
        break;
      case AFTER_CR:
      case AFTER_LF:
        if (c == '\r') state = AFTER_CR;
        else if (c == '\n') state = AFTER_LF;
        else if (c == '\\') state = AFTER_BACKSLASH;
        else state = NORMAL;  // the blank that starts the folded line
        break;
      case AFTER_BACKSLASH:
        if (c == '\r') {
          state = AFTER_BACKSLASH_CR;
        } else if (c == '\n') {
          state = NORMAL;
        } else {
          p[out++] = '\\';
          p[out++] = c;
          state = NORMAL;
        }
        break;
      case AFTER_BACKSLASH_CR:
        // After backslash and CR, an LF brings back CR LF. Any other byte is written alone,
        // dropping both the backslash and the CR.
        if (c == '\n') p[out++] = '\r';
        p[out++] = c;
        state = NORMAL;
        break;
    }
  }
  text.ReleaseBuffer(out);
}

int RemoveComments(TSTRING& text, int quotedPairs) {
  int n = text.GetLength();
  // A text without "(" is left alone and reported as 0.
  if (n == 0 || memchr(text.c_str(), '(', static_cast<size_t>(n)) == nullptr) return 0;
  char* p = text.GetBuffer(n);
  int out = 0;
  int depth = 0;
  for (int i = 0; i < n; ++i) {
    char c = p[i];
    // A ")" outside any comment is kept as text. For example, "a (b (c) d) e" becomes "a  e".
    if (depth == 0) {
      if (c == '(') {
        depth = 1;
      } else if (c == '\\') {
        if (i + 1 < n) p[out++] = p[++i];
      } else {
        p[out++] = c;
      }
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '\\' && quotedPairs != 0) {
      ++i;
    }
  }
  text.ReleaseBuffer(out);
  return 1;
}

bool IsValidEOL(const TSTRING& text) {
  int n = text.GetLength();
  // "\r\n\r\n" passes; "\r\n\n" fails on its odd length, and "\n\r" fails on order.
  if (n % 2 != 0) return false;
  const char* p = text.c_str();
  for (int i = 0; i < n; i += 2)
    if (p[i] != '\r' || p[i + 1] != '\n') return false;
  return true;
}

namespace {

bool IsWordSeparator(unsigned char c) {
  static const char kPunctuation[] = "\\:;,.!?%&^@#$*-+=_/\"'|~<>()[]";
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
      return true;
    default:
      return memchr(kPunctuation, c, sizeof kPunctuation - 1) != nullptr;
  }
}

}  // namespace

bool IsWordsCountLess(const TSTRING& text, ULONG limit) {
  // A limit of 0 is never reached, so the answer is false.
  if (limit == 0) return false;
  int n = text.GetLength();
  if (n == 0) return true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
  bool inWord = !IsWordSeparator(p[0]);
  ULONG count = 0;
  for (int i = 1; i < n; ++i) {
    bool separator = IsWordSeparator(p[i]);
    if (inWord) {
      // A word counts when a separator ends it or when it reaches the last byte. "one two" counts
      // 2, so it gives false for limit 2 and true for limit 3.
      if (separator || i == n - 1) {
        if (++count == limit) return false;
        inWord = false;
      }
    } else if (!separator) {
      inWord = true;
    }
  }
  return true;
}

}  // namespace telsor
