// The wait for a call on a listen: link, as the sysop sees it. The link waits on its own
// (host_link_open blocks in accept); a watcher thread runs beside it until the call is
// taken or the wait stopped: it says what the port waits for, and F9 on the console's
// terminal stops the wait, as Ctrl+C does through the signal handler.
#include "host/call_wait.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "host/keys.h"
#include "host/link_impl.h"  // host_link_listen_port: the port a listen: link bound

volatile sig_atomic_t host_call_wait_stopped;

namespace {
constexpr uint16_t KEY_F9 = 0x4300;

struct CallWait {
    int com;                 // 1-4
    const HostLinkSpec* link_spec;
    int in_fd = -1, out_fd;  // the console's terminal, or -1 and stderr
    int tty_fd = -1;         // the terminal whose modes were changed for the wait
    int stop_pipe[2] = {-1, -1};  // wakes the watcher when the wait is over
    termios saved{};
    bool saved_ok = false;
    pthread_t watcher{};
    bool watching = false;   // the watcher runs (to be joined)
    void* stack = nullptr;   // its stack, mapped for the wait (WATCH_STACK_SIZE)
    char where[300] = "";    // ADDR:PORT as bound
    const char* program;     // the program's name, at the start of each line said
};
CallWait wait;
// The watcher's stack, with a guard page below it: mapped for the wait and unmapped after
// it, where a stack from the C library would stay cached, its pages resident, for the call.
constexpr size_t WATCH_GUARD = 4096, WATCH_STACK_SIZE = 64 * 1024;
volatile sig_atomic_t waiting;        // a listen: link waits for its call
termios saved_tio;                    // the terminal's modes before the wait, for a signal
volatile sig_atomic_t saved_fd = -1;  // ... and its descriptor, -1 for none

// Stops the wait: the link's accept gives up, and the open fails.
void stop_waiting() {
    host_call_wait_stopped = 1;
    host_link_hangup_all();
}

// One line to the sysop: the program's name, then the text (fmt with arg).
void say(const char* fmt, const char* arg) {
    char text[420], line[512];
    std::snprintf(text, sizeof text, fmt, arg);
    int n = std::snprintf(line, sizeof line, "%s: %s\r\n", wait.program, text);
    if (n > 0) (void)!write(wait.out_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

void watch(CallWait* w);

void* watch_thread(void* w) {
    watch(static_cast<CallWait*>(w));
    return nullptr;
}

// Starts the watcher on a stack of its own; false when it cannot be started.
bool start_watcher(CallWait* w) {
    void* map = mmap(nullptr, WATCH_GUARD + WATCH_STACK_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return false;
    pthread_attr_t attr;
    bool ok = mprotect(map, WATCH_GUARD, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0;
    if (ok) {
        ok = pthread_attr_setstack(&attr, static_cast<char*>(map) + WATCH_GUARD, WATCH_STACK_SIZE) == 0 &&
             pthread_create(&w->watcher, &attr, watch_thread, w) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!ok) {
        munmap(map, WATCH_GUARD + WATCH_STACK_SIZE);
        return false;
    }
    w->stack = map;
    return true;
}

void watch(CallWait* w) {
    // The port is known once the link has bound it (port 0 lets the kernel choose).
    int port = 0;
    for (int i = 0; i < 400 && !(port = host_link_listen_port()); i++) {
        pollfd p{w->stop_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 5) > 0) return;
    }
    const char* addr = w->link_spec->host.c_str();
    bool v6 = std::strchr(addr, ':') != nullptr;
    std::snprintf(w->where, sizeof w->where, "%s%s%s:%d", v6 ? "[" : "", addr[0] ? addr : "*", v6 ? "]" : "",
                  port ? port : std::atoi(w->link_spec->port));
    char text[400];
    std::snprintf(text, sizeof text, "COM%d waiting for a call on %s; %s", w->com, w->where,
                  w->in_fd >= 0 ? "F9 or Ctrl+C stops waiting" : "Ctrl+C stops waiting");
    say("%s", text);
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
                stop_waiting();
                return;
            }
        }
        std::memmove(in, in + at, len - at);
        len -= at;
        if (len == sizeof in) len = 0;
    }
}
}  // namespace

void host_call_wait_begin(int com, const HostLinkSpec& spec, const HostConsoleSpec& cs, const char* program) {
    CallWait* w = &wait;
    w->program = program;
    w->com = com;
    w->link_spec = &spec;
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
        saved_tio = w->saved;
        saved_fd = w->in_fd;
    }
    waiting = 1;
    w->watching = w->stop_pipe[0] >= 0 && start_watcher(w);
}

void host_call_wait_end(void) {
    CallWait* w = &wait;
    waiting = 0;
    if (w->watching) {
        (void)!write(w->stop_pipe[1], "", 1);
        pthread_join(w->watcher, nullptr);
        munmap(w->stack, WATCH_GUARD + WATCH_STACK_SIZE);
        w->watching = false;
        w->stack = nullptr;
    }
    for (int& fd : w->stop_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    saved_fd = -1;
    if (w->saved_ok) tcsetattr(w->tty_fd, TCSANOW, &w->saved);
    if (host_call_wait_stopped)
        say("stopped waiting for a call on %s; no call was taken", w->where[0] ? w->where : "its port");
}

bool host_call_wait_interrupt(int sig) {
    if (sig != SIGINT || !waiting) return false;
    stop_waiting();  // the sysop's Ctrl+C: the wait ends and says so
    return true;
}

void host_call_wait_restore(void) {
    if (saved_fd >= 0) tcsetattr(saved_fd, TCSANOW, &saved_tio);
}
