#include "regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// 0 for a regular file, else the error that names what it is.
int verdict(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// A blocking, read-only descriptor of a regular file, or -1 with `err`.
int open_regular(const char *path, int *err)
{
    struct stat st;
    if (!path) {
        *err = ENOENT;
        return -1;
    }
    if (stat(path, &st) != 0) {
        *err = errno;
        return -1;
    }
    if ((*err = verdict(st)) != 0)
        return -1;
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        *err = errno;
    else
        *err = verdict(st);
    if (*err) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PlRegularFile::PlRegularFile(const char *path)
{
    int err = 0;
    int fd = open_regular(path, &err);
    attach(fd, true);
    if (fd < 0)
        seterr(err);
}
