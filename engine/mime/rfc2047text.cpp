// RFC 2047 word codecs, encoded words and header texts.
#include "mime/rfc2047text.h"

#include <limits.h>
#include <string.h>

#include <string>

#include "foundation/errorroad.h"
#include "mime/rfc2045tokenizer.h"

namespace telsor {

// The charset that plain words, and words that fail to parse or decode, report; the default
// constructor and Parse start from it.
const char* const RFC2047_DEFAULT_CHARSET = "US-ASCII";

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// The index of a character is its 6-bit value: BWordEncode reads this directly, and
// MakeBase64Table inverts it for decoding.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Tab and the printable characters but "=".
bool IsQSafe(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E && c != '='); }

// Gives the value 0-15 of one hex digit in either case, or -1; QWordDecode treats -1 as a bad
// escape.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Base64 decoding classes: 0-63 alphabet values, B64_PAD "=", B64_SKIP the
// rest (white space and invalid bytes are both skipped).
enum : unsigned char { B64_PAD = 64, B64_SKIP = 65 };

struct Base64Table {
  unsigned char value[256];
};

// Built at compile time. Every byte starts as B64_SKIP, then the 64 alphabet bytes get their index
// and "=" gets B64_PAD, so a lookup by any unsigned char needs no range check.
constexpr Base64Table MakeBase64Table() {
  Base64Table t{};
  for (int i = 0; i < 256; ++i) t.value[i] = B64_SKIP;
  for (int i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(kBase64[i])] = static_cast<unsigned char>(i);
  t.value[static_cast<unsigned char>('=')] = B64_PAD;
  return t;
}

constexpr Base64Table kBase64Values = MakeBase64Table();

// A writable buffer of count characters in a fresh string; null when it
// cannot be had (the codecs then answer E_OUTOFMEMORY).
char* Buffer(TSTRING& s, long long count) {
  // GetBuffer takes an int, so counts above INT_MAX - 1 are refused rather than cut; callers have
  // already added 2 to their sizes.
  if (count > INT_MAX - 1) return nullptr;
  return s.GetBuffer(static_cast<int>(count));
}

bool IsQLetter(char c) { return c == 'Q' || c == 'q'; }
bool IsBLetter(char c) { return c == 'B' || c == 'b'; }

}  // namespace

// Decodes into a local string and assigns out only at the end, so out may be in itself. Output is
// never longer than the input, so n + 2 bytes always suffice. Example: "a_=41" gives "a A".
HRESULT QWordDecode(TSTRING& out, const TSTRING& in) {
  return ResultOfCall([&]() -> HRESULT {
    int n = in.GetLength();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.c_str());
    TSTRING result;
    char* o = Buffer(result, static_cast<long long>(n) + 2);
    if (o == nullptr) return E_OUTOFMEMORY;
    int k = 0;
    HRESULT hr = S_OK;
    for (int i = 0; i < n; ++i) {
      unsigned char c = p[i];
      if (c == '_') {
        o[k++] = ' ';
      } else if (c == '=') {
        // i + 2 < n requires both hex digits to exist, and lo is read only when hi is valid. So
        // "=4" at the end and "=G1" both fail.
        int hi = i + 2 < n ? HexValue(p[i + 1]) : -1;
        int lo = hi >= 0 ? HexValue(p[i + 2]) : -1;
        if (lo < 0) {
          hr = E_INVALID_DATA;
          break;
        }
        // For "=E9", hi is 14 and lo is 9, which gives the byte 0xE9. Then i += 2 skips the two
        // digits before the loop's own increment.
        o[k++] = static_cast<char>(hi << 4 | lo);
        i += 2;
      } else if (c == '?' || !IsQSafe(c)) {
        hr = E_INVALID_DATA;
        break;
      } else {
        o[k++] = static_cast<char>(c);
      }
    }
    result.ReleaseBuffer(k);
    out = result;
    return hr;
  });
}

// Always counts the full encoded length but writes only what fits in capacity, so a null out works
// as a size query. A three-character escape is written whole or not at all, never split at the end
// of the buffer.
HRESULT QWordEncode(char* out, ULONG* size, const TSTRING& in) {
  if (size == nullptr) return E_POINTER;
  ULONG capacity = out != nullptr ? *size : 0;
  int n = in.GetLength();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.c_str());
  ULONG count = 0;
  for (int i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c == ' ') {
      if (count < capacity) out[count] = '_';
      count += 1;
    } else if (c == '.' || c == '_' || c == '?' || c == '\\' || !IsQSafe(c)) {
      if (count + 3 <= capacity) {
        out[count] = '=';
        // Uses upper-case hex digits: the byte 0xE9 becomes "=E9".
        out[count + 1] = kHexDigits[c >> 4];
        out[count + 2] = kHexDigits[c & 15];
      }
      count += 3;
    } else {
      if (count < capacity) out[count] = static_cast<char>(c);
      count += 1;
    }
  }
  *size = count;
  // An empty input returns S_OK with size 0 even without a buffer; otherwise any overflow gives
  // E_MORE_DATA, with *size holding the full length.
  return n != 0 && count > capacity ? E_MORE_DATA : S_OK;
}

HRESULT QWordEncode(TSTRING& out, const TSTRING& in) {
  return ResultOfCall([&]() -> HRESULT {
    ULONG count = 0;
    (void)QWordEncode(nullptr, &count, in);  // sizing only: E_MORE_DATA with the count
    TSTRING result;
    // Works in two passes: the sizing call above gave count, and this buffer's capacity is exactly
    // count. The second call therefore fits and returns S_OK unless memory ran out.
    char* o = Buffer(result, static_cast<long long>(count) + 2);
    if (o == nullptr) return E_OUTOFMEMORY;
    ULONG size = count;
    HRESULT hr = QWordEncode(o, &size, in);
    if (hr != S_OK) return hr;
    result.ReleaseBuffer(static_cast<int>(size));
    out = result;
    return S_OK;
  });
}

// Every four accepted alphabet characters give three bytes, so at most (length + 3) / 4 * 3 bytes
// come out. Skipped bytes do not break a group: "QU JD" decodes like "QUJD", giving "ABC".
HRESULT BWordDecode(TSTRING& out, const char* in, ULONG length) {
  return ResultOfCall([&]() -> HRESULT {
    TSTRING result;
    char* o = Buffer(result, (static_cast<long long>(length) + 3) / 4 * 3 + 2);
    if (o == nullptr) return E_OUTOFMEMORY;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    ULONG k = 0;
    unsigned int quad = 0;
    int have = 0;
    for (ULONG i = 0; i < length; ++i) {
      unsigned char v = kBase64Values.value[p[i]];
      // The first "=" ends decoding, so anything after the padding, or after a stray "=", is
      // ignored.
      if (v == B64_PAD) break;
      if (v == B64_SKIP) continue;
      // quad collects six bits per character, with the first character highest, up to 24 bits.
      quad = quad << 6 | v;
      if (++have == 4) {
        o[k++] = static_cast<char>(quad >> 16);
        o[k++] = static_cast<char>(quad >> 8);
        o[k++] = static_cast<char>(quad);
        quad = 0;
        have = 0;
      }
    }
    // For leftover characters, 3 give 18 bits and two bytes, 2 give 12 bits and one byte, and 1
    // gives 6 bits moved to the top of a byte. Example: "QUI" leaves quad = 16<<12 | 20<<6 | 8 =
    // 66824, whose >>10 and >>2 give the bytes 0x41 and 0x42.
    switch (have) {
      case 3:
        o[k++] = static_cast<char>(quad >> 10);
        o[k++] = static_cast<char>(quad >> 2);
        break;
      case 2:
        o[k++] = static_cast<char>(quad >> 4);
        break;
      case 1:
        o[k++] = static_cast<char>(quad << 2);
        break;
      default:
        break;
    }
    result.ReleaseBuffer(static_cast<int>(k));
    out = result;
    return S_OK;
  });
}

HRESULT BWordDecode(TSTRING& out, const TSTRING& in) {
  TSTRING source(in);  // out may be in itself
  return BWordDecode(out, source.c_str(), static_cast<ULONG>(source.GetLength()));
}

// Needs four characters for each started group of three bytes and checks capacity before writing
// anything. Example: 4 input bytes need (4 + 2) / 3 * 4 = 8.
HRESULT BWordEncode(char* out, ULONG* size, const TSTRING& in) {
  if (size == nullptr) return E_POINTER;
  ULONGLONG n = static_cast<ULONGLONG>(in.GetLength());
  ULONGLONG needed = (n + 2) / 3 * 4;
  // Lengths that do not fit in a ULONG are refused before any write.
  if (needed > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  if (out == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return E_MORE_DATA;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.c_str());
  ULONG k = 0;
  ULONGLONG i = 0;
  // Each full 3-byte group v gives four 6-bit indices, taken from bit 18 downward.
  for (; i + 3 <= n; i += 3) {
    unsigned int v = static_cast<unsigned int>(p[i]) << 16 | p[i + 1] << 8 | p[i + 2];
    out[k++] = kBase64[v >> 18];
    out[k++] = kBase64[(v >> 12) & 63];
    out[k++] = kBase64[(v >> 6) & 63];
    out[k++] = kBase64[v & 63];
  }
  // One byte left gives two characters and "=="; two bytes left give three characters and "=". For
  // "A" (0x41), v >> 18 and (v >> 12) & 63 are both 16, which gives "QQ==".
  if (n - i == 1) {
    unsigned int v = static_cast<unsigned int>(p[i]) << 16;
    out[k++] = kBase64[v >> 18];
    out[k++] = kBase64[(v >> 12) & 63];
    out[k++] = '=';
    out[k++] = '=';
  } else if (n - i == 2) {
    unsigned int v = static_cast<unsigned int>(p[i]) << 16 | p[i + 1] << 8;
    out[k++] = kBase64[v >> 18];
    out[k++] = kBase64[(v >> 12) & 63];
    out[k++] = kBase64[(v >> 6) & 63];
    out[k++] = '=';
  }
  *size = k;
  return S_OK;
}

HRESULT BWordEncode(TSTRING& out, const TSTRING& in) {
  return ResultOfCall([&]() -> HRESULT {
    ULONG needed = 0;
    (void)BWordEncode(nullptr, &needed, in);  // sizing only: E_MORE_DATA with the count
    TSTRING result;
    char* o = Buffer(result, static_cast<long long>(needed) + 2);
    if (o == nullptr) return E_OUTOFMEMORY;
    // Capacity needed + 2 is at least needed, so the second call writes everything. If the sizing
    // call refused the length, needed stays 0 and this call returns that same E_OUTOFMEMORY.
    ULONG size = needed + 2;
    HRESULT hr = BWordEncode(o, &size, in);
    if (hr != S_OK) return hr;
    result.ReleaseBuffer(static_cast<int>(size));
    out = result;
    return S_OK;
  });
}

// ---------------------------------------------------------------------------

CRfc2047EncodedWord::CRfc2047EncodedWord() : m_strCharset(RFC2047_DEFAULT_CHARSET), m_chEncoding(0) {}

CRfc2047EncodedWord::CRfc2047EncodedWord(const TSTRING& encodedText)
    : m_strCharset(RFC2047_DEFAULT_CHARSET), m_chEncoding(0), m_strEncodedText(encodedText) {}

CRfc2047EncodedWord::CRfc2047EncodedWord(const CRfc2047EncodedWord& other)
    : m_strCharset(other.m_strCharset),
      m_chEncoding(other.m_chEncoding),
      m_strEncodedText(other.m_strEncodedText),
      m_strDecodedText(other.m_strDecodedText) {}

CRfc2047EncodedWord& CRfc2047EncodedWord::operator=(const CRfc2047EncodedWord& other) {
  m_strCharset = other.m_strCharset;
  m_chEncoding = other.m_chEncoding;
  m_strEncodedText = other.m_strEncodedText;
  m_strDecodedText = other.m_strDecodedText;
  return *this;
}

CRfc2047EncodedWord::~CRfc2047EncodedWord() {}

void CRfc2047EncodedWord::PutEncodingType(char letter) {
  m_chEncoding = IsQLetter(letter) || IsBLetter(letter) ? letter : 0;
}

// A state machine over "=?charset?letter?text?=". W0 wants "=", W1 and W2 run to the "?" that
// opens and closes the charset, W3 takes the letter (or a "?" directly, for none), W4 skips to
// "?", W5 is the text up to "?", and W6 wants the closing "=". In W1, W2 and W4, other bytes are
// accepted and only header space fails.
void CRfc2047EncodedWord::Parse() {
  // Resets first, so a failed parse leaves charset US-ASCII, no letter, and the encoded text as
  // its own decoded text.
  m_strCharset = RFC2047_DEFAULT_CHARSET;
  m_chEncoding = 0;
  m_strDecodedText.Release();
  const char* p = m_strEncodedText.c_str();
  int n = m_strEncodedText.GetLength();
  enum { W0, W1, W2, W3, W4, W5, W6 } state = W0;
  int charsetStart = 0, charsetEnd = 0, textStart = 0, textEnd = 0;
  bool ok = false;
  // The loop ends at the closing "=", so bytes after it are ignored; running out of text before it
  // counts as failure.
  for (int i = 0; i < n && !ok; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    bool space = IsHeaderSpace(c);
    bool fail = false;
    switch (state) {
      case W0:
        if (c == '=') state = W1;
        else fail = true;
        break;
      case W1:
        if (c == '?') {
          state = W2;
          charsetStart = i + 1;
        } else if (space) {
          fail = true;
        }
        break;
      case W2:
        if (c == '?') {
          state = W3;
          charsetEnd = i;
        } else if (space) {
          fail = true;
        }
        break;
      case W3:
        if (c == '?') {
          state = W5;
          textStart = i + 1;
        } else {
          // Keeps only the first letter; W4 then skips any further non-space bytes, so
          // "=?cs?Qx?a?=" still counts as Q.
          m_chEncoding = static_cast<char>(c);
          state = W4;
        }
        break;
      case W4:
        if (c == '?') {
          state = W5;
          textStart = i + 1;
        } else if (space) {
          fail = true;
        }
        break;
      case W5:
        if (c == '?') {
          state = W6;
          textEnd = i;
        } else if (c == '\n' || c == '\r') {
          fail = true;
        }
        break;
      case W6:
        if (c == '=') ok = true;
        else fail = true;
        break;
    }
    if (fail) break;
  }
  if (!ok) {
    m_strDecodedText = m_strEncodedText;
    return;
  }
  m_strCharset = m_strEncodedText.Mid(charsetStart, charsetEnd - charsetStart);
  TSTRING text = m_strEncodedText.Mid(textStart, textEnd - textStart);
  HRESULT hr = S_OK;
  if (IsQLetter(m_chEncoding)) {
    hr = QWordDecode(m_strDecodedText, text);
  } else if (IsBLetter(m_chEncoding)) {
    hr = BWordDecode(m_strDecodedText, text);
  } else {
    // With an unknown letter or none, the inner text stays undecoded, and the charset and letter
    // are kept as parsed.
    m_strDecodedText = text;
    return;
  }
  // A Q text that fails to decode replaces any partial output with the inner text, undecoded, and
  // the word reverts to the plain-word charset and no letter.
  if (hr != S_OK) {
    m_strDecodedText = text;
    m_strCharset = RFC2047_DEFAULT_CHARSET;
    m_chEncoding = 0;
  }
}

// Does nothing unless the encoded text is empty and the decoded text is not, so a parsed word
// keeps its original encoded form.
void CRfc2047EncodedWord::Compose() {
  if (m_strDecodedText.IsEmpty() || !m_strEncodedText.IsEmpty()) return;
  bool q = IsQLetter(m_chEncoding);
  if (!q && !IsBLetter(m_chEncoding)) {
    m_strEncodedText = m_strDecodedText;
    return;
  }
  // Encoding fails only for want of memory; the word is then written with
  // an empty body, as a word that cannot be encoded always has been.
  TSTRING body;
  if (q) {
    (void)QWordEncode(body, m_strDecodedText);
  } else {
    (void)BWordEncode(body, m_strDecodedText);
  }
  TSTRING word;
  // Leaves room for "=?", "?L?" and "?=" (7 characters) plus slack.
  word.reserve(m_strCharset.GetLength() + body.GetLength() + 16);
  // Holds "?L?", so three characters go between the charset and the body. Example: Q with "a b"
  // composes "=?US-ASCII?Q?a_b?=".
  char letter[4] = {'?', m_chEncoding, '?', '\0'};
  word.ConcatInPlace(2, "=?");
  word.ConcatInPlace(m_strCharset.GetLength(), m_strCharset.c_str());
  word.ConcatInPlace(3, letter);
  word.ConcatInPlace(body.GetLength(), body.c_str());
  word.ConcatInPlace(2, "?=");
  m_strEncodedText = word;
}

// ---------------------------------------------------------------------------

CRfc2047Text::CRfc2047Text() : m_Words(10) {}

CRfc2047Text::CRfc2047Text(const TSTRING& text) : m_Words(10), m_strText(text) {}

CRfc2047Text::CRfc2047Text(const CRfc2047Text& other) : m_Words(10), m_strText(other.m_strText) {
  CopyWords(other);
}

// Appends copies after any existing words; the copy constructor starts empty, and operator= clears
// the list first.
void CRfc2047Text::CopyWords(const CRfc2047Text& other) {
  for (void* p = other.m_Words.GetHeadPosition(); p != nullptr;) {
    CRfc2047EncodedWord word(other.m_Words.GetNext(p));
    m_Words.AddTail(word);
  }
}

// Clears the words without parsing, so GetDecodedText gives nothing until Parse runs on the new
// text.
CRfc2047Text& CRfc2047Text::operator=(const TSTRING& text) {
  m_Words.RemoveAll();
  m_strText = text;
  return *this;
}

CRfc2047Text& CRfc2047Text::operator=(const CRfc2047Text& other) {
  // Without this check, RemoveAll would empty the very list that CopyWords then reads.
  if (this == &other) return *this;
  m_Words.RemoveAll();
  CopyWords(other);
  m_strText = other.m_strText;
  return *this;
}

CRfc2047Text::~CRfc2047Text() {}

void CRfc2047Text::Parse() { Parse(0); }

namespace {

// Reads one token of a header text from p[i]; i moves past it. Returns true
// for an encoded word ("=?charset?letter?text?="), false for plain text.
bool ReadToken(const char* p, int n, int& i) {
  // T0 always consumes the first byte, so each call moves i forward by at least one and Parse
  // always ends. Any first byte other than "=", or any second byte other than "?", makes the token
  // plain.
  enum { T0, T1, CHARSET, LETTER, TEXT, CLOSE, PLAIN } state = T0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    bool space = IsHeaderSpace(c);
    switch (state) {
      case T0:
        state = c == '=' ? T1 : PLAIN;
        break;
      case T1:
        state = c == '?' ? CHARSET : PLAIN;
        break;
      case CHARSET:
        if (c == '?') state = LETTER;
        else if (space) return ++i, false;
        break;
      case LETTER:
        if (c == '?') state = TEXT;
        else if (space) return ++i, false;
        break;
      case TEXT:
        if (c == '?') state = CLOSE;
        else if (c == '\n' || c == '\r') return ++i, false;
        break;
      // The byte after the fourth "?" is consumed either way, and only "=" makes the token
      // encoded.
      case CLOSE:
        ++i;
        return c == '=';
      case PLAIN:
        // An "=" or white space ends a plain token without being consumed, so "ab=?cs?Q?x?="
        // splits into "ab" and an encoded word.
        if (c == '=' || space) return false;  // left for the next token
        break;
    }
    ++i;
  }
  return false;
}

}  // namespace

// Every token is parsed as a word; a plain run normally fails Parse and becomes its own decoded
// text. An encoded word whose decoded bytes differ from the token and contain "=?" is parsed again
// as a header text one level deeper, and its joined decoded text replaces the word's.
void CRfc2047Text::AddWord(const TSTRING& text, bool encoded, int depth) {
  CRfc2047EncodedWord word(text);
  word.Parse();
  if (encoded && depth < MAX_NESTING) {
    const char* decoded = word.GetDecodedText().c_str();
    // The strcmp skips words that decoded to themselves, such as failed parses, and depth <
    // MAX_NESTING stops the recursion after 16 levels.
    if (strcmp(decoded, text.c_str()) != 0 && strstr(decoded, "=?") != nullptr) {
      CRfc2047Text nested(word.GetDecodedText());
      nested.Parse(depth + 1);
      word.PutDecodedText(nested.GetDecodedText());
    }
  }
  m_Words.AddTail(word);
}

// Consecutive plain tokens, each with the white space before it, gather into one plain run, and an
// encoded token flushes the run first. Example: "Re: =?cs?Q?a?= =?cs?Q?b?=" gives the plain word
// "Re: " and then two encoded words, and the blank between those two is lost.
void CRfc2047Text::Parse(int depth) {
  m_Words.RemoveAll();
  const char* p = m_strText.c_str();
  int n = m_strText.GetLength();
  std::string plain;
  int pendingStart = 0, pendingLength = 0;  // white space before the token
  int i = 0;
  while (i < n) {
    int blank = i;
    while (i < n && IsHeaderSpace(static_cast<unsigned char>(p[i]))) ++i;
    // Only a non-empty blank run sets pending, and pendingLength is cleared after each token, so a
    // token directly after another gets no white space.
    if (i > blank) {
      pendingStart = blank;
      pendingLength = i - blank;
    }
    if (i >= n) break;
    int start = i;
    bool encoded = ReadToken(p, n, i);
    if (!encoded) {
      plain.append(p + pendingStart, static_cast<size_t>(pendingLength));
      plain.append(p + start, static_cast<size_t>(i - start));
    } else {
      // White space between a plain run and an encoded word stays at the end of the run. With no
      // run pending, at the start or after an encoded word, it is dropped.
      if (!plain.empty()) {
        plain.append(p + pendingStart, static_cast<size_t>(pendingLength));
        AddWord(TSTRING(plain), false, depth);
        plain.clear();
      }
      AddWord(TSTRING(p + start, i - start), true, depth);
    }
    pendingLength = 0;
  }
  // Trailing white space in the text survives only when a plain run is pending.
  if (!plain.empty()) {
    plain.append(p + pendingStart, static_cast<size_t>(pendingLength));
    AddWord(TSTRING(plain), false, depth);
  }
}

// previous is the letter of the word before (0 before the first word). For the words "Re: ", Q "a"
// and Q "b", the result is "Re: " + " " + "a" + "b", that is "Re:  ab".
TSTRING CRfc2047Text::GetDecodedText() const {
  std::string result;
  char previous = 0;
  for (void* p = m_Words.GetHeadPosition(); p != nullptr;) {
    const CRfc2047EncodedWord& word = m_Words.GetNext(p);
    if (!result.empty() && (previous == 0 || word.GetEncodingType() == 0)) result += ' ';
    const TSTRING& decoded = word.GetDecodedText();
    result.append(decoded.c_str(), static_cast<size_t>(decoded.GetLength()));
    previous = word.GetEncodingType();
  }
  return TSTRING(result);
}

TSTRING DecodeHeaderText(const TSTRING& text) {
  CRfc2047Text words(text);
  words.Parse();
  return words.GetDecodedText();
}

// Plain words keep their white space inside their encoded text, so joining without separators
// gives back the spacing between plain and encoded words; only the blanks Parse dropped between
// encoded words are gone.
void CRfc2047Text::Compose() {
  std::string text;
  for (void* p = m_Words.GetHeadPosition(); p != nullptr;) {
    CRfc2047EncodedWord& word = m_Words.GetNext(p);
    word.Compose();
    if (text.empty()) text += ' ';
    const TSTRING& encoded = word.GetEncodedText();
    text.append(encoded.c_str(), static_cast<size_t>(encoded.GetLength()));
  }
  m_strText = TSTRING(text);
}

}  // namespace telsor
