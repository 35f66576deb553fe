/*
 * Keeps the console's main menu as one static table, and maps a key the menu has already handled
 * to the entry to run. The small adapters give each actions.h call the table's signature. Viewing
 * and settings entries return false so the menu stays. Command entries pass on whether their
 * command started, and quit reports whether the user confirmed.
 */
#include "menu.h"

#include <cctype>

#include "actions.h"
#include "conio.h"
#include "msgwin.h"

namespace {

bool view_boot(ConsoleConfig &)
{
    view_boot_messages();
    return false;
}

bool view_log(ConsoleConfig &)
{
    view_log_messages();
    return false;
}

bool change_address(ConsoleConfig &config)
{
    change_ip_address(config);
    return false;
}

bool toggle_dhcp(ConsoleConfig &config)
{
    toggle_dhcp_server(config);
    return false;
}

bool zap(ConsoleConfig &) { return zap_configuration(); }
bool netscan(ConsoleConfig &) { return netscan_configuration(); }
bool unzap(ConsoleConfig &) { return unzap_configuration(); }

bool disk_install(ConsoleConfig &config)
{
    if (disk_install_check(config))
        view_disk_install();
    return false;
}

bool reboot(ConsoleConfig &) { return reboot_server(); }

bool quit(ConsoleConfig &)
{
    MsgWin ask("Really quit? (y/n)", "Quit");
    // The window accepts y, n and ESC (\33); only y confirms, so n and ESC both return false.
    return ask.wait("yn\33") == 'y';
}

}  // namespace

const std::vector<MenuEntry> &main_menu()
{
    static const std::vector<MenuEntry> entries = {
        {"VIEW: _Startup Messages", 's', view_boot, MenuEnd::stays},
        {"VIEW: _Log Messages", 'l', view_log, MenuEnd::stays},
        {"_IP Address", 'i', change_address, MenuEnd::stays},
        {"_DHCP Server", 'd', toggle_dhcp, MenuEnd::stays},
        {"_ZAP", 'z', zap, MenuEnd::after_command},
        {"_NETSCAN", 'n', netscan, MenuEnd::after_command},
        {"_UNZAP", 'u', unzap, MenuEnd::after_command},
        {"Dis_k Install", 'k', disk_install, MenuEnd::stays},
        {"_Reboot", 'r', reboot, MenuEnd::after_command},
        {"_Quit", 'q', quit, MenuEnd::at_once},
    };
    return entries;
}

int menu_choice(int key, int current)
{
    const std::vector<MenuEntry> &entries = main_menu();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (key == PL_KEY_ESC && entries[i].ends == MenuEnd::at_once)
            return static_cast<int>(i);
    }
    if (key == PL_KEY_ENTER)
        return current;
    // The range keeps tolower to unsigned char values; 'Z' lowercases to 'z', matches ZAP, and
    // current is returned rather than 4, since the menu has already moved there.
    if (key >= 1 && key <= 255) {
        for (const MenuEntry &e : entries)
            if (tolower(key) == e.hotkey)
                return current;
    }
    return -1;
}
