/*
 * Two file-scope flags, set only through the RAII wait-flag classes, decide whether a daemon wait
 * ends early; the retry rule spaces mount attempts on the monotonic clock.
 */
#include "waits.h"

#include <algorithm>

#include "conio.h"

namespace {

bool reading_for_screen = false;
bool writing_a_change = false;
// How long a key waits while the console reads for the screen.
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

bool mount_attempt_due(MountRetry &retry, long long now_ms, bool last_timed_out)
{
    // timeouts counts earlier timeouts: with 0 it waits 6 << 1 = 12 s, with 2 it waits 48 s, and
    // from 3 on the 96 s is capped at 60 s.
    const long long wait_ms = 1000LL * (last_timed_out ? std::min(6 << std::min(retry.timeouts + 1, 4), 60) : 6);
    if (retry.attempted && now_ms - retry.last_attempt_ms < wait_ms)
        return false;
    mount_attempted(retry, now_ms, last_timed_out);
    return true;
}

void mount_attempted(MountRetry &retry, long long now_ms, bool last_timed_out)
{
    retry.timeouts = last_timed_out ? retry.timeouts + 1 : 0;
    retry.attempted = true;
    retry.last_attempt_ms = now_ms;
}
