// The video adapter: what each adapter answers, the BIOS video data, the int 10h services
// and the CGA status and mode control ports.
#include "pc/video.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/testpc.h"

namespace {
PcRegs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    PcRegs r{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    pc_int(0x10, &r);
    return r;
}

void tty(const std::string& s) {
    for (unsigned char c : s) int10((uint16_t)(0x0E00 | c));
}

uint16_t bda_word(uint16_t off) { return pc_peek(BDA_SEG, off); }
uint8_t bda_byte(uint16_t off) { return pc_peekb(BDA_SEG, off); }

TEST(Video, EachAdapterBootsInItsTextModeAndAnswersAsItsKind) {
    struct Case {
        PcAdapter adapter;
        uint8_t mode;
        uint16_t seg;
        uint16_t shape;
        bool ega_answers;
    } cases[] = {
        {PC_ADAPTER_VGA, 3, 0xB800, 0x0607, true},
        {PC_ADAPTER_EGA, 3, 0xB800, 0x0607, true},
        {PC_ADAPTER_CGA, 3, 0xB800, 0x0607, false},
        {PC_ADAPTER_MDA, 7, 0xB000, 0x0B0C, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        TpOptions o;
        o.adapter = c.adapter;
        tp_boot(o);
        EXPECT_EQ(bda_byte(BDA_VIDEO_MODE), c.mode);
        EXPECT_EQ(bda_word(BDA_VIDEO_COLS), 80);
        EXPECT_EQ(bda_word(BDA_CURSOR_SHAPE), c.shape);
        EXPECT_EQ(bda_byte(BDA_CRT_MODE), 0x29);
        EXPECT_EQ(video_segment(), c.seg);
        PcRegs r = int10(0x0F00);
        EXPECT_EQ(r.h.al, c.mode);
        EXPECT_EQ(r.h.ah, 80);
        EXPECT_EQ(r.h.bh, 0);
        r = int10(0x1200, 0x0010, 0xFFFF);
        if (c.ega_answers) {
            EXPECT_NE(r.h.bl, 0x10);
            EXPECT_EQ(r.h.bh, 0);  // colour
            EXPECT_NE(r.x.cx, 0xFFFF);
        } else {
            EXPECT_EQ(r.h.bl, 0x10);
            EXPECT_EQ(r.h.bh, 0);
            EXPECT_EQ(r.x.cx, 0xFFFF);
        }
        // A cleared screen: blanks in light grey on black, in the adapter's segment.
        EXPECT_EQ(pc_peek(c.seg, 0), 0x0720);
        EXPECT_EQ(pc_peek(c.seg, 3998), 0x0720);
        EXPECT_EQ(tp_row(25), std::string(80, ' '));
    }
}

TEST(Video, SetModeClearsTheScreenAndResetsCursorAndPage) {
    tp_boot();
    pc_poke(0xB800, 0, 0x1E41);
    pc_poke(0xB800, 3998, 0x1E42);
    int10(0x0200, 0, 0, 0x0A05);
    int10(0x0100, 0, 0x2000);
    int10(0x0501);
    int10(0x0003);
    EXPECT_EQ(pc_peek(0xB800, 0), 0x0720);
    EXPECT_EQ(pc_peek(0xB800, 3998), 0x0720);
    EXPECT_EQ(bda_word(BDA_CURSOR_POS), 0);
    EXPECT_EQ(bda_word(BDA_CURSOR_SHAPE), 0x0607);
    EXPECT_EQ(int10(0x0F00).h.bh, 0);

    // Bit 7 keeps the buffer on an EGA or VGA; mode 7 moves the text to B000h.
    pc_poke(0xB000, 0, 0x0741);
    int10(0x0087);
    EXPECT_EQ(bda_byte(BDA_VIDEO_MODE), 7);
    EXPECT_EQ(video_segment(), 0xB000);
    EXPECT_EQ(pc_peek(0xB000, 0), 0x0741);
    EXPECT_EQ(int10(0x1200, 0x0010).h.bh, 1);  // monochrome now
    int10(0x0001);
    EXPECT_EQ(int10(0x0F00).x.ax, 0x2801);  // 40 columns, mode 1
}

// A mode set clears every page: whatever the services reach on any page reads as blanks,
// however it is reached (a page's cell, a page selected, a run from the page before).
TEST(Video, EveryPageIsClearAfterAModeSet) {
    struct Case {
        const char* what;
        uint16_t mode;
        uint16_t dirty;                  // offset in the text buffer written before the mode set
        std::function<uint16_t()> read;  // then read through the services
    } cases[] = {
        {"a cell of page 1", 0x0003, 0x1000, [] { return int10(0x0800, 0x0100).x.ax; }},
        {"page 3 selected", 0x0003, 0x3000, [] { int10(0x0503); return pc_peek(0xB800, 0x3000); }},
        {"a run into page 1", 0x0003, 0x1000 + 30, [] {
             int10(0x095A, 0x001E, 2048 + 10);  // 'Z' from page 0's first cell, 20 bytes into page 1
             return pc_peek(0xB800, 0x1000 + 30);
         }},
        {"a run wrapping past 64 KB", 0x0003, 0x6A00, [] {
             int10(0x0200, 0x0700, 0, 0x1800);  // page 7, row 24: 60000 bytes end at 6960h
             int10(0x095A, 0x071E, 30000);
             return pc_peek(0xB800, 0x6A00);
         }},
        {"40 columns: past the eight pages", 0x0001, 0x5000, [] { return pc_peek(0xB800, 0x5000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tp_boot();
        pc_poke(0xB800, c.dirty, 0x1E41);
        int10(c.mode);
        EXPECT_EQ(c.read(), 0x0720);
    }
}

TEST(Video, ModesAnAdapterCannotShowAreRefused) {
    TpOptions o;
    o.adapter = PC_ADAPTER_CGA;
    tp_boot(o);
    pc_poke(0xB800, 0, 0x1E41);
    int10(0x0007);  // no monochrome mode on a CGA
    int10(0x0013);  // nor graphics in this model
    EXPECT_EQ(bda_byte(BDA_VIDEO_MODE), 3);
    EXPECT_EQ(pc_peek(0xB800, 0), 0x1E41);

    o.adapter = PC_ADAPTER_MDA;
    tp_boot(o);
    int10(0x0003);  // a monochrome adapter stays in mode 7
    EXPECT_EQ(bda_byte(BDA_VIDEO_MODE), 7);
    EXPECT_EQ(bda_word(BDA_CURSOR_SHAPE), 0x0B0C);
}

TEST(Video, CursorPositionPerPageAndShape) {
    tp_boot();
    int10(0x0200, 0x0000, 0, 0x0A05);
    int10(0x0200, 0x0300, 0, 0x1842);
    EXPECT_EQ(bda_word(BDA_CURSOR_POS), 0x0A05);
    EXPECT_EQ(bda_word(BDA_CURSOR_POS + 6), 0x1842);
    PcRegs r = int10(0x0300, 0x0300);
    EXPECT_EQ(r.x.dx, 0x1842);
    EXPECT_EQ(r.x.cx, 0x0607);
    EXPECT_EQ(tp_cursor_row(), 11);
    EXPECT_EQ(tp_cursor_col(), 6);

    int10(0x0100, 0, 0x2000);
    r = int10(0x0300);
    EXPECT_EQ(r.x.cx, 0x2000);
    EXPECT_EQ(r.x.dx, 0x0A05);

    int10(0x0502);
    EXPECT_EQ(int10(0x0F00).h.bh, 2);
    EXPECT_EQ(bda_word(0x4E), 0x2000);  // page start
    int10(0x0509);  // no such page
    EXPECT_EQ(bda_byte(0x62), 2);
}

TEST(Video, ScrollUpAndDownAndCharacterServices) {
    tp_boot();
    for (int row = 0; row < 25; row++) pc_poke(0xB800, (uint16_t)(row * 160 + 20), (uint16_t)(0x0700 | ('A' + row)));
    int10(0x0602, 0x1E00, 0x0005, 0x0414);  // rows 0-4, columns 5-20 up by 2
    EXPECT_EQ(tp_char(1, 11), 'C');
    EXPECT_EQ(tp_char(3, 11), 'E');
    EXPECT_EQ(tp_char(4, 11), ' ');
    EXPECT_EQ(tp_attr(4, 11), 0x1E);
    EXPECT_EQ(tp_attr(5, 21), 0x1E);
    EXPECT_EQ(tp_attr(5, 22), 0x07);  // outside the window
    EXPECT_EQ(tp_char(6, 11), 'F');

    int10(0x0701, 0x0700, 0x0A00, 0x184F);  // rows 10-24 down by 1
    EXPECT_EQ(tp_char(11, 11), ' ');
    EXPECT_EQ(tp_char(12, 11), 'K');
    EXPECT_EQ(tp_char(25, 11), 'X');

    int10(0x0600, 0x4F00, 0x0000, 0x184F);  // AL 0 blanks the window
    EXPECT_EQ(tp_char(12, 11), ' ');
    EXPECT_EQ(tp_attr(25, 80), 0x4F);

    int10(0x0200, 0, 0, 0x0203);
    int10(0x0958, 0x001E, 3);  // 'X' in 1Eh three times
    int10(0x0A59, 0, 1);       // 'Y' keeps the attribute
    EXPECT_EQ(tp_row(3).substr(3, 4), "YXX ");
    EXPECT_EQ(tp_attr(3, 4), 0x1E);
    EXPECT_EQ(tp_attr(3, 7), 0x4F);
    EXPECT_EQ(int10(0x0800).x.ax, 0x1E59);
    EXPECT_EQ(tp_cursor_col(), 4);  // the cursor stays
}

TEST(Video, TeletypeHandlesControlsAndWraps) {
    tp_boot();
    pc_poke(0xB800, 0, 0x1E20);  // the cell's attribute is kept
    tty("AB\bC\a\r\nxy");
    EXPECT_EQ(tp_row(1).substr(0, 3), "AC ");
    EXPECT_EQ(tp_attr(1, 1), 0x1E);
    EXPECT_EQ(tp_row(2).substr(0, 3), "xy ");
    EXPECT_EQ(tp_cursor_row(), 2);
    EXPECT_EQ(tp_cursor_col(), 3);

    tty("\r\b\b");  // BS stops at the left edge
    EXPECT_EQ(tp_cursor_col(), 1);
    EXPECT_EQ(tp_cursor_row(), 2);

    int10(0x0200, 0, 0, 0x044F);  // row 5, column 80
    tty("Z");
    EXPECT_EQ(tp_char(5, 80), 'Z');
    EXPECT_EQ(tp_cursor_row(), 6);
    EXPECT_EQ(tp_cursor_col(), 1);
}

TEST(Video, TeletypeScrollsTheWholeScreenFromTheLastRow) {
    tp_boot();
    for (int row = 1; row <= 25; row++) {
        int10(0x0200, 0, 0, (uint16_t)((row - 1) << 8));
        tty(std::string(1, (char)('a' + row - 1)));
    }
    pc_pokeb(0xB800, 24 * 160 + 1 + 2, 0x1F);  // attribute at the cursor (25, 2)
    tty("\n");
    EXPECT_EQ(tp_char(1, 1), 'b');
    EXPECT_EQ(tp_char(24, 1), 'y');
    EXPECT_EQ(tp_row(25), std::string(80, ' '));
    EXPECT_EQ(tp_attr(25, 1), 0x1F);  // the new row takes the attribute found at the cursor
    EXPECT_EQ(tp_cursor_row(), 25);
    EXPECT_EQ(tp_cursor_col(), 2);

    int10(0x0200, 0, 0, 0x184F);  // wrap on the last row scrolls too
    tty("!");
    EXPECT_EQ(tp_char(24, 80), '!');
    EXPECT_EQ(tp_char(23, 1), 'y');
    EXPECT_EQ(tp_cursor_row(), 25);
    EXPECT_EQ(tp_cursor_col(), 1);
}

TEST(Video, CgaStatusBitsCycleSoThatRetraceWaitsEnd) {
    TpOptions o;
    o.adapter = PC_ADAPTER_CGA;
    tp_boot(o);
    bool seen[2][2] = {};
    bool vretrace_without_retrace = false;
    for (int i = 0; i < 16; i++) {
        uint8_t v = inp(VIDEO_PORT_STATUS);
        seen[0][!!(v & VIDEO_STATUS_RETRACE)] = true;
        seen[1][!!(v & VIDEO_STATUS_VRETRACE)] = true;
        if ((v & VIDEO_STATUS_VRETRACE) && !(v & VIDEO_STATUS_RETRACE)) vretrace_without_retrace = true;
    }
    EXPECT_TRUE(seen[0][0] && seen[0][1]);
    EXPECT_TRUE(seen[1][0] && seen[1][1]);
    EXPECT_FALSE(vretrace_without_retrace);  // the display is off during vertical retrace

    video_log_clear();
    outp(VIDEO_PORT_MODE, 0x25);
    inp(VIDEO_PORT_STATUS);
    outp(VIDEO_PORT_MODE, 0x29);
    ASSERT_EQ(video_log_count(), 3);
    EXPECT_EQ(video_log_at(0)->port, VIDEO_PORT_MODE);
    EXPECT_TRUE(video_log_at(0)->write);
    EXPECT_EQ(video_log_at(0)->value, 0x25);
    EXPECT_FALSE(video_log_at(1)->write);
    EXPECT_EQ(video_log_at(2)->value, 0x29);
    EXPECT_EQ(video_log_at(3), nullptr);
    EXPECT_EQ(video_mode_control(), 0x29);

    // The BIOS programs the mode control register on a mode set and keeps the value.
    video_log_clear();
    int10(0x0002);
    ASSERT_EQ(video_log_count(), 1);
    EXPECT_EQ(video_log_at(0)->value, 0x2D);
    EXPECT_EQ(bda_byte(BDA_CRT_MODE), 0x2D);
}

TEST(Video, TheLogCountsPastWhatItKeeps) {
    TpOptions o;
    o.adapter = PC_ADAPTER_CGA;
    tp_boot(o);
    video_log_clear();
    for (int i = 0; i < VIDEO_LOG_MAX + 5; i++) inp(VIDEO_PORT_STATUS);
    EXPECT_EQ(video_log_count(), VIDEO_LOG_MAX + 5);
    EXPECT_NE(video_log_at(VIDEO_LOG_MAX - 1), nullptr);
    EXPECT_EQ(video_log_at(VIDEO_LOG_MAX), nullptr);
}

TEST(Video, MdaHasNoCgaPorts) {
    TpOptions o;
    o.adapter = PC_ADAPTER_MDA;
    tp_boot(o);
    video_log_clear();
    EXPECT_EQ(inp(VIDEO_PORT_STATUS), 0xFF);
    EXPECT_EQ(video_log_count(), 0);
}

// Two input status polls with nothing between them make the machine wait; output between
// them is activity and keeps it running, a cursor read is not.
TEST(Video, OutputServicesCountAsActivityReadsDoNot) {
    struct Case {
        const char* name;
        uint16_t ax;
        bool activity;
    } cases[] = {
        {"set cursor", 0x0200, true}, {"teletype", 0x0E41, true}, {"cursor shape", 0x0100, true},
        {"scroll", 0x0601, true},     {"write char", 0x0941, true}, {"get cursor", 0x0300, false},
        {"get mode", 0x0F00, false},  {"EGA info", 0x1200, false}, {"read char", 0x0800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tp_boot();
        PcRegs r{};
        r.h.ah = 0x01;
        pc_int(0x16, &r);
        uint64_t before = tp_clock;
        int10(c.ax, 0x0710, 0x0607, 0x0101);
        r = PcRegs{};
        r.h.ah = 0x01;
        pc_int(0x16, &r);
        EXPECT_EQ(tp_clock == before, c.activity);
    }
}
}  // namespace
