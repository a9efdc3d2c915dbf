// PC attributes as curses draws them: colours, bright, blink, pairs, and the monochrome
// adapter and colourless terminals.
#include "host/attr.h"

#include <gtest/gtest.h>

#define NCURSES_WIDECHAR 1
#include <ncurses.h>

#include <set>

TEST(HostAttr, ColoursBlinkAndBright) {
    const struct {
        uint8_t attr;
        int colors;
        short fg, bg;
        bool bold, blink;
    } cases[] = {
        {0x07, 16, COLOR_WHITE, COLOR_BLACK, false, false},     // light grey on black
        {0x0F, 16, COLOR_WHITE + 8, COLOR_BLACK, false, false}, // white: a real bright colour
        {0x0F, 8, COLOR_WHITE, COLOR_BLACK, true, false},       // ... or bold on 8 colours
        {0x1E, 16, COLOR_YELLOW + 8, COLOR_BLUE, false, false}, // yellow on blue
        {0x1E, 8, COLOR_YELLOW, COLOR_BLUE, true, false},
        {0x06, 8, COLOR_YELLOW, COLOR_BLACK, false, false},     // brown
        {0x70, 16, COLOR_BLACK, COLOR_WHITE, false, false},     // the status bar
        {0x4F, 16, COLOR_WHITE + 8, COLOR_RED, false, false},
        {0x8C, 16, COLOR_RED + 8, COLOR_BLACK, false, true},    // blinking light red
        {0x9A, 8, COLOR_GREEN, COLOR_BLUE, true, true},
        {0x01, 16, COLOR_BLUE, COLOR_BLACK, false, false},
        {0x04, 16, COLOR_RED, COLOR_BLACK, false, false},
        {0x03, 16, COLOR_CYAN, COLOR_BLACK, false, false},
        {0x05, 16, COLOR_MAGENTA, COLOR_BLACK, false, false},
        {0xF0, 16, COLOR_BLACK, COLOR_WHITE, false, true},      // bit 7 blinks, bg stays grey
    };
    for (auto c : cases) {
        HostCellStyle st = host_attr_style(c.attr, c.colors);
        EXPECT_EQ(st.fg, c.fg) << std::hex << (int)c.attr << " " << c.colors;
        EXPECT_EQ(st.bg, c.bg) << std::hex << (int)c.attr << " " << c.colors;
        EXPECT_EQ(st.bold, c.bold) << std::hex << (int)c.attr << " " << c.colors;
        EXPECT_EQ(st.blink, c.blink) << std::hex << (int)c.attr << " " << c.colors;
    }
}

TEST(HostAttr, ColourPairsAreDistinctAndZeroIsGreyOnBlack) {
    for (int colors : {16, 8}) {
        std::set<short> seen;
        for (int bg = 0; bg < 8; bg++)
            for (int fg = 0; fg < colors; fg++) {
                short pair = host_color_pair(fg, bg, colors);
                EXPECT_EQ(pair == 0, fg == 7 && bg == 0) << fg << " on " << bg << ", " << colors;
                EXPECT_TRUE(seen.insert(pair).second) << fg << " on " << bg << ", " << colors;
                EXPECT_LT(pair, colors == 16 ? 129 : 64);
            }
    }
    // On 8 colours a bright foreground shares the pair of its dark one (bold makes it bright).
    EXPECT_EQ(host_color_pair(0x0E, 1, 8), host_color_pair(0x06, 1, 8));
}

TEST(HostAttr, CellLookOnEveryAdapterAndTerminal) {
    const struct {
        uint8_t attr;
        int colors;
        bool mono;
        short pair;
        bool reverse, underline, bold, blink, hidden;
    } cases[] = {
        // the monochrome adapter
        {0x07, 16, true, 0, false, false, false, false, false},
        {0x0F, 16, true, 16, false, false, true, false, false},   // bright: white, pair 15 on 0
        {0x0F, 8, true, 0, false, false, true, false, false},     // ... or bold grey on 8 colours
        {0x70, 16, true, 0, true, false, false, false, false},    // reverse
        {0xF0, 16, true, 0, true, false, false, true, false},     // reverse, blinking
        {0x00, 16, true, 0, false, false, false, false, true},    // invisible
        {0x08, 16, true, 16, false, false, true, false, true},
        {0x01, 16, true, 0, false, true, false, false, false},    // underlined
        {0x09, 16, true, 16, false, true, true, false, false},
        {0x81, 0, true, 0, false, true, false, true, false},      // no colours: no pair
        // a colour adapter
        {0x1E, 16, false, 1 + 1 * 16 + 14, false, false, false, false, false},
        {0x1E, 8, false, (1 * 8 + 6) ^ 7, false, false, true, false, false},
        {0x8C, 16, false, 1 + 12, false, false, false, true, false},
        {0x00, 16, false, 1, false, false, false, false, false},  // black on black is drawn, not hidden
        // a colour adapter on a terminal without colours
        {0x07, 0, false, 0, false, false, false, false, false},
        {0x70, 0, false, 0, true, false, false, false, false},
        {0x1F, 0, false, 0, true, false, true, false, false},
        {0x8F, 0, false, 0, false, false, true, true, false},
    };
    for (auto c : cases) {
        HostCellLook lk = host_cell_look(c.attr, c.colors, c.mono);
        std::string at = testing::PrintToString((int)c.attr) + " colours " + std::to_string(c.colors) +
                         (c.mono ? " mono" : " colour");
        EXPECT_EQ(lk.pair, c.pair) << at;
        EXPECT_EQ(lk.reverse, c.reverse) << at;
        EXPECT_EQ(lk.underline, c.underline) << at;
        EXPECT_EQ(lk.bold, c.bold) << at;
        EXPECT_EQ(lk.blink, c.blink) << at;
        EXPECT_EQ(lk.hidden, c.hidden) << at;
    }
}
