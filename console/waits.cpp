#include "waits.h"

#include <algorithm>

#include "conio.h"

namespace {

bool reading_for_screen = false;
bool writing_a_change = false;
const int key_patience_ms = 100;

}  // namespace

bool daemon_wait_check(int waited_ms)
{
    if (writing_a_change)
        return false;
    return quit_requested() || (reading_for_screen && waited_ms >= key_patience_ms && input_pending());
}

bool service_wait_check(int) { return quit_requested() || input_pending(); }

PlScreenReading::PlScreenReading() : PlWaitFlag(reading_for_screen) {}

PlWholeChange::PlWholeChange() : PlWaitFlag(writing_a_change) {}

bool mount_attempt_due(MountRetry &retry, time_t now, bool last_timed_out)
{
    const int wait_seconds = last_timed_out ? std::min(6 << std::min(retry.timeouts + 1, 4), 60) : 6;
    if (now - retry.last_attempt < wait_seconds)
        return false;
    retry.timeouts = last_timed_out ? retry.timeouts + 1 : 0;
    retry.last_attempt = now;
    return true;
}
