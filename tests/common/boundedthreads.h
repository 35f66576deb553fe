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
#ifndef TELSOR_TESTS_COMMON_BOUNDEDTHREADS_H
#define TELSOR_TESTS_COMMON_BOUNDEDTHREADS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <future>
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

  // Waits for every thread started, all of them within the one bound.
  void Join() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundedWaitNetSeconds);
    for (size_t i = 0; i < m_threads.size(); ++i) {
      if (!m_threads[i].joinable()) continue;
      if (m_ended[i].wait_until(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "blocked: " << m_what << " had not ended after " << kBoundedWaitNetSeconds << " s";
        fflush(stdout);
        fflush(stderr);
        _exit(1);
      }
      m_threads[i].join();
    }
  }

 private:
  std::string m_what;
  std::vector<std::thread> m_threads;
  std::vector<std::future<void>> m_ended;
};

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_BOUNDEDTHREADS_H
