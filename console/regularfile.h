// The files the console only reads ("/etc/lcdfile", "/proc/uptime",
// "/tmp/boot.log") are opened only when they are regular files
// (hqregularfile.h): a FIFO at such a path never holds the console.
//
//   PlRegularFile lcd("/etc/lcdfile");
//   HqString line = lcd.isok() ? lcd.getline(-1, '\n', 1024) : HqString();
//   // not ok: missing (ENOENT), a directory (EISDIR), anything else (EINVAL)
#pragma once

#include "hqregularfile.h"

using PlRegularFile = HqRegularFile;
