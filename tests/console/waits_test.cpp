#include <gtest/gtest.h>

#include "waits.h"

// The console's clock is the monotonic clock's milliseconds: the rule is
// tried on a clock of the test's own, so no test waits for it.
TEST(ConsoleMountRetry, NoDaemonEverySixSecondsTimeOutsDoubleUpToAMinute)
{
    struct Step {
        long long now_ms;
        bool last_timed_out;
        bool due;
    } steps[] = {
        {1000, false, true},      // the first attempt at once
        {5999, false, false},     // no daemon: 6 s later, not 5
        {6999, false, false},
        {7000, false, true},
        {12999, false, false},
        {13000, false, true},
        {24999, true, false},     // that attempt timed out: 12 s
        {25000, true, true},
        {48999, true, false},     // two in a row: 24 s
        {49000, true, true},
        {96999, true, false},     // three: 48 s
        {97000, true, true},
        {156999, true, false},    // four and more: a minute at most
        {157000, true, true},
        {216999, true, false},
        {217000, true, true},
        {222999, false, false},   // no daemon after time-outs: 6 s again
        {223000, false, true},
        {229000, false, true},    // and the time-outs are forgotten
    };
    MountRetry retry;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now_ms);
        EXPECT_EQ(mount_attempt_due(retry, s.now_ms, s.last_timed_out), s.due);
    }
}

// The monotonic clock starts near 0 at boot: the first attempt is due
// whatever it reads, and the next ones count from it.
TEST(ConsoleMountRetry, TheFirstAttemptIsDueAtAnyReading)
{
    for (long long start : {0LL, 1LL, 5999LL, 86400000LL}) {
        SCOPED_TRACE(start);
        MountRetry retry;
        EXPECT_TRUE(mount_attempt_due(retry, start, false));
        EXPECT_FALSE(mount_attempt_due(retry, start + 5999, false));
        EXPECT_TRUE(mount_attempt_due(retry, start + 6000, false));
    }
}

// An action's own mount, after a key gave a read for the screen
// up, counts as a try: the passes wait 6 s from it, and when it timed out
// they back off from it as from one of their own.
TEST(ConsoleMountRetry, AnActionsMountIsATryOfItsOwn)
{
    MountRetry retry;
    EXPECT_TRUE(mount_attempt_due(retry, 1000, false));
    mount_attempted(retry, 20000, false);
    EXPECT_FALSE(mount_attempt_due(retry, 25999, false));
    EXPECT_TRUE(mount_attempt_due(retry, 26000, false));
    mount_attempted(retry, 30000, false);
    EXPECT_FALSE(mount_attempt_due(retry, 41999, true));
    EXPECT_TRUE(mount_attempt_due(retry, 42000, true));
    EXPECT_EQ(retry.timeouts, 1);
    EXPECT_EQ(retry.last_attempt_ms, 42000);
}
