// Ravelo's client of the configuration daemon, over a unix stream socket.
//
//   RaveloRoot root;
//   RaveloGen *gen = root.mount("cache:subtree:unix:/tmp/ravelod cfg", true);
//   if (!gen->isok()) ...          // no daemon: try again later (unmount, mount)
//   root[RaveloKey("eth0/ipaddr")].setme("10.0.0.5");   // at the daemon on return
//
// Monikers: "unix:<socket path>" is this client; "subtree:<moniker> <path>"
// serves the keys below <path> of the inner moniker's tree (the last blank
// separates the two); "cache:<moniker>" keeps the values read (ravelowrap.h).
//
// The wire protocol. Every request is one line and gets one answer line,
// before the next request is sent; lines end with LF. The fields of a line
// are separated by one blank, and every field is percent-encoded: each byte
// below 0x21, '%' and each byte from 0x7F up is written as '%' and two
// upper-case hex digits, so a field never holds a blank or a line end.
//
//   client                          daemon
//   "GET <key>"                     "VAL <value>"  the key's value
//                                   "NONE"         the key is absent
//   "SET <key> <value>"             "OK"           stored
//   anything else                   "ERR <text>"   refused; the connection stays
//
// A key is the full path inside the daemon's tree, names joined by '/'
// ("cfg/eth0/auto adjust" travels as "cfg/eth0/auto%20adjust"). A set is
// answered only after the daemon has stored the value, so a write has
// reached the daemon when setme() returns true.
//
// The client connects once, when it is built, and waits at most 5 s for the
// connection (a daemon that takes none has its queue full) and as long for
// each answer, asking the wait check (ravelo.h), when one is set, every
// 50 ms whether to give up. A refused connection, a failed send, a missing
// or garbled answer (an answer line without its LF, cut off by a daemon that
// went away in the middle of it, is garbled) or a wait given up closes the
// connection for good and the generator is no longer ok (its reads give
// "absent", its writes fail). Why it stopped: timedout(), a daemon that took
// the client's whole limit for the connection or an answer; gaveup(), a wait
// that the check gave up first, whatever the daemon had answered before (the
// caller would not wait, which says nothing of the daemon); neither, a
// daemon that is gone. The owner decides when to mount anew. A refusal
// ("ERR") is an answer: the connection stays, and refusal() has the daemon's
// text until the next request. unanswered() tells a request that went out
// whole and got no answer that takes or refuses it (none in time, the wait
// given up, the connection lost, an answer garbled or of the wrong kind): a
// write so left may have been stored. Writes never raise SIGPIPE.
// Single-threaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hqunix.h"
#include "ravelo.h"

#ifndef RAVELO_ANSWER_MS
#define RAVELO_ANSWER_MS 5000
#endif

class RaveloUnix : public RaveloGen {
public:
    // `check` is the wait check from the start, the connect's wait included.
    explicit RaveloUnix(const char *socket_path, const RaveloWaitCheck &check = RaveloWaitCheck());

    bool get(const RaveloKey &key, HqString *value) override;
    bool set(const RaveloKey &key, const HqFastString &value) override;
    bool isok() const override { return conn_ && conn_->isok(); }
    bool timedout() const override { return timedout_; }
    bool gaveup() const override { return gaveup_; }
    HqString refusal() const override { return refusal_; }
    bool unanswered() const override { return unanswered_; }
    void setwaitcheck(const RaveloWaitCheck &check) override { check_ = check; }

    // The longest answer line taken (without its LF; a longer one is
    // garbled), the wait for the connection and for each answer, and how
    // often the wait check is asked during it. Programs are built with a
    // wait of 5 s; a test build may set a far longer one (RAVELO_ANSWER_MS),
    // so that a caller that waits out the limit instead of giving the wait
    // up when its check says so is told from a slow machine by minutes.
    static constexpr unsigned max_line = 65536;
    static constexpr int answer_ms = RAVELO_ANSWER_MS;
    static constexpr int check_ms = 50;

private:
    // Sends one request and reads its answer fields; false (and closed)
    // when the exchange failed.
    bool exchange(const std::vector<std::string> &request, std::vector<std::string> *answer);
    // The answer line, whole; null when none came in time (marked as timed
    // out), the wait was given up (marked so), the connection failed or the
    // line came without its end.
    HqString await_answer();
    void fail();
    // An answer of a kind that does not fit the request: it takes nothing.
    void wrong_answer();
    // The answer's fields when it refuses the request, else false.
    bool refused(const std::vector<std::string> &answer);

    std::unique_ptr<HqUnixConn> conn_;
    RaveloWaitCheck check_;
    bool timedout_ = false;
    bool gaveup_ = false;
    bool unanswered_ = false;
    HqString refusal_;
};

// The field codec and line splitter of the protocol, for both sides.
std::string ravelo_wire_encode(const std::string &field);
// False when the text holds a blank, a line end or a bad '%' escape.
bool ravelo_wire_decode(const std::string &text, std::string *field);
// The request or answer line (without its LF) for `fields`.
std::string ravelo_wire_line(const std::vector<std::string> &fields);
// The decoded fields of a line (without its LF); false when one is bad.
bool ravelo_wire_split(const std::string &line, std::vector<std::string> *fields);
