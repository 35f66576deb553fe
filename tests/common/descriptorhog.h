// Runs a process short of file descriptors, for tests of what a call does
// when its next open fails with EMFILE: the soft limit is lowered to a
// little above the highest descriptor in use, every free number below it
// is taken, and then `left` of them are given back. The object's end closes
// what it took and restores the limit.
//
//   {
//     telsor_test::CDescriptorHog hog(2);   // two opens succeed, the third fails
//     ASSERT_TRUE(hog.Ready());
//     Call();
//   }                                       // descriptors and limit as before
//
// Process-wide: use it only while no other thread opens files.
//
// UndefinedBehaviorSanitizer's type checks open a pipe of their own to look
// at memory; without a free descriptor they take the objects they cannot
// look at for objects of the wrong type. A test that runs code with
// polymorphic objects out of descriptors skips under it:
//
//   if (telsor_test::TypeChecksNeedDescriptors()) GTEST_SKIP() << "...";
#ifndef TELSOR_TESTS_COMMON_DESCRIPTORHOG_H
#define TELSOR_TESTS_COMMON_DESCRIPTORHOG_H

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace telsor_test {

// Whether UndefinedBehaviorSanitizer's type checks run in this process.
inline bool TypeChecksNeedDescriptors() {
  return dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr;
}

class CDescriptorHog {
 public:
  explicit CDescriptorHog(int left) {
    if (getrlimit(RLIMIT_NOFILE, &m_old) != 0) return;
    const int highest = HighestOpen();
    if (highest < 0) return;
    struct rlimit lowered = m_old;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1 + 64;
    if (lowered.rlim_cur > m_old.rlim_cur || setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    m_lowered = true;
    const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (first < 0) return;
    m_taken.push_back(first);
    for (;;) {
      const int fd = fcntl(first, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        if (errno != EMFILE) return;
        break;
      }
      m_taken.push_back(fd);
    }
    for (int i = 0; i < left; ++i) {
      if (m_taken.empty()) return;
      close(m_taken.back());
      m_taken.pop_back();
    }
    m_ready = true;
  }
  ~CDescriptorHog() {
    for (int fd : m_taken) close(fd);
    if (m_lowered) setrlimit(RLIMIT_NOFILE, &m_old);
  }
  CDescriptorHog(const CDescriptorHog&) = delete;
  CDescriptorHog& operator=(const CDescriptorHog&) = delete;

  bool Ready() const { return m_ready; }

 private:
  static int HighestOpen() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int highest = -1;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      const int fd = atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd != own && fd > highest) highest = fd;
    }
    closedir(dir);
    return highest;
  }

  struct rlimit m_old = {};
  bool m_lowered = false;
  bool m_ready = false;
  std::vector<int> m_taken;
};

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_DESCRIPTORHOG_H
