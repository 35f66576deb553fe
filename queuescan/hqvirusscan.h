// HqVirusScan: client of the kavdaemon anti-virus daemon. One object serves
// one scan: it connects to the daemon's unix socket when built, sends the path
// of a file and reads back a result code and, when the daemon names a virus,
// its name.
//
//   HqVirusScan scan;                          // "/var/run/AvpCtl"
//   if (scan.isok()) {
//       scan.sync_scan(HqString("/var/tmp//decoded-Ab12Cd"));
//       HqString virus;
//       int result = scan.get_scan_result(&virus);
//   }
//
// The asynchronous form runs inside the select loop: the scanner must be on
// globallist(); when the reply has been read, the scan callback runs (here
// through the alarm of `waker`, which the loop then runs).
//
//   globallist().append(&scan);
//   scan.async_scan(&waker, path);       // 0: the request went out
//   ... HqStream::runonce(-1) ...        // scan.execute() reads the reply
//
// Results: 0 clean (or a code the client does not know), 1 suspicious,
// 2 infected, -1 nothing scanned (no such file, not a file, broken reply),
// -2 scanner trouble. After a successful start the object stays "in
// progress", so a second start_scan() on it fails; use a new object per scan.
//
// The daemon must take the connection within the connect bound and send
// the whole reply within the reply bound (60 s each unless the constructor
// is given others) from the moment the request went out; a connection not
// taken in time leaves the scanner not ok, as a daemon that is not there.
// Bytes that have come by the time the client looks are taken, however late
// it looks (the loop may have run other members first). Past the reply
// bound the connection is closed and the reply counts as cut off where it
// stopped: with no status yet that is scanner trouble (-2), as when the
// daemon closes without a reply. Once the status has come, it is
// the verdict: the text after it only names the virus, so a text that is
// cut off (or a length that is) closes the connection and leaves the name
// unknown, never the verdict changed. A text longer than kMaxReplyText is
// read through, and the name taken from its start.
#pragma once

#include <cstdint>

#include "hqcallback.h"
#include "hqlog.h"
#include "hqplaces.h"
#include "hqstream.h"
#include "hqstring.h"

class HqVirusScan : public HqStreamClone {
public:
    static constexpr const char *kSocketPath = "/var/run/AvpCtl";
    // The start of a reply's text that is kept for the name; the rest is
    // read and dropped.
    static constexpr uint32_t kMaxReplyText = 1u << 20;

    // `reply_ms`: the reply bound, `connect_ms` the connect bound (-1: none).
    explicit HqVirusScan(const char *socket_path = kSocketPath, int reply_ms = HqQueuePlaces::kScanReplyMs,
                         int connect_ms = HqQueuePlaces::kScanConnectMs);
    ~HqVirusScan() override;

    // Drops the connection and connects afresh to the same socket.
    void reset();
    // 0 when the request was sent; -1 connection not ok, -2 a scan in
    // progress, -3 path unset or missing, -4 not a regular file or link.
    // Every failure also sets the result and calls notify().
    int start_scan(const HqFastString &path);
    // Writes the request "Mmm dd hh:mm:ss:<escaped path>"; the write's result.
    int send_path();
    // Reads exactly `count` bytes unless the stream stops being ok or the
    // reply bound passes (the connection is then closed); the number read.
    unsigned readblob(bool continued, void *buffer, unsigned count);
    // Reads and decodes one reply; the result.
    int get_result(bool continued);
    // start_scan() and, when it started, get_result(); the start's failure
    // code or the result.
    int sync_scan(const HqFastString &path);
    // The result, with the virus name copied to `virus_name` when given.
    int get_scan_result(HqString *virus_name);

    // start_scan() and, when it started, the alarm at 0, so that execute()
    // reads the reply on the next pass of the loop; the start's result.
    int async_scan(const HqFastString &path);
    // The same, waking `wake` (its alarm at 0) when the scan is over.
    int async_scan(HqStream *wake, const HqFastString &path);
    // Woken by its alarm: reads the reply and calls notify(); otherwise what
    // a clone does.
    void execute() override;

    // The callback receives this scanner (as a stream) and `user`.
    void set_scan_callback(const HqCallback &callback, void *user);
    const HqString &get_filename() const { return file_name_; }
    bool in_progress() const { return isok() && in_progress_; }
    // Calls the callback once, then forgets it; the scan is over.
    void notify();

private:
    int fail(int code, int result);
    // readblob() without its progress message.
    unsigned read_exact(bool continued, void *buffer, unsigned count);
    // Reads the length and text that follow a status and takes the virus
    // name from the text; when either cannot be read whole, closes the
    // connection and leaves the name unknown.
    void read_text(bool continued);
    // Milliseconds left of the reply bound (0 when it has passed), -1 without one.
    int reply_wait() const;

    HqString file_name_;
    HqString virus_name_;
    bool in_progress_ = false;
    int result_ = 0;
    HqLog log_;
    HqCallback callback_;
    void *user_ = nullptr;
    HqString socket_path_;
    int reply_ms_;
    int connect_ms_;
    long long reply_deadline_ = -1;   // monotonic milliseconds, -1 none
};
