// Video memory as the console window's cells: code page 437 glyphs, the PC's attributes,
// blink shown steady, the monochrome adapter's attributes.
#include "winhost/console.h"

#include <gtest/gtest.h>

namespace {
TEST(WinConsole, VideoCellsAsConsoleCells) {
    struct Case {
        const char* name;
        uint8_t ch, attr;
        bool blink, mono;
        WCHAR glyph;
        WORD attributes;
    } cases[] = {
        {"grey on black", 'A', 0x07, true, false, L'A', 0x07},
        {"bright yellow on blue", 'B', 0x1E, true, false, L'B', FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE},
        {"red on white card", 0x03, 0x74, true, false, 0x2665, FOREGROUND_RED | BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE},
        {"blinking text shown steady", 'C', 0x8F, true, false, L'C', 0x0F},
        {"bit 7 as a bright background when blink is off", 'D', 0x9F, false, false, L'D', 0x9F},
        {"box drawing", 0xC9, 0x07, true, false, 0x2554, 0x07},
        {"medium shade", 0xB1, 0x07, true, false, 0x2592, 0x07},
        {"monochrome normal", 'E', 0x07, true, true, L'E', 0x07},
        {"monochrome bright", 'F', 0x0F, true, true, L'F', 0x0F},
        {"monochrome reverse", 'G', 0x70, true, true, L'G', 0x70},
        {"monochrome invisible", 'H', 0x00, true, true, L'H', 0x00},
        {"monochrome underline", 'I', 0x01, true, true, L'I', 0x07 | COMMON_LVB_UNDERSCORE},
        {"monochrome colours become grey", 'J', 0x1E, true, true, L'J', 0x0F},
    };
    for (const Case& c : cases) {
        uint8_t v[2] = {c.ch, c.attr};
        CHAR_INFO cell{};
        winhost_cells(v, 1, c.blink, c.mono, &cell);
        EXPECT_EQ(cell.Char.UnicodeChar, c.glyph) << c.name;
        EXPECT_EQ(cell.Attributes, c.attributes) << c.name;
    }
}
}  // namespace
