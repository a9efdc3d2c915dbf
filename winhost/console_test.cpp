// Video memory as the console window's cells: code page 437 glyphs, the PC's attributes,
// blink shown steady, the monochrome adapter's attributes; the console's key presses into
// the BIOS keyboard buffer, none lost when more come at once than it holds.
#include "winhost/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/testpc.h"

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

namespace {
// The console's input as a test gives it: records handed out as many as asked for.
std::vector<INPUT_RECORD> input;
size_t input_at;
DWORD read_input(INPUT_RECORD* recs, DWORD max) {
    DWORD n = 0;
    while (n < max && input_at < input.size()) recs[n++] = input[input_at++];
    return n;
}

INPUT_RECORD press(char ch, bool down = true, WORD repeat = 1) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = repeat;
    r.Event.KeyEvent.wVirtualScanCode = 0x1E;  // the key's scan code does not matter here
    r.Event.KeyEvent.uChar.UnicodeChar = (WCHAR)ch;
    return r;
}

// The BIOS keys the program reads now, as characters.
std::string read_bios_keys() {
    std::string got;
    for (;;) {
        PcRegs r{};
        r.h.ah = 0x01;
        pc_int(0x16, &r);
        if (r.x.flags & 0x40) return got;  // ZF: none waits
        r = PcRegs{};
        pc_int(0x16, &r);
        got += (char)r.h.al;
    }
}

TEST(WinConsole, KeysBeyondTheBiosBufferAreKeptInOrder) {
    struct Case {
        const char* name;
        std::vector<INPUT_RECORD> records;
        std::string typed;
    } cases[] = {
        {"a pasted line longer than the buffer", {}, "Hello from the sysop, John!"},
        {"a held key's repeat count", {press('x', true, 20), press('x', false), press('y')}, std::string(20, 'x') + "y"},
        {"fifteen keys fill the buffer exactly", {}, "123456789012345"},
    };
    for (Case& c : cases) {
        tp_boot();
        if (c.records.empty())
            for (char ch : c.typed) {
                c.records.push_back(press(ch));
                c.records.push_back(press(ch, false));
            }
        input = c.records;
        input_at = 0;
        std::string got;
        // The program reads what is there between the console's turns, as the door does.
        for (int turn = 0; turn < 10 && got.size() < c.typed.size(); turn++) {
            winhost_take_keys(read_input);
            got += read_bios_keys();
        }
        EXPECT_EQ(got, c.typed) << c.name;
        EXPECT_FALSE(winhost_take_keys(read_input)) << c.name << ": nothing is kept at the end";
    }
}
}  // namespace
