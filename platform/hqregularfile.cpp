/*
 * Opens a path only after checking, both before and after the open, that it names a regular file,
 * and reports the cause through an error out-parameter; HqRegularFile uses this for read-only
 * streams.
 */
#include "hqregularfile.h"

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

}  // namespace

int hq_open_regular(const char *path, int flags, mode_t mode, int *err)
{
    if (!path) {
        *err = ENOENT;
        return -1;
    }
    struct stat st;
    const int looked = (flags & O_NOFOLLOW) ? lstat(path, &st) : stat(path, &st);
    // A missing path passes only when O_CREAT will make it.
    if (looked != 0 && !(errno == ENOENT && (flags & O_CREAT))) {
        *err = errno;
        return -1;
    }
    if (looked == 0 && (*err = verdict(st)) != 0)
        return -1;
    int fd;
    do {
        // Opening non-blocking keeps a FIFO swapped in after the check from holding the open.
        fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || status < 0)
        *err = errno;
    else if ((*err = verdict(st)) == 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        *err = errno;
    if (*err) {
        close(fd);
        return -1;
    }
    return fd;
}

HqRegularFile::HqRegularFile(const char *path)
{
    int err = 0;
    int fd = hq_open_regular(path, O_RDONLY, 0, &err);
    attach(fd, true);
    if (fd < 0)
        seterr(err);
}
