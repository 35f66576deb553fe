#include <gtest/gtest.h>

#include <ctime>

#include "waits.h"

// The console's clock is whole seconds of time(): the rule is tried on a
// clock of the test's own, so no test waits for it.
TEST(ConsoleMountRetry, NoDaemonEverySixSecondsTimeOutsDoubleUpToAMinute)
{
    struct Step {
        time_t now;
        bool last_timed_out;
        bool due;
    } steps[] = {
        {1000, false, true},    // the first attempt at once
        {1005, false, false},   // no daemon: 6 s later, not 5
        {1006, false, true},
        {1011, false, false},
        {1012, false, true},
        {1023, true, false},    // that attempt timed out: 12 s
        {1024, true, true},
        {1047, true, false},    // two in a row: 24 s
        {1048, true, true},
        {1095, true, false},    // three: 48 s
        {1096, true, true},
        {1155, true, false},    // four and more: a minute at most
        {1156, true, true},
        {1215, true, false},
        {1216, true, true},
        {1221, false, false},   // no daemon after time-outs: 6 s again
        {1222, false, true},
        {1228, false, true},    // and the time-outs are forgotten
    };
    MountRetry retry;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(mount_attempt_due(retry, s.now, s.last_timed_out), s.due);
    }
}
