// Movable memory handles (allocation, locking, reallocation, freeing, bad
// handles) and the memory status read from /proc/meminfo.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/sysinfo.h>

#include <string>

#include "common/emulator.h"
#include "foundation/globalmem.h"
#include "foundation/win32.h"

using namespace telsor;

namespace {

// Each case pairs fixed or movable allocation with zeroed or unzeroed contents: GPTR is fixed and
// zeroed, GHND movable and zeroed.
TEST(MemoryHandles, AllocLockReallocFree) {
  struct Case {
    UINT flags;
    bool movable;
    bool zero;
  } cases[] = {{GMEM_FIXED, false, false}, {GPTR, false, true}, {GMEM_MOVEABLE, true, false}, {GHND, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    HGLOBAL h = GlobalAlloc(c.flags, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    BYTE* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p == h, !c.movable);  // a fixed block's handle is its address
    if (c.zero) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 100), std::string(100, '\0'));
    }
    memset(p, 'q', 100);
    // After a single lock, unlocking brings the lock count back to 0.
    EXPECT_EQ(GlobalUnlock(h), 0);
    // Growing to 5000 bytes with GMEM_ZEROINIT keeps a movable block's handle. A fixed block is
    // refused unless GMEM_MOVEABLE is added, as the second call does.
    HGLOBAL grown = GlobalReAlloc(h, 5000, GMEM_ZEROINIT);
    if (c.movable) {
      EXPECT_EQ(grown, h);  // a movable block keeps its handle
    } else {
      EXPECT_EQ(grown, nullptr);  // a fixed block may not move unless allowed
      grown = GlobalReAlloc(h, 5000, GMEM_MOVEABLE | GMEM_ZEROINIT);
    }
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(GlobalSize(grown), 5000u);
    p = static_cast<BYTE*>(GlobalLock(grown));
    // The first 100 bytes keep their 'q' fill across the move, and the 4900 bytes gained must be
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 100), std::string(100, 'q'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p) + 100, 4900), std::string(4900, '\0'));
    GlobalUnlock(grown);
    HGLOBAL shrunk = GlobalReAlloc(grown, 10, 0);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(GlobalSize(shrunk), 10u);
    // GlobalFree returns null when it succeeds.
    EXPECT_EQ(GlobalFree(shrunk), nullptr);
  }
}

TEST(MemoryHandles, LockCountsAndBadHandles) {
  // LHND with size 0 still gives a real handle.
  HGLOBAL h = LocalAlloc(LHND, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LocalSize(h), 0u);
  EXPECT_NE(LocalLock(h), nullptr);  // an empty block still has an address
  EXPECT_NE(LocalLock(h), nullptr);
  EXPECT_EQ(LocalReAlloc(h, 64, 0), nullptr);  // locked: may not move
  EXPECT_EQ(LocalUnlock(h), 1);                // still locked once
  EXPECT_EQ(LocalUnlock(h), 0);
  // The unlock that reaches a count of 0 leaves no error set.
  EXPECT_EQ(GetLastError(), 0u);
  // Once unlocked the block may move again, and it keeps its handle.
  EXPECT_EQ(LocalReAlloc(h, 64, LMEM_ZEROINIT), h);
  EXPECT_EQ(LocalFree(h), nullptr);

  // A null handle makes each call fail: Lock sets ERROR_INVALID_PARAMETER, Size gives 0, and
  // ReAlloc and Unlock return null and 0.
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GlobalSize(nullptr), 0u);
  EXPECT_EQ(GlobalReAlloc(nullptr, 1, 0), nullptr);
  EXPECT_EQ(GlobalUnlock(nullptr), 0);
  int notAHandle[16] = {0};
  // A pointer into the middle of an int array is not a handle. GlobalFree returns it unchanged,
  // its failure value.
  EXPECT_EQ(GlobalFree(&notAHandle[8]), &notAHandle[8]);
  EXPECT_EQ(GlobalAlloc(0x1000, 10), nullptr);  // unknown flag bits
}

// Figures are kB × 1024, capped at 0xFFFFFFFF. Small case: total 1000000 kB gives 1024000000. With
// no MemAvailable line, available is free + buffers + cached = 400000 kB = 409600000, so the load
// is 60. The page file adds swap: (1000000 + 2000000) × 1024 = 3072000000. Big case: the total of
// 16777216000 is capped, and the load is 75.
TEST(MemoryStatus, ParsesMeminfoAndSaturates) {
  const char* big =
      "MemTotal:       16384000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:    4096000 kB\n"
      "Buffers:           10000 kB\n"
      "Cached:          2000000 kB\n"
      "SwapTotal:       1000000 kB\n"
      "SwapFree:         500000 kB\n";
  const char* small =
      "MemTotal:         1000000 kB\n"
      "MemFree:           100000 kB\n"
      "Buffers:            50000 kB\n"
      "Cached:            250000 kB\n"
      "SwapTotal:        2000000 kB\n"
      "SwapFree:         2000000 kB\n";
  struct Case {
    const char* text;
    BOOL ok;
    DWORD load, totalPhys, availPhys, totalPage, availPage;
  } cases[] = {
      {big, 1, 75, 0xFFFFFFFFu, 4194304000u, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {small, 1, 60, 1024000000u, 409600000u, 3072000000u, 2457600000u},
      {"MemFree: 10 kB\n", 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MEMORYSTATUS st;
    // The 0x77 fill shows every field was written, even when parsing fails without MemTotal.
    memset(&st, 0x77, sizeof st);
    EXPECT_EQ(MemoryStatusFromMeminfo(c.text, &st), c.ok);
    EXPECT_EQ(st.dwLength, sizeof st);
    EXPECT_EQ(st.dwMemoryLoad, c.load);
    EXPECT_EQ(st.dwTotalPhys, c.totalPhys);
    EXPECT_EQ(st.dwAvailPhys, c.availPhys);
    EXPECT_EQ(st.dwTotalPageFile, c.totalPage);
    EXPECT_EQ(st.dwAvailPageFile, c.availPage);
  }
}

// The kernel's total from sysinfo is capped at 0xFFFFFFFF the same way before comparing.
TEST(MemoryStatus, MatchesTheKernelsFigure) {
  if (telsor_test::UnderUserModeEmulator())
    GTEST_SKIP() << "qemu's user-mode emulator cuts sysinfo's figures to 32 bits without scaling them";
  struct sysinfo info;
  ASSERT_EQ(sysinfo(&info), 0);
  unsigned long long total = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
  MEMORYSTATUS st;
  GlobalMemoryStatus(&st);
  EXPECT_EQ(st.dwLength, sizeof st);
  DWORD expected = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(total);
  // /proc/meminfo counts in kB: allow the rounding.
  EXPECT_LE(expected - st.dwTotalPhys, 1024u);
  EXPECT_LE(st.dwAvailPhys, st.dwTotalPhys);
  MEMORYSTATUS again;
  GlobalMemoryStatus(&again);  // within the second: the cached figures
  // The two snapshots must match byte for byte.
  EXPECT_EQ(memcmp(&st, &again, sizeof st), 0);
}

}  // namespace
