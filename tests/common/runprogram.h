// Runs a program through the shell and takes what it wrote to its standard
// output, for tests of the command-line tools and for the outside programs
// that serve as oracles.
//
//   telsor_test::ProgramRun run = telsor_test::RunProgram("printf 'a\\nb\\n'; exit 3");
//   EXPECT_EQ(run.status, 3);
//   EXPECT_EQ(run.output, "a\nb\n");
//   EXPECT_EQ(telsor_test::Lines(run.output), (std::vector<std::string>{"a", "b"}));
//
// The command is given to /bin/sh as it is (quote file names yourself; add
// " 2>&1" to take the standard error too). status is the exit status, or -1
// when the shell could not be started or the program ended by a signal.
// RunProgramSplit takes the standard error apart, into errors:
//
//   telsor_test::ProgramRun run = telsor_test::RunProgramSplit("echo out; echo err >&2");
//   EXPECT_EQ(run.output, "out\n");
//   EXPECT_EQ(run.errors, "err\n");
//
// A run that a fault would hold (a program handed a FIFO, a peer that never
// answers) has a limit of its own: past it the program and everything it
// started are killed, blocked is set, status is -1 and the output ends with
// a line that says so, so that the test fails at once, naming the cause, in
// place of holding the run until ctest's time limit. The limit is a safety
// net far above any sound run:
//
//   telsor_test::ProgramRun run = telsor_test::RunProgram("mimedump fifo", telsor_test::kProgramNetSeconds);
//   EXPECT_EQ(run.status, 1) << run.output;   // on a block: "blocked: the program had not ended after 60 s"
#ifndef TELSOR_TESTS_COMMON_RUNPROGRAM_H
#define TELSOR_TESTS_COMMON_RUNPROGRAM_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "forkedchild.h"

namespace telsor_test {

struct ProgramRun {
  int status = -1;
  std::string output;
  std::string errors;    // RunProgramSplit only
  bool blocked = false;  // still running at its limit, and killed
};

// The limit of a run that a fault would hold: a program that must give up
// by itself ends within it, on any machine, by orders of magnitude.
constexpr unsigned kProgramNetSeconds = 60;

// The words that end the output of a run killed at its limit.
inline std::string BlockedLine(unsigned limitSeconds) {
  return "blocked: the program had not ended after " + std::to_string(limitSeconds) + " s\n";
}

// With limitSeconds (0: none), the shell runs in a process group of its
// own, which is killed whole at the limit; what was written until then is
// kept.
inline ProgramRun RunProgram(const std::string& command, unsigned limitSeconds = 0) {
  ProgramRun run;
  if (limitSeconds == 0) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return run;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) run.output.append(buffer, n);
    const int status = pclose(p);
    run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (child == 0) {
    setpgid(0, 0);
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);  // either side may come first
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready = {fds[0], POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      run.blocked = true;
      kill(-child, SIGKILL);
      break;
    }
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The output ended; a shell that gave its output away may still run:
  // it has what is left of the limit to end.
  int status = 0;
  if (!WaitForChild(child, deadline, &status)) {
    run.blocked = true;
    kill(-child, SIGKILL);
    WaitForChild(child, std::chrono::steady_clock::time_point::max(), &status);
  }
  run.status = WIFEXITED(status) && !run.blocked ? WEXITSTATUS(status) : -1;
  if (run.blocked) run.output += BlockedLine(limitSeconds);
  return run;
}

inline ProgramRun RunProgramSplit(const std::string& command, unsigned limitSeconds = 0) {
  char path[] = "/tmp/qorstderrXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return ProgramRun();
  close(fd);
  ProgramRun run = RunProgram("(" + command + ") 2>" + path, limitSeconds);
  if (FILE* f = fopen(path, "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) run.errors.append(buffer, n);
    fclose(f);
  }
  unlink(path);
  if (run.blocked) run.errors += BlockedLine(limitSeconds);
  return run;
}

// The lines of text without their line ends ("\n"); a last line without one
// counts too.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_RUNPROGRAM_H
