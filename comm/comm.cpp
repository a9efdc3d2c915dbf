// The serial port driver. Each operation picks its path afresh from the connection it is
// bound to (comm_bind_line): local mode (baud_rate 0) touches nothing; with a FOSSIL every
// operation is an int 14h call; otherwise the driver programs the UART and the 8259 itself,
// receives through comm_isr into a 1024-byte ring and transmits by polling, obeying CTS
// and XON/XOFF.
#include <cstdint>
#include <cstring>

#include "comm/comm.h"
#include "pc/pc.h"

namespace {
// UART registers, as offsets from uart_base.
enum {
    REG_DATA = 0,  // receive buffer / transmit holding; divisor low byte with DLAB
    REG_IER = 1,   // interrupt enable; divisor high byte with DLAB
    REG_IIR = 2,   // interrupt identification (read) / FIFO control (write)
    REG_LCR = 3,   // line control
    REG_MCR = 4,   // modem control
    REG_LSR = 5,   // line status
    REG_MSR = 6,   // modem status
};
enum {
    LCR_DLAB = 0x80,
    MCR_DTR = 0x01,
    MCR_RTS = 0x02,
    MCR_OUT2 = 0x08,
    LSR_DR = 0x01,    // data ready
    LSR_THRE = 0x20,  // transmit holding register empty
    MSR_CTS = 0x10,
    MSR_DCD = 0x80,
    IIR_ID = 0x07,       // interrupt identification bits
    IIR_RX_DATA = 0x04,  // received data (the FIFO's character time-out 0Ch included)
    IIR_FIFOS = 0xC0,    // the FIFOs are on
    IER_RX_DATA = 0x01,
    PIC_EOI = 0x20,  // non-specific end of interrupt
    XON = 0x11,
    XOFF = 0x13,
    TX_BUDGET = 2160,  // tick changes a character may wait for CTS and the transmitter
    XOFF_BUDGET = 91,  // tick changes (5 s) an XOFF may hold output before it is ignored
};
enum {
    FOSSIL_SET_RATE = 0x00,
    FOSSIL_TRANSMIT = 0x01,
    FOSSIL_RECEIVE = 0x02,
    FOSSIL_STATUS = 0x03,
    FOSSIL_INIT = 0x04,
    FOSSIL_DEINIT = 0x05,
    FOSSIL_DTR = 0x06,
    FOSSIL_FLOW = 0x0F,
    FOSSIL_FLOW_XON_CTS = 0x03,  // XON/XOFF on transmit, CTS/RTS
    FOSSIL_WRITE_BLOCK = 0x19,
    FOSSIL_SIGNATURE = 0x1954,
    FOSSIL_ST_DCD = 0x0080,
};
// Where a block for the FOSSIL's block write is put: DOS-side memory beside the door's other
// transfer areas in its data segment.
enum : uint16_t { FOSSIL_XFER_SEG = 0x1000, FOSSIL_XFER_OFF = 0x0200, FOSSIL_XFER_SIZE = 256 };
enum { UART_TX_FIFO = 16 };

const uint16_t port_base[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int16_t port_irq[4] = {4, 3, 4, 3};

// The driver's state; all of it is 0 at program start (and after comm_reset).
struct CommState {
    int16_t port_open;          // a port is open
    uint16_t uart_base;         // I/O base of the open UART
    int16_t irq_on_slave;       // the IRQ is 8-15, on the second 8259
    uint16_t pic_base;          // command port of the 8259 serving the IRQ
    uint8_t pic_mask_bit;       // the IRQ's bit in that 8259's mask register
    int16_t irq_vector;         // interrupt vector of the IRQ
    PcFarPtr saved_vector;      // what irq_vector held before comm_open
    uint8_t rx_buffer[COMM_RX_SIZE];
    volatile uint16_t rx_head;  // next slot comm_isr fills
    volatile uint16_t rx_tail;  // next slot comm_getch takes
    volatile int16_t xoff_received;  // the remote sent XOFF and nothing since
    volatile int16_t rx_held;   // the ring was full: the receive interrupt is off until it drains
    int16_t tx_fifo;            // bytes the transmitter takes at once when empty: 16 with the FIFOs on
};
CommState drv;
const int16_t cts_flow = 1;       // wait for CTS before each character
const int16_t xon_xoff_flow = 1;  // obey XOFF/XON from the remote, keep them out of the ring

// The connection the driver serves, as comm_bind_line handed it over: the one place the
// driver reads the caller's record (local_mode and use_fossil below, the port in
// fossil_call, the IRQ in uart_open, the FOSSIL flag written by comm_detect_fossil).
// Until a binding is made it serves a local call with no port.
struct {
    int32_t baud_rate;
    int16_t com_port, irq, fossil;
} unbound;
CommLine line = {&unbound.baud_rate, &unbound.com_port, &unbound.irq, &unbound.fossil};

enum Path { PATH_LOCAL, PATH_FOSSIL, PATH_UART };

inline bool local_mode() { return *line.baud_rate == 0; }
inline bool use_fossil() { return *line.fossil == 1; }

// The path of an input/output operation. The direct path without an open port has no
// UART to act on: it touches no port, and reports no carrier, so a misconfigured port
// ends the call at its first key wait instead of running the door to nobody.
inline Path io_path() { return local_mode() ? PATH_LOCAL : use_fossil() ? PATH_FOSSIL : PATH_UART; }

// A FOSSIL call for the door's port; returns AX.
uint16_t fossil_call(uint8_t fn, uint8_t al = 0) {
    PcRegs r{};
    r.h.ah = fn;
    r.h.al = al;
    r.x.dx = (uint16_t)(*line.com_port - 1);
    pc_int(0x14, &r);
    return r.x.ax;
}

inline uint16_t bios_ticks() { return pc_peek(BDA_SEG, BDA_TICKS); }

// DOS get and set interrupt vector (int 21h, 35h and 25h).
PcFarPtr dos_get_vector(int16_t n) {
    PcRegs r{};
    r.h.ah = 0x35;
    r.h.al = (uint8_t)n;
    pc_int(0x21, &r);
    return PcFarPtr{r.x.bx, r.x.es};
}

void dos_set_vector(int16_t n, PcFarPtr p) {
    PcRegs r{};
    r.h.ah = 0x25;
    r.h.al = (uint8_t)n;
    r.x.ds = p.seg;
    r.x.dx = p.off;
    pc_int(0x21, &r);
}

void uart_open(int16_t port) {
    int16_t irq = *line.irq;
    drv.irq_on_slave = irq > 7;
    drv.pic_base = drv.irq_on_slave ? 0xA0 : 0x20;
    drv.uart_base = port_base[port - 1];
    if (irq == 0) {
        drv.irq_vector = (int16_t)(port_irq[port - 1] + 8);
        drv.pic_mask_bit = (uint8_t)(1 << port_irq[port - 1]);
    } else {
        drv.irq_vector = (int16_t)(irq <= 7 ? irq + 8 : irq + 0x68);
        drv.pic_mask_bit = (uint8_t)(1 << (irq % 8));
    }
    // Whatever the UART still holds from before would otherwise raise a stale interrupt.
    (void)inp(drv.uart_base + REG_DATA);
    (void)inp(drv.uart_base + REG_IIR);
    pc_disable();
    drv.saved_vector = dos_get_vector(drv.irq_vector);
    dos_set_vector(drv.irq_vector, pc_far_proc(comm_isr));
    drv.rx_head = 0;
    drv.rx_tail = 0;
    drv.rx_held = 0;
    drv.xoff_received = 0;  // a hold left from an earlier opening must not stop the first character
    outp(drv.uart_base + REG_MCR, (uint8_t)(inp(drv.uart_base + REG_MCR) | MCR_DTR | MCR_RTS | MCR_OUT2));
    outp(drv.uart_base + REG_IER, IER_RX_DATA);
    outp(drv.pic_base + 1, (uint8_t)(inp(drv.pic_base + 1) & ~drv.pic_mask_bit));
    pc_enable();
    comm_set_fifo(14);
}

void uart_close() {
    comm_set_fifo(0);
    pc_disable();
    outp(drv.pic_base + 1, (uint8_t)(inp(drv.pic_base + 1) | drv.pic_mask_bit));
    outp(drv.uart_base + REG_IER, 0);
    outp(drv.uart_base + REG_MCR, (uint8_t)(inp(drv.uart_base + REG_MCR) & ~MCR_OUT2));
    dos_set_vector(drv.irq_vector, drv.saved_vector);
    pc_enable();
    outp(drv.uart_base + REG_MCR, (uint8_t)(inp(drv.uart_base + REG_MCR) & ~MCR_RTS));
}

// A key is waiting on the local keyboard (int 16h status; the key stays for its reader).
bool local_key_waiting() {
    PcRegs r{};
    r.h.ah = 0x01;
    pc_int(0x16, &r);
    return !(r.x.flags & 0x40);  // ZF set: nothing waits
}

// Output held by the remote's XOFF: waits for XON (or any other byte) or carrier loss. As
// FOSSIL drivers do, a hold that lasts XOFF_BUDGET tick changes, or that the sysop
// interrupts with a key, is dropped and output goes on: one XOFF must not keep the door
// from its time limits and the sysop's keys, which are served only between characters.
// Out of line, so that the transmit path of every other character stays as short as it was.
[[gnu::cold, gnu::noinline]] void xoff_wait() {
    uint16_t last_tick = bios_ticks();
    int16_t budget = XOFF_BUDGET;
    while (drv.xoff_received && (inp(drv.uart_base + REG_MSR) & MSR_DCD)) {
        uint16_t now = bios_ticks();
        if (now != last_tick) {
            last_tick = now;
            budget--;
        }
        if (budget <= 0 || local_key_waiting()) {
            pc_disable();
            drv.xoff_received = 0;
            pc_enable();
            return;
        }
    }
}

// Sends n bytes as n single-byte transmits would (a byte whose wait for CTS or the
// transmitter runs out of budget is dropped, as there), each load of the transmitter with
// one look at the modem status and one at the line status: 16 bytes with the FIFOs on.
// `gated`: stops before a load when carrier is gone, returning the bytes taken so far.
size_t uart_write(const uint8_t* p, size_t n, bool gated) {
    outp(drv.uart_base + REG_MCR, (uint8_t)(inp(drv.uart_base + REG_MCR) | MCR_DTR | MCR_RTS | MCR_OUT2));
    size_t done = 0;
    while (done < n) {
        uint16_t last_tick = bios_ticks();
        int16_t budget = TX_BUDGET;
        // Spends one unit of the budget per tick change; false once it is used up.
        auto tick = [&]() {
            uint16_t now = bios_ticks();
            if (now == last_tick) return true;
            last_tick = now;
            return --budget > 0;
        };
        uint8_t msr = inp(drv.uart_base + REG_MSR);
        if (gated && !(msr & MSR_DCD)) return done;
        bool ready = true;
        if (cts_flow) {
            while (!(msr & MSR_CTS)) {
                ready = tick();
                if (!ready) break;
                msr = inp(drv.uart_base + REG_MSR);
            }
        }
        if (ready && xon_xoff_flow && drv.xoff_received) xoff_wait();
        while (ready && !(inp(drv.uart_base + REG_LSR) & LSR_THRE)) ready = tick();
        if (!ready) {  // given up: this byte is lost, the next one starts afresh
            done++;
            continue;
        }
        size_t load = n - done < (size_t)drv.tx_fifo ? n - done : (size_t)drv.tx_fifo;
        pc_disable();
        if (load == 1)
            outp(drv.uart_base + REG_DATA, p[done]);
        else
            pc_outsb(drv.uart_base + REG_DATA, p + done, load);
        pc_enable();
        done += load;
    }
    return done;
}

// Through the FOSSIL's block write, 256 bytes a call; what it has no room for goes as a
// single transmit, which waits for room. `gated`: as uart_write, a look at carrier a call.
size_t fossil_write(const uint8_t* p, size_t n, bool gated) {
    uint8_t* xfer = MK_FP(FOSSIL_XFER_SEG, FOSSIL_XFER_OFF);
    size_t done = 0;
    while (done < n) {
        if (gated && !(fossil_call(FOSSIL_STATUS) & FOSSIL_ST_DCD)) return done;
        size_t k = n - done < (size_t)FOSSIL_XFER_SIZE ? n - done : (size_t)FOSSIL_XFER_SIZE;
        std::memcpy(xfer, p + done, k);
        PcRegs r{};
        r.h.ah = FOSSIL_WRITE_BLOCK;
        r.x.cx = (uint16_t)k;
        r.x.dx = (uint16_t)(*line.com_port - 1);
        r.x.es = FOSSIL_XFER_SEG;
        r.x.di = FOSSIL_XFER_OFF;
        pc_int(0x14, &r);
        size_t taken = r.x.ax < k ? r.x.ax : k;
        done += taken;
        if (taken < k) fossil_call(FOSSIL_TRANSMIT, p[done++]);
    }
    return done;
}

size_t write_block(const uint8_t* p, size_t n, bool gated) {
    switch (io_path()) {
    case PATH_LOCAL:
        return n;  // a local call has carrier, and nothing goes anywhere
    case PATH_FOSSIL:
        return fossil_write(p, n, gated);
    case PATH_UART:
        break;
    }
    if (!drv.port_open) return gated ? 0 : n;
    return uart_write(p, n, gated);
}
}  // namespace

void comm_bind_line(const CommLine& l) { line = l; }

int32_t comm_connect_rate(void) { return *line.baud_rate; }

int16_t comm_port_number(void) { return *line.com_port; }

void comm_reset(void) { drv = CommState{}; }

int16_t comm_detect_fossil(void) {
    PcFarPtr v = dos_get_vector(0x14);
    *line.fossil = pc_peek(v.seg, (uint16_t)(v.off + 6)) == FOSSIL_SIGNATURE;
    return *line.fossil;
}

void comm_open(int16_t port) {
    if (drv.port_open || port < 1 || port > 4) return;
    if (use_fossil()) {
        PcRegs r{};
        r.h.ah = FOSSIL_INIT;
        r.x.dx = (uint16_t)(port - 1);
        r.x.bx = 0;
        pc_int(0x14, &r);
        r = PcRegs{};
        r.h.ah = FOSSIL_FLOW;
        r.h.al = FOSSIL_FLOW_XON_CTS;
        r.x.dx = (uint16_t)(port - 1);
        pc_int(0x14, &r);
    } else {
        uart_open(port);
    }
    drv.port_open = 1;
}

void comm_close(void) {
    if (!drv.port_open) return;
    drv.port_open = 0;
    if (use_fossil()) {
        fossil_call(FOSSIL_DEINIT);
    } else {
        uart_close();
    }
}

void comm_set_port(int32_t rate, int16_t data_bits, int16_t parity, int16_t stop_bits) {
    if (!drv.port_open) return;
    comm_set_baud(rate);
    comm_set_format(data_bits, parity, stop_bits);
}

void comm_set_baud(int32_t rate) {
    if (rate == 0) return;
    if (use_fossil()) {
        static const struct {
            int32_t rate;
            uint8_t code;
        } rates[] = {{300, 0x43}, {1200, 0x83}, {2400, 0xA3}, {4800, 0xC3}, {9600, 0xE3}, {19200, 0x03}, {38400, 0x23}};
        for (const auto& e : rates)
            if (e.rate == rate) fossil_call(FOSSIL_SET_RATE, e.code);
        return;
    }
    if (!drv.uart_base) return;  // no UART was ever opened
    uint16_t divisor = (uint16_t)(115200L / rate);
    pc_disable();
    uint8_t lcr = inp(drv.uart_base + REG_LCR);
    outp(drv.uart_base + REG_LCR, (uint8_t)(lcr | LCR_DLAB));
    outp(drv.uart_base + REG_DATA, (uint8_t)divisor);
    outp(drv.uart_base + REG_IER, (uint8_t)(divisor >> 8));
    outp(drv.uart_base + REG_LCR, lcr);
    pc_enable();
}

void comm_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits) {
    if (use_fossil() || !drv.uart_base) return;
    if (data_bits < 5 || data_bits > 8 || parity < 0 || parity > 2 || stop_bits < 1 || stop_bits > 2) return;
    uint8_t lcr = (uint8_t)(data_bits - 5);
    if (stop_bits == 2) lcr |= 0x04;
    if (parity == 1) lcr |= 0x18;
    if (parity == 2) lcr |= 0x08;
    pc_disable();
    outp(drv.uart_base + REG_LCR, lcr);
    pc_enable();
}

void comm_set_fifo(int16_t level) {
    if (use_fossil() || !drv.uart_base) return;
    uint8_t fcr = level == 1 ? 0x01 : level == 4 ? 0x41 : level == 8 ? 0x81 : level == 14 ? 0xC1 : 0x00;
    outp(drv.uart_base + REG_IIR, fcr);
    // Only a 16550A has FIFOs to switch on: its identification then says so in bits 6-7.
    drv.tx_fifo = fcr && (inp(drv.uart_base + REG_IIR) & IIR_FIFOS) == IIR_FIFOS ? UART_TX_FIFO : 1;
}

int16_t comm_getch(void) {
    switch (io_path()) {
    case PATH_LOCAL:
        return 0;
    case PATH_FOSSIL: {
        uint16_t ax = fossil_call(FOSSIL_RECEIVE);
        return ax & 0x8000 ? 0 : (int16_t)(ax & 0xFF);
    }
    case PATH_UART:
        break;
    }
    if (drv.rx_head == drv.rx_tail) return -1;
    int16_t ch = drv.rx_buffer[drv.rx_tail];
    drv.rx_tail = (uint16_t)((drv.rx_tail + 1) % COMM_RX_SIZE);
    if (drv.rx_held) {  // room again: what waits in the UART comes in
        drv.rx_held = 0;
        outp(drv.uart_base + REG_IER, IER_RX_DATA);
    }
    return ch;
}

void comm_putch(int16_t ch) {
    switch (io_path()) {
    case PATH_LOCAL:
        return;
    case PATH_FOSSIL:
        fossil_call(FOSSIL_TRANSMIT, (uint8_t)ch);
        return;
    case PATH_UART:
        if (drv.port_open) {
            uint8_t b = (uint8_t)ch;
            uart_write(&b, 1, false);
        }
        return;
    }
}

void comm_write(const uint8_t* p, size_t n) { write_block(p, n, false); }

size_t comm_write_with_carrier(const uint8_t* p, size_t n) { return write_block(p, n, true); }

int16_t comm_char_ready(void) {
    switch (io_path()) {
    case PATH_LOCAL:
        return 0;
    case PATH_FOSSIL:
        return (fossil_call(FOSSIL_STATUS) & 0x0100) != 0;
    case PATH_UART:
        break;
    }
    return drv.rx_head != drv.rx_tail;
}

int16_t comm_carrier(void) {
    switch (io_path()) {
    case PATH_LOCAL:
        return 1;
    case PATH_FOSSIL:
        return (fossil_call(FOSSIL_STATUS) & 0x0080) != 0;
    case PATH_UART:
        break;
    }
    if (!drv.port_open) return 0;
    return (inp(drv.uart_base + REG_MSR) & MSR_DCD) != 0;
}

void comm_set_dtr(int16_t on) {
    switch (io_path()) {
    case PATH_LOCAL:
        return;
    case PATH_FOSSIL:
        fossil_call(FOSSIL_DTR, on ? 1 : 0);
        return;
    case PATH_UART:
        break;
    }
    if (!drv.port_open) return;
    uint8_t mcr = inp(drv.uart_base + REG_MCR);
    outp(drv.uart_base + REG_MCR, on ? (uint8_t)(mcr | MCR_DTR) : (uint8_t)(mcr & ~MCR_DTR));
}

// The receive interrupt: drains the UART into the ring, keeping XON/XOFF out of it, and
// acknowledges the 8259s. It runs with interrupts disabled and never chains on.
void comm_isr(void) {
    if ((inp(drv.uart_base + REG_IIR) & IIR_ID) == IIR_RX_DATA) {
        do {
            // A full ring takes nothing more: the characters stay in the UART (and what
            // follows them on the line) with the receive interrupt off until comm_getch
            // makes room. Storing one would move rx_head onto rx_tail, and the ring would
            // read as empty with 1024 characters in it.
            uint16_t next = (uint16_t)((drv.rx_head + 1) % COMM_RX_SIZE);
            if (next == drv.rx_tail) {
                drv.rx_held = 1;
                outp(drv.uart_base + REG_IER, 0);
                break;
            }
            uint8_t ch = inp(drv.uart_base + REG_DATA);
            if (xon_xoff_flow && ch == XOFF) {
                drv.xoff_received = 1;
                break;
            }
            if (xon_xoff_flow && ch == XON) {
                drv.xoff_received = 0;
                break;
            }
            drv.xoff_received = 0;
            drv.rx_buffer[drv.rx_head] = ch;
            drv.rx_head = next;
        } while (inp(drv.uart_base + REG_LSR) & LSR_DR);
    }
    if (drv.irq_on_slave) outp(0xA0, PIC_EOI);
    outp(0x20, PIC_EOI);
}
