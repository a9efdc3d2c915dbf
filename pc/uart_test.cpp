// Tests of the UART model at register level and of the FOSSIL driver on int 14h, against
// the scripted caller on COM1.
#include <gtest/gtest.h>

#include "pc/uart.h"
#include "tests/testpc.h"

namespace {
const uint16_t COM1 = 0x3F8;
const uint64_t SEC_US = 1000000;

uint8_t in(int reg) { return inp((uint16_t)(COM1 + reg)); }
void out(int reg, uint8_t v) { outp((uint16_t)(COM1 + reg), v); }

// A receive handler on IRQ 4 that records what it drains (at most `limit` bytes a call).
std::string isr_got;
int isr_calls;
int isr_limit = 1000;
void test_isr() {
    isr_calls++;
    for (int n = 0; n < isr_limit && (in(UART_LSR) & UART_LSR_DR); n++) isr_got += (char)in(UART_RBR);
    outp(0x20, 0x20);
}

void install_isr(int limit = 1000) {
    isr_got.clear();
    isr_calls = 0;
    isr_limit = limit;
    pc_setvect(0x0C, pc_far_proc(test_isr));
    outp(0x21, inp(0x21) & ~0x10);
}

TEST(Uart, OnlyAttachedPortsExist) {
    TpOptions o;
    o.lines[2] = true;
    tp_boot(o);
    EXPECT_EQ(inp(0x2F8 + UART_LSR), 0xFF) << "COM2 has no line: no UART";
    EXPECT_EQ(inp(0x2E8 + UART_IIR), 0xFF);
    EXPECT_EQ(inp(0x3E8 + UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(in(UART_IIR), UART_IIR_NONE);
    outp(0x3E8 + UART_THR, 'x');
    EXPECT_EQ(tp_line[2].out, "x");
    EXPECT_EQ(tp_line[0].out, "");
    out(UART_SCR, 0x5A);
    EXPECT_EQ(in(UART_SCR), 0x5A);
}

TEST(Uart, RateAndFormatReachTheLineWhenTheLatchCloses) {
    tp_boot();
    struct {
        uint16_t divisor;
        uint8_t lcr;
        uint32_t baud;
        int bits, parity, stop;
    } cases[] = {
        {384, 0x1A, 300, 7, 1, 1}, {192, 0x0F, 600, 8, 2, 2}, {12, 0x03, 9600, 8, 0, 1}, {1, 0x00, 115200, 5, 0, 1},
    };
    for (const auto& c : cases) {
        out(UART_LCR, 0x80 | c.lcr);
        out(UART_DLL, (uint8_t)c.divisor);
        out(UART_DLM, (uint8_t)(c.divisor >> 8));
        EXPECT_EQ(in(UART_DLL) | in(UART_DLM) << 8, c.divisor);
        EXPECT_NE(tp_line[0].baud, c.baud) << "not while the divisor is being written";
        out(UART_LCR, c.lcr);
        EXPECT_EQ(tp_line[0].baud, c.baud);
        EXPECT_EQ(tp_line[0].data_bits, c.bits);
        EXPECT_EQ(tp_line[0].parity, c.parity);
        EXPECT_EQ(tp_line[0].stop_bits, c.stop);
        EXPECT_EQ(in(UART_LCR), c.lcr);
    }
    // An unchanged rate and format are not given again, and divisor 0 is no rate.
    tp_line[0].baud = 0;
    out(UART_LCR, 0x00);
    EXPECT_EQ(tp_line[0].baud, 0u);
    out(UART_LCR, 0x80);
    out(UART_DLL, 0);
    out(UART_DLM, 0);
    out(UART_LCR, 0x03);
    EXPECT_EQ(tp_line[0].baud, 0u);
    EXPECT_EQ(tp_line[0].data_bits, 5);
}

TEST(Uart, ReceiverTakesOnlyWhatFits) {
    tp_boot();
    tp_line[0].in = "abc";
    pc_pump();
    EXPECT_EQ(in(UART_LSR) & UART_LSR_DR, UART_LSR_DR);
    EXPECT_EQ(tp_line[0].in, "bc") << "one holding byte without the FIFO";
    pc_pump();
    EXPECT_EQ(in(UART_LSR) & UART_LSR_OE, 0) << "no overrun: the rest waits in the line";
    EXPECT_EQ(in(UART_RBR), 'a');
    EXPECT_EQ(in(UART_LSR) & UART_LSR_DR, 0);
    EXPECT_EQ(in(UART_RBR), 'a') << "an empty receive buffer reads its last byte";
    pc_pump();
    EXPECT_EQ(in(UART_RBR), 'b');

    out(UART_FCR, 0xC1);
    tp_line[0].in = std::string(20, 'x') + "yz";
    pc_pump();
    EXPECT_EQ(tp_line[0].in.size(), 22u - 16u);
    std::string got;
    while (in(UART_LSR) & UART_LSR_DR) got += (char)in(UART_RBR);
    EXPECT_EQ(got, std::string(16, 'x'));
    pc_pump();
    got.clear();
    while (in(UART_LSR) & UART_LSR_DR) got += (char)in(UART_RBR);
    EXPECT_EQ(got, "xxxxyz");
}

TEST(Uart, FifoControl) {
    tp_boot();
    out(UART_IER, UART_IER_RDI);
    EXPECT_EQ(in(UART_IIR), 0x01) << "16450 mode: no FIFO bits";
    // Trigger levels: below the level the data times out, at it it is received data.
    struct {
        uint8_t fcr;
        size_t below, at;
    } levels[] = {{0x01, 0, 1}, {0x41, 3, 4}, {0x81, 7, 8}, {0xC1, 13, 14}};
    for (const auto& l : levels) {
        out(UART_FCR, l.fcr | UART_FCR_CLEAR_RX);
        if (l.below) {
            tp_line[0].in = std::string(l.below, 'b');
            pc_pump();
            EXPECT_EQ(in(UART_IIR), 0xCC) << "fcr " << (int)l.fcr;
            EXPECT_EQ(in(UART_IIR), 0xCC) << "the time-out stays until the data is read";
            in(UART_RBR);
            if (l.below > 1) {
                EXPECT_EQ(in(UART_IIR), 0xC1) << "reading a byte ends the time-out";
            }
            out(UART_FCR, l.fcr | UART_FCR_CLEAR_RX);
        }
        tp_line[0].in = std::string(l.at, 'a');
        pc_pump();
        EXPECT_EQ(in(UART_IIR), 0xC4) << "fcr " << (int)l.fcr;
    }
    EXPECT_EQ(in(UART_LSR) & UART_LSR_DR, UART_LSR_DR);
    out(UART_FCR, 0xC1 | UART_FCR_CLEAR_RX);
    EXPECT_EQ(in(UART_LSR) & UART_LSR_DR, 0) << "the reset bit empties the receive FIFO";
    tp_line[0].in = "q";
    pc_pump();
    out(UART_FCR, 0x00);
    EXPECT_EQ(in(UART_LSR) & UART_LSR_DR, 0) << "switching the FIFOs off empties them";
    EXPECT_EQ(in(UART_IIR), 0x01);
}

TEST(Uart, TransmitterIsAlwaysReady) {
    tp_boot();
    out(UART_THR, 'h');
    out(UART_THR, 'i');
    EXPECT_EQ(tp_line[0].out, "hi");
    EXPECT_EQ(in(UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
    out(UART_IER, UART_IER_THRI);
    EXPECT_EQ(in(UART_IIR), UART_IIR_THRI) << "enabling it with the register empty raises it";
    EXPECT_EQ(in(UART_IIR), UART_IIR_NONE) << "reading the identification clears it";
    out(UART_THR, '!');
    EXPECT_EQ(in(UART_IIR), UART_IIR_THRI);
}

TEST(Uart, InterruptsPriorityAndLineStatus) {
    tp_boot();
    out(UART_MCR, UART_MCR_LOOP);
    in(UART_MSR);  // the inputs changed with loopback: clear the deltas
    out(UART_THR, '1');
    out(UART_THR, '2');  // no room in the holding register: overrun
    out(UART_IER, 0x0F);
    EXPECT_EQ(in(UART_IIR), UART_IIR_RLSI);
    EXPECT_EQ(in(UART_LSR), UART_LSR_DR | UART_LSR_OE | UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(in(UART_LSR) & UART_LSR_OE, 0) << "cleared by reading";
    EXPECT_EQ(in(UART_IIR), UART_IIR_RDI);
    EXPECT_EQ(in(UART_RBR), '1');
    EXPECT_EQ(in(UART_IIR), UART_IIR_THRI);
    EXPECT_EQ(in(UART_IIR), UART_IIR_NONE);
}

TEST(Uart, ModemStatusAndDeltas) {
    tp_boot();
    EXPECT_EQ(in(UART_MSR), UART_MSR_CTS | UART_MSR_DSR | UART_MSR_DCD);
    out(UART_IER, UART_IER_MSI);
    EXPECT_EQ(in(UART_IIR), UART_IIR_NONE);
    tp_line[0].dcd = false;
    tp_line[0].cts = false;
    pc_pump();  // the machine notices the change when it looks at its devices
    EXPECT_EQ(in(UART_IIR), UART_IIR_MSI);
    EXPECT_EQ(in(UART_MSR), UART_MSR_DCTS | UART_MSR_DDSR | UART_MSR_DDCD);
    EXPECT_EQ(in(UART_MSR), 0) << "deltas are cleared by reading";
    EXPECT_EQ(in(UART_IIR), UART_IIR_NONE);
    tp_line[0].cts = true;
    EXPECT_EQ(in(UART_MSR), UART_MSR_DCTS | UART_MSR_CTS) << "a read samples the line itself";
    // The ring indicator's delta is its trailing edge only (in loopback OUT1 drives RI).
    out(UART_MCR, UART_MCR_LOOP);
    in(UART_MSR);
    out(UART_MCR, UART_MCR_LOOP | UART_MCR_OUT1);
    EXPECT_EQ(in(UART_MSR), UART_MSR_RI) << "ring starting: no delta";
    out(UART_MCR, UART_MCR_LOOP);
    EXPECT_EQ(in(UART_MSR), UART_MSR_TERI);
    EXPECT_EQ(in(UART_MSR), 0);
}

TEST(Uart, ModemControlDrivesTheLine) {
    tp_boot();
    tp_line[0].control = 0x99;
    out(UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
    EXPECT_EQ(tp_line[0].control, 0x99u) << "DTR and RTS are up from boot: nothing changes";
    out(UART_MCR, UART_MCR_DTR | UART_MCR_OUT2);
    EXPECT_EQ(tp_line[0].control, (unsigned)PC_LINE_DTR);
    EXPECT_EQ(in(UART_MCR), UART_MCR_DTR | UART_MCR_OUT2);
    out(UART_MCR, UART_MCR_RTS);
    EXPECT_EQ(tp_line[0].control, (unsigned)PC_LINE_RTS);
    // Loopback: the outputs are held inactive and come back as the modem inputs; what is
    // sent is received.
    out(UART_MCR, UART_MCR_LOOP | UART_MCR_DTR | UART_MCR_OUT2);
    EXPECT_EQ(tp_line[0].control, 0u);
    EXPECT_EQ(in(UART_MSR) & 0xF0, UART_MSR_DSR | UART_MSR_DCD);
    out(UART_THR, 'L');
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_EQ(in(UART_RBR), 'L');
    out(UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
    EXPECT_EQ(tp_line[0].control, (unsigned)(PC_LINE_DTR | PC_LINE_RTS));
}

TEST(Uart, IrqIsGatedByOut2) {
    tp_boot();
    install_isr();
    out(UART_IER, UART_IER_RDI);
    tp_line[0].in = "a";
    pc_pump();
    inp(0x21);
    EXPECT_EQ(isr_calls, 0) << "OUT2 low: the IRQ line stays low";
    out(UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    EXPECT_EQ(isr_calls, 1);
    EXPECT_EQ(isr_got, "a");
    // Each arrival interrupts again; with interrupts disabled it waits for STI.
    tp_line[0].in = "b";
    pc_disable();
    pc_pump();
    inp(0x21);
    EXPECT_EQ(isr_calls, 1);
    pc_enable();
    EXPECT_EQ(isr_got, "ab");
}

TEST(Uart, DataLeftByTheHandlerAsksAgain) {
    tp_boot();
    install_isr(1);  // takes one byte per interrupt and leaves the rest in the FIFO
    out(UART_FCR, 0x01);  // trigger level 1: the rest keeps the IRQ line high
    out(UART_IER, UART_IER_RDI);
    out(UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    tp_line[0].in = "xyz";
    pc_pump();
    inp(0x21);
    EXPECT_EQ(isr_got, "x");
    // The IRQ line never went low, so an edge-triggered 8259 needs a fresh edge.
    pc_pump();
    inp(0x21);
    pc_pump();
    inp(0x21);
    EXPECT_EQ(isr_got, "xyz");
    EXPECT_EQ(isr_calls, 3);
}

TEST(Uart, SlaveIrqLine) {
    TpOptions o;
    o.com_irq[0] = 10;
    tp_boot(o);
    isr_got.clear();
    isr_calls = 0;
    pc_setvect(0x72, pc_far_proc(+[] {
        isr_calls++;
        while (in(UART_LSR) & UART_LSR_DR) isr_got += (char)in(UART_RBR);
        outp(0xA0, 0x20);
        outp(0x20, 0x20);
    }));
    outp(0xA1, inp(0xA1) & ~0x04);
    out(UART_IER, UART_IER_RDI);
    out(UART_MCR, UART_MCR_OUT2);
    tp_line[0].in = "s";
    pc_pump();
    inp(0x21);
    EXPECT_EQ(isr_got, "s");
}

TEST(Uart, WatchingTheModemStatusIsIdle) {
    tp_boot();
    // Sending: two MSR reads (carrier, CTS) per byte is busy output, never a wait.
    for (int i = 0; i < 500; i++) {
        in(UART_MSR);
        in(UART_MCR);
        in(UART_MSR);
        in(UART_LSR);
        out(UART_THR, 'x');
    }
    EXPECT_EQ(tp_clock, 0u);
    // A loop that only reads the MSR is waiting: the machine blocks in its host.
    for (int i = 0; i < 100; i++) in(UART_MSR);
    EXPECT_GT(tp_clock, 1000000u);
    uint64_t t = tp_clock;
    // A byte received is activity too.
    tp_line[0].in = "k";
    pc_pump();
    in(UART_MSR);
    in(UART_MSR);
    EXPECT_EQ(tp_clock, t);
}

// The machine may wait inside a read of the MSR (a loop that watches carrier); a hang-up
// that ends the wait shows in that very read, not one wait later.
TEST(Uart, AHangUpThatEndsAWaitShowsInTheReadThatWaited) {
    tp_boot();
    tp_line[0].drop_at_us = 20000;  // within the first wait
    uint8_t msr = in(UART_MSR);
    ASSERT_TRUE(msr & UART_MSR_DCD);
    for (int i = 0; i < 100 && tp_waits == 0; i++) msr = in(UART_MSR);
    ASSERT_EQ(tp_waits, 1);
    EXPECT_EQ(tp_clock, 20000u);
    EXPECT_EQ(msr & (UART_MSR_DCD | UART_MSR_DDCD), UART_MSR_DDCD);
}

// Output to the line is gathered while the program sends and leaves as soon as it calls
// DOS (a key wait reads the time of day first): not only at the next idle wait.
TEST(Uart, OutputLeavesWhenTheProgramCallsDos) {
    for (bool fossil_path : {false, true}) {
        SCOPED_TRACE(fossil_path ? "FOSSIL" : "UART");
        TpOptions o;
        o.fossil = fossil_path;
        tp_boot(o);
        PcRegs r{};
        if (fossil_path) {
            r.h.ah = 0x04;
            pc_int(0x14, &r);
        }
        int before = tp_line[0].flushes;
        for (char c : std::string("ab")) {
            if (fossil_path) {
                r = PcRegs{};
                r.h.ah = 0x01;
                r.h.al = (uint8_t)c;
                pc_int(0x14, &r);
            } else {
                out(UART_THR, (uint8_t)c);
            }
        }
        EXPECT_EQ(tp_line[0].flushes, before) << "a burst is not flushed byte by byte";
        r = PcRegs{};
        r.h.ah = 0x2C;
        pc_int(0x21, &r);
        EXPECT_EQ(tp_line[0].flushes, before + 1);
        EXPECT_EQ(tp_line[0].out, "ab");
        pc_int(0x21, &r);
        EXPECT_EQ(tp_line[0].flushes, before + 1) << "nothing new: no flush";
        EXPECT_EQ(tp_clock, 0u);
    }
}

// The keyboard status call a key wait makes: it finds nothing and counts as an idle poll.
void keyboard_poll() {
    PcRegs r{};
    r.h.ah = 0x01;
    pc_int(0x16, &r);
}

// A key costs the host one read of the line: the poll straight after the read that gave
// it does not ask the line again.
TEST(Uart, AKeyCostsOneReadOfTheLine) {
    tp_boot();
    out(UART_FCR, 0x01);  // FIFO on: the receiver has room for more
    tp_line[0].in = "k";
    pc_pump();
    EXPECT_EQ(tp_line[0].reads, 1);
    keyboard_poll();
    EXPECT_EQ(tp_line[0].reads, 1);
    keyboard_poll();
    EXPECT_EQ(tp_line[0].reads, 2) << "later polls ask again";
    EXPECT_EQ(in(UART_RBR), 'k');
}

// ---- FOSSIL --------------------------------------------------------------------------
uint16_t fossil(uint8_t fn, uint8_t al = 0, uint16_t dx = 0, uint16_t* bx = nullptr) {
    PcRegs r{};
    r.h.ah = fn;
    r.h.al = al;
    r.x.dx = dx;
    pc_int(0x14, &r);
    if (bx) *bx = r.x.bx;
    return r.x.ax;
}

void boot_fossil() {
    TpOptions o;
    o.fossil = true;
    tp_boot(o);
}

TEST(Fossil, HeaderAndInitialise) {
    boot_fossil();
    PcFarPtr v = pc_getvect(0x14);
    EXPECT_EQ(pc_peek(v.seg, (uint16_t)(v.off + 6)), 0x1954);
    EXPECT_EQ(pc_peekb(v.seg, (uint16_t)(v.off + 8)), 0x1B);
    EXPECT_EQ(pc_peekb(v.seg, v.off), 0xEB) << "a short jump over the header";
    uint16_t bx = 0;
    EXPECT_EQ(fossil(0x04, 0, 0, &bx), 0x1954);
    EXPECT_EQ(bx, 0x051B);
    EXPECT_NE(fossil(0x04, 0, 1), 0x1954) << "COM2 has no line";
    tp_boot();
    v = pc_getvect(0x14);
    EXPECT_NE(pc_peek(v.seg, (uint16_t)(v.off + 6)), 0x1954) << "no FOSSIL on this machine";
}

TEST(Fossil, RateCodes) {
    boot_fossil();
    fossil(0x04);
    struct {
        uint8_t al;
        uint32_t baud;
        int bits, parity, stop;
    } cases[] = {
        {0x03, 19200, 8, 0, 1}, {0x23, 38400, 8, 0, 1}, {0x43, 300, 8, 0, 1}, {0x63, 600, 8, 0, 1},
        {0x83, 1200, 8, 0, 1},  {0xA3, 2400, 8, 0, 1},  {0xC3, 4800, 8, 0, 1}, {0xE3, 9600, 8, 0, 1},
        {0xFA, 9600, 7, 1, 1},  {0xEE, 9600, 7, 2, 2},  {0xF0, 9600, 5, 0, 1},
    };
    for (const auto& c : cases) {
        fossil(0x00, c.al);
        EXPECT_EQ(tp_line[0].baud, c.baud) << std::hex << (int)c.al;
        EXPECT_EQ(tp_line[0].data_bits, c.bits) << std::hex << (int)c.al;
        EXPECT_EQ(tp_line[0].parity, c.parity) << std::hex << (int)c.al;
        EXPECT_EQ(tp_line[0].stop_bits, c.stop) << std::hex << (int)c.al;
    }
}

TEST(Fossil, ReceiveAndStatus) {
    boot_fossil();
    fossil(0x04);
    EXPECT_EQ(fossil(0x03), 0x6000 | 0x08 | 0x80 | 0x20 | 0x10) << "empty, carrier, DSR, CTS";
    tp_line[0].in = std::string(5000, 'r');
    pc_pump();
    EXPECT_EQ(fossil(0x03) & 0x0100, 0x0100);
    EXPECT_EQ(tp_line[0].in.size(), 5000u - 4096u) << "the buffer takes what fits";
    std::string got;
    for (int i = 0; i < 5000; i++) got += (char)(fossil(0x02) & 0xFF);
    EXPECT_EQ(got, std::string(5000, 'r'));
    EXPECT_EQ(fossil(0x03) & 0x0100, 0);
    // Nothing buffered and no carrier: the receive fails instead of waiting for ever.
    tp_line[0].dcd = false;
    EXPECT_EQ(fossil(0x02) & 0x8000, 0x8000);
    EXPECT_EQ(fossil(0x03) & 0x80, 0);
    // The UART does not take the line's bytes from the FOSSIL while it owns the port.
    tp_line[0].dcd = true;
    tp_line[0].in = "u";
    pc_pump();
    EXPECT_EQ(inp(COM1 + UART_LSR) & UART_LSR_DR, 0);
    EXPECT_EQ(fossil(0x02), 'u');
    fossil(0x05);
    tp_line[0].in = "v";
    pc_pump();
    EXPECT_EQ(inp(COM1 + UART_RBR), 'v') << "released by deinitialising";
}

TEST(Fossil, StatusPollingIdlesOnlyWhenNothingMoves) {
    boot_fossil();
    fossil(0x04);
    for (int i = 0; i < 500; i++) {
        fossil(0x03);
        fossil(0x01, 'x');
    }
    EXPECT_EQ(tp_clock, 0u) << "asking for carrier before each byte is busy output";
    tp_line[0].later = "k";
    tp_line[0].next_at = SEC_US;
    while (!(fossil(0x03) & 0x0100)) {
    }
    EXPECT_GE(tp_clock, SEC_US) << "a status loop finds the byte once it arrives";
    EXPECT_LT(tp_clock, SEC_US + SEC_US / 10);
    EXPECT_EQ(fossil(0x02), 'k');
}

// Through the FOSSIL too, and the line is not asked while the program has bytes it has
// not taken: neither by the polls nor by the receive call that takes one.
TEST(Fossil, AKeyCostsOneReadOfTheLine) {
    boot_fossil();
    fossil(0x04);
    tp_line[0].in = "k";
    pc_pump();
    EXPECT_EQ(tp_line[0].reads, 1) << "a read that gets less than it asked for is not repeated";
    for (int i = 0; i < 3; i++) keyboard_poll();
    EXPECT_TRUE(fossil(0x03) & 0x0100);
    EXPECT_EQ(fossil(0x02), 'k');
    EXPECT_EQ(tp_line[0].reads, 1);
    keyboard_poll();
    EXPECT_EQ(tp_line[0].reads, 2) << "an empty buffer asks again";
}

TEST(Fossil, ReceiveWaitsIdle) {
    boot_fossil();
    fossil(0x04);
    tp_line[0].later = "w";
    tp_line[0].every_us = 2000000;
    tp_line[0].next_at = 2000000;
    EXPECT_EQ(fossil(0x02), 'w');
    EXPECT_GE(tp_clock, 2000000u);
    EXPECT_LT(tp_clock, 2200000u);
}

TEST(Fossil, XonXoffHoldsOutput) {
    boot_fossil();
    fossil(0x04);
    fossil(0x0F, 0x03);
    fossil(0x01, 'a');
    tp_line[0].in = "\x13" "b";
    pc_pump();
    fossil(0x01, 'c');
    EXPECT_EQ(tp_line[0].out, "a") << "held by XOFF";
    EXPECT_EQ(fossil(0x03) & 0x4000, 0) << "output waits in the buffer";
    EXPECT_EQ(fossil(0x02), 'b') << "XOFF is kept out of the receive buffer";
    tp_line[0].in = "\x11";
    pc_pump();
    EXPECT_EQ(tp_line[0].out, "ac");
    // A full transmit buffer waits until the hold ends; carrier loss ends it.
    tp_line[0].in = "\x13";
    pc_pump();
    for (int i = 0; i < 1024; i++) fossil(0x01, 'd');
    EXPECT_EQ(tp_line[0].out, "ac");
    tp_line[0].later = "?";  // carrier drops at the next look, as the caller hangs up
    tp_line[0].every_us = 1;
    tp_line[0].drop_on_empty = true;
    fossil(0x01, 'e');
    EXPECT_FALSE(tp_line[0].dcd);
}

// An XOFF without XON holds output for 5 s of machine time, then the FOSSIL ignores it and
// the full buffer drains (carrier drops after a minute, so that an endless hold fails).
TEST(Fossil, XoffHoldEndsAfterFiveSeconds) {
    boot_fossil();
    fossil(0x04);
    fossil(0x0F, 0x03);
    tp_line[0].in = "\x13";
    pc_pump();
    tp_line[0].drop_at_us = 60000000;
    for (int i = 0; i < 1024; i++) fossil(0x01, 'd');
    EXPECT_EQ(tp_line[0].out, "");
    fossil(0x01, 'e');
    EXPECT_TRUE(tp_line[0].dcd);
    EXPECT_GE(tp_clock, 5000000u);
    EXPECT_LT(tp_clock, 5200000u);
    std::string sent(1024, 'd');
    sent += 'e';
    EXPECT_EQ(tp_line[0].out, sent);
}

TEST(Fossil, CtsAndReceiveFlowControl) {
    boot_fossil();
    fossil(0x04);
    fossil(0x0F, 0x0A);  // CTS/RTS, XON/XOFF on receive
    tp_line[0].cts = false;
    fossil(0x01, 'a');
    EXPECT_EQ(tp_line[0].out, "");
    tp_line[0].cts = true;
    pc_pump();
    EXPECT_EQ(tp_line[0].out, "a");
    tp_line[0].in = std::string(3100, 'f');
    pc_pump();
    EXPECT_EQ(tp_line[0].out, "a\x13");
    EXPECT_EQ(tp_line[0].control & PC_LINE_RTS, 0u);
    for (int i = 0; i < 2100; i++) fossil(0x02);
    EXPECT_EQ(tp_line[0].out, "a\x13\x11");
    EXPECT_EQ(tp_line[0].control & PC_LINE_RTS, (unsigned)PC_LINE_RTS);
}

TEST(Fossil, Dtr) {
    boot_fossil();
    fossil(0x04);
    fossil(0x06, 0);
    EXPECT_EQ(tp_line[0].control, (unsigned)PC_LINE_RTS);
    fossil(0x06, 1);
    EXPECT_EQ(tp_line[0].control, (unsigned)(PC_LINE_DTR | PC_LINE_RTS));
    fossil(0x05);
    EXPECT_EQ(tp_line[0].control, (unsigned)(PC_LINE_DTR | PC_LINE_RTS)) << "deinitialising leaves DTR";
}
}  // namespace

// The host asks whether the program drives a port (a signal then hangs its line up rather
// than ending the call as the quit key): only once the program opened it, until it is
// closed; a port left as the BBS left it (DTR and RTS up) is not in use.
TEST(Uart, InUseFromOpeningToClosing) {
    tp_boot();
    EXPECT_FALSE(pc_com_in_use(1)) << "as the BBS left it";
    outp(0x3F8 + UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    EXPECT_TRUE(pc_com_in_use(1));
    EXPECT_FALSE(pc_com_in_use(2));
    outp(0x3F8 + UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
    EXPECT_FALSE(pc_com_in_use(1));
    outp(0x3F8 + UART_IER, UART_IER_RDI);
    EXPECT_TRUE(pc_com_in_use(1));
    for (int bad : {0, 5, -1}) EXPECT_FALSE(pc_com_in_use(bad));

    boot_fossil();
    EXPECT_FALSE(pc_com_in_use(1));
    fossil(0x04, 0, 0);  // initialise COM1
    EXPECT_TRUE(pc_com_in_use(1));
    fossil(0x05, 0, 0);  // release it
    EXPECT_FALSE(pc_com_in_use(1));
}
