// Inside the sysop's console: its one record and what console.cpp (the ncurses device,
// drawing, keys, opening and closing) and console_dos.cpp (DOS standard output, error and
// line input, the sysop's shell) share.
#pragma once
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#define NCURSES_WIDECHAR 1
#include <ncurses.h>

#include "host/console.h"

namespace host_con {
enum { ROWS = 25, COLS_PC = 80, CELLS = ROWS * COLS_PC, IN_MAX = 64, TRANSCRIPT_MAX = 8192 };
constexpr uint64_t ESC_DELAY_US = 25000;  // a lone ESC is Esc after this long
constexpr uint64_t RENDER_US = 20000;     // busy output is drawn at most this often
constexpr uint64_t READ_US = 1000;        // the terminal is read at most this often
constexpr uint64_t NOTICE_US = 8000000;   // the notice about a small terminal stays this long

struct Console {
    bool curses;                     // ncurses runs on the terminal
    bool lost;                       // the terminal went away
    HostConsoleSpec conf;
    FILE* in_fp;
    FILE* out_fp;
    SCREEN* screen;
    int colors;                      // 16, 8 or 0 (no colour)
    uint8_t shadow_mode;
    bool shadow_valid;               // shadow holds what was last drawn
    int cursor_row, cursor_col;      // as last drawn; -1 hidden
    uint64_t last_render;
    size_t in_len;                   // bytes in `in`
    uint64_t in_time;                // when bytes last arrived
    uint64_t last_read;              // when the terminal was last looked at
    size_t transcript_len;
    size_t kept_len;
    bool stdin_eof;
    termios saved_tio;               // the terminal's modes before we came
    bool saved_tio_ok;
    size_t restore_len;
    bool told_small;                 // the sysop was told the terminal is too small
    uint64_t notice_until;           // the notice shows until then (wall clock)
    bool notice_on;                  // the notice is drawn over the last row
    // The buffers come last: nothing reads them past their lengths (or an invalid shadow),
    // so a reset clears only what is above, and a door without a console never brings
    // their 20 KB into memory.
    uint8_t shadow[CELLS * 2];       // video memory as last drawn
    uint8_t in[IN_MAX];              // terminal bytes not yet a whole key
    char transcript[TRANSCRIPT_MAX]; // DOS output, for the end of a failed start
    char kept[TRANSCRIPT_MAX];       // DOS standard error: shown again after every end
    char restore_seq[128];           // leave the alternate screen, show the cursor
};
extern Console con;
extern volatile sig_atomic_t resized;  // SIGWINCH came: the screen is sized again at the next draw

void write_all(int fd, const char* s, size_t n);
// DOS text (code page 437) as UTF-8 on a cooked terminal: line ends, tabs and backspaces
// are kept, BEL only when `bell`, other control bytes are left out.
// crlf: a line end goes out as CR LF, whatever the terminal's output modes are just then.
void write_cp437(int fd, const char* s, size_t n, bool bell, bool crlf = false);
// DOS text for the caller's own terminal, in its code page as it is; a line end goes out
// as CR LF, since the line is raw for the call.
void write_crlf(int fd, const char* s, size_t n);
// DOS text for a stderr that is no terminal (a BBS's log): the bytes as they are, but for
// the mark 254 that starts a start-up message's line, written as U+25A0 when the locale's
// character set is UTF-8 (a log read in UTF-8 shows the byte as a replacement character).
void write_log(int fd, const char* s, size_t n);
void transcript_add(const char* s, size_t n);  // DOS output kept for the end of a failed start
void render();  // draws what changed in video memory since the last time, and the BIOS cursor

// The DOS console hooks (console_dos.cpp), bound by host_console_bind.
void con_write(const char* s, size_t n);
void con_error(const char* s, size_t n);
size_t con_read_line(char* buf, size_t size);
int con_run_shell(void);
}  // namespace host_con
