// A signal turned into bytes on a pipe, for the poll loop of a fake: the
// handler writes a byte that the loop sees beside its other descriptors, so
// a signal is never lost between a check and the wait.
//
//   telsor_test::CSignalPipe usr1(SIGUSR1);   // one per process
//   pollfd fds[] = {{usr1.Fd(), POLLIN, 0}, {listener, POLLIN, 0}};
//   poll(fds, 2, -1);
//   if (fds[0].revents && usr1.Take()) ...    // the signal came
//
// One pipe serves several signals, each written as its own number:
//
//   telsor_test::CSignalPipe signals({SIGUSR1, SIGTERM});
//   const std::set<int> came = signals.TakeEach();   // {SIGTERM}: it alone came
#ifndef TELSOR_TESTS_COMMON_SIGNALPIPE_H
#define TELSOR_TESTS_COMMON_SIGNALPIPE_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>
#include <set>

namespace telsor_test {

class CSignalPipe {
 public:
  explicit CSignalPipe(int sig) : CSignalPipe({sig}) {}
  CSignalPipe(std::initializer_list<int> sigs) {
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    WriteEnd() = m_fds[1];
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : sigs) sigaction(sig, &sa, nullptr);
  }
  CSignalPipe(const CSignalPipe&) = delete;
  CSignalPipe& operator=(const CSignalPipe&) = delete;

  // The end to poll for input; -1 when the pipe could not be made.
  int Fd() const { return m_fds[0]; }
  // Drops what the handler wrote; whether the signal came since the last call.
  bool Take() { return !TakeEach().empty(); }
  // Drops what the handler wrote; the signals that came since the last call.
  std::set<int> TakeEach() {
    unsigned char bytes[64];
    std::set<int> came;
    ssize_t n;
    while ((n = read(m_fds[0], bytes, sizeof bytes)) > 0)
      for (ssize_t i = 0; i < n; ++i) came.insert(bytes[i]);
    return came;
  }

 private:
  static int& WriteEnd() {
    static int fd = -1;
    return fd;
  }
  static void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(WriteEnd(), &byte, 1);
    (void)ignored;
    errno = saved;
  }
  int m_fds[2] = {-1, -1};
};

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_SIGNALPIPE_H
