// A descriptor that takes no more bytes, for the tests of writers: from the
// call on, every write(2) of exactly count bytes in this process writes
// nothing and returns 0, as no file of ours ever does. A seccomp filter does
// it, and it lasts until the process ends: call it in a forked child only
// (forkedchild.h), under an alarm, since a writer that loops on 0 never
// returns. Writes of any other length go on as ever, so the child answers.
//
//   std::string said = telsor_test::RunInChild([] {
//     if (!telsor_test::ZeroLengthWrites(4099)) return std::string(telsor_test::kNoZeroWrites);
//     const std::string text(4099, 'x');
//     return std::to_string(write(1, text.data(), text.size()));   // "0"
//   });
//
// False when the filter cannot be set (no seccomp here): the test skips.
#ifndef TELSOR_TESTS_COMMON_ZEROWRITES_H
#define TELSOR_TESTS_COMMON_ZEROWRITES_H

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace telsor_test {

// What a child says when the filter cannot be set.
constexpr char kNoZeroWrites[] = "no seccomp filter here";

inline bool ZeroLengthWrites(uint32_t count) {
#if defined(__x86_64__)
  const uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
  const uint32_t arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
  const uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // Little-endian: the count's low word comes first, its high word 4 bytes on.
  const uint32_t countLow = static_cast<uint32_t>(offsetof(struct seccomp_data, args[2]));
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(struct seccomp_data, arch))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(struct seccomp_data, nr))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(__NR_write), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, countLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, count, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, countLow + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // Not run, no error number: the call returns 0.
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_ZEROWRITES_H
