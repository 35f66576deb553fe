// Writing a whole buffer to a descriptor, however the system splits it:
// one rule for every file, pipe and socket the engine writes.
//
//   int ends[2];
//   if (pipe(ends) != 0) return ResultFromErrno();
//   bool whole = WriteAll(ends[1], "abc", 3);      // == true
//   char got[4];
//   ssize_t n = read(ends[0], got, sizeof got);   // == 3
//   close(ends[0]);
//   close(ends[1]);
//   bool closed = WriteAll(ends[1], "abc", 3);     // == false, errno == EBADF
//
// A write cut short goes on from where it stopped; one interrupted by a
// signal before it wrote anything is tried again. A write that takes no byte
// of a buffer that is not empty (nothing more will go) is a failure, EIO,
// never a loop; so is any write error, with its errno. How much was written
// before a failure is not told: the caller gives up on the file.
#ifndef TELSOR_FOUNDATION_WRITEALL_H
#define TELSOR_FOUNDATION_WRITEALL_H

#include <stddef.h>
#include <unistd.h>

namespace telsor {

// true when all count bytes of data went to fd; false with errno otherwise
// (EIO for a write of 0 bytes). A count of 0 writes nothing and is true.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t count);

}  // namespace telsor

#endif  // TELSOR_FOUNDATION_WRITEALL_H
