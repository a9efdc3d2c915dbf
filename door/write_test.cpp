// door_write against door_putch: the same bytes shown in runs must leave the caller, the
// local screen and the console exactly as one byte at a time does, on every path of the
// driver and under flow control and hang-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/testdoor.h"

namespace {
const uint64_t SEC = 1000000;

// A screen of ANSI art as a BBS shows it: coloured rows of 79 glyphs, a colour change every
// 16 glyphs, CR LF line ends.
std::string art(int rows) {
    std::string s;
    for (int i = 0; i < rows; i++) {
        s += "\x1b[0;" + std::to_string(30 + i % 8) + ";" + std::to_string(40 + i / 8 % 8) + "m";
        for (int k = 0; k < 79; k++) {
            if (k % 16 == 0) s += "\x1b[1;" + std::to_string(30 + (i + k) % 8) + "m";
            s += (char)(0xB0 + (i * 7 + k) % 48);
        }
        s += "\r\n";
    }
    return s;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

struct Input {
    const char* name;
    std::string bytes;
    int row, col;  // the cursor before
};

// Every byte value after runs of glyphs of every length from 0 to 10.
std::string every_byte_in_runs() {
    std::string s;
    for (int v = 0; v < 256; v++) s += std::string("abcdefghij\xb3\xdb").substr(0, (size_t)(v * 5 % 12)) + (char)v;
    return s;
}

std::vector<Input> inputs() {
    std::string digits = "\x1b[" + repeat('7', 300) + "mafter the dropped sequence";
    return {
        {"lines", "Hello, world\r\nSecond line\n\rthird\n", 1, 1},
        {"tabs, backspace, delete", "a\tb\t\tc\x08\x08" "d\x7f" "e\n1234567\t|\x08\x08\x08\n\t\t\t\t\t\t\t\t\t\tx", 3, 75},
        {"wrap at column 80", repeat('x', 200) + "\n" + repeat('y', 79) + "z" + "after", 2, 5},
        {"scrolling from row 20", art(6) + "a\nb\nc\nd\ne\nf\n", 20, 1},
        {"a long line on the last row", repeat('w', 500) + "\r" + repeat('v', 170), 23, 41},
        {"colours", "\x1b[0;1;33;44mYellow\x1b[5;31mBlink\x1b[mPlain\x1b[;32mX\x1b[40;37;1m\x1b[99;0001;44m.\n", 1, 1},
        {"cursor moves",
         "\x1b[10;20Hab\x1b[5Acd\x1b[3Bef\x1b[40Cgh\x1b[100Dij\x1b[sKL\x1b[2;2H\x1b[uMN\x1b[K\x1b[6nO\x1b[H*"
         "\x1b[;5H\x1b[12f\x1b[99;99H+\x1b[0A\x1b[A\x1b[B\x1b[C\x1b[D\x1b[5;H",
         5, 5},
        {"clearing", "abc\x1b[2Jd\x0c" "e\x1b[3;3Hf\x1b[1J\x1b[2J", 9, 9},
        {"odd sequences", "\x1b\x1b" "A\x1bX\x1b[?25h\x1b[=\x1b[1;2;3;4;5;6;7;8;9;10;11;12x" + digits + "\x1b[1;3", 1, 1},
        {"a sequence the collector drops at its limit",
         "\x1b[" + repeat('1', 251) + "m|" + "\x1b[" + repeat('2', 252) + "m|" + "\x1b[" + repeat('3', 253) + "m|", 1, 1},
        {"controls and high bytes", std::string("\x07" "a\x0c" "b\x00" "c\x01\x1a\xff\xb0\n\x0b\x1c\x7f", 15), 4, 4},
        {"from the status bar rows", "abc\ndef" + repeat('q', 90), 24, 1},
        {"from the last cell of row 25", "xyz\n", 25, 80},
        {"from past the row's end", "past" + repeat('p', 100), 6, 85},
        {"an LF at the end of a block", repeat('a', 255) + "\n" + repeat('b', 255) + "\n\n" + repeat('c', 10), 1, 1},
        {"art", art(30), 1, 1},
        {"every byte within runs", every_byte_in_runs(), 1, 1},
    };
}

// INTERPRETER: the local interpreter alone, ansi_local_write against ansi_local_putc.
enum Path { LOCAL, UART, UART_NO_FIFO, FOSSIL, UART_CGA, INTERPRETER };
const char* const path_names[] = {"local", "UART", "UART without FIFO", "FOSSIL", "UART, CGA screen", "interpreter"};

enum Flow {
    FREE,          // nothing in the way
    XOFF_XON,      // the caller sent XOFF before, XON comes 2 s later
    XOFF_ONLY,     // an XOFF and nothing after it
    XOFF_HANG_UP,  // an XOFF, then carrier drops 1 s later
    HANG_UP,       // carrier drops once half of the bytes have reached the caller
    NO_CARRIER,    // carrier gone before the first byte
};
const char* const flow_names[] = {"free", "XOFF then XON", "XOFF only", "XOFF then hang-up", "hang-up midway",
                                  "no carrier"};

// Everything the output can be seen by.
struct Seen {
    std::string out;
    std::vector<uint64_t> out_at;
    std::string screen, attrs, console;
    int row = 0, col = 0, pending = 0, colour = 0;
    uint64_t clock = 0;
};

// Boots, sets the line up, and shows `in` one byte at a time (pieces empty) or through
// door_write in pieces of the sizes given, in turn.
Seen show(const Input& in, Path path, Flow flow, const std::string& hang_up_after,
          const std::vector<size_t>& pieces) {
    TpOptions o;
    o.fossil = path == FOSSIL;
    if (path == UART_CGA) o.adapter = PC_ADAPTER_CGA;
    door_test_boot(o);
    door_info.fossil = 0;
    if (path == FOSSIL) comm_detect_fossil();
    if (path != LOCAL && path != INTERPRETER) {
        door_test_remote(38400);
        if (path == UART_NO_FIFO) comm_set_fifo(0);
    }
    scr_fill(1, 1, 23, 80, '.', 0x1E);
    scr_cursor_move((int16_t)in.row, (int16_t)in.col);
    TpLine& l = tp_line[0];
    if (flow == XOFF_XON || flow == XOFF_ONLY || flow == XOFF_HANG_UP) {
        l.in = "\x13";
        for (int i = 0; i < 4; i++) {
            pc_pump();
            inp(0x21);
        }
    }
    if (flow == XOFF_XON) {
        l.later = "\x11";
        l.next_at = tp_clock + 2 * SEC;
    }
    if (flow == XOFF_HANG_UP) l.drop_at_us = tp_clock + 1 * SEC;
    if (flow == HANG_UP) l.script.push_back({hang_up_after, "", true});
    if (flow == NO_CARRIER) l.dcd = false;
    l.out.clear();
    l.out_at.clear();
    tp_console_out.clear();
    const std::string& b = in.bytes;
    const uint8_t* u = reinterpret_cast<const uint8_t*>(b.data());
    if (pieces.empty()) {
        for (unsigned char c : b) path == INTERPRETER ? ansi_local_putc(c) : door_putch(c);
    } else {
        for (size_t at = 0, i = 0; at < b.size(); i++) {
            size_t k = pieces[i % pieces.size()];
            if (k > b.size() - at) k = b.size() - at;
            if (path == INTERPRETER)
                ansi_local_write(u + at, k);
            else
                door_write(b.data() + at, k);
            at += k;
        }
    }
    pc_delay(3000);  // what a FOSSIL holds goes out at a pump after the XON
    Seen s;
    s.out = l.out;
    s.out_at = l.out_at;
    s.screen = tp_screen();
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) s.attrs += (char)tp_attr(r, c);
    s.console = tp_console_out;
    s.row = tp_cursor_row();
    s.col = tp_cursor_col();
    s.pending = ansi_pending();
    s.colour = scr_bg * 16 + scr_fg;
    s.clock = tp_clock;
    comm_close();
    return s;
}

TEST(DoorWrite, RunsShowWhatSingleBytesShow) {
    const std::vector<std::vector<size_t>> splits = {{100000}, {1}, {3, 1, 7}, {256, 5}, {17, 300, 2}};
    for (const Input& in : inputs()) {
        for (Path path : {LOCAL, UART, UART_NO_FIFO, FOSSIL, UART_CGA, INTERPRETER}) {
            for (Flow flow : {FREE, XOFF_XON, XOFF_ONLY, XOFF_HANG_UP, HANG_UP, NO_CARRIER}) {
                if ((path == LOCAL || path == INTERPRETER) && flow != FREE) continue;
                // The hang-up comes once the first half of what a free line gets has arrived.
                std::string half;
                if (flow == HANG_UP) {
                    std::string all = show(in, path, FREE, "", {}).out;
                    half = all.substr(0, all.size() / 2);
                    if (half.empty()) continue;
                }
                Seen want = show(in, path, flow, half, {});
                for (const std::vector<size_t>& split : splits) {
                    Seen got = show(in, path, flow, half, split);
                    std::string what = std::string(in.name) + ", " + path_names[path] + ", " + flow_names[flow] +
                                       ", pieces of " + std::to_string(split[0]) + (split.size() > 1 ? "..." : "");
                    EXPECT_EQ(got.out, want.out) << what;
                    EXPECT_EQ(got.out_at, want.out_at) << what;
                    EXPECT_EQ(got.screen, want.screen) << what;
                    EXPECT_EQ(got.attrs, want.attrs) << what;
                    EXPECT_EQ(got.console, want.console) << what;
                    EXPECT_EQ(got.row, want.row) << what;
                    EXPECT_EQ(got.col, want.col) << what;
                    EXPECT_EQ(got.pending, want.pending) << what;
                    EXPECT_EQ(got.colour, want.colour) << what;
                    // One byte at a time, each carrier check after a hang-up is an idle poll
                    // and the machine waits between them; runs look once a block.
                    if (flow == XOFF_HANG_UP || flow == HANG_UP || flow == NO_CARRIER)
                        EXPECT_LE(got.clock, want.clock) << what;
                    else
                        EXPECT_EQ(got.clock, want.clock) << what;
                }
            }
        }
    }
}

// The comparison above would pass for two paths broken alike: the byte path's own results
// on a few of the same cases, as the caller and the sysop must see them.
TEST(DoorWrite, WhatTheCallerGetsUnderFlowControlAndHangUp) {
    const Input lines = {"lines", "one\ntwo\nthree\n", 1, 1};
    for (Path path : {UART, FOSSIL}) {
        Seen free = show(lines, path, FREE, "", {100000});
        EXPECT_EQ(free.out, "one\n\rtwo\n\rthree\n\r") << path_names[path];
        EXPECT_EQ(free.screen.substr(0, 5 * 81), "one" + repeat('.', 77) + "\ntwo" + repeat('.', 77) + "\nthree" +
                                                     repeat('.', 75) + "\n" + repeat('.', 80) + "\n" + repeat('.', 80) + "\n")
            << path_names[path];
        Seen held = show(lines, path, XOFF_XON, "", {100000});
        EXPECT_EQ(held.out, free.out) << path_names[path];
        ASSERT_FALSE(held.out_at.empty()) << path_names[path];
        EXPECT_GE(held.out_at.front(), 2 * SEC) << path_names[path] << ": held until the XON";
        Seen cut = show(lines, path, HANG_UP, "one\n\rtw", {100000});
        EXPECT_EQ(cut.out, "one\n\rtw") << path_names[path] << ": nothing after the hang-up";
        EXPECT_EQ(cut.screen.substr(0, 3 * 81), free.screen.substr(0, 3 * 81)) << path_names[path] << ": all shown locally";
        Seen gone = show(lines, path, NO_CARRIER, "", {100000});
        EXPECT_EQ(gone.out, "") << path_names[path];
    }
}
}  // namespace
