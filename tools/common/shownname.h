// A name (a path, PATH#N) as qorhost and the tools print it in a line of
// their output: one line, whatever bytes the name holds, so that a name
// with a line feed cannot forge a line of its own, and one name for one
// message. Control bytes are escaped as `ls -b` escapes them, and so are
// the backslash and the number sign `#`, so that every shown name reads
// back as one name: the one `#` left unescaped is the one that stands
// before a message's number in its mailbox.
//
//   std::string a = qortools::ShownName("in\nbox/a b.eml");  // "in\\nbox/a b.eml": a backslash, then n
//   std::string b = qortools::ShownName("x\001y\\z");         // "x\\001y\\\\z"
//   std::string c = qortools::ShownName("box#2");             // "box\\#2": the file box#2
//   std::string d = qortools::ShownName("box", 2);            // "box#2": message 2 of the mailbox box
//   qortools::PutName(stderr, "in\nbox", 3);                  // "in\\nbox#3", written
//                                                             // without taking memory
//   std::string e = qortools::ShownText("engine: a\nb #1");   // "engine: a\\nb #1": a text, not a name
//
// \a \b \t \n \v \f \r are written by their letters, the other bytes
// below 32 and 127 as three octal digits, the backslash as \\ and `#` as
// \#; the bytes from 128 up (UTF-8) and everything else stay as they are.
// A text that is no name (a cause, a line the engine logged) goes through
// ShownText: one line all the same, its `#` as it is.
#ifndef QOR_TOOLS_COMMON_SHOWNNAME_H
#define QOR_TOOLS_COMMON_SHOWNNAME_H

#include <stdio.h>

#include <string>

namespace qortools {

// The escape of byte c into out (at most five bytes with the NUL): its
// length, 0 when c stands as it is. `#` is escaped in a name only.
inline size_t EscapeByte(unsigned char c, bool name, char out[5]) {
  static const char kLetters[] = "abtnvfr";  // bytes 7 to 13
  if (c == '\\' || (name && c == '#')) {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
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

inline std::string Escaped(const std::string& text, bool name) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    char escape[5];
    if (const size_t n = EscapeByte(static_cast<unsigned char>(c), name, escape))
      shown.append(escape, n);
    else
      shown += c;
  }
  return shown;
}

// The path shown; with a number (from 1), as that message of the mailbox
// at path: PATH#N.
inline std::string ShownName(const std::string& path, size_t number = 0) {
  std::string shown = Escaped(path, true);
  if (number != 0) shown += "#" + std::to_string(number);
  return shown;
}

inline std::string ShownText(const std::string& text) { return Escaped(text, false); }

// Writes what ShownName gives.
inline void PutName(FILE* out, const std::string& path, size_t number = 0) {
  for (const char c : path) {
    char escape[5];
    if (EscapeByte(static_cast<unsigned char>(c), true, escape) != 0)
      fputs(escape, out);
    else
      putc(c, out);
  }
  if (number != 0) fprintf(out, "#%zu", number);
}

}  // namespace qortools

#endif  // QOR_TOOLS_COMMON_SHOWNNAME_H
