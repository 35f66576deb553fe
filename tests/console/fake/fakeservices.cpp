// The appliance's services for the console's tests, on unix sockets.
//
//   fakeservices ravelod SOCKET FIXTURE LOG [OPTION]...
//       The configuration daemon: an in-memory key map served over the
//       daemon's wire protocol (ravelounix.h). FIXTURE holds "key=value"
//       lines with full key paths ("cfg/eth0/ipaddr=10.0.0.5"); blank lines
//       and lines starting with '#' are skipped. Every set is appended to
//       LOG as "SET key=value" before it is answered, so a test can read it
//       as soon as the client has its answer.
//   fakeservices rcmd SOCKET LINES LOG [OPTION]...
//       The log service: for each connection, reads the request line,
//       appends "REQUEST <line>" to LOG, sends the lines of the file LINES
//       and keeps the connection open until the client closes it.
//
// Options, each one argument:
//   delay=MS        every answer goes out MS milliseconds after its request
//                   came (a daemon that hangs for a while), the other
//                   clients served meanwhile
//   wedged          hangs from the start: the listen queue (of length 0) is
//                   filled with parked connections of the service's own
//                   before the socket gets its name, and nothing is ever
//                   accepted
//   wedge-on-usr1   serves until SIGUSR1, then drops every client, fills
//                   its listen queue so and accepts nothing more; "WEDGED"
//                   is appended to LOG once it is so
//   hang-on-usr1    serves until SIGUSR1, then fills its listen queue so,
//                   accepts nothing more and answers nothing on the
//                   connections it has, which stay open (their requests
//                   are still taken, and logged with log-requests); "HUNG"
//                   is appended to LOG once it is so
//   close-at-once   every connection is closed as soon as it is taken: a
//                   daemon that cannot serve, whose client finds it gone at
//                   its first request
//   log-connections every connection taken is appended to LOG as
//                   "CONNECT MS", MS as for log-requests
//   cut=KEY:N       a GET of KEY is answered with only the first N bytes of
//                   its answer line, and the connection is closed; "CUT KEY"
//                   is appended to LOG each time
//   hold=KEY        the answer to a SET of KEY waits until SIGUSR1
//   stall=KEY       after each SIGUSR2, the next GET of KEY is never
//                   answered: the answer, and those to later requests on
//                   its connection, are kept until its client goes (a
//                   daemon slow for one read, which the client gives up),
//                   and "STALLED KEY" is appended to LOG when that GET
//                   comes; other connections are served as ever
//   stall-first=KEY as stall=KEY, for the next GET of KEY after each
//                   SIGUSR2 that is the first request of its connection
//                   (the first read of a mount anew); the same SIGUSR2 arms
//                   both
//   refuse=KEY      a SET of KEY is refused ("ERR KEY is read-only"), the
//                   key left as it was, and "REFUSED KEY=VALUE" is
//                   appended to LOG
//   refuse-get=KEY  every GET of KEY is refused ("ERR busy"; the connection
//                   stays), the key left as it is
//   log-requests    every request line is appended to LOG as it comes, as
//                   "REQUEST MS LINE" with MS the monotonic clock's reading
//                   in milliseconds (the clock of std::chrono::steady_clock)
//
// Both run until killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/signalpipe.h"
#include "common/wedgedsocket.h"
#include "ravelounix.h"

namespace {

bool send_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool log_line(int log, const std::string &entry)
{
    std::string line = entry + "\n";
    return write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a client is sent for a request line; `keep` false drops the client
// once the text is out; `held` keeps it back until SIGUSR1, `kept` until the
// client goes.
struct Reply {
    bool keep;
    std::string text;
    bool held = false;
    bool kept = false;
};

// Set by SIGUSR2, taken by the next GET of the stall key, and by the next
// GET of the stall-first key that opens its connection.
bool stall_armed = false;
bool stall_first_armed = false;

struct Options {
    int delay_ms = 0;
    bool wedged = false;
    bool wedge_on_usr1 = false;
    bool hang_on_usr1 = false;
    bool close_at_once = false;
    bool log_connections = false;
    std::string cut_key;
    size_t cut_bytes = 0;
    std::string hold_key;
    std::string stall_key;
    std::string stall_first_key;
    std::string refuse_key;
    std::string refuse_get_key;
    bool log_requests = false;
};

// Accepts clients on `path` and hands each complete request line to
// `handle` (line, how many lines that client sent before), sending its
// reply as the options say.
int serve(const char *path, const std::function<Reply(const std::string &, int)> &handle, const Options &options,
          int log)
{
    if (options.wedged) {
        // Hangs from the start: nothing is ever accepted or answered.
        telsor_test::CWedgedSocket wedged(path, true);
        if (!wedged.Full())
            return 1;
        for (;;)
            pause();
    }
    int lfd = telsor_test::ListenUnix(path, 16);
    if (lfd < 0)
        return 1;
    bool wedged = false;
    bool hung = false;
    std::vector<int> parked;
    telsor_test::CSignalPipe signals({SIGUSR1, SIGUSR2});
    if (signals.Fd() < 0)
        return 1;
    struct Pending {
        long long due;
        Reply reply;
    };
    struct Client {
        int fd;
        std::string in;
        int lines;
        std::vector<Pending> replies;   // in the order of their requests
        bool closing;
    };
    std::vector<Client> clients;
    for (;;) {
        // Replies that are due go out; a client whose last reply said so is dropped.
        const long long now = now_ms();
        long long wake = -1;
        for (size_t i = clients.size(); i-- > 0 && !hung;) {
            Client &c = clients[i];
            auto waits = [](const Pending &p) { return p.reply.held || p.reply.kept; };
            while (!c.replies.empty() && !waits(c.replies.front()) && c.replies.front().due <= now) {
                Reply r = c.replies.front().reply;
                c.replies.erase(c.replies.begin());
                if (!send_all(c.fd, r.text) || !r.keep)
                    c.closing = true;
            }
            if (c.closing) {
                close(c.fd);
                clients.erase(clients.begin() + static_cast<long>(i));
            } else if (!c.replies.empty() && !waits(c.replies.front()) &&
                       (wake < 0 || c.replies.front().due < wake)) {
                wake = c.replies.front().due;
            }
        }
        // The listening socket first (not watched once wedged), the signal's pipe, then the clients.
        std::vector<struct pollfd> fds = {{wedged ? -1 : lfd, POLLIN, 0}, {signals.Fd(), POLLIN, 0}};
        for (const Client &c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        int timeout = wake < 0 ? -1 : static_cast<int>(std::max(wake - now, 0LL));
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        const std::set<int> came = fds[1].revents ? signals.TakeEach() : std::set<int>();
        if (came.count(SIGUSR2))
            stall_armed = stall_first_armed = true;
        if (came.count(SIGUSR1)) {
            for (Client &c : clients)
                for (Pending &p : c.replies)
                    if (p.reply.held) {
                        p.reply.held = false;
                        p.due = now_ms();
                    }
            if (options.wedge_on_usr1 && !wedged) {
                for (Client &c : clients)
                    close(c.fd);
                clients.clear();
                // A second listen() shortens the queue of the socket in place.
                if (listen(lfd, 0) != 0 || !telsor_test::FillListenQueue(path, &parked) || !log_line(log, "WEDGED"))
                    return 1;
                wedged = true;
            }
            if (options.hang_on_usr1 && !wedged) {
                if (listen(lfd, 0) != 0 || !telsor_test::FillListenQueue(path, &parked) || !log_line(log, "HUNG"))
                    return 1;
                wedged = hung = true;
            }
        }
        if (!came.empty())
            continue;   // the descriptors were looked at before the change
        for (size_t i = fds.size() - 1; i >= 2; --i) {
            if (!fds[i].revents)
                continue;
            Client &c = clients[i - 2];
            char buf[4096];
            ssize_t n = read(c.fd, buf, sizeof buf);
            bool gone = n <= 0;
            if (!gone)
                c.in.append(buf, static_cast<size_t>(n));
            size_t nl;
            while (!gone && (nl = c.in.find('\n')) != std::string::npos) {
                std::string line = c.in.substr(0, nl);
                c.in.erase(0, nl + 1);
                if (options.log_requests && !log_line(log, "REQUEST " + std::to_string(now_ms()) + " " + line))
                    return 1;
                c.replies.push_back({now_ms() + options.delay_ms, handle(line, c.lines++)});
            }
            if (gone) {
                close(c.fd);
                clients.erase(clients.begin() + static_cast<long>(i - 2));
            }
        }
        if (!wedged && fds[0].revents) {
            int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && options.log_connections && !log_line(log, "CONNECT " + std::to_string(now_ms())))
                return 1;
            if (fd >= 0 && options.close_at_once)
                close(fd);
            else if (fd >= 0)
                clients.push_back({fd, std::string(), 0, {}, false});
        }
    }
}

std::string read_all(const char *path)
{
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char **argv)
{
    const bool daemon = argc >= 2 && strcmp(argv[1], "ravelod") == 0;
    Options options;
    bool usage = argc < 5 || (!daemon && strcmp(argv[1], "rcmd") != 0);
    for (int i = 5; i < argc && !usage; ++i) {
        const std::string option = argv[i];
        if (option.compare(0, 6, "delay=") == 0) {
            options.delay_ms = atoi(option.c_str() + 6);
        } else if (option == "wedged") {
            options.wedged = true;
        } else if (option == "wedge-on-usr1") {
            options.wedge_on_usr1 = true;
        } else if (option.compare(0, 4, "cut=") == 0 && option.rfind(':') > 4) {
            options.cut_key = option.substr(4, option.rfind(':') - 4);
            options.cut_bytes = static_cast<size_t>(atol(option.c_str() + option.rfind(':') + 1));
        } else if (option.compare(0, 5, "hold=") == 0) {
            options.hold_key = option.substr(5);
        } else if (option.compare(0, 6, "stall=") == 0) {
            options.stall_key = option.substr(6);
        } else if (option.compare(0, 12, "stall-first=") == 0) {
            options.stall_first_key = option.substr(12);
        } else if (option.compare(0, 11, "refuse-get=") == 0) {
            options.refuse_get_key = option.substr(11);
        } else if (option.compare(0, 7, "refuse=") == 0) {
            options.refuse_key = option.substr(7);
        } else if (option == "hang-on-usr1") {
            options.hang_on_usr1 = true;
        } else if (option == "close-at-once") {
            options.close_at_once = true;
        } else if (option == "log-connections") {
            options.log_connections = true;
        } else if (option == "log-requests") {
            options.log_requests = true;
        } else {
            usage = true;
        }
    }
    if (usage) {
        fprintf(stderr, "usage: fakeservices ravelod SOCKET FIXTURE LOG [OPTION]... | rcmd SOCKET LINES LOG [OPTION]...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int log = open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        perror(argv[4]);
        return 1;
    }
    int r;
    if (strcmp(argv[1], "rcmd") == 0) {
        const std::string text = read_all(argv[3]);
        r = serve(argv[2], [&](const std::string &line, int before) {
            // Only the first line is a request; the client sends nothing else.
            if (before > 0)
                return Reply{true, std::string()};
            bool logged = log_line(log, "REQUEST " + line);
            return Reply{logged, logged ? text : std::string()};
        }, options, log);
    } else {
        std::map<std::string, std::string> keys;
        std::istringstream fixture(read_all(argv[3]));
        for (std::string line; std::getline(fixture, line);) {
            size_t eq = line.find('=');
            if (!line.empty() && line[0] != '#' && eq != std::string::npos)
                keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
        r = serve(argv[2], [&](const std::string &line, int before) {
            std::vector<std::string> f;
            std::string reply;
            bool held = false;
            if (!ravelo_wire_split(line, &f)) {
                reply = ravelo_wire_line({"ERR", "bad encoding"});
            } else if (f.size() == 2 && f[0] == "GET" && f[1] == options.refuse_get_key) {
                reply = ravelo_wire_line({"ERR", "busy"});
            } else if (f.size() == 2 && f[0] == "GET") {
                auto it = keys.find(f[1]);
                reply = it == keys.end() ? "NONE" : ravelo_wire_line({"VAL", it->second});
                if (f[1] == options.cut_key && log_line(log, "CUT " + f[1]))
                    return Reply{false, (reply + "\n").substr(0, options.cut_bytes)};
                bool *armed = f[1] == options.stall_key                       ? &stall_armed
                              : f[1] == options.stall_first_key && before == 0 ? &stall_first_armed
                                                                                : nullptr;
                if (armed && *armed) {
                    *armed = false;
                    return Reply{log_line(log, "STALLED " + f[1]), reply + "\n", false, true};
                }
            } else if (f.size() == 3 && f[0] == "SET" && f[1] == options.refuse_key) {
                reply = ravelo_wire_line({"ERR", f[1] + " is read-only"});
                if (!log_line(log, "REFUSED " + f[1] + "=" + f[2]))
                    reply = ravelo_wire_line({"ERR", "log failed"});
            } else if (f.size() == 3 && f[0] == "SET") {
                keys[f[1]] = f[2];
                reply = log_line(log, "SET " + f[1] + "=" + f[2]) ? "OK" : ravelo_wire_line({"ERR", "log failed"});
                held = f[1] == options.hold_key;
            } else {
                reply = ravelo_wire_line({"ERR", "unknown request"});
            }
            return Reply{true, reply + "\n", held};
        }, options, log);
    }
    perror(argv[2]);
    return r;
}
