// Door output: what reaches the caller and what the local mirror shows.
#include <gtest/gtest.h>

#include "tests/testdoor.h"

namespace {
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override { DOOR_TEST_BOOT(); }
    void TearDown() override { comm_close(); }
    static int colour() { return scr_bg * 16 + scr_fg; }
};

TEST_F(OutputTest, NewlineReachesTheCallerAsLfCr) {
    DOOR_TEST_REMOTE();
    door_puts("ab\ncd\r");
    EXPECT_EQ(tp_line[0].out, "ab\n\rcd\r");
    EXPECT_EQ(door_test_text(1, 1, 2), "ab");
    EXPECT_EQ(door_test_text(2, 1, 2), "cd");
    EXPECT_EQ(tp_cursor_row(), 2);
    EXPECT_EQ(tp_cursor_col(), 1);
    // only the low 8 bits are shown and sent
    tp_line[0].out.clear();
    door_putch(0x141);
    EXPECT_EQ(tp_line[0].out, "A");
}

TEST_F(OutputTest, WithoutCarrierOnlyTheLocalHalf) {
    DOOR_TEST_REMOTE();
    tp_line[0].dcd = false;
    door_printf("lost %d", 7);
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_EQ(door_test_text(1, 1, 6), "lost 7");
}

TEST_F(OutputTest, LocalLogonSendsNothing) {
    door_puts("local\n");
    door_set_color(14, 1);
    door_bell();
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_EQ(door_test_text(1, 1, 5), "local");
    EXPECT_EQ(colour(), 0x1E);
    EXPECT_EQ(tp_console_out, "");  // door_bell is for the caller only
    door_putch(7);
    EXPECT_EQ(tp_console_out, "\a");  // a BEL in the text beeps locally
}

TEST_F(OutputTest, SetColor) {
    DOOR_TEST_REMOTE();
    door_set_color(7, 9);  // a background above 7 blinks
    EXPECT_EQ(tp_line[0].out, "\x1b[0;5;37;44m");
    EXPECT_EQ(colour(), 0x97);
    tp_line[0].out.clear();
    door_set_color(14, 0);
    EXPECT_EQ(tp_line[0].out, "\x1b[0;1;33;40m");
    EXPECT_EQ(colour(), 0x0E);
    // the sequence is not drawn locally as text
    EXPECT_EQ(tp_row(1), std::string(80, ' '));
    // without ANSI neither side changes
    door_info.ansi = 0;
    tp_line[0].out.clear();
    door_set_color(12, 0);
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_EQ(colour(), 0x0E);
}

TEST_F(OutputTest, GotoClearAndBell) {
    DOOR_TEST_REMOTE();
    door_goto_xy(10, 5);
    EXPECT_EQ(tp_line[0].out, "\x1b[5;10H");
    EXPECT_EQ(tp_cursor_row(), 5);
    EXPECT_EQ(tp_cursor_col(), 10);
    tp_line[0].out.clear();
    door_puts("junk");
    door_clear_screen();
    EXPECT_EQ(tp_line[0].out, "junk\x1b[2J\x1b[H");  // ordinary terminals do not home on ESC[2J
    EXPECT_EQ(tp_row(5), std::string(80, ' '));
    EXPECT_EQ(tp_attr(24, 1), 0x70);  // the bar was drawn
    EXPECT_EQ(tp_cursor_row(), 1);
    tp_line[0].out.clear();
    door_bell();
    EXPECT_EQ(tp_line[0].out, "\a");
    EXPECT_EQ(tp_console_out, "");

    door_info.ansi = 0;
    tp_line[0].out.clear();
    door_goto_xy(3, 3);
    door_puts("x");
    door_clear_screen();
    EXPECT_EQ(tp_line[0].out, "x\f");
    EXPECT_EQ(tp_row(1), std::string(80, ' '));
}

TEST_F(OutputTest, PrintfCutsLongTextAt1023) {
    DOOR_TEST_REMOTE();
    std::string big(3000, 'x');
    EXPECT_EQ(door_printf("%s", big.c_str()), 1023);
    EXPECT_EQ(tp_line[0].out, std::string(1023, 'x'));
    tp_line[0].out.clear();
    EXPECT_EQ(door_printf("%d-%s\n", 42, "ok"), 6);
    EXPECT_EQ(tp_line[0].out, "42-ok\n\r");
    // A literal goes out as it is, cut the same way; "%%" still goes through the formatter.
    tp_line[0].out.clear();
    std::string lit(2000, 'y');
    EXPECT_EQ(door_printf(lit.c_str()), 1023);
    EXPECT_EQ(tp_line[0].out, std::string(1023, 'y'));
    tp_line[0].out.clear();
    EXPECT_EQ(door_printf("100%%"), 4);
    EXPECT_EQ(door_printf("%s", "a\n"), 2);
    EXPECT_EQ(tp_line[0].out, "100%a\n\r");
}

TEST_F(OutputTest, GotoWritesEveryPositionInDecimal) {
    DOOR_TEST_REMOTE();
    const struct { int16_t x, y; const char* seq; } cases[] = {
        {1, 1, "\x1b[1;1H"}, {80, 25, "\x1b[25;80H"}, {9, 10, "\x1b[10;9H"},
        {0, 0, "\x1b[0;0H"}, {-32768, 32767, "\x1b[32767;-32768H"},
    };
    for (const auto& c : cases) {
        tp_line[0].out.clear();
        door_goto_xy(c.x, c.y);
        EXPECT_EQ(tp_line[0].out, c.seq) << c.x << "," << c.y;
    }
}
}  // namespace

namespace {
// The caller's character set: the machine's setting, or for auto the terminal's answer to
// the probe; the line is told which, and a local call or a line without translation is
// asked nothing.
TEST(DoorCharset, SettingOrProbeAndTheLineIsTold) {
    const std::string PROBE = "\x1b[6n\xe2\xa0\xa0\x1b[6n";
    struct {
        const char* name;
        PcCharset setting;
        bool remote;
        std::string answer;  // the terminal's reply to a probe
        std::string sent;
        int16_t found;
        int line;            // what the line was told (0: nothing)
    } cases[] = {
        {"auto, a UTF-8 terminal", PC_CHARSET_AUTO, true, "\x1b[3;5R\x1b[3;6R", PROBE + "\b \b", PC_CHARSET_UTF8,
         PC_CHARSET_UTF8},
        {"auto, a code page 437 terminal", PC_CHARSET_AUTO, true, "\x1b[3;5R\x1b[3;8R", PROBE + "\b\b\b   \b\b\b",
         PC_CHARSET_CP437, PC_CHARSET_CP437},
        {"set to cp437", PC_CHARSET_CP437, true, "", "", PC_CHARSET_CP437, PC_CHARSET_CP437},
        {"set to utf8", PC_CHARSET_UTF8, true, "", "", PC_CHARSET_UTF8, PC_CHARSET_UTF8},
        {"a local call", PC_CHARSET_UTF8, false, "", "", PC_CHARSET_CP437, 0},
    };
    for (const auto& c : cases) {
        TpOptions o;
        o.charset = c.setting;
        DOOR_TEST_BOOT(o);
        if (c.remote) {
            DOOR_TEST_REMOTE();
        }
        if (!c.answer.empty()) tp_line[0].script = {{PROBE, c.answer}};
        EXPECT_EQ(door_detect_charset(), c.found) << c.name;
        EXPECT_EQ(tp_line[0].out, c.sent) << c.name;
        EXPECT_EQ(tp_line[0].charset, c.line) << c.name;
        comm_close();
    }
    // A port without a line that translates: nothing asked, nothing told.
    TpOptions none;
    none.charset = PC_CHARSET_AUTO;
    none.lines[0] = false;
    none.lines[1] = true;
    DOOR_TEST_BOOT(none);
    door_info.baud_rate = 2400;
    door_info.com_port = 1;
    uint64_t t = tp_clock;
    EXPECT_EQ(door_detect_charset(), PC_CHARSET_CP437);
    EXPECT_LT(tp_clock - t, 100000u) << "no probe waited for an answer";
}
}  // namespace
