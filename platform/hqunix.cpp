#include "hqunix.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hqtime.h"

namespace {

// The longest a blocking send, and so a connect, may wait on `fd`; 0: no limit.
bool set_send_timeout(int fd, int ms)
{
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// Connects `fd`; 0, or the error. A full queue of the listener makes a
// non-blocking connect fail at once with EAGAIN and offers nothing to wait
// on, so the connect blocks in the kernel's own wait for room, cut into
// slices by a send time-out; between the slices (and after a signal) the
// limit and the check are looked at.
int bounded_connect(int fd, const struct sockaddr_un &sa, int limit_ms, const HqWaitCheck &check)
{
    const bool bounded = limit_ms >= 0 || check;
    const long long start = hq_monotonic_ms();
    auto waited = [start] { return static_cast<int>(std::min<long long>(hq_monotonic_ms() - start, 0x7fffffff)); };
    for (;;) {
        if (bounded) {
            int slice = limit_ms >= 0 ? limit_ms - waited() : HqUnixConn::kCheckMs;
            if (check)
                slice = std::min(slice, HqUnixConn::kCheckMs);
            if (!set_send_timeout(fd, std::max(slice, 1)))
                return errno;
        }
        if (connect(fd, reinterpret_cast<const struct sockaddr *>(&sa), sizeof sa) == 0 || errno == EISCONN)
            return bounded && !set_send_timeout(fd, 0) ? errno : 0;
        if (errno != EINTR && errno != EAGAIN)
            return errno;
        if (check && check(waited()))
            return ECANCELED;
        if (limit_ms >= 0 && waited() >= limit_ms)
            return ETIMEDOUT;
    }
}

}  // namespace

bool HqUnixAddr::isvalid() const
{
    return !path_.empty() && path_.size() < sizeof(sockaddr_un{}.sun_path);
}

HqUnixConn::HqUnixConn(const HqUnixAddr &address, int limit_ms, const HqWaitCheck &check)
{
    if (!address.isvalid()) {
        attach(-1, true);
        seterr(ENAMETOOLONG);
        return;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        attach(-1, true);
        seterr(err);
        return;
    }
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, address.path(), strlen(address.path()));
    int err = bounded_connect(fd, sa, limit_ms, check);
    if (err) {
        ::close(fd);
        attach(-1, true);
        seterr(err);
        return;
    }
    attach(fd, true);
}
