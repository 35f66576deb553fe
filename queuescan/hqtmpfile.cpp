#include "hqtmpfile.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "hqprocess.h"

namespace {

// The signals after which the program removes its files before it ends:
// every one whose default action ends the program, less the crash signals,
// whose handler (hqprocess.h) removes them too, and SIGKILL and SIGSTOP,
// which no program can catch.
const sigset_t &end_signals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                        SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS})
            sigaddset(&s, sig);
#ifdef SIGSTKFLT
        sigaddset(&s, SIGSTKFLT);
#endif
#ifdef SIGPWR
        sigaddset(&s, SIGPWR);
#endif
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            sigaddset(&s, sig);
        return s;
    }();
    return set;
}

// One name and the process that made it (a forked child inherits the table).
struct Entry {
    std::unique_ptr<char[]> name;
    pid_t maker = 0;
};

// The names made and not removed yet. An entry without a name is a free slot
// listed in `free`, which always has room for every slot, so that giving one
// back never allocates. Changed only while the ending signals are held, so
// that the handler never finds an entry half made.
struct Registry {
    std::vector<Entry> entries;
    std::vector<size_t> free;
};

// Never destroyed: a signal may come while static objects go at exit.
Registry *registry = nullptr;

// Holds the ending signals while it lives; errno is kept.
class SignalHold {
public:
    SignalHold() { sigprocmask(SIG_BLOCK, &end_signals(), &old_); }
    ~SignalHold()
    {
        int saved = errno;
        sigprocmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

private:
    sigset_t old_;
};

void drop(size_t slot, bool unlink_it)
{
    SignalHold hold;
    Registry &r = *registry;
    if (unlink_it)
        unlink(r.entries[slot].name.get());
    r.entries[slot].name.reset();
    r.free.push_back(slot);   // within the room kept, so it cannot throw
}

// The files first, then the signal ends the program as it would have.
void on_end_signal(int sig)
{
    HqTmpName::remove_all();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

}  // namespace

int HqTmpName::make(char *path)
{
    remove();
    size_t size = strlen(path) + 1;
    std::unique_ptr<char[]> name(new char[size]);
    memcpy(name.get(), path, size);
    SignalHold hold;
    if (!registry)
        registry = new Registry;
    Registry &r = *registry;
    if (r.free.empty() && r.entries.size() == r.entries.capacity())
        r.entries.reserve(2 * r.entries.size() + 16);
    r.free.reserve(r.entries.capacity());
    int fd = mkstemp(name.get());
    if (fd < 0)
        return -1;
    size_t slot;
    if (r.free.empty()) {
        slot = r.entries.size();
        r.entries.emplace_back();
    } else {
        slot = r.free.back();
        r.free.pop_back();
    }
    r.entries[slot].name = std::move(name);
    r.entries[slot].maker = getpid();
    memcpy(path, r.entries[slot].name.get(), size);
    slot_ = slot;
    return fd;
}

void HqTmpName::remove()
{
    if (slot_ != kNone)
        drop(slot_, true);
    slot_ = kNone;
}

void HqTmpName::forget()
{
    if (slot_ != kNone)
        drop(slot_, false);
    slot_ = kNone;
}

void HqTmpName::setup()
{
    hqcrash_cleanup(remove_all);
    // At the hard CPU-time limit the kernel kills the program, which no
    // handler sees; a soft limit one second below it sends SIGXCPU first.
    struct rlimit cpu;
    if (getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur == cpu.rlim_max &&
        cpu.rlim_max > 1) {
        cpu.rlim_cur = cpu.rlim_max - 1;
        setrlimit(RLIMIT_CPU, &cpu);
    }
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&end_signals(), sig) != 1)
            continue;
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_end_signal;
        sa.sa_mask = end_signals();
        sigaction(sig, &sa, nullptr);
    }
}

void HqTmpName::remove_all()
{
    const Registry *r = registry;
    if (!r)
        return;
    pid_t self = getpid();
    for (const Entry &e : r->entries) {
        if (e.name && e.maker == self)
            unlink(e.name.get());
    }
}

namespace {

// A new file from `tmpl`, open for update; its name in `file` and `path`.
// Null when it cannot be made or opened.
FILE *open_new(HqTmpName &file, HqString &path, const char *tmpl)
{
    path = HqString(tmpl);
    int fd = file.make(path.edit());
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w+");
    if (!f)
        close(fd);
    return f;
}

}  // namespace

FILE *my_tmpfile_filename(HqString &name, const char *tmpl)
{
    HqTmpName file;
    HqString path;
    FILE *f = open_new(file, path, tmpl);
    if (f) {
        name = std::move(path);
        file.release();
    }
    return f;   // without a stream, the name goes with `file`
}

FILE *my_tmpfile(const char *tmpl)
{
    HqTmpName file;
    HqString path;
    return open_new(file, path, tmpl);   // nameless: the name goes with `file`
}

void my_tmpfile_remove(const HqFastString &name)
{
    if (name.isnull())
        return;
    if (registry) {
        for (size_t slot = 0; slot < registry->entries.size(); ++slot) {
            const Entry &e = registry->entries[slot];
            if (e.name && strcmp(e.name.get(), name.cstr()) == 0) {
                drop(slot, true);
                return;
            }
        }
    }
    unlink(name.cstr());
}
