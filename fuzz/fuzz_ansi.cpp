// Fuzz target: the local ANSI interpreter's byte stream. Whatever the bytes, the cursor
// stays on the screen, the status rows are not written, and nothing overruns.
#include <cstdlib>

#include "door/door.h"
#include "screen/screen.h"
#include "tests/testpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = false;
    if (!booted) {
        tp_boot();
        scr_init();
        booted = true;
    }
    scr_fill(1, 1, 25, 80, ' ', 7);
    scr_fill(24, 1, 25, 80, ' ', 0x70);
    scr_cursor_move(1, 1);
    for (size_t i = 0; i < size; i++) ansi_local_putc(data[i]);
    int row = tp_cursor_row(), col = tp_cursor_col();
    if (row < 1 || row > 25 || col < 1 || col > 80) std::abort();
    for (int c = 1; c <= 80; c++)
        if (tp_attr(25, c) != 0x70) std::abort();
    return 0;
}
