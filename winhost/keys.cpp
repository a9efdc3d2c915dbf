// The console window's key events as BIOS key words: the console's scan codes are the PC
// keyboard's, so a key's scan code goes to the high byte, and its character, in code page
// 437, to the low one; function keys, Alt+letters and the grey keys have no character.
#include "winhost/keys.h"

#include "host/cp437.h"

// The code page 437 byte of a character, or -1.
int winhost_cp437_of(uint32_t ch) {
    if (ch < 0x80) return ch;
    for (int b = 0x80; b < 0x100; b++)
        if (host_cp437_unicode((uint8_t)b) == ch) return b;
    return -1;
}

// The BIOS key word of a key press, or 0 for a key that gives none (a shift key alone).
uint16_t winhost_bios_key(const KEY_EVENT_RECORD& k) {
    unsigned sc = k.wVirtualScanCode & 0xFF;
    // Consoles that give a virtual key without its scan code: the keyboard's own for it.
    if (sc == 0 && k.wVirtualKeyCode) sc = MapVirtualKeyW(k.wVirtualKeyCode, MAPVK_VK_TO_VSC) & 0xFF;
    DWORD st = k.dwControlKeyState;
    bool alt = st & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
    bool ctrl = st & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
    bool shift = st & SHIFT_PRESSED;
    if (sc >= 0x3B && sc <= 0x44) {  // F1-F10, and with Shift, Ctrl or Alt
        unsigned base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        return (uint16_t)((base + sc - 0x3B) << 8);
    }
    if (sc == 0x57 || sc == 0x58) return (uint16_t)((sc == 0x57 ? 0x85 : 0x86) << 8);  // F11, F12
    bool letter = (sc >= 0x10 && sc <= 0x19) || (sc >= 0x1E && sc <= 0x26) || (sc >= 0x2C && sc <= 0x32);
    WCHAR ch = k.uChar.UnicodeChar;
    // AltGr (Right Alt with Ctrl) types a character of the keyboard's layout: @ on a German
    // Q. Alt+letter is the scan code alone.
    bool alt_gr = alt && ctrl && ch >= 32;
    if (alt && letter && !alt_gr) return (uint16_t)(sc << 8);
    if (ch == 0 && k.wVirtualKeyCode == VK_ESCAPE) ch = 27;  // Wine's console gives Esc no character
    if (ch == 0) {
        // The keypad's and the grey keys: Home, arrows, PgUp/PgDn, End, Ins, Del.
        if (sc >= 0x47 && sc <= 0x53 && sc != 0x4A && sc != 0x4E) return (uint16_t)(sc << 8);
        return 0;
    }
    int b = winhost_cp437_of(ch);
    return b < 0 ? 0 : (uint16_t)(sc << 8 | b);
}

