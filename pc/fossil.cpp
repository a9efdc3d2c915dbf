// The FOSSIL driver on int 14h (when the machine has one): a buffered serial service over
// the caller's line of each COM port, with XON/XOFF and CTS/RTS flow control. Its entry
// carries the FOSSIL header, whose word at offset 6 is 1954h.
#include <cstring>

#include "pc/pc.h"
#include "pc/uart.h"

namespace {
enum {
    FOSSIL_RX_SIZE = 4096,  // receive buffer
    FOSSIL_TX_SIZE = 1024,  // transmit buffer (fills only while output is held)
    FOSSIL_MAX_FN = 0x1B,
    FOSSIL_REVISION = 5,
    FOSSIL_SIGNATURE = 0x1954,
    // Status calls with nothing moving that are still busy work (a program sending asks
    // for carrier before every byte); only a loop that goes on asking is waiting.
    BUSY_STATUS_CALLS = 16,

    FLOW_XON_TX = 0x01,   // obey XON/XOFF from the remote
    FLOW_CTS_RTS = 0x02,  // CTS gates output, RTS tells the remote to pause
    FLOW_XON_RX = 0x08,   // send XOFF/XON as the receive buffer fills and drains
    FLOW_BITS = FLOW_XON_TX | FLOW_CTS_RTS | FLOW_XON_RX,

    XON = 0x11,
    XOFF = 0x13,

    // Status bits: AH line status, AL modem status.
    ST_DATA = 0x0100,     // receive data ready
    ST_OVERRUN = 0x0200,  // receive buffer overrun
    ST_THRE = 0x2000,     // room in the transmit buffer
    ST_TSRE = 0x4000,     // transmit buffer empty
    ST_TIMEOUT = 0x8000,  // function failed or timed out
    ST_ALWAYS = 0x0008,   // AL bit 3 is always set
    ST_CTS = 0x0010,
    ST_DSR = 0x0020,
    ST_RI = 0x0040,
    ST_DCD = 0x0080,
};

// How long an XOFF holds output before the driver ignores it, as FOSSIL drivers do: a
// remote that never sends XON must not stop the program for good.
const uint64_t XOFF_HOLD_US = 5000000;

struct FossilPort {
    PcLine* line;           // the caller's side of the port; null = no such port
    bool active;            // initialised by function 04h and not deinitialised since
    uint8_t flow;           // FLOW_* as set by function 0Fh
    bool tx_held;           // the remote sent XOFF
    uint64_t held_at;       // machine time of the XOFF that began the hold
    bool rx_paused;         // we sent XOFF or lowered RTS for a full receive buffer
    unsigned lines_out;     // DTR/RTS as the line was last told
    uint8_t quiet_status;   // status calls since a byte was last sent or received
    uint8_t rx[FOSSIL_RX_SIZE];
    size_t rx_first, rx_count;
    uint8_t tx[FOSSIL_TX_SIZE];
    size_t tx_first, tx_count;
};
FossilPort ports[4];

unsigned line_status(const FossilPort* f) { return f->line->ops->status(f->line->p); }
bool carrier(const FossilPort* f) { return line_status(f) & PC_LINE_DCD; }

void set_lines(FossilPort* f, unsigned lines) {
    if (lines == f->lines_out) return;
    f->lines_out = lines;
    f->line->ops->control(f->line->p, lines);
}

// Output may go to the line: not held by XOFF or a low CTS. Carrier loss ends any hold,
// so a caller who hung up while paused never stops the program; an XOFF hold also ends
// after XOFF_HOLD_US.
bool can_send(FossilPort* f) {
    unsigned st = line_status(f);
    if (!(st & PC_LINE_DCD)) {
        f->tx_held = false;
        return true;
    }
    if ((f->flow & FLOW_XON_TX) && f->tx_held) {
        if (pc_clock_us() - f->held_at < XOFF_HOLD_US) return false;
        f->tx_held = false;
    }
    if ((f->flow & FLOW_CTS_RTS) && !(st & PC_LINE_CTS)) return false;
    return true;
}

void send_now(FossilPort* f, uint8_t b) {
    f->line->ops->write(f->line->p, &b, 1);
    pc_line_output = true;
}

void drain_tx(FossilPort* f) {
    while (f->tx_count && can_send(f)) {
        size_t n = f->tx_count;
        if (f->tx_first + n > FOSSIL_TX_SIZE) n = FOSSIL_TX_SIZE - f->tx_first;
        f->line->ops->write(f->line->p, f->tx + f->tx_first, n);
        pc_line_output = true;
        f->tx_first = (f->tx_first + n) % FOSSIL_TX_SIZE;
        f->tx_count -= n;
    }
}

// Receive flow control: pause the remote when the buffer is three quarters full, let it
// go on once it has drained to a quarter.
void rx_flow(FossilPort* f) {
    if (!f->rx_paused && f->rx_count >= FOSSIL_RX_SIZE * 3 / 4) {
        f->rx_paused = true;
        if (f->flow & FLOW_XON_RX) send_now(f, XOFF);
        if (f->flow & FLOW_CTS_RTS) set_lines(f, f->lines_out & ~PC_LINE_RTS);
    } else if (f->rx_paused && f->rx_count <= FOSSIL_RX_SIZE / 4) {
        f->rx_paused = false;
        if (f->flow & FLOW_XON_RX) send_now(f, XON);
        if (f->flow & FLOW_CTS_RTS) set_lines(f, f->lines_out | PC_LINE_RTS);
    }
}

// Takes what the receive buffer has room for (the rest waits in the line); XON and XOFF
// from the remote steer output instead of being stored while that flow control is on.
void pump_port(FossilPort* f) {
    uint8_t buf[256];
    bool took = false;
    while (f->rx_count < FOSSIL_RX_SIZE) {
        size_t room = FOSSIL_RX_SIZE - f->rx_count, want = room < sizeof buf ? room : sizeof buf;
        size_t n = f->line->ops->read(f->line->p, buf, want);
        if (n == 0) break;
        took = true;
        for (size_t i = 0; i < n; i++) {
            uint8_t b = buf[i];
            if ((f->flow & FLOW_XON_TX) && (b == XOFF || b == XON)) {
                if (b == XOFF && !f->tx_held) f->held_at = pc_clock_us();
                f->tx_held = b == XOFF;
                continue;
            }
            if (f->rx_count < FOSSIL_RX_SIZE) f->rx[(f->rx_first + f->rx_count++) % FOSSIL_RX_SIZE] = b;
        }
        if (n < want) break;  // the line has no more for now: asking again would find nothing
    }
    if (took) {
        f->quiet_status = 0;
        pc_line_input();
    }
    rx_flow(f);
    drain_tx(f);
}

// While the program has bytes here it has not taken, the line is not asked for more: each
// ask is a system call on the host, and a read takes all the line has once it is asked.
void fossil_pump(void* dev) {
    FossilPort* f = static_cast<FossilPort*>(dev);
    if (!f->active) return;
    if (f->rx_count == 0)
        pump_port(f);
    else
        drain_tx(f);
}

void fossil_flush(void* dev) {
    FossilPort* f = static_cast<FossilPort*>(dev);
    if (f->active && f->line->ops->flush) f->line->ops->flush(f->line->p);
}

// The line's descriptor, while the port is active and its receive buffer has room.
int fossil_poll_fd(void* dev) {
    FossilPort* f = static_cast<FossilPort*>(dev);
    if (!f->active || !f->line->ops->poll_fd || f->rx_count >= FOSSIL_RX_SIZE) return -1;
    return f->line->ops->poll_fd(f->line->p);
}

uint16_t status(FossilPort* f) {
    unsigned st = line_status(f);
    uint16_t s = ST_ALWAYS;
    if (f->rx_count) s |= ST_DATA;
    if (f->tx_count < FOSSIL_TX_SIZE) s |= ST_THRE;
    if (f->tx_count == 0) s |= ST_TSRE;
    if (st & PC_LINE_CTS) s |= ST_CTS;
    if (st & PC_LINE_DSR) s |= ST_DSR;
    if (st & PC_LINE_RI) s |= ST_RI;
    if (st & PC_LINE_DCD) s |= ST_DCD;
    return s;
}

// Function 00h: AL bits 7-5 the rate, bits 4-3 parity, bit 2 stop bits, bits 1-0 word length.
void set_rate(FossilPort* f, uint8_t al) {
    static const uint32_t rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    static const int parities[4] = {0, 2, 0, 1};  // none, odd, none, even
    f->line->ops->set_format(f->line->p, rates[al >> 5], (al & 3) + 5, parities[(al >> 3) & 3], al & 4 ? 2 : 1);
}

void transmit(FossilPort* f, uint8_t b) {
    drain_tx(f);
    // Wait for room while output is held; the hold ends with XON, CTS or carrier loss.
    while (f->tx_count == FOSSIL_TX_SIZE) {
        pc_idle_poll();
        pump_port(f);
    }
    if (f->tx_count == 0 && can_send(f)) {
        send_now(f, b);
    } else {
        f->tx[(f->tx_first + f->tx_count++) % FOSSIL_TX_SIZE] = b;
    }
    f->quiet_status = 0;
    pc_idle_activity();
}

// Function 19h: takes what the transmit buffer has room for of the CX bytes at ES:DI, without
// waiting; AX is how many. Bytes that may go now go to the line in one write, after what
// the buffer already held.
uint16_t write_block(FossilPort* f, uint16_t es, uint16_t di, uint16_t cx) {
    drain_tx(f);
    size_t n = cx;
    if (f->tx_count == 0 && can_send(f)) {
        // A block that runs past the segment's end goes on at its start, as on the 8086.
        size_t first = n < 0x10000u - di ? n : 0x10000u - di;
        f->line->ops->write(f->line->p, MK_FP(es, di), first);
        if (n > first) f->line->ops->write(f->line->p, MK_FP(es, 0), n - first);
        pc_line_output = true;
    } else {
        size_t room = FOSSIL_TX_SIZE - f->tx_count;
        if (n > room) n = room;
        for (size_t i = 0; i < n; i++)
            f->tx[(f->tx_first + f->tx_count++) % FOSSIL_TX_SIZE] = pc_peekb(es, (uint16_t)(di + i));
    }
    if (n) {
        f->quiet_status = 0;
        pc_idle_activity();
    }
    return (uint16_t)n;
}

// Function 02h: waits for a byte; without carrier and with nothing buffered it fails.
uint16_t receive(FossilPort* f) {
    if (f->rx_count == 0) pump_port(f);  // a byte already here is taken without asking the line
    while (f->rx_count == 0) {
        if (!carrier(f)) return ST_TIMEOUT;
        pc_idle_poll();
    }
    uint8_t b = f->rx[f->rx_first];
    f->rx_first = (f->rx_first + 1) % FOSSIL_RX_SIZE;
    f->rx_count--;
    rx_flow(f);
    f->quiet_status = 0;
    pc_idle_activity();
    return b;
}

void init_port(FossilPort* f, int com) {
    f->active = true;
    f->flow = 0;
    f->tx_held = false;
    f->rx_paused = false;
    f->rx_first = f->rx_count = 0;
    f->tx_first = f->tx_count = 0;
    uart_claim(com, true);
    set_lines(f, f->lines_out | PC_LINE_DTR | PC_LINE_RTS);
}

void deinit_port(FossilPort* f, int com) {
    // What is still held goes out now: once the port is released nothing would send it.
    f->tx_held = false;
    f->flow = 0;
    drain_tx(f);
    f->active = false;
    uart_claim(com, false);
}

void fossil_service(PcRegs* r) {
    uint8_t fn = r->h.ah;
    if (fn == 0x04 && r->x.dx == 0x00FF) {  // initialise without a port
        r->x.ax = FOSSIL_SIGNATURE;
        r->h.bl = FOSSIL_MAX_FN;
        r->h.bh = FOSSIL_REVISION;
        return;
    }
    FossilPort* f = r->x.dx < 4 && ports[r->x.dx].line ? &ports[r->x.dx] : nullptr;
    int com = r->x.dx + 1;
    if (!f) {
        // No such port: no carrier, and every transfer fails.
        if (fn == 0x03) pc_idle_poll();
        if (fn <= 0x03) r->x.ax = fn == 0x03 ? (uint16_t)ST_ALWAYS : (uint16_t)ST_TIMEOUT;
        if (fn == 0x19) r->x.ax = 0;
        return;
    }
    switch (fn) {
    case 0x00:
        set_rate(f, r->h.al);
        r->x.ax = status(f);
        break;
    case 0x01:
        if (!f->active) {
            r->x.ax = ST_TIMEOUT;
            break;
        }
        transmit(f, r->h.al);
        r->x.ax = status(f);
        break;
    case 0x02:
        r->x.ax = f->active ? receive(f) : (uint16_t)ST_TIMEOUT;
        break;
    case 0x03:
        // A status call that keeps finding nothing is a program waiting: the machine then
        // takes its input (this port's included) and may block for a moment.
        if (f->rx_count == 0) {
            if (f->quiet_status < BUSY_STATUS_CALLS) {
                f->quiet_status++;
            } else {
                pc_idle_poll();
            }
        } else {
            pc_idle_activity();  // a byte waits: the program is about to take it
        }
        r->x.ax = status(f);
        break;
    case 0x04:
        init_port(f, com);
        r->x.ax = FOSSIL_SIGNATURE;
        r->h.bl = FOSSIL_MAX_FN;
        r->h.bh = FOSSIL_REVISION;
        break;
    case 0x05:
        if (f->active) deinit_port(f, com);
        break;
    case 0x06:
        set_lines(f, r->h.al ? f->lines_out | PC_LINE_DTR : f->lines_out & ~PC_LINE_DTR);
        break;
    case 0x19:
        r->x.ax = f->active ? write_block(f, r->x.es, r->x.di, r->x.cx) : 0;
        break;
    case 0x0F:
        f->flow = r->h.al & FLOW_BITS;
        if (!(f->flow & FLOW_XON_TX)) f->tx_held = false;
        if (f->active) drain_tx(f);
        break;
    default:
        break;  // not provided: registers come back unchanged
    }
}
}  // namespace

bool fossil_port_active(int com) { return com >= 1 && com <= 4 && ports[com - 1].line && ports[com - 1].active; }

void fossil_init(void) {
    for (int i = 0; i < 4; i++) {
        FossilPort* f = &ports[i];
        bool used = pc_config.fossil && pc_com_line[i].ops;
        // A port without a FOSSIL behind it is left as it is when it was never set up, so
        // that its buffers take no memory.
        if (used || f->line) std::memset(f, 0, sizeof *f);
        if (!used) continue;
        f->line = &pc_com_line[i];
        f->lines_out = PC_LINE_DTR | PC_LINE_RTS;  // as the BBS left the port
        pc_add_device(PcDeviceHooks{fossil_pump, fossil_flush, fossil_poll_fd, f, nullptr, true});
    }
    if (!pc_config.fossil) return;
    // The FOSSIL header: a short jump over it, then at offset 6 the signature 1954h and
    // at offset 8 the highest function number.
    static const uint8_t header[] = {0xEB, 0x07, 0x90, 0x90, 0x90, 0x90, 0x54, 0x19, FOSSIL_MAX_FN};
    pc_setvect(0x14, pc_service_install(fossil_service, header, sizeof header));
}
