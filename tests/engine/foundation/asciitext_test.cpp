// The C locale's text rules whatever locale the calling thread follows:
// classes, case and caseless comparison against the C library's own *_l
// functions in the C locale (the oracle), numbers read and printed with a
// full stop, the thread's locale unchanged after each call, and strlwr
// following the host's locale as its contract says. Each test runs with a
// Turkish, Azerbaijani, German or Russian locale in force for its thread.
#include <errno.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/tempdir.h"
#include "foundation/asciitext.h"
#include "foundation/logsystem.h"
#include "foundation/win32.h"

using namespace telsor;

namespace {

// A locale for the calling thread for the life of the object; the one
// before it after.
class ThreadLocale {
 public:
  // With a base of 0, newlocale builds the locale from scratch; if it fails, m_own stays 0,
  // uselocale is never called and the destructor does nothing.
  explicit ThreadLocale(const char* name) : m_own(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
    // uselocale returns the thread's previous locale, which may be LC_GLOBAL_LOCALE; it is kept so
    // the destructor can restore it.
    if (m_own != static_cast<locale_t>(0)) m_before = uselocale(m_own);
  }
  ~ThreadLocale() {
    if (m_own == static_cast<locale_t>(0)) return;
    // The thread's locale is put back before the own one is freed, so the thread never runs on a
    // freed locale.
    uselocale(m_before);
    freelocale(m_own);
  }
  // A copy would restore and free the same locale a second time.
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;
  bool Made() const { return m_own != static_cast<locale_t>(0); }
  locale_t Own() const { return m_own; }

 private:
  locale_t m_own;
  locale_t m_before = static_cast<locale_t>(0);
};

// The variable is declared in the caller's scope, so the locale holds to the end of the test;
// GTEST_SKIP returns from the test when newlocale failed.
#define IN_LOCALE(variable, name)                                                                       \
  ThreadLocale variable(name);                                                                          \
  if (!variable.Made()) GTEST_SKIP() << "the locale " << name << " is not installed (tools/install-deps.sh)"

// Each of these differs from the C locale somewhere: the Turkish and Azerbaijani case rules for i
// and I, or high bytes that the single-byte encodings treat as letters.
const char* const kLocales[] = {"tr_TR.UTF-8", "az_AZ.UTF-8", "tr_TR.ISO-8859-9", "de_DE.ISO-8859-1",
                                "ru_RU.KOI8-R"};

struct ClassRow {
  const char* name;
  bool (*ascii)(int);
  // The C library's form answers an int, nonzero for a member; the test compares it as a bool.
  int (*c)(int, locale_t);
};

const ClassRow kClasses[] = {
    {"upper", AsciiIsUpper, isupper_l}, {"lower", AsciiIsLower, islower_l}, {"alpha", AsciiIsAlpha, isalpha_l},
    {"digit", AsciiIsDigit, isdigit_l}, {"xdigit", AsciiIsXDigit, isxdigit_l}, {"alnum", AsciiIsAlnum, isalnum_l},
    {"space", AsciiIsSpace, isspace_l}, {"cntrl", AsciiIsCntrl, iscntrl_l}, {"graph", AsciiIsGraph, isgraph_l},
    {"print", AsciiIsPrint, isprint_l}, {"punct", AsciiIsPunct, ispunct_l},
};

TEST(AsciiText, ClassesAndCaseAreTheCLocalesInEveryLocale) {
  for (const char* name : kLocales) {
    SCOPED_TRACE(name);
    IN_LOCALE(host, name);
    int differs = 0;  // bytes the host's own ctype answers otherwise
    // Starting at -1 covers EOF as well as every unsigned char value.
    for (int c = -1; c < 256; ++c) {
      for (const ClassRow& row : kClasses)
        EXPECT_EQ(row.ascii(c), row.c(c, CLocale()) != 0) << row.name << " of " << c;
      EXPECT_EQ(AsciiToLower(c), tolower_l(c, CLocale())) << c;
      EXPECT_EQ(AsciiToUpper(c), toupper_l(c, CLocale())) << c;
      // Counts bytes on which the host locale's tolower or isalpha disagrees with the C locale;
      // requiring at least one proves the host locale was really in force.
      differs += tolower(c) != tolower_l(c, CLocale()) || isalpha(c) != isalpha_l(c, CLocale());
    }
    EXPECT_GT(differs, 0) << "the host's locale is in force and answers otherwise";
  }
}

// The difference of the first unequal bytes within n, each lower-cased as
// the C locale does: what the engine answers on every platform. glibc's
// strcasecmp gives the same on x86-64, the sign alone in its i386 code, so
// it is the oracle of the order only.
int LoweredDifference(const char* a, const char* b, size_t n) {
  // Stops at the first unequal pair, or at a NUL both share: "abc" against "abcd" gives 0 - 'd' =
  // -100 at index 3, and n = 0 gives 0.
  for (size_t i = 0; i < n; ++i) {
    const int ca = tolower_l(static_cast<unsigned char>(a[i]), CLocale());
    const int cb = tolower_l(static_cast<unsigned char>(b[i]), CLocale());
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(AsciiText, CaselessComparisonOrdersAsTheCLocalesStrcasecmp) {
  // The high bytes are letters in some host locales but not in the C one, and "[", "_" and "`" lie
  // between the ASCII capitals and small letters, so folding to lower case fixes their order: "B"
  // against "_" compares 'b' (98) with 95 and is positive.
  const char* const words[] = {"MULTIPART/MIXED", "multipart/mixed", "Multipart/Mixed", "TITLE", "title", "tItLe",
                               "IFRAME", "iframe", "i", "I", "\xFD", "\xDD", "\xC4nderung", "\xE4nderung", "a",
                               "B", "[", "_", "`", "", "abc", "abcd", "\x80", "\x7F"};
  for (const char* name : kLocales) {
    SCOPED_TRACE(name);
    IN_LOCALE(host, name);
    for (const char* a : words) {
      for (const char* b : words) {
        // strcasecmp_l is trusted for the sign only, as the comment above LoweredDifference says.
        const int order = Sign(strcasecmp_l(a, b, CLocale()));
        EXPECT_EQ(AsciiCompareNoCase(a, b), LoweredDifference(a, b, SIZE_MAX)) << a << " " << b;
        EXPECT_EQ(Sign(AsciiCompareNoCase(a, b)), order) << a << " " << b;
        EXPECT_EQ(lstrcmpiA(a, b), LoweredDifference(a, b, SIZE_MAX)) << a << " " << b;
        EXPECT_EQ(Sign(lstrcmpiA(a, b)), order) << a << " " << b;
        // n runs up to the length of a plus its NUL, so every prefix is tried, including one that
        // ends on the terminator.
        for (size_t n = 0; n <= strlen(a) + 1; ++n) {
          EXPECT_EQ(AsciiCompareNoCaseN(a, b, n), LoweredDifference(a, b, n)) << a << " " << b << " " << n;
          EXPECT_EQ(Sign(AsciiCompareNoCaseN(a, b, n)), Sign(strncasecmp_l(a, b, n, CLocale()))) << a << " " << b << " " << n;
        }
      }
    }
  }
}

TEST(AsciiText, FoldingChangesAsciiLettersOnlyAndStopsAtTheNul) {
  IN_LOCALE(host, "tr_TR.ISO-8859-9");
  // 0xC4 and 0xDD are letters in ISO-8859-9, yet they stay as they are because only ASCII letters
  // are folded.
  char tag[] = "IFRAME Title \xC4\xDD 9";
  EXPECT_STREQ(AsciiMakeLower(tag), "iframe title \xC4\xDD 9");
  EXPECT_STREQ(AsciiMakeUpper(tag), "IFRAME TITLE \xC4\xDD 9");
  // The explicit length keeps the embedded NUL, so the string is ten bytes long; folding stops at
  // the NUL, which leaves TAIL unchanged.
  TSTRING shared("Mixed\0TAIL", 10);
  TSTRING text = shared;
  AsciiMakeUpper(text);
  EXPECT_EQ(std::string(text.c_str(), 10), std::string("MIXED\0TAIL", 10));
  EXPECT_EQ(std::string(shared.c_str(), 10), std::string("Mixed\0TAIL", 10)) << "the copy was unshared first";
  AsciiMakeLower(text);
  EXPECT_EQ(std::string(text.c_str(), 10), std::string("mixed\0TAIL", 10));
  TSTRING empty;
  AsciiMakeLower(empty);
  EXPECT_EQ(empty.GetLength(), 0);
  // strlwr and TSTRING::MakeUpper keep to the host's locale, as specified.
  char word[] = "TITLE";
  strlwr(word);
  EXPECT_STREQ(word, "t\xFDtle");
  TSTRING upper("title");
  upper.MakeUpper();
  EXPECT_STREQ(upper.c_str(), "T\xDDTLE");
}

TEST(AsciiText, DecimalsAreReadWithAFullStop) {
  IN_LOCALE(host, "de_DE.UTF-8");
  char* end = nullptr;
  // In the German locale strtod takes the comma as the decimal mark, showing that the host locale
  // is in force.
  EXPECT_EQ(strtod("0,5", nullptr), 0.5) << "the host's locale is in force";
  struct Row {
    const char* text;
    double value;
    size_t used;
  };
  // "\xA0" "1" is split because "\xA01" would be read as one hex escape; 0xA0 is not a space in
  // the C locale, so nothing is read and end stays at the start, as it does for "".
  const Row rows[] = {{"0.5", 0.5, 3},     {"0,5", 0.0, 1},     {" \t\v1e-3x", 0.001, 7}, {"-2.25", -2.25, 5},
                      {"7.5E-1", 0.75, 6}, {"1e308", 1e308, 5}, {"1,000.5", 1.0, 1},       {"", 0.0, 0},
                      {"\xA0" "1", 0.0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ReadDecimal(r.text, &end), r.value);
    EXPECT_EQ(static_cast<size_t>(end - r.text), r.used);
  }
  EXPECT_EQ(ReadDecimal("0.25", nullptr), 0.25);
}

TEST(AsciiText, FormatLogAndFormatBoundPrintAFullStop) {
  IN_LOCALE(host, "de_DE.UTF-8");
  char c[32];
  snprintf(c, sizeof c, "%.1f", 0.5);
  EXPECT_STREQ(c, "0,5") << "the host's locale is in force";
  TSTRING text;
  // %I64d is a 64-bit length modifier that Format accepts next to the standard conversions.
  text.Format("%.4G|%f|%e|%g|%I64d", 0.5, 1.25, 1e-3, 1e20, static_cast<long long>(-12));
  EXPECT_STREQ(text.c_str(), "0.5|1.250000|1.000000e-03|1e+20|-12");
  telsor_test::CLogCapture log(8);
  LogMessage(8, "ratio %G of %.2f", 0.25, 3.0);
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0], "ratio 0.25 of 3.00");
  // uselocale with 0 only asks for the thread's locale and changes nothing.
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), host.Own()) << "the thread's locale after the calls";
}

TEST(AsciiText, SystemErrorTextsAreTheCLocales) {
  IN_LOCALE(host, "de_DE.UTF-8");
  EXPECT_STREQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_STREQ(SystemErrorText(EACCES), "Permission denied");
}

TEST(AsciiText, ScopeRestoresTheThreadsOwnLocaleOrTheGlobalOne) {
  // The thread starts with no locale of its own, so the scope must bring back LC_GLOBAL_LOCALE
  // rather than any particular locale.
  ASSERT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
  {
    CCLocaleScope outer;
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), CLocale());
  }
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
  IN_LOCALE(host, "de_DE.UTF-8");
  // half shows which locale snprintf is following: "0,5" under German rules, "0.5" under the C
  // locale.
  auto half = [] {
    char text[16];
    snprintf(text, sizeof text, "%.1f", 0.5);
    return std::string(text);
  };
  EXPECT_EQ(half(), "0,5");
  {
    CCLocaleScope outer;
    {
      CCLocaleScope inner;
      EXPECT_EQ(half(), "0.5");
    }
    // Closing the inner scope restores the outer scope's C locale, not the German one.
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), CLocale());
    EXPECT_EQ(half(), "0.5");
  }
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), host.Own());
  EXPECT_EQ(half(), "0,5") << "the German locale is the thread's again";
}

TEST(AsciiText, FileSearchFoldsAsciiLettersInEveryLocale) {
  telsor_test::TempDir dir;
  telsor_test::WriteFileBytes(dir / "MODEL.BIN", "x");
  telsor_test::WriteFileBytes(dir / "other.txt", "x");
  for (const char* name : {"tr_TR.UTF-8", "az_AZ.UTF-8", "tr_TR.ISO-8859-9"}) {
    SCOPED_TRACE(name);
    IN_LOCALE(host, name);
    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile((dir / "*.bin").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "MODEL.BIN");
    EXPECT_EQ(FindNextFile(h, &data), 0);
    FindClose(h);
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), host.Own());
  }
}

}  // namespace
