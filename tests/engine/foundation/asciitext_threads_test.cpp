// Threads that follow different locales format, read and compare at once:
// each gets the C locale's text, and keeps its own locale (the C locale
// that the formatting puts in force is the calling thread's alone).
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/asciitext.h"
#include "foundation/tstring.h"
#include "foundation/win32.h"

using namespace telsor;

namespace {

struct ThreadRun {
  explicit ThreadRun(const char* name) : locale(name) {}
  const char* locale;
  int wrong = 0;
  bool kept = true;
};

TEST(AsciiTextThreads, ThreadsInFourLocalesFormatAndReadAlike) {
  std::vector<ThreadRun> runs;
  for (const char* name : {"C", "de_DE.UTF-8", "tr_TR.UTF-8", "ru_RU.KOI8-R"}) runs.emplace_back(name);
  for (const ThreadRun& run : runs) {
    locale_t l = newlocale(LC_ALL_MASK, run.locale, static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) GTEST_SKIP() << "the locale " << run.locale << " is not installed";
    freelocale(l);
  }
  std::vector<std::thread> threads;
  for (ThreadRun& run : runs) {
    threads.emplace_back([&run] {
      locale_t own = newlocale(LC_ALL_MASK, run.locale, static_cast<locale_t>(0));
      uselocale(own);
      for (int i = 0; i < 2000; ++i) {
        TSTRING text;
        text.Format("%.6G;%d", 0.5 + i, i);
        char want[32];
        snprintf(want, sizeof want, "%d.5;%d", i, i);
        run.wrong += strcmp(text.c_str(), want) != 0;
        run.wrong += ReadDecimal(want, nullptr) != i + 0.5;
        run.wrong += lstrcmpiA("TITLE", "title") != 0;
        run.kept = run.kept && uselocale(static_cast<locale_t>(0)) == own;
      }
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(own);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const ThreadRun& run : runs) {
    SCOPED_TRACE(run.locale);
    EXPECT_EQ(run.wrong, 0);
    EXPECT_TRUE(run.kept);
  }
}

}  // namespace
