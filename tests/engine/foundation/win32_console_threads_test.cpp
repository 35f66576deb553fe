// Raw console reads: refused without a terminal, and on a pseudo-terminal
// one byte is read at once, echoed only by _getche. Each read runs where a
// read that waits for ever cannot hold the test (common/boundedwait.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/boundedwait.h"
#include "foundation/win32.h"

namespace {

// Puts a descriptor in place of standard input for one scope.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(0)) {
    dup2(fd, 0);
    clearerr(stdin);
  }
  ~StdinFrom() {
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_;
};

TEST(Getch, FailsWhenStdinIsNoTerminal) {
  char path[] = "/tmp/w32conXXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "abc", 3), 3);
  lseek(file, 0, SEEK_SET);
  unlink(path);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  ASSERT_EQ(write(pipefd[1], "x", 1), 1);
  int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  const struct {
    const char* what;
    int fd;
  } inputs[] = {{"a file", file}, {"a pipe", pipefd[0]}, {"/dev/null", null}};
  for (const auto& input : inputs) {
    StdinFrom in(input.fd);
    // A read of the pipe would take its byte, and the next one would wait.
    const std::string said = telsor_test::RunUnblocked(std::string("_getch and _getche from ") + input.what, [] {
      const int first = _getch();
      return std::to_string(first) + " " + std::to_string(_getche());
    });
    EXPECT_EQ(said, "-1 -1") << input.what;
  }
  // Nothing was consumed from the non-terminals (a pipe that was emptied
  // says so at once).
  ASSERT_EQ(fcntl(pipefd[0], F_SETFL, O_NONBLOCK), 0);
  char c = 0;
  EXPECT_EQ(read(pipefd[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(file);
  close(pipefd[0]);
  close(pipefd[1]);
  close(null);
}

// Bytes the terminal echoed back, waiting up to timeoutMs for the first.
std::string Echoed(int master, int timeoutMs) {
  std::string out;
  struct pollfd p = {master, POLLIN, 0};
  while (poll(&p, 1, out.empty() ? timeoutMs : 0) > 0 && (p.revents & POLLIN)) {
    char buf[64];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(Getch, ReadsOneByteFromPseudoTerminal) {
  struct Case {
    const char* name;
    int (*read)(void);
    char typed;
    bool echoes;
  } cases[] = {
      {"_getch", _getch, 'q', false},
      {"_getche", _getche, 'e', true},
  };
  for (const Case& c : cases) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    std::string result;
    {
      StdinFrom in(slave);
      // Type the key only once the terminal has left line mode, so the echo
      // seen is the one the read itself asked for (a minute at least, only
      // a safety net: the read cannot end before the key comes), or once
      // the read was given up.
      std::atomic<bool> over(false);
      std::thread typist([&] {
        struct termios t = {};
        for (int i = 0; i < 60000 && !over; ++i) {
          if (tcgetattr(slave, &t) == 0 && !(t.c_lflag & ICANON)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(bool(t.c_lflag & ECHO), c.echoes);
        EXPECT_EQ(write(master, &c.typed, 1), 1);
      });
      // A read left in line mode would wait for ever for the line's end.
      result = telsor_test::RunUnblocked(std::string(c.name) + " from a pseudo-terminal",
                                         [&] { return std::to_string(c.read()); });
      over = true;
      typist.join();
    }
    EXPECT_EQ(result, std::to_string(c.typed));
    // An echo is there at once; none within 100 ms is taken for none.
    EXPECT_EQ(Echoed(master, c.echoes ? 60000 : 100), c.echoes ? std::string(1, c.typed) : "");
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);  // settings put back
    close(slave);
    close(master);
  }
}

}  // namespace
