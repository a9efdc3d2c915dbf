// The text-mode screen library: adapter detection, block operations, string output, the
// cursor, keys, the door window's teletype writer and the CGA retrace discipline.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/video.h"
#include "tests/testpc.h"

namespace {
void boot(PcAdapter adapter = PC_ADAPTER_VGA) {
    TpOptions o;
    o.adapter = adapter;
    tp_boot(o);
    scr_init();
}

// A screen where every cell differs from its neighbours, in character and attribute.
struct Cells {
    uint16_t c[26][81];  // [row][col], 1-based
};
uint16_t cell_word(int row, int col) { return (uint16_t)(tp_attr(row, col) << 8 | tp_char(row, col)); }
Cells snapshot() {
    Cells s{};
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) s.c[r][c] = cell_word(r, c);
    return s;
}
void paint_pattern() {
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++)
            pc_poke(scr_video_seg, (uint16_t)((r - 1) * 160 + (c - 1) * 2),
                    (uint16_t)((r * 3 + c) % 255 + 1) << 8 | (uint16_t)(33 + (r * 7 + c) % 90));
}
void set_cursor(int row, int col) { scr_cursor_move((int16_t)row, (int16_t)col); }

TEST(Screen, InitFindsTheAdapter) {
    struct Case {
        PcAdapter adapter;
        uint8_t mode_before;  // 0: as booted
        uint16_t seg;
        bool snow;
        uint8_t mode_after;
    } cases[] = {
        {PC_ADAPTER_VGA, 0, 0xB800, false, 3}, {PC_ADAPTER_EGA, 0, 0xB800, false, 3},
        {PC_ADAPTER_CGA, 0, 0xB800, true, 3},  {PC_ADAPTER_MDA, 0, 0xB000, false, 7},
        {PC_ADAPTER_VGA, 7, 0xB000, false, 7},  // monochrome mode on a VGA shows at B000h
        {PC_ADAPTER_VGA, 1, 0xB800, false, 3},  // 40 columns: 80x25 colour is set
        {PC_ADAPTER_CGA, 2, 0xB800, true, 2},   // 80x25 black and white is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.adapter << " mode " << (int)c.mode_before);
        TpOptions o;
        o.adapter = c.adapter;
        tp_boot(o);
        if (c.mode_before) {
            PcRegs r{};
            r.h.al = c.mode_before;
            pc_int(0x10, &r);
        }
        scr_snow_check = !c.snow;  // left over from an earlier run: init starts afresh
        scr_video_seg = 0x1234;
        scr_init();
        EXPECT_EQ(scr_video_seg, c.seg);
        EXPECT_EQ(scr_snow_check, c.snow);
        EXPECT_EQ(pc_peekb(BDA_SEG, BDA_VIDEO_MODE), c.mode_after);
        EXPECT_EQ(scr_is_color(), c.mode_after == 2 || c.mode_after == 7 ? 0 : 1);
        scr_fill(1, 1, 1, 3, 'Q', 0x07);
        EXPECT_EQ(tp_row(1).substr(0, 4), "QQQ ");
    }
}

TEST(Screen, InitSelectsPageZero) {
    tp_boot();
    PcRegs r{};
    r.x.ax = 0x0503;
    pc_int(0x10, &r);
    scr_init();
    r = PcRegs{};
    r.h.ah = 0x0F;
    pc_int(0x10, &r);
    EXPECT_EQ(r.h.bh, 0);
}

TEST(Screen, FillSaveRestore) {
    boot();
    scr_fill(24, 1, 25, 80, 32, 0x70);
    for (int c = 1; c <= 80; c++) {
        ASSERT_EQ(cell_word(24, c), 0x7020);
        ASSERT_EQ(cell_word(25, c), 0x7020);
    }
    EXPECT_EQ(cell_word(23, 80), 0x0720);

    scr_fill_one(3, 4, 0x1DB, 0x4E);  // the low byte of each
    EXPECT_EQ(cell_word(3, 4), 0x4EDB);
    EXPECT_EQ(cell_word(3, 5), 0x0720);

    paint_pattern();
    Cells before = snapshot();
    std::vector<uint8_t> buf(5 * 11 * 2 + 2, 0xEE);
    scr_save(4, 30, 8, 40, buf.data());
    EXPECT_EQ(buf[0], tp_char(4, 30));
    EXPECT_EQ(buf[1], tp_attr(4, 30));
    EXPECT_EQ(buf[21], tp_attr(4, 40));
    EXPECT_EQ(buf[22], tp_char(5, 30));
    EXPECT_EQ(buf[109], tp_attr(8, 40));
    EXPECT_EQ(buf[110], 0xEE);  // not a byte past the rectangle
    scr_fill(1, 1, 25, 80, 'x', 0x11);
    scr_restore(4, 30, 8, 40, buf.data());
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) {
            bool inside = r >= 4 && r <= 8 && c >= 30 && c <= 40;
            ASSERT_EQ(cell_word(r, c), inside ? before.c[r][c] : 0x1178) << r << "," << c;
        }
}

TEST(Screen, MoveCopiesOverlappingRectanglesInEitherDirection) {
    struct Case {
        int top, left, bottom, right, to_row, to_col;
    } cases[] = {
        {2, 1, 23, 80, 1, 1},    // scroll the door window up
        {1, 1, 22, 80, 2, 1},    // and down
        {5, 10, 10, 30, 5, 13},  // right within the rows
        {5, 10, 10, 30, 5, 7},   // left
        {5, 10, 10, 30, 7, 14},  // down and right
        {5, 10, 10, 30, 3, 6},   // up and left
        {5, 10, 10, 30, 6, 2},   // down and left: later in memory, rows bottom-up
        {5, 10, 10, 30, 4, 20},  // up and right: earlier in memory
        {1, 1, 1, 80, 25, 1},    // apart
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.top << "," << k.left << "," << k.bottom << "," << k.right << " to "
                                        << k.to_row << "," << k.to_col);
        boot();
        paint_pattern();
        Cells before = snapshot();
        scr_move((int16_t)k.top, (int16_t)k.left, (int16_t)k.bottom, (int16_t)k.right, (int16_t)k.to_row,
                 (int16_t)k.to_col);
        int dr = k.to_row - k.top, dc = k.to_col - k.left;
        for (int r = 1; r <= 25; r++)
            for (int c = 1; c <= 80; c++) {
                int sr = r - dr, sc = c - dc;
                bool dest = sr >= k.top && sr <= k.bottom && sc >= k.left && sc <= k.right;
                ASSERT_EQ(cell_word(r, c), dest ? before.c[sr][sc] : before.c[r][c]) << r << "," << c;
            }
    }
}

TEST(Screen, OutStrKeepsAttributesAndRunsOn) {
    boot();
    scr_fill(24, 1, 24, 80, 32, 0x70);
    set_cursor(5, 5);
    scr_out_str(24, 2, "Time left");
    EXPECT_EQ(tp_row(24).substr(0, 11), " Time left ");
    for (int c = 1; c <= 80; c++) ASSERT_EQ(tp_attr(24, c), 0x70);
    EXPECT_EQ(tp_cursor_row(), 5);
    EXPECT_EQ(tp_cursor_col(), 5);

    scr_out_str(3, 78, "abcde");  // no wrapping logic: on into the next row's cells
    EXPECT_EQ(tp_row(3).substr(77), "abc");
    EXPECT_EQ(tp_row(4).substr(0, 3), "de ");
    scr_out_str(3, 1, "");
    EXPECT_EQ(tp_char(3, 1), ' ');
    scr_out_str(3, 1, "\xfe\xdb");  // code page 437 bytes as they are
    EXPECT_EQ(tp_char(3, 1), 0xFE);
    EXPECT_EQ(tp_char(3, 2), 0xDB);
}

TEST(Screen, CenterStartsHalfTheLengthBeforeTheColumn) {
    struct Case {
        const char* s;
        int col;
        int start;
    } cases[] = {{"Hello", 40, 38}, {"Chat", 40, 38}, {"X", 1, 1}, {"", 10, 10}};
    for (const Case& c : cases) {
        boot();
        scr_center(12, (int16_t)c.col, c.s);
        std::string expect = std::string(c.s) + " ";
        EXPECT_EQ(tp_row(12).substr(c.start - 1, expect.size()), expect) << c.s;
        if (c.start > 1) {
            EXPECT_EQ(tp_char(12, c.start - 1), ' ') << c.s;
        }
    }
}

TEST(Screen, CursorPositionThroughTheBios) {
    boot();
    scr_cursor_move(12, 34);
    EXPECT_EQ(tp_cursor_row(), 12);
    EXPECT_EQ(tp_cursor_col(), 34);
    EXPECT_EQ(scr_cursor_row(), 12);
    EXPECT_EQ(scr_cursor_col(), 34);
    scr_cursor_move(25, 80);
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_POS), 0x184F);
}

// The saved shape is taken from the BIOS once, at the first show or hide, and never again.
TEST(Screen, CursorShapeIsSavedOnce) {
    boot();
    EXPECT_EQ(scr_cursor_start, -1);
    EXPECT_EQ(scr_cursor_end, -1);
    PcRegs r{};
    r.h.ah = 0x01;
    r.x.cx = 0x0A0B;  // the BIOS shape at this moment
    pc_int(0x10, &r);
    scr_cursor_on();
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE), 0x0A0B);
    EXPECT_EQ(scr_cursor_visible(), 1);
    scr_cursor_off();
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE), 0x2000);
    EXPECT_EQ(scr_cursor_visible(), 0);
    r.x.cx = 0x0102;  // changed behind the library's back
    pc_int(0x10, &r);
    scr_cursor_on();
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE), 0x0A0B);

    boot();
    scr_cursor_off();  // hiding first saves the boot shape
    EXPECT_EQ(scr_cursor_start, 6);
    EXPECT_EQ(scr_cursor_end, 7);
    scr_cursor_on();
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE), 0x0607);

    scr_cursor_shape(0, 13);  // a block cursor, kept as the shape from now on
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE), 0x000D);
    scr_cursor_off();
    scr_cursor_on();
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE), 0x000D);

    boot(PC_ADAPTER_MDA);
    scr_cursor_on();
    EXPECT_EQ(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE), 0x0B0C);
}

TEST(Screen, KeyCodes) {
    struct Case {
        uint16_t key_word;
        int16_t code;
    } cases[] = {
        {0x1E61, 97},  {0x0061, 97},  {TP_ENTER, 13}, {TP_ESC, 27},   {TP_BS, 8},   {0x3920, 32},
        {TP_F10, 324}, {TP_F9, 323},  {TP_F6, 320},   {TP_F7, 321},   {TP_ALT_D, 288}, {TP_HOME, 327},
        {TP_UP, 328},  {0x48E0, 328}, {0x00E1, 225},  {0x00FF, 255},
    };
    boot();
    for (const Case& c : cases) {
        EXPECT_EQ(scr_key_ready(), 0);
        ASSERT_TRUE(pc_kbd_push(c.key_word));
        EXPECT_EQ(scr_key_ready(), 1);
        EXPECT_EQ(scr_key_ready(), 1);  // the key stays until it is read
        EXPECT_EQ(scr_get_key(), c.code) << std::hex << c.key_word;
    }
}

TEST(Screen, KeysAreReadInOrderAndTheBufferHoldsFifteen) {
    boot();
    int pushed = 0;
    for (int i = 0; i < 20; i++) pushed += pc_kbd_push((uint16_t)('a' + i));
    EXPECT_EQ(pushed, 15);
    for (int i = 0; i < 15; i++) EXPECT_EQ(scr_get_key(), 'a' + i);
    EXPECT_EQ(scr_key_ready(), 0);
}

TEST(Screen, GetKeyWaitsForAKeyTypedLater) {
    boot();
    tp_key_after("Press a key", 0x3062);
    scr_out_str(10, 1, "Press a key");
    uint64_t before = tp_clock;
    EXPECT_EQ(scr_get_key(), 'b');
    EXPECT_GE(tp_clock, before);
}

struct PutcCase {
    const char* name;
    int row, col;  // cursor before
    int16_t ch;
    int row_after, col_after;
};

TEST(Screen, PutcMovesTheCursor) {
    PutcCase cases[] = {
        {"char", 5, 10, 'A', 5, 11},
        {"char in column 80 wraps", 5, 80, 'A', 6, 1},
        {"BS", 5, 10, 8, 5, 9},
        {"BS in column 1 goes to the row above", 5, 1, 8, 4, 80},
        {"BS at home stays", 1, 1, 8, 1, 1},
        {"LF", 5, 10, 10, 6, 10},
        {"LF on row 22", 22, 3, 10, 23, 3},
        {"LF on row 23 scrolls", 23, 17, 10, 23, 17},
        {"CR", 5, 10, 13, 5, 1},
        {"CR in column 1", 5, 1, 13, 5, 1},
    };
    for (const PutcCase& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        paint_pattern();
        set_cursor(c.row, c.col);
        Cells before = snapshot();
        EXPECT_EQ(scr_putc(c.ch), c.ch);
        EXPECT_EQ(tp_cursor_row(), c.row_after);
        EXPECT_EQ(tp_cursor_col(), c.col_after);
        if (c.ch == 8 || c.ch == 13 || (c.ch == 10 && c.row != 23)) {  // nothing is drawn or erased
            Cells after = snapshot();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        }
    }
}

TEST(Screen, PutcDrawsInTheCurrentColour) {
    boot();
    scr_fg = 14;
    scr_bg = 1;
    set_cursor(3, 1);
    for (const char* p = "Hi!"; *p; p++) scr_putc(*p);
    scr_putc(0x1DB);  // the low 8 bits are drawn
    EXPECT_EQ(tp_row(3).substr(0, 5), "Hi!\xdb ");
    for (int c = 1; c <= 4; c++) EXPECT_EQ(tp_attr(3, c), 0x1E);
    EXPECT_EQ(tp_attr(3, 5), 0x07);
    scr_fg = 15;
    scr_bg = 12;  // blink bit and all
    scr_putc('x');
    EXPECT_EQ(tp_attr(3, 5), 0xCF);
}

TEST(Screen, PutcScrollsTheDoorWindowOnly) {
    boot();
    paint_pattern();
    Cells before = snapshot();
    scr_fg = 10;
    scr_bg = 4;  // the new row is blank in attribute 7 all the same
    set_cursor(23, 80);
    scr_putc('Z');
    for (int r = 1; r <= 21; r++)
        for (int c = 1; c <= 80; c++) ASSERT_EQ(cell_word(r, c), before.c[r + 1][c]) << r << "," << c;
    for (int c = 1; c <= 79; c++) ASSERT_EQ(cell_word(22, c), before.c[23][c]);
    EXPECT_EQ(cell_word(22, 80), 0x4A5A);  // the character, drawn before the scroll
    for (int c = 1; c <= 80; c++) ASSERT_EQ(cell_word(23, c), 0x0720);
    for (int r = 24; r <= 25; r++)
        for (int c = 1; c <= 80; c++) ASSERT_EQ(cell_word(r, c), before.c[r][c]);
    EXPECT_EQ(tp_cursor_row(), 23);
    EXPECT_EQ(tp_cursor_col(), 1);

    // A full row of text on row 23, then LF: each scroll keeps the status rows.
    set_cursor(23, 1);
    for (int i = 0; i < 80; i++) scr_putc((int16_t)('0' + i % 10));
    EXPECT_EQ(tp_row(22), "01234567890123456789012345678901234567890123456789012345678901234567890123456789");
    EXPECT_EQ(tp_row(23), std::string(80, ' '));
    scr_putc('q');
    scr_putc(10);
    EXPECT_EQ(tp_row(22).substr(0, 2), "q ");
    EXPECT_EQ(tp_cursor_col(), 2);
    for (int c = 1; c <= 80; c++) ASSERT_EQ(cell_word(24, c), before.c[24][c]);
}

TEST(Screen, MoveLeavesTheLastRowUntilItIsFilled) {
    boot();
    scr_out_str(23, 1, "last row");
    scr_move(2, 1, 23, 80, 1, 1);
    EXPECT_EQ(tp_row(22).substr(0, 8), "last row");
    EXPECT_EQ(tp_row(23).substr(0, 8), "last row");
}

// On a CGA every block transfer waits for vertical retrace, switches the display off,
// and switches it on again with the mode value the BIOS keeps.
TEST(Screen, CgaBlockOperationsBlankTheDisplayDuringTheTransfer) {
    boot(PC_ADAPTER_CGA);
    uint8_t buf[4 * 80 * 2];
    struct Op {
        const char* name;
        std::function<void()> run;
    } ops[] = {
        {"fill", [] { scr_fill(1, 1, 2, 80, 'x', 0x1E); }},
        {"save", [&] { scr_save(1, 1, 2, 80, buf); }},
        {"restore", [&] { scr_restore(3, 1, 4, 80, buf); }},
        {"move", [] { scr_move(1, 1, 1, 80, 25, 1); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        pc_pokeb(BDA_SEG, BDA_CRT_MODE, 0x2D);  // whatever the BIOS keeps goes back
        for (int skew = 0; skew < 8; skew++) {  // from any point in the frame
            video_log_clear();
            for (int i = 0; i < skew; i++) inp(VIDEO_PORT_STATUS);
            video_log_clear();
            op.run();
            int n = video_log_count();
            ASSERT_GE(n, 3);
            for (int i = 0; i < n - 3; i++) {
                const VideoPortAccess* a = video_log_at(i);
                EXPECT_EQ(a->port, VIDEO_PORT_STATUS);
                EXPECT_FALSE(a->write);
                EXPECT_FALSE(a->value & VIDEO_STATUS_VRETRACE);  // waited for the first one
            }
            const VideoPortAccess* last_read = video_log_at(n - 3);
            EXPECT_EQ(last_read->port, VIDEO_PORT_STATUS);
            EXPECT_TRUE(last_read->value & VIDEO_STATUS_VRETRACE);
            const VideoPortAccess* off = video_log_at(n - 2);
            EXPECT_EQ(off->port, VIDEO_PORT_MODE);
            EXPECT_TRUE(off->write);
            EXPECT_EQ(off->value, 0x25);
            const VideoPortAccess* on = video_log_at(n - 1);
            EXPECT_EQ(on->port, VIDEO_PORT_MODE);
            EXPECT_TRUE(on->write);
            EXPECT_EQ(on->value, 0x2D);
        }
    }
    for (int row : {1, 2, 3, 4, 25}) EXPECT_EQ(tp_row(row), std::string(80, 'x')) << row;  // the work was done
    EXPECT_EQ(tp_row(5), std::string(80, ' '));
}

// Each single-cell write waits, with interrupts off, for the display enable bit to drop
// and rise again: the start of the next retrace.
TEST(Screen, CgaCellWritesWaitForRetraceWithInterruptsOff) {
    boot(PC_ADAPTER_CGA);
    struct Op {
        const char* name;
        int cells;
        std::function<void()> run;
    } ops[] = {
        {"fill one", 1, [] { scr_fill_one(5, 5, 'x', 0x1E); }},
        {"out str", 7, [] { scr_out_str(6, 1, "Retrace"); }},
        {"putc", 1, [] { scr_putc('y'); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        for (int skew = 0; skew < 8; skew++) {
            for (int i = 0; i < skew; i++) inp(VIDEO_PORT_STATUS);
            video_log_clear();
            op.run();
            EXPECT_TRUE(pc_interrupts_enabled());
            int n = video_log_count(), writes = 0;
            bool waiting_for_clear = true;
            for (int i = 0; i < n; i++) {
                const VideoPortAccess* a = video_log_at(i);
                ASSERT_EQ(a->port, VIDEO_PORT_STATUS);
                EXPECT_FALSE(a->interrupts);
                bool retrace = a->value & VIDEO_STATUS_RETRACE;
                if (waiting_for_clear) {
                    if (!retrace) waiting_for_clear = false;
                } else if (retrace) {
                    writes++;  // the rise: the write follows at once
                    waiting_for_clear = true;
                }
            }
            EXPECT_EQ(writes, op.cells);
            EXPECT_TRUE(waiting_for_clear);  // the log ends at a rise
        }
    }
    EXPECT_EQ(tp_row(6).substr(0, 8), "Retrace ");
    EXPECT_EQ(cell_word(5, 5), 0x1E78);
}

TEST(Screen, NoRetraceWaitsOffTheCga) {
    for (PcAdapter a : {PC_ADAPTER_VGA, PC_ADAPTER_EGA, PC_ADAPTER_MDA}) {
        boot(a);
        video_log_clear();
        scr_fill(1, 1, 25, 80, 'x', 7);
        scr_fill_one(1, 1, 'y', 7);
        scr_out_str(2, 1, "abc");
        scr_putc('z');
        EXPECT_EQ(video_log_count(), 0) << a;
        EXPECT_EQ(tp_row(2).substr(0, 4), "abcx");
    }
}
}  // namespace
