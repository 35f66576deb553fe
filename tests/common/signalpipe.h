// A signal turned into bytes on a pipe, for the poll loop of a fake: the
// handler writes a byte that the loop sees beside its other descriptors, so
// a signal is never lost between a check and the wait.
//
//   telsor_test::CSignalPipe usr1(SIGUSR1);   // one per process
//   pollfd fds[] = {{usr1.Fd(), POLLIN, 0}, {listener, POLLIN, 0}};
//   poll(fds, 2, -1);
//   if (fds[0].revents && usr1.Take()) ...    // the signal came
#ifndef TELSOR_TESTS_COMMON_SIGNALPIPE_H
#define TELSOR_TESTS_COMMON_SIGNALPIPE_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace telsor_test {

class CSignalPipe {
 public:
  explicit CSignalPipe(int sig) {
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    WriteEnd() = m_fds[1];
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  CSignalPipe(const CSignalPipe&) = delete;
  CSignalPipe& operator=(const CSignalPipe&) = delete;

  // The end to poll for input; -1 when the pipe could not be made.
  int Fd() const { return m_fds[0]; }
  // Drops what the handler wrote; whether the signal came since the last call.
  bool Take() {
    char scrap[64];
    bool came = false;
    while (read(m_fds[0], scrap, sizeof scrap) > 0) came = true;
    return came;
  }

 private:
  static int& WriteEnd() {
    static int fd = -1;
    return fd;
  }
  static void OnSignal(int) {
    const int saved = errno;
    ssize_t ignored = write(WriteEnd(), "s", 1);
    (void)ignored;
    errno = saved;
  }
  int m_fds[2] = {-1, -1};
};

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_SIGNALPIPE_H
