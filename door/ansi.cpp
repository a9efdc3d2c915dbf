// The local ANSI interpreter: renders the door's output stream in the door window (rows
// 1-23, columns 1-80) of the sysop's screen through the screen library, so the sysop sees
// what the caller sees. A small state machine over the subset of ECMA-48 the door sends.
#include <bit>
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"
#include "screen/screen.h"

// The state is the length of the sequence collected so far:
//   0 ground, 1 after ESC, 2 after ESC [, 3 and more while parameters are collected.
enum {
    ANSI_GROUND = 0,
    ANSI_ESCAPE = 1,
    ANSI_CSI = 2,
    ANSI_PARAM = 3,
    ANSI_BUF_SIZE = 255,  // ESC, [, parameters and the final character
    WIN_BOTTOM = 23,      // last row of the door window
    WIN_RIGHT = 80,
    WIN_ATTR = 7,         // clearing and erasing always use light grey on black
    BAR_ATTR = 0x70,
};

namespace {
// The interpreter's own state; ansi_local_reset puts it back to program start.
struct AnsiState {
    int16_t len;               // the state: characters of the sequence collected so far
    char buf[ANSI_BUF_SIZE];   // ESC, [, the parameters so far
    int16_t saved_row = 1, saved_col = 1;  // the cursor ESC[s saved
};
AnsiState ansi;
// SGR 30-37 and 40-47, indexed by the ANSI colour number: the PC colour (foreground) and
// the PC colour already shifted into the background bits.
const uint8_t sgr_fg[8] = {0, 4, 2, 6, 1, 5, 3, 7};
const uint8_t sgr_bg[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

inline int16_t clamp(int v, int lo, int hi) { return (int16_t)(v < lo ? lo : v > hi ? hi : v); }

// Moves the cursor by (drow, dcol), kept inside the window.
void cursor_by(int drow, int dcol) {
    scr_cursor_move(clamp(scr_cursor_row() + drow, 1, WIN_BOTTOM), clamp(scr_cursor_col() + dcol, 1, WIN_RIGHT));
}

void clear_window(void) {
    scr_fill(1, 1, WIN_BOTTOM, WIN_RIGHT, 32, WIN_ATTR);
    scr_cursor_move(1, 1);
}

void restore_cursor(void) { scr_cursor_move(ansi.saved_row, ansi.saved_col); }

// The cursor has strayed into the status bar rows: scroll the window, repaint the bar.
void status_row_guard(void) {
    scr_move(2, 1, WIN_BOTTOM, WIN_RIGHT, 1, 1);
    scr_fill(WIN_BOTTOM, 1, WIN_BOTTOM, WIN_RIGHT, 32, WIN_ATTR);
    scr_fill(24, 1, 25, 80, 32, BAR_ATTR);
    scr_cursor_move(WIN_BOTTOM, 1);
    door_status_line();
}

// ---- ground state
//   ESC        start a sequence (state 1)
//   BEL        beep on the console; the screen does not change
//   BS, DEL    one column left, nothing erased
//   TAB        blanks up to the next tab stop (columns 9, 17, ..., 73; then the line's end)
//   LF         new line at column 1
//   FF         clear the window, cursor home
//   CR         column 1
//   other      a glyph in the current colour
void ground(uint8_t ch) {
    switch (ch) {
    case 27:
        ansi.buf[0] = 27;
        ansi.len = ANSI_ESCAPE;
        break;
    case 7:
        pc_console_write("\a", 1);
        break;
    case 8:
    case 127:
        scr_putc(8);
        break;
    case 9:
        do scr_putc(32);
        while (scr_cursor_col() % 8 != 1);
        break;
    case 10:
        scr_putc(10);
        scr_putc(13);
        break;
    case 12:
        clear_window();
        break;
    case 13:
        scr_putc(13);
        break;
    default:
        scr_putc(ch);
        break;
    }
}

// ---- after ESC
//   [          control sequence (state 2)
//   ESC        the first ESC is drawn as a glyph; stay here for the new one
//   other      the ESC glyph, then ch straight to the screen (state 0)
void escape(uint8_t ch) {
    if (ch == '[') {
        ansi.buf[1] = '[';
        ansi.len = ANSI_CSI;
        return;
    }
    scr_putc(27);
    if (ch == 27) return;
    scr_putc(ch);
    ansi.len = ANSI_GROUND;
}

// ---- after ESC [ (no parameters yet)
//   A B C D    cursor one step up, down, right, left, inside the window
//   H f        cursor home
//   K          erase to the end of the line in attribute 7 (only without a parameter)
//   s u        save, restore the cursor (only without a parameter)
//   0-9        the parameters begin (state 3)
//   other      the sequence is dropped; ch is consumed
void csi_entry(uint8_t ch) {
    if (is_digit(ch)) {
        ansi.buf[2] = (char)ch;
        ansi.len = ANSI_PARAM;
        return;
    }
    ansi.len = ANSI_GROUND;
    switch (ch) {
    case 'A': cursor_by(-1, 0); break;
    case 'B': cursor_by(1, 0); break;
    case 'C': cursor_by(0, 1); break;
    case 'D': cursor_by(0, -1); break;
    case 'H':
    case 'f': scr_cursor_move(1, 1); break;
    case 'K': {
        int16_t row = scr_cursor_row();
        scr_fill(row, scr_cursor_col(), row, WIN_RIGHT, 32, WIN_ATTR);
        break;
    }
    case 's':
        ansi.saved_row = scr_cursor_row();
        ansi.saved_col = scr_cursor_col();
        break;
    case 'u': restore_cursor(); break;
    default: break;
    }
}

// The sequence's final character with its parameters in ansi.buf (from index 2).
//   A B C D    cursor n steps (0 stays), clamped to the window
//   H f        row n; ";" and a second number for the column, ";" alone drops it
//   J          n = 2: clear the window, cursor home
//   m          SGR, each field in turn, an empty field reading as 0
//   n          n = 6: cursor to the saved position
//   other      nothing
void csi_dispatch(uint8_t final) {
    int16_t n;
    const char* p = ansi_parse_number(ansi.buf + 2, &n);
    switch (final) {
    case 'A': cursor_by(-n, 0); break;
    case 'B': cursor_by(n, 0); break;
    case 'C': cursor_by(0, n); break;
    case 'D': cursor_by(0, -n); break;
    case 'H':
    case 'f': {
        int16_t col = 1;
        if (*p == ';') {
            if (!is_digit((uint8_t)p[1])) return;
            ansi_parse_number(p + 1, &col);
        }
        scr_cursor_move(clamp(n, 1, WIN_BOTTOM), clamp(col, 1, WIN_RIGHT));
        break;
    }
    case 'J':
        if (n == 2) clear_window();
        break;
    case 'm':
        for (;;) {
            int16_t attr = ansi_sgr_to_attr((int16_t)(scr_bg * 16 + scr_fg), n);
            scr_bg = (int16_t)(attr >> 4);
            scr_fg = (int16_t)(attr & 15);
            if (*p != ';') break;
            p = ansi_parse_number(p + 1, &n);
        }
        break;
    case 'n':
        if (n == 6) restore_cursor();
        break;
    default: break;
    }
}

// ---- collecting parameters
//   0-9 ;      stored; a sequence that fills the buffer is dropped
//   other      the final character: stored, carried out, back to ground
void csi_param(uint8_t ch) {
    ansi.buf[ansi.len++] = (char)ch;
    if (is_digit(ch) || ch == ';') {
        if (ansi.len >= ANSI_BUF_SIZE) ansi.len = ANSI_GROUND;  // no room for a final
        return;
    }
    ansi.len = ANSI_GROUND;
    csi_dispatch(ch);
}
}  // namespace

void ansi_local_putc(int16_t ch) {
    if (scr_cursor_row() > WIN_BOTTOM) status_row_guard();
    uint8_t c = (uint8_t)ch;
    switch (ansi.len) {
    case ANSI_GROUND: ground(c); break;
    case ANSI_ESCAPE: escape(c); break;
    case ANSI_CSI: csi_entry(c); break;
    default: csi_param(c); break;
    }
}

void ansi_local_puts(const char* s) {
    while (*s) ansi_local_putc((uint8_t)*s++);
}

namespace {
// The bytes the ground state draws as they are (all but ESC, BEL, BS, TAB, LF, FF, CR, DEL).
struct GlyphTable {
    bool is[256];
    constexpr GlyphTable() : is() {
        for (int c = 0; c < 256; c++) is[c] = c != 27 && c != 7 && c != 8 && c != 9 && c != 10 && c != 12 && c != 13 && c != 127;
    }
};
constexpr GlyphTable glyph;

// The bytes of w (eight, the first in the low byte) that may be other than glyphs, each as
// its top bit: those below 32, and DEL; bytes from 80h on are glyphs and never marked. The
// lowest mark is exact (a borrow only reaches the bytes above it).
inline uint64_t control_marks(uint64_t w) {
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    uint64_t del = w ^ (0x7F * ones);
    return (((w - 0x20 * ones) & ~w) | ((del - ones) & ~del)) & highs;
}

// The end of the run of glyphs that starts at s[i], eight bytes at a time where it can.
inline size_t glyph_run_end(const uint8_t* s, size_t i, size_t n) {
    for (; i + 8 <= n; i += 8) {
        uint8_t b[8];
        std::memcpy(b, s + i, 8);
        uint64_t w = 0;
        for (int k = 7; k >= 0; k--) w = w << 8 | b[k];  // one load on a little-endian host
        uint64_t marks = control_marks(w);
        if (!marks) continue;
        i += (size_t)std::countr_zero(marks) / 8;  // the first byte that may end the run
        break;
    }
    while (i < n && glyph.is[s[i]]) i++;
    return i;
}
}  // namespace

// The end of a whole control sequence with parameters at s (ESC [ digit ...) within the n
// bytes there: the index of its final character, or 0 when the sequence does not end there
// or is one the collector would drop for its length (it then goes a byte at a time).
size_t whole_sequence(const uint8_t* s, size_t n) {
    if (n < 4 || s[1] != '[' || !is_digit(s[2])) return 0;
    size_t limit = n < (size_t)ANSI_BUF_SIZE ? n : (size_t)ANSI_BUF_SIZE;
    for (size_t j = 3; j < limit; j++) {
        if (is_digit(s[j]) || s[j] == ';') continue;
        return j;  // at most 254: ESC, [ and the parameters stayed below the collector's limit
    }
    return 0;
}

// Between sequences a run of glyphs goes to the screen in one step: it starts inside the
// window (the guard puts the cursor back there first) and the wrap keeps it there. A whole
// sequence with parameters is carried out at once; nothing moves the cursor while one is
// collected, so the guard before its ESC is the only one that could act. Runs with only
// colour changes (SGR, which does not look at the cursor) between them keep the cursor
// here and tell the BIOS once, after the last.
void ansi_local_write(const uint8_t* s, size_t n) {
    int16_t row = 0, col = 0;  // the cursor the runs hold; row 0: the BIOS has it
    auto release = [&] {
        if (row) scr_cursor_move(row, col);
        row = 0;
    };
    size_t i = 0;
    while (i < n) {
        if (ansi.len == ANSI_GROUND) {
            if (glyph.is[s[i]]) {
                size_t j = glyph_run_end(s, i + 1, n);
                if (!row) {  // a held cursor is inside the window already
                    if (scr_cursor_row() > WIN_BOTTOM) status_row_guard();
                    row = scr_cursor_row();
                    col = scr_cursor_col();
                }
                scr_put_glyphs_at(&row, &col, s + i, j - i);
                i = j;
                continue;
            }
            size_t final;
            if (s[i] == 27 && (final = whole_sequence(s + i, n - i)) != 0) {
                if (s[i + final] != 'm') release();
                if (!row && scr_cursor_row() > WIN_BOTTOM) status_row_guard();
                std::memcpy(ansi.buf, s + i, final + 1);
                csi_dispatch(s[i + final]);
                i += final + 1;
                continue;
            }
        }
        release();
        ansi_local_putc(s[i++]);
    }
    release();
}

void ansi_local_set_color(int16_t fg, int16_t bg) {
    char seq[16];
    ansi_local_puts(color_to_ansi((int16_t)(fg + 16 * bg), seq));
}

int16_t ansi_sgr_to_attr(int16_t attr, int16_t code) {
    if (code == 0) return 7;
    if (code == 1) return (int16_t)(attr | 0x08);
    if (code == 5) return (int16_t)(attr | 0x80);
    if (code >= 30 && code <= 37) return (int16_t)((attr & 0xF8) + sgr_fg[code - 30]);
    if (code >= 40 && code <= 47) return (int16_t)((attr & 0x8F) + sgr_bg[code - 40]);
    return attr;
}

// Digits past 32767 keep the number at 32767 instead of wrapping it into a negative
// count that would throw the cursor out of the window.
const char* ansi_parse_number(const char* p, int16_t* n) {
    int v = 0;
    while (is_digit((uint8_t)*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > INT16_MAX) v = INT16_MAX;
    }
    *n = (int16_t)v;
    return p;
}

void ansi_local_reset(void) { ansi = AnsiState(); }

int16_t ansi_pending(void) { return ansi.len; }
