// The files the console only reads ("/etc/lcdfile", "/proc/uptime",
// "/tmp/boot.log") are opened only when they are regular files: a FIFO at
// such a path would hold the open, and a read after it, until a writer
// came, and a device may do anything when opened.
//
//   PlRegularFile lcd("/etc/lcdfile");
//   HqString line = lcd.isok() ? lcd.getline(-1, '\n', 1024) : HqString();
//   // not ok: missing (ENOENT), a directory (EISDIR), anything else (EINVAL)
//
// The path is looked at first, so a FIFO or a device is never opened; the
// open itself does not wait and the descriptor is checked again, so a path
// that changes in between is refused just the same. Reads block as on any
// regular file, which never makes them wait for a writer.
#pragma once

#include "hqstream.h"

class PlRegularFile : public HqFdStream {
public:
    // Read-only; not ok (with the reason in geterr()) unless a regular file.
    explicit PlRegularFile(const char *path);
};
