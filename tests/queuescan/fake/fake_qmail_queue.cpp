// A stand-in for qmail's own queue program in tests.
//
// Started with no arguments, as the filter starts the real one. It reads its
// settings from /var/qmail/bin/fake.conf (or the file named by its first
// argument), one per line:
//   output DIR     where to write what it received (default /var/qmail/bin)
//   status N       exit status after reading everything (default 0)
//   signal N       after reading everything, end by signal N instead
//   early          exit with the status at once, reading nothing
//   hold N         wait N seconds after creating the message file, before
//                  reading; SIGUSR1 ends the wait early
//   sparse         runs of zero bytes in the message are left as holes in
//                  its file, so that a message of gigabytes of zeros costs
//                  neither disk nor the memory of a tmpfs (the file reads
//                  the same)
// It creates DIR/queue-PID.msg at start, reads descriptor 0 to its end into
// it, then descriptor 1 to its end into DIR/queue-PID.env, byte for byte.
// An address-space cap that it inherits as a soft limit is lifted: the cap is
// meant for the filter, not for this stand-in.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

volatile sig_atomic_t released = 0;

void on_release(int) { released = 1; }

bool all_zero(const char *p, size_t n) { return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0); }

// With `sparse`, a read of zeros only moves the file's offset; the file is
// given its full length at the end.
bool copy_fd(int in, int out, bool sparse = false)
{
    static char buf[1 << 16];
    off_t length = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return !sparse || ftruncate(out, length) == 0;
        length += n;
        if (sparse && all_zero(buf, static_cast<size_t>(n))) {
            if (lseek(out, n, SEEK_CUR) < 0)
                return false;
            continue;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    struct sigaction sa = {};
    sa.sa_handler = on_release;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    struct rlimit cap;
    if (getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != cap.rlim_max) {
        cap.rlim_cur = cap.rlim_max;
        setrlimit(RLIMIT_AS, &cap);
    }
    std::string dir = "/var/qmail/bin";
    int status = 0;
    int sig = 0;
    bool early = false;
    bool sparse = false;
    unsigned hold = 0;
    std::ifstream conf(argc > 1 ? argv[1] : "/var/qmail/bin/fake.conf");
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "output")
            words >> dir;
        else if (key == "status")
            words >> status;
        else if (key == "signal")
            words >> sig;
        else if (key == "early")
            early = true;
        else if (key == "hold")
            words >> hold;
        else if (key == "sparse")
            sparse = true;
    }
    std::string base = dir + "/queue-" + std::to_string(getpid());
    int msg = open((base + ".msg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (msg < 0) {
        perror("fake_qmail_queue");
        return 120;
    }
    if (early) {
        close(msg);
        return status;
    }
    for (unsigned left = hold; left > 0 && !released;)
        left = sleep(left);
    if (!copy_fd(0, msg, sparse))
        return 121;
    close(msg);
    int env = open((base + ".env").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (env < 0 || !copy_fd(1, env))
        return 122;
    close(env);
    if (sig) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return status;
}
