#include "tools/common/signalcleanup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qortools {

namespace {

const int kSlots = 16;
const int kMaxDepth = 16;

// The signals after which the program removes its paths before it ends:
// every one whose default action ends a program, less the crash signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: a fault of the program's own,
// after which nothing it holds is to be trusted), SIGKILL and SIGSTOP,
// which no program can catch, and SIGXFSZ, which is ignored (a write
// beyond the file-size limit fails instead).
void EndingSignals(sigset_t* set) {
  sigemptyset(set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM,
                SIGPROF, SIGIO, SIGSYS})
    sigaddset(set, s);
#ifdef SIGSTKFLT
  sigaddset(set, SIGSTKFLT);
#endif
#ifdef SIGPWR
  sigaddset(set, SIGPWR);
#endif
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(set, s);
}

// The paths to remove, "" in a free slot; changed only while the signals
// wait, read by the handler.
char g_paths[kSlots][PATH_MAX];

// The ending signals wait while an object of this lives; errno is kept.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    EndingSignals(&set);
    sigprocmask(SIG_BLOCK, &set, &m_old);
  }
  ~SignalsHeld() {
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &m_old, nullptr);
    errno = saved;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t m_old;
};

// A record of getdents64 (the kernel's layout).
struct DirEntry {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool RemoveEntry(int dir, const char* name, unsigned char type, int depth);

// Removes what the open folder dir holds; false when something stayed.
bool RemoveContents(int dir, int depth) {
  alignas(8) char buffer[4096];
  // Entries are removed while the folder is listed: it is listed again
  // from its start until it is empty or nothing more can go.
  for (;;) {
    if (lseek(dir, 0, SEEK_SET) < 0) return false;
    bool left = false;
    bool removed = false;
    for (;;) {
      const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      for (long at = 0; at < n;) {
        const DirEntry* e = reinterpret_cast<const DirEntry*>(buffer + at);
        at += e->reclen;
        if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0) continue;
        if (RemoveEntry(dir, e->name, e->type, depth))
          removed = true;
        else
          left = true;
      }
    }
    if (!left) return true;
    if (!removed) return false;
  }
}

// Removes the entry name of the open folder dir (a folder with its
// contents); an entry already gone counts as removed.
bool RemoveEntry(int dir, const char* name, unsigned char type, int depth) {
  if (type != DT_DIR) {
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR) return false;
  }
  if (depth >= kMaxDepth) return false;
  const int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return errno == ENOENT;
  RemoveContents(sub, depth + 1);
  close(sub);
  return unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void OnSignal(int signal) {
  for (char* path : g_paths)
    if (path[0] != '\0') RemoveTree(path);
  // Ended by the signal itself, so that the parent sees how.
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

void RemoveOnSignal() {
  // A write beyond the file-size limit fails with EFBIG, and that failure
  // takes the write's road: reported, the partial file removed.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction handler = {};
  handler.sa_handler = OnSignal;
  // No second signal interrupts a removal under way.
  EndingSignals(&handler.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&handler.sa_mask, s) != 1) continue;
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(s, &handler, nullptr);
  }
}

bool Watch(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos) return false;
  SignalsHeld held;
  for (char* slot : g_paths) {
    if (slot[0] != '\0') continue;
    memcpy(slot, path.c_str(), path.size() + 1);
    return true;
  }
  return false;
}

void Forget(const std::string& path) {
  SignalsHeld held;
  for (char* slot : g_paths)
    if (path == slot) slot[0] = '\0';
}

std::string MakeOwnFolder(const std::string& dir, const std::string& prefix, std::string* cause) {
  std::string pattern = (dir.empty() || dir.back() != '/' ? dir + "/" : dir) + prefix + ".XXXXXX";
  SignalsHeld held;
  if (mkdtemp(&pattern[0]) == nullptr) {
    *cause = strerror(errno);
    return "";
  }
  if (!Watch(pattern)) {
    rmdir(pattern.c_str());
    *cause = "the program's list of its own files is full";
    return "";
  }
  return pattern;
}

int MakeOwnFile(std::string* path) {
  SignalsHeld held;
  const int fd = mkostemp(&(*path)[0], O_CLOEXEC);
  if (fd < 0) return -1;
  if (!Watch(*path)) {
    close(fd);
    unlink(path->c_str());
    errno = ENFILE;
    return -1;
  }
  return fd;
}

void RemoveOwn(const std::string& path) {
  RemoveTree(path.c_str());
  Forget(path);
}

void RemoveAllOwn() {
  SignalsHeld held;
  for (char* path : g_paths) {
    if (path[0] == '\0') continue;
    RemoveTree(path);
    path[0] = '\0';
  }
}

bool RemoveTree(const char* path) {
  if (unlink(path) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  RemoveContents(dir, 0);
  close(dir);
  return rmdir(path) == 0 || errno == ENOENT;
}

}  // namespace qortools
