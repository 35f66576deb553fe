/*
 * Formats uptime seconds as the clock text and, as a timer callback, shows that text in the
 * frame's top-right corner from /proc/uptime before re-arming the timer.
 */
#include "uptime.h"

#include <cstdlib>

#include "plframe.h"
#include "regularfile.h"

HqString uptime_text(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    long long days = seconds / 86400;
    long long r = seconds % 86400;
    // Minutes and seconds padded with zeros ("1:01:01"), never with blanks.
    HqString clock = HqString::format("%lld:%02lld:%02lld", r / 3600, r % 3600 / 60, r % 60);
    if (days)
        return HqString::format("UpTime: %lld day%s + %s", days, days == 1 ? "" : "s", clock.cstr());
    return HqString::format("UpTime: %s", clock.cstr());
}

void update_uptime(HqStream *timer, void *user)
{
    PlRegularFile file("/proc/uptime");
    HqString line = file.isok() ? file.getline(0, '\n', 1024) : HqString();
    // strtoll stops at the decimal point, so fractional seconds are dropped; a negative result
    // shows as 0:00:00.
    if (!line.isnull())
        static_cast<PlFrame *>(user)->settopright(uptime_text(strtoll(line.cstr(), nullptr, 10)).cstr());
    timer->alarm(200);
    file.close();
}
