// Files that lie where others may plant something else (a shared folder,
// a path another program writes) are opened only when they are regular
// files: a FIFO at such a path would hold the open, and a read or write
// after it, until a peer came, and a device may do anything when opened.
//
//   HqRegularFile lcd("/etc/lcdfile");               // read-only
//   HqString line = lcd.isok() ? lcd.getline(-1, '\n', 1024) : HqString();
//   // not ok: missing (ENOENT), a directory (EISDIR), anything else (EINVAL)
//
//   int err = 0;
//   int fd = hq_open_regular("/var/tmp//virus_log.txt", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0660, &err);
//   if (fd < 0) ...                                  // err says why
//
// The path is looked at first (not through a final link when the flags say
// O_NOFOLLOW), so a FIFO or a device is never opened; the open itself does
// not wait and the descriptor is checked again, so a path that changes in
// between is refused just the same. The descriptor then blocks as usual,
// which on a regular file never waits for a peer.
#pragma once

#include <sys/types.h>

#include "hqstream.h"

// A descriptor (close-on-exec) of the regular file at `path`, opened with
// the open(2) `flags` and `mode`; -1 with the cause in `*err` otherwise. A
// missing file is made only when the flags hold O_CREAT.
int hq_open_regular(const char *path, int flags, mode_t mode, int *err);

// A regular file opened read-only; not ok (with the reason in geterr())
// unless it is one.
class HqRegularFile : public HqFdStream {
public:
    explicit HqRegularFile(const char *path);
};
