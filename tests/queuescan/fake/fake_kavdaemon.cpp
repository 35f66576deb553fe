// A stand-in for kavdaemon in tests.
//
//   fake_kavdaemon SOCKET LOG [MATCH REPLY]...
//   fake_kavdaemon --wedged SOCKET
//
// Listens on the unix socket SOCKET and serves one request per connection,
// whenever it comes: a client may connect long before it asks, and one that
// has not asked yet holds up no other.
// Each request ("Mmm dd hh:mm:ss:" and a backslash-escaped path, no line end)
// is checked and logged to LOG as one line:
//   ok|bad <TAB> time stamp <TAB> path <TAB> request bytes in hex
// The reply comes from the first rule whose MATCH fits (default: clean):
//   MATCH  any | name:TEXT (path contains TEXT) | content:TEXT (file contains TEXT)
//          | head:TEXT (the file's first 64 KiB contain TEXT; a file of
//          any size costs one read)
//   REPLY  clean              status 0, nothing follows
//          code:N             status N, nothing follows
//          text:N:TEXT        status N, then the length and TEXT
//          infected:NAME      status 4, then "infected: NAME\n"
//          close              no reply at all
//          silent             no reply, and the connection is kept open
//          stall:HEX          exactly these bytes, and the connection is kept open
//          short              one status byte
//          shortlen           status 4 with text flag, two of the four length bytes
//          shorttext          status 4 with text flag, length 10, three text bytes
//          hugelen            status 4 with text flag, length 0xFFFFFFFF, a few bytes
//          long:N:NAME        status 4, then "infected: NAME\n" and N more line
//                             feeds
//          raw:HEX            exactly these bytes
//          hold:REPLY         nothing until the daemon gets SIGUSR1, then REPLY;
//                             once released, a hold answers at once
// Every other reply is followed by closing the connection. Runs until
// killed; SIGTERM ends it once it has logged (and answered) every request
// that has reached it, on the connections it holds and on those still
// waiting at the socket, so that the log read after it has gone holds every
// request a client sent, however late the daemon came to read it.
//
// --wedged: a daemon that hangs without accepting anything. It listens with a
// queue of length 0, fills the queue with connections of its own that it
// parks there, and only then gives the socket its name SOCKET, so that any
// connect to SOCKET finds the queue full. It accepts nothing, ever.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/signalpipe.h"
#include "common/tempdir.h"
#include "common/wedgedsocket.h"
#include "hextext.h"

namespace {

// "Mmm dd hh:mm:ss" as ctime() gives it from its fifth character on.
bool valid_stamp(const std::string &s)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (s.size() != 15 || s[3] != ' ' || s[6] != ' ' || s[9] != ':' || s[12] != ':')
        return false;
    bool month = false;
    for (const char *m : months)
        month = month || s.compare(0, 3, m) == 0;
    auto num = [&](size_t at, bool space_ok) {
        return (isdigit(static_cast<unsigned char>(s[at])) || (space_ok && s[at] == ' ')) &&
               isdigit(static_cast<unsigned char>(s[at + 1]));
    };
    int day = (s[4] == ' ' ? 0 : s[4] - '0') * 10 + (s[5] - '0');
    int hour = (s[7] - '0') * 10 + (s[8] - '0');
    int minute = (s[10] - '0') * 10 + (s[11] - '0');
    int second = (s[13] - '0') * 10 + (s[14] - '0');
    return month && num(4, true) && num(7, false) && num(10, false) && num(13, false) && day >= 1 &&
           day <= 31 && hour < 24 && minute < 60 && second < 61 && (s[4] != '0');
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        out.push_back(s[i]);
    }
    return out;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool matches(const std::string &match, const std::string &path)
{
    if (match == "any")
        return true;
    if (match.compare(0, 5, "name:") == 0)
        return path.find(match.substr(5)) != std::string::npos;
    if (match.compare(0, 8, "content:") == 0)
        return file_text(path).find(match.substr(8)) != std::string::npos;
    if (match.compare(0, 5, "head:") == 0)
        return telsor_test::ReadFileHead(path, 65536).find(match.substr(5)) != std::string::npos;
    return false;
}

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string with_text(int code, const std::string &text)
{
    return std::string{static_cast<char>(code), 1} + le32(static_cast<uint32_t>(text.size())) + text;
}

std::string reply_bytes(const std::string &reply)
{
    if (reply == "clean")
        return std::string(2, '\0');
    if (reply.compare(0, 5, "code:") == 0)
        return std::string{static_cast<char>(std::stoi(reply.substr(5))), 0};
    if (reply.compare(0, 5, "text:") == 0) {
        size_t colon = reply.find(':', 5);
        return with_text(std::stoi(reply.substr(5, colon - 5)), reply.substr(colon + 1));
    }
    if (reply.compare(0, 9, "infected:") == 0)
        return with_text(4, "infected: " + reply.substr(9) + "\n");
    if (reply == "short")
        return std::string(1, '\4');
    if (reply == "shortlen")
        return std::string{4, 1, 10, 0};
    if (reply == "shorttext")
        return std::string{4, 1} + le32(10) + "abc";
    if (reply == "hugelen")
        return std::string{4, 1} + le32(0xFFFFFFFFu) + "infected: Huge";
    if (reply.compare(0, 5, "long:") == 0) {
        size_t colon = reply.find(':', 5);
        std::string text = "infected: " + reply.substr(colon + 1) + "\n";
        return with_text(4, text + std::string(std::stoul(reply.substr(5, colon - 5)), '\n'));
    }
    if (reply.compare(0, 5, "hold:") == 0)
        return reply_bytes(reply.substr(5));
    if (reply.compare(0, 4, "raw:") == 0)
        return from_hex(reply.substr(4));
    if (reply.compare(0, 6, "stall:") == 0)
        return from_hex(reply.substr(6));
    return std::string();   // "close"
}

void write_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A connection whose request is still coming. The request has no end
// marker: it is what arrives until the client has been quiet for kQuietMs
// after its first bytes. Before the first byte there is no limit, however
// long the client takes between connecting and asking, and a client that
// closes without a byte was a probe.
struct Pending {
    static constexpr long long kQuietMs = 15;
    int fd;
    std::string request;
    long long last_ms = -1;   // when the last bytes came; -1 none yet
};

// Reads what `p` has sent; false when it has closed (or failed).
bool take_bytes(Pending &p)
{
    char buf[4096];
    ssize_t n;
    do {
        n = read(p.fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    p.request.append(buf, static_cast<size_t>(n));
    p.last_ms = monotonic_ms();
    return true;
}

// Takes what `p` has sent so far, without waiting for more.
void take_what_is_there(Pending &p)
{
    char buf[4096];
    ssize_t n;
    while ((n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            p.request.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && strcmp(argv[1], "--wedged") == 0) {
        telsor_test::CWedgedSocket wedged(argv[2], true);
        if (!wedged.Full()) {
            perror("fake_kavdaemon: wedged");
            return 1;
        }
        for (;;)
            pause();
    }
    if (argc < 3 || argc % 2 != 1) {
        fprintf(stderr, "usage: %s SOCKET LOG [MATCH REPLY]... | --wedged SOCKET\n", argv[0]);
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> rules;
    for (int i = 3; i + 1 < argc; i += 2)
        rules.emplace_back(argv[i], argv[i + 1]);
    // SIGUSR1 releases the held replies; SIGTERM ends the daemon.
    telsor_test::CSignalPipe signals({SIGUSR1, SIGTERM});
    if (signals.Fd() < 0) {
        perror("fake_kavdaemon");
        return 1;
    }

    int lfd = telsor_test::ListenUnix(argv[1], 16);
    if (lfd < 0) {
        perror("fake_kavdaemon");
        return 1;
    }
    std::vector<int> silent;
    std::vector<std::pair<int, std::string>> held;   // connections and their replies
    std::vector<Pending> pending;                    // in the order they came
    bool released = false;
    // Logs the request of `fd` and answers it by the first rule that fits.
    auto serve = [&](int fd, const std::string &request) {
        if (request.empty()) {
            close(fd);   // a connection probe: nothing to answer or log
            return;
        }
        std::string stamp = request.substr(0, 15);
        bool ok = request.size() > 16 && request[15] == ':' && valid_stamp(stamp);
        std::string path = ok ? unescape(request.substr(16)) : std::string();
        std::string reply = "clean";
        for (const auto &rule : rules) {
            if (matches(rule.first, path)) {
                reply = rule.second;
                break;
            }
        }
        FILE *log = fopen(argv[2], "a");
        if (log) {
            fprintf(log, "%s\t%s\t%s\t%s\n", ok ? "ok" : "bad", stamp.c_str(), path.c_str(), to_hex(request).c_str());
            fclose(log);
        }
        if (reply.compare(0, 5, "hold:") == 0 && !released) {
            held.emplace_back(fd, reply.substr(5));
            return;
        }
        write_all(fd, reply_bytes(reply));
        if (reply == "silent" || reply.compare(0, 6, "stall:") == 0)
            silent.push_back(fd);   // never answered (further)
        else
            close(fd);
    };
    for (;;) {
        std::vector<struct pollfd> p = {{lfd, POLLIN, 0}, {signals.Fd(), POLLIN, 0}};
        int wait = -1;
        const long long now = monotonic_ms();
        for (const Pending &c : pending) {
            p.push_back({c.fd, POLLIN, 0});
            if (c.last_ms >= 0) {
                const long long left = std::max(c.last_ms + Pending::kQuietMs - now, 0LL);
                wait = wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
            }
        }
        if (poll(p.data(), p.size(), wait) < 0) {
            if (errno == EINTR)
                continue;
            perror("poll");
            return 1;
        }
        const std::set<int> came = p[1].revents ? signals.TakeEach() : std::set<int>();
        if (came.count(SIGUSR1)) {
            released = true;
            for (auto &h : held) {
                write_all(h.first, reply_bytes(h.second));
                close(h.first);
            }
            held.clear();
        }
        if (came.count(SIGTERM)) {
            // The connections still queued join those taken, and each
            // request is what its client has sent by now.
            if (fcntl(lfd, F_SETFL, O_NONBLOCK) != 0) {
                perror("fcntl");
                return 1;
            }
            int fd;
            while ((fd = accept(lfd, nullptr, nullptr)) >= 0 || errno == EINTR || errno == ECONNABORTED) {
                if (fd >= 0)
                    pending.push_back(Pending{fd, std::string()});
            }
            for (Pending &c : pending) {
                take_what_is_there(c);
                serve(c.fd, c.request);
            }
            return 0;
        }
        // Requests that are over: their client closed, or has been quiet
        // for the moment since its last bytes.
        std::vector<Pending> waiting;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending &c = pending[i];
            const bool open = !p[i + 2].revents || take_bytes(c);
            if (open && (c.last_ms < 0 || monotonic_ms() - c.last_ms < Pending::kQuietMs))
                waiting.push_back(std::move(c));
            else
                serve(c.fd, c.request);
        }
        pending.swap(waiting);
        if (p[0].revents) {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd >= 0)
                pending.push_back(Pending{fd, std::string()});
            else if (errno != EINTR && errno != ECONNABORTED) {
                perror("accept");
                return 1;
            }
        }
    }
}
