// Terminal side of the caller's link: raw mode for terminals handed to us, and tty:PATH
// devices whose rate, format and modem lines follow what the door programs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/link_impl.h"

// A modem-line call (or FIONREAD), again when a signal interrupted it: a lost TIOCMBIC
// would leave DTR up and the caller on the line.
static int link_modem(int fd, unsigned long request, int* arg) {
    int r;
    do r = link_sys.ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// Raw for a caller: no echo, no CR/LF translation, 8 bits, no signals or flow control from
// keys (XON/XOFF reach the door, which does its own), and a read returns what is there.
static void link_make_raw(termios* t) {
    cfmakeraw(t);
    t->c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

void link_term_raw(LinkTerm* t, int fd) {
    t->fd = -1;
    t->saved = false;
    termios raw;
    if (tcgetattr(fd, &t->mode) != 0) return;
    raw = t->mode;
    link_make_raw(&raw);
    // TCSANOW: what the caller typed ahead stays to be read.
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
    t->fd = fd;
    t->saved = true;
}

void link_term_restore(LinkTerm* t) {
    if (t->saved && t->fd >= 0) tcsetattr(t->fd, TCSANOW, &t->mode);
    t->saved = false;
    t->fd = -1;
}

bool link_open_tty(HostLink* l, const char* path, char* err, size_t err_size) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        link_err(err, err_size, "cannot open %s: %s", path, strerror(errno));
        return false;
    }
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        link_err(err, err_size, "%s is not a terminal", path);
        close(fd);
        return false;
    }
    link_make_raw(&t);
    // CLOCAL: carrier is read from TIOCMGET, and neither open nor read waits for it.
    // HUPCL off: closing the device at exit leaves DTR up (the BBS gets the line back).
    // CRTSCTS off: the door waits for CTS itself.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        link_err(err, err_size, "cannot set up %s: %s", path, strerror(errno));
        close(fd);
        return false;
    }
    int m = 0;
    l->modem_lines = link_modem(fd, TIOCMGET, &m) == 0;  // a pseudo-terminal has none
    l->modem_last = m;
    l->in_fd = l->out_fd = fd;
    l->in_flags = l->out_flags = -1;  // our own open: already non-blocking
    return true;
}

unsigned link_tty_status(HostLink* l) {
    if (l->modem_lines && l->in_fd >= 0) {
        int m = 0;
        if (link_modem(l->in_fd, TIOCMGET, &m) == 0) {
            l->modem_last = m;
        } else if (errno == EIO || errno == ENODEV || errno == ENXIO) {
            link_drop(l);  // device gone
            m = TIOCM_CTS | TIOCM_DSR;
        } else {
            m = l->modem_last;  // a passing failure is no change of the lines
        }
        unsigned s = 0;
        if (m & TIOCM_CTS) s |= PC_LINE_CTS;
        if (m & TIOCM_DSR) s |= PC_LINE_DSR;
        if (m & TIOCM_RI) s |= PC_LINE_RI;
        if ((m & TIOCM_CD) && !l->dead) s |= PC_LINE_DCD;
        return s;
    }
    // A pseudo-terminal: the line is up while the other side is open. What the caller sent
    // before hanging up is still read first: while bytes wait, the read that meets the end
    // drops carrier instead. The hang-up is looked for once after each read that brought
    // bytes and each wait: a read that found nothing waiting (it would have met the end), a
    // wait that saw no POLLHUP, or this status read's own look stand for it until then. The
    // driver reads the status twice for each byte it sends; a hang-up in the middle of its
    // output shows in the write's error, or at the next read or wait.
    if (!l->dead && l->in_fd >= 0 && !l->hup_looked) {
        l->hup_looked = true;
        pollfd pf = {l->in_fd, 0, 0};
        if (link_sys.poll(&pf, 1, 0) == 1 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            int waiting = 0;
            if ((pf.revents & POLLNVAL) || link_modem(l->in_fd, FIONREAD, &waiting) != 0 || waiting <= 0)
                link_drop(l);
        }
    }
    return PC_LINE_CTS | PC_LINE_DSR | (l->dead ? 0 : PC_LINE_DCD);
}

void link_tty_control(HostLink* l, unsigned lines) {
    int set = 0, clear = 0;
    unsigned changed = lines ^ l->lines;
    if (changed & PC_LINE_DTR) (lines & PC_LINE_DTR ? set : clear) |= TIOCM_DTR;
    if (changed & PC_LINE_RTS) (lines & PC_LINE_RTS ? set : clear) |= TIOCM_RTS;
    if (clear) {
        // Bytes the door sent before dropping DTR leave first, as they would from the UART.
        if (clear & TIOCM_DTR) tcdrain(l->out_fd);
        link_modem(l->out_fd, TIOCMBIC, &clear);
    }
    if (set) link_modem(l->out_fd, TIOCMBIS, &set);
}

// The termios speed nearest to a programmed rate.
static speed_t link_speed(uint32_t baud) {
    static const struct {
        uint32_t rate;
        speed_t speed;
    } speeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    speed_t best = B9600;
    uint32_t best_diff = UINT32_MAX;
    for (const auto& s : speeds) {
        uint32_t d = s.rate > baud ? s.rate - baud : baud - s.rate;
        if (d < best_diff) {
            best_diff = d;
            best = s.speed;
        }
    }
    return best;
}

void link_tty_termios(termios* t, uint32_t baud, int data_bits, int parity, int stop_bits) {
    // Rate 0 would be B0, which hangs up: keep the rate instead.
    if (baud != 0) {
        speed_t sp = link_speed(baud);
        cfsetispeed(t, sp);
        cfsetospeed(t, sp);
    }
    if (data_bits >= 5 && data_bits <= 8) {
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t->c_cflag = (t->c_cflag & ~CSIZE) | sizes[data_bits - 5];
    }
    if (parity == 0) t->c_cflag &= ~(PARENB | PARODD);
    else if (parity == 1) t->c_cflag = (t->c_cflag | PARENB) & ~PARODD;
    else if (parity == 2) t->c_cflag |= PARENB | PARODD;
    if (stop_bits == 1) t->c_cflag &= ~CSTOPB;
    else if (stop_bits == 2) t->c_cflag |= CSTOPB;
}

void link_tty_format(HostLink* l, uint32_t baud, int data_bits, int parity, int stop_bits) {
    termios t;
    if (l->in_fd < 0 || tcgetattr(l->in_fd, &t) != 0) return;
    link_tty_termios(&t, baud, data_bits, parity, stop_bits);
    // Bytes gathered before the change leave at the old rate.
    link_flush_line(l);
    tcsetattr(l->in_fd, TCSADRAIN, &t);
}
