#include "hqqueuedriver.h"

#include <signal.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hqconfemu.h"
#include "hqenvelope.h"
#include "hqlog.h"
#include "hqmimemessage.h"
#include "hqprocess.h"
#include "hqtmpfile.h"
#include "raveloini.h"

namespace {

const int kFailed = 81;
// A "To:" line longer than this is cut; it only names the recipient in texts.
const size_t kMaxRecipient = 8192;

const HqLog log_driver("MailQueue", 4);

// A temporary copy; closed, and removed while it still has a name, on every path.
struct TempCopy {
    FILE *f = nullptr;
    HqString name;
    std::unique_ptr<char[]> buffer;   // the stream's, when it has one of its own
    ~TempCopy()
    {
        if (f)
            fclose(f);
        my_tmpfile_remove(name);
    }
};

// Reads `fd` to its end in reads of `block` bytes, handing each chunk to
// `sink`. False on a read error (interrupted reads are retried) or when the
// sink refuses a chunk: the input is then not complete.
template <class F>
bool read_all(int fd, unsigned block, F sink)
{
    std::vector<char> buf(block + 1);
    for (;;) {
        int n = x_read(fd, buf.data(), block);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        buf[static_cast<size_t>(n)] = '\0';
        if (!sink(buf.data(), static_cast<size_t>(n)))
            return false;
    }
}

// The rest of the first line, header or body, that begins with "To:", less
// the byte after the colon and its line ending; null when there is none.
HqString first_to_line(FILE *f)
{
    static const char kTo[] = "To:";
    int matched = 0;   // bytes of "To:" matched at this line's start, -1: not a candidate
    int c;
    while ((c = getc(f)) != EOF) {
        if (matched >= 0 && c == kTo[matched]) {
            if (++matched < 3)
                continue;
            std::string text;
            c = getc(f);   // the byte after "To:"
            if (c != '\n' && c != EOF) {
                while (text.size() < kMaxRecipient && (c = getc(f)) != EOF) {
                    text.push_back(static_cast<char>(c));
                    if (c == '\n')
                        break;
                }
            }
            return terminate_string(HqString(text), 0);
        }
        matched = c == '\n' ? 0 : -1;
    }
    return HqString();
}

bool put_field(FILE *out, const HqString &field)
{
    return fwrite(field.cstr(), 1, field.length() + 1, out) == field.length() + 1;
}

bool copy_file(FILE *in, FILE *out)
{
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (fwrite(buf, 1, n, out) != n)
            return false;
    }
    return !ferror(in);
}

// Closes a pipe to the queue program; with `abandon`, what the stream still
// holds is dropped, so a message or envelope cut short stays cut short.
void close_pipe(FILE *&f, bool abandon)
{
    if (!f)
        return;
    if (abandon)
        __fpurge(f);
    fclose(f);
    f = nullptr;
}

// What one run carries from stage to stage.
struct QueueRun {
    QueueRun(HqConfEmu &c, const HqQueuePlaces &p) : conf(c), places(p) {}
    // A run left by an exception leaves the queue program (when it was
    // started) without the end of the envelope, so that it queues nothing,
    // and waits for it.
    ~QueueRun()
    {
        close_pipe(message_out, true);
        close_pipe(envelope_out, true);
        if (child > 0) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    QueueRun(const QueueRun &) = delete;
    QueueRun &operator=(const QueueRun &) = delete;

    HqConfEmu &conf;
    const HqQueuePlaces &places;
    TempCopy copy;       // the message as it arrived
    TempCopy envelope;   // the envelope less its closing empty field
    HqString recipient;  // the first "To:" line
    HqString domain;
    HqString vadmin;
    long notify = 1;
    std::unique_ptr<HqMimeMessage> message;
    int scan = 0;        // nonzero: an alert replaces the message
    pid_t child = -1;
    FILE *message_out = nullptr;
    FILE *envelope_out = nullptr;
};

// The message from descriptor 0 into a named temporary copy, and the first
// "To:" line of it.
bool copy_message(QueueRun &run)
{
    run.copy.f = my_tmpfile_filename(run.copy.name, run.places.temp_template);
    if (!run.copy.f) {
        log_driver(1, "Can't create the message copy: %s\n", strerror(errno));
        return false;
    }
    FILE *f = run.copy.f;
    // Written in large blocks, however small the reads.
    const size_t buffer_size = 65536;
    run.copy.buffer.reset(new char[buffer_size]);
    setvbuf(f, run.copy.buffer.get(), _IOFBF, buffer_size);
    bool ok = read_all(0, 8192, [f](const char *data, size_t n) { return fwrite(data, 1, n, f) == n; });
    if (!ok || fflush(f) != 0 || fseeko(f, 0, SEEK_SET) != 0) {
        log_driver(1, "Can't copy the message: %s\n", strerror(errno));
        return false;
    }
    run.recipient = first_to_line(f);
    if (ferror(f)) {
        log_driver(1, "Can't read the message copy: %s\n", strerror(errno));
        return false;
    }
    return true;
}

// The values of the configuration that the run needs, and the message
// object built over the copy with them.
bool read_configuration(QueueRun &run)
{
    run.domain = run.conf.get("Main", "Mail Domain", HqMimeMessage::kDefaultDomain);
    run.vadmin = run.conf.get("Main", "VAdmin", nullptr);
    run.notify = run.conf.getint("Main", "User Notify", 1);
    run.message = std::make_unique<HqMimeMessage>(run.copy.f, run.copy.name, &run.conf, run.places);
    int error = 0;
    if (!run.message->has_reader() || run.message->read_failed(&error)) {
        log_driver(1, "Can't read the message copy: %s\n", strerror(error ? error : errno));
        return false;
    }
    return true;
}

// The envelope from descriptor 1 into a nameless copy without its closing
// empty field; the sender and recipient texts for the alert; the logging
// recipient when mail logging wants it.
bool copy_envelope(QueueRun &run)
{
    run.envelope.f = my_tmpfile(run.places.temp_template);
    if (!run.envelope.f) {
        log_driver(1, "Can't create the envelope copy: %s\n", strerror(errno));
        return false;
    }
    FILE *f = run.envelope.f;
    HqEnvelope envelope;
    bool ok = read_all(1, 8191, [&](const char *data, size_t n) {
        envelope.take(data, n);
        return fwrite(data, 1, n, f) == n;
    });
    if (!ok) {
        log_driver(1, "Can't copy the envelope: %s\n", strerror(errno));
        return false;
    }
    if (!envelope.complete()) {
        log_driver(1, "Envelope refused: no sender field first or no closing empty field\n");
        return false;
    }
    if (fflush(f) != 0 || ftruncate(fileno(f), envelope.fields_length()) != 0 ||
        fseeko(f, envelope.fields_length(), SEEK_SET) != 0) {
        log_driver(1, "Can't copy the envelope: %s\n", strerror(errno));
        return false;
    }
    run.message->set_sender(HqString(envelope.sender()));
    run.message->set_recipient(run.recipient);
    if (run.conf.getint("Mail Log", "Log Mail", 0) && run.message->log_message())
        put_field(f, HqString::format("T%s@%s", "maillog", run.domain.cstr()));
    if (fflush(f) != 0) {
        log_driver(1, "Can't copy the envelope: %s\n", strerror(errno));
        return false;
    }
    return true;
}

// The scan when it is configured; an alert replaces an infected message.
// The copy loses its name afterwards (the scanner read it by name).
bool scan_message(QueueRun &run)
{
    if (run.conf.getint("Main", "Virus Scan", 0)) {
        run.scan = run.message->vscan_email(&run.conf);
        // A part decoded from a copy that could not be read whole was
        // scanned incomplete.
        int error = 0;
        if (run.message->read_failed(&error)) {
            log_driver(1, "Can't read the message copy: %s; the message waits for a later try\n", strerror(error));
            return false;
        }
        // So was a part whose decoded file could not be written whole.
        if (run.message->decode_failed(&error)) {
            log_driver(1, "Can't decode a part whole: %s; the message waits for a later try\n", strerror(error));
            return false;
        }
        if (run.scan != 0 && !run.message->alert()) {
            // The infected message must not go out in place of its alert.
            log_driver(1, "No virus alert could be made; the message waits for a later try\n");
            return false;
        }
    }
    my_tmpfile_remove(run.copy.name);
    run.copy.name = HqString();
    return true;
}

// qmail's own queue program on two pipes: the message on its descriptor 0,
// the envelope on its descriptor 1.
bool start_queue_program(QueueRun &run)
{
    int envelope_pipe[2];
    int message_pipe[2];
    if (pipe(envelope_pipe) < 0) {
        log_driver(1, "Can't create a pipe: %s\n", strerror(errno));
        return false;
    }
    if (pipe(message_pipe) < 0) {
        log_driver(1, "Can't create a pipe: %s\n", strerror(errno));
        close(envelope_pipe[0]);
        close(envelope_pipe[1]);
        return false;
    }
    run.child = hqfork(envelope_pipe[0], message_pipe[0]);
    if (run.child < 0) {
        log_driver(1, "Can't fork: %s\n", strerror(errno));
        for (int fd : {envelope_pipe[0], envelope_pipe[1], message_pipe[0], message_pipe[1]})
            close(fd);
        return false;
    }
    if (run.child == 0) {
        close(envelope_pipe[1]);
        close(message_pipe[1]);
        // The queue program gets the usual SIGPIPE and SIGXFSZ, not our ignored ones.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (dup2(envelope_pipe[0], 1) < 0 || dup2(message_pipe[0], 0) < 0)
            _exit(kFailed);
        if (envelope_pipe[0] > 2)
            close(envelope_pipe[0]);
        if (message_pipe[0] > 2)
            close(message_pipe[0]);
        char *const args[] = {const_cast<char *>(run.places.queue_program), nullptr};
        execv(run.places.queue_program, args);
        _exit(kFailed);
    }
    close(envelope_pipe[0]);
    close(message_pipe[0]);
    run.message_out = fdopen(message_pipe[1], "w");
    run.envelope_out = fdopen(envelope_pipe[1], "w");
    if (!run.message_out)
        close(message_pipe[1]);
    if (!run.envelope_out)
        close(envelope_pipe[1]);
    return true;
}

// The queue program's end: its exit status, or 81 when it could not be
// waited for or was ended by a signal. Success is only passed on for a
// message and envelope that were handed over whole.
int wait_child(pid_t pid, bool delivered)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        log_driver(1, "Can't wait for the queue program: %s\n", strerror(errno));
        return kFailed;
    }
    if (WIFSIGNALED(status)) {
        log_driver(1, "The queue program ended by signal %s\n", WTERMSIG(status));
        return kFailed;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
    if (!delivered && code == 0)
        return kFailed;
    return code;
}

// The whole message (or its alert) first, closed, so the queue program has
// all of it before the first envelope byte; then the envelope as the scan
// result and "User Notify" want it; the virus counter; the wait. A queue
// program that has gone makes every further write fail: writing stops there.
// A message (or alert) that could not be read whole is this program's own
// failure: the queue program gets no end of the envelope, so it queues
// nothing, and the result is 81 whatever it answers.
int hand_over(QueueRun &run)
{
    bool delivered = run.message_out && run.envelope_out;
    bool source_failed = false;
    if (delivered && fseeko(run.envelope.f, 0, SEEK_SET) != 0)
        delivered = false;
    if (delivered) {
        int r = run.message->output_to_stream(run.message_out);
        source_failed = r == HqMimeMessage::kSourceFailed;
        delivered = r == 0;
    }
    if (source_failed)
        close_pipe(run.message_out, true);
    if (run.message_out && fclose(run.message_out) != 0)
        delivered = false;
    run.message_out = nullptr;
    if (delivered) {
        if (run.scan == 0 || run.notify)
            delivered = copy_file(run.envelope.f, run.envelope_out);
        else
            delivered = put_field(run.envelope_out, HqString::format("F%s", run.message->sender().cstr()));
    }
    // A message that waits for a later try is counted then.
    if (run.scan != 0 && !source_failed) {
        long found = run.conf.getint("Main", "Number Virus Found", 0);
        run.conf.setint("Main", "Number Virus Found", found + 1);
        if (delivered && !!run.vadmin)
            delivered = put_field(run.envelope_out, HqString::format("T%s", run.vadmin.cstr()));
    }
    run.conf.flush();
    if (delivered)
        delivered = put_field(run.envelope_out, HqString(""));
    if (run.envelope_out && fclose(run.envelope_out) != 0)
        delivered = false;
    run.envelope_out = nullptr;
    if (source_failed)
        log_driver(1, "Can't read the %s whole to hand it over; the message waits for a later try\n",
                   run.message->alert() ? "virus alert" : "message copy");
    else if (!delivered)
        log_driver(1, "The queue program did not take the whole message and envelope\n");
    pid_t child = run.child;
    run.child = -1;   // waited for here
    int result = wait_child(child, delivered);
    if (source_failed)
        return kFailed;
    // Logged once the queue has the alert: a message that waits for a later
    // try is logged on the try that queues it.
    if (run.scan != 0 && result == 0)
        run.message->write_virus_log();
    return result;
}

int run_queue(const HqQueuePlaces &places)
{
    RaveloRoot root(new RaveloIni(places.config_file, 0660), true);
    HqConfEmu conf(&root);
    conf.maybesetint("Main", "Number Virus Found", 0);
    QueueRun run(conf, places);
    if (!copy_message(run) || !read_configuration(run) || !copy_envelope(run) || !scan_message(run) ||
        !start_queue_program(run))
        return kFailed;
    return hand_over(run);
}

}  // namespace

int x_read(int fd, void *buf, unsigned size) { return static_cast<int>(read(fd, buf, size)); }

int x_main(int argc, char **argv, const HqQueuePlaces &places)
{
    hqcrash_setup(argc > 0 && argv ? argv[0] : "queuescan", nullptr);
    // A write to a queue program that has gone, or one beyond the file-size
    // limit, fails instead of ending the program: each failure takes its road
    // (a message or an alert that cannot be written whole: 81, nothing left;
    // a virus log record: lost, the alert goes out).
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // A caller that left SIGCHLD ignored (it is inherited through exec)
    // would have the kernel reap the queue program at once, and the wait
    // for its status fail although it queued the message: the default
    // keeps the status for the wait.
    signal(SIGCHLD, SIG_DFL);
    HqTmpName::setup();
    try {
        return run_queue(places);
    } catch (const std::bad_alloc &) {
        // The run has been undone on the way out: its files removed, a
        // queue program already started left without the envelope's end.
        try {
            log_driver(1, "Out of memory; the message waits for a later try\n");
        } catch (const std::bad_alloc &) {
        }
        return kFailed;
    }
}
