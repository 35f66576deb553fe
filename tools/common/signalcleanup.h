// What qorhost and the tools make for themselves (a private temporary
// folder, a file written beside the one it replaces) and remove when a
// signal ends them: on every signal whose default action ends a program
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGSYS, SIGTRAP
// and the real-time signals) every path named here is removed (a folder
// with everything in it), and the program then ends by that same signal
// with its default action, so that its parent sees the status the signal
// gives (a shell shows 128 plus its number; a core is dumped where the
// signal dumps one). The crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) keep their default action and remove nothing: after a fault of
// the program's own nothing it holds is to be trusted. SIGKILL cannot be
// caught. SIGXFSZ is ignored: a write beyond the file-size limit (ulimit
// -f) fails with EFBIG ("File too large") and takes the write's error road,
// so that a data file being written is removed and reported.
//
//   qortools::RemoveOnSignal();                           // once, first in main
//   std::string cause;
//   std::string work = qortools::MakeOwnFolder("/tmp", "qortrain", &cause);
//   // "/tmp/qortrain.x1Yz9Q", removed by a signal from here on; "" and
//   // the cause ("Permission denied") when it cannot be made
//   ...
//   qortools::RemoveOwn(work);                        // the program's own end: removed, forgotten
//
// A file of the program's own making is made with MakeOwnFile; a path of
// another making joins the list with Watch; either leaves it with Forget.
// A signal that was ignored when the program started stays ignored (nohup,
// `trap '' PIPE`): a write to a closed pipe then fails with EPIPE, which
// the program reports as its output's failure.
//
// The removal runs in the signal handler with async-signal-safe calls only
// (open, getdents64, unlinkat); while the list changes the ending signals
// wait. The list holds up to 16 paths of up to PATH_MAX - 1 bytes.
#ifndef QOR_TOOLS_COMMON_SIGNALCLEANUP_H
#define QOR_TOOLS_COMMON_SIGNALCLEANUP_H

#include <string>

namespace qortools {

// Installs the handler of the ending signals (those not ignored at the
// start) and ignores SIGXFSZ.
void RemoveOnSignal();

// Puts path on the list (false when the list is full or the path too long).
bool Watch(const std::string& path);
// Takes path off the list.
void Forget(const std::string& path);

// Makes a folder of mode 0700 named DIR/PREFIX.XXXXXX and puts it on the
// list at once (no signal can come in between); its path, or "" with the
// system's cause.
std::string MakeOwnFolder(const std::string& dir, const std::string& prefix, std::string* cause);

// Makes a file of mode 0600 from *path, a pattern that ends in "XXXXXX"
// (the name made is left there), and puts it on the list at once; its
// descriptor, or -1 with errno.
int MakeOwnFile(std::string* path);

// Removes path (a file, or a folder with everything in it), then takes it
// off the list.
void RemoveOwn(const std::string& path);

// Removes every path on the list (a program's end by a failure it cannot
// go on after) and empties the list.
void RemoveAllOwn();

// Removes path: a file, or a folder with everything in it (folders nested
// at most 16 deep); async-signal-safe. False with errno when something
// stayed.
bool RemoveTree(const char* path);

}  // namespace qortools

#endif  // QOR_TOOLS_COMMON_SIGNALCLEANUP_H
