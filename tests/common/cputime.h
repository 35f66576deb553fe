// CPU time of the calling thread, for tests that bound the cost of an
// operation: unlike wall-clock time it does not grow when the machine is
// busy with other work. A bound is best a growth ratio: the cost of a large
// input against a small one measured in the same run, which holds however
// fast the machine, the build or the emulator runs.
//
//   // 64 KiB cost at most 4 times what 16 x 4 KiB would: linear, not quadratic
//   // (which would be 16 x 16 times).
//   EXPECT_LT(telsor_test::GrowthRatio([] { Parse(std::string(4096, 'a')); },
//                                      [] { Parse(std::string(65536, 'a')); }), 16 * 4);
#ifndef TELSOR_TESTS_COMMON_CPUTIME_H
#define TELSOR_TESTS_COMMON_CPUTIME_H

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

class CCpuTimer {
 public:
  CCpuTimer() : m_start(Now()) {}
  double Seconds() const { return Now() - m_start; }
  static double Now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

 private:
  double m_start;
};

namespace telsor_test {

// The least CPU time a batch of calls is measured over. Below a millisecond
// the thread's clock mostly measures the machine's noise (a page fault, a
// cache flush); a batch stands well above it in every build, so that a call
// of a few microseconds is timed as truly as one of a second.
constexpr double kCpuBatchSeconds = 0.02;

// The CPU time of one call of `f`: calls are made in batches of as many as
// take at least kCpuBatchSeconds, and the least of `runs` batches, divided
// by its calls, is the cost. `f` must do the same work on every call.
template <class F>
double CpuSecondsPerCall(F f, int runs = 3) {
  long calls = 1;
  double least = 0;
  for (int run = 0; run < runs;) {
    CCpuTimer timer;
    for (long call = 0; call < calls; ++call) f();
    const double seconds = timer.Seconds();
    if (seconds < kCpuBatchSeconds) {
      // Too short a batch to tell from noise: the next is made long enough,
      // by this one's pace, to pass the floor by half again.
      const double wanted = 1.5 * kCpuBatchSeconds / (seconds > 1e-7 ? seconds : 1e-7) * static_cast<double>(calls);
      calls = wanted > 2.0 * static_cast<double>(calls) ? static_cast<long>(wanted) : 2 * calls;
      continue;
    }
    const double each = seconds / static_cast<double>(calls);
    if (run == 0 || each < least) least = each;
    ++run;
  }
  return least;
}

// While one lives, memory the calls free stays in the process: the C
// library would otherwise hand a large block back to the system at every
// free and map it again at the next call, page by page, and the price of a
// page fault on a loaded machine swings by several times, so that a large
// input's cost would be the machine's more than the code's. The library's
// starting thresholds (128 KiB) are set again at the end.
class CKeptFreedMemory {
 public:
  CKeptFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 16 << 20);  // the most a 32-bit build takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  ~CKeptFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
  }
  CKeptFreedMemory(const CKeptFreedMemory&) = delete;
  CKeptFreedMemory& operator=(const CKeptFreedMemory&) = delete;
};

// How many times the CPU time of a call of `large` exceeds that of a call
// of `small`, each measured by CpuSecondsPerCall with freed memory kept: a
// small input that runs in microseconds is repeated until its cost is seen,
// so that the ratio still shows how the cost grows.
template <class Small, class Large>
double GrowthRatio(Small small, Large large) {
  const CKeptFreedMemory kept;
  const double base = CpuSecondsPerCall(small);
  return CpuSecondsPerCall(large) / base;
}

// How often the calling thread has given up the processor of its own
// accord: each sleep or blocking wait counts one, while a busy machine
// taking the processor away counts elsewhere. A call that must not wait
// for anything is shown by the count it adds, whatever the machine's speed:
//
//   const long before = telsor_test::VoluntaryWaits();
//   Fetch();                                        // must not sleep
//   EXPECT_LT(telsor_test::VoluntaryWaits() - before, 20);
inline long VoluntaryWaits() {
  rusage usage;
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_CPUTIME_H
