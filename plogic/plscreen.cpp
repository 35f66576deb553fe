/*
 * Keeps a terminal picture as two cell buffers and sends only what changed. The program writes
 * cells into the back buffer and sets the cursor. refresh() compares the back buffer with the
 * front buffer, writes one ANSI byte string for the differing cells, then copies back to front.
 * Each screen puts its terminal in raw mode while it lives and joins a process-wide list. A
 * failure hook walks that list and writes each screen's prebuilt restore bytes straight to its
 * descriptor.
 */
#include "plscreen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "plassert.h"

namespace {

// Allocated once and never freed, so restore_all() can still walk it while static objects are
// being destroyed.
std::vector<PlScreen *> &living()
{
    static std::vector<PlScreen *> *screens = new std::vector<PlScreen *>;
    return *screens;
}

// PC colour number to ANSI colour number. PC 3 (cyan) goes out as ANSI 1 and
// PC 4 (red) as ANSI 6, as the appliance's terminals have always shown them.
const int ansi_colour[8] = {0, 4, 2, 1, 6, 5, 3, 7};

const char SO = '\016';
const char SI = '\017';
// SI selects G0, then ESC ) 0 loads the DEC graphics set into G1, so SO reaches line drawing;
// refresh_end puts ASCII back into G1 and G0.
const char refresh_start[] = "\017\033)0";
const char refresh_end[] = "\017\033)B\033(B";
const char cursor_hide[] = "\033[?25l";
const char cursor_show[] = "\033[?25h";

}  // namespace

PlScreen::PlScreen()
{
    const char *tty = access("/dev/tty", R_OK) == 0 ? "/dev/tty" : "/dev/ttyz";
    init(new HqFile(tty, O_RDONLY, 0666), new HqFdStream(dup(1)));
}

PlScreen::PlScreen(HqStream *ttyin, HqStream *ttyout) { init(ttyin, ttyout); }

PlScreen::PlScreen(int rfd, int wfd) { init(new HqFdStream(rfd, false), new HqFdStream(wfd, false)); }

void PlScreen::init(HqStream *ttyin, HqStream *ttyout)
{
    PL_ASSERT(ttyin);
    PL_ASSERT(ttyout);
    setclone(ttyin);
    out_.reset(ttyout);
    // The same descriptor serves for the size query and the termios settings, so an output-only
    // terminal still gets both.
    ttyfd_ = ttyin->getfd() >= 0 ? ttyin->getfd() : ttyout->getfd();

    int cols = 0, rows = 0;
    struct winsize ws;
    if (ttyfd_ >= 0 && ioctl(ttyfd_, TIOCGWINSZ, &ws) == 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    if (cols == 0 || rows == 0) {
        cols = 80;
        rows = 24;
    }
    back_ = PlCells(cols, rows);
    front_ = PlCells(cols, rows);
    back_.clear();
    front_.clear();

    // What puts the terminal back in an emergency, made now: a signal
    // handler may send it, and may not build it.
    emergency_ = refresh_end;
    put_move(emergency_, 2, rows + 1);
    put_attr(emergency_, 7);
    emergency_ += cursor_show;
    emergency_ += "\r\n";

    // Raw mode is set only when the old settings were read, so restore() can always put back what
    // was found.
    if (ttyfd_ >= 0 && tcgetattr(ttyfd_, &saved_tio_) == 0) {
        saved_ = true;
        struct termios raw = saved_tio_;
        cfmakeraw(&raw);
        tcsetattr(ttyfd_, TCSANOW, &raw);
    }
    static unsigned serials = 0;
    serial_ = ++serials;
    living().push_back(this);
    // Installed again by each screen; it is cleared only once the last living screen is gone.
    pl_set_failure_hook(&PlScreen::restore_all);
}

PlScreen::~PlScreen()
{
    // Flushes the final picture before the cursor leaves it, so the picture stays on the terminal.
    refresh();
    std::string bytes;
    put_move(bytes, 2, getysize() + 1);   // the terminal keeps it on its last row
    send(bytes);
    restore();
    send("\n");
    out_->flush(-1);
    auto &screens = living();
    screens.erase(std::remove(screens.begin(), screens.end(), this), screens.end());
    if (screens.empty())
        pl_set_failure_hook(nullptr);
    setclone(nullptr);
    out_.reset();
}

PlScreen *PlScreen::current()
{
    auto &screens = living();
    return screens.empty() ? nullptr : screens.back();
}

PlCell &PlScreen::cell(int x, int y)
{
    PL_ASSERT(x >= 0 && y >= 0);
    PL_ASSERT(x < getxsize() && y < getysize());
    return back_.cell(x, y);
}

void PlScreen::gotoxy(int x, int y)
{
    PL_ASSERT(x >= 0 && y >= 0);
    PL_ASSERT(x < getxsize() && y < getysize());
    curx_ = x;
    cury_ = y;
}

void PlScreen::print(int x, int y, const char *s, unsigned char attr)
{
    PL_ASSERT(s);
    // x plus the length must stay below the width: "abc" at x 76 on 80 columns passes, at x 77 it
    // fails.
    PL_ASSERT(x+(int)strlen(s) < getxsize());
    for (; *s; ++s, ++x)
        cell(x, y) = PlCell{static_cast<unsigned char>(*s), attr};
}

void PlScreen::fill(int left, int top, int right, int bottom, unsigned char ch, unsigned char attr)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            cell(x, y) = PlCell{ch, attr};
}

void PlScreen::put_move(std::string &out, int x, int y)
{
    // Terminal rows and columns count from 1, so (0, 0) becomes ESC[1;1H.
    out += "\033[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
}

void PlScreen::put_attr(std::string &out, unsigned char attr)
{
    // Bits 0-2 give the foreground and bits 4-6 the background; 0x1F gives ESC[0;37;44;1m.
    out += "\033[0;3" + std::to_string(ansi_colour[attr & 7]) + ";4" + std::to_string(ansi_colour[(attr >> 4) & 7]);
    if (attr & 0x80)
        out += ";5";
    if (attr & 0x08)
        out += ";1";
    out += "m";
}

void PlScreen::send(const std::string &bytes)
{
    if (!bytes.empty())
        out_->write(bytes.data(), static_cast<unsigned>(bytes.size()));
}

void PlScreen::refresh(bool force)
{
    out_->delay_output();
    std::string out;
    // repaint_ starts true, so the first refresh clears the terminal and then sends every cell
    // that is not blank.
    if (force || repaint_) {
        out += "\033[2J";
        front_.clear();
        repaint_ = false;
    }
    // When no cell differs, only a cursor move can be needed; it is sent only if the cursor moved.
    if (back_ == front_) {
        if (curx_ != lastx_ || cury_ != lasty_) {
            put_move(out, curx_, cury_);
            lastx_ = curx_;
            lasty_ = cury_;
        }
        send(out);
        out_->flush(-1);
        return;
    }

    unsigned char attr = 0;
    // Sending attribute 0 first makes the terminal's attribute match the local attr, so later
    // cells change it only when it differs.
    put_attr(out, attr);
    out += refresh_start;
    out += cursor_hide;
    bool graphics = false;
    // After a written cell the terminal cursor sits one column on, so a run of changed cells needs
    // one move.
    int tx = lastx_, ty = lasty_;   // where the terminal cursor is known to be
    for (int y = 0; y < getysize(); ++y) {
        const PlCell *b = back_.row(y);
        const PlCell *f = front_.row(y);
        for (int x = 0; x < getxsize(); ++x) {
            if (b[x].ch == f[x].ch && b[x].attr == f[x].attr)
                continue;
            if (tx != x || ty != y)
                put_move(out, x, y);
            if (b[x].attr != attr) {
                attr = b[x].attr;
                put_attr(out, attr);
            }
            // Only characters go out: a cell holding a control code of either set
            // (below 32 and 127, or 128-159 and 255 in the graphics set) shows
            // as a blank, never as a command the terminal would obey.
            unsigned char ch = b[x].ch;
            if ((ch & 0x7f) < 32 || (ch & 0x7f) == 127)
                ch = ' ';
            if (((ch & 0x80) != 0) != graphics) {
                graphics = !graphics;
                out += graphics ? SO : SI;
            }
            // Graphics cells go out as 7-bit codes under SO: 0xC4 is sent as 0x44.
            out += static_cast<char>(ch & 0x7f);
            tx = x + 1;
            ty = y;
        }
    }
    put_move(out, curx_, cury_);
    lastx_ = curx_;
    lasty_ = cury_;
    // The terminal cursor stays hidden while cells are drawn and is shown again only when the
    // cursor mode asks for it.
    out += cursormode_ ? cursor_show : cursor_hide;
    out += refresh_end;
    send(out);
    out_->flush(-1);
    front_ = back_;
}

void PlScreen::restore()
{
    std::string out;
    put_attr(out, 7);
    out += cursor_show;
    send(out);
    out_->flush(-1);
    // TCSADRAIN waits for the queued output to be sent, and the call is retried when a signal
    // interrupts it.
    if (saved_)
        while (tcsetattr(ttyfd_, TCSADRAIN, &saved_tio_) != 0 && errno == EINTR) {
        }
}

void PlScreen::emergency_restore()
{
    // Straight to the descriptor: the stream's state may be what failed.
    // Nothing here allocates, so a signal handler may run it.
    int fd = out_ ? out_->getfd() : -1;
    // Partial writes continue from where they stopped, and an interrupted write is retried.
    for (size_t done = 0; fd >= 0 && done < emergency_.size();) {
        ssize_t n = ::write(fd, emergency_.data() + done, emergency_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (saved_)
        tcsetattr(ttyfd_, TCSANOW, &saved_tio_);
}

void PlScreen::restore_all()
{
    for (PlScreen *s : living())
        s->emergency_restore();
}
