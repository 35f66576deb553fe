// The console's configuration: the root that everything it reads or writes
// goes through, mounted on the configuration daemon.
//
//   ConsoleConfig config("cache:subtree:unix:/tmp/ravelod cfg");
//   config.keep_mounted();          // each pass of the main loop: a try when nothing serves
//   {
//       PlScreenReading reading;    // a key may give these reads up (waits.h)
//       refresh_info_windows(config, status, settings);
//   }
//   // an action the user asked for:
//   config.reach();                 // before its first read or write
//   HqString address = config.xget(RaveloKey("eth0/ipaddr"), "0.0.0.0");
//
// The passes of the main loop mount the configuration when nothing serves
// it, when the retry rule says a try is due (mount_attempt_due, waits.h),
// under the "Please Wait" box. A read for the screen that a key gave up,
// the connection or the first answer of a mount included, says nothing of
// the daemon: the key's action, and that of any key after it, mounts it
// anew before it reads or writes (reach()) and waits for it as actions wait,
// so that the action sees the daemon's values and its writes reach it; the
// passes meanwhile try again as for a daemon that was missing (6 s after the
// last try, no back-off). A daemon that ran out the client's own limit, a
// pass's or an action's, counts as too slow: actions show the defaults at
// once, and the tries back off.
#pragma once

#include <string>

#include "ravelo.h"
#include "waits.h"

class ConsoleConfig : public RaveloRoot {
public:
    explicit ConsoleConfig(const char *moniker) : moniker_(moniker) {}

    // For a pass of the main loop: when nothing serves and a try is due, the
    // "Please Wait" box, the mount and its first answer, read for the screen;
    // the box stays half a second, less when a key comes. After a read that
    // a key gave up, a key already waiting is answered first, since its
    // action mounts anew by itself.
    void keep_mounted();
    // For an action, before it reads or writes: when a key gave up a read
    // for the screen, mounts anew (a try of the retry rule), waiting for the
    // connection as an action waits for answers: within the client's limit,
    // ended by a quit unless a change is being written.
    void reach();

private:
    RaveloGen *mount_anew(RaveloGen *old);

    std::string moniker_;
    MountRetry retry_;
};
