/*
 * Keeps the console's configuration root mounted on the daemon: keep_mounted tries from the main
 * loop when the retry rule allows, and reach mounts anew for an action after a key gave up a read;
 * both replace the old mount through mount_anew.
 */
#include "config.h"

#include "conio.h"
#include "hqtime.h"
#include "msgwin.h"

RaveloGen *ConsoleConfig::mount_anew(RaveloGen *old)
{
    if (old)
        unmount(old, false);
    return mount(moniker_.c_str(), true, daemon_wait_check);
}

void ConsoleConfig::keep_mounted()
{
    const long long now = hq_monotonic_ms();
    RaveloGen *gen = whichmount(RaveloKey());
    if (gen && gen->isok()) {
        // A serving mount clears the count of timeouts that the back-off uses.
        retry_.timeouts = 0;
        return;
    }
    if (gen && gen->gaveup() && input_pending())
        return;
    if (!mount_attempt_due(retry_, now, gen && gen->timedout()))
        return;
    MsgWin wait("Reading Configuration...", "Please Wait");
    wait.show();
    pl_screen().refresh();
    const long long shown = hq_monotonic_ms();
    {
        // The connection and its first answer are read for the screen.
        PlScreenReading reading;
        if (mount_anew(gen))
            xget(RaveloKey("global/hostname"), HqString());
    }
    // Keeps the box up for at least 500 ms after it showed, ending sooner on a key, a quit or a
    // failed terminal.
    for (long long left; !quit_requested() && pl_screen().isok() && (left = shown + 500 - hq_monotonic_ms()) > 0;)
        if (wait_input(static_cast<int>(left)))
            break;
}

void ConsoleConfig::reach()
{
    RaveloGen *gen = whichmount(RaveloKey());
    if (!gen || gen->isok() || !gen->gaveup())
        return;
    mount_attempted(retry_, hq_monotonic_ms(), false);
    mount_anew(gen);
}
