// QorEngineGetVersion over a data folder whose "QorDat.bin" holds one line
// of 1 to 8 MiB before its "UpdateNumber": the INI reader takes the line in
// 511-byte pieces, and the time per byte stays flat as the line grows (it
// grew with the line while each piece copied the whole line again).
//
//   version_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// bytes_per_second is the rate over the file; a linear reader keeps it the
// same for every length.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "include/qorengine.h"

namespace {

// A data folder of its own for each length: "QorDat.bin" with a comment
// line of length bytes, then the update number 7.
std::string Folder(long length) {
  char pattern[] = "/tmp/versionbenchXXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  const std::string dir = pattern;
  FILE* f = fopen((dir + "/QorDat.bin").c_str(), "w");
  if (f == nullptr) abort();
  const std::string line = "Comment=" + std::string(static_cast<size_t>(length), 'x') + "\n";
  fwrite(line.data(), 1, line.size(), f);
  fputs("[Information]\nUpdateNumber=7\n", f);
  fclose(f);
  return dir;
}

void BM_VersionWithALongLine(benchmark::State& state) {
  const std::string dir = Folder(state.range(0));
  for (auto _ : state) {
    SQorVersionInfo version;
    SQorError error;
    if (QorEngineGetVersion(0, 0, dir.c_str(), 0, 0, &version, &error) != 0 || version.scriptUpdate != 7)
      state.SkipWithError("no update number read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  remove((dir + "/QorDat.bin").c_str());
  rmdir(dir.c_str());
}

}  // namespace

BENCHMARK(BM_VersionWithALongLine)->Arg(1 << 20)->Arg(2 << 20)->Arg(4 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
