// The caller's links: the line ops the UART and FOSSIL models call on an open link
// (gathered output written as the descriptor takes it, input through telnet, the caller's
// Enter as one CR, a UTF-8 terminal's translation both ways, carrier and DTR hang-up, the
// line's format), shared with the registry in link.cpp as link_ops.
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
    if (link_hung_up() && !l->dead) link_drop(l);
    return l->dead || l->out_fd < 0;
}

// One write. A socket says EPIPE without a signal and a terminal says EIO; a pipe raises
// SIGPIPE as well, so from the first write to one on this thread keeps SIGPIPE blocked
// (the sysop's shell starts with an empty mask) and takes away the one a failed write
// leaves pending: the error drops this link's carrier, as on a socket. Blocking it once,
// not around every write, keeps a write one system call.
static long link_sys_write(HostLink* l, const uint8_t* p, size_t n) {
    if (l->out_sock) return link_sys.send(l->out_fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!l->out_pipe) return link_sys.write(l->out_fd, p, n);
    static thread_local bool pipe_blocked;
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    if (!pipe_blocked) pipe_blocked = pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr) == 0;
    long r = link_sys.write(l->out_fd, p, n);
    if (r < 0 && errno == EPIPE) {
        int saved = errno;
        timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
        errno = saved;
    }
    return r;
}

// Writes what is gathered. `wait`: a full descriptor is waited for (poll, in slices so a
// hang-up signal is seen); otherwise one pass is made and the rest dropped.
static void link_push(HostLink* l, bool wait) {
    size_t done = 0;
    long last = link_ms();
    while (done < l->out_len) {
        if (link_hung_up()) break;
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
    if (link_hung_up()) {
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

// Gathers bytes for the wire: through telnet's escaping on a telnet link.
static void link_gather(HostLink* l, const uint8_t* buf, size_t n) {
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

// The door's bytes are code page 437; a UTF-8 terminal is sent each glyph's UTF-8, below
// the door and above telnet.
[[gnu::noinline]] static void link_write_more(HostLink* l, const uint8_t* buf, size_t n) {
    if (link_gone(l)) return;
    if (!l->utf8) {
        link_gather(l, buf, n);
        return;
    }
    uint8_t wide[3 * 128];
    while (n > 0 && !l->dead) {
        size_t k = 0, m = 0;
        for (; k < n && m + 3 <= sizeof wide; k++) m += host_cp437_line_utf8(buf[k], wide + m);
        link_gather(l, wide, m);
        buf += k;
        n -= k;
    }
}

static void link_write(void* p, const uint8_t* buf, size_t n) {
    HostLink* l = (HostLink*)p;
    // What the UART sends, code page 437 a byte or a FIFO load at a time, into room there
    // is: straight in. The rest (a full buffer, telnet, UTF-8, a line gone) out of line, so
    // that this stays a few loads.
    if (!l->utf8 && !l->telnet && !l->dead && !link_hung_up() && l->out_fd >= 0 && l->out_len + n + 1 <= sizeof l->out) {
        if (n == 1)
            l->out[l->out_len] = *buf;
        else
            memcpy(l->out + l->out_len, buf, n);
        l->out_len += n;
        return;
    }
    link_write_more(l, buf, n);
}

// What came from the caller, in place: telnet commands out (answers queued) on a telnet
// link; on any other the LF or NUL of an Enter sent as CR LF or CR NUL (a terminal program,
// or a BBS that relays a telnet client's bytes unchanged). Returns the bytes left.
static size_t link_decode(HostLink* l, uint8_t* buf, size_t n) {
    if (l->telnet) {
        size_t k = telnet_rx(&l->tn, buf, n, buf);
        link_take_replies(l, false);
        return k;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        if (!telnet_enter_tail(&l->cr, buf[i])) buf[k++] = buf[i];
    return k;
}

// Hands keys to the reader, keeping what does not fit for its next read.
static size_t link_hand_keys(HostLink* l, const uint8_t* keys, size_t m, uint8_t* buf, size_t n) {
    size_t k = m < n ? m : n;
    memcpy(buf, keys, k);
    l->pend_len = m - k;
    memcpy(l->pend, keys + k, l->pend_len);
    return k;
}

static size_t link_read(void* p, uint8_t* buf, size_t n) {
    HostLink* l = (HostLink*)p;
    if (link_gone(l) || l->in_fd < 0 || n == 0) return 0;
    if (l->pend_len) {
        uint8_t keys[sizeof l->pend];
        size_t m = l->pend_len;
        memcpy(keys, l->pend, m);
        return link_hand_keys(l, keys, m, buf, n);
    }
    uint8_t raw[LINK_IN_CHUNK];
    for (;;) {
        size_t want = n < sizeof raw ? n : sizeof raw;
        uint8_t* into = l->utf8 ? raw : buf;
        long r = l->in_sock ? link_sys.recv(l->in_fd, into, want, MSG_DONTWAIT) : link_sys.read(l->in_fd, into, want);
        // A terminal whose other side has closed says so to a read that finds nothing (EIO):
        // a read that finds nothing waiting has looked for the hang-up; one that brings
        // bytes has not (they may be the last before it).
        l->hup_looked = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (r > 0) {
            size_t k = link_decode(l, into, (size_t)r);
            if (l->utf8 && k > 0) {
                uint8_t keys[LINK_IN_CHUNK + 3];
                k = link_hand_keys(l, keys, host_utf8_keys(&l->keys, raw, k, keys), buf, n);
            }
            if (k > 0) return k;
            continue;  // only commands, or a character's first bytes: see whether more follows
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

[[gnu::noinline]] static unsigned link_status_tty(HostLink* l) {
    link_gone(l);
    return link_tty_status(l);
}

static unsigned link_status(void* p) {
    HostLink* l = (HostLink*)p;
    if (l->kind == HostLinkSpec::TTY) return link_status_tty(l);
    link_gone(l);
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
    l->hup_looked = false;  // the machine is about to wait on the line
    return link_gone(l) ? -1 : l->in_fd;
}

static void link_set_charset(void* p, int charset) {
    HostLink* l = (HostLink*)p;
    l->utf8 = charset == PC_CHARSET_UTF8;
    l->keys = HostUtf8Keys{};
}

const PcLineOps link_ops = {
    link_read, link_write, link_flush, link_status, link_control, link_set_format, link_poll_fd, link_set_charset,
};
