// The local ANSI interpreter: byte streams in, the door window, cursor and colour out.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/testdoor.h"

namespace {
const uint8_t FILL_ATTR = 0x1E;  // the window's cells before each case: '.' yellow on blue
const uint8_t BAR_MARK = 0x4F;   // rows 24-25 before each case: '#' white on red

class AnsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        DOOR_TEST_BOOT();
        scr_fill(1, 1, 23, 80, '.', FILL_ATTR);
        scr_fill(24, 1, 25, 80, '#', BAR_MARK);
    }
    static void feed(const std::string& s) {
        for (unsigned char c : s) ansi_local_putc(c);
    }
    static int colour() { return scr_bg * 16 + scr_fg; }
};

struct Case {
    const char* name;
    std::string in;
    int row, col;          // cursor before
    int end_row, end_col;  // cursor after
    int text_row;          // 0: no text check
    int text_col;
    std::string text;      // expected at (text_row, text_col)
};

std::string dots(int n) { return std::string((size_t)n, '.'); }
std::string blanks(int n) { return std::string((size_t)n, ' '); }

const Case cases[] = {
    {"erase to end of line", "\x1b[K", 5, 10, 5, 10, 5, 1, dots(9) + blanks(71)},
    {"ESC[0K is swallowed", "\x1b[0K", 5, 10, 5, 10, 5, 1, dots(80)},
    {"ESC[1K is swallowed", "\x1b[1K", 5, 10, 5, 10, 5, 1, dots(80)},
    {"ESC[2K is swallowed", "\x1b[2K", 5, 10, 5, 10, 5, 1, dots(80)},
    {"ESC[99;99H clamps", "\x1b[99;99H", 5, 10, 23, 80, 0, 0, ""},
    {"ESC[0;0H homes", "\x1b[0;0H", 5, 10, 1, 1, 0, 0, ""},
    {"ESC[5H takes column 1", "\x1b[5H", 9, 10, 5, 1, 0, 0, ""},
    {"ESC[7;12f", "\x1b[7;12f", 9, 10, 7, 12, 0, 0, ""},
    {"ESC[H homes", "\x1b[H", 9, 10, 1, 1, 0, 0, ""},
    {"ESC[5;H is dropped", "\x1b[5;H", 9, 10, 9, 10, 9, 1, dots(80)},
    {"ESC[?7h leaves 7h", "\x1b[?7h", 9, 10, 9, 12, 9, 9, ".7h."},
    {"ESC[;5H drops at ;", "\x1b[;5H", 9, 10, 9, 12, 9, 9, ".5H."},
    {"ESC[A on row 1", "\x1b[A", 1, 10, 1, 10, 0, 0, ""},
    {"ESC[5A on row 1", "\x1b[5A", 1, 10, 1, 10, 0, 0, ""},
    {"ESC[3A", "\x1b[3A", 10, 10, 7, 10, 0, 0, ""},
    {"ESC[B stops at 23", "\x1b[B", 23, 10, 23, 10, 0, 0, ""},
    {"ESC[30B clamps to 23", "\x1b[30B", 3, 10, 23, 10, 0, 0, ""},
    {"ESC[C", "\x1b[C", 3, 10, 3, 11, 0, 0, ""},
    {"ESC[200C clamps to 80", "\x1b[200C", 3, 10, 3, 80, 0, 0, ""},
    {"ESC[D on column 1", "\x1b[D", 3, 1, 3, 1, 0, 0, ""},
    {"ESC[4D", "\x1b[4D", 3, 10, 3, 6, 0, 0, ""},
    {"ESC[0A leaves the cursor", "\x1b[0A", 10, 10, 10, 10, 0, 0, ""},
    {"ESC[99999A saturates", "\x1b[99999A", 10, 10, 1, 10, 0, 0, ""},
    {"ESC[J does nothing", "\x1b[J", 10, 10, 10, 10, 1, 1, dots(80)},
    {"ESC[1J does nothing", "\x1b[1J", 10, 10, 10, 10, 1, 1, dots(80)},
    {"ESC[2J clears", "\x1b[2J", 10, 10, 1, 1, 23, 1, blanks(80)},
    {"FF clears", "\f", 10, 10, 1, 1, 12, 1, blanks(80)},
    {"ESC[s and ESC[u", "\x1b[s\x1b[20;3H\x1b[u", 6, 7, 6, 7, 0, 0, ""},
    {"ESC[6n restores", "\x1b[s\x1b[20;3H\x1b[6n", 6, 7, 6, 7, 0, 0, ""},
    {"ESC[5n does not", "\x1b[s\x1b[20;3H\x1b[5n", 6, 7, 20, 3, 0, 0, ""},
    {"ESC[1s is swallowed", "\x1b[20;3H\x1b[1s\x1b[u", 6, 7, 1, 1, 0, 0, ""},
    {"ESC A draws both", "\x1b" "A", 4, 1, 4, 3, 4, 1, "\x1b" "A."},
    {"ESC ESC [ draws one ESC", "\x1b\x1b[C", 4, 1, 4, 3, 4, 1, "\x1b."},
    {"ESC then TAB draws a glyph", "\x1b\t", 4, 1, 4, 3, 4, 1, "\x1b\t."},
    {"unknown final swallowed", "\x1b[12;5zX", 4, 1, 4, 2, 4, 1, "X."},
    {"ESC[x after [ dropped", "\x1b[xY", 4, 1, 4, 2, 4, 1, "Y."},
    {"tab from column 1", "\t", 2, 1, 2, 9, 2, 1, blanks(8) + "."},
    {"tab from column 8", "\t", 2, 8, 2, 9, 2, 7, ". ."},
    {"tab from column 9", "\t", 2, 9, 2, 17, 2, 8, "." + blanks(8) + "."},
    {"tab from column 73 wraps", "\t", 2, 73, 3, 1, 2, 72, "." + blanks(8)},
    {"wrap at column 80", "xy", 3, 80, 4, 2, 3, 79, ".x"},
    {"LF goes to column 1", "\n", 3, 40, 4, 1, 0, 0, ""},
    {"CR", "\r", 3, 40, 3, 1, 0, 0, ""},
    {"BS erases nothing", "\b", 3, 40, 3, 39, 3, 39, ".."},
    {"DEL as BS", "\x7f", 3, 40, 3, 39, 0, 0, ""},
    {"BS at column 1", "\b", 3, 1, 2, 80, 0, 0, ""},
    {"BS at home", "\b", 1, 1, 1, 1, 0, 0, ""},
};

TEST_F(AnsiTest, Table) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        scr_cursor_move((int16_t)c.row, (int16_t)c.col);
        feed(c.in);
        EXPECT_EQ(ansi_pending(), 0);
        EXPECT_EQ(tp_cursor_row(), c.end_row);
        EXPECT_EQ(tp_cursor_col(), c.end_col);
        if (c.text_row) {
            EXPECT_EQ(door_test_text(c.text_row, c.text_col, (int)c.text.size()), c.text);
        }
        EXPECT_EQ(tp_row(24), std::string(80, '#'));
        EXPECT_EQ(tp_attr(25, 80), BAR_MARK);
    }
}

TEST_F(AnsiTest, ClearingAndErasingUseAttribute7) {
    feed("\x1b[1;33;44m");
    scr_cursor_move(5, 10);
    feed("\x1b[K");
    EXPECT_EQ(tp_attr(5, 9), FILL_ATTR);
    EXPECT_EQ(tp_attr(5, 10), 7);
    EXPECT_EQ(tp_attr(5, 80), 7);
    feed("\x1b[2J");
    EXPECT_EQ(tp_attr(1, 1), 7);
    EXPECT_EQ(tp_attr(23, 80), 7);
    EXPECT_EQ(tp_attr(24, 1), BAR_MARK);
}

TEST_F(AnsiTest, Sgr) {
    struct {
        const char* in;
        int from;  // colour before
        int want;
    } sgr[] = {
        {"\x1b[m", 0x1E, 0x1E},          // no parameter: nothing
        {"\x1b[0m", 0x1E, 0x07},
        {"\x1b[30m", 0x0F, 0x08},        // the bright bit survives
        {"\x1b[1;;5m", 0x1E, 0x87},      // the empty field resets
        {"\x1b[44m", 0x8E, 0x9E},        // blink and foreground survive
        {"\x1b[31;42m", 0x07, 0x24},
        {"\x1b[1m", 0x07, 0x0F},
        {"\x1b[5m", 0x07, 0x87},
        {"\x1b[7;38;48;22m", 0x1E, 0x1E}, // unknown codes change nothing
        {"\x1b[1;m", 0x07, 0x07},        // a trailing empty field reads as 0
    };
    for (auto& s : sgr) {
        SCOPED_TRACE(s.in);
        scr_fg = (int16_t)(s.from & 15);
        scr_bg = (int16_t)(s.from >> 4);
        feed(s.in);
        EXPECT_EQ(colour(), s.want);
    }
}

TEST_F(AnsiTest, TextTakesTheCurrentColour) {
    scr_cursor_move(2, 1);
    feed("\x1b[0;5;1;31;46mA\x1b[0mB");
    EXPECT_EQ(door_test_text(2, 1, 2), "AB");
    EXPECT_EQ(tp_attr(2, 1), 0xBC);
    EXPECT_EQ(tp_attr(2, 2), 0x07);
}

TEST_F(AnsiTest, LineFeedOnRow23Scrolls) {
    scr_fill(1, 1, 1, 80, 'a', 7);
    scr_fill(23, 1, 23, 80, 'z', 0x2A);
    scr_cursor_move(23, 5);
    feed("\n");
    EXPECT_EQ(tp_row(22), std::string(80, 'z'));
    EXPECT_EQ(tp_attr(22, 1), 0x2A);
    EXPECT_EQ(tp_row(23), std::string(80, ' '));
    EXPECT_EQ(tp_attr(23, 1), 7);
    EXPECT_EQ(tp_row(1), dots(80));
    EXPECT_EQ(tp_row(24), std::string(80, '#'));
    EXPECT_EQ(tp_cursor_row(), 23);
    EXPECT_EQ(tp_cursor_col(), 1);
}

TEST_F(AnsiTest, StatusRowGuard) {
    scr_fill(1, 1, 1, 80, 'a', 7);
    scr_fill(23, 1, 23, 80, 'z', 7);
    door_copy_field(door_info.user_name, "Guard Test");
    for (int row : {24, 25}) {
        SCOPED_TRACE(row);
        scr_fill(23, 1, 23, 80, 'z', 7);
        scr_fill(24, 1, 25, 80, '#', BAR_MARK);
        scr_cursor_move((int16_t)row, 40);
        feed("Q");
        EXPECT_EQ(tp_row(22), std::string(80, 'z'));
        EXPECT_EQ(door_test_text(23, 1, 2), "Q ");
        EXPECT_EQ(tp_attr(23, 2), 7);
        EXPECT_EQ(tp_cursor_row(), 23);
        EXPECT_EQ(tp_cursor_col(), 2);
        // the bar was repainted
        EXPECT_EQ(door_test_text(24, 2, 10), "Guard Test");
        EXPECT_EQ(tp_attr(24, 1), 0x70);
        EXPECT_EQ(tp_attr(25, 80), 0x70);
    }
}

TEST_F(AnsiTest, SequenceTooLongForTheBuffer) {
    scr_cursor_move(3, 1);
    // ESC [ and 253 digits fill all 255 places: dropped, the rest is text.
    feed("\x1b[" + std::string(253, '1') + "AB");
    EXPECT_EQ(ansi_pending(), 0);
    EXPECT_EQ(door_test_text(3, 1, 3), "AB.");
    EXPECT_EQ(tp_cursor_row(), 3);
    // One digit less leaves room for the final character: the sequence is carried out.
    scr_cursor_move(10, 1);
    feed("\x1b[" + std::string(250, '0') + "12AB");
    EXPECT_EQ(tp_cursor_row(), 1);  // up 12 from row 10, clamped
    EXPECT_EQ(tp_char(1, 1), 'B');
}

TEST_F(AnsiTest, BellBeepsOnTheConsoleOnly) {
    scr_cursor_move(4, 4);
    feed("\a");
    EXPECT_EQ(tp_console_out, "\a");
    EXPECT_EQ(tp_cursor_col(), 4);
    EXPECT_EQ(tp_row(4), dots(80));
}

TEST_F(AnsiTest, UnfinishedSequenceWaits) {
    scr_cursor_move(8, 8);
    feed("\x1b[1");
    EXPECT_EQ(ansi_pending(), 3);
    feed(";44");
    feed("m*");
    EXPECT_EQ(colour(), 0x1F);  // bright white on blue
    EXPECT_EQ(tp_char(8, 8), '*');
}

TEST_F(AnsiTest, ColourSequences) {
    struct {
        int attr;
        const char* seq;
    } want[] = {
        {0x07, "\x1b[0;37;40m"},     {0x0E, "\x1b[0;1;33;40m"}, {0x1F, "\x1b[0;1;37;44m"},
        {0x70, "\x1b[0;30;47m"},     {0x8C, "\x1b[0;5;1;31;40m"}, {0x97, "\x1b[0;5;37;44m"},
        {0x00, "\x1b[0;30;40m"},     {0xFF, "\x1b[0;5;1;37;47m"}, {0x62, "\x1b[0;32;43m"},
    };
    for (auto& w : want) {
        char buf[82];
        EXPECT_EQ(color_to_ansi((int16_t)w.attr, buf), buf);
        EXPECT_STREQ(buf, w.seq) << w.attr;
    }
}

TEST_F(AnsiTest, EveryAttributeRoundTrips) {
    for (int attr = 0; attr < 256; attr++) {
        char buf[82];
        std::memset(buf, 'x', sizeof buf);
        color_to_ansi((int16_t)attr, buf);
        ASSERT_LE(std::strlen(buf), 14u);
        // from a colour that shares no bit with attr
        scr_fg = (int16_t)(~attr & 15);
        scr_bg = (int16_t)((~attr >> 4) & 15);
        ansi_local_puts(buf);
        ASSERT_EQ(colour(), attr) << buf + 1;
        ASSERT_EQ(ansi_pending(), 0);
    }
    for (int attr = 0; attr < 256; attr++) {
        ansi_local_set_color((int16_t)(attr & 15), (int16_t)(attr >> 4));
        ASSERT_EQ(colour(), attr);
    }
}
}  // namespace
