// host_main: reads the machine's settings, attaches the caller's links and the sysop's
// console, binds the PC's clock, idle wait and exit to Linux, turns the BBS's signals into
// a hang-up or the sysop's quit key, boots the PC and runs the program (the door) on it.
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <strings.h>
#include <unistd.h>

#include "host/clock.h"
#include "host/console.h"
#include "host/keys.h"
#include "host/host.h"
#include "host/link.h"
#include "host/link_impl.h"  // host_link_listen_port: the port a listen: link bound
#include "host/random.h"
#include "host/settings.h"
#include "pc/pc.h"

volatile int host_quit_requested;

namespace {
const HostProgramInfo* program_info;  // the program the host runs, for its messages
constexpr uint16_t KEY_F9 = 0x4300;  // the sysop's quit key

bool local_call;                   // no caller on a line: signals end the door as F9 does
const HostSettings* settings;      // the machine's settings, once read
volatile sig_atomic_t running;     // the machine runs: signals no longer end us at once
volatile sig_atomic_t quit_keys;   // quit signals not yet turned into F9
volatile sig_atomic_t waiting_for_call;  // a listen: link waits for its call
volatile sig_atomic_t wait_stopped;      // the sysop ended that wait (F9, Ctrl+C)
termios saved_wait_tio;                  // the console's modes before the wait
volatile sig_atomic_t saved_wait_fd = -1;
int sig_pipe[2] = {-1, -1};        // wakes the idle wait when a signal arrived
volatile sig_atomic_t sig_pending; // a byte may wait in sig_pipe

void on_quit_signal(int sig) {
    int saved = errno;
    if (!running && sig == SIGINT && waiting_for_call) {
        // The sysop's Ctrl+C while a listening port waits: the wait ends and says so.
        wait_stopped = 1;
        host_link_hangup_all();
        errno = saved;
        return;
    }
    if (!running) {
        // Still attaching links (a listening port may wait for its call): nothing of the
        // door has run, so there is nothing to save.
        host_link_hangup_all();
        if (saved_wait_fd >= 0) tcsetattr(saved_wait_fd, TCSANOW, &saved_wait_tio);
        host_console_emergency_restore();
        _exit(1);
    }
    pc_request_stop();  // a long file read ends, so that the door gets to its key wait
    if (local_call) {
        host_quit_requested = 1;
        quit_keys = quit_keys + 1;
    } else {
        host_link_hangup_all();  // the door's next key wait sees carrier gone and ends
    }
    sig_pending = 1;
    if (sig_pipe[1] >= 0) (void)!write(sig_pipe[1], "", 1);
    errno = saved;
}

void on_crash(int sig) {
    host_console_emergency_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking read at the logon prompt must see it
    for (int sig : {SIGHUP, SIGTERM, SIGPIPE, SIGINT}) sigaction(sig, &sa, nullptr);
    struct sigaction crash{};
    crash.sa_handler = on_crash;
    sigemptyset(&crash.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &crash, nullptr);
}

// The device that turns quit signals into the sysop's quit key on the main line.
// The pipe is read only when a signal wrote to it: the machine pumps its devices at every
// status poll, and a read there per poll would be a system call for nothing.
void signal_pump(void*) {
    if (sig_pending) {
        sig_pending = 0;  // before the read: a signal after it leaves its byte for the next pump
        char buf[64];
        while (read(sig_pipe[0], buf, sizeof buf) > 0) {
        }
    }
    while (quit_keys > 0 && pc_kbd_push(KEY_F9)) quit_keys = quit_keys - 1;
}

int signal_poll_fd(void*) { return sig_pipe[0]; }

// A serial port's carrier shows in its modem lines, which no descriptor announces: while
// one is attached, an idle wait ends each second so that the port looks at them.
uint64_t modem_next_due(void*) {
    if (!host_links_watch_modem()) return PC_NEVER;
    return pc_host.clock_us() + (uint64_t)(1000000.0 * pc_config.clock_speed);
}

[[noreturn]] void host_exit(int code) {
    host_link_close_all();
    host_console_close(code);
    std::fflush(nullptr);
    std::exit(code);
}

// The machine's service that binds a COM port to a socket the BBS handed over (the
// handle of a DOOR32.SYS). Only a port left at its default is rebound: a setting the
// sysop gave wins, and a local call keeps its ports alone.
int attach_socket(int com, int fd) {
    if (local_call || settings->com[com - 1].given) return PC_ATTACH_REFUSED;
    return host_link_take_socket(pc_com_line[com - 1], fd) ? PC_ATTACH_OK : PC_ATTACH_NOT_SOCKET;
}

// stderr is the same terminal as the caller's line on stdin or stdout.
bool stderr_on_stdio_terminal() {
    struct stat err, st;
    if (!isatty(STDERR_FILENO) || fstat(STDERR_FILENO, &err) != 0) return false;
    for (int fd = 0; fd <= 1; fd++)
        if (isatty(fd) && fstat(fd, &st) == 0 && st.st_rdev == err.st_rdev) return true;
    return false;
}

bool is_stdio_link(const HostLinkSpec& s) {
    return s.kind == HostLinkSpec::STDIO || (s.kind == HostLinkSpec::FD && (s.fd == 0 || s.fd == 1));
}

// While a listen: link waits for its call, the sysop is told what it waits for, and F9 on
// the console's terminal (or Ctrl+C) ends the wait. The link waits on its own; this watcher
// runs beside it until the call is taken or the wait ended.
struct CallWait {
    int com;                 // 1-4
    const HostLinkSpec* link_spec;
    int in_fd = -1, out_fd;  // the console's terminal, or -1 and stderr
    int tty_fd = -1;         // the terminal whose modes were changed for the wait
    int stop_pipe[2] = {-1, -1};
    termios saved{};
    bool saved_ok = false;
    std::thread watcher;
    char where[300] = "";    // ADDR:PORT as bound
};

void wait_say(const CallWait& w, const char* fmt, const char* arg) {
    char line[512];
    int n = std::snprintf(line, sizeof line, fmt, arg);
    if (n > 0) (void)!write(w.out_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

void wait_watch(CallWait* w) {
    // The port is known once the link has bound it (port 0 lets the kernel choose).
    int port = 0;
    for (int i = 0; i < 400 && !(port = host_link_listen_port()); i++) {
        pollfd p{w->stop_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 5) > 0) return;
    }
    const char* addr = w->link_spec->host;
    bool v6 = std::strchr(addr, ':') != nullptr;
    std::snprintf(w->where, sizeof w->where, "%s%s%s:%d", v6 ? "[" : "", addr[0] ? addr : "*", v6 ? "]" : "",
                  port ? port : std::atoi(w->link_spec->port));
    char text[400];
    std::snprintf(text, sizeof text, "COM%d waiting for a call on %s; %s", w->com, w->where,
                  w->in_fd >= 0 ? "F9 or Ctrl+C stops waiting" : "Ctrl+C stops waiting");
    char line[420];
    std::snprintf(line, sizeof line, "%s: %s", program_info->name, text);
    wait_say(*w, "%s\r\n", line);
    uint8_t in[64];
    size_t len = 0;
    for (;;) {
        pollfd p[2] = {{w->stop_pipe[0], POLLIN, 0}, {w->in_fd, POLLIN, 0}};
        int r = poll(p, w->in_fd >= 0 ? 2 : 1, len ? 30 : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[0].revents & POLLIN)) return;
        if (r > 0 && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p[1].revents & POLLIN)) w->in_fd = -1;
        if (r > 0 && (p[1].revents & POLLIN)) {
            ssize_t k = read(w->in_fd, in + len, sizeof in - len);
            if (k <= 0) {
                w->in_fd = -1;
                continue;
            }
            len += (size_t)k;
        }
        // Keys as the console decodes them; a lone Esc waits out the escape delay.
        size_t at = 0;
        while (at < len) {
            uint16_t key;
            size_t used = host_key_decode(in + at, len - at, r == 0, &key);
            if (used == 0) break;
            at += used;
            if (key == KEY_F9) {
                wait_stopped = 1;
                host_link_hangup_all();
                return;
            }
        }
        std::memmove(in, in + at, len - at);
        len -= at;
        if (len == sizeof in) len = 0;
    }
}

void wait_begin(CallWait* w, int com, const HostLinkSpec* link_spec, const HostConsoleSpec& cs) {
    w->com = com;
    w->link_spec = link_spec;
    w->where[0] = 0;
    w->saved_ok = false;
    w->in_fd = cs.in_fd;
    w->out_fd = cs.out_fd >= 0 ? cs.out_fd : STDERR_FILENO;
    if (pipe2(w->stop_pipe, O_CLOEXEC) != 0) w->stop_pipe[0] = w->stop_pipe[1] = -1;
    // Keys one by one without echo; Ctrl+C still raises SIGINT.
    if (w->in_fd >= 0 && tcgetattr(w->in_fd, &w->saved) == 0) {
        w->saved_ok = true;
        termios t = w->saved;
        t.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(w->in_fd, TCSANOW, &t);
        w->tty_fd = w->in_fd;
        saved_wait_tio = w->saved;
        saved_wait_fd = w->in_fd;
    }
    waiting_for_call = 1;
    if (w->stop_pipe[0] >= 0) w->watcher = std::thread(wait_watch, w);
}

void wait_end(CallWait* w) {
    waiting_for_call = 0;
    if (w->watcher.joinable()) {
        (void)!write(w->stop_pipe[1], "", 1);
        w->watcher.join();
    }
    for (int fd : w->stop_pipe)
        if (fd >= 0) close(fd);
    saved_wait_fd = -1;
    if (w->saved_ok) tcsetattr(w->tty_fd, TCSANOW, &w->saved);
    if (wait_stopped) {
        char line[420];
        std::snprintf(line, sizeof line, "%s: stopped waiting for a call on %s; no call was taken", program_info->name,
                      w->where[0] ? w->where : "its port");
        wait_say(*w, "%s\r\n", line);
    }
}

// One line on stderr before the machine runs; the result is the exit code.
__attribute__((format(printf, 1, 2))) int setup_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "%s: ", program_info->name);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    return 1;
}

// The sysop's console that the settings ask for, on stdin/stdout or a terminal device, into
// *cs; 0, or the exit code after a one-line message when the choice cannot work.
int console_spec(const HostSettings& hs, bool stdio_link, HostConsoleSpec* cs) {
    bool tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    switch (hs.console) {
    case HOST_CONSOLE_AUTO:
        if (tty && !stdio_link) cs->in_fd = STDIN_FILENO, cs->out_fd = STDOUT_FILENO;
        break;
    case HOST_CONSOLE_NONE:
        break;
    case HOST_CONSOLE_TTY:
        if (!tty) return setup_error("DOORPC_CONSOLE=tty: stdin and stdout are not a terminal");
        if (stdio_link)
            return setup_error("DOORPC_CONSOLE=tty: stdin and stdout carry the caller's line; "
                               "give the console a terminal device path");
        cs->in_fd = STDIN_FILENO;
        cs->out_fd = STDOUT_FILENO;
        break;
    case HOST_CONSOLE_PATH: {
        int fd = open(hs.console_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !isatty(fd))
            return setup_error("DOORPC_CONSOLE=%s: %s", hs.console_path, std::strerror(errno));
        cs->in_fd = cs->out_fd = fd;
        cs->own_fds = true;
        break;
    }
    }
    return 0;
}
// Opens the caller's links COM1-COM4 as the settings name them, waiting for a call on a
// listen: link. -1 when they are open; otherwise the program's exit code (0: the wait was
// stopped, 1: a link could not be opened), every link closed again.
int open_links(HostSettings& hs, const HostConsoleSpec& cs) {
    for (int i = 0; i < 4; i++) {
        if (hs.com[i].kind == HostLinkSpec::NONE) continue;
        PcLine line{};
        char why[256] = "";
        static CallWait wait;
        bool listen = hs.com[i].kind == HostLinkSpec::LISTEN;
        if (listen) wait_begin(&wait, i + 1, &hs.com[i], cs);
        bool ok = host_link_open(hs.com[i], &line, why, sizeof why);
        if (listen) wait_end(&wait);
        if (wait_stopped) {
            host_link_close_all();
            return 0;
        }
        if (!ok) {
            host_link_close_all();
            std::fprintf(stderr, "%s: COM%d: %s\n", program_info->name, i + 1, why[0] ? why : "cannot open the link");
            return 1;
        }
        pc_com_attach(i + 1, line);
    }
    return -1;
}

// Opens the sysop's console; an automatic choice without a usable terminal runs headless.
// -1 when it is open; otherwise the program's exit code, every link closed.
int open_console(const HostSettings& hs, HostConsoleSpec* cs, char* err, size_t err_size) {
    if (!host_console_open(*cs, err, err_size)) {
        if (hs.console == HOST_CONSOLE_AUTO) {
            *cs = HostConsoleSpec{};  // no usable terminal: run headless
            host_console_open(*cs, err, err_size);
        } else {
            host_link_close_all();
            std::fprintf(stderr, "%s: DOORPC_CONSOLE: %s\n", program_info->name, err);
            return 1;
        }
    }
    return -1;
}
}  // namespace

void host_console_lost(void) {
    // The sysop's terminal is gone: a local call has no one left to play it.
    if (local_call) {
        host_quit_requested = 1;
        quit_keys = quit_keys + 1;
    }
}

int host_main(int argc, char** argv, const HostProgramInfo& info, HostProgram program) {
    // One malloc arena: the call's watcher thread allocates little and briefly, and an
    // arena of its own would stay in memory for the whole call.
    mallopt(M_ARENA_MAX, 1);
    static HostSettings hs;
    static HostArgs args;
    program_info = &info;
    args.program = info.name;
    char err[512];
    if (!host_args_parse(argc, argv, &args, err, sizeof err)) return setup_error("%s", err);
    if (args.help) {
        host_usage(stdout, info.name, info.purpose);
        return 0;
    }
    if (args.version) {
        std::printf("%s\n", host_version(info.name, info.version));
        return 0;
    }
    if (!host_settings_read(&hs, &pc_config, err, sizeof err, &args)) return setup_error("%s", err);
    // The door's command line is what follows the machine's options, behind the program's
    // name, as a DOS emulator hands its program the rest of its own command line.
    argv[args.door_first - 1] = argv[0];
    argv += args.door_first - 1;
    argc -= args.door_first - 1;
    // --check reads the door's files and starts no call: no port is opened or waited on, and
    // its report stays plain text on stderr rather than in the console's screen.
    bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    if (check) hs.console = HOST_CONSOLE_NONE;
    settings = &hs;

    bool any_link = false, stdio_link = false;
    for (const HostLinkSpec& s : hs.com) {
        any_link |= s.kind != HostLinkSpec::NONE;
        stdio_link |= is_stdio_link(s);
    }
    local_call = (argc > 2 && strcasecmp(argv[2], "LOCAL") == 0) || !any_link || check;
    if (local_call) stdio_link = false;  // a local call leaves the ports alone

    // The console: decided before any link waits for a call, so a bad choice ends here.
    HostConsoleSpec cs;
    if (int failed = console_spec(hs, stdio_link, &cs)) return failed;
    cs.stdin_is_line = stdio_link;
    cs.stderr_is_line = stdio_link && stderr_on_stdio_terminal();

    if (pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return setup_error("cannot make a pipe: %s", std::strerror(errno));
    // The cards come from the kernel's random numbers; without them no call may start (a
    // reproducible game from a seed needs none).
    bool have_random = host_random_open(err, sizeof err);
    if (!have_random && pc_config.seed < 0) return setup_error("%s", err);
    install_signals();

    if (!local_call) {
        if (int code = open_links(hs, cs); code >= 0) return code;
    }

    if (int code = open_console(hs, &cs, err, sizeof err); code >= 0) return code;

    pc_host.clock_us = host_clock_us;
    pc_host.wait = host_wait;
    pc_host.exit = host_exit;
    pc_host.local_time_of_day = host_local_time_of_day;
    pc_host.com_attach_socket = attach_socket;
    pc_host.random_bytes = have_random ? host_random_bytes : nullptr;
    host_console_bind();
    host_clock_start(pc_config.clock_speed);
    pc_boot();
    host_console_attach();
    pc_add_device(PcDeviceHooks{signal_pump, nullptr, signal_poll_fd, nullptr, modem_next_due});
    running = 1;
    if (quit_keys > 0) signal_pump(nullptr);
    pc_exit(program(argc, argv));
}
