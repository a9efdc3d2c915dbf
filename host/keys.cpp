// Terminal input to BIOS key words: single bytes (Ctrl+letters, Backspace as 08h or 7Fh),
// Alt by ESC prefix, CSI and SS3 sequences with xterm's modifiers, the keypad, and UTF-8
// characters of the code page typed as their byte.
#include "host/keys.h"

#include "host/cp437.h"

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
