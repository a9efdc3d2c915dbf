// The serial link: the port driver on its three paths (local, FOSSIL, direct UART with an
// interrupt-driven receive ring), modem strings, terminal detection and hang-up.
#pragma once
#include <cstddef>
#include <cstdint>

enum { COMM_RX_SIZE = 1024 };

// The connection the driver serves, where its owner keeps it: the caller's connect rate
// (0: a local call, nothing is sent or read), the port 1-4, the IRQ (0: the port's
// standard one) and whether a FOSSIL serves the port. The driver reads these afresh on
// every call, so whatever the owner writes there is what the next call acts on, and
// comm_detect_fossil stores its answer in `fossil`. The door binds its caller's record at
// program start (door/init.cpp); until then the driver serves a local call with no port.
struct CommLine {
    const int32_t* baud_rate;
    const int16_t* com_port;
    const int16_t* irq;
    int16_t* fossil;
};
void comm_bind_line(const CommLine& line);
int32_t comm_connect_rate(void);  // the bound connect rate
int16_t comm_port_number(void);   // the bound port, 1-4 (0: none)
// Puts the driver's own state back to program start (closed, ring empty, no XOFF held)
// without touching a port: the start of a new program on a fresh machine.
void comm_reset(void);

int16_t comm_detect_fossil(void);
void comm_open(int16_t port);
void comm_close(void);
void comm_set_port(int32_t rate, int16_t data_bits, int16_t parity, int16_t stop_bits);
void comm_set_baud(int32_t rate);
void comm_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits);
void comm_set_fifo(int16_t level);
int16_t comm_getch(void);
void comm_putch(int16_t ch);
// n bytes as n comm_putch calls send them, the transmitter loaded a block at a time (the
// UART's 16-byte FIFO, the FOSSIL's block write).
void comm_write(const uint8_t* p, size_t n);
// The same, stopping once carrier is gone (looked at before each block the port takes):
// the bytes sent, n while carrier lasts. What `if (comm_carrier()) comm_putch(b)` does for
// each byte, at the cost of one look a block.
size_t comm_write_with_carrier(const uint8_t* p, size_t n);
int16_t comm_char_ready(void);
int16_t comm_carrier(void);
void comm_set_dtr(int16_t on);
void comm_isr(void);

// Built from the primitives above.
void comm_puts(const char* s);
void comm_modem_string(const char* s);
int16_t comm_wait_char(int16_t seconds);
int16_t door_detect_ansi(void);
int16_t door_detect_rip(void);
// After door_detect_ansi found an ANSI terminal: asks it whether it speaks UTF-8 (one round
// trip, nothing left on the screen; no answer within a second more than the ANSI answer
// took means code page 437). PC_CHARSET_UTF8 or PC_CHARSET_CP437; a local call asks nothing.
int16_t comm_probe_charset(void);
void door_hang_up(void);
// Program clock: BIOS timer ticks since program start (18.2 a second).
uint32_t comm_ticks(void);
