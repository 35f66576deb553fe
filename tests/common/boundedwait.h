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
#ifndef TELSOR_TESTS_COMMON_BOUNDEDWAIT_H
#define TELSOR_TESTS_COMMON_BOUNDEDWAIT_H

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/forkedchild.h"

namespace telsor_test {

// The safety net: far above any limit a test gives, so that only a wait
// that does not give up reaches it.
constexpr unsigned kBoundedWaitNetSeconds = 30;

struct CBoundedWait {
  std::string said;  // the wait's words, or "child failed: ..." (the net rang)
  double ms = -1;    // how long it took, on the monotonic clock
  bool GaveUp() const { return ms >= 0; }
};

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
    waited.said = answer;
    return waited;
  }
  waited.ms = static_cast<double>(us) / 1000;
  waited.said = answer.substr(blank + 1);
  return waited;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_BOUNDEDWAIT_H
