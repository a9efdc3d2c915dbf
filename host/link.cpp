// The caller's links: parsing a DOORPC_COMn value, the registry of open links, and the
// line ops the UART and FOSSIL models call (gathered output, carrier, DTR hang-up).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/link_impl.h"

// ---------------------------------------------------------------------------------------
// The system calls on the caller's descriptors.
// ---------------------------------------------------------------------------------------

static long sys_read(int fd, void* buf, size_t n) { return read(fd, buf, n); }
static long sys_recv(int fd, void* buf, size_t n, int flags) { return recv(fd, buf, n, flags); }
static long sys_write(int fd, const void* buf, size_t n) { return write(fd, buf, n); }
static long sys_send(int fd, const void* buf, size_t n, int flags) { return send(fd, buf, n, flags); }
static int sys_poll(pollfd* fds, nfds_t n, int timeout_ms) { return poll(fds, n, timeout_ms); }
static int sys_accept(int fd, int flags) { return accept4(fd, nullptr, nullptr, flags); }
static int sys_connect(int fd, const sockaddr* addr, socklen_t len) { return connect(fd, addr, len); }
static int sys_ioctl(int fd, unsigned long request, int* arg) { return ioctl(fd, request, arg); }

static const HostLinkSyscalls link_sys_real = {
    sys_read, sys_recv, sys_write, sys_send, sys_poll, sys_accept, sys_connect, sys_ioctl,
};
HostLinkSyscalls link_sys = link_sys_real;
long link_stall_ms = LINK_STALL_MS;

void host_link_sys_reset(void) {
    link_sys = link_sys_real;
    link_stall_ms = LINK_STALL_MS;
}

static HostLink link_table[LINK_MAX];
static volatile sig_atomic_t link_hup;  // set by a signal: every link has lost carrier

static const char link_accepted[] =
    "expected stdio, fd:N, tcp:HOST:PORT, listen:[ADDR:]PORT, tty:PATH or none, "
    "optionally followed by ,telnet and ,irq=N (N 1-15)";

void link_err(char* err, size_t err_size, const char* fmt, ...) {
    if (!err || err_size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
}

// ---------------------------------------------------------------------------------------
// Parsing.
// ---------------------------------------------------------------------------------------

// A decimal number of 1 to 9 digits, nothing else; -1 when it is not one.
static long link_number(const char* s, size_t len) {
    if (len == 0 || len > 9) return -1;
    long v = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Splits HOST:PORT at the last colon; a host may be an IPv6 address in brackets (or, since
// the port is always last, a bare one). An empty host is allowed only when `host_optional`.
static bool link_host_port(const char* s, size_t len, bool host_optional, long min_port,
                           HostLinkSpec* conf) {
    const char* colon = nullptr;
    for (size_t i = 0; i < len; i++)
        if (s[i] == ':') colon = s + i;
    const char* port = s;
    size_t host_len = 0;
    if (colon) {
        port = colon + 1;
        host_len = (size_t)(colon - s);
    } else if (!host_optional) {
        return false;
    }
    size_t port_len = len - (size_t)(port - s);
    long p = link_number(port, port_len);
    if (p < min_port || p > 65535) return false;
    const char* host = s;
    if (host_len >= 2 && host[0] == '[' && host[host_len - 1] == ']') {
        host++;
        host_len -= 2;
    } else if (colon && memchr(host, '[', host_len)) {
        return false;
    }
    if (host_len == 0 && (colon || !host_optional)) return false;  // "tcp::23", "listen::23"
    if (host_len >= sizeof conf->host || port_len >= sizeof conf->port) return false;
    memcpy(conf->host, host, host_len);
    conf->host[host_len] = 0;
    memcpy(conf->port, port, port_len);
    conf->port[port_len] = 0;
    return true;
}

static bool link_prefix(const char* s, size_t len, const char* word) {
    size_t n = strlen(word);
    return len >= n && strncasecmp(s, word, n) == 0;
}

bool host_link_parse(const char* value, HostLinkSpec* conf, char* err, size_t err_size) {
    HostLinkSpec r;
    if (!value) value = "";
    const char* comma = strchr(value, ',');
    size_t len = comma ? (size_t)(comma - value) : strlen(value);
    bool ok = true;
    if (len == 5 && strncasecmp(value, "stdio", 5) == 0) {
        r.kind = HostLinkSpec::STDIO;
    } else if (len == 4 && strncasecmp(value, "none", 4) == 0) {
        r.kind = HostLinkSpec::NONE;
    } else if (link_prefix(value, len, "fd:")) {
        r.kind = HostLinkSpec::FD;
        long fd = link_number(value + 3, len - 3);
        ok = fd >= 0;
        r.fd = (int)fd;
    } else if (link_prefix(value, len, "tcp:")) {
        r.kind = HostLinkSpec::TCP;
        ok = link_host_port(value + 4, len - 4, false, 1, &r);
    } else if (link_prefix(value, len, "listen:")) {
        r.kind = HostLinkSpec::LISTEN;
        // Port 0 lets the kernel choose (tests learn it with host_link_listen_port).
        ok = link_host_port(value + 7, len - 7, true, 0, &r);
    } else if (link_prefix(value, len, "tty:")) {
        r.kind = HostLinkSpec::TTY;
        ok = len > 4 && len - 4 < sizeof r.path;
        if (ok) {
            memcpy(r.path, value + 4, len - 4);
            r.path[len - 4] = 0;
        }
    } else {
        ok = false;
    }
    while (ok && comma) {
        const char* opt = comma + 1;
        comma = strchr(opt, ',');
        size_t olen = comma ? (size_t)(comma - opt) : strlen(opt);
        if (olen == 6 && strncasecmp(opt, "telnet", 6) == 0) {
            r.telnet = true;
        } else if (link_prefix(opt, olen, "irq=")) {
            long irq = link_number(opt + 4, olen - 4);
            ok = irq >= 1 && irq <= 15;
            r.irq = (int)irq;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        link_err(err, err_size, "%s", link_accepted);
        return false;
    }
    *conf = r;
    return true;
}

// ---------------------------------------------------------------------------------------
// Output and carrier.
// ---------------------------------------------------------------------------------------

static long link_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void link_drop(HostLink* l) {
    l->dead = true;
    l->out_len = 0;
    l->tn.reply_len = 0;
}

// A signal has hung every link up: carrier is gone.
static bool link_gone(HostLink* l) {
    if (link_hup && !l->dead) link_drop(l);
    return l->dead || l->out_fd < 0;
}

// One write. A socket says EPIPE without a signal; a pipe or terminal would raise SIGPIPE,
// so it is held back around the write and taken away again when this write caused it:
// the error drops this link's carrier, as on a socket.
static long link_sys_write(HostLink* l, const uint8_t* p, size_t n) {
    if (l->out_sock) return link_sys.send(l->out_fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    long r = link_sys.write(l->out_fd, p, n);
    int saved = errno;
    if (r < 0 && saved == EPIPE && !was_pending) {
        timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return r;
}

// Writes what is gathered. `wait`: a full descriptor is waited for (poll, in slices so a
// hang-up signal is seen); otherwise one pass is made and the rest dropped.
static void link_push(HostLink* l, bool wait) {
    size_t done = 0;
    long last = link_ms();
    while (done < l->out_len) {
        if (link_hup) break;
        long r = link_sys_write(l, l->out + done, l->out_len - done);
        if (r > 0) {
            done += (size_t)r;
            last = link_ms();
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) break;
            if (link_ms() - last >= link_stall_ms) {
                link_drop(l);  // the caller has stopped taking bytes altogether
                return;
            }
            pollfd pf = {l->out_fd, POLLOUT, 0};
            link_sys.poll(&pf, 1, 250);
            continue;
        }
        // EPIPE, ECONNRESET, EIO, ...: the caller is gone.
        link_drop(l);
        return;
    }
    if (link_hup) {
        link_drop(l);
        return;
    }
    if (done < l->out_len) memmove(l->out, l->out + done, l->out_len - done);
    l->out_len -= done;
    if (!wait) l->out_len = 0;
}

// Moves waiting telnet answers into the output, writing first when they do not fit.
static void link_take_replies(HostLink* l, bool may_write) {
    if (!l->telnet || l->tn.reply_len == 0) return;
    if (l->out_len + l->tn.reply_len > sizeof l->out) {
        if (!may_write) return;
        link_push(l, true);
        if (l->dead) return;
    }
    memcpy(l->out + l->out_len, l->tn.reply, l->tn.reply_len);
    l->out_len += l->tn.reply_len;
    l->tn.reply_len = 0;
}

static void link_flush(void* p) {
    HostLink* l = (HostLink*)p;
    if (link_gone(l)) return;
    link_take_replies(l, true);
    if (!l->dead && l->out_len) link_push(l, true);
}

void link_flush_line(HostLink* l) { link_flush(l); }

static void link_write(void* p, const uint8_t* buf, size_t n) {
    HostLink* l = (HostLink*)p;
    if (link_gone(l)) return;
    while (n > 0) {
        if (l->out_len + 2 > sizeof l->out) {
            link_push(l, true);
            if (l->dead) return;
        }
        size_t room = sizeof l->out - l->out_len, taken;
        if (l->telnet) {
            l->out_len += telnet_tx(&l->tn, buf, n, l->out + l->out_len, room, &taken);
        } else {
            taken = n < room ? n : room;
            memcpy(l->out + l->out_len, buf, taken);
            l->out_len += taken;
        }
        buf += taken;
        n -= taken;
    }
}

static size_t link_read(void* p, uint8_t* buf, size_t n) {
    HostLink* l = (HostLink*)p;
    if (link_gone(l) || l->in_fd < 0 || n == 0) return 0;
    uint8_t raw[LINK_IN_CHUNK];
    for (;;) {
        size_t want = n < sizeof raw ? n : sizeof raw;
        uint8_t* into = l->telnet ? raw : buf;
        long r = l->in_sock ? link_sys.recv(l->in_fd, into, want, MSG_DONTWAIT) : link_sys.read(l->in_fd, into, want);
        if (r > 0) {
            if (!l->telnet) return (size_t)r;
            size_t k = telnet_rx(&l->tn, raw, (size_t)r, buf);
            link_take_replies(l, false);
            if (k > 0) return k;
            continue;  // only commands: see whether data follows
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing more has come in: the program is waiting again, so what it wrote in
            // answer (an echo) leaves now instead of at the next idle wait.
            if (l->out_len) link_push(l, true);
            return 0;
        }
        // End of input, or an error (EIO when a pseudo-terminal's other side has closed):
        // carrier drops for good. What was already gathered gets one try to leave.
        link_push(l, false);
        link_drop(l);
        return 0;
    }
}

static unsigned link_status(void* p) {
    HostLink* l = (HostLink*)p;
    link_gone(l);
    if (l->kind == HostLinkSpec::TTY) return link_tty_status(l);
    // A stream is a modem that is always ready; only carrier comes and goes.
    return PC_LINE_CTS | PC_LINE_DSR | (l->dead ? 0 : PC_LINE_DCD);
}

static void link_control(void* p, unsigned lines) {
    HostLink* l = (HostLink*)p;
    lines &= PC_LINE_DTR | PC_LINE_RTS;
    // Until the door first raises DTR the lines stay as the BBS left them: a machine that
    // boots with the modem control register clear must not hang the caller up.
    if (!l->armed) {
        if (!(lines & PC_LINE_DTR)) {
            l->lines = lines;
            return;
        }
        l->armed = true;
        l->lines = 0;
    }
    unsigned before = l->lines;
    if (lines == before) return;
    bool dtr_dropped = (before & PC_LINE_DTR) && !(lines & PC_LINE_DTR);
    if (l->kind == HostLinkSpec::TTY && l->modem_lines) {
        if (!l->dead) link_tty_control(l, lines);
    } else if (dtr_dropped && !l->dead && l->in_fd >= 0) {
        // A stream (or a pseudo-terminal, which has no DTR) hangs up by closing.
        link_close_stream(l);
    }
    l->lines = lines;
}

static void link_set_format(void* p, uint32_t baud, int data_bits, int parity, int stop_bits) {
    HostLink* l = (HostLink*)p;
    if (l->kind == HostLinkSpec::TTY && !link_gone(l)) link_tty_format(l, baud, data_bits, parity, stop_bits);
}

static int link_poll_fd(void* p) {
    HostLink* l = (HostLink*)p;
    return link_gone(l) ? -1 : l->in_fd;
}

static const PcLineOps link_ops = {
    link_read, link_write, link_flush, link_status, link_control, link_set_format, link_poll_fd,
};

// ---------------------------------------------------------------------------------------
// Opening, hang-up and closing.
// ---------------------------------------------------------------------------------------

static bool link_is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Sockets are read and written with per-call flags; anything else is made non-blocking
// for the call (and put back at close), so that a full pipe or terminal is waited for
// with poll rather than inside write.
void link_set_nonblock(HostLink* l) {
    l->in_sock = link_is_socket(l->in_fd);
    l->out_sock = link_is_socket(l->out_fd);
    l->in_flags = l->out_flags = -1;
    int fds[2] = {l->in_fd, l->out_fd};
    bool sock[2] = {l->in_sock, l->out_sock};
    int* saved[2] = {&l->in_flags, &l->out_flags};
    for (int i = 0; i < 2; i++) {
        if (sock[i] || (i == 1 && fds[1] == fds[0])) continue;
        int fl = fcntl(fds[i], F_GETFL);
        if (fl < 0 || (fl & O_NONBLOCK)) continue;
        if (fcntl(fds[i], F_SETFL, fl | O_NONBLOCK) == 0) *saved[i] = fl;
    }
}

// A descriptor handed to us for the call: nothing the door runs (the sysop's shell) gets it.
void link_cloexec(int fd) {
    int fl = fcntl(fd, F_GETFD);
    if (fl >= 0 && !(fl & FD_CLOEXEC)) fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
}

// Puts back the descriptors' terminal modes and status flags.
static void link_restore(HostLink* l) {
    for (LinkTerm& t : l->term) link_term_restore(&t);
    if (l->in_flags >= 0 && l->in_fd >= 0) fcntl(l->in_fd, F_SETFL, l->in_flags);
    if (l->out_flags >= 0 && l->out_fd >= 0) fcntl(l->out_fd, F_SETFL, l->out_flags);
    l->in_flags = l->out_flags = -1;
}

// Closes the link's descriptors. `hang_up`: a socket is shut down as well, which ends the
// call even when another process holds a copy of it.
static void link_close_fds(HostLink* l, bool hang_up) {
    int fds[2] = {l->in_fd, l->out_fd};
    for (int i = 0; i < 2; i++) {
        int fd = fds[i];
        if (fd < 0 || (i == 1 && fd == fds[0])) continue;
        if (hang_up && link_is_socket(fd)) shutdown(fd, SHUT_RDWR);
        if (l->kind == HostLinkSpec::STDIO) {
            // Keep 0 and 1 taken, so that no file opened later becomes the caller's line.
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, fd);
                if (null_fd != fd) close(null_fd);
            }
        } else {
            close(fd);
        }
    }
    l->in_fd = l->out_fd = -1;
}

void link_close_stream(HostLink* l) {
    link_flush(l);
    link_restore(l);
    link_close_fds(l, true);
    link_drop(l);
}

bool host_link_open(const HostLinkSpec& conf, PcLine* line, char* err, size_t err_size) {
    line->ops = nullptr;
    line->p = nullptr;
    if (conf.kind == HostLinkSpec::NONE) return true;
    HostLink* l = nullptr;
    for (HostLink& s : link_table)
        if (!s.used) {
            l = &s;
            break;
        }
    if (!l) {
        link_err(err, err_size, "too many links open");
        return false;
    }
    memset(l, 0, sizeof *l);
    l->kind = conf.kind;
    l->in_fd = l->out_fd = -1;
    l->in_flags = l->out_flags = -1;
    for (LinkTerm& t : l->term) t.fd = -1;
    bool ok = false;
    switch (conf.kind) {
    case HostLinkSpec::STDIO: ok = link_open_stdio(l, err, err_size); break;
    case HostLinkSpec::FD: ok = link_open_fd(l, conf.fd, err, err_size); break;
    case HostLinkSpec::TCP: ok = link_open_tcp(l, conf.host, conf.port, err, err_size); break;
    case HostLinkSpec::LISTEN: ok = link_open_listen(l, conf.host, conf.port, err, err_size); break;
    case HostLinkSpec::TTY: ok = link_open_tty(l, conf.path, err, err_size); break;
    case HostLinkSpec::NONE: break;
    }
    if (!ok) return false;
    l->used = true;
    if (conf.telnet) {
        l->telnet = true;
        telnet_start(&l->tn);
        link_flush(l);  // our requests go out at once
    }
    line->ops = &link_ops;
    line->p = l;
    return true;
}

bool host_link_uses_stdio(const HostLinkSpec& conf) {
    if (conf.kind == HostLinkSpec::STDIO) return true;
    struct stat link_st;
    if (conf.kind == HostLinkSpec::FD) {
        if (fstat(conf.fd, &link_st) != 0) return false;
    } else if (conf.kind == HostLinkSpec::TTY) {
        if (stat(conf.path, &link_st) != 0) return false;
    } else {
        return false;
    }
    // The same terminal as stdin or stdout, under another name.
    for (int fd = 0; fd <= 1; fd++) {
        struct stat st;
        if (!isatty(fd) || fstat(fd, &st) != 0) continue;
        if (S_ISCHR(link_st.st_mode) && S_ISCHR(st.st_mode) && st.st_rdev == link_st.st_rdev) return true;
        if (conf.kind == HostLinkSpec::FD && st.st_dev == link_st.st_dev && st.st_ino == link_st.st_ino) return true;
    }
    return false;
}

bool host_link_take_socket(const PcLine& line, int fd) {
    if (line.ops != &link_ops || fd < 0 || !link_is_socket(fd)) return false;
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) return false;
    sockaddr_storage peer;
    len = sizeof peer;
    if (getpeername(fd, (sockaddr*)&peer, &len) != 0) return false;
    HostLink* l = (HostLink*)line.p;
    for (HostLink& o : link_table)
        if (o.used && &o != l && (o.in_fd == fd || o.out_fd == fd)) return false;
    link_flush(l);
    link_restore(l);
    l->kind = HostLinkSpec::FD;
    l->in_fd = l->out_fd = fd;
    link_cloexec(fd);
    for (LinkTerm& t : l->term) t.fd = -1;
    l->dead = false;
    l->out_len = 0;
    link_set_nonblock(l);
    l->telnet = true;
    telnet_assume(&l->tn);
    return true;
}

void host_link_hangup_all(void) { link_hup = 1; }

bool link_hung_up(void) { return link_hup != 0; }

void host_link_close_all(void) {
    for (HostLink& l : link_table) {
        if (!l.used) continue;
        link_flush(&l);
        link_restore(&l);
        // The door never hangs up at exit: sockets are not shut down (the BBS may hold a
        // copy) and a tty has HUPCL off, so closing leaves DTR up. Stdio stays as it is.
        if (l.kind != HostLinkSpec::STDIO) link_close_fds(&l, false);
        l.used = false;
    }
}
