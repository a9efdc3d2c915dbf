// Inside the caller's links: the record of one open link, shared by link.cpp (registry,
// opening and closing), link_line.cpp (gathering, carrier, the line ops), link_parse.cpp
// and link_stream.cpp and link_tty.cpp (the transports).
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "host/cp437.h"
#include "host/link.h"
#include "host/telnet.h"

enum {
    LINK_MAX = 8,            // links open at once (COM1-COM4, and tests)
    LINK_OUT_SIZE = 4096,    // output gathered before a write
    LINK_IN_CHUNK = 512,     // bytes taken from the descriptor per read
    LINK_STALL_MS = 120000,  // a caller that takes no byte for this long has gone
};

struct LinkTerm {
    int fd;          // a terminal we set raw, -1 for none
    bool saved;      // `mode` holds its settings from before
    termios mode;
};

struct HostLink {
    bool used;
    HostLinkSpec::Kind kind;
    int in_fd, out_fd;      // the same descriptor except on stdio (0 and 1); -1 once closed
    bool in_sock, out_sock; // sockets: recv/send with MSG_DONTWAIT and MSG_NOSIGNAL
    bool out_pipe;          // neither socket nor terminal: a write to a closed one raises SIGPIPE
    int in_flags, out_flags;  // file status flags to put back (-1: not changed)
    bool dead;              // carrier gone for good
    bool armed;             // the door has raised DTR once: from then on DTR low hangs up
    unsigned lines;         // DTR/RTS as last programmed
    bool modem_lines;       // tty: the device has modem control lines (TIOCMGET works)
    int modem_last;         // tty: the modem lines as last read (TIOCM_ bits)
    bool hup_looked;        // tty without modem lines: the hang-up has been looked for since the
                            // last read that brought bytes or wait of the line (link_tty.cpp)
    LinkTerm term[2];       // terminals set raw for the call (stdio may have two)
    bool telnet;
    Telnet tn;
    bool cr;                // not telnet: the last byte from the caller was CR (telnet_enter_tail)
    bool utf8;              // the caller's terminal speaks UTF-8: the line translates both ways
    HostUtf8Keys keys;      // utf8: a character's first bytes, waiting for the rest
    uint8_t pend[4];        // utf8: keys decoded that the last read had no room for
    size_t pend_len;
    uint8_t out[LINK_OUT_SIZE];
    size_t out_len;
};

// Transports (link_stream.cpp, link_tty.cpp): fill in the descriptors of an unused record.
bool link_open_stdio(HostLink* l, char* err, size_t err_size);
bool link_open_fd(HostLink* l, int fd, char* err, size_t err_size);
bool link_open_tcp(HostLink* l, const char* host, const char* port, char* err, size_t err_size);
bool link_open_listen(HostLink* l, const char* addr, const char* port, char* err, size_t err_size);
bool link_open_tty(HostLink* l, const char* path, char* err, size_t err_size);

// Sets a terminal descriptor raw for the call, remembering how it was (link_tty.cpp).
void link_term_raw(LinkTerm* t, int fd);
void link_term_restore(LinkTerm* t);
// tty side of the line ops (link_tty.cpp).
unsigned link_tty_status(HostLink* l);
void link_tty_control(HostLink* l, unsigned changed_lines);
// The termios settings for a programmed rate (nearest speed; 0 keeps it), 5-8 data bits,
// parity 0 none / 1 even / 2 odd, 1 or 2 stop bits; values out of range change nothing.
void link_tty_termios(termios* t, uint32_t baud, int data_bits, int parity, int stop_bits);
void link_tty_format(HostLink* l, uint32_t baud, int data_bits, int parity, int stop_bits);

// The line ops of every open link (link_line.cpp); the registry hands them to the line.
extern const PcLineOps link_ops;

// Common helpers (link.cpp, link_line.cpp).
extern volatile sig_atomic_t link_hup;  // set by a signal: every link has lost carrier
inline bool link_hung_up(void) { return link_hup != 0; }  // a hang-up signal has come
void link_flush_line(HostLink* l);  // writes everything gathered, waiting as needed
void link_set_nonblock(HostLink* l);
void link_cloexec(int fd);  // an inherited descriptor stays out of what the door runs
void link_err(char* err, size_t err_size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Carrier gone for good: gathered output is dropped, descriptors stay until close.
void link_drop(HostLink* l);
// Hang-up by DTR: flushes, puts terminals back and closes the stream.
void link_close_stream(HostLink* l);

// Test hooks: the port a listen: link is waiting on (0 when none), and the descriptors a
// stdio link uses (0 and 1 unless a test changes them).
int host_link_listen_port(void);
extern int link_stdio_in, link_stdio_out;
extern long link_stall_ms;  // LINK_STALL_MS unless a test shortens it

// The system calls the links make on the caller's descriptors, behind a table that a test
// overrides to play a failing kernel (EINTR, EAGAIN, short writes, resets, hang-ups) or a
// device with modem lines. host_link_sys_reset puts the real calls back (and the stall
// time); the tests' boot calls it, so no test leaks an override into the next.
struct HostLinkSyscalls {
    long (*read)(int fd, void* buf, size_t n);
    long (*recv)(int fd, void* buf, size_t n, int flags);
    long (*write)(int fd, const void* buf, size_t n);
    long (*send)(int fd, const void* buf, size_t n, int flags);
    int (*poll)(pollfd* fds, nfds_t n, int timeout_ms);
    int (*accept)(int fd, int flags);  // accept4, the peer's address not asked for
    int (*connect)(int fd, const sockaddr* addr, socklen_t len);
    // A tty's calls with an int: TIOCMGET, TIOCMBIS, TIOCMBIC (modem lines), FIONREAD.
    int (*ioctl)(int fd, unsigned long request, int* arg);
};
extern HostLinkSyscalls link_sys;
void host_link_sys_reset(void);
