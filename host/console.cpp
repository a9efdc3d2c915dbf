// The sysop's console with a terminal: ncursesw draws video memory (code page 437 glyphs,
// PC attributes with blink, the BIOS cursor) and the terminal's keys become BIOS key words;
// opening, closing and the emergency restore. DOS standard output, error, line input and
// Alt+D's shell are in console_dos.cpp; the tables it draws and reads with are cp437.cpp,
// attr.cpp and keys.cpp.
#include "host/console_impl.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>


#include "host/attr.h"
#include "host/cp437.h"
#include "host/keys.h"
#include "pc/pc.h"

namespace host_con {
void write_all(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= (size_t)w;
    }
}

// DOS text (code page 437) as UTF-8 on a cooked terminal: line ends, tabs and backspaces
// are kept, BEL only when `bell`, other control bytes are left out.
// crlf: a line end goes out as CR LF, whatever the terminal's output modes are just then.
void write_cp437(int fd, const char* s, size_t n, bool bell, bool crlf) {
    char buf[512];
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = (uint8_t)s[i];
        if (len + 4 > sizeof buf) write_all(fd, buf, len), len = 0;
        if (b == '\n' && crlf) buf[len++] = '\r';
        if (b == '\n' || b == '\r' || b == '\t' || b == '\b' || (b == 7 && bell))
            buf[len++] = (char)b;
        else if (b >= 0x20)
            len += host_utf8_put(host_cp437_unicode(b), buf + len);
    }
    write_all(fd, buf, len);
}

// DOS text for the caller's own terminal, in its code page as it is; a line end goes out
// as CR LF, since the line is raw for the call.
void write_crlf(int fd, const char* s, size_t n) {
    char buf[512];
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        if (len + 2 > sizeof buf) write_all(fd, buf, len), len = 0;
        if (s[i] == '\n') buf[len++] = '\r';
        buf[len++] = s[i];
    }
    write_all(fd, buf, len);
}

// True when the environment's locale (the first of LC_ALL, LC_CTYPE and LANG that is set)
// names UTF-8 as its character set ("C.UTF-8", "en_GB.utf8"). Read from the name, since a
// statically linked program may find no locale data to load; the process's own locale is
// left as it is.
static bool locale_is_utf8() {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            name = v;
            break;
        }
    const char* dot = name ? std::strchr(name, '.') : nullptr;
    if (!dot) return false;
    char codeset[16] = {};
    size_t n = 0;
    for (const char* p = dot + 1; *p && *p != '@' && n + 1 < sizeof codeset; p++)
        if (*p != '-' && *p != '_') codeset[n++] = (char)std::tolower((unsigned char)*p);
    return std::strcmp(codeset, "utf8") == 0;
}

void write_log(int fd, const char* s, size_t n) {
    static bool line_start = true;  // the next byte begins a line
    if (!locale_is_utf8()) {
        write_all(fd, s, n);
        if (n > 0) line_start = s[n - 1] == '\n';
        return;
    }
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        if ((uint8_t)s[i] == 0xFE && line_start) {
            write_all(fd, s + from, i - from);
            write_all(fd, "\xe2\x96\xa0", 3);  // U+25A0 BLACK SQUARE, the glyph of 254
            from = i + 1;
        }
        line_start = s[i] == '\n';
    }
    write_all(fd, s + from, n - from);
}

// ---- the console ------------------------------------------------------------------------
Console con;
volatile sig_atomic_t resized;
}  // namespace host_con

using namespace host_con;

namespace {
uint64_t wall_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

void on_winch(int) { resized = 1; }

}  // namespace

void host_con::transcript_add(const char* s, size_t n) {
    size_t room = TRANSCRIPT_MAX - con.transcript_len;
    if (n > room) n = room;
    std::memcpy(con.transcript + con.transcript_len, s, n);
    con.transcript_len += n;
}

namespace {
void draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool mono_adapter) {
    HostCellLook lk = host_cell_look(attr, con.colors, mono_adapter);
    attr_t a = A_NORMAL;
    if (lk.reverse) a |= A_REVERSE;
    if (lk.underline) a |= A_UNDERLINE;
    if (lk.bold) a |= A_BOLD;
    if (lk.blink) a |= A_BLINK;
    wchar_t wc[2] = {(wchar_t)host_cp437_unicode(lk.hidden ? ' ' : ch), 0};
    cchar_t cc;
    setcchar(&cc, wc, a, lk.pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);
}

void apply_resize() {
    resized = 0;
    winsize ws;
    if (ioctl(con.conf.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    werase(stdscr);
    con.shadow_valid = false;
}

}  // namespace

// Draws what changed in video memory since the last time, and the BIOS cursor.
void host_con::render() {
    if (!con.curses || con.lost) return;
    if (resized) apply_resize();
    con.last_render = wall_us();
    // A terminal smaller than the PC's 80 x 25 cuts off the status bar's last line (or
    // more). Rather than squeeze the door's screen, the console tells the sysop once, each
    // time the terminal is found too small, on its last row for a few seconds.
    bool small = LINES < ROWS || COLS < COLS_PC;
    if (small && !con.told_small) con.notice_until = con.last_render + NOTICE_US;
    con.told_small = small;
    bool notice = small && con.last_render < con.notice_until;
    if (con.notice_on && !notice) con.shadow_valid = false;  // draw the row under it again
    uint8_t mode = pc_peekb(BDA_SEG, BDA_VIDEO_MODE);
    const uint8_t* vm = MK_FP(mode == 7 ? 0xB000 : 0xB800, 0);
    bool full = !con.shadow_valid || mode != con.shadow_mode;
    bool changed = full;
    int rows = LINES < ROWS ? LINES : ROWS, cols = COLS < COLS_PC ? COLS : COLS_PC;
    if (full || std::memcmp(vm, con.shadow, sizeof con.shadow) != 0) {
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) {
                int i = (r * COLS_PC + c) * 2;
                if (!full && vm[i] == con.shadow[i] && vm[i + 1] == con.shadow[i + 1]) continue;
                draw_cell(r, c, vm[i], vm[i + 1], mode == 7);
                changed = true;
            }
        std::memcpy(con.shadow, vm, sizeof con.shadow);
        con.shadow_mode = mode;
        con.shadow_valid = true;
    }
    uint16_t pos = pc_peek(BDA_SEG, BDA_CURSOR_POS);
    uint8_t shape_start = pc_peekb(BDA_SEG, BDA_CURSOR_SHAPE + 1);
    int row = pos >> 8, col = pos & 0xFF;
    bool visible = !(shape_start & 0x20) && row < rows && col < cols;
    if (!visible) row = col = -1;
    if (row != con.cursor_row || col != con.cursor_col || full) {
        if ((row < 0) != (con.cursor_row < 0) || full) curs_set(visible ? 1 : 0);
        con.cursor_row = row;
        con.cursor_col = col;
        changed = true;
    }
    con.notice_on = notice;
    if (notice) {
        char text[160];
        int n = std::snprintf(text, sizeof text,
                              " The console needs 80 x 25; this terminal is %d x %d, so the status bar is cut. ",
                              COLS, LINES);
        if (n > COLS) n = COLS;
        wattrset(stdscr, A_REVERSE | A_BOLD);
        mvwaddnstr(stdscr, LINES - 1, 0, text, n);
        wattrset(stdscr, A_NORMAL);
        changed = true;
    }
    if (changed) {
        // Drawing moved curses' cursor: put it where the BIOS has it before the update.
        wmove(stdscr, visible ? row : rows - 1, visible ? col : 0);
        wrefresh(stdscr);
    }
}

namespace {
void lose_terminal() {
    con.lost = true;
    host_console_lost();
}

// Takes the terminal's bytes without blocking and pushes the keys they make.
void take_keys() {
    // A busy door may ask for keys thousands of times a second; the terminal is looked at
    // at most once a millisecond.
    uint64_t now = wall_us();
    if (now - con.last_read < READ_US && con.in_len == 0) return;
    con.last_read = now;
    pollfd p{con.conf.in_fd, POLLIN, 0};
    if (con.in_len < IN_MAX && poll(&p, 1, 0) > 0) {
        if (p.revents & POLLIN) {
            ssize_t r = read(con.conf.in_fd, con.in + con.in_len, IN_MAX - con.in_len);
            if (r > 0) {
                con.in_len += (size_t)r;
                con.in_time = wall_us();
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                lose_terminal();
                return;
            }
        } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lose_terminal();
            return;
        }
    }
    bool final = wall_us() - con.in_time >= ESC_DELAY_US;
    size_t at = 0;
    while (at < con.in_len) {
        uint16_t key;
        size_t used = host_key_decode(con.in + at, con.in_len - at, final, &key);
        if (used == 0) break;
        if (key && !pc_kbd_push(key)) break;  // buffer full: keep the key for later
        at += used;
        if (key) pc_idle_activity();
    }
    std::memmove(con.in, con.in + at, con.in_len - at);
    con.in_len -= at;
}

void con_pump(void*) {
    if (!con.curses || con.lost) return;
    take_keys();
    if (!con.lost && wall_us() - con.last_render >= RENDER_US) render();
}

void con_flush(void*) {
    render();
    con.last_read = 0;  // a wait follows: the pump after it looks at the terminal at once
}

int con_poll_fd(void*) { return con.curses && !con.lost ? con.conf.in_fd : -1; }

// Device hook: bytes that may still be a lone Esc become a key once the terminal has been
// quiet for the Esc delay (wall time, given back in machine time).
uint64_t con_next_due(void*) {
    long left_us = host_console_key_timeout_us();
    if (left_us < 0) return PC_NEVER;
    return pc_host.clock_us() + (uint64_t)((double)left_us * pc_config.clock_speed);
}

// Remembers what puts the terminal back if the program dies without endwin.
void keep_restore_sequence() {
    con.restore_len = 0;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        char* s = tigetstr(cap);
        if (!s || s == (char*)-1) continue;
        size_t n = std::strlen(s);
        if (con.restore_len + n >= sizeof con.restore_seq) break;
        std::memcpy(con.restore_seq + con.restore_len, s, n);
        con.restore_len += n;
    }
}

bool utf8_locale() {
    std::setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    if (cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0)) return true;
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}
}  // namespace

bool host_console_open(const HostConsoleSpec& conf, char* err, size_t err_size) {
    // As Console{} (its one member with defaults, conf, is set next), the buffers left as
    // they are.
    std::memset(static_cast<void*>(&con), 0, offsetof(Console, shadow));
    con.conf = conf;
    con.cursor_row = con.cursor_col = -2;
    if (conf.in_fd < 0) return true;  // headless
    if (!utf8_locale()) {
        std::snprintf(err, err_size, "no UTF-8 locale to draw the screen with");
        return false;
    }
    con.saved_tio_ok = tcgetattr(conf.in_fd, &con.saved_tio) == 0;
    int in = fcntl(conf.in_fd, F_DUPFD_CLOEXEC, 0), out = fcntl(conf.out_fd, F_DUPFD_CLOEXEC, 0);
    con.in_fp = in >= 0 ? fdopen(in, "r") : nullptr;
    con.out_fp = out >= 0 ? fdopen(out, "w") : nullptr;
    const char* term = std::getenv("TERM");
    if (con.in_fp && con.out_fp && term && *term) {
        struct sigaction sa{};
        sa.sa_handler = on_winch;
        sigaction(SIGWINCH, &sa, nullptr);
        set_escdelay((int)(ESC_DELAY_US / 1000));
        con.screen = newterm(term, con.out_fp, con.in_fp);
    }
    if (!con.screen) {
        std::snprintf(err, err_size, "cannot start the terminal (TERM=%s)", term ? term : "");
        if (con.in_fp) std::fclose(con.in_fp);
        if (con.out_fp) std::fclose(con.out_fp);
        con.in_fp = con.out_fp = nullptr;
        return false;
    }
    set_term(con.screen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    if (has_colors() && start_color() == OK) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);  // pair 0: the PC's attribute 07h
        con.colors = COLORS >= 16 && COLOR_PAIRS >= 129 ? 16 : COLOR_PAIRS >= 64 ? 8 : 0;
        for (int bg = 0; con.colors && bg < 8; bg++)
            for (int fg = 0; fg < con.colors; fg++) {
                short pair = host_color_pair(fg, bg, con.colors);
                HostCellStyle st = host_attr_style((uint8_t)(bg << 4 | fg), con.colors);
                if (pair) init_pair(pair, st.fg, st.bg);
            }
    }
    keep_restore_sequence();
    werase(stdscr);
    con.curses = true;
    return true;
}

void host_console_bind(void) {
    pc_console.write = con_write;
    pc_console.read_line = con_read_line;
    pc_console.run_shell = con_run_shell;
    pc_console.error = con_error;
}

void host_console_attach(void) {
    if (!con.curses) return;
    pc_add_device(PcDeviceHooks{con_pump, con_flush, con_poll_fd, nullptr, con_next_due});
}

bool host_console_open_late(const HostConsoleSpec& conf) {
    if (con.curses || conf.in_fd < 0) return false;
    HostConsoleSpec headless = con.conf;
    char err[128];
    if (!host_console_open(conf, err, sizeof err)) {
        host_console_open(headless, err, sizeof err);
        return false;
    }
    host_console_attach();
    render();  // the door's screen so far
    return true;
}

bool host_console_active(void) { return con.curses && !con.lost; }

long host_console_key_timeout_us(void) {
    if (!con.curses || con.lost) return -1;
    long until = -1;
    uint64_t now = wall_us();
    if (con.notice_on) until = now >= con.notice_until ? 0 : (long)(con.notice_until - now);
    if (con.in_len == 0) return until;
    uint64_t waited = now - con.in_time;
    long esc = waited >= ESC_DELAY_US ? 0 : (long)(ESC_DELAY_US - waited);
    return until < 0 || esc < until ? esc : until;
}

void host_console_close(int exit_code) {
    if (!con.curses) return;
    con.curses = false;
    if (!con.lost) {
        wattrset(stdscr, A_NORMAL);
        curs_set(1);
        endwin();
    }
    delscreen(con.screen);
    con.screen = nullptr;
    std::fclose(con.in_fp);
    std::fclose(con.out_fp);
    con.in_fp = con.out_fp = nullptr;
    if (!con.lost && con.saved_tio_ok) tcsetattr(con.conf.in_fd, TCSANOW, &con.saved_tio);
    // The failure's messages vanished with the screen: show them where the sysop looks.
    if (exit_code == 1 && !con.lost && con.transcript_len)
        write_cp437(con.conf.out_fd, con.transcript, con.transcript_len, false, true);  // they rang already
    else if (!con.lost && con.kept_len)
        write_cp437(con.conf.out_fd, con.kept, con.kept_len, false, true);
    if (con.conf.own_fds) {
        close(con.conf.in_fd);
        if (con.conf.out_fd != con.conf.in_fd) close(con.conf.out_fd);
    }
}

void host_console_emergency_restore(void) {
    if (!con.curses || con.lost) return;
    if (con.restore_len) (void)!write(con.conf.out_fd, con.restore_seq, con.restore_len);
    if (con.saved_tio_ok) tcsetattr(con.conf.in_fd, TCSANOW, &con.saved_tio);
}
