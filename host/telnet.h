// Telnet on the caller's link: a receiver that strips and answers option negotiation
// (RFC 854/855, options handled as RFC 1143 does, without its queue) and a sender that
// escapes IAC. Pure bytes in, bytes out, over fixed buffers; no system calls.
#pragma once
#include <cstddef>
#include <cstdint>

enum {
    TELNET_SE = 240,    // end of subnegotiation
    TELNET_NOP = 241,
    TELNET_SB = 250,    // subnegotiation begins
    TELNET_WILL = 251,
    TELNET_WONT = 252,
    TELNET_DO = 253,
    TELNET_DONT = 254,
    TELNET_IAC = 255,   // interpret as command
};
enum {
    TELNET_OPT_BINARY = 0,  // RFC 856
    TELNET_OPT_ECHO = 1,    // RFC 857
    TELNET_OPT_SGA = 3,     // suppress go-ahead, RFC 858
};
enum {
    TELNET_REPLY_MAX = 240,  // replies waiting to be sent; more are dropped
    // A subnegotiation is discarded up to its IAC SE however long it is, but one that runs
    // this many bytes without ending was never going to end (a broken client): it is left,
    // and what follows is the caller's data again. Well above anything a client sends in
    // one (terminal type, window size, environment).
    TELNET_SB_MAX = 8192,
};
enum TelnetQ : uint8_t { TELNET_Q_NO, TELNET_Q_YES, TELNET_Q_WANTNO, TELNET_Q_WANTYES };

// The three options this side speaks, by index: binary, echo, suppress go-ahead.
enum { TELNET_OPTS = 3 };

struct Telnet {
    uint8_t state;                 // receiver state (telnet.cpp's TN_ values)
    bool cr;                       // last data byte was CR: a following LF or NUL is dropped
    uint16_t sb_len;               // bytes taken inside the current subnegotiation
    uint8_t us[TELNET_OPTS];       // our side of each option (TelnetQ)
    uint8_t him[TELNET_OPTS];      // the caller's side
    uint8_t reply[TELNET_REPLY_MAX];  // commands to send back, in order
    size_t reply_len;
};

// The caller's Enter arrives as CR LF or CR NUL (a telnet client's, or one relayed unchanged
// by a BBS); the door wants the CR alone. Called for each data byte in order with the same
// *cr: true when b is the LF or NUL of such an Enter, to be dropped.
inline bool telnet_enter_tail(bool* cr, uint8_t b) {
    if (*cr && (b == '\n' || b == 0)) {
        *cr = false;
        return true;
    }
    *cr = b == '\r';
    return false;
}

// Resets the state and queues our requests: WILL ECHO, WILL SGA, DO SGA, WILL BINARY,
// DO BINARY.
void telnet_start(Telnet* t);

// Resets the state as after the negotiation telnet_start asks for, every option agreed,
// and queues nothing: for a connection whose negotiation another program has done.
void telnet_assume(Telnet* t);

// Takes n bytes from the caller; writes the door's bytes to out (room for n needed) and
// returns how many. Commands are dropped, negotiation is answered into t->reply, IAC IAC
// gives 255, and CR LF or CR NUL gives CR. State carries over between calls.
size_t telnet_rx(Telnet* t, const uint8_t* in, size_t n, uint8_t* out);

// Encodes the door's bytes for the wire into out (out_size bytes): 255 is doubled, and a
// CR is sent as CR NUL while our side is not in binary mode. Stops when the next byte may
// not fit; *taken tells how many input bytes were used. Returns the bytes written.
size_t telnet_tx(const Telnet* t, const uint8_t* in, size_t n, uint8_t* out, size_t out_size,
                 size_t* taken);

// True when the option (TELNET_OPT_) is on for our side / the caller's side.
bool telnet_us(const Telnet* t, int opt);
bool telnet_him(const Telnet* t, int opt);
