// The engine's text rules where mail and its protocols say ASCII: character
// classes, case folding and caseless comparison of header names, parameter
// attributes, media types, encodings, HTML tags, keywords and comparator
// keys, and numbers read and printed with a full stop. They give the C
// locale's answers whatever locale the host set (setlocale, uselocale): a
// Turkish host, where 'I' and 'i' are no case pair, and a German one, whose
// decimal mark is a comma, get the same scores and scripts as any other.
//
//   locale_t turkish = newlocale(LC_ALL_MASK, "tr_TR.UTF-8", (locale_t)0);   // null where not installed
//   locale_t host = uselocale(turkish != (locale_t)0 ? turkish : LC_GLOBAL_LOCALE);
//   int same = AsciiCompareNoCase("MULTIPART/MIXED", "multipart/mixed");   // == 0; strcasecmp says -32 here
//   char tag[] = "IFRAME";
//   const char* lower = AsciiMakeLower(tag);                                // == "iframe"
//   bool letter = AsciiIsAlpha(0xE7);                                       // == false; no letter above 127
//   double half = ReadDecimal("0.5", nullptr);                              // == 0.5; strtod: 0 (a decimal comma)
//   TSTRING shown;
//   shown.Format("%.8G", half);                                             // the C locale's, as every Format
//   TSTRING printed = shown;                                                // == "0.5"
//   uselocale(host);                                                        // the thread's own locale again
//   if (turkish != (locale_t)0) freelocale(turkish);
//
// The classes are those of the C library's ctype tests in the C locale:
// bytes from 128 up belong to none and have no case. Comparisons order like
// strcasecmp there (the difference of the first unequal lower-cased bytes).
// Only strlwr, strupr, CharLowerA, CharUpperA and TSTRING's MakeLower and
// MakeUpper follow the host's locale, as the Win32 originals do; the engine
// itself uses them nowhere, nor ctype, strcasecmp, strtod, strerror or a
// printf-family call that prints a floating-point number outside a
// CCLocaleScope (tests/localecalls.py keeps it so). TSTRING::Format,
// TrimLeft and TrimRight, the logger and lstrcmpiA follow the C locale too.
#ifndef TELSOR_FOUNDATION_ASCIITEXT_H
#define TELSOR_FOUNDATION_ASCIITEXT_H

#include <locale.h>
#include <stddef.h>

#include "foundation/tstring.h"

namespace telsor {

// ctype's tests in the C locale; c is a byte value (0..255) or EOF.
constexpr bool AsciiIsUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool AsciiIsLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool AsciiIsAlpha(int c) { return AsciiIsUpper(c) || AsciiIsLower(c); }
constexpr bool AsciiIsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool AsciiIsXDigit(int c) { return AsciiIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool AsciiIsAlnum(int c) { return AsciiIsAlpha(c) || AsciiIsDigit(c); }
// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool AsciiIsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool AsciiIsCntrl(int c) { return (c >= 0 && c < ' ') || c == 0x7F; }
constexpr bool AsciiIsGraph(int c) { return c > ' ' && c < 0x7F; }
constexpr bool AsciiIsPrint(int c) { return c >= ' ' && c < 0x7F; }
constexpr bool AsciiIsPunct(int c) { return AsciiIsGraph(c) && !AsciiIsAlnum(c); }
constexpr int AsciiToLower(int c) { return AsciiIsUpper(c) ? c + ('a' - 'A') : c; }
constexpr int AsciiToUpper(int c) { return AsciiIsLower(c) ? c - ('a' - 'A') : c; }

// strcasecmp and strncasecmp in the C locale.
int AsciiCompareNoCase(const char* a, const char* b);
int AsciiCompareNoCaseN(const char* a, const char* b, size_t n);

// The letters A-Z (a-z) of s up to its NUL in the other case; returns s.
char* AsciiMakeLower(char* s);
char* AsciiMakeUpper(char* s);
// The same for a TSTRING (unshared first), up to its first NUL.
void AsciiMakeLower(TSTRING& s);
void AsciiMakeUpper(TSTRING& s);

// The C locale as an object, for the C library's *_l functions. glibc hands
// out its built-in C locale here, so this never fails.
locale_t CLocale();

// strerror in the C locale: the engine's texts are English, whatever
// language the host's messages are in.
const char* SystemErrorText(int error);

// strtod in the C locale: leading white space of the C locale, a full stop
// as the decimal mark, no grouping; end (when given) as strtod sets it.
double ReadDecimal(const char* text, char** end);

// The C locale in force for the calling thread while the scope lives, for
// the C library's formatting (vsnprintf's %f %e %g) and other calls without
// a *_l form. Leaving restores the thread's previous setting exactly (its
// own locale or the global one), so a host's locale is as it was after every
// call, and threads with different locales get the same text.
class CCLocaleScope {
 public:
  CCLocaleScope() : m_previous(uselocale(CLocale())) {}
  ~CCLocaleScope() { uselocale(m_previous); }
  CCLocaleScope(const CCLocaleScope&) = delete;
  CCLocaleScope& operator=(const CCLocaleScope&) = delete;

 private:
  locale_t m_previous;
};

}  // namespace telsor

#endif  // TELSOR_FOUNDATION_ASCIITEXT_H
