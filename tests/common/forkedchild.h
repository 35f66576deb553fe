// Runs part of a test in a forked child, whose text comes back to the test
// for its assertions. A call that might hang is cut off by an alarm (the
// test fails at once, not at ctest's timeout); a call that needs mounts of
// its own runs in a private mount namespace, where it may mount a small
// tmpfs (a full or a read-only folder) without touching the machine's
// mounts. Private mounts need root and mount namespaces (the end-to-end
// tests' sandboxes need the same): without them PrivateMountAvailable() is
// false and the test skips.
//
//   const std::string folder = "/tmp/qortestXXXX/tmp";
//   if (!telsor_test::PrivateMountAvailable()) GTEST_SKIP() << "needs root and unshare";
//   telsor_test::ChildOptions options;
//   options.privateMount = true;
//   std::string said = telsor_test::RunInChild([&] {
//     if (!telsor_test::MountTmpfs(folder, "1m")) return std::string("no tmpfs");
//     return std::string("mounted");
//   }, options);
//
// The child is a fork of the test program: it sees the test's memory and
// loaded libraries as they were, and leaves with _exit (no destructors, no
// leak report). What it returns is its whole answer; "child failed: ..."
// says it could not give one (its alarm rang, it crashed).
#ifndef TELSOR_TESTS_COMMON_FORKEDCHILD_H
#define TELSOR_TESTS_COMMON_FORKEDCHILD_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace telsor_test {

struct ChildOptions {
  unsigned alarmSeconds = 60;  // the child is killed when it runs longer
  bool privateMount = false;   // in a mount namespace of its own
};

// Waits for the child pid to end, until deadline at most, with no pause of
// its own where the kernel can tell the end (a pidfd), else in steps of
// 10 ms. True with *status (-1 when it could not be waited for) when it
// ended; false when the deadline came first, the child left as it was.
inline bool WaitForChild(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      *status = -1;
      break;
    }
    if (got < 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (watch >= 0) close(watch);
      return false;
    }
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd ended = {watch, POLLIN, 0};
    if (watch >= 0)
      poll(&ended, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    else
      poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 10)));
  }
  if (watch >= 0) close(watch);
  return true;
}

inline std::string RunInChild(const std::function<std::string()>& fn, const ChildOptions& options = ChildOptions()) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed: pipe";
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "child failed: fork";
  }
  if (child == 0) {
    close(fds[0]);
    signal(SIGALRM, SIG_DFL);
    alarm(options.alarmSeconds);
    std::string said;
    if (options.privateMount &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
      said = "child failed: no private mount namespace";
    } else {
      said = fn();
    }
    size_t done = 0;
    while (done < said.size()) {
      const ssize_t n = write(fds[1], said.data() + done, said.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  // The answer is read until its end, or until the child ended: a process
  // that the call forked may still hold the pipe.
  std::string said;
  char buffer[4096];
  int status = 0;
  bool ended = false;
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  for (;;) {
    pollfd ready[2] = {{fds[0], POLLIN, 0}, {watch, POLLIN, 0}};
    const int polled = poll(ready, watch >= 0 ? 2 : 1, watch >= 0 ? -1 : 10);
    if (polled < 0 && errno != EINTR) break;
    if (polled > 0 && (ready[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      // What it wrote before it ended is in the pipe already.
      fcntl(fds[0], F_SETFL, O_NONBLOCK);
      ssize_t n;
      while ((n = read(fds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
      break;
    }
  }
  if (watch >= 0) close(watch);
  close(fds[0]);
  if ((!ended && waitpid(child, &status, 0) != child) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "status " + std::to_string(WEXITSTATUS(status));
    return "child failed: ended by " + how + " after \"" + said + "\"";
  }
  return said;
}

inline bool PrivateMountAvailable() {
  static const bool available = getuid() == 0 && [] {
    ChildOptions options;
    options.privateMount = true;
    return RunInChild([] { return std::string("yes"); }, options) == "yes";
  }();
  return available;
}

// A tmpfs of the given size ("1m") over folder, read-only when asked; in a
// child with a private mount namespace only.
inline bool MountTmpfs(const std::string& folder, const std::string& size, bool readOnly = false) {
  const std::string data = "size=" + size;
  return mount("qortest", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, data.c_str()) == 0;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_FORKEDCHILD_H
