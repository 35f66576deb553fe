// Reads a name as qorhost and the tools show it (tools/common/shownname.h)
// back into the path and the message number it stands for, so that a test
// can hold every shown name to one message.
//
//   std::string path;
//   size_t number = 0;
//   telsor_test::ReadShownName("box\\#2", &path, &number);    // true: path "box#2", number 0
//   telsor_test::ReadShownName("box#2", &path, &number);      // true: path "box", number 2
//   telsor_test::ReadShownName("a\\nb\\\\#1", &path, &number);  // true: path "a\nb\\", number 1
//
// False for a text that no name gives: a backslash before anything but an
// escape, a `#` left unescaped but before a number at the end.
#ifndef TELSOR_TESTS_COMMON_SHOWNNAMES_H
#define TELSOR_TESTS_COMMON_SHOWNNAMES_H

#include <stddef.h>

#include <string>

namespace telsor_test {

inline bool ReadShownName(const std::string& shown, std::string* path, size_t* number) {
  static const char kLetters[] = "abtnvfr";  // bytes 7 to 13
  path->clear();
  *number = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    if (c == '#') {
      const std::string digits = shown.substr(i + 1);
      if (digits.empty() || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
      *number = std::stoul(digits);
      return true;
    }
    if (c != '\\') {
      *path += c;
      continue;
    }
    if (++i == shown.size()) return false;
    const char e = shown[i];
    if (e == '\\' || e == '#') {
      *path += e;
    } else if (e >= 'a' && e <= 'z' && std::string(kLetters).find(e) != std::string::npos) {
      *path += static_cast<char>(7 + std::string(kLetters).find(e));
    } else if (e >= '0' && e <= '3' && i + 2 < shown.size() && shown[i + 1] >= '0' && shown[i + 1] <= '7' &&
               shown[i + 2] >= '0' && shown[i + 2] <= '7') {
      *path += static_cast<char>(((e - '0') << 6) | ((shown[i + 1] - '0') << 3) | (shown[i + 2] - '0'));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_SHOWNNAMES_H
