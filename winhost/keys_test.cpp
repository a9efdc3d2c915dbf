// The console window's key events as BIOS key words.
#include "winhost/keys.h"

#include <gtest/gtest.h>

namespace {
KEY_EVENT_RECORD key(unsigned scan, wchar_t ch, DWORD state = 0, WORD vk = 0) {
    KEY_EVENT_RECORD k{};
    k.wVirtualKeyCode = vk;
    k.bKeyDown = TRUE;
    k.wRepeatCount = 1;
    k.wVirtualScanCode = (WORD)scan;
    k.uChar.UnicodeChar = ch;
    k.dwControlKeyState = state;
    return k;
}

TEST(WinKeys, KeyEventsAsBiosKeyWords) {
    struct Case {
        const char* name;
        KEY_EVENT_RECORD k;
        uint16_t word;
    } cases[] = {
        {"a", key(0x1E, L'a'), 0x1E61},
        {"Enter", key(0x1C, L'\r'), 0x1C0D},
        {"Esc", key(0x01, 27), 0x011B},
        {"Esc without its character, as Wine's console gives it", key(0x01, 0, 0, VK_ESCAPE), 0x011B},
        {"F9 by its virtual key alone", key(0, 0, 0, VK_F9), 0x4300},
        {"Backspace", key(0x0E, 8), 0x0E08},
        {"Ctrl+C", key(0x2E, 3, LEFT_CTRL_PRESSED), 0x2E03},
        {"F1", key(0x3B, 0), 0x3B00},
        {"F9", key(0x43, 0), 0x4300},
        {"F10", key(0x44, 0), 0x4400},
        {"Shift+F1", key(0x3B, 0, SHIFT_PRESSED), 0x5400},
        {"Ctrl+F10", key(0x44, 0, RIGHT_CTRL_PRESSED), 0x6700},
        {"Alt+F2", key(0x3C, 0, LEFT_ALT_PRESSED), 0x6900},
        {"F12", key(0x58, 0), 0x8600},
        {"Alt+D", key(0x20, L'd', LEFT_ALT_PRESSED), 0x2000},
        {"Alt+Z", key(0x2C, L'z', RIGHT_ALT_PRESSED), 0x2C00},
        {"Up", key(0x48, 0, ENHANCED_KEY), 0x4800},
        {"Home", key(0x47, 0), 0x4700},
        {"keypad 7 with Num Lock", key(0x47, L'7'), 0x4737},
        {"Del", key(0x53, 0, ENHANCED_KEY), 0x5300},
        {"pound sign in code page 437", key(0x2B, L'\u00a3'), 0x2B9C},
        {"a character code page 437 lacks", key(0x12, L'\u20ac'), 0},
        {"Shift alone", key(0x2A, 0, SHIFT_PRESSED), 0},
        {"Shift while Alt is down", key(0x2A, 0, LEFT_ALT_PRESSED | SHIFT_PRESSED), 0},
        {"Alt+Enter is no letter", key(0x1C, L'\r', LEFT_ALT_PRESSED), 0x1C0D},
        // AltGr is Right Alt with Left Ctrl: on a German keyboard AltGr+Q types @, AltGr+M mu.
        {"AltGr+Q's @", key(0x10, L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), 0x1040},
        {"AltGr+M's micro sign in code page 437", key(0x32, L'\u00b5', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), 0x32E6},
        {"Ctrl+Alt+D with its control character is still Alt+D", key(0x20, 4, LEFT_ALT_PRESSED | LEFT_CTRL_PRESSED), 0x2000},
    };
    for (const Case& c : cases) EXPECT_EQ(winhost_bios_key(c.k), c.word) << c.name;
}

TEST(WinKeys, Cp437OfUnicode) {
    EXPECT_EQ(winhost_cp437_of('A'), 'A');
    EXPECT_EQ(winhost_cp437_of(0x2592), 0xB1);  // medium shade
    EXPECT_EQ(winhost_cp437_of(0x00E9), 0x82);  // e acute
    EXPECT_EQ(winhost_cp437_of(0x20AC), -1);
}
}  // namespace
