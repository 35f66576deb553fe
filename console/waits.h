// What ends the console's waits for the configuration daemon and the log
// service early.
//
//   RaveloGen *gen = root.mount(moniker, true, daemon_wait_check);
//   {
//       PlScreenReading reading;       // a key that has waited a moment gives the wait up
//       refresh_info_windows(root, status, settings);
//   }
//   {
//       PlWholeChange change;          // a quit waits until these writes are done
//       root[RaveloKey("eth0/ipaddr")].setme("10.0.0.5");
//       root[RaveloKey("eth0/netmask")].setme("255.255.255.0");
//   }
//   HqUnixConn log(HqUnixAddr("/tmp/rcmd"), HqUnixConn::kConnectMs, service_wait_check);
//
// The daemon's client waits at most its own time limit for each connection
// and answer (ravelounix.h) and asks the check below meanwhile. A quit ends
// every wait, except those of a change the user confirmed: its writes go
// out in order, each within the client's limit, until one is not stored
// (the user is told, actions.h), and the quit is acted on at the next pass
// of the main loop. While the console reads for the screen (the
// mount's connection and first answer, the windows), a key that has waited
// 100 ms gives the wait up too: the key is answered at once, and the
// connection is closed; the key's action mounts the daemon anew before it
// reads (config.h). Actions, which the user asked for, wait for their
// answers.
#pragma once

// The wait check of the configuration daemon's mount.
bool daemon_wait_check(int waited_ms);

// The wait check of a service's connection: a quit or a key gives it up.
bool service_wait_check(int waited_ms);

// Sets a flag of the waits while it lives, and puts it back after.
class PlWaitFlag {
protected:
    explicit PlWaitFlag(bool &flag) : flag_(flag), outer_(flag) { flag = true; }
    ~PlWaitFlag() { flag_ = outer_; }
    PlWaitFlag(const PlWaitFlag &) = delete;
    PlWaitFlag &operator=(const PlWaitFlag &) = delete;

private:
    bool &flag_;
    bool outer_;
};

// While one lives, the console reads for the screen.
class PlScreenReading : PlWaitFlag {
public:
    PlScreenReading();
};

// While one lives, a quit does not end the daemon's waits.
class PlWholeChange : PlWaitFlag {
public:
    PlWholeChange();
};

// When the configuration is mounted anew: 6 s after an attempt that found no
// daemon; after attempts that timed out, 12 s, then doubling up to a minute,
// so that a daemon that hangs does not hold the console again and again.
// The time is the monotonic clock's (hq_monotonic_ms(), hqtime.h): a wall
// clock set back or forth moves no attempt.
//
//   MountRetry retry;
//   mount_attempt_due(retry, 1000, false);    // == true: the first attempt, whatever the clock reads
//   mount_attempt_due(retry, 6999, false);    // == false: not yet 6 s
//   mount_attempt_due(retry, 7000, false);    // == true: no daemon, 6 s on
//   mount_attempt_due(retry, 18999, true);    // == false: it timed out, 12 s on
//   mount_attempt_due(retry, 19000, true);    // == true
struct MountRetry {
    bool attempted = false;
    long long last_attempt_ms = 0;
    int timeouts = 0;   // attempts in a row, before the current one, that timed out
};

// Whether an attempt is due at `now_ms` (milliseconds of the monotonic
// clock), given whether the last one timed out; a due attempt is recorded in
// `retry`.
bool mount_attempt_due(MountRetry &retry, long long now_ms, bool last_timed_out);
// Records an attempt made at `now_ms` whatever the rule says (an action's).
void mount_attempted(MountRetry &retry, long long now_ms, bool last_timed_out);
