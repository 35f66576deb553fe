// Mail logging: the logging cookie, the logging header, the auditing notices
// and the output of the message (or its alert) to the queue program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hqbuf.h"
#include "hqcodec.h"
#include "hqlog.h"
#include "hqmimemessage.h"
#include "hqregularfile.h"
#include "hqstream.h"
#include "hqtmpfile.h"

namespace {

const HqLog log_output("MailQueue", 4);

const char *const kNotice[2] = {
    "\n\n--\n PRIVACY WARNING: For auditing purposes, a copy of this message has been\n saved in a "
    "permanent database.\n",
    "\n\n<br><br><pre>--\n PRIVACY WARNING: For auditing purposes, a copy of this message has been\n "
    "saved in a permanent database.\n</pre>\n",
};

// Copies `src` from `from` up to `to`: 0; HqMimeMessage::kOutputFailed when
// `out` took fewer bytes than were read; HqMimeMessage::kSourceFailed when
// the source ended or failed before `to`: a copy cut short is no copy.
int copy_between(HqFileReader &src, off_t from, off_t to, FILE *out)
{
    bool written_all = true;
    off_t at = from;
    bool read_all = src.each(from, to, [&](const char *data, size_t n) {
        size_t written = fwrite(data, 1, n, out);
        if (written != n) {
            log_output(7, "bytes read %s != %s bytes written\n", n, written);
            written_all = false;
        }
        at += static_cast<off_t>(n);
        return written_all;
    }, HqFileReader::kWindow);
    if (!written_all)
        return HqMimeMessage::kOutputFailed;
    if (!read_all) {
        log_output(1, "Can't read the message to pass on: it stops at byte %s of %s (%s)\n", at, to,
                   src.failed() ? strerror(src.error()) : "end of file");
        return HqMimeMessage::kSourceFailed;
    }
    return 0;
}

}  // namespace

void HqMimeMessage::HqMimeMessage_init()
{
    alert_ = nullptr;
    logging_wanted_ = false;
    alert_notice_pos_ = -1;
    alert_header_pos_ = -1;
    product_name_ = HqString("");
    virus_name_ = HqString("");
    sender_ = HqString("");
    recipient_ = HqString("");
    mail_domain_ = HqString("");

    struct stat st;
    if (stat(places_.cookie_file, &st) != 0 || time(nullptr) - st.st_mtime > kCookieLifetime)
        update_logging_cookie();
    // Only a regular file: the folder is shared, and a FIFO planted there
    // would hold the open; anything else reads as unreadable.
    HqRegularFile file(places_.cookie_file);
    HqString line;
    if (file.isok())
        line = file.getline(0, '\n', 1024);
    file.close();
    // An empty cookie would make any bare domain count as logged, and one
    // that holds a NUL byte (a write cut short by a crash can leave NULs)
    // would be written up to its first NUL: both read as unreadable.
    bool usable = !!line && memchr(line.cstr(), '\0', line.length()) == nullptr;
    cookie_ = usable ? line : HqString(kFallbackCookie);
}

void HqMimeMessage::update_logging_cookie()
{
    HqTmpName name;
    HqString path(places_.temp_template);
    int fd = name.make(path.edit());
    if (fd < 0)
        return;
    HqFile file(fd);
    fchmod(fd, 0660);
    srandom(static_cast<unsigned>(time(nullptr)));
    unsigned long v[6];
    for (auto &x : v)
        x = static_cast<unsigned long>(random());
    HqString text = HqString::format("%lx%lx%lx%lx%lx%lx\n", v[0], v[1], v[2], v[3], v[4], v[5]);
    bool ok = file.isok() && file.print(text) >= 0 && file.flush(1000) == 0;
    ok = file.close() == 0 && ok;
    // Only a complete cookie replaces the old file; otherwise `name` goes
    // with the temporary file.
    if (ok && rename(path.cstr(), places_.cookie_file) == 0)
        name.forget();
}

bool HqMimeMessage::log_message()
{
    logging_wanted_ = true;
    return !logged_;
}

int HqMimeMessage::output_to_stream(FILE *out)
{
    if (alert_ && fflush(alert_) != 0)
        return kSourceFailed;
    // The alert is read like the message: through a window, not line by line.
    HqFileReader *src = alert_ ? alert_reader_.get() : reader_.get();
    if (!src)
        return kSourceFailed;
    // The whole source goes out, to its last byte, or the output fails: the
    // message as its tree was built over it, the alert as it was written.
    const off_t end = alert_ ? src->size() : end_;
    if (end < 0) {
        log_output(1, "Can't read the message to pass on: %s\n", strerror(errno));
        return kSourceFailed;
    }
    off_t pos = 0;
    if (!logged_ && logging_wanted_) {
        off_t cut = alert_header_pos_ >= 1 ? alert_header_pos_ : header_end_;
        if (int r = copy_between(*src, 0, cut, out))
            return r;
        pos = cut;
        // A message that is only a header may end without a line end: the
        // header's last line gets one, so it stays a field of its own.
        if (cut > 0 && src->byte_at(cut - 1) != '\n')
            fputc('\n', out);
        fprintf(out, "X-BRONTAL-Logged: %s %s\n", mail_domain_.isnull() ? "" : mail_domain_.cstr(),
                cookie_.isnull() ? "" : cookie_.cstr());
        int code = 0;
        off_t offset = alert_notice_pos_ >= 1 ? alert_notice_pos_ : find_tag_offset(&code);
        while (offset >= 0) {
            // Never go back: that would repeat bytes already written.
            offset = std::max(offset, pos);
            log_output("Initial push at %s to %s\n", pos, offset);
            if (int r = copy_between(*src, pos, offset, out))
                return r;
            pos = offset;
            log_output("Done pushing at %s\n", pos);
            if (code == 2 || code == 3) {
                HqDynBuf in(1024, 1 << 20), encoded(1024, 1 << 20);
                in.putstr(kNotice[code & 1]);
                HqBase64Encoder().encode(in, encoded, true, true);
                HqString text = encoded.getstr();
                fprintf(out, "%s\n", text.isnull() ? "" : text.cstr());
            } else {
                fputs(kNotice[code & 1], out);
            }
            if (ferror(out))
                return kOutputFailed;
            offset = alert_notice_pos_ < 1 ? find_tag_offset(&code) : -1;
        }
    }
    log_output(7, "Start of information pushing %s\n", pos);
    log_output(7, "Output at %s\n", ftello(out));
    if (int r = copy_between(*src, pos, end, out))
        return r;
    log_output(7, "Stop of information pushing %s\n", end);
    log_output(7, "Output at %s\n", ftello(out));
    if (fflush(out) != 0 || ferror(out))
        return kOutputFailed;
    // A read that failed on the way (a byte looked at between the copies)
    // may have changed what went out.
    return src->failed() ? kSourceFailed : 0;
}
