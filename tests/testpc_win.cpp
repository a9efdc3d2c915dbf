// The test harness's parts that depend on the system, on Windows: scratch folders under the
// temporary folder, and tp_fork, which has no fork to use: the program runs in this process
// and what it left is gathered the same way. The holds and streams it left open are closed
// and the working directory is put back, as its process end would leave them; the tests
// boot the machine afresh before the next program.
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
    char cwd[MAX_PATH * 4];
    DWORD cwd_len = GetCurrentDirectoryA(sizeof cwd, cwd);
    r.exit_code = tp_run(fn);
    r.clock_us = tp_clock;
    r.screen = tp_screen();
    r.wait_screen = tp_last_wait_screen();
    for (int row = 1; row <= 25; row++)
        for (int c = 1; c <= 80; c++) r.screen_attrs += (char)tp_attr(row, c);
    r.line_out = tp_line[0].out;
    r.console_out = tp_console_out;
    r.note = tp_note;
    // What the program's process would have closed at its end: its holds and its streams.
    dos_holds_release();
    _fcloseall();
    if (cwd_len && cwd_len < sizeof cwd) SetCurrentDirectoryA(cwd);
    return r;
}

namespace {
HANDLE watchdog_timer;
void CALLBACK watchdog_fired(void*, BOOLEAN) {
    std::fputs("test harness: the watchdog ended a test that did not finish\n", stderr);
    ExitProcess(3);
}
}  // namespace

void tp_watchdog(unsigned seconds) {
    if (watchdog_timer) DeleteTimerQueueTimer(nullptr, watchdog_timer, nullptr);
    watchdog_timer = nullptr;
    if (seconds)
        CreateTimerQueueTimer(&watchdog_timer, nullptr, watchdog_fired, nullptr, seconds * 1000, 0, WT_EXECUTEONLYONCE);
}

size_t tp_open_handles() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

const char* const TP_HOST_SEP = "\\";
