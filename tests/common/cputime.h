// CPU time of the calling thread, for tests that bound the cost of an
// operation: unlike wall-clock time it does not grow when the machine is
// busy with other work. A bound is a ratio of costs measured in the same
// run, which holds however fast the machine, the build or the emulator
// runs: the cost of an input against a reference that holds alike in
// memory (the same bytes, the same table), timed in turns, so that a step
// in the machine's caches, the price of its page faults or a neighbour
// that grows busy moves both sides alike, and only what the code does
// differently shows. A cost is never timed alone: a figure taken at another
// moment, or of another size, measures the machine as much as the code.
//
//   // A line ten times as long costs about what ten lines do: linear (1x),
//   // where copying the line for every piece would cost about 10x.
//   EXPECT_LT(telsor_test::GrowthRatio([] { Parse(TenLinesOf(100000)); },
//                                      [] { Parse(OneLineOf(1000000)); }), 3);
#ifndef TELSOR_TESTS_COMMON_CPUTIME_H
#define TELSOR_TESTS_COMMON_CPUTIME_H

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <type_traits>
#include <vector>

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

// Batches of calls of `f`, each timed alone: the first batches grow until
// one lasts at least kCpuBatchSeconds; the cost of a call is the least of
// the batches that did, divided by its calls. `f` must do the same work on
// every call.
template <class F>
class CCallBatches {
 public:
  explicit CCallBatches(F& f) : m_f(f) {}
  // Times one batch long enough to count.
  void Run() {
    for (;;) {
      CCpuTimer timer;
      for (long call = 0; call < m_calls; ++call) m_f();
      const double seconds = timer.Seconds();
      const double calls = static_cast<double>(m_calls);
      if (seconds < kCpuBatchSeconds) {
        // Too short a batch to tell from noise: the next is made long
        // enough, by this one's pace, to pass the floor by half again.
        const double wanted = 1.5 * kCpuBatchSeconds / (seconds > 1e-7 ? seconds : 1e-7) * calls;
        m_calls = wanted > 2.0 * calls ? static_cast<long>(wanted) : 2 * m_calls;
        continue;
      }
      if (m_least < 0 || seconds / calls < m_least) m_least = seconds / calls;
      return;
    }
  }
  // The CPU time of one call: the least over the batches run.
  double Least() const { return m_least; }

 private:
  F& m_f;
  long m_calls = 1;
  double m_least = -1;
};

// While one lives, memory the calls free stays in the process: the C
// library would otherwise hand a large block back to the system at every
// free and map it again at the next call, page by page, and the price of a
// page fault on a loaded machine swings by several times, so that a large
// input's cost would be the machine's more than the code's. Every block,
// however large, comes from the heap (no block of its own mapped apart,
// which a threshold alone would still allow past 16 MiB in a 32-bit build
// and 32 MiB in a 64-bit one), and the heap's top is never given back. The
// library's starting settings (blocks of 128 KiB and more mapped apart, at
// most 65,536 of them) are set again at the end.
class CKeptFreedMemory {
 public:
  CKeptFreedMemory() {
    if (Depth()++ > 0) return;  // an outer one keeps it already
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  ~CKeptFreedMemory() {
    if (--Depth() > 0) return;
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
  }
  CKeptFreedMemory(const CKeptFreedMemory&) = delete;
  CKeptFreedMemory& operator=(const CKeptFreedMemory&) = delete;

 private:
  static int& Depth() {
    static int depth = 0;
    return depth;
  }
};

// How many times the CPU time of a call of `large` exceeds that of a call
// of `small`, each the least of `runs` batches (CCallBatches), with freed
// memory kept: a small input that runs in microseconds is repeated until
// its cost is seen. The two sides' batches take turns, so that a machine
// that grows busier or quieter meanwhile weighs on both alike.
template <class Small, class Large>
double GrowthRatio(Small small, Large large, int runs = 3) {
  const CKeptFreedMemory kept;
  CCallBatches<Small> base(small);
  CCallBatches<Large> measured(large);
  for (int run = 0; run < runs; ++run) {
    base.Run();
    measured.Run();
  }
  return measured.Least() / base.Least();
}

// How many times the CPU time of call(whole) exceeds that of call(piece)
// for every piece in turn, the pieces' results kept until the last is made
// (call may return nothing): where the pieces hold the bytes of the whole
// (n distinct copies of an input a nth its size), both sides read the same
// bytes and make about as much, and hold alike in memory. A cost linear in
// the input is about 1x, one quadratic in it about n times: the bound lies
// between, whatever the machine's caches and the price of its page faults.
//
//   // 16 x 16 KiB against 256 KiB of the same construct: linear 1x,
//   // quadratic 16x.
//   const std::vector<std::string> pieces(16, Repeat("<!--x>", 16 << 10));
//   EXPECT_LT(telsor_test::WholeAgainstPieces(Repeat("<!--x>", 256 << 10), pieces,
//                                             [](const std::string& html) { return Convert(html); }), 4);
template <class Input, class Call>
double WholeAgainstPieces(const Input& whole, const std::vector<Input>& pieces, Call call, int runs = 5) {
  using Result = decltype(call(whole));
  auto eachPiece = [&] {
    if constexpr (std::is_void_v<Result>) {
      for (const Input& piece : pieces) call(piece);
    } else {
      std::vector<Result> kept;
      kept.reserve(pieces.size());
      for (const Input& piece : pieces) kept.push_back(call(piece));
    }
  };
  return GrowthRatio(eachPiece, [&] { call(whole); }, runs);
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
