// Unix sockets for tests and fakes: a listening one, and one that hangs the
// way a daemon that accepts nothing does. Its listen queue (of length 0) is
// full of connections parked there, so a connect to it waits for room.
//
//   telsor_test::CWedgedSocket wedged(dir / "sock");   // bound, listening, full
//   ASSERT_TRUE(wedged.Full());
//   HqUnixConn conn(HqUnixAddr((dir / "sock").c_str()), 200);   // not ok after 200 ms
//   accept(wedged.Fd(), nullptr, nullptr);             // room for one more
//
//   int lfd = telsor_test::ListenUnix("/tmp/x/sock", 16);   // a fake's socket
//   listen(lfd, 0);                                          // later it hangs:
//   std::vector<int> parked;
//   telsor_test::FillListenQueue("/tmp/x/sock", &parked);
//
// With `hidden`, the wedged socket is built under its path plus ".wedging"
// and renamed to its path once the queue is full, so that no client ever
// finds it with room. The parked connections and the socket stay open while
// the object lives (or, from FillListenQueue, until the caller closes them).
#ifndef TELSOR_TESTS_COMMON_WEDGEDSOCKET_H
#define TELSOR_TESTS_COMMON_WEDGEDSOCKET_H

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace telsor_test {

inline bool UnixAddress(const std::string& path, sockaddr_un* sa) {
  memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  if (path.size() >= sizeof sa->sun_path) return false;
  memcpy(sa->sun_path, path.data(), path.size());
  return true;
}

// A socket bound to `path` (a file there is replaced) and listening with a
// queue of `backlog`; -1 on failure.
inline int ListenUnix(const std::string& path, int backlog) {
  sockaddr_un sa;
  if (!UnixAddress(path, &sa)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(path.c_str());
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, backlog) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Connects to `path` without waiting until its listen queue is full; the
// connections made are added to `parked`. False when no full queue was
// reached.
inline bool FillListenQueue(const std::string& path, std::vector<int>* parked) {
  sockaddr_un sa;
  if (!UnixAddress(path, &sa)) return false;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      const int err = errno;
      close(fd);
      return err == EAGAIN;
    }
    parked->push_back(fd);
  }
}

class CWedgedSocket {
 public:
  explicit CWedgedSocket(const std::string& path, bool hidden = false) : m_path(path) {
    const std::string built = hidden ? path + ".wedging" : path;
    m_fd = ListenUnix(built, 0);
    m_full = m_fd >= 0 && FillListenQueue(built, &m_parked) &&
             (!hidden || rename(built.c_str(), path.c_str()) == 0);
  }
  ~CWedgedSocket() {
    for (int fd : m_parked) close(fd);
    if (m_fd >= 0) close(m_fd);
    unlink(m_path.c_str());
  }
  CWedgedSocket(const CWedgedSocket&) = delete;
  CWedgedSocket& operator=(const CWedgedSocket&) = delete;

  // Listening under its path with the queue full.
  bool Full() const { return m_full; }
  int Fd() const { return m_fd; }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_full = false;
  std::vector<int> m_parked;
};

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_WEDGEDSOCKET_H
