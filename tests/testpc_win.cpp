// The test harness's parts that depend on the system, on Windows: scratch folders under the
// temporary folder, and tp_fork, which has no fork to use: the program runs in this process
// and what it left is gathered the same way. The holds it took are let go as its process
// end would let them go; the tests boot the machine afresh before the next program.
#include "tests/testpc.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "pc/dos.h"

std::string tp_scratch_dir(const char* name) {
    char tmp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof tmp, tmp);
    if (n == 0 || n > MAX_PATH) return std::string();
    static unsigned serial;
    for (int tries = 0; tries < 100; tries++) {
        char path[MAX_PATH * 2];
        std::snprintf(path, sizeof path, "%sqvbj-%s-%lu-%u", tmp, name, (unsigned long)GetCurrentProcessId(), ++serial);
        if (CreateDirectoryA(path, nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
}

TpResult tp_fork(const std::function<void()>& fn) {
    TpResult r;
    std::fflush(nullptr);
    r.exit_code = tp_run(fn);
    r.clock_us = tp_clock;
    r.screen = tp_screen();
    r.wait_screen = tp_last_wait_screen();
    for (int row = 1; row <= 25; row++)
        for (int c = 1; c <= 80; c++) r.screen_attrs += (char)tp_attr(row, c);
    r.line_out = tp_line[0].out;
    r.console_out = tp_console_out;
    r.note = tp_note;
    dos_holds_release();
    return r;
}
