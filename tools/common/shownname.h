// A name (a path, PATH#N) as qorhost and the tools print it in a line of
// their output: one line, whatever bytes the name holds, so that a name
// with a line feed cannot forge a line of its own. Control bytes are
// escaped as `ls -b` escapes them, and so is the backslash, so that an
// escaped name reads back as one name:
//
//   std::string a = qortools::ShownName("in\nbox/a b.eml");  // "in\\nbox/a b.eml": a backslash, then n
//   std::string b = qortools::ShownName("x\001y\\z");         // "x\\001y\\\\z"
//   qortools::PutName(stderr, "in\nbox");                     // the same text, written
//                                                             // without taking memory
//
// \a \b \t \n \v \f \r are written by their letters, the other bytes
// below 32 and 127 as three octal digits; the bytes from 128 up (UTF-8)
// and everything else stay as they are.
#ifndef QOR_TOOLS_COMMON_SHOWNNAME_H
#define QOR_TOOLS_COMMON_SHOWNNAME_H

#include <stdio.h>

#include <string>

namespace qortools {

// The escape of byte c into out (at most five bytes with the NUL): its
// length, 0 when c stands as it is.
inline size_t EscapeByte(unsigned char c, char out[5]) {
  static const char kLetters[] = "abtnvfr";  // bytes 7 to 13
  if (c == '\\') {
    out[0] = out[1] = '\\';
    out[2] = '\0';
    return 2;
  }
  if (c >= 7 && c <= 13) {
    out[0] = '\\';
    out[1] = kLetters[c - 7];
    out[2] = '\0';
    return 2;
  }
  if (c >= 32 && c != 127) return 0;
  out[0] = '\\';
  out[1] = static_cast<char>('0' + (c >> 6));
  out[2] = static_cast<char>('0' + ((c >> 3) & 7));
  out[3] = static_cast<char>('0' + (c & 7));
  out[4] = '\0';
  return 4;
}

inline std::string ShownName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    char escape[5];
    if (const size_t n = EscapeByte(static_cast<unsigned char>(c), escape))
      shown.append(escape, n);
    else
      shown += c;
  }
  return shown;
}

inline void PutName(FILE* out, const std::string& name) {
  for (const char c : name) {
    char escape[5];
    if (EscapeByte(static_cast<unsigned char>(c), escape) != 0)
      fputs(escape, out);
    else
      putc(c, out);
  }
}

}  // namespace qortools

#endif  // QOR_TOOLS_COMMON_SHOWNNAME_H
