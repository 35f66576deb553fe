// The file form of the exported spam test against the memory form, its
// peer, on the same bytes and the same engine instance: whole calls of
// QorEngineSpamTestFile on a message file and QorEngineSpamTestMemory on
// its bytes. Messages above the parser's 4 MiB limit are scanned from the
// file; their every piece is read again while the part tree is filled, so
// the cost of a read is what this shows:
//
//   nested:   100,000 levels of multipart/mixed (7 MB); the scan searches
//             each of the 255 levels it takes in for its boundary through
//             the rest of the message;
//   bigpart:  a 5 MiB text part beside a small one (kept in a temporary
//             file by both forms).
//
// Before any timing a gate checks that both forms give code 0 and the same
// score. The data folder holds an empty catalogue and no model (the parse
// is what differs; the metric scores alike).
//
//   bash bench/setup.sh && bash tools/build.sh normal -DQOR_BENCH=ON
//   build/normal/bin/filemessage_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "include/qorengine.h"

namespace {

std::string Nested(int levels) {
  std::string m = "From: a@example.org\r\nTo: b@example.org\r\nSubject: nested\r\nMIME-Version: 1.0\r\n";
  for (int i = 0; i < levels; ++i) {
    const std::string b = "b" + std::to_string(i);
    m += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
  }
  m += "Content-Type: text/plain\r\n\r\nbuy cheap pills now the best offer of the year click here\r\n";
  for (int i = levels - 1; i >= 0; --i) m += "--b" + std::to_string(i) + "--\r\n";
  return m;
}

std::string BigPart() {
  std::string m = "From: Shop <shop@example.com>\r\nTo: bob@example.org\r\nSubject: offer\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                  "see below\r\n--b\r\nContent-Type: text/plain\r\n\r\n";
  while (m.size() < (5u << 20)) m += "buy cheap pills now the best offer of the year click here to order today\r\n";
  return m + "--b--\r\n";
}

struct Setup {
  std::string folder, data, temp, messages[2], paths[2];
  ~Setup() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

const Setup& Prepare() {
  static Setup made;
  static Setup* setup = nullptr;
  if (setup != nullptr) return *setup;
  setup = &made;
  const char* t = getenv("TMPDIR");
  std::string pattern = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/filemessageXXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    fprintf(stderr, "no temporary folder\n");
    exit(2);
  }
  setup->folder = pattern;
  setup->data = setup->folder + "/data";
  setup->temp = setup->folder + "/tmp";
  mkdir(setup->data.c_str(), 0755);
  mkdir(setup->temp.c_str(), 0755);
  std::ofstream(setup->data + "/SieveCatalog.xml") << "<?xml version=\"1.0\"?>\n<SieveScripts USN=\"1\">\n</SieveScripts>\n";
  setup->messages[0] = Nested(100000);
  setup->messages[1] = BigPart();
  for (int i = 0; i < 2; ++i) {
    setup->paths[i] = setup->folder + "/m" + std::to_string(i) + ".eml";
    std::ofstream(setup->paths[i], std::ios::binary) << setup->messages[i];
  }
  return *setup;
}

uint32_t Memory(const Setup& s, int i, int32_t* score) {
  SQorError error;
  return QorEngineSpamTestMemory(0, 0, s.data.c_str(), s.temp.c_str(), nullptr, s.messages[i].data(),
                                 static_cast<uint32_t>(s.messages[i].size()), 1000, 0, score, nullptr, &error);
}

uint32_t File(const Setup& s, int i, int32_t* score) {
  SQorError error;
  return QorEngineSpamTestFile(0, 0, s.data.c_str(), s.temp.c_str(), nullptr, s.paths[i].c_str(), 1000, 0, score,
                               nullptr, &error);
}

// The gate: both forms answer 0 with the same score.
void Gate(benchmark::State& state, const Setup& s, int i) {
  int32_t a = 0, b = 0;
  const uint32_t ra = Memory(s, i, &a), rb = File(s, i, &b);
  if (ra != 0 || rb != 0 || a != b) state.SkipWithError("the two forms disagree");
}

void SpamTest(benchmark::State& state, bool fromFile) {
  const Setup& s = Prepare();
  const int i = static_cast<int>(state.range(0));
  Gate(state, s, i);
  int32_t score = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fromFile ? File(s, i, &score) : Memory(s, i, &score));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.messages[i].size()));
  state.SetLabel(i == 0 ? "nested" : "bigpart");
}

void FileForm(benchmark::State& state) { SpamTest(state, true); }
void MemoryForm(benchmark::State& state) { SpamTest(state, false); }

}  // namespace

BENCHMARK(FileForm)->Name("SpamTest/file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemoryForm)->Name("SpamTest/memory")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
