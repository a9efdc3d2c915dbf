// Shared set-up for the door core's tests: a freshly booted machine with the door's
// records as the program starts with them, in a local or a remote call.
#pragma once
#include <string>

#include "comm/comm.h"
#include "door/door.h"
#include "screen/screen.h"
#include "tests/testpc.h"

// Boots the machine and puts the door's state back to its start: local call, cursor at
// (1, 1), colour 7 on 0, the door clock started at the machine's start time. True when
// the screen came up blank in attribute 7.
inline bool door_test_boot(const TpOptions& opt = TpOptions()) {
    tp_boot(opt);  // the serial driver back to its start as well (tests/testcomm.cpp)
    door_reset();
    scr_init();
    scr_fg = 7;
    scr_bg = 0;
    scr_fill(1, 1, 25, 80, 32, 7);
    scr_cursor_move(1, 1);
    door_clock_start_at((int16_t)(opt.clock_start / 3600), (int16_t)(opt.clock_start / 60 % 60),
                        (int16_t)(opt.clock_start % 60));
    return tp_char(25, 80) == ' ' && tp_attr(25, 80) == 7;
}
#define DOOR_TEST_BOOT(...) ASSERT_TRUE(door_test_boot(__VA_ARGS__)) << "the screen did not come up"

// Makes the call a remote one on COM1 with the scripted caller tp_line[0]. True when the
// port shows the caller's carrier.
inline bool door_test_remote(int32_t baud = 2400) {
    door_info.baud_rate = baud;
    door_info.com_port = 1;
    comm_open(1);
    comm_set_port(baud, 8, 0, 1);
    tp_line[0].out.clear();
    return comm_carrier() != 0;
}
#define DOOR_TEST_REMOTE() ASSERT_TRUE(door_test_remote()) << "no carrier on COM1"

// Row `row` of the screen from column `col`, `n` characters.
inline std::string door_test_text(int row, int col, int n) { return tp_row(row).substr((size_t)col - 1, (size_t)n); }
