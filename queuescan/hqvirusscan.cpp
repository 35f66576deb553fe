/*
 * Runs one scan request over the daemon's socket. start_scan() checks the connection, the
 * in-progress flag and the file, then send_path() writes the request and starts the reply
 * deadline. get_result() reads a two-byte status and, when flagged, a length-prefixed text; it
 * does this through readblob() and read_exact(), which wait on the socket only until reply_wait()
 * reaches zero. sync_scan() reads the reply at once; async_scan() instead sets the alarm, so
 * execute() reads it from the loop and notify() runs the callback once and clears in_progress_.
 */
#include "hqvirusscan.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "hqtime.h"
#include "hqunix.h"

HqVirusScan::HqVirusScan(const char *socket_path, int reply_ms, int connect_ms)
    : log_("Virus Scanner", 9), socket_path_(socket_path ? socket_path : kSocketPath), reply_ms_(reply_ms),
      connect_ms_(connect_ms)
{
    // Whether the connect succeeded within connect_ms_ shows later only through isok().
    setclone(new HqUnixConn(HqUnixAddr(socket_path_.cstr()), connect_ms_));
}

HqVirusScan::~HqVirusScan()
{
    terminate_continue_select();
    close();
}

void HqVirusScan::reset()
{
    close();
    setclone(new HqUnixConn(HqUnixAddr(socket_path_.cstr()), connect_ms_));
}

int HqVirusScan::fail(int code, int result)
{
    result_ = result;
    notify();
    return code;
}

int HqVirusScan::start_scan(const HqFastString &path)
{
    // These are cleared before any check, so a failed start leaves an empty name and the result
    // that fail() sets.
    virus_name_ = HqString("");
    result_ = 0;
    file_name_ = path;
    if (!isok()) {
        log_(1, "Can't start scan: not okay!\n");
        // fail() also calls notify(), so an asynchronous caller's callback runs even though
        // nothing was sent.
        return fail(-1, -2);
    }
    if (in_progress_) {
        log_(1, "Trying to start a scan while in progress!\n");
        return fail(-2, -2);
    }
    struct stat st;
    if (path.isnull() || stat(path.cstr(), &st) != 0) {
        log_(2, "Tried to scan non-existent file: '%s'\n", path);
        return fail(-3, -1);
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        log_(2, "Tried to scan a non-file: '%s'\n", path);
        return fail(-4, -1);
    }
    if (send_path() < 0) {
        log_(1, "Can't start scan: not okay!\n");
        return fail(-1, -2);
    }
    return 0;
}

int HqVirusScan::send_path()
{
    // ctime_r needs a buffer of at least 26 bytes; 32 leaves room. stamp + 4 skips the weekday and
    // "%.15s" keeps the month, day and time.
    time_t now = time(nullptr);
    char stamp[32];
    if (!ctime_r(&now, stamp))
        return -1;
    // "Www Mmm dd hh:mm:ss yyyy\n": the month, day and time.
    HqString request = HqString::format("%.15s:%s", stamp + 4, backslash_escape(file_name_).cstr());
    log_("%s\n", request);
    // The flag is set before the write, so it marks the scan even when the write fails.
    in_progress_ = true;
    // The deadline counts from just before the request goes out; with reply_ms_ 60000 at monotonic
    // time 1000 it is 61000.
    reply_deadline_ = reply_ms_ < 0 ? -1 : hq_monotonic_ms() + reply_ms_;
    int r = write(request.cstr(), static_cast<unsigned>(request.length()));
    // The write may only buffer the request; a failed flush makes the whole send fail with -1.
    if (r >= 0 && flush(-1) < 0)
        r = -1;
    return r;
}

int HqVirusScan::reply_wait() const
{
    if (reply_deadline_ < 0)
        return -1;
    long long left = reply_deadline_ - hq_monotonic_ms();
    // A deadline already passed gives 0, which read_exact() takes as the end of the wait; a
    // distant one is capped at INT_MAX.
    return static_cast<int>(std::min<long long>(std::max(left, 0LL), INT_MAX));
}

unsigned HqVirusScan::readblob(bool continued, void *buffer, unsigned count)
{
    log_("(read %s)...", count);
    return read_exact(continued, buffer, count);
}

unsigned HqVirusScan::read_exact(bool continued, void *buffer, unsigned count)
{
    unsigned got = 0;
    char *p = static_cast<char *>(buffer);
    while (isok() && got < count) {
        int wait = reply_wait();
        // When called from execute(), continue_select() is used instead of a fresh select().
        int r = continued ? continue_select(wait) : select(wait);
        if (r < 0)
            break;
        // A wait that ends because another member of the loop ran is waited
        // again; one given no time left looked at the socket after the
        // runs (hqstreamlist.h), so 0 there is the end of the reply.
        if (r == 0) {
            if (wait == 0) {
                log_(1, "No reply from kavdaemon within %s ms.\n", reply_ms_);
                close();
                break;
            }
            continue;   // another stream ran: wait on
        }
        // A read may return fewer bytes than asked; the loop adds them up until count is reached.
        int n = read(p + got, count - got);
        if (n < 0)
            break;
        got += static_cast<unsigned>(n);
    }
    return got;
}

void HqVirusScan::read_text(bool continued)
{
    unsigned char len[4];
    if (readblob(continued, len, 4) < 4) {
        log_(2, "Can't read the content length from kavdaemon.\n");
        close();
        return;
    }
    uint32_t length = static_cast<uint32_t>(len[0]) | static_cast<uint32_t>(len[1]) << 8 |
                      static_cast<uint32_t>(len[2]) << 16 | static_cast<uint32_t>(len[3]) << 24;
    // The length is little-endian: the bytes 2A 00 00 00 give 42.
    log_("Got content length = %s.\n", length);
    if (length == 0)
        return;
    // A length of 3 MiB keeps only the first 1 MiB here; the remaining 2 MiB are read below in
    // 8192-byte pieces and dropped.
    std::string text(std::min(length, kMaxReplyText), '\0');
    bool whole = readblob(continued, &text[0], static_cast<unsigned>(text.size())) == text.size();
    if (whole && length > kMaxReplyText) {
        log_("Dropping the %s bytes of text after the first %s.\n", length - kMaxReplyText, kMaxReplyText);
        char scrap[8192];
        for (uint32_t left = length - kMaxReplyText; whole && left > 0;) {
            unsigned n = static_cast<unsigned>(std::min<uint32_t>(left, sizeof scrap));
            whole = read_exact(continued, scrap, n) == n;
            left -= n;
        }
        // A name cut off at the end of the kept start would be a wrong one:
        // only its whole lines count.
        text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }
    if (!whole) {
        log_(1, "Error reading response data from the kavdaemon.\n");
        close();
        return;
    }
    // Assigning the C string cuts the text at its first NUL byte.
    text = text.c_str();   // the text ends at a NUL byte
    log_("Content: '%s'\n", text);
    size_t marker = text.find("infected: ");
    if (marker != std::string::npos)
        virus_name_ = trim_string(HqString(text.substr(marker + 10)));
}

int HqVirusScan::get_result(bool continued)
{
    unsigned char status[2];
    if (readblob(continued, status, 2) < 2) {
        log_(2, "Can't read the return code from kavdaemon.\n");
        // A status cut off short is scanner trouble; read_exact() has already closed the
        // connection when the deadline passed.
        return -2;
    }
    // The status is the verdict; a text that fails only leaves the name unknown.
    if (status[1] == 1)
        read_text(continued);
    // Only the low four bits are the code: a status byte of 0x14 gives 4, which means infected
    // (2).
    int code = status[0] & 0x0f;
    switch (code) {
    case 0:
        return 0;
    case 1:
        log_(1, "kavdaemon said it was interrupted!\n");
        return -2;
    case 2:
    case 3:
        return 1;
    case 4:
    case 5:
    case 6:
        return 2;
    case 7:
    case 8:
        log_(1, "kavdaemon said scanner/file is corrupted!\n");
        return -2;
    default:
        log_(1, "Unhandled virus scanner return code: %s\n", code);
        // Codes the client does not know count as clean.
        return 0;
    }
}

int HqVirusScan::sync_scan(const HqFastString &path)
{
    int r = start_scan(path);
    if (r != 0)
        return r;
    result_ = get_result(false);
    return result_;
}

int HqVirusScan::get_scan_result(HqString *virus_name)
{
    if (virus_name)
        *virus_name = virus_name_;
    return result_;
}

int HqVirusScan::async_scan(const HqFastString &path)
{
    int r = start_scan(path);
    if (r == 0)
        alarm(0);
    return r;
}

int HqVirusScan::async_scan(HqStream *wake, const HqFastString &path)
{
    set_scan_callback(
        [](HqStream *, void *user) {
            if (user)
                static_cast<HqStream *>(user)->alarm(0);
        },
        wake);
    return async_scan(path);
}

void HqVirusScan::execute()
{
    if (!isalarmed()) {
        HqStreamClone::execute();
        return;
    }
    // Reached only when the alarm is due, that is after async_scan() started a scan.
    HqStream::execute();
    result_ = get_result(true);
    notify();
}

void HqVirusScan::set_scan_callback(const HqCallback &callback, void *user)
{
    callback_ = callback;
    user_ = user;
}

void HqVirusScan::notify()
{
    if (callback_)
        callback_(this, user_);
    // Cleared after the call, so a second notify() only resets the flags.
    callback_.clear();
    user_ = nullptr;
    in_progress_ = false;
}
