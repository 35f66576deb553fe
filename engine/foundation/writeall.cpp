/*
 * Loops write over the buffer, advancing past each partial write until no bytes remain.
 */
#include "foundation/writeall.h"

#include <errno.h>

namespace telsor {

bool WriteAll(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // write returns at most count bytes, so this subtraction never wraps below zero.
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace telsor
