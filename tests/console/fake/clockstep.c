// A library that a test preloads (LD_PRELOAD) into the console to step its
// wall clock at a moment the test chooses, as an NTP step at boot or an
// administrator's `date -s` does. Once the file that CLOCKSTEP_FILE names
// exists and holds a whole number of seconds (signed, "-120"), time(),
// gettimeofday() and clock_gettime() of CLOCK_REALTIME answer that much
// later than the system's clock; the monotonic clocks are left alone.
//
//   env LD_PRELOAD=/path/libclockstep.so CLOCKSTEP_FILE=/sandbox/clock-step textconsole
//   echo -120 > /sandbox/clock-step      // from now on its wall clock is 2 minutes behind
//
// A program built with 64-bit times on i386 calls the functions under their
// 64-bit names (__time64 and the like), which are taken as well.
#define _GNU_SOURCE
// The calls are taken under their own names, whatever width the program's
// times have.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int g_stepped;        // the step was read
static long long g_step;     // seconds added to the wall clock

// The step in seconds: 0 until the file holds one.
static long long Step(void) {
  if (g_stepped) return g_step;
  const char* path = getenv("CLOCKSTEP_FILE");
  if (path == NULL) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end;
  long long step = strtoll(text, &end, 10);
  if (end == text || (*end != '\0' && *end != '\n')) return 0;  // written only in part so far
  g_step = step;
  g_stepped = 1;
  return g_step;
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

time_t time(time_t* t) {
  static time_t (*next)(time_t*);
  if (next == NULL) next = (time_t (*)(time_t*))Next("time");
  time_t now = next(NULL) + (time_t)Step();
  if (t != NULL) *t = now;
  return now;
}

int gettimeofday(struct timeval* tv, void* tz) {
  static int (*next)(struct timeval*, void*);
  if (next == NULL) next = (int (*)(struct timeval*, void*))Next("gettimeofday");
  int r = next(tv, tz);
  if (r == 0) tv->tv_sec += (time_t)Step();
  return r;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  static int (*next)(clockid_t, struct timespec*);
  if (next == NULL) next = (int (*)(clockid_t, struct timespec*))Next("clock_gettime");
  int r = next(clock, ts);
  if (r == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
    ts->tv_sec += (time_t)Step();
  return r;
}

#if defined(__i386__)
// The 64-bit forms: the seconds are the first, 64-bit field of the records.
int64_t __time64(int64_t* t) {
  static int64_t (*next)(int64_t*);
  if (next == NULL) next = (int64_t (*)(int64_t*))Next("__time64");
  int64_t now = next(NULL) + Step();
  if (t != NULL) *t = now;
  return now;
}

int __gettimeofday64(void* tv, void* tz) {
  static int (*next)(void*, void*);
  if (next == NULL) next = (int (*)(void*, void*))Next("__gettimeofday64");
  int r = next(tv, tz);
  if (r == 0 && tv != NULL) *(int64_t*)tv += Step();
  return r;
}

int __clock_gettime64(clockid_t clock, void* ts) {
  static int (*next)(clockid_t, void*);
  if (next == NULL) next = (int (*)(clockid_t, void*))Next("__clock_gettime64");
  int r = next(clock, ts);
  if (r == 0 && ts != NULL && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) *(int64_t*)ts += Step();
  return r;
}
#endif
