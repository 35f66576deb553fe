// Runs a real program with the call shim (common/callshim.c) preloaded: its
// reads of one file can fail part way, or the program is held at a chosen
// read or write until the test has done its part (sent a signal, replaced
// a file), with no sleep and no race: the shim says where it holds.
//
//   telsor_test::ShimSettings hold{"write", "/qorhost.", "hold", 65536};
//   telsor_test::CShimmedRun run(QOR_CALLSHIM, hold, "exec qorhost big.eml >out 2>err");
//   std::string where = run.WaitHeld();    // the temporary file, 64 KiB written
//   run.Signal(SIGTERM);
//   telsor_test::Ending end = run.Wait();  // end.signal == SIGTERM
//
// The command goes to /bin/sh; "exec" makes the program the process that
// Signal reaches. Go() lets a held program go on. The program starts with
// every signal at its default action, whatever the test inherited. A shim that fails reads needs no control:
//
//   telsor_test::ShimSettings cut{"read", "box.mbox", "fail", 5000};
//   RunProgramSplit(telsor_test::ShimPrefix(QOR_CALLSHIM, cut) + "qorhost box.mbox");
//
// Under AddressSanitizer the shim comes before the sanitizer's runtime:
// the settings turn its check of the library order off.
#ifndef TELSOR_TESTS_COMMON_SHIMMEDRUN_H
#define TELSOR_TESTS_COMMON_SHIMMEDRUN_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace telsor_test {

struct ShimSettings {
  std::string call;    // "read" or "write"
  std::string path;    // a part of the watched descriptors' paths
  std::string action;  // "fail" or "hold"
  unsigned long long after = 0;  // bytes that go through first
};

// The asan option that lets a preloaded library stand first.
inline std::string AsanOptionsWithShim() {
  const char* options = getenv("ASAN_OPTIONS");
  return std::string(options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
         "verify_asan_link_order=0";
}

// The environment of a shimmed program, put in front of a shell command.
// With `shimWord`, the shim's path is that shell word as it stands (a
// path the shell expands, "\"$L/libqortest_callshim.so\""); otherwise
// `shim` quoted.
inline std::string ShimPrefix(const std::string& shim, const ShimSettings& s, bool shimWord = false) {
  return "LD_PRELOAD=" + (shimWord ? shim : "'" + shim + "'") + " ASAN_OPTIONS='" + AsanOptionsWithShim() +
         "' QOR_SHIM_CALL=" + s.call + " QOR_SHIM_PATH='" + s.path + "' QOR_SHIM_ACTION=" + s.action +
         " QOR_SHIM_AFTER=" + std::to_string(s.after) + " ";
}

// How a program ended: its exit status, or the signal that ended it.
struct Ending {
  int status = -1;  // -1 when a signal ended it (or it could not be waited for)
  int signal = 0;
  bool blocked = false;  // still running at the limit of the wait, and killed
};

class CShimmedRun {
 public:
  // stdoutTo: a descriptor to be the program's standard output (-1: the
  // test's, or what the command says).
  CShimmedRun(const std::string& shim, const ShimSettings& s, const std::string& command, int stdoutTo = -1)
      : m_command(command) {
    int ready[2], go[2];
    if (pipe(ready) != 0) return;
    if (pipe(go) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      close(go[1]);
      if (stdoutTo >= 0) dup2(stdoutTo, STDOUT_FILENO);
      for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setenv("LD_PRELOAD", shim.c_str(), 1);
      setenv("ASAN_OPTIONS", AsanOptionsWithShim().c_str(), 1);
      setenv("QOR_SHIM_CALL", s.call.c_str(), 1);
      setenv("QOR_SHIM_PATH", s.path.c_str(), 1);
      setenv("QOR_SHIM_ACTION", s.action.c_str(), 1);
      setenv("QOR_SHIM_AFTER", std::to_string(s.after).c_str(), 1);
      setenv("QOR_SHIM_READY_FD", std::to_string(ready[1]).c_str(), 1);
      setenv("QOR_SHIM_GO_FD", std::to_string(go[0]).c_str(), 1);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    close(go[0]);
    m_ready = ready[0];
    m_go = go[1];
  }
  ~CShimmedRun() {
    if (m_pid > 0 && !m_waited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_ready >= 0) close(m_ready);
    if (m_go >= 0) close(m_go);
  }
  CShimmedRun(const CShimmedRun&) = delete;
  CShimmedRun& operator=(const CShimmedRun&) = delete;

  pid_t Pid() const { return m_pid; }

  // The path at which the program is held; "" when it ended first, or gave
  // no word within the limit (a hang: the test fails, it does not wait on,
  // and a line on standard error says so).
  std::string WaitHeld(int seconds = 120) {
    std::string path;
    const time_t until = time(nullptr) + seconds;
    while (m_ready >= 0) {
      pollfd p = {m_ready, POLLIN, 0};
      const int left = static_cast<int>(until - time(nullptr));
      const int n = left <= 0 ? 0 : poll(&p, 1, left * 1000);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        fprintf(stderr, "blocked: the program gave no word of its held call within %d s: %s\n", seconds,
                m_command.c_str());
        return "";
      }
      if (n < 0) return "";
      char c;
      const ssize_t got = read(m_ready, &c, 1);
      if (got <= 0) return "";
      if (c == '\n') return path;
      path += c;
    }
    return "";
  }

  // Lets a held program go on.
  void Go() {
    if (m_go >= 0) close(m_go);
    m_go = -1;
  }

  void Signal(int sig) { kill(m_pid, sig); }

  // Waits for the end (a program that outlives the limit is killed, and a
  // line on standard error says so).
  Ending Wait(int seconds = 120) {
    Ending end;
    if (m_pid <= 0) return end;
    int status = 0;
    const time_t until = time(nullptr) + seconds;
    for (;;) {
      const pid_t got = waitpid(m_pid, &status, WNOHANG);
      if (got == m_pid) break;
      if (got < 0 && errno != EINTR) return end;
      if (time(nullptr) >= until) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        end.blocked = true;
        fprintf(stderr, "blocked: the program had not ended after %d s, and was killed: %s\n", seconds,
                m_command.c_str());
        break;
      }
      const timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    m_waited = true;
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
  }

 private:
  std::string m_command;
  pid_t m_pid = -1;
  int m_ready = -1;
  int m_go = -1;
  bool m_waited = false;
};

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_SHIMMEDRUN_H
