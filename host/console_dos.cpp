// The sysop's console as DOS's standard devices: output through the BIOS teletype (or to
// stderr when headless), standard error kept for after the screen is given back, buffered
// line input on the screen or from stdin, and Alt+D's shell on the console's terminal.
#include "host/console_impl.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "host/shell.h"
#include "pc/pc.h"

namespace host_con {
// ---- DOS standard output and input ----------------------------------------------------
static void teletype(uint8_t ch) {
    PcRegs r{};
    r.h.ah = 0x0E;
    r.h.al = ch;
    r.h.bh = 0;
    r.h.bl = 0x07;
    pc_int(0x10, &r);
}

void con_write(const char* s, size_t n) {
    if (!con.curses || con.lost) {
        // A BBS's log gets DOS's bytes as they are; a terminal gets them readable, unless
        // it is the caller's own, whose terminal reads code page 437. A terminal on stderr
        // may be the caller's raw line just now: end lines with CR LF.
        if (con.conf.stderr_is_line)
            write_crlf(STDERR_FILENO, s, n);
        else if (isatty(STDERR_FILENO))
            write_cp437(STDERR_FILENO, s, n, true, true);
        else
            write_log(STDERR_FILENO, s, n);
        return;
    }
    transcript_add(s, n);
    for (size_t i = 0; i < n; i++) {
        if (s[i] == 7) {
            beep();
            continue;
        }
        // The door's text-mode stdout ends lines with CR LF, as DOS's C library writes them.
        if (s[i] == '\n') teletype('\r');
        teletype((uint8_t)s[i]);
    }
}

// True when stderr is the console's own terminal (then what is shown there is enough).
static bool stderr_is_console() {
    struct stat a, b;
    return fstat(STDERR_FILENO, &a) == 0 && fstat(con.conf.out_fd, &b) == 0 && S_ISCHR(a.st_mode) &&
           S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// DOS standard error, the sysop's reports (host paths among them): on the screen now, kept
// for after the screen is given back, and on a stderr that is not this terminal (a BBS's
// log) at once; never on a stderr that is the caller's line (the sysop log has them too).
void con_error(const char* s, size_t n) {
    if (!con.curses || con.lost) {
        if (!con.conf.stderr_is_line) con_write(s, n);
        return;
    }
    con_write(s, n);
    size_t room = TRANSCRIPT_MAX - con.kept_len;
    size_t k = n < room ? n : room;
    std::memcpy(con.kept + con.kept_len, s, k);
    con.kept_len += k;
    if (stderr_is_console() || con.conf.stderr_is_line) return;
    if (isatty(STDERR_FILENO))
        write_cp437(STDERR_FILENO, s, n, false, true);
    else
        write_log(STDERR_FILENO, s, n);
}

static uint16_t read_key() {
    PcRegs r{};
    r.h.ah = 0x00;
    pc_int(0x16, &r);
    return r.x.ax;
}

// DOS buffered line input on the local screen: echo, Backspace, Esc cancels the line.
static size_t curses_read_line(char* buf, size_t size) {
    size_t len = 0;
    for (;;) {
        uint16_t key = read_key();
        if (host_quit_requested) pc_exit(0);
        uint8_t ascii = (uint8_t)key;
        if (ascii == 0x0D) {
            teletype('\r');
            teletype('\n');
            transcript_add(buf, len);
            transcript_add("\n", 1);
            break;
        }
        if (ascii == 0x08) {
            if (len > 0) {
                len--;
                teletype('\b');
                teletype(' ');
                teletype('\b');
            }
        } else if (ascii == 0x1B) {
            len = 0;
            teletype('\\');
            teletype('\r');
            teletype('\n');
        } else if (ascii >= 0x20 && ascii != 0x7F && !(ascii == 0xE0 && key >> 8)) {
            // (E0h with a scan code is a grey key of the enhanced keyboard, not alpha)
            if (len + 1 < size) {
                buf[len++] = (char)ascii;
                teletype(ascii);
            } else {
                beep();  // the line is full
            }
        }
    }
    buf[len] = 0;
    return len;
}

// A line from stdin when it is the sysop's. Input that has ended cannot answer a prompt
// again, so end of input ends the program instead of asking for ever.
static size_t stdin_read_line(char* buf, size_t size) {
    size_t len = 0;
    bool got = false;
    while (!con.stdin_eof && !con.conf.stdin_is_line) {
        char c;
        ssize_t r = read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) {
            if (host_quit_requested) pc_exit(0);
            continue;
        }
        if (r <= 0) {
            con.stdin_eof = true;
            break;
        }
        got = true;
        if (c == '\n') break;
        if (c == '\r') continue;
        if (len + 1 < size) buf[len++] = c;
    }
    buf[len] = 0;
    if (!got) {
        write_all(STDERR_FILENO, "\n", 1);
        pc_exit(1);
    }
    return len;
}

size_t con_read_line(char* buf, size_t size) {
    if (size == 0) return 0;
    if (con.curses && !con.lost) return curses_read_line(buf, size);
    return stdin_read_line(buf, size);
}

// The sysop's shell on the console's terminal, with the screen handed over and back.
int con_run_shell(void) {
    if (!con.curses || con.lost) return -1;
    render();
    curs_set(1);
    wrefresh(stdscr);
    keypad(stdscr, FALSE);
    // The shell starts below the notice on the same screen, as under DOS.
    def_prog_mode();
    reset_shell_mode();

    struct sigaction ign{}, old_int{}, old_quit{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGQUIT, &ign, &old_quit);
    int status = -1;
    const char* sh = std::getenv("SHELL");
    if (!sh || !*sh) sh = "/bin/sh";
    std::vector<char*> env = host_shell_environment(environ);
    int fd_limit = host_fd_limit();
    pid_t pid = fork();
    if (pid == 0) {
        int fd_in = con.conf.in_fd, fd_out = con.conf.out_fd;
        if (con.conf.own_fds) {  // a terminal of its own: make it the shell's
            setsid();
            ioctl(fd_in, TIOCSCTTY, 0);
        }
        dup2(fd_in, STDIN_FILENO);
        dup2(fd_out, STDOUT_FILENO);
        dup2(fd_out, STDERR_FILENO);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGTSTP})
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        host_close_above_stderr(fd_limit);
        char* argv[2] = {const_cast<char*>(sh), nullptr};
        execve(sh, argv, env.data());
        char sh_name[] = "sh";
        argv[0] = sh_name;
        execve("/bin/sh", argv, env.data());
        _exit(127);
    }
    if (pid > 0) {
        int st;
        pid_t w;
        while ((w = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
        if (w == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);

    // A job-control shell may leave the terminal with its own process group in front.
    if (!con.conf.own_fds) {
        struct sigaction old_ttou{};
        sigaction(SIGTTOU, &ign, &old_ttou);
        tcsetpgrp(con.conf.in_fd, getpgrp());
        sigaction(SIGTTOU, &old_ttou, nullptr);
    }
    reset_prog_mode();
    keypad(stdscr, TRUE);
    clearok(curscr, TRUE);
    con.shadow_valid = false;
    resized = 1;  // the sysop may have resized the window meanwhile
    render();
    return pid > 0 ? status : -1;
}
}  // namespace host_con
