// Unix-domain stream connections.
//
//   HqUnixConn conn(HqUnixAddr("/var/run/AvpCtl"));
//   if (!conn.isok()) ...                // nobody listening, a bad path, or no room in time
//   conn.print("request");
//   conn.flush(-1);
//
//   // At most 10 s for the connection, given up early when the program is told to stop.
//   HqUnixConn rcmd(HqUnixAddr("/tmp/rcmd"), 10000, [&](int waited_ms) { return stopping; });
//   // rcmd.geterr(): ETIMEDOUT after the 10 s, ECANCELED when the check gave up
//
// A connect waits only while the listener's queue is full (a daemon that
// accepts nothing): the wait is bounded, and a check, when given, is asked
// about every kCheckMs milliseconds and after each signal whether to give it
// up. A socket that is not there is refused at once.
#pragma once

#include <string>

#include "hqstream.h"

class HqUnixAddr {
public:
    explicit HqUnixAddr(const char *path) : path_(path ? path : "") {}
    const char *path() const { return path_.c_str(); }
    // Whether the path fits a socket address.
    bool isvalid() const;

private:
    std::string path_;
};

// A connected unix stream socket; not ok when the connection failed, with
// the cause in geterr().
class HqUnixConn : public HqFdStream {
public:
    // The longest wait for the connection unless told otherwise, and how
    // often the check is asked meanwhile.
    static constexpr int kConnectMs = 5000;
    static constexpr int kCheckMs = 50;

    // Waits at most `limit_ms` for room in the listener's queue (-1: no
    // limit), asking `check` (when set) whether to give up.
    explicit HqUnixConn(const HqUnixAddr &address, int limit_ms = kConnectMs, const HqWaitCheck &check = HqWaitCheck());
};
