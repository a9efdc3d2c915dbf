// Door output: every character the door shows goes first to the local ANSI interpreter
// (the sysop's mirror of the caller's screen) and then, in a remote call with carrier, to
// the caller. Colour, clearing and cursor moves are ANSI sequences on both sides. The
// caller's terminal's character set, found once after its ANSI answer, is the line's: the
// door's bytes stay code page 437 either way.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "pc/pc.h"

namespace {
enum { PRINTF_BUF_SIZE = 1024 };  // one door_printf call: 1023 characters and the NUL
enum { WRITE_BLOCK = 256 };       // door_write's bytes a block

// ANSI colour digit for each PC colour number 0-7 (PC blue is ANSI 4, PC red ANSI 1, ...).
const char ansi_color_digit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
}  // namespace

void door_putch(int16_t ch) {
    ansi_local_putc(ch);
    if (door_info.baud_rate == 0) return;
    if (!comm_carrier()) return;
    uint8_t b = (uint8_t)ch;
    comm_putch(b);
    if (b == 10) comm_putch(13);  // callers' terminals expect LF CR for a new line
}

// In blocks: each goes to the local screen, then (with carrier) to the caller with every
// LF followed by CR, as door_putch sends it.
void door_write(const char* s, size_t n) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
    bool sending = door_info.baud_rate != 0;
    while (n > 0) {
        size_t k = n < (size_t)WRITE_BLOCK ? n : (size_t)WRITE_BLOCK;
        ansi_local_write(p, k);
        if (sending) {
            uint8_t wire[2 * WRITE_BLOCK];
            size_t m = 0;
            for (const uint8_t *q = p, *end = p + k; q < end;) {
                const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(q, 10, (size_t)(end - q)));
                size_t run = (size_t)((lf ? lf + 1 : end) - q);
                std::memcpy(wire + m, q, run);
                m += run;
                q += run;
                if (lf) wire[m++] = 13;
            }
            sending = comm_write_with_carrier(wire, m) == m;
        }
        p += k;
        n -= k;
    }
}

void door_puts(const char* s) { door_write(s, std::strlen(s)); }

namespace {
// Shows at most 1023 characters of `text`; returns how many it showed.
int16_t put_cut(const char* text) {
    size_t n = strnlen(text, PRINTF_BUF_SIZE - 1);
    door_write(text, n);
    return (int16_t)n;
}
}  // namespace

// Formats into a buffer on the stack; text beyond 1023 characters is cut, never overrun.
// Returns the number of characters formatted into the buffer (and shown). Most of what
// the door prints is a literal or one string; those go out without the formatter.
int16_t door_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* text = nullptr;
    if (!std::strchr(fmt, '%')) {
        text = fmt;
    } else if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == 0) {
        va_list peek;
        va_copy(peek, ap);
        text = va_arg(peek, const char*);  // a null one is left to the formatter
        va_end(peek);
    }
    if (text) {
        va_end(ap);
        return put_cut(text);
    }
    char buf[PRINTF_BUF_SIZE];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;
    if (n > PRINTF_BUF_SIZE - 1) n = PRINTF_BUF_SIZE - 1;
    door_puts(buf);
    return (int16_t)n;
}

// SGR for an attribute, always in the order reset, blink, bold, foreground, background:
// "\x1b[0;5;1;3f;4bm" at the longest (14 characters and the NUL).
char* color_to_ansi(int16_t attr, char* out) {
    char* p = out;
    *p++ = 27;
    *p++ = '[';
    *p++ = '0';
    if (attr & 0x80) *p++ = ';', *p++ = '5';
    if (attr & 0x08) *p++ = ';', *p++ = '1';
    *p++ = ';';
    *p++ = '3';
    *p++ = ansi_color_digit[attr & 7];
    *p++ = ';';
    *p++ = '4';
    *p++ = ansi_color_digit[(attr >> 4) & 7];
    *p++ = 'm';
    *p = 0;
    return out;
}

// A background of 8-15 is not masked: it sets the blink bit, as callers rely on.
void door_set_color(int16_t fg, int16_t bg) {
    if (!door_info.ansi) return;
    int16_t attr = (int16_t)(fg + 16 * bg);
    ansi_local_set_color(fg, bg);
    if (door_info.baud_rate != 0) {
        char seq[82];
        comm_puts(color_to_ansi(attr, seq));
    }
}

// ESC[2J homes the cursor on BBS terminals (as DOS's ANSI driver does) but not on
// ordinary ones (ECMA-48 ED leaves it where it is): the ESC[H after it makes both agree.
void door_clear_screen(void) {
    if (door_info.ansi)
        door_puts(DOOR_ANSI_CLEAR);
    else
        door_putch(12);
    door_status_line();
}

namespace {
// Writes v in decimal at p; returns the end.
char* put_decimal(char* p, int v) {
    char digits[8];
    int n = 0;
    unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    if (v < 0) *p++ = '-';
    do digits[n++] = (char)('0' + u % 10);
    while (u /= 10);
    while (n) *p++ = digits[--n];
    return p;
}
}  // namespace

// ESC [ row ; column H: the sequence takes the row first, the arguments the column first.
// Built by hand, since the table is drawn with a cursor move every few characters.
void door_goto_xy(int16_t x, int16_t y) {
    if (!door_info.ansi) return;
    char seq[20];
    char* p = seq;
    *p++ = 27;
    *p++ = '[';
    p = put_decimal(p, y);
    *p++ = ';';
    p = put_decimal(p, x);
    *p++ = 'H';
    *p = 0;
    door_puts(seq);
}

void door_bell(void) {
    if (door_info.baud_rate != 0) comm_putch(7);
}

int16_t door_detect_charset(void) {
    if (door_info.baud_rate == 0) return PC_CHARSET_CP437;
    bool translates;
    int charset = door_machine_charset(door_info.com_port, &translates);
    if (!translates) return PC_CHARSET_CP437;
    if (charset != PC_CHARSET_CP437 && charset != PC_CHARSET_UTF8) charset = comm_probe_charset();
    door_machine_set_charset(door_info.com_port, charset);
    return (int16_t)charset;
}

const char* door_charset_setting(void) {
    bool translates;
    switch (door_machine_charset(1, &translates)) {  // the setting is the machine's, for every port
    case PC_CHARSET_CP437: return "cp437: the caller's terminal is sent code page 437 as it is";
    case PC_CHARSET_UTF8: return "utf8: the caller's terminal is sent UTF-8, its keys read as UTF-8";
    default: return "auto: the caller's terminal is asked (UTF-8 or code page 437)";
    }
}
