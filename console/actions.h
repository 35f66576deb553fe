// The console's menu actions: the text viewers, the address and DHCP
// dialogs, zap, netscan, unzap, the disk-install check and reboot.
//
//   set_console_frame(&frame);                // the viewers show "[RUNNING]" there
//   view_boot_messages();                     // returns when the user closes it
//   change_ip_address(config);
//   if (zap_configuration()) ...              // the command was started: leave and wait
//
// Every question is a MsgWin; only 'y' (or 'Y') confirms. The commands run
// through the shell in the background behind a 2 s sleep, so the console
// can clear the screen before the appliance goes down. The actions that
// read or write the configuration reach the daemon first (config.h). A
// change the user confirmed is written under a box that says so, and one
// that the daemon did not wholly store is told in a notice, which says which
// of its values were stored, which the daemon did not confirm, and why the
// rest were not; only a key typed once the notice shows closes it. 'n' to
// the DHCP question writes back only the value the daemon returned.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "hqstream.h"
#include "plframe.h"

// The frame whose bottom-right text the viewers set; may be null.
void set_console_frame(PlFrame *frame);
PlFrame *console_frame();

// Shows the lines of `source` as they arrive, less the first `skip`, under
// `intro`, until ESC or ENTER, until the terminal fails or until a quit is
// requested. Bytes that are no characters show as '.'. The caller closes
// the source.
void view_stream(const char *title, HqStream &source, int skip, const char *intro);

// The three viewers of the menu: "/tmp/boot.log", the log service on
// "/tmp/rcmd", and the output of "/usr/bin/mirror-hqdisk installcd".
void view_boot_messages();
void view_log_messages();
void view_disk_install();

void change_ip_address(ConsoleConfig &config);
void toggle_dhcp_server(ConsoleConfig &config);
// True when the command was started (whatever the shell made of it).
bool zap_configuration();
bool netscan_configuration();
bool unzap_configuration();
bool reboot_server();
// True when the disk install may run.
bool disk_install_check(ConsoleConfig &config);

// The notice of a change of which the first `stored` values (named as
// `shown` names them, in the order written) reached the daemon and the next
// did not: refused with the daemon's `refusal`; or, when that is null,
// without an answer: `unanswered` when the write went out and no answer
// came (the daemon may hold that value), not when it could not be sent. The
// values after it were not written.
//
//   unsaved_change_notice({"DHCP server ENABLED"}, 0, HqString(), false).text
//       == "The change was NOT saved.\r\n"
//          "The configuration daemon did not answer.\r\n \r\n"
//          "Not saved: DHCP server ENABLED"
//   unsaved_change_notice({"address 10.1.2.3", "netmask 255.255.0.0", "auto adjust 0"}, 1, "read-only", false)
//       .title == "Change Partly Saved", .text ==
//          "The change was only PARTLY saved.\r\n"
//          "The configuration daemon refused it: read-only\r\n \r\n"
//          "Saved: address 10.1.2.3\r\n"
//          "Not saved: netmask 255.255.0.0, auto adjust 0"
//   unsaved_change_notice({"address 10.1.2.3", "netmask 255.255.0.0", "auto adjust 0"}, 1, HqString(), true)
//       .title == "Change Not Confirmed", .text ==
//          "The change was only PARTLY confirmed.\r\n"
//          "The configuration daemon did not answer.\r\n \r\n"
//          "Saved: address 10.1.2.3\r\n"
//          "Not confirmed (it may be stored): netmask 255.255.0.0\r\n"
//          "Not saved: auto adjust 0"
//
// The daemon's words are shown as printable_text shows them, cut to 36
// characters ("..." marks the cut), so that every line fits the screen.
struct ChangeNotice {
    std::string title;
    std::string text;
};
ChangeNotice unsaved_change_notice(const std::vector<std::string> &shown, size_t stored, const HqString &refusal,
                                   bool unanswered);
