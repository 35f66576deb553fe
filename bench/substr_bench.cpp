// A self-similar key in a Sieve `body :contains` test: the key "-=" x 2000
// followed by "-end", on a message whose body is one long line of "-="
// (a separator rule, a blob), so that every other window of the body passes
// the substring matcher's two-byte filter and then fails thousands of bytes
// later. The search must stay linear in the body however the key repeats
// itself, in every build: with SSE2 (x86-64, the i386 build) and without it
// (a build for a CPU without SSE2, -mno-sse2).
//
// BodyContains/N: the filter script `if body :contains KEY { keep; }` run
// by the engine's message filter on a message file with an N-byte body (the
// key absent, so the whole body is read); each run binds the file afresh,
// so the parse counts too. Substring/N: the matcher alone (CSeekSubstr,
// case-insensitive as `body :contains` compiles its keys) on the same body
// in memory, against glibc's memmem (the two-way algorithm, linear) as the
// peer.
//
//   bash tools/build.sh i386 -DQOR_BENCH=ON
//   build/i386/bin/substr_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "filter/msgfilter.h"
#include "search/seeksubstr.h"
#include "sieve/sievescript.h"

using namespace telsor;

namespace {

std::string Key() {
  std::string key;
  for (int i = 0; i < 2000; ++i) key += "-=";
  return key + "-end";
}

std::string Body(size_t size) {
  std::string body;
  body.reserve(size + 2);
  while (body.size() < size) body += "-=";
  body.resize(size);
  return body;
}

// A message file with the body, removed at the end.
class CMessageFile {
 public:
  explicit CMessageFile(size_t size) {
    char pattern[] = "/tmp/qorsubstrXXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return;
    path_ = pattern;
    const std::string text = "From: a@example.org\r\nSubject: rules\r\n\r\n" + Body(size) + "\r\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) path_.clear();
  }
  ~CMessageFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BodyContains(benchmark::State& state) {
  const CMessageFile file(static_cast<size_t>(state.range(0)));
  CSieveScript script;
  const std::string text = "if body :contains \"" + Key() + "\" { keep; }";
  if (file.path().empty() || script.ParseString(text.c_str(), nullptr) != S_OK) {
    state.SkipWithError("no message file or no script");
    return;
  }
  for (auto _ : state) {
    CMsgFilter filter;
    if (filter.Initialize("/tmp") != S_OK || filter.Execute(script, file.path().c_str(), nullptr) != S_OK) {
      state.SkipWithError("the script failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Substring(benchmark::State& state) {
  const std::string body = Body(static_cast<size_t>(state.range(0)));
  const std::string key = Key();
  CSeekSubstr matcher;
  if (matcher.Compile(key.c_str(), 0, static_cast<DWORD>(key.size())) != S_OK) {
    state.SkipWithError("the key did not compile");
    return;
  }
  for (auto _ : state) {
    DWORD length = 0;
    const DWORD at = matcher.Search(body.data(), static_cast<DWORD>(body.size()), &length);
    if (at != SEEK_NOT_FOUND) state.SkipWithError("a match where there is none");
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void SubstringMemmem(benchmark::State& state) {
  const std::string body = Body(static_cast<size_t>(state.range(0)));
  const std::string key = Key();
  for (auto _ : state) {
    const void* at = memmem(body.data(), body.size(), key.data(), key.size());
    if (at != nullptr) state.SkipWithError("a match where there is none");
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BodyContains)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Substring)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(SubstringMemmem)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
