// The 16550A UART model's register map and bits, and the hand-over of a port's line to
// the FOSSIL driver. Programs reach the registers through inp/outp only.
#pragma once
#include <cstdint>

// Register offsets from the port's base address.
enum {
    UART_RBR = 0,  // receive buffer (read), DLAB 0
    UART_THR = 0,  // transmit holding (write), DLAB 0
    UART_DLL = 0,  // divisor latch low byte, DLAB 1
    UART_IER = 1,  // interrupt enable, DLAB 0
    UART_DLM = 1,  // divisor latch high byte, DLAB 1
    UART_IIR = 2,  // interrupt identification (read)
    UART_FCR = 2,  // FIFO control (write)
    UART_LCR = 3,  // line control
    UART_MCR = 4,  // modem control
    UART_LSR = 5,  // line status
    UART_MSR = 6,  // modem status
    UART_SCR = 7,  // scratch
};

enum {
    UART_IER_RDI = 0x01,   // received data available
    UART_IER_THRI = 0x02,  // transmit holding register empty
    UART_IER_RLSI = 0x04,  // receiver line status
    UART_IER_MSI = 0x08,   // modem status

    UART_IIR_NONE = 0x01,     // no interrupt pending
    UART_IIR_MSI = 0x00,      // modem status change
    UART_IIR_THRI = 0x02,     // transmit holding register empty
    UART_IIR_RDI = 0x04,      // received data at or above the trigger level
    UART_IIR_RLSI = 0x06,     // overrun or other line status
    UART_IIR_TIMEOUT = 0x0C,  // characters below the trigger level, none arriving
    UART_IIR_FIFO = 0xC0,     // FIFOs enabled

    UART_FCR_ENABLE = 0x01,    // FIFOs on
    UART_FCR_CLEAR_RX = 0x02,  // empty the receive FIFO
    UART_FCR_CLEAR_TX = 0x04,  // empty the transmit FIFO
    UART_FCR_TRIGGER = 0xC0,   // receive trigger level: 00 1, 40 4, 80 8, C0 14 bytes

    UART_LCR_WLEN = 0x03,    // word length - 5
    UART_LCR_STOP = 0x04,    // two stop bits
    UART_LCR_PARITY = 0x08,  // parity on
    UART_LCR_EVEN = 0x10,    // even parity
    UART_LCR_STICK = 0x20,   // stick parity
    UART_LCR_BREAK = 0x40,   // send break
    UART_LCR_DLAB = 0x80,    // divisor latch access

    UART_MCR_DTR = 0x01,
    UART_MCR_RTS = 0x02,
    UART_MCR_OUT1 = 0x04,
    UART_MCR_OUT2 = 0x08,  // gates the IRQ line on the PC
    UART_MCR_LOOP = 0x10,  // local loopback

    UART_LSR_DR = 0x01,    // data ready
    UART_LSR_OE = 0x02,    // overrun: a byte arrived with no room for it
    UART_LSR_THRE = 0x20,  // transmit holding register empty
    UART_LSR_TEMT = 0x40,  // transmitter empty

    UART_MSR_DCTS = 0x01,  // CTS changed
    UART_MSR_DDSR = 0x02,  // DSR changed
    UART_MSR_TERI = 0x04,  // RI went off
    UART_MSR_DDCD = 0x08,  // DCD changed
    UART_MSR_CTS = 0x10,
    UART_MSR_DSR = 0x20,
    UART_MSR_RI = 0x40,
    UART_MSR_DCD = 0x80,
};

// The I/O base address of COM1..COM4.
extern const uint16_t uart_port_base[4];

// While a FOSSIL driver serves COM `com` (1-4) it reads the line itself: the UART's
// receiver then takes nothing from it, so no byte ends up in the wrong buffer.
void uart_claim(int com, bool claimed);

// The FOSSIL's port for COM `com` (1-4) is initialised (function 04h) and not released.
bool fossil_port_active(int com);
