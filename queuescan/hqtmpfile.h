// Temporary files of the queue filter, made with mkstemp and open for update.
//
//   HqTmpName::setup();                       // first thing in the program
//   HqString name;
//   FILE *copy = my_tmpfile_filename(name);   // stays named until removed
//   FILE *scratch = my_tmpfile();             // nameless from the start
//   my_tmpfile_remove(name);                  // unlinked, and forgotten
//
//   HqTmpName decoded;                        // one name, removed with the object
//   HqString path("/var/tmp//decoded-XXXXXX");
//   int fd = decoded.make(path.edit());       // path now names the file
//
// The functions return null (or -1) when the file cannot be made; the caller
// closes what it gets. Every name made here is known to the process until it
// is removed: when a signal ends the program (after setup()), any of those
// whose default action ends a program (SIGTERM, SIGHUP, SIGINT, SIGQUIT,
// SIGXCPU, SIGUSR1, the real-time signals, ...) or a crash, the signal
// handler removes them all first, then lets the signal end the program as it
// would have. A signal that is ignored when setup() runs stays ignored.
// SIGKILL cannot be caught: its files stay. The kernel sends it at the hard
// CPU-time limit, so setup() puts the soft limit, when it is the hard one,
// a second below it: SIGXCPU then comes first (a hard limit of one second
// leaves no room). A forked child never removes its parent's files.
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdio>

#include "hqplaces.h"
#include "hqstring.h"

FILE *my_tmpfile(const char *tmpl = HqQueuePlaces().temp_template);
FILE *my_tmpfile_filename(HqString &name, const char *tmpl = HqQueuePlaces().temp_template);
// Unlinks a file that my_tmpfile_filename() made and forgets its name.
void my_tmpfile_remove(const HqFastString &name);

// A name of a temporary file that this process made and will remove.
class HqTmpName {
public:
    HqTmpName() = default;
    // Removes the file when it still has the name.
    ~HqTmpName() { remove(); }
    HqTmpName(const HqTmpName &) = delete;
    HqTmpName &operator=(const HqTmpName &) = delete;

    // Makes a file from the mkstemp template in `path` ("...XXXXXX"), which
    // then holds the file's name; removes a file made before. The open
    // descriptor, or -1 (errno set). Throws std::bad_alloc before any file
    // exists, never after.
    int make(char *path);
    bool isset() const { return slot_ != kNone; }
    // Unlinks the file and forgets the name.
    void remove();
    // Forgets the name without unlinking (the file was renamed or removed).
    void forget();

    // Installs the removal on every signal that ends the program by default
    // (a signal that is ignored stays ignored) and on the crash signals; a
    // soft CPU-time limit equal to the hard one is lowered by a second.
    static void setup();
    // Unlinks every name made by this process; async-signal-safe.
    static void remove_all();

private:
    friend FILE *my_tmpfile_filename(HqString &name, const char *tmpl);
    // Hands the name over to my_tmpfile_remove(): still known, no longer ours.
    void release() { slot_ = kNone; }

    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t slot_ = kNone;
};
