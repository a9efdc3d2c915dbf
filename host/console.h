// The sysop's console: video memory drawn on a real terminal with ncursesw, the terminal's
// keys turned into BIOS key words, and DOS standard input/output; or, headless, DOS output
// on stderr and line input from stdin.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the console lives.
struct HostConsoleSpec {
    int in_fd = -1;            // the terminal to draw on and read keys from; -1: headless
    int out_fd = -1;
    bool own_fds = false;      // a device the console opened itself (closed at the end)
    bool stdin_is_line = false;  // headless: stdin is the caller's line, not the sysop's
    bool stderr_is_line = false; // stderr is the caller's line: DOS standard output reaches it in
                                 // code page 437 when headless, the sysop's reports never
};

// Takes the terminal over (before pc_boot). False with a reason when ncurses cannot start.
bool host_console_open(const HostConsoleSpec& conf, char* err, size_t err_size);
// Fills pc_console (before pc_boot) and registers the console's device hooks (after).
void host_console_bind(void);
void host_console_attach(void);
// Takes a terminal over while the program runs, for a console that has been headless so
// far (the caller's line has left the terminal that started the door): as
// host_console_open and host_console_attach. False, and still headless, when it cannot.
bool host_console_open_late(const HostConsoleSpec& conf);
// Gives the terminal back: screen ended, modes restored, cursor shown. When the program
// ends after a start-up failure, what DOS wrote is printed on the terminal once more.
void host_console_close(int exit_code);
// Async-signal-safe: puts the terminal's modes back as they were (a crash).
void host_console_emergency_restore(void);
bool host_console_active(void);
// Wall-clock microseconds until an incomplete key sequence counts as complete (a lone
// Esc) or the notice about a small terminal is taken down, or -1 when neither waits: the
// host's idle wait sleeps no longer than that.
long host_console_key_timeout_us(void);

// Provided by the host (boot.cpp): set once a quit signal arrived in a local call, and
// the hook the console calls when its terminal went away.
extern volatile int host_quit_requested;
void host_console_lost(void);
