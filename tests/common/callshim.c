// A library that a test preloads (LD_PRELOAD) into the real program it
// runs, to make the reads of one file fail part way, or to hold the program
// at a chosen moment of its work (a temporary file half written, a model
// file being read) until the test has done its part. tests/common/
// shimmedrun.h starts programs with it; the settings are environment
// variables:
//
//   QOR_SHIM_CALL=read|write  the calls watched: read, pread and fread (an
//                             fread is held, never cut or failed), or write
//                             and pwrite
//   QOR_SHIM_PATH=TEXT        on descriptors whose path (as /proc/self/fd
//                             shows it, "pipe:[...]" for a pipe) holds TEXT
//   QOR_SHIM_AFTER=N          once N bytes went through such calls
//   QOR_SHIM_ACTION=fail      every later call fails with EIO (the call that
//                             crosses the N-th byte is cut short at it)
//   QOR_SHIM_ACTION=hold      the first call from there on writes the path
//                             and a line feed to descriptor QOR_SHIM_READY_FD,
//                             then waits for a byte (or the end) on
//                             descriptor QOR_SHIM_GO_FD before it goes on
//
// Without QOR_SHIM_CALL every call goes straight through.
#define _GNU_SOURCE
// The calls are taken under their own names, whatever width the program's
// file offsets have (pread64 is interposed beside pread). 64-bit times need
// 64-bit offsets, so the i386 build's time width goes too: nothing here
// handles a time.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*PreadFn)(int, void*, size_t, off_t);
typedef ssize_t (*Pread64Fn)(int, void*, size_t, off64_t);
typedef size_t (*FreadFn)(void*, size_t, size_t, FILE*);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef ssize_t (*Pwrite64Fn)(int, const void*, size_t, off64_t);

static struct {
  int loaded;
  int watchReads;       // 1 reads, 0 writes, -1 nothing
  const char* path;
  unsigned long long after;
  int fail;             // 1 fail, 0 hold
  int readyFd;
  int goFd;
  unsigned long long passed;  // bytes through watched calls so far
  int held;             // the hold happened
} g_shim;

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void Load(void) {
  if (g_shim.loaded) return;
  g_shim.loaded = 1;
  g_shim.watchReads = -1;
  const char* call = getenv("QOR_SHIM_CALL");
  const char* path = getenv("QOR_SHIM_PATH");
  if (call == NULL || path == NULL) return;
  g_shim.watchReads = strcmp(call, "read") == 0 ? 1 : strcmp(call, "write") == 0 ? 0 : -1;
  g_shim.path = path;
  const char* after = getenv("QOR_SHIM_AFTER");
  g_shim.after = after != NULL ? strtoull(after, NULL, 10) : 0;
  const char* action = getenv("QOR_SHIM_ACTION");
  g_shim.fail = action == NULL || strcmp(action, "hold") != 0;
  const char* ready = getenv("QOR_SHIM_READY_FD");
  const char* go = getenv("QOR_SHIM_GO_FD");
  g_shim.readyFd = ready != NULL ? atoi(ready) : -1;
  g_shim.goFd = go != NULL ? atoi(go) : -1;
}

// Whether a call of this kind on fd is watched; path receives its path.
static int Watched(int reading, int fd, char* path, size_t size) {
  Load();
  if (g_shim.watchReads != reading) return 0;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, g_shim.path) != NULL;
}

// Before a watched call of count bytes: how many of them may go (count, or
// fewer up to the N-th byte), or -1 when the call fails with EIO. A hold
// happens here.
static ssize_t Allow(const char* path, size_t count) {
  if (g_shim.passed < g_shim.after) {
    const unsigned long long left = g_shim.after - g_shim.passed;
    return (ssize_t)(count < left ? count : left);
  }
  if (g_shim.fail) {
    errno = EIO;
    return -1;
  }
  if (!g_shim.held) {
    g_shim.held = 1;
    const WriteFn realWrite = (WriteFn)Next("write");
    const ReadFn realRead = (ReadFn)Next("read");
    const size_t length = strlen(path);
    char line[4200];
    if (length < sizeof line - 1) {
      memcpy(line, path, length);
      line[length] = '\n';
      if (realWrite(g_shim.readyFd, line, length + 1) < 0) _exit(121);
    }
    char go;
    while (realRead(g_shim.goFd, &go, 1) < 0 && errno == EINTR) {
    }
  }
  return (ssize_t)count;
}

// How many of count bytes a call of this kind on fd may take (all of
// them when it is not watched), or -1 when it fails with EIO; *watched
// tells whether its bytes count.
static ssize_t Gate(int reading, int fd, size_t count, int* watched) {
  char path[4096];
  *watched = Watched(reading, fd, path, sizeof path);
  return *watched ? Allow(path, count) : (ssize_t)count;
}

// A call that went: a watched one's bytes count.
static ssize_t Passed(int watched, ssize_t n) {
  if (watched && n > 0) g_shim.passed += (unsigned long long)n;
  return n;
}

ssize_t read(int fd, void* buffer, size_t count) {
  int watched;
  const ssize_t allowed = Gate(1, fd, count, &watched);
  if (allowed < 0) return -1;
  return Passed(watched, ((ReadFn)Next("read"))(fd, buffer, (size_t)allowed));
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  int watched;
  const ssize_t allowed = Gate(1, fd, count, &watched);
  if (allowed < 0) return -1;
  return Passed(watched, ((PreadFn)Next("pread"))(fd, buffer, (size_t)allowed, offset));
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  int watched;
  const ssize_t allowed = Gate(1, fd, count, &watched);
  if (allowed < 0) return -1;
  return Passed(watched, ((Pread64Fn)Next("pread64"))(fd, buffer, (size_t)allowed, offset));
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  const int fd = stream != NULL ? fileno(stream) : -1;
  int watched = 0;
  if (fd >= 0) (void)Gate(1, fd, size * count, &watched);
  const size_t n = ((FreadFn)Next("fread"))(buffer, size, count, stream);
  (void)Passed(watched, (ssize_t)(n * size));
  return n;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  int watched;
  const ssize_t allowed = Gate(0, fd, count, &watched);
  if (allowed < 0) return -1;
  return Passed(watched, ((WriteFn)Next("write"))(fd, buffer, (size_t)allowed));
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  int watched;
  const ssize_t allowed = Gate(0, fd, count, &watched);
  if (allowed < 0) return -1;
  return Passed(watched, ((PwriteFn)Next("pwrite"))(fd, buffer, (size_t)allowed, offset));
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  int watched;
  const ssize_t allowed = Gate(0, fd, count, &watched);
  if (allowed < 0) return -1;
  return Passed(watched, ((Pwrite64Fn)Next("pwrite64"))(fd, buffer, (size_t)allowed, offset));
}
