// Stream transports of the caller's link: stdio, an inherited descriptor, a TCP
// connection out, and one call accepted on a listening port.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/link_impl.h"

int link_stdio_in = 0, link_stdio_out = 1;
static std::atomic<int> link_listen_port{0};

int host_link_listen_port(void) { return link_listen_port.load(); }

// A terminal handed to us (a BBS's pseudo-terminal) is set raw for the call.
static void link_raw_terminals(HostLink* l) {
    if (isatty(l->in_fd)) link_term_raw(&l->term[0], l->in_fd);
    if (l->out_fd != l->in_fd && isatty(l->out_fd)) {
        struct stat a, b;
        bool same = l->term[0].fd >= 0 && fstat(l->in_fd, &a) == 0 && fstat(l->out_fd, &b) == 0 &&
                    a.st_rdev == b.st_rdev;
        if (!same) link_term_raw(&l->term[1], l->out_fd);
    }
}

bool link_open_stdio(HostLink* l, char* err, size_t err_size) {
    int in = link_stdio_in, out = link_stdio_out;
    int in_fl = fcntl(in, F_GETFL), out_fl = fcntl(out, F_GETFL);
    if (in_fl < 0 || out_fl < 0) {
        link_err(err, err_size, "standard input or output is not open");
        return false;
    }
    if ((in_fl & O_ACCMODE) == O_WRONLY || (out_fl & O_ACCMODE) == O_RDONLY) {
        link_err(err, err_size, "standard input is not readable or standard output not writable");
        return false;
    }
    l->in_fd = in;
    l->out_fd = out;
    link_raw_terminals(l);
    link_set_nonblock(l);
    return true;
}

bool link_open_fd(HostLink* l, int fd, char* err, size_t err_size) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        link_err(err, err_size, "descriptor %d is not open", fd);
        return false;
    }
    if ((fl & O_ACCMODE) != O_RDWR) {
        link_err(err, err_size, "descriptor %d is not open for both reading and writing", fd);
        return false;
    }
    l->in_fd = l->out_fd = fd;
    link_cloexec(fd);
    link_raw_terminals(l);
    link_set_nonblock(l);
    return true;
}

static void link_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // keys and echoes go at once
}

static void link_socket(HostLink* l, int fd) {
    link_nodelay(fd);
    l->in_fd = l->out_fd = fd;
    l->in_sock = l->out_sock = true;
}

bool link_open_tcp(HostLink* l, const char* host, const char* port, char* err, size_t err_size) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int gai = getaddrinfo(host, port, &hints, &res);
    if (gai != 0) {
        link_err(err, err_size, "cannot find %s: %s", host, gai_strerror(gai));
        return false;
    }
    int fd = -1, why = 0;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = errno;
            continue;
        }
        // Linux carries on with an interrupted connect: called again, it waits for the end
        // of the same attempt (or reports its outcome) instead of starting another.
        int r;
        do r = link_sys.connect(fd, a->ai_addr, a->ai_addrlen);
        while (r < 0 && errno == EINTR && !link_hung_up());
        if (r < 0) {
            why = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) {
        link_err(err, err_size, "cannot connect to %s port %s: %s", host, port, strerror(why));
        return false;
    }
    link_socket(l, fd);
    return true;
}

// Binds the listening socket: to the address given, else to every address (IPv6 with
// IPv4 mapped when the host has IPv6, else IPv4).
static int link_bind(const char* addr, const char* port, int* why) {
    addrinfo hints = {};
    hints.ai_family = addr[0] ? AF_UNSPEC : AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    for (int attempt = 0; attempt < 2; attempt++) {
        addrinfo* res = nullptr;
        int gai = getaddrinfo(addr[0] ? addr : nullptr, port, &hints, &res);
        if (gai != 0) {
            *why = -gai;
            if (addr[0]) return -1;
        }
        for (addrinfo* a = res; a; a = a->ai_next) {
            int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                *why = errno;
                continue;
            }
            int one = 1, zero = 0;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (a->ai_family == AF_INET6 && !addr[0]) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
                freeaddrinfo(res);
                return fd;
            }
            *why = errno;
            close(fd);
        }
        if (res) freeaddrinfo(res);
        if (addr[0]) break;
        hints.ai_family = AF_INET;  // no IPv6 here
    }
    return -1;
}

static int link_bound_port(int fd) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, (sockaddr*)&ss, &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(((sockaddr_in*)&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(((sockaddr_in6*)&ss)->sin6_port);
    return 0;
}

// Errors of accept() after which the next call may well succeed: a signal, a call that
// went away before it was taken, and the network errors Linux passes on from the new
// connection (accept(2) asks for those to be treated as EAGAIN).
static bool link_accept_again(int e) {
    switch (e) {
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case ENOPROTOOPT: case ENETDOWN:
    case ENETUNREACH: case EHOSTDOWN: case EHOSTUNREACH: case ENONET: case EOPNOTSUPP:
        return true;
    }
    return false;
}

bool link_open_listen(HostLink* l, const char* addr, const char* port, char* err, size_t err_size) {
    int why = 0;
    int lfd = link_bind(addr, port, &why);
    if (lfd < 0) {
        link_err(err, err_size, "cannot listen on %s%sport %s: %s", addr, addr[0] ? " " : "", port,
                 why < 0 ? gai_strerror(-why) : strerror(why));
        return false;
    }
    link_listen_port = link_bound_port(lfd);
    // Wait for the one call, in slices so that a hang-up signal ends the wait.
    int fd = -1;
    while (fd < 0) {
        if (link_hung_up()) {
            link_err(err, err_size, "stopped while waiting for a call on port %s", port);
            break;
        }
        pollfd pf = {lfd, POLLIN, 0};
        if (link_sys.poll(&pf, 1, 250) <= 0) continue;
        fd = link_sys.accept(lfd, SOCK_CLOEXEC);
        if (fd < 0 && !link_accept_again(errno)) {
            link_err(err, err_size, "cannot accept a call on port %s: %s", port, strerror(errno));
            break;
        }
    }
    link_listen_port = 0;
    close(lfd);  // exactly one call
    if (fd < 0) return false;
    link_socket(l, fd);
    return true;
}
