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
#include <strings.h>
#include <unistd.h>

#include "host/call_wait.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/host.h"
#include "host/link.h"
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
int sig_pipe[2] = {-1, -1};        // wakes the idle wait when a signal arrived
volatile sig_atomic_t sig_pending; // a byte may wait in sig_pipe

// The door serves a caller on a line: a port it has opened has a link with carrier.
bool door_on_line() {
    for (int com = 1; com <= 4; com++)
        if (pc_com_in_use(com) && host_link_carrier(pc_com_line[com - 1])) return true;
    return false;
}

void on_quit_signal(int sig) {
    int saved = errno;
    if (!running && host_call_wait_interrupt(sig)) {
        errno = saved;
        return;
    }
    if (!running) {
        // Still attaching links (a listening port may wait for its call): nothing of the
        // door has run, so there is nothing to save.
        host_link_hangup_all();
        host_call_wait_restore();
        host_console_emergency_restore();
        _exit(1);
    }
    pc_request_stop();  // a long file read ends, so that the door gets to its key wait
    // A call on a line ends as a hang-up: the door's next key wait sees carrier gone. Any
    // other ends as the sysop's quit key, also when links are open but the door took the
    // call as local (its drop file said so and no caller was on the line).
    bool on_line = !local_call && door_on_line();
    if (!local_call) host_link_hangup_all();
    if (!on_line) {
        host_quit_requested = 1;
        quit_keys = quit_keys + 1;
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

bool is_stdio_link(const HostLinkSpec& s) {
    return s.kind == HostLinkSpec::STDIO || (s.kind == HostLinkSpec::FD && (s.fd == 0 || s.fd == 1));
}

int console_spec(const HostSettings& hs, bool stdio_link, HostConsoleSpec* cs);

// The machine's service that binds a COM port to a handle the BBS handed over (the
// handle of a DOOR32.SYS), by the links' policy. When that was the caller's line on the
// terminal that started the door, the caller has left that terminal: an automatic console
// takes it now, as it would have for a caller on any other transport.
int attach_handle(int com, int kind, int32_t handle) {
    int result = host_link_attach_handed_over(settings->com[com - 1], pc_com_line[com - 1], kind, handle, local_call);
    if (result != PC_ATTACH_OK || !is_stdio_link(settings->com[com - 1])) return result;
    if (settings->console != HOST_CONSOLE_AUTO || host_console_active()) return result;
    for (int i = 0; i < 4; i++)
        if (i != com - 1 && is_stdio_link(settings->com[i])) return result;  // still a caller's
    HostConsoleSpec cs;
    if (console_spec(*settings, false, &cs) == 0) host_console_open_late(cs);
    return result;
}

// stderr is the caller's line: a pty launcher puts the caller on 0, 1 and 2, an
// inetd-style one the caller's socket.
bool stderr_on_line(const HostSettings& hs) {
    for (const HostLinkSpec& s : hs.com)
        if (host_link_shares_file(s, STDERR_FILENO)) return true;
    return false;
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
        int fd = open(hs.console_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !isatty(fd))
            return setup_error("DOORPC_CONSOLE=%s: %s", hs.console_path.c_str(), std::strerror(errno));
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
        bool listen = hs.com[i].kind == HostLinkSpec::LISTEN;
        if (listen) host_call_wait_begin(i + 1, hs.com[i], cs, program_info->name);
        bool ok = host_link_open(hs.com[i], &line, why, sizeof why);
        if (listen) host_call_wait_end();
        if (host_call_wait_stopped) {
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
    program_info = &info;
    char err[512];
    if (int code = host_start(&argc, &argv, &hs, info); code >= 0) return code;
    // Started by hand with nothing to run: the usage line, then the door's own complaint.
    if (argc < 2) std::fputs("Usage: qvbj [OPTION]... DOORCFG [LOCAL | IRQ]   (qvbj --help lists the options)\n", stderr);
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
    cs.stderr_is_line = !local_call && stderr_on_line(hs);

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
    pc_host.com_attach_handle = attach_handle;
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
