// The heap of the test programs that measure peaks (see allocprobe.h):
// every block the process takes from the heap and gives back is counted
// while a probe lives, whoever asks for it (operator new, malloc and its
// kin: the engine's strings and GlobalAlloc blocks, the XML library's,
// zlib's). In the build without sanitizers the program's own malloc, free
// and their kin stand in front of the C library's (which supports being
// replaced so) and count the usable size of each block; under a sanitizer
// its allocator calls hooks at every allocation and free, which count the
// size asked for. Either way the figure is what the code holds: neither
// freed blocks kept in a sanitizer's quarantine nor memory the C library
// keeps for later count. The global operator new and delete are plain
// malloc and free, refused after a count while a failure lives.
#include "common/allocprobe.h"

#include <errno.h>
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

// Whether a probe lives: the callers below look before they measure a
// block, so that the heap costs no more than a load while none does.
bool Probing() { return g_probing.load(std::memory_order_relaxed); }

// A block of `size` bytes was taken from the heap while a probe lives.
void Took(size_t size) {
  g_allocated += static_cast<long long>(size);
  const long long held = g_held += static_cast<long long>(size);
  long long peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
}

// A block of `size` bytes went back while a probe lives.
void Gave(size_t size) { g_held -= static_cast<long long>(size); }

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

void MallocHook(const volatile void*, size_t size) {
  if (Probing()) Took(size);
}
// Called before the block is released: its size is still known.
void FreeHook(const volatile void* p) {
  if (p != nullptr && Probing()) Gave(__sanitizer_get_allocated_size(p));
}

void InstallHooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
  (void)installed;
}

}  // namespace

#else

namespace {
void* Counted(void* p) {
  if (p != nullptr && Probing()) Took(malloc_usable_size(p));
  return p;
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

void* malloc(size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }
void free(void* p) {
  if (p != nullptr && Probing()) Gave(malloc_usable_size(p));
  __libc_free(p);
}
void* realloc(void* p, size_t size) {
  const size_t before = p != nullptr && Probing() ? malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, size);
  if (before != 0 && (q != nullptr || size == 0)) Gave(before);  // moved, grown in place or freed
  return Counted(q);
}
void* reallocarray(void* p, size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, bytes);
}
void* memalign(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* valloc(size_t size) { return Counted(__libc_valloc(size)); }
void* pvalloc(size_t size) { return Counted(__libc_pvalloc(size)); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = Counted(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"

namespace {
void InstallHooks() {}
}  // namespace

#endif

namespace {

void* Allocate(size_t size, bool nothrow = false) {
  if (g_failing.load(std::memory_order_relaxed) && (nothrow || !g_onlyNothrow.load()) &&
      g_grantsLeft.fetch_sub(1) <= 0) {
    g_refused = true;
    return nullptr;
  }
  return malloc(size == 0 ? 1 : size);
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
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace telsor_test {

CAllocProbe::CAllocProbe() {
  InstallHooks();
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
