// The sysop's console. With a terminal: ncursesw draws video memory (code page 437 glyphs,
// PC attributes with blink, the BIOS cursor), the terminal's keys become BIOS key words,
// DOS output goes through the BIOS teletype and Alt+D's shell runs on the same terminal.
// Headless: DOS output goes to stderr and DOS line input comes from stdin.
#include "host/console.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncurses.h>

#include "pc/pc.h"

// ---- code page 437 ----------------------------------------------------------------------
namespace {
const uint16_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Appends the UTF-8 form of u to out (room for 4 bytes); returns the bytes written.
size_t utf8_put(uint32_t u, char* out) {
    if (u < 0x80) {
        out[0] = (char)u;
        return 1;
    }
    if (u < 0x800) {
        out[0] = (char)(0xC0 | (u >> 6));
        out[1] = (char)(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | (u >> 12));
    out[1] = (char)(0x80 | ((u >> 6) & 0x3F));
    out[2] = (char)(0x80 | (u & 0x3F));
    return 3;
}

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
void write_cp437(int fd, const char* s, size_t n, bool bell, bool crlf = false) {
    char buf[512];
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = (uint8_t)s[i];
        if (len + 4 > sizeof buf) write_all(fd, buf, len), len = 0;
        if (b == '\n' && crlf) buf[len++] = '\r';
        if (b == '\n' || b == '\r' || b == '\t' || b == '\b' || (b == 7 && bell))
            buf[len++] = (char)b;
        else if (b >= 0x20)
            len += utf8_put(host_cp437_unicode(b), buf + len);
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

uint64_t wall_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}
}  // namespace

uint32_t host_cp437_unicode(uint8_t ch) { return cp437[ch]; }

int host_unicode_cp437(uint32_t u) {
    if (u >= 0x20 && u < 0x7F) return (int)u;
    for (int i = 0x80; i < 256; i++)
        if (cp437[i] == u) return i;
    for (int i = 1; i < 0x20; i++)
        if (cp437[i] == u) return i;
    return u == 0x2302 ? 0x7F : -1;
}

// ---- attributes -------------------------------------------------------------------------
namespace {
// PC colour order (blue before red) to the ANSI order curses numbers its colours in.
const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
}  // namespace

HostCellStyle host_attr_style(uint8_t attr, int colors) {
    HostCellStyle st;
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    st.blink = (attr & 0x80) != 0;  // the BIOS leaves bit 7 as blink, not bright background
    st.bg = pc_to_curses[bg];
    if (colors >= 16) {
        st.fg = (short)(pc_to_curses[fg & 7] + (fg & 8));
        st.bold = false;
    } else {
        st.fg = pc_to_curses[fg & 7];
        st.bold = (fg & 8) != 0;
    }
    return st;
}

// ---- keys -------------------------------------------------------------------------------
namespace {
// Scan codes of the US keyboard for the printable characters 20h-7Eh.
const uint8_t ascii_scan[0x5F] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0-9:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P-Z[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // p-z{|}~
};

enum : uint8_t {
    SC_ESC = 0x01, SC_BS = 0x0E, SC_TAB = 0x0F, SC_ENTER = 0x1C, SC_F1 = 0x3B, SC_HOME = 0x47,
    SC_UP = 0x48, SC_PGUP = 0x49, SC_LEFT = 0x4B, SC_RIGHT = 0x4D, SC_END = 0x4F, SC_DOWN = 0x50,
    SC_PGDN = 0x51, SC_INS = 0x52, SC_DEL = 0x53, SC_F11 = 0x85,
};

inline uint16_t kw(uint8_t scan, uint8_t ascii) { return (uint16_t)(scan << 8 | ascii); }

// A single byte typed without Alt.
uint16_t byte_key(uint8_t b) {
    switch (b) {
    case 0x00: return kw(0x03, 0);  // Ctrl+@
    case 0x08: case 0x7F: return kw(SC_BS, 8);  // terminals send either for Backspace
    case 0x09: return kw(SC_TAB, 9);
    case 0x0A: return kw(SC_ENTER, 0x0A);  // Ctrl+Enter
    case 0x0D: return kw(SC_ENTER, 0x0D);
    case 0x1B: return kw(SC_ESC, 0x1B);
    case 0x1C: return kw(0x2B, 0x1C);
    case 0x1D: return kw(0x1B, 0x1D);
    case 0x1E: return kw(0x07, 0x1E);
    case 0x1F: return kw(0x0C, 0x1F);
    }
    if (b < 0x20) return kw(ascii_scan['a' + b - 1 - 0x20], b);  // Ctrl+letter
    if (b < 0x7F) return kw(ascii_scan[b - 0x20], b);
    return 0;
}

// Alt with a key that sends byte b (after ESC, or with the meta bit).
uint16_t alt_key(uint8_t b) {
    if (b >= '1' && b <= '9') return kw((uint8_t)(0x78 + b - '1'), 0);
    switch (b) {
    case '0': return kw(0x81, 0);
    case '-': return kw(0x82, 0);
    case '=': return kw(0x83, 0);
    case 0x08: case 0x7F: return kw(SC_BS, 0);
    case 0x0D: return kw(SC_ENTER, 0);
    case 0x09: return kw(0xA5, 0);
    }
    if (b > 0x20 && b < 0x7F) return kw(ascii_scan[b - 0x20], 0);
    return 0;
}

// xterm's modifier parameter (1 + shift 1, alt 2, ctrl 4).
enum Mod { MOD_NONE, MOD_SHIFT, MOD_CTRL, MOD_ALT };
Mod modifier(int param) {
    if (param < 2) return MOD_NONE;
    int m = param - 1;
    if (m & 2) return MOD_ALT;
    if (m & 4) return MOD_CTRL;
    if (m & 1) return MOD_SHIFT;
    return MOD_NONE;
}

// Function key n (1-12) with a modifier.
uint16_t fkey(int n, Mod mod) {
    if (n <= 10) {
        static const uint8_t base[4] = {SC_F1, 0x54, 0x5E, 0x68};  // plain, shift, ctrl, alt
        return kw((uint8_t)(base[mod] + n - 1), 0);
    }
    static const uint8_t base[4] = {SC_F11, 0x87, 0x89, 0x8B};
    return kw((uint8_t)(base[mod] + n - 11), 0);
}

// A cursor or editing key; Ctrl and Alt have codes of their own on the enhanced keyboard.
uint16_t nav_key(uint8_t scan, Mod mod) {
    struct Row {
        uint8_t scan, ctrl, alt;
    };
    static const Row rows[] = {
        {SC_HOME, 0x77, 0x97}, {SC_UP, 0x8D, 0x98},   {SC_PGUP, 0x84, 0x99}, {SC_LEFT, 0x73, 0x9B},
        {SC_RIGHT, 0x74, 0x9D}, {SC_END, 0x75, 0x9F}, {SC_DOWN, 0x91, 0xA0}, {SC_PGDN, 0x76, 0xA1},
        {SC_INS, 0x92, 0xA2},  {SC_DEL, 0x93, 0xA3},
    };
    for (const Row& r : rows)
        if (r.scan == scan) return kw(mod == MOD_CTRL ? r.ctrl : mod == MOD_ALT ? r.alt : scan, 0);
    return kw(scan, 0);
}

// The key of a "CSI n ~" sequence (vt220, xterm, linux console, rxvt).
uint16_t tilde_key(int n, Mod mod) {
    switch (n) {
    case 1: case 7: return nav_key(SC_HOME, mod);
    case 2: return nav_key(SC_INS, mod);
    case 3: return nav_key(SC_DEL, mod);
    case 4: case 8: return nav_key(SC_END, mod);
    case 5: return nav_key(SC_PGUP, mod);
    case 6: return nav_key(SC_PGDN, mod);
    case 11: case 12: case 13: case 14: case 15: return fkey(n - 10, mod);
    case 17: case 18: case 19: case 20: case 21: return fkey(n - 11, mod);
    case 23: case 24: return fkey(n - 12, mod);
    }
    return 0;
}

// The key of a final byte after CSI or SS3 that names it by letter.
uint16_t letter_key(uint8_t f, Mod mod) {
    switch (f) {
    case 'A': return nav_key(SC_UP, mod);
    case 'B': return nav_key(SC_DOWN, mod);
    case 'C': return nav_key(SC_RIGHT, mod);
    case 'D': return nav_key(SC_LEFT, mod);
    case 'H': return nav_key(SC_HOME, mod);
    case 'F': return nav_key(SC_END, mod);
    case 'P': case 'Q': case 'R': case 'S': return fkey(f - 'P' + 1, mod);
    case 'Z': return kw(SC_TAB, 0);  // Shift+Tab
    }
    return 0;
}

// The keypad in application mode (SS3 and a letter from j to y, or M for Enter).
uint16_t keypad_key(uint8_t f) {
    static const char pad[] = "*+,-./0123456789";  // j..y
    if (f == 'M') return kw(SC_ENTER, 0x0D);
    if (f >= 'j' && f <= 'y') return byte_key((uint8_t)pad[f - 'j']);
    return 0;
}

// CSI (ESC [) or SS3 (ESC O) sequence starting at s[0] == ESC; see host_key_decode.
size_t decode_sequence(const uint8_t* s, size_t n, bool final, uint16_t* key) {
    bool ss3 = s[1] == 'O';
    size_t i = 2;
    if (!ss3 && i < n && s[i] == '[') {  // linux console: ESC [ [ A..E are F1..F5
        if (i + 1 >= n) return final ? n : 0;
        uint8_t f = s[i + 1];
        *key = f >= 'A' && f <= 'E' ? fkey(f - 'A' + 1, MOD_NONE) : 0;
        return i + 2;
    }
    int params[2] = {0, 0}, np = 0;
    for (; i < n; i++) {
        uint8_t b = s[i];
        if (b >= '0' && b <= '9') {
            if (np == 0) np = 1;
            if (np <= 2 && params[np - 1] < 1000) params[np - 1] = params[np - 1] * 10 + (b - '0');
        } else if (b == ';') {
            np = np == 0 ? 2 : np + 1;
        } else if (b >= 0x40 && b <= 0x7E) {
            Mod mod = modifier(np >= 2 ? params[1] : ss3 ? params[0] : 0);
            if (ss3)
                *key = b >= 'j' || b == 'M' ? keypad_key(b) : letter_key(b, mod);
            else if (b == '~' || b == '^' || b == '$')
                *key = tilde_key(params[0], b == '^' ? MOD_CTRL : b == '$' ? MOD_SHIFT : mod);
            else
                *key = letter_key(b, mod);
            return i + 1;
        } else if (b < 0x20 || b > 0x7E) {
            return i;  // broken off: drop what came so far, the byte starts afresh
        }
    }
    return final ? n : 0;
}
}  // namespace

size_t host_key_decode(const uint8_t* s, size_t n, bool final, uint16_t* key) {
    *key = 0;
    if (n == 0) return 0;
    uint8_t b = s[0];
    if (b == 0x1B) {
        if (n == 1) {
            if (!final) return 0;
            *key = kw(SC_ESC, 0x1B);
            return 1;
        }
        if (s[1] == '[' || s[1] == 'O') {
            if (n == 2 && final) {  // nothing followed: Alt+[ or Alt+O
                *key = alt_key(s[1]);
                return 2;
            }
            return decode_sequence(s, n, final, key);
        }
        if (s[1] == 0x1B) {  // Esc pressed twice
            *key = kw(SC_ESC, 0x1B);
            return 1;
        }
        *key = alt_key(s[1]);
        if (*key) return 2;
        *key = kw(SC_ESC, 0x1B);
        return 1;
    }
    if (b < 0x80) {
        *key = byte_key(b);
        return 1;
    }
    // UTF-8 from the terminal: a character of the code page is typed as its byte (as with
    // Alt and the numeric keypad under DOS, scan code 0); anything else is dropped.
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (len == 0) return 1;  // no UTF-8 lead byte
    uint32_t u = b & (0x3F >> (len - 1));
    for (size_t i = 1; i < len; i++) {
        if (i >= n) return final ? i : 0;
        if ((s[i] & 0xC0) != 0x80) return i;
        u = u << 6 | (s[i] & 0x3F);
    }
    int c = host_unicode_cp437(u);
    if (c >= 0x80) *key = kw(0, (uint8_t)c);
    return len;
}

// ---- the console ------------------------------------------------------------------------

namespace {
enum { ROWS = 25, COLS_PC = 80, CELLS = ROWS * COLS_PC, IN_MAX = 64, TRANSCRIPT_MAX = 8192 };
constexpr uint64_t ESC_DELAY_US = 25000;  // a lone ESC is Esc after this long
constexpr uint64_t RENDER_US = 20000;     // busy output is drawn at most this often
constexpr uint64_t READ_US = 1000;        // the terminal is read at most this often

struct Console {
    bool curses;                     // ncurses runs on the terminal
    bool lost;                       // the terminal went away
    HostConsoleSpec conf;
    FILE* in_fp;
    FILE* out_fp;
    SCREEN* screen;
    int colors;                      // 16, 8 or 0 (no colour)
    uint8_t shadow[CELLS * 2];       // video memory as last drawn
    uint8_t shadow_mode;
    bool shadow_valid;
    int cursor_row, cursor_col;      // as last drawn; -1 hidden
    uint64_t last_render;
    uint8_t in[IN_MAX];              // terminal bytes not yet a whole key
    size_t in_len;
    uint64_t in_time;                // when bytes last arrived
    uint64_t last_read;              // when the terminal was last looked at
    char transcript[TRANSCRIPT_MAX]; // DOS output, for the end of a failed start
    size_t transcript_len;
    bool stdin_eof;
    termios saved_tio;               // the terminal's modes before we came
    bool saved_tio_ok;
    char restore_seq[128];           // leave the alternate screen, show the cursor
    size_t restore_len;
};
Console con;
volatile sig_atomic_t resized;

void on_winch(int) { resized = 1; }

void transcript_add(const char* s, size_t n) {
    size_t room = TRANSCRIPT_MAX - con.transcript_len;
    if (n > room) n = room;
    std::memcpy(con.transcript + con.transcript_len, s, n);
    con.transcript_len += n;
}

// The colour pair of a PC foreground (0-15) and background (0-7). Pair 0 is light grey on
// black; with 8 colours the 64 pairs a terminal like xterm offers hold every combination.
short color_pair(int fg, int bg) {
    if (con.colors >= 16) return (short)(fg == 7 && bg == 0 ? 0 : 1 + bg * 16 + fg);
    return (short)((bg * 8 + (fg & 7)) ^ 7);
}

void draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool mono_adapter) {
    attr_t a = A_NORMAL;
    short pair = 0;
    if (mono_adapter) {
        // The monochrome adapter's attributes: 70h reverse, 00h/08h invisible, xxxx x001
        // underlined, bit 3 bright, bit 7 blink.
        if ((attr & 0x77) == 0x70)
            a |= A_REVERSE;
        else if ((attr & 0x77) == 0)
            ch = ' ';
        else if ((attr & 0x07) == 0x01)
            a |= A_UNDERLINE;
        if (attr & 0x08) a |= A_BOLD;
        if (attr & 0x80) a |= A_BLINK;
        if (con.colors) pair = color_pair(con.colors >= 16 && (attr & 0x08) ? 15 : 7, 0);
    } else if (con.colors) {
        HostCellStyle st = host_attr_style(attr, con.colors);
        int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
        pair = color_pair(fg, bg);
        if (st.bold) a |= A_BOLD;
        if (st.blink) a |= A_BLINK;
    } else {
        if (attr & 0x70) a |= A_REVERSE;
        if (attr & 0x08) a |= A_BOLD;
        if (attr & 0x80) a |= A_BLINK;
    }
    wchar_t wc[2] = {(wchar_t)host_cp437_unicode(ch), 0};
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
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

// Draws what changed in video memory since the last time, and the BIOS cursor.
void render() {
    if (!con.curses || con.lost) return;
    if (resized) apply_resize();
    con.last_render = wall_us();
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
    if (changed) {
        // Drawing moved curses' cursor: put it where the BIOS has it before the update.
        wmove(stdscr, visible ? row : rows - 1, visible ? col : 0);
        wrefresh(stdscr);
    }
}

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

// ---- DOS standard output and input ----------------------------------------------------
void teletype(uint8_t ch) {
    PcRegs r{};
    r.h.ah = 0x0E;
    r.h.al = ch;
    r.h.bh = 0;
    r.h.bl = 0x07;
    pc_int(0x10, &r);
}

void con_write(const char* s, size_t n) {
    if (!con.curses || con.lost) {
        // A BBS's log gets DOS's bytes as they are; a terminal gets them readable, unless
        // it is the caller's own, whose terminal reads code page 437. A terminal on stderr
        // may be the caller's raw line just now: end lines with CR LF.
        if (con.conf.stderr_is_line)
            write_crlf(STDERR_FILENO, s, n);
        else if (isatty(STDERR_FILENO))
            write_cp437(STDERR_FILENO, s, n, true, true);
        else
            write_all(STDERR_FILENO, s, n);
        return;
    }
    transcript_add(s, n);
    for (size_t i = 0; i < n; i++) {
        if (s[i] == 7) {
            beep();
            continue;
        }
        // The door's text-mode stdout ends lines with CR LF, as DOS's C library writes them.
        if (s[i] == '\n') teletype('\r');
        teletype((uint8_t)s[i]);
    }
}

uint16_t read_key() {
    PcRegs r{};
    r.h.ah = 0x00;
    pc_int(0x16, &r);
    return r.x.ax;
}

// DOS buffered line input on the local screen: echo, Backspace, Esc cancels the line.
size_t curses_read_line(char* buf, size_t size) {
    size_t len = 0;
    for (;;) {
        uint16_t key = read_key();
        if (host_quit_requested) pc_exit(0);
        uint8_t ascii = (uint8_t)key;
        if (ascii == 0x0D) {
            teletype('\r');
            teletype('\n');
            transcript_add(buf, len);
            transcript_add("\n", 1);
            break;
        }
        if (ascii == 0x08) {
            if (len > 0) {
                len--;
                teletype('\b');
                teletype(' ');
                teletype('\b');
            }
        } else if (ascii == 0x1B) {
            len = 0;
            teletype('\\');
            teletype('\r');
            teletype('\n');
        } else if (ascii >= 0x20 && ascii != 0x7F && !(ascii == 0xE0 && key >> 8)) {
            // (E0h with a scan code is a grey key of the enhanced keyboard, not alpha)
            if (len + 1 < size) {
                buf[len++] = (char)ascii;
                teletype(ascii);
            } else {
                beep();  // the line is full
            }
        }
    }
    buf[len] = 0;
    return len;
}

// A line from stdin when it is the sysop's. Input that has ended cannot answer a prompt
// again, so end of input ends the program instead of asking for ever.
size_t stdin_read_line(char* buf, size_t size) {
    size_t len = 0;
    bool got = false;
    while (!con.stdin_eof && !con.conf.stdin_is_line) {
        char c;
        ssize_t r = read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) {
            if (host_quit_requested) pc_exit(0);
            continue;
        }
        if (r <= 0) {
            con.stdin_eof = true;
            break;
        }
        got = true;
        if (c == '\n') break;
        if (c == '\r') continue;
        if (len + 1 < size) buf[len++] = c;
    }
    buf[len] = 0;
    if (!got) {
        write_all(STDERR_FILENO, "\n", 1);
        pc_exit(1);
    }
    return len;
}

size_t con_read_line(char* buf, size_t size) {
    if (size == 0) return 0;
    if (con.curses && !con.lost) return curses_read_line(buf, size);
    return stdin_read_line(buf, size);
}

// The sysop's shell on the console's terminal, with the screen handed over and back.
int con_run_shell(void) {
    if (!con.curses || con.lost) return -1;
    render();
    curs_set(1);
    wrefresh(stdscr);
    keypad(stdscr, FALSE);
    // The shell starts below the notice on the same screen, as under DOS.
    def_prog_mode();
    reset_shell_mode();

    struct sigaction ign{}, old_int{}, old_quit{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGQUIT, &ign, &old_quit);
    int status = -1;
    pid_t pid = fork();
    if (pid == 0) {
        int fd_in = con.conf.in_fd, fd_out = con.conf.out_fd;
        if (con.conf.own_fds) {  // a terminal of its own: make it the shell's
            setsid();
            ioctl(fd_in, TIOCSCTTY, 0);
        }
        dup2(fd_in, STDIN_FILENO);
        dup2(fd_out, STDOUT_FILENO);
        dup2(fd_out, STDERR_FILENO);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGTSTP})
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const char* sh = std::getenv("SHELL");
        if (!sh || !*sh) sh = "/bin/sh";
        execl(sh, sh, (char*)nullptr);
        execl("/bin/sh", "sh", (char*)nullptr);
        _exit(127);
    }
    if (pid > 0) {
        int st;
        pid_t w;
        while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
        if (w == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);

    // A job-control shell may leave the terminal with its own process group in front.
    if (!con.conf.own_fds) {
        struct sigaction old_ttou{};
        sigaction(SIGTTOU, &ign, &old_ttou);
        tcsetpgrp(con.conf.in_fd, getpgrp());
        sigaction(SIGTTOU, &old_ttou, nullptr);
    }
    reset_prog_mode();
    keypad(stdscr, TRUE);
    clearok(curscr, TRUE);
    con.shadow_valid = false;
    resized = 1;  // the sysop may have resized the window meanwhile
    render();
    return pid > 0 ? status : -1;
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
    con = Console{};
    con.conf = conf;
    con.cursor_row = con.cursor_col = -2;
    if (conf.in_fd < 0) return true;  // headless
    if (!utf8_locale()) {
        std::snprintf(err, err_size, "no UTF-8 locale to draw the screen with");
        return false;
    }
    con.saved_tio_ok = tcgetattr(conf.in_fd, &con.saved_tio) == 0;
    int in = dup(conf.in_fd), out = dup(conf.out_fd);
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
                short pair = color_pair(fg, bg);
                if (pair)
                    init_pair(pair, (short)(pc_to_curses[fg & 7] + (con.colors >= 16 ? fg & 8 : 0)),
                              pc_to_curses[bg]);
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
}

void host_console_attach(void) {
    if (!con.curses) return;
    pc_add_device(PcDeviceHooks{con_pump, con_flush, con_poll_fd, nullptr});
}

bool host_console_active(void) { return con.curses && !con.lost; }

long host_console_key_timeout_us(void) {
    if (!con.curses || con.lost || con.in_len == 0) return -1;
    uint64_t waited = wall_us() - con.in_time;
    return waited >= ESC_DELAY_US ? 0 : (long)(ESC_DELAY_US - waited);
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
