// A wait that must give up by itself, timed on the test's own monotonic
// clock. It runs in a forked child (common/forkedchild.h) under an alarm,
// the safety net: a wait that never gives up fails its test when the alarm
// rings instead of holding the run. A lower bound on the time it took cannot
// fail on a slow machine, and the net is generous, so no check here depends
// on the machine's speed.
//
//   const telsor_test::CBoundedWait waited = telsor_test::RunBoundedWait([&] {
//     HqUnixConn conn(HqUnixAddr(path), 300);      // a listener that takes nothing
//     return std::to_string(conn.geterr());
//   });
//   ASSERT_TRUE(waited.GaveUp()) << waited.said;    // ended within the net
//   EXPECT_EQ(waited.said, std::to_string(ETIMEDOUT));
//   EXPECT_GT(waited.ms, 300 - 1);                  // the client counts whole ms
//
// The child is a fork of the test program: what the wait changes in memory
// stays there, and only its words come back.
//
// A call that must not wait at all, whatever stands where it reads (a FIFO
// whose writer stays, a peer that never answers, a lock that nobody
// releases), runs the same way: a call that blocks fails its test at the
// net with a line that names it, in place of holding the run until ctest's
// time limit, which names nothing:
//
//   const std::string said = telsor_test::RunUnblocked("the catalogue read", [&] {
//     return std::to_string(FetchAnew());
//   });
//   EXPECT_EQ(said, std::to_string(E_SIEVE_EXCEPTION));
//   // on a block: "blocked: the catalogue read had not returned after 30 s"
#ifndef TELSOR_TESTS_COMMON_BOUNDEDWAIT_H
#define TELSOR_TESTS_COMMON_BOUNDEDWAIT_H

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/forkedchild.h"

namespace telsor_test {

// The safety net: far above any limit a test gives, so that only a wait
// that does not give up reaches it.
constexpr unsigned kBoundedWaitNetSeconds = 30;

struct CBoundedWait {
  std::string said;  // the wait's words, "blocked: ..." (the net rang) or "child failed: ..."
  double ms = -1;    // how long it took, on the monotonic clock
  bool GaveUp() const { return ms >= 0; }
};

// Whether a child was ended by the net's alarm, by RunInChild's words.
inline bool RangTheNet(const std::string& answer) {
  return answer.compare(0, 13, "child failed:") == 0 &&
         answer.find("ended by signal " + std::to_string(SIGALRM) + " ") != std::string::npos;
}

inline CBoundedWait RunBoundedWait(const std::function<std::string()>& wait) {
  ChildOptions options;
  options.alarmSeconds = kBoundedWaitNetSeconds;
  const std::string answer = RunInChild(
      [&] {
        const auto start = std::chrono::steady_clock::now();
        const std::string said = wait();
        const auto took = std::chrono::steady_clock::now() - start;
        return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()) + " " + said;
      },
      options);
  CBoundedWait waited;
  const size_t blank = answer.find(' ');
  char* end = nullptr;
  const long long us = blank == std::string::npos ? -1 : strtoll(answer.c_str(), &end, 10);
  if (answer.compare(0, 13, "child failed:") == 0 || us < 0 || end != answer.c_str() + blank) {
    waited.said = RangTheNet(answer)
                      ? "blocked: the wait had not given up after " + std::to_string(kBoundedWaitNetSeconds) + " s"
                      : answer;
    return waited;
  }
  waited.ms = static_cast<double>(us) / 1000;
  waited.said = answer.substr(blank + 1);
  return waited;
}

// The words of call(), run in a forked child under the net; "blocked: what
// had not returned after N s" when the net rang, "what ended in its child:
// ..." when it crashed.
inline std::string RunUnblocked(const std::string& what, const std::function<std::string()>& call) {
  ChildOptions options;
  options.alarmSeconds = kBoundedWaitNetSeconds;
  const std::string said = RunInChild(call, options);
  if (said.compare(0, 13, "child failed:") != 0) return said;
  if (RangTheNet(said))
    return "blocked: " + what + " had not returned after " + std::to_string(kBoundedWaitNetSeconds) + " s";
  return what + " ended in its child: " + said.substr(14);
}

// The figures on the lines after the first of what a call run under the
// net handed back (the call's results on that line, then, say, the times a
// check was asked at); none when there is no second line.
//
//   const std::vector<int> asked = telsor_test::FiguresAfterFirstLine(said);
inline std::vector<int> FiguresAfterFirstLine(const std::string& said) {
  const size_t end = said.find('\n');
  std::istringstream rest(end == std::string::npos ? std::string() : said.substr(end + 1));
  std::vector<int> figures;
  for (int figure; rest >> figure;) figures.push_back(figure);
  return figures;
}

// Whether words of RunUnblocked, ChildEnd or a bounded wait say a block:
// what comes after one cannot be trusted (a FIFO drained, a lock held), so
// a test stops there.
//
//   ASSERT_FALSE(telsor_test::Blocked(said)) << said;
inline bool Blocked(const std::string& said) { return said.compare(0, 9, "blocked: ") == 0; }

// The net from now: one deadline for several waits that run side by side.
inline std::chrono::steady_clock::time_point NetFromNow() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(kBoundedWaitNetSeconds);
}

// How the forked child pid ended, waited for until deadline at most:
// "status N", "signal N", or, when it had not ended by then (it is then
// killed and reaped), "blocked: what had not ended after 30 s".
//
//   EXPECT_EQ(telsor_test::ChildEnd(writer, "the writer"), "status 0");
inline std::string ChildEnd(pid_t pid, const std::string& what,
                            std::chrono::steady_clock::time_point deadline = NetFromNow()) {
  int status = 0;
  bool ended = WaitForChild(pid, deadline, &status);
  if (!ended) {
    kill(pid, SIGKILL);
    ended = WaitForChild(pid, std::chrono::steady_clock::time_point::max(), &status);
    return ended ? "blocked: " + what + " had not ended after " + std::to_string(kBoundedWaitNetSeconds) + " s"
                 : "not waited for: " + std::string(strerror(errno));
  }
  if (status == -1) return "not waited for: " + std::string(strerror(errno));
  return WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                           : "signal " + std::to_string(WTERMSIG(status));
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_BOUNDEDWAIT_H
