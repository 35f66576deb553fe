// Threads of a test that the code under test could keep waiting for ever (a
// lock it takes and never gives back, a pipe it keeps open): the test waits
// for their end under a bound of its own, the net of common/boundedwait.h.
// A thread still running then fails the test with a line that names what
// did not end, and the program ends there, since a thread that waits for
// ever cannot be joined; a sound run ends orders of magnitude sooner.
//
//   telsor_test::CBoundedThreads readers("the readers of the cache");
//   for (int t = 0; t < 6; ++t) readers.Start([&, t] { cache.GetObject(t); });
//   readers.Join();  // on a block: "blocked: the readers of the cache had not ended after 30 s"
//
// Join() is also called by the destructor, so a test that returns early
// never leaves a thread behind.
//
// A thread whose work goes in steps that may each wait on the others (a
// reload that waits for the readers to leave the lock, which a lock that
// lets its readers go first may make long on a machine of few cores) marks
// each step it ends: the net then counts from the latest step, so that a
// slow machine never reads as a block, and a thread that stops stepping
// still fails the test at the net.
//
//   telsor_test::CBoundedThreads reloads("sixty reloads");
//   reloads.Start([&] {
//     for (int round = 0; round < 60; ++round) {
//       Reload();
//       reloads.Stepped();
//     }
//   });
//   reloads.Join();  // on a block: "blocked: sixty reloads had taken no step for 30 s"
#ifndef TELSOR_TESTS_COMMON_BOUNDEDTHREADS_H
#define TELSOR_TESTS_COMMON_BOUNDEDTHREADS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/boundedwait.h"

namespace telsor_test {

class CBoundedThreads {
 public:
  explicit CBoundedThreads(std::string what) : m_what(std::move(what)) {}
  ~CBoundedThreads() { Join(); }
  CBoundedThreads(const CBoundedThreads&) = delete;
  CBoundedThreads& operator=(const CBoundedThreads&) = delete;

  template <class Body>
  void Start(Body body) {
    std::promise<void> ended;
    m_ended.push_back(ended.get_future());
    m_threads.emplace_back([body, ended = std::move(ended)]() mutable {
      body();
      ended.set_value();
    });
  }

  // Marks the end of a step (callable from any of the threads).
  void Stepped() { m_lastStep.store(Clock::now().time_since_epoch().count()); }

  // Waits for every thread started, all of them within the one bound from
  // the call, or from the latest step when one came later.
  void Join() {
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < m_threads.size(); ++i) {
      if (!m_threads[i].joinable()) continue;
      for (;;) {
        const Clock::rep step = m_lastStep.load();
        const Clock::time_point from = std::max(start, Clock::time_point(Clock::duration(step)));
        if (m_ended[i].wait_until(from + std::chrono::seconds(kBoundedWaitNetSeconds)) ==
            std::future_status::ready)
          break;
        if (m_lastStep.load() != step) continue;  // a step came meanwhile: the net counts from it
        ADD_FAILURE() << "blocked: " << m_what
                      << (step == kNoStep ? " had not ended after " : " had taken no step for ")
                      << kBoundedWaitNetSeconds << " s";
        fflush(stdout);
        fflush(stderr);
        _exit(1);
      }
      m_threads[i].join();
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kNoStep = std::numeric_limits<Clock::rep>::min();

  std::string m_what;
  std::atomic<Clock::rep> m_lastStep{kNoStep};
  std::vector<std::thread> m_threads;
  std::vector<std::future<void>> m_ended;
};

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_BOUNDEDTHREADS_H
