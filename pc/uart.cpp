// The serial ports: a 16550A UART at 3F8h, 2F8h, 3E8h and 2E8h for each COM port that has
// a line attached (an 8250/16450 as long as the FIFOs are off). The receiver takes bytes
// from the caller's line when the machine pumps its devices; the transmitter hands each
// byte to the line at once. The interrupt output, gated by OUT2, drives the port's IRQ.
#include "pc/uart.h"

#include <cstring>

#include "pc/pc.h"

PcLine pc_com_line[4];
const uint16_t uart_port_base[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

void pc_com_attach(int com, PcLine line) {
    if (com >= 1 && com <= 4) pc_com_line[com - 1] = line;
}

namespace {
enum {
    RX_FIFO = 16,
    // MSR reads that are still busy work after a byte was sent or received: a program
    // sending reads it twice a byte (carrier, then CTS), one taking a burst of received
    // characters from its buffer once a character (carrier). Only a loop that goes on
    // reading it with nothing moving is waiting for something.
    BUSY_MSR_READS = 16,
};

struct Uart {
    PcLineOps ops;            // the caller's side of the port (a copy of the line's
    void* lp;                 // operations, so that a register access calls them directly)
    int irq;                  // IRQ line the port is wired to
    uint8_t rx[RX_FIFO];      // receive FIFO (one holding byte while the FIFOs are off)
    uint8_t rx_first;         // index of the oldest byte
    uint8_t rx_count;         // bytes waiting
    uint8_t rbr;              // last byte read (what an empty receive buffer reads as)
    uint8_t ier, lcr, mcr, scr;
    uint8_t fcr;              // FIFO enable and trigger bits as programmed
    uint16_t divisor;
    uint8_t lsr_errors;       // UART_LSR_OE until the LSR is read
    uint8_t msr_delta;        // delta bits of the MSR until it is read
    unsigned lines_in;        // PC_LINE_CTS/DSR/RI/DCD as last seen
    unsigned lines_out;       // PC_LINE_DTR/RTS as the line was last told
    bool thr_irq;             // transmit holding register empty interrupt pending
    bool timeout_irq;         // character time-out pending
    bool irq_level;           // what the IRQ line is driven to
    bool claimed;             // a FOSSIL reads the line instead
    uint8_t quiet_msr_reads;  // MSR reads since a byte was last sent or received
    bool format_told;         // the line has been given a rate and format
    uint8_t told_lcr;         // ... this format
    uint16_t told_divisor;    // ... and this divisor
};
Uart uarts[4];

inline Uart* uart(void* dev) { return static_cast<Uart*>(dev); }

inline bool fifo_on(const Uart* u) { return u->fcr & UART_FCR_ENABLE; }
inline bool loopback(const Uart* u) { return u->mcr & UART_MCR_LOOP; }
inline int rx_capacity(const Uart* u) { return fifo_on(u) ? RX_FIFO : 1; }

int rx_trigger(const Uart* u) {
    static const int levels[4] = {1, 4, 8, 14};
    return fifo_on(u) ? levels[u->fcr >> 6] : 1;
}

// The interrupt identification, highest priority first.
inline uint8_t pending_id(const Uart* u) {
    if ((u->ier & UART_IER_RLSI) && u->lsr_errors) return UART_IIR_RLSI;
    if ((u->ier & UART_IER_RDI) && u->rx_count) {
        if (u->rx_count >= rx_trigger(u)) return UART_IIR_RDI;
        if (u->timeout_irq) return UART_IIR_TIMEOUT;
    }
    if ((u->ier & UART_IER_THRI) && u->thr_irq) return UART_IIR_THRI;
    if ((u->ier & UART_IER_MSI) && (u->msr_delta & 0x0F)) return UART_IIR_MSI;
    return UART_IIR_NONE;
}

// Drives the IRQ line from the pending interrupt and OUT2 (outside loopback, where the
// OUT2 pin is held inactive). `renew` re-asserts a line that is already high, so that an
// edge-triggered 8259 sees a fresh request for data the handler left in the FIFO.
void update_irq(Uart* u, bool renew = false) {
    bool level = (u->mcr & UART_MCR_OUT2) && !loopback(u) && pending_id(u) != UART_IIR_NONE;
    if (level && renew && u->irq_level) pic_set_irq(u->irq, false);
    if (level != u->irq_level || (level && renew)) pic_set_irq(u->irq, level);
    u->irq_level = level;
}

// In loopback the modem inputs are the modem control outputs: RTS to CTS, DTR to DSR,
// OUT1 to RI, OUT2 to DCD.
inline unsigned modem_inputs(const Uart* u) {
    if (loopback(u)) {
        return (u->mcr & UART_MCR_RTS ? PC_LINE_CTS : 0) | (u->mcr & UART_MCR_DTR ? PC_LINE_DSR : 0) |
               (u->mcr & UART_MCR_OUT1 ? PC_LINE_RI : 0) | (u->mcr & UART_MCR_OUT2 ? PC_LINE_DCD : 0);
    }
    return u->ops.status(u->lp) & (PC_LINE_CTS | PC_LINE_DSR | PC_LINE_RI | PC_LINE_DCD);
}

// The line's modem inputs are in the order of the MSR's upper half (CTS, DSR, RI, DCD),
// and each delta bit sits four below its line.
static_assert((int)PC_LINE_CTS << 4 == (int)UART_MSR_CTS && (int)PC_LINE_DSR << 4 == (int)UART_MSR_DSR &&
                  (int)PC_LINE_RI << 4 == (int)UART_MSR_RI && (int)PC_LINE_DCD << 4 == (int)UART_MSR_DCD,
              "modem input bits");
static_assert((int)PC_LINE_CTS == (int)UART_MSR_DCTS && (int)PC_LINE_DSR == (int)UART_MSR_DDSR &&
                  (int)PC_LINE_RI == (int)UART_MSR_TERI && (int)PC_LINE_DCD == (int)UART_MSR_DDCD,
              "modem delta bits");

// Samples the modem inputs and notes their changes in the delta bits (RI only when the
// ring ends, as the trailing edge detector does).
inline void sample_modem(Uart* u) {
    unsigned now = modem_inputs(u);
    unsigned changed = now ^ u->lines_in;
    if (!changed) return;
    u->msr_delta |= (uint8_t)(changed & ~(now & PC_LINE_RI));
    u->lines_in = now;
}

inline uint8_t msr_value(const Uart* u) { return (uint8_t)(u->msr_delta | (u->lines_in << 4)); }

// Tells the line DTR and RTS when they change; in loopback they are held inactive.
void drive_outputs(Uart* u) {
    unsigned out = 0;
    if (!loopback(u)) out = (u->mcr & UART_MCR_DTR ? PC_LINE_DTR : 0) | (u->mcr & UART_MCR_RTS ? PC_LINE_RTS : 0);
    if (out == u->lines_out) return;
    u->lines_out = out;
    u->ops.control(u->lp, out);
}

// Gives the line the rate and format once the divisor latch is closed again.
void tell_format(Uart* u) {
    uint8_t fmt = u->lcr & (UART_LCR_WLEN | UART_LCR_STOP | UART_LCR_PARITY | UART_LCR_EVEN | UART_LCR_STICK);
    if (u->format_told && fmt == u->told_lcr && u->divisor == u->told_divisor) return;
    // Divisor 0 gives no rate on a real chip; the line keeps what it had rather than be
    // told 0, which to a terminal device means hanging up.
    if (u->divisor == 0) return;
    u->format_told = true;
    u->told_lcr = fmt;
    u->told_divisor = u->divisor;
    uint32_t baud = 115200u / u->divisor;
    int parity = !(fmt & UART_LCR_PARITY) ? 0 : (fmt & UART_LCR_EVEN) ? 1 : 2;  // none, even, odd
    u->ops.set_format(u->lp, baud, (fmt & UART_LCR_WLEN) + 5, parity, fmt & UART_LCR_STOP ? 2 : 1);
}

void rx_clear(Uart* u) {
    u->rx_count = 0;
    u->rx_first = 0;
    u->timeout_irq = false;
}

// A byte reaches the receiver; with no room it is lost and the overrun bit says so.
void rx_put(Uart* u, uint8_t b) {
    if (u->rx_count >= rx_capacity(u)) {
        u->lsr_errors |= UART_LSR_OE;
        return;
    }
    u->rx[(u->rx_first + u->rx_count) % RX_FIFO] = b;
    u->rx_count++;
}

// Device hook: takes from the line only what the receiver has room for (the rest waits
// in the line, so nothing is lost), and samples the modem inputs.
void uart_pump(void* dev) {
    Uart* u = uart(dev);
    if (!loopback(u)) sample_modem(u);
    if (!u->claimed && !loopback(u)) {
        uint8_t buf[RX_FIFO];
        size_t room = (size_t)(rx_capacity(u) - u->rx_count);
        size_t n = room ? u->ops.read(u->lp, buf, room) : 0;
        for (size_t i = 0; i < n && i < room; i++) rx_put(u, buf[i]);
        if (n) {
            u->quiet_msr_reads = 0;
            pc_line_input();
        }
    }
    // Whatever waits below the trigger level now times out: nothing more has come in.
    if (fifo_on(u) && u->rx_count && u->rx_count < rx_trigger(u)) u->timeout_irq = true;
    // Data the handler left behind (it may stop early) asks again at every pump.
    update_irq(u, (u->ier & UART_IER_RDI) && u->rx_count);
}

// While a FOSSIL drives the line, its own flush sends what it wrote.
void uart_flush(void* dev) {
    Uart* u = uart(dev);
    if (u->ops.flush && !u->claimed) u->ops.flush(u->lp);
}

// The line's descriptor, while the receiver would take from it: not while a FOSSIL reads
// the line, in loopback, or with the receiver full (the wait would only return at once).
int uart_poll_fd(void* dev) {
    Uart* u = uart(dev);
    if (!u->ops.poll_fd || u->claimed || loopback(u) || u->rx_count >= rx_capacity(u)) return -1;
    return u->ops.poll_fd(u->lp);
}

// One handler per register, so that an access goes straight to its register's code.

uint8_t in_rbr(void* dev, uint16_t) {
    Uart* u = uart(dev);
    if (u->lcr & UART_LCR_DLAB) return (uint8_t)u->divisor;
    if (u->rx_count) {
        u->rbr = u->rx[u->rx_first];
        u->rx_first = (uint8_t)((u->rx_first + 1) % RX_FIFO);
        u->rx_count--;
        u->quiet_msr_reads = 0;
    }
    u->timeout_irq = false;
    update_irq(u);
    return u->rbr;
}

uint8_t in_ier(void* dev, uint16_t) {
    Uart* u = uart(dev);
    if (u->lcr & UART_LCR_DLAB) return (uint8_t)(u->divisor >> 8);
    return u->ier;
}

uint8_t in_iir(void* dev, uint16_t) {
    Uart* u = uart(dev);
    uint8_t v = pending_id(u);
    if (v == UART_IIR_THRI) {  // reading the identification clears this one
        u->thr_irq = false;
        update_irq(u);
    }
    return (uint8_t)(v | (fifo_on(u) ? UART_IIR_FIFO : 0));
}

uint8_t in_lcr(void* dev, uint16_t) { return uart(dev)->lcr; }
uint8_t in_mcr(void* dev, uint16_t) { return uart(dev)->mcr; }
uint8_t in_scr(void* dev, uint16_t) { return uart(dev)->scr; }

// An error bit is reported once: reading clears it, and with it the line status interrupt.
[[gnu::noinline]] uint8_t lsr_with_errors(Uart* u, uint8_t v) {
    v |= u->lsr_errors;
    u->lsr_errors = 0;
    update_irq(u);
    return v;
}

uint8_t in_lsr(void* dev, uint16_t) {
    Uart* u = uart(dev);
    uint8_t v = (uint8_t)((u->rx_count ? UART_LSR_DR : 0) | UART_LSR_THRE | UART_LSR_TEMT);
    if (u->lsr_errors) return lsr_with_errors(u, v);
    return v;
}

uint8_t in_msr(void* dev, uint16_t) {
    Uart* u = uart(dev);
    // A loop that only watches the modem status (a wait for a character, carrier or CTS)
    // is the program idling: nothing came in or went out for several looks. The machine
    // may wait here, so the lines are read after it: a hang-up that ended the wait shows.
    if (u->quiet_msr_reads < BUSY_MSR_READS) {
        u->quiet_msr_reads++;
    } else {
        pc_idle_poll();
    }
    if (!loopback(u)) sample_modem(u);
    uint8_t v = msr_value(u);
    // Only clearing a delta bit can change what the port asks for.
    if (u->msr_delta) {
        u->msr_delta = 0;
        update_irq(u);
    }
    return v;
}

// What the line taking a write leaves behind: activity for the idle watch, and the empty
// holding register's interrupt. With the THRE interrupt disabled the pulse cannot reach the
// IRQ line: a byte sent by polling costs no interrupt logic.
void transmitted(Uart* u) {
    u->quiet_msr_reads = 0;
    pc_idle_activity();
    if (u->ier & UART_IER_THRI) {
        u->thr_irq = false;
        update_irq(u);
        u->thr_irq = true;
        update_irq(u);
    } else {
        u->thr_irq = true;
    }
}

void out_thr(void* dev, uint16_t, uint8_t value) {
    Uart* u = uart(dev);
    if (u->lcr & UART_LCR_DLAB) {
        u->divisor = (uint16_t)((u->divisor & 0xFF00) | value);
        return;
    }
    // The line takes the byte at once, so THRE and TEMT stay set; the empty holding
    // register interrupts again (the line is dropped first to give the 8259 an edge).
    if (loopback(u)) {
        rx_put(u, value);
    } else {
        u->ops.write(u->lp, &value, 1);
        pc_line_output = true;
    }
    transmitted(u);
}

// A string written to the transmit register (a driver filling the transmit FIFO with REP
// OUTSB): the line takes it in one write, and the empty register interrupts once.
void outs_thr(void* dev, uint16_t port, const uint8_t* p, size_t n) {
    Uart* u = uart(dev);
    if ((u->lcr & UART_LCR_DLAB) || loopback(u)) {
        for (size_t i = 0; i < n; i++) out_thr(dev, port, p[i]);
        return;
    }
    u->ops.write(u->lp, p, n);
    pc_line_output = true;
    transmitted(u);
}

void out_ier(void* dev, uint16_t, uint8_t value) {
    Uart* u = uart(dev);
    if (u->lcr & UART_LCR_DLAB) {
        u->divisor = (uint16_t)((u->divisor & 0x00FF) | (value << 8));
        return;
    }
    // Enabling the THRE interrupt while the register is empty raises it at once.
    if ((value & UART_IER_THRI) && !(u->ier & UART_IER_THRI)) u->thr_irq = true;
    u->ier = value & 0x0F;
    update_irq(u);
}

void out_fcr(void* dev, uint16_t, uint8_t value) {
    Uart* u = uart(dev);
    bool enable = value & UART_FCR_ENABLE;
    // Switching the FIFOs on or off empties them, as does the receive reset bit.
    if (enable != fifo_on(u) || (enable && (value & UART_FCR_CLEAR_RX))) rx_clear(u);
    u->fcr = enable ? (uint8_t)(value & (UART_FCR_ENABLE | UART_FCR_TRIGGER)) : 0;
    update_irq(u);
}

void out_lcr(void* dev, uint16_t, uint8_t value) {
    Uart* u = uart(dev);
    u->lcr = value;
    if (!(value & UART_LCR_DLAB)) tell_format(u);
}

void out_mcr(void* dev, uint16_t, uint8_t value) {
    Uart* u = uart(dev);
    // Rewriting the same bits (a driver raising DTR, RTS and OUT2 before each byte)
    // changes no output, no loopback and no interrupt gate.
    if ((value & 0x1F) == u->mcr) return;
    u->mcr = value & 0x1F;
    sample_modem(u);
    drive_outputs(u);
    update_irq(u);
}

void out_scr(void* dev, uint16_t, uint8_t value) { uart(dev)->scr = value; }

// By register offset; the LSR and MSR are read-only here (factory test writes are not
// modelled), and the IIR offset is the FCR when written.
const PcPortIn reg_in[8] = {in_rbr, in_ier, in_iir, in_lcr, in_mcr, in_lsr, in_msr, in_scr};
const PcPortOut reg_out[8] = {out_thr, out_ier, out_fcr, out_lcr, out_mcr, nullptr, nullptr, out_scr};
}  // namespace

bool pc_com_in_use(int com) {
    if (com < 1 || com > 4) return false;
    const Uart& u = uarts[com - 1];
    return (u.mcr & UART_MCR_OUT2) || u.ier != 0 || fossil_port_active(com);
}

void uart_claim(int com, bool claimed) {
    if (com < 1 || com > 4) return;
    Uart* u = &uarts[com - 1];
    u->claimed = claimed;
    if (claimed) {
        rx_clear(u);
        update_irq(u);
    }
}

void uart_init(void) {
    for (int i = 0; i < 4; i++) {
        Uart* u = &uarts[i];
        *u = Uart();
        if (!pc_com_line[i].ops) continue;
        u->ops = *pc_com_line[i].ops;
        u->lp = pc_com_line[i].p;
        u->irq = pc_config.com_irq[i];
        // As the BBS left the port: 9600 bit/s, 8 data bits, no parity, one stop bit, DTR and
        // RTS up. The line is not told any of it until the program programs the port, so a
        // connection is never dropped or reformatted by the machine starting.
        u->lcr = 0x03;
        u->divisor = 12;
        u->mcr = UART_MCR_DTR | UART_MCR_RTS;
        u->lines_out = PC_LINE_DTR | PC_LINE_RTS;
        u->lines_in = modem_inputs(u);
        u->thr_irq = true;
        for (int r = 0; r < 8; r++) pc_port_register((uint16_t)(uart_port_base[i] + r), 1, reg_in[r], reg_out[r], u);
        pc_port_register_outs((uint16_t)(uart_port_base[i] + UART_THR), outs_thr);
        pc_add_device(PcDeviceHooks{uart_pump, uart_flush, uart_poll_fd, u, nullptr, true});
    }
}
