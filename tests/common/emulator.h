// Whether this test program runs under qemu's user-mode emulator: the i386
// build on a kernel that cannot start i386 programs itself, where
// tools/install-deps.sh registers qemu-i386-static with binfmt_misc (it does
// so only there, and a registered handler takes every i386 program).
//
//   if (telsor_test::UnderUserModeEmulator())
//     GTEST_SKIP() << "qemu's user-mode emulator ignores an address-space cap";
//
// What the emulator cannot do, so that a test of it means nothing there: it
// accepts an address-space cap (setrlimit RLIMIT_AS) and ignores it, and a
// cap set before a program starts caps the emulator instead; it copies
// sysinfo's figures into 32-bit fields without scaling them; with a timer
// signal arriving every few hundred microseconds while threads run, a
// thread's join fails (EDEADLK). It also translates every instruction, and
// runs several times slower, which no test notices: a cost is only ever
// bounded against another measured in the same run (common/cputime.h). A
// kernel that runs i386 programs runs every test as it is.
#ifndef TELSOR_TESTS_COMMON_EMULATOR_H
#define TELSOR_TESTS_COMMON_EMULATOR_H

#include <stdio.h>
#include <string.h>

namespace telsor_test {

inline bool UnderUserModeEmulator() {
#if defined(__i386__)
  FILE* f = fopen("/proc/sys/fs/binfmt_misc/qemu-i386", "r");
  if (f == nullptr) return false;
  char line[32] = {0};
  const bool enabled = fgets(line, sizeof line, f) != nullptr && strcmp(line, "enabled\n") == 0;
  fclose(f);
  return enabled;
#else
  return false;
#endif
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_EMULATOR_H
