// A host that takes a locale first, as most programs do, and then loads the
// engine library and spam-tests messages, for the tests of the engine's
// independence of the host's locale. Usage:
//
//   localehost LOCALE[,LOCALE...] DATADIR TMPDIR FILE...
//
// The first locale is set with setlocale(LC_ALL, ...) before the library is
// loaded; with several, each message is tested under the next one in turn,
// set just before its calls. Every message is tested from memory and from
// its file, with categories scored whatever the score (threshold -1001),
// and each call prints one line:
//
//   FILE memory|file code C detail D score S categories H A M G HE text "T"
//
// After each call the process's locale must be the one set and the thread
// must still follow it (uselocale); a change is named on standard error and
// makes the exit status 1. Exit status 3 when a locale cannot be set (not
// installed), 2 for a wrong command line or a library that cannot be loaded.
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/qorengine.h"

namespace {

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

bool ReadAll(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

void Print(const char* name, const char* road, uint32_t code, int32_t score, const SQorCategoryScore& c,
           const SQorError& e) {
  printf("%s %s code %u detail %u score %d categories %d %d %d %d %d text \"%.*s\"\n", name, road, code, e.detail,
         score, c.hoax, c.adult, c.money, c.goods, c.health, static_cast<int>(strnlen(e.message, sizeof e.message)),
         e.message);
}

// Whether the locale is still the one set, for the process and the thread.
bool LocaleKept(const std::string& wanted, const char* after) {
  const char* now = setlocale(LC_ALL, nullptr);
  const bool kept = now != nullptr && wanted == now && uselocale(static_cast<locale_t>(0)) == LC_GLOBAL_LOCALE;
  if (!kept) fprintf(stderr, "localehost: after %s the locale is %s, not %s\n", after, now ? now : "?", wanted.c_str());
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: localehost LOCALE[,LOCALE...] DATADIR TMPDIR FILE...\n");
    return 2;
  }
  const std::vector<std::string> locales = Split(argv[1]);
  if (locales.empty()) return 2;
  for (const std::string& l : locales) {
    if (setlocale(LC_ALL, l.c_str()) == nullptr) {
      fprintf(stderr, "localehost: the locale %s cannot be set\n", l.c_str());
      return 3;
    }
  }
  setlocale(LC_ALL, locales[0].c_str());
  void* lib = dlopen(QOR_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "localehost: %s\n", dlerror());
    return 2;
  }
  auto memory = reinterpret_cast<PFN_QorEngineSpamTestMemory>(dlsym(lib, "QorEngineSpamTestMemory"));
  auto file = reinterpret_cast<PFN_QorEngineSpamTestFile>(dlsym(lib, "QorEngineSpamTestFile"));
  auto uninit = reinterpret_cast<PFN_QorEngineUninit>(dlsym(lib, "QorEngineUninit"));
  if (memory == nullptr || file == nullptr || uninit == nullptr) {
    fprintf(stderr, "localehost: the library lacks the exported functions\n");
    return 2;
  }
  const char* data = argv[2];
  const char* tmp = argv[3];
  bool kept = true;
  for (int i = 4; i < argc; ++i) {
    const std::string& locale = locales[static_cast<size_t>(i - 4) % locales.size()];
    setlocale(LC_ALL, locale.c_str());
    std::string bytes;
    if (!ReadAll(argv[i], bytes)) {
      fprintf(stderr, "localehost: cannot read %s\n", argv[i]);
      kept = false;
      continue;
    }
    int32_t score = 0;
    SQorCategoryScore c = {0, 0, 0, 0, 0};
    SQorError e;
    uint32_t code = memory(0, 0, data, tmp, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), -1001, 0,
                           &score, &c, &e);
    Print(argv[i], "memory", code, score, c, e);
    kept = LocaleKept(locale, argv[i]) && kept;
    code = file(0, 0, data, tmp, nullptr, argv[i], -1001, 0, &score, &c, &e);
    Print(argv[i], "file", code, score, c, e);
    kept = LocaleKept(locale, argv[i]) && kept;
  }
  uninit(0);
  dlclose(lib);
  return kept ? 0 : 1;
}
