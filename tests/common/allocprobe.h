// How much memory a piece of code holds at its peak, and how much it asks
// for in all: the test program stands in front of the heap (allocprobe.cpp,
// linked into the programs that use this header) and counts, while a probe
// lives, the bytes of the blocks handed out and not yet given back, and
// every byte handed out. Every block is seen, whoever asks for it: operator
// new, malloc and its kin (the engine's strings, containers, objects and
// GlobalAlloc blocks, the XML library's, zlib's). The figure is what the
// code holds, in every build alike: not the pages the process keeps, which
// the allocator's free lists and a sanitizer's quarantine of freed blocks
// swell, nor what earlier calls left behind. So a bound on memory is the
// peak of one call under a probe of its own, never a resident size:
//
//   telsor_test::CAllocProbe probe;
//   s.Serialize(&fourBytes, 0);             // claims 2 GiB, holds 4 bytes
//   EXPECT_LT(probe.Peak(), 1u << 20);
//   EXPECT_LT(probe.Allocated(), 1u << 20); // nor took and gave back more
//
//   EXPECT_LT(telsor_test::PeakOf([&] { Load(record); }), 1u << 20);  // the same, for one call
//
// Allocated() tells copying work apart from holding: text grown to n bytes
// by exact-size steps asks for about n * n / (2 * step) bytes, grown by
// doubling for at most 2 n.
//
// The global operator new runs out of memory on demand: while a failure
// lives, every allocation after the first few is refused (the throwing
// forms throw std::bad_alloc, the nothrow forms give null), so a test can
// walk the point where memory runs out through a call:
//
//   HRESULT last = telsor_test::WalkAllocationFailures(
//       [] {},                                               // before each run
//       [&] { return script.ParseString(text, nullptr); },   // refused from a point
//       [](HRESULT hr, size_t after) { EXPECT_EQ(hr, E_OUTOFMEMORY) << after; });
//   EXPECT_EQ(last, S_OK);   // the run that had enough memory
//
// Only operator new is refused; malloc called directly always gets its
// memory. One probe or failure at a time, on one thread.
#ifndef TELSOR_TESTS_COMMON_ALLOCPROBE_H
#define TELSOR_TESTS_COMMON_ALLOCPROBE_H

#include <stddef.h>

#include <utility>

namespace telsor_test {

class CAllocProbe {
 public:
  CAllocProbe();
  ~CAllocProbe();
  CAllocProbe(const CAllocProbe&) = delete;
  CAllocProbe& operator=(const CAllocProbe&) = delete;

  // The most bytes held at once since the probe was made (blocks made
  // before it and freed meanwhile do not count against it).
  size_t Peak() const;
  // The bytes handed out since the probe was made, given back or not.
  size_t Allocated() const;
};

class CAllocFailure {
 public:
  // Allocations after the first 'after' ones fail until the object goes;
  // with onlyNothrow, only those of the nothrow forms (the engine's own
  // strings and the XML library's memory manager ask so), while code that
  // expects a throw gets its memory.
  explicit CAllocFailure(size_t after, bool onlyNothrow = false);
  ~CAllocFailure();
  CAllocFailure(const CAllocFailure&) = delete;
  CAllocFailure& operator=(const CAllocFailure&) = delete;

  // Whether an allocation was refused.
  bool Refused() const;
};

// The most bytes call() holds at once, under a probe of its own.
template <class Call>
size_t PeakOf(Call&& call) {
  CAllocProbe probe;
  call();
  return probe.Peak();
}

// Runs before(), then call() with allocations refused after 0, 1, ... 63
// of them, then in steps of a sixteenth more, until a run meets no
// refusal; after each run that met one, onRefused(its result, the
// allocations it was granted). The result of the run with enough memory;
// *needed (when given) the number of allocations granted to it, at least
// all that it made.
template <class Before, class Call, class OnRefused>
auto WalkAllocationFailures(Before&& before, Call&& call, OnRefused&& onRefused, bool onlyNothrow = false,
                            size_t* needed = nullptr) {
  for (size_t after = 0;; after += after < 64 ? 1 : after / 16) {
    before();
    bool refused;
    auto result = [&] {
      CAllocFailure failure(after, onlyNothrow);
      auto r = call();
      refused = failure.Refused();
      return r;
    }();
    if (!refused) {
      if (needed != nullptr) *needed = after;
      return result;
    }
    onRefused(std::move(result), after);
  }
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_ALLOCPROBE_H
