// The caller's links: the line side of a COM port bound to a Linux stream or device.
#pragma once
#include <string>

#include <cstddef>

#include "pc/pc.h"

// A DOORPC_COMn value, parsed.
struct HostLinkSpec {
    enum Kind { NONE, STDIO, FD, TCP, LISTEN, TTY } kind = STDIO;
    int fd = -1;             // FD
    // The names are held as short strings (on the heap only when longer than a few words),
    // so that the four ports' settings take a few hundred bytes, not four paths' worth.
    enum { HOST_MAX = 256, PATH_MAX_LEN = PC_PATH_MAX };  // longest accepted, with the NUL
    std::string host;        // TCP: host to connect to; LISTEN: address to bind ("" = any)
    char port[16] = {};      // TCP, LISTEN
    std::string path;        // TTY
    bool telnet = false;     // ",telnet" or ",telnet=passive"
    bool telnet_passive = false;  // ",telnet=passive": decoded, the negotiation left to the BBS
    int irq = 0;             // ",irq=N"; 0 = the port's standard IRQ
    bool given = false;      // set by the sysop (not the port's default)
};

// Parses a setting's value ("stdio", "fd:N", "tcp:HOST:PORT", "listen:[ADDR:]PORT",
// "tty:PATH", "none", each optionally followed by ",telnet" or ",telnet=passive" and
// ",irq=N"). On a bad value
// writes what is accepted into err and returns false.
bool host_link_parse(const char* value, HostLinkSpec* conf, char* err, size_t err_size);

// Opens the link (connecting out, or waiting for the one call on a listening port) and
// fills *line. A NONE conf gives a null line. On failure writes why into err.
bool host_link_open(const HostLinkSpec& conf, PcLine* line, char* err, size_t err_size);

// True when the link runs on the process's stdin/stdout that are a terminal.
bool host_link_uses_stdio(const HostLinkSpec& conf);

// True when `fd` is the same open file as a descriptor the link named by `conf` runs on
// (stdin or stdout for stdio, N for fd:N): the same device and inode, of any type (a
// pseudo-terminal, a socket, a pipe), or the same terminal under another name.
bool host_link_shares_file(const HostLinkSpec& conf, int fd);

// Puts the link behind `line` on a socket the BBS handed over (a DOOR32.SYS handle), in
// place, so the UART and FOSSIL keep their record of it: the link it was gives its
// terminals back and leaves its descriptors open, and the socket is spoken to as telnet
// whose negotiation the BBS has done. False (nothing changed) unless fd is a connected
// stream socket that no other link uses.
bool host_link_take_socket(const PcLine& line, int fd);

// The machine's service behind int E6h AH=02h: puts COM port `line` (set as `conf`) on the
// handle a BBS handed over, of kind `kind` (a PcHandover). Only a port left at its default
// is rebound: a setting the sysop gave wins, and a local call keeps its ports alone. A
// socket is taken as host_link_take_socket takes it; a serial port's handle only where the
// host's BBSes hand one over (Windows; on Linux a serial caller comes by the device's name,
// PC_ATTACH_UNSUPPORTED). PC_ATTACH_OK, PC_ATTACH_REFUSED, PC_ATTACH_UNSUPPORTED or
// PC_ATTACH_NOT_SOCKET.
int host_link_attach_handed_over(const HostLinkSpec& conf, const PcLine& line, int kind, int32_t handle,
                                 bool local_call);

// Drops carrier on every link for good (SIGHUP, SIGTERM, SIGPIPE). Async-signal-safe.
void host_link_hangup_all(void);

// True while the link behind `line` has carrier, as last seen (a serial port's DCD as last
// read): a caller is on it. Async-signal-safe.
bool host_link_carrier(const PcLine& line);

// True while a link's carrier shows only in modem lines that no descriptor announces (a
// serial port): an idle wait must end now and then for the port to look at them.
bool host_links_watch_modem(void);

// The idle wait's answer for descriptor `fd` (its poll's revents, the wait having ended by
// input, another descriptor or its timeout): a link on it that the wait found without a
// hang-up takes that as its look for one at its next status read.
void host_link_waited(int fd, short revents);

// Flushes every link and puts terminals back as they were. Called once at exit.
void host_link_close_all(void);
