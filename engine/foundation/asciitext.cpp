// The C locale's text rules, whatever the host's locale (asciitext.h).
#include "foundation/asciitext.h"

#include <stdlib.h>
#include <string.h>

namespace telsor {

// Bytes are read as unsigned, so those from 128 up sort after every ASCII byte; "ab" against "AC"
// ends at 'b' - 'c' == -1.
int AsciiCompareNoCase(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    const int x = AsciiToLower(*p);
    const int y = AsciiToLower(*q);
    // Equal folded bytes that are both NUL end the strings together and give 0; when only one
    // string ends, its NUL decides the sign.
    if (x != y || x == 0) return x - y;
  }
}

int AsciiCompareNoCaseN(const char* a, const char* b, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  // n == 0 compares nothing and gives 0; a shared NUL within the first n bytes stops early, as in
  // the unbounded form.
  for (; n != 0; --n, ++p, ++q) {
    const int x = AsciiToLower(*p);
    const int y = AsciiToLower(*q);
    if (x != y || x == 0) return x - y;
  }
  return 0;
}

char* AsciiMakeLower(char* s) {
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(AsciiToLower(static_cast<unsigned char>(*p)));
  return s;
}

char* AsciiMakeUpper(char* s) {
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(*p)));
  return s;
}

void AsciiMakeLower(TSTRING& s) {
  const int length = s.GetLength();
  if (length == 0) return;
  AsciiMakeLower(s.GetBuffer(length));
  // Handing back the length keeps it as it was, so any bytes after an embedded NUL stay in the
  // string, unchanged.
  s.ReleaseBuffer(length);
}

void AsciiMakeUpper(TSTRING& s) {
  const int length = s.GetLength();
  if (length == 0) return;
  AsciiMakeUpper(s.GetBuffer(length));
  s.ReleaseBuffer(length);
}

locale_t CLocale() {
  // Made once, on the first call; C++ makes this static initialisation thread-safe.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

const char* SystemErrorText(int error) { return strerror_l(error, CLocale()); }

double ReadDecimal(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

}  // namespace telsor
