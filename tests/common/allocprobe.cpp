// The global operator new and delete of the test programs that measure
// peaks (see allocprobe.h): plain malloc and free, counted while a probe
// lives, refused after a count while a failure lives.
#include "common/allocprobe.h"

#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

std::atomic<bool> g_probing{false};
std::atomic<long long> g_held{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_allocated{0};
std::atomic<bool> g_failing{false};
std::atomic<long long> g_grantsLeft{0};
std::atomic<bool> g_refused{false};
std::atomic<bool> g_onlyNothrow{false};

void* Allocate(size_t size, bool nothrow = false) {
  if (g_failing.load(std::memory_order_relaxed) && (nothrow || !g_onlyNothrow.load()) &&
      g_grantsLeft.fetch_sub(1) <= 0) {
    g_refused = true;
    return nullptr;
  }
  void* p = malloc(size == 0 ? 1 : size);
  if (p != nullptr && g_probing.load(std::memory_order_relaxed)) {
    const long long usable = static_cast<long long>(malloc_usable_size(p));
    g_allocated += usable;
    const long long held = g_held += usable;
    long long peak = g_peak.load();
    while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
    }
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  if (g_probing.load(std::memory_order_relaxed)) g_held -= static_cast<long long>(malloc_usable_size(p));
  free(p);
}

}  // namespace

void* operator new(size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace telsor_test {

CAllocProbe::CAllocProbe() {
  g_held = 0;
  g_peak = 0;
  g_allocated = 0;
  g_probing = true;
}

CAllocProbe::~CAllocProbe() { g_probing = false; }

size_t CAllocProbe::Peak() const { return static_cast<size_t>(g_peak.load()); }

size_t CAllocProbe::Allocated() const { return static_cast<size_t>(g_allocated.load()); }

CAllocFailure::CAllocFailure(size_t after, bool onlyNothrow) {
  g_grantsLeft = static_cast<long long>(after);
  g_refused = false;
  g_onlyNothrow = onlyNothrow;
  g_failing = true;
}

CAllocFailure::~CAllocFailure() { g_failing = false; }

bool CAllocFailure::Refused() const { return g_refused.load(); }

}  // namespace telsor_test
