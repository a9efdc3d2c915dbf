// The caller's links: the system calls behind link_sys, the registry of open links, and
// opening, hang-up and closing. Parsing is in link_parse.cpp, the line ops in link_line.cpp,
// the transports in link_stream.cpp and link_tty.cpp.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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
volatile sig_atomic_t link_hup;

void link_err(char* err, size_t err_size, const char* fmt, ...) {
    if (!err || err_size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
}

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
    l->out_pipe = !l->out_sock && !isatty(l->out_fd);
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
    link_flush_line(l);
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
    case HostLinkSpec::TCP: ok = link_open_tcp(l, conf.host.c_str(), conf.port, err, err_size); break;
    case HostLinkSpec::LISTEN: ok = link_open_listen(l, conf.host.c_str(), conf.port, err, err_size); break;
    case HostLinkSpec::TTY: ok = link_open_tty(l, conf.path.c_str(), err, err_size); break;
    case HostLinkSpec::NONE: break;
    }
    if (!ok) return false;
    l->used = true;
    if (conf.telnet_passive) {
        // The BBS has negotiated with the client and relays its bytes: decode, ask nothing.
        l->telnet = true;
        telnet_assume(&l->tn);
    } else if (conf.telnet) {
        l->telnet = true;
        telnet_start(&l->tn);
        link_flush_line(l);  // our requests go out at once
    }
    line->ops = &link_ops;
    line->p = l;
    return true;
}

void host_link_waited(int fd, short revents) {
    if (fd < 0 || (revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    for (HostLink& l : link_table)
        if (l.used && l.kind == HostLinkSpec::TTY && l.in_fd == fd) l.hup_looked = true;
}

bool host_link_uses_stdio(const HostLinkSpec& conf) {
    if (conf.kind == HostLinkSpec::STDIO) return true;
    struct stat link_st;
    if (conf.kind == HostLinkSpec::FD) {
        if (fstat(conf.fd, &link_st) != 0) return false;
    } else if (conf.kind == HostLinkSpec::TTY) {
        if (stat(conf.path.c_str(), &link_st) != 0) return false;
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

bool host_link_shares_file(const HostLinkSpec& conf, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    int fds[2] = {-1, -1};
    if (conf.kind == HostLinkSpec::STDIO) fds[0] = 0, fds[1] = 1;
    if (conf.kind == HostLinkSpec::FD) fds[0] = conf.fd;
    for (int link_fd : fds) {
        struct stat ln;
        if (link_fd < 0 || fstat(link_fd, &ln) != 0) continue;
        if (ln.st_dev == st.st_dev && ln.st_ino == st.st_ino) return true;
        if (S_ISCHR(ln.st_mode) && S_ISCHR(st.st_mode) && ln.st_rdev == st.st_rdev && isatty(fd)) return true;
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
    link_flush_line(l);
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

int host_link_attach_handed_over(const HostLinkSpec& conf, const PcLine& line, int kind, int32_t handle,
                                 bool local_call) {
    if (local_call || conf.given) return PC_ATTACH_REFUSED;
    if (kind != PC_HANDOVER_SOCKET) return PC_ATTACH_UNSUPPORTED;
    return host_link_take_socket(line, handle) ? PC_ATTACH_OK : PC_ATTACH_NOT_SOCKET;
}

void host_link_hangup_all(void) { link_hup = 1; }


bool host_link_carrier(const PcLine& line) {
    if (line.ops != &link_ops || link_hung_up()) return false;
    const HostLink* l = (const HostLink*)line.p;
    if (l->dead || l->in_fd < 0) return false;
    return !(l->kind == HostLinkSpec::TTY && l->modem_lines) || (l->modem_last & TIOCM_CD);
}

bool host_links_watch_modem(void) {
    if (link_hung_up()) return false;
    for (const HostLink& l : link_table)
        if (l.used && l.modem_lines && !l.dead && l.in_fd >= 0) return true;
    return false;
}

void host_link_close_all(void) {
    for (HostLink& l : link_table) {
        if (!l.used) continue;
        link_flush_line(&l);
        link_restore(&l);
        // The door never hangs up at exit: sockets are not shut down (the BBS may hold a
        // copy) and a tty has HUPCL off, so closing leaves DTR up. Stdio stays as it is.
        if (l.kind != HostLinkSpec::STDIO) link_close_fds(&l, false);
        l.used = false;
    }
}
