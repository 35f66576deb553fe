/*
 * Carries out the console's menu actions on a ConsoleConfig and the terminal's windows. Questions
 * go through ask, which returns the key pressed in a MsgWin. The reboot-style actions confirm
 * through run_confirmed and then start a shell command. The viewers feed an HqStream into
 * view_stream, which lists its lines in a SelectionWin while the frame held in frame_ptr reads
 * "[RUNNING]". A configuration change is built as a list of ChangeValue and handed to
 * write_change, which calls reach, writes the values in order and, when one is not stored, builds
 * the notice with unsaved_change_notice and shows it through tell.
 */
#include "actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hqip.h"
#include "hqpipe.h"
#include "hqstreamlist.h"
#include "hqunix.h"
#include "msgwin.h"
#include "regularfile.h"
#include "selwin.h"
#include "waits.h"

namespace {

// Set by set_console_frame and read back by console_frame; while it is null the viewers show no
// running text.
PlFrame *frame_ptr = nullptr;

// Writes the running mark into the frame's bottom-right corner, and does nothing while no frame is
// set.
void set_running_text(const char *text)
{
    if (frame_ptr)
        frame_ptr->setbottomright(text);
}

// The key of a question box: 'y', 'n', 27, or 0 when the terminal failed.
int ask(const char *text, const char *title, const char *keys)
{
    MsgWin box(text, title);
    return box.wait(keys);
}

// One value of a change the user confirmed: its key, the text or integer
// written, and how the notice names it ("address 10.1.2.3").
struct ChangeValue {
    // A text value: is_number stays false, so write stores it with setme.
    ChangeValue(const char *k, const HqString &text, const std::string &name)
        : key(k), value(text), shown(name)
    {
    }
    // An integer value; the integer values given in this file, such as 0 for auto adjust or 0 and
    // 1 for the DHCP server, take this constructor, and write stores them with setmeint.
    ChangeValue(const char *k, long long integer, const std::string &name)
        : key(k), number(integer), is_number(true), shown(name)
    {
    }
    // Writes through the root's mapping; the result is true when the value was stored, and
    // write_change stops at the first false.
    bool write(ConsoleConfig &config) const
    {
        RaveloRef ref = config[RaveloKey(key)];
        return is_number ? ref.setmeint(number) : ref.setme(value);
    }

    // Kept only as a pointer, so the text must outlive the value; every caller in this file passes
    // a string literal.
    const char *key;
    HqString value;
    long long number = 0;
    bool is_number = false;
    std::string shown;
};

// A notice that only a key pressed once it shows dismisses: keys typed
// while the console was busy before it are dropped unread.
void tell(const char *text, const char *title)
{
    MsgWin box(text, title);
    box.show();
    pl_screen().refresh();
    // Drops keys only after the box is on screen, so a key buffered while the console was busy
    // cannot close it before it is seen.
    discard_input();
    // Closed only by Enter or ESC.
    box.wait("\r\33");
}

// Writes the values of a confirmed change in their order, whatever quit
// comes meanwhile, each once the one before was stored, under a box that
// says so; when one is not, the rest are not written either, and a notice
// says what was stored.
void write_change(ConsoleConfig &config, const std::vector<ChangeValue> &values)
{
    // Counts the values stored in order, and ends as the index of the first value the daemon did
    // not store.
    size_t stored = 0;
    HqString refusal;
    bool unanswered = false;
    {
        // The box lives only in this block, so it is gone before any notice is shown.
        MsgWin saving("Saving the change...", "Please Wait");
        saving.show();
        pl_screen().refresh();
        PlWholeChange change;
        // Mounts anew when a key gave up a read for the screen, so that the writes reach the
        // daemon.
        config.reach();
        // Stops at the first value not stored: with three values and the second refused, stored
        // ends at 1 and the third is never written.
        while (stored < values.size() && values[stored].write(config))
            ++stored;
        // The root's mount tells why the write failed: the daemon's refusal text, or a null
        // refusal with unanswered set. With no mount, both keep their empty defaults.
        if (RaveloGen *gen = config.whichmount(RaveloKey())) {
            refusal = gen->refusal();
            unanswered = gen->unanswered();
        }
    }
    // Every value was stored, so no notice is shown.
    if (stored == values.size())
        return;
    std::vector<std::string> shown;
    for (const ChangeValue &v : values)
        shown.push_back(v.shown);
    const ChangeNotice notice = unsaved_change_notice(shown, stored, refusal, unanswered);
    tell(notice.text.c_str(), notice.title.c_str());
}

bool run_confirmed(const char *text, const char *title, const char *command)
{
    // Only 'y' runs the command; 'n', ESC and a failed terminal (0) return false and run nothing.
    if (ask(text, title, "yn\33") != 'y')
        return false;
    // Backgrounded behind a sleep, so this returns at once; its result says
    // nothing about the command.
    int ignored = system(command);
    (void)ignored;
    return true;
}

}  // namespace

void set_console_frame(PlFrame *frame) { frame_ptr = frame; }
PlFrame *console_frame() { return frame_ptr; }

void view_stream(const char *title, HqStream &source, int skip, const char *intro)
{
    PlScreen &screen = pl_screen();
    // Four columns and four rows smaller than the screen; the intro and a blank line come first,
    // and the source's lines are appended below them.
    SelectionWin list(title, screen.getxsize() - 4, screen.getysize() - 4, 1);
    list.append(intro);
    list.append("");
    list.select(2);
    list.show();
    set_running_text("[RUNNING]");

    // Waiting on both the terminal and the source lets either a key or new input wake the loop.
    HqIStreamList wanted;
    wanted.append(&screen);
    wanted.append(&source);
    bool ended = false;
    while (screen.isok() && !quit_requested()) {
        screen.refresh();
        // Blocks only when no key is already queued, so keys that were read ahead are handled
        // without a wait.
        if (!key_pending())
            wanted.select(-1);
        HqString line = source.getline(0, '\n', 1024);
        if (!line.isnull()) {
            if (skip > 0)
                --skip;
            else
                list.append(printable_text(line).cstr());
        } else if (!ended && !source.isok()) {
            // An ended source stays "ready": off the list, or every wait returns at once.
            ended = true;
            wanted.remove(&source);
            // The source's own error, such as a failed connection, is shown above the closing
            // hint.
            if (source.geterr())
                list.appendf("Error: %s", source.errstr());
            list.append("");
            list.append("** Press ESC to close this window.");
            set_running_text("");
        }
        if (key_pending()) {
            // ESC or Enter closes the window whether or not the source has ended; PL_KEY_NONE and
            // 0 are not passed to the list.
            int key = read_key();
            if (key == PL_KEY_ESC || key == PL_KEY_ENTER)
                break;
            if (key != PL_KEY_NONE && key != 0)
                list.handlekey(key);
        }
    }
    // Also clears the mark when the user leaves before the source ends.
    set_running_text("");
}

void view_boot_messages()
{
    // A file that cannot be read ends the viewer at once, with an error line when the file reports
    // one.
    PlRegularFile log("/tmp/boot.log");
    view_stream("Boot Messages", log, 0, "Messages produced at system boot time:");
    log.close();
}

void view_log_messages()
{
    // A service that takes no connection holds neither the keys nor a quit.
    HqUnixConn conn(HqUnixAddr("/tmp/rcmd"), HqUnixConn::kConnectMs, service_wait_check);
    if (conn.isok()) {
        // Sent only over a working connection; a failed one still opens the viewer, which shows
        // the connection as ended.
        conn.print("debug 5\n");
        conn.flush(5000);
    }
    // The first two lines the service returns are not shown.
    view_stream("System Log", conn, 2, "Log messages currently being produced:");
    conn.close();
}

void view_disk_install()
{
    const char *const argv[] = {"/usr/bin/mirror-hqdisk", "installcd", nullptr};
    // The child's output is read through the pipe while it runs; the pipe is closed only after the
    // viewer returns.
    HqPipe child("/usr/bin/mirror-hqdisk", argv);
    view_stream("HD Install Messages", child, 0, "Results of Hard Drive Install:");
    child.close();
}

void change_ip_address(ConsoleConfig &config)
{
    // Comes before the reads, so that a key which gave up a read for the screen does not leave the
    // dialog showing defaults.
    config.reach();
    HqIPNet current(HqIPAddr(config.xget(RaveloKey("eth0/ipaddr"), "0.0.0.0").cstr()),
                    HqIPAddr(config.xget(RaveloKey("eth0/netmask"), "255.255.255.0").cstr()));
    char field[20];
    snprintf(field, sizeof field, "%s/%d", current.base().text().cstr(), current.bits());
    int result;
    {
        OvlWin box("New IP Address", 40, 5, 14, 3, 15, 0);
        box.show();
        put_string(" Enter a new primary IP address with\r\n the netmask (e.g. 192.168.1.100/24):\r\n         ");
        set_text_attr(0x0F);
        PlTextInfo at;
        get_text_info(&at);
        // The edit starts again on any other key; only Enter, ESC or a failed terminal ends it.
        do {
            gotoxy(at.curx, at.cury);
            result = edit_line(19, field, field);
        } while (result != PL_KEY_ENTER_EDIT && result != PL_KEY_ESC_EDIT && result != PL_KEY_NONE);
    }
    // ESC or a failed terminal leaves the configuration as it was.
    if (result != PL_KEY_ENTER_EDIT)
        return;
    HqIPNet net(field, 24);
    net.normalize();
    // The question shows the normalized values, so the user confirms exactly what will be written.
    const HqString address = net.base().text(), netmask = net.netmask().text();
    HqString question = HqString::format("Really change the address to %s/%d? (y/n)", address.cstr(), net.bits());
    if (ask(question.cstr(), "Change IP Address", "yn\33") != 'y')
        return;
    // The address goes first, then the netmask, then auto adjust 0: a refused address leaves the
    // other two unwritten, and the notice lists them as not saved.
    write_change(config, {{"eth0/ipaddr", address, "address " + address.str()},
                          {"eth0/netmask", netmask, "netmask " + netmask.str()},
                          {"eth0/auto adjust", 0, "auto adjust 0"}});
}

void toggle_dhcp_server(ConsoleConfig &config)
{
    config.reach();
    // The daemon's own text; null when the read returned none (refused,
    // absent, no answer), which shows as the default, disabled.
    const HqString held = config.xget(RaveloKey("eth0/dhcpd"), HqString());
    long long value = 0;
    // A value that does not parse, a null one included, counts as disabled; "1" enables and "0"
    // disables.
    const bool enabled = ravelo_parse_int(held.cstr(), &value) && value != 0;
    HqString question = HqString::format("The DHCP server is currently %s.\r\n \r\n      %s DHCP server? (y/n)",
                                         enabled ? "ENABLED" : "DISABLED", enabled ? "Disable" : "Enable");
    // ESC and a failed terminal write nothing.
    int key = ask(question.cstr(), "Change DHCP Server Setting", "yn\33");
    if (key == 'y') {
        write_change(config, {{"eth0/dhcpd", enabled ? 0 : 1, enabled ? "DHCP server DISABLED" : "DHCP server ENABLED"}});
    } else if (key == 'n' && !held.isnull()) {
        // The value read, back as the daemon gave it: nothing the user asked
        // to change. A default in its place would change what the daemon holds.
        pl_screen().refresh();
        // Held as write_change holds one, so that, per config.h, a quit does not end this write;
        // its failure shows no notice.
        PlWholeChange change;
        config[RaveloKey("eth0/dhcpd")].setme(held);
    }
}

bool zap_configuration()
{
    // The zap starts in the background after 2 s; the true result lets main leave and wait.
    return run_confirmed("This option will restore your server to factory default settings.\r\n"
                         "ALL CONFIGURATION INFORMATION WILL BE LOST!!\r\n \r\n"
                         "Your server will be REBOOTED after the zap.\r\n \r\n"
                         "                       Really zap? (y/n)",
                         "Zap Configuration", "(sleep 2; /usr/bin/zap -f) &");
}

bool netscan_configuration()
{
    return run_confirmed("This option will delete all network address and routing-related\r\n"
                         "information from your server, replacing network settings with\r\n"
                         "the factory defaults.\r\n \r\n"
                         "Your server will be REBOOTED after the netscan.\r\n \r\n"
                         "                     Really netscan? (y/n)",
                         "Netscan - Clear Network Configuration", "(sleep 2; /usr/bin/netscan -f) &");
}

bool unzap_configuration()
{
    // Either saved copy is enough; without one, the user is told why and nothing runs.
    if (access("/bootdisk/hqdorsk/ini.old", R_OK) != 0 && access("/disk/ini.old", R_OK) != 0) {
        // ask is used here only to show the message, and its key is ignored.
        ask("Sorry, unzap is impossible: no old configuration exists!", "Can't Unzap", "\r\33");
        return false;
    }
    return run_confirmed("This option will reverse a previous 'zap' or 'netscan'\r\n"
                         "operation, returning your configuration to the way it\r\n"
                         "was before it was erased.\r\n \r\n"
                         "Your server will be REBOOTED after the unzap.\r\n \r\n"
                         "                 Really unzap? (y/n)",
                         "Unzap Configuration", "(sleep 2; /usr/bin/unzap -f) &");
}

bool reboot_server() { return run_confirmed("Really reboot? (y/n)", "Reboot", "(sleep 2; /bin/reboot) &"); }

bool disk_install_check(ConsoleConfig &config)
{
    if (ask("This option should only be used to update the Calidor OS already\r\n"
            "installed on the hard disk(s).  This option will not perform\r\n"
            "the initial disk configuration and installation.\r\n \r\n"
            "Initial installation of Calidor to the disks is done automatically\r\n"
            "when disks are configured using the Web Administrative interface.\r\n \r\n"
            "This option will force the installation of the currently running\r\n"
            "Calidor OS image to the hard disk(s).\r\n \r\n"
            "NOTE: If the disk(s) were configured using a version of Calidor\r\n"
            "older than 4.0 you cannot perform a disk install.\r\n \r\n"
            "Install currently running version across disk(s)? (y/n)",
            "Disk Install", "yn\33") != 'y')
        return false;
    config.reach();
    // A missing value counts as no disk configured.
    if (config.xgetint(RaveloKey("global/Have Disk"), 0) == 0) {
        ask("Please configure your disk(s) in Cordane first.", "Disk(s) Not Configured", "\r\33");
        return false;
    }
    struct stat st;
    // Any entry at that path counts as a boot from CD; its type is not checked.
    if (stat("/tmp/bootcd", &st) == 0)
        return true;
    ask("Please boot from CD before attempting a disk install.", "Boot CD Not Detected", "\r\33");
    return false;
}

ChangeNotice unsaved_change_notice(const std::vector<std::string> &shown, size_t stored, const HqString &refusal,
                                   bool unanswered)
{
    // The daemon's words are cut to this length: a 40-character refusal keeps its first 33
    // characters and gains "...", 36 in all.
    const size_t words_shown = 36;
    ChangeNotice notice;
    std::string &text = notice.text;
    // unanswered picks the heading, and stored picks between NOT and PARTLY.
    if (unanswered) {
        notice.title = "Change Not Confirmed";
        text = stored ? "The change was only PARTLY confirmed.\r\n" : "The change was NOT confirmed.\r\n";
    } else {
        notice.title = stored ? "Change Partly Saved" : "Change Not Saved";
        text = stored ? "The change was only PARTLY saved.\r\n" : "The change was NOT saved.\r\n";
    }
    // A null refusal means no words came back; an empty one still counts as a refusal and shows as
    // "refused it."
    if (refusal.isnull()) {
        text += "The configuration daemon did not answer.";
    } else {
        std::string words = printable_text(refusal).str();
        if (words.size() > words_shown)
            words = words.substr(0, words_shown - 3) + "...";
        text += "The configuration daemon refused it" + (words.empty() ? std::string(".") : ": " + words);
    }
    text += "\r\n \r\n";
    // Appends one labelled, comma-separated list of shown[from, to). An empty range adds nothing,
    // and a list that does not start at the first value begins on a line of its own.
    auto list = [&](const char *label, size_t from, size_t to) {
        if (from >= to)
            return;
        if (from)
            text += "\r\n";
        text += label;
        for (size_t i = from; i < to; ++i)
            text += (i == from ? " " : ", ") + shown[i];
    };
    // When unanswered, the value in flight, shown[stored], may be held by the daemon. With three
    // values, stored 0 and unanswered, unsure is 1: the first value is not confirmed and the other
    // two are not saved.
    const size_t unsure = unanswered ? stored + 1 : stored;
    list("Saved:", 0, stored);
    list("Not confirmed (it may be stored):", stored, unsure);
    list("Not saved:", unsure, shown.size());
    return notice;
}
