// Tests of the serial link on the PC model: the driver's three paths at register level
// (UART, 8259s, vectors, FOSSIL calls), the receive ring and flow control, and terminal
// detection, modem strings and hang-up on the virtual clock.
#include <gtest/gtest.h>

#include "comm/comm.h"
#include "pc/uart.h"
#include "tests/testpc.h"

namespace {
const uint16_t COM1 = 0x3F8;
const uint64_t SEC = 1000000;
const std::string ANSI_QUERY = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string RIP_QUERY = "\x1b[!\b \b\b \b\b \b";

uint8_t reg(uint16_t base, int r) { return inp((uint16_t)(base + r)); }

uint16_t divisor(uint16_t base) {
    uint8_t lcr = reg(base, UART_LCR);
    outp(base + UART_LCR, lcr | UART_LCR_DLAB);
    uint16_t d = (uint16_t)(reg(base, UART_DLL) | reg(base, UART_DLM) << 8);
    outp(base + UART_LCR, lcr);
    return d;
}

// Lets the machine take what the line holds and deliver its interrupts.
void settle() {
    for (int i = 0; i < 4; i++) {
        pc_pump();
        inp(0x21);
    }
}

// The connection the driver serves in these tests, as the door's record would hold it.
struct TestLine {
    int32_t baud_rate;
    int16_t com_port, irq, fossil;
} line;

std::string drain_ring() {
    std::string s;
    while (comm_char_ready()) s += (char)comm_getch();
    return s;
}

// Each test boots a machine (which puts the driver back to its start) and fills the
// connection the driver is bound to; the driver is closed again afterwards.
class Comm : public ::testing::Test {
protected:
    void boot(int32_t baud, int16_t port = 1, TpOptions o = TpOptions()) {
        tp_boot(o);
        line = TestLine{};
        comm_bind_line(CommLine{&line.baud_rate, &line.com_port, &line.irq, &line.fossil});
        line.baud_rate = baud;
        line.com_port = port;
    }
    void open(int32_t baud = 2400, int16_t port = 1, TpOptions o = TpOptions()) {
        boot(baud, port, o);
        line.fossil = comm_detect_fossil();
        comm_open(line.com_port);
        comm_set_port(line.baud_rate, 8, 0, 1);
    }
    void TearDown() override { comm_close(); }
};

TEST_F(Comm, LocalModeTouchesNothing) {
    boot(0, 0);
    tp_line[0].in = "x";
    tp_line[0].control = 0x77;
    EXPECT_EQ(comm_getch(), 0);
    EXPECT_EQ(comm_char_ready(), 0);
    EXPECT_EQ(comm_carrier(), 1);
    comm_putch('a');
    comm_puts("bc");
    comm_set_dtr(0);
    comm_modem_string("~~~+++~~~ATH0^M");
    door_hang_up();
    EXPECT_EQ(door_detect_ansi(), 1);
    EXPECT_EQ(door_detect_rip(), 0);
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_EQ(tp_line[0].control, 0x77u);
    EXPECT_EQ(tp_line[0].in, "x");
    EXPECT_EQ(tp_clock, 0u) << "no pauses in local mode";
}

TEST_F(Comm, OpenAndCloseCom1OnIrq9) {
    TpOptions o;
    o.com_irq[0] = 9;
    boot(2400, 1, o);
    line.irq = 9;
    PcFarPtr before = pc_getvect(0x71);
    outp(0xA1, inp(0xA1) | 0x02);
    comm_open(1);
    EXPECT_EQ(pc_getvect(0x71), pc_far_proc(comm_isr));
    EXPECT_EQ(inp(0xA1) & 0x02, 0) << "unmasked on the slave";
    EXPECT_EQ(reg(COM1, UART_MCR), UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    EXPECT_EQ(reg(COM1, UART_IER), UART_IER_RDI);
    EXPECT_EQ(reg(COM1, UART_IIR), 0xC1) << "FIFOs on, nothing pending";
    comm_open(1);  // already open: nothing, and the first saved vector is kept

    // A byte on IRQ 9 ends up in the ring, and both 8259s are acknowledged.
    tp_line[0].in = "hi";
    settle();
    EXPECT_EQ(drain_ring(), "hi");
    outp(0xA0, 0x0B);
    outp(0x20, 0x0B);
    EXPECT_EQ(inp(0xA0), 0) << "EOI to the slave";
    EXPECT_EQ(inp(0x20), 0) << "EOI to the master";
    tp_line[0].in = "!";
    settle();
    EXPECT_EQ(drain_ring(), "!");

    comm_close();
    EXPECT_EQ(pc_getvect(0x71), before);
    EXPECT_EQ(inp(0xA1) & 0x02, 0x02);
    EXPECT_EQ(reg(COM1, UART_IER), 0);
    EXPECT_EQ(reg(COM1, UART_MCR), UART_MCR_DTR) << "OUT2 and RTS off, DTR left as it was";
    EXPECT_EQ(reg(COM1, UART_IIR), 0x01) << "FIFOs off";
    outp(COM1 + UART_IER, 0x05);
    comm_close();  // already closed: nothing
    EXPECT_EQ(reg(COM1, UART_IER), 0x05);
}

TEST_F(Comm, Com2OnItsStandardIrq) {
    TpOptions o;
    o.lines[1] = true;
    boot(2400, 2, o);
    PcFarPtr before = pc_getvect(0x0B);
    comm_open(2);
    EXPECT_EQ(pc_getvect(0x0B), pc_far_proc(comm_isr));
    EXPECT_EQ(inp(0x21) & 0x08, 0);
    tp_line[1].in = "two";
    settle();
    EXPECT_EQ(drain_ring(), "two");
    outp(0x20, 0x0B);
    EXPECT_EQ(inp(0x20), 0);
    comm_close();
    EXPECT_EQ(pc_getvect(0x0B), before);
    EXPECT_EQ(inp(0x21) & 0x08, 0x08);
}

TEST_F(Comm, NonstandardIrqTable) {
    struct {
        int16_t irq;
        int vector;
        uint16_t mask_port;
        uint8_t bit;
    } cases[] = {{5, 0x0D, 0x21, 0x20}, {7, 0x0F, 0x21, 0x80}, {10, 0x72, 0xA1, 0x04}, {15, 0x77, 0xA1, 0x80}};
    for (const auto& c : cases) {
        TpOptions o;
        o.com_irq[0] = c.irq;
        boot(2400, 1, o);
        line.irq = c.irq;
        outp(c.mask_port, inp(c.mask_port) | c.bit);
        comm_open(1);
        EXPECT_EQ(pc_getvect(c.vector), pc_far_proc(comm_isr)) << "irq " << c.irq;
        EXPECT_EQ(inp(c.mask_port) & c.bit, 0) << "irq " << c.irq;
        tp_line[0].in = "n";
        settle();
        EXPECT_EQ(drain_ring(), "n") << "irq " << c.irq;
        comm_close();
        EXPECT_EQ(inp(c.mask_port) & c.bit, c.bit) << "irq " << c.irq;
    }
}

TEST_F(Comm, RateAndFormat) {
    open(2400);
    EXPECT_EQ(divisor(COM1), 48);
    EXPECT_EQ(tp_line[0].baud, 2400u);
    struct {
        int32_t rate;
        uint16_t divisor;
    } rates[] = {{600, 192}, {300, 384}, {9600, 12}, {19200, 6}, {38400, 3}, {115200, 1}};
    for (const auto& r : rates) {
        comm_set_port(r.rate, 8, 0, 1);
        EXPECT_EQ(divisor(COM1), r.divisor) << r.rate;
        EXPECT_EQ(tp_line[0].baud, (uint32_t)r.rate);
        EXPECT_EQ(reg(COM1, UART_LCR), 0x03) << "DLAB closed again";
    }
    comm_set_baud(0);
    EXPECT_EQ(divisor(COM1), 1);
    struct {
        int16_t bits, parity, stop;
        uint8_t lcr;
    } formats[] = {{7, 1, 1, 0x1A}, {8, 2, 2, 0x0F}, {9, 0, 1, 0x0F}, {8, 3, 1, 0x0F}, {5, 0, 0, 0x0F}, {5, 0, 1, 0x00}};
    for (const auto& f : formats) {
        comm_set_format(f.bits, f.parity, f.stop);
        EXPECT_EQ(reg(COM1, UART_LCR), f.lcr) << f.bits << f.parity << f.stop;
    }
    comm_close();
    comm_set_port(1200, 7, 1, 1);
    EXPECT_EQ(divisor(COM1), 1) << "nothing while closed";
}

TEST_F(Comm, FifoLevels) {
    open();
    // Bytes it takes to make the UART report received data rather than a time-out.
    struct {
        int16_t level;
        uint8_t fifo_bits;
        int trigger;
    } levels[] = {{1, 0xC0, 1}, {4, 0xC0, 4}, {8, 0xC0, 8}, {14, 0xC0, 14}, {0, 0, 1}, {2, 0, 1}};
    outp(COM1 + UART_IER, 0);  // look at the identification without the handler taking it
    for (const auto& l : levels) {
        comm_set_fifo(l.level);
        EXPECT_EQ(reg(COM1, UART_IIR) & 0xC0, l.fifo_bits) << l.level;
        if (!l.fifo_bits) continue;
        outp(COM1 + UART_IER, UART_IER_RDI);
        pc_disable();
        tp_line[0].in = std::string((size_t)l.trigger - 1, 't');
        pc_pump();
        if (l.trigger > 1) {
            EXPECT_EQ(reg(COM1, UART_IIR), 0xCC) << l.level;
        }
        tp_line[0].in = "t";
        pc_pump();
        EXPECT_EQ(reg(COM1, UART_IIR), 0xC4) << l.level;
        outp(COM1 + UART_IER, 0);
        outp(COM1 + UART_FCR, 0x07);  // empty it for the next level
        pc_enable();
    }
}

TEST_F(Comm, EmptyRingAndMisconfiguredPort) {
    open();
    EXPECT_EQ(comm_getch(), -1);
    comm_close();
    // A remote call whose port could not be opened: no port is touched, and carrier is
    // reported absent so that the door ends at its first wait.
    boot(2400, 5);
    tp_line[0].in = "x";
    tp_line[0].control = 0x77;
    uint8_t mask = inp(0x21);
    comm_open(5);
    EXPECT_EQ(comm_carrier(), 0);
    EXPECT_EQ(comm_char_ready(), 0);
    EXPECT_EQ(comm_getch(), -1);
    comm_putch('a');
    comm_set_dtr(0);
    comm_set_port(9600, 7, 1, 1);
    EXPECT_EQ(reg(COM1, UART_MCR), UART_MCR_DTR | UART_MCR_RTS) << "as the machine started";
    EXPECT_EQ(reg(COM1, UART_IER), 0);
    EXPECT_EQ(inp(0x21), mask);
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_EQ(tp_line[0].baud, 0u);
    EXPECT_EQ(tp_line[0].control, 0x77u);
    EXPECT_EQ(tp_run([] { comm_wait_char(3); }), 0) << "ends the call at once";
    EXPECT_EQ(tp_clock, 0u);
}

TEST_F(Comm, FullRingLeavesTheRestOnTheLine) {
    open();
    std::string sent;
    for (int i = 0; i < 3000; i++) sent += (char)(32 + i % 200);  // no XON or XOFF among them
    tp_line[0].in = sent;
    for (int i = 0; i < 200; i++) settle();
    EXPECT_EQ(comm_char_ready(), 1);
    // The ring holds 1023, the UART's FIFO 16; the rest waits on the line (where a
    // socket or terminal pushes back on the caller), nothing is dropped.
    EXPECT_EQ(tp_line[0].in.size(), sent.size() - 1023 - 16);
    std::string got;
    for (int i = 0; i < 1023; i++) got += (char)comm_getch();
    EXPECT_TRUE(got == sent.substr(0, 1023));
    // Taking from the ring lets the held characters in again, in order.
    for (int round = 0; round < 200 && got.size() < sent.size(); round++) {
        settle();
        got += drain_ring();
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "in order, nothing lost";
    EXPECT_TRUE(tp_line[0].in.empty());
    tp_line[0].in = "ok";
    settle();
    EXPECT_EQ(drain_ring(), "ok") << "the ring goes on across its wrap";
}

TEST_F(Comm, XoffHoldsTransmitUntilXon) {
    open();
    tp_line[0].in = "\x13";
    settle();
    EXPECT_EQ(comm_char_ready(), 0) << "XOFF never reaches the ring";
    tp_line[0].later = "\x11";
    tp_line[0].next_at = 2 * SEC;
    comm_putch('a');
    EXPECT_EQ(tp_line[0].out, "a");
    EXPECT_GE(tp_line[0].out_at[0], 2 * SEC);
    EXPECT_LT(tp_line[0].out_at[0], 2 * SEC + SEC / 5);
    EXPECT_EQ(comm_char_ready(), 0) << "nor does XON";
    comm_putch('b');
    EXPECT_EQ(tp_line[0].out_at[1], tp_line[0].out_at[0]) << "no hold after XON";
}

TEST_F(Comm, CharactersBehindAnXoffComeWithTheNextInterrupt) {
    open();
    tp_line[0].in = "\x13" "ab";
    pc_pump();
    inp(0x21);
    EXPECT_EQ(comm_char_ready(), 0) << "the handler leaves its loop at the XOFF";
    settle();
    EXPECT_EQ(drain_ring(), "ab");
}

TEST_F(Comm, XoffEndsWithAnyOtherByteOrCarrierLoss) {
    open();
    tp_line[0].in = "\x13";
    settle();
    tp_line[0].later = "k";
    tp_line[0].next_at = 1 * SEC;
    comm_putch('a');
    EXPECT_GE(tp_clock, 1 * SEC);
    EXPECT_EQ(tp_line[0].out, "a");
    EXPECT_EQ(drain_ring(), "k");

    tp_line[0].in = "\x13";
    settle();
    tp_line[0].drop_at_us = tp_clock + 3 * SEC;
    comm_putch('b');
    EXPECT_GE(tp_clock, tp_line[0].drop_at_us) << "held until carrier dropped";
    EXPECT_LT(tp_clock, tp_line[0].drop_at_us + SEC / 5);
    EXPECT_EQ(comm_carrier(), 0);
}

// An XOFF with nothing after it holds output for 91 tick changes (5 s), then the driver
// ignores it; a key the sysop presses ends the hold at once and stays for its reader.
// Carrier drops after a minute, so that a hold without a bound fails here instead of hanging.
TEST_F(Comm, XoffHoldIsBoundedAndTheSysopsKeysEndIt) {
    struct Case {
        const char* name;
        bool key;
        uint64_t min_us, max_us;
    } cases[] = {
        {"no XON", false, 90 * SEC * 10000 / 182065, 92 * SEC * 10000 / 182065 + SEC / 10},
        {"a local key", true, 0, SEC / 10},
    };
    for (const Case& c : cases) {
        open();
        tp_line[0].in = "\x13";
        settle();
        tp_line[0].drop_at_us = tp_clock + 60 * SEC;
        uint64_t start = tp_clock;
        if (c.key) tp_key(TP_F9);
        comm_putch('a');
        ASSERT_EQ(tp_line[0].out, "a") << c.name;
        EXPECT_GE(tp_line[0].out_at[0] - start, c.min_us) << c.name;
        EXPECT_LE(tp_line[0].out_at[0] - start, c.max_us) << c.name;
        EXPECT_EQ(comm_carrier(), 1) << c.name;
        EXPECT_LT(tp_line[0].status_reads, (int)(8 * (tp_clock - start) / 50000) + 16) << c.name << ": the wait idles";
        comm_putch('b');
        EXPECT_EQ(tp_line[0].out_at[1], tp_line[0].out_at[0]) << c.name << ": the XOFF is ignored from then on";
        PcRegs r{};
        r.h.ah = 0x01;
        pc_int(0x16, &r);
        EXPECT_EQ((r.x.flags & 0x40) == 0, c.key) << c.name << ": the sysop's key is still there";
        comm_close();
    }
}

TEST_F(Comm, TransmitGivesUpWithoutCts) {
    open();
    tp_line[0].cts = false;
    comm_putch('x');
    EXPECT_EQ(tp_line[0].out, "");
    // 2160 tick changes of the BIOS clock (18.2065 a second).
    EXPECT_GE(tp_clock, 2159 * SEC * 10000 / 182065);
    EXPECT_LE(tp_clock, 2161 * SEC * 10000 / 182065 + SEC / 10);
    tp_line[0].cts = true;
    comm_putch('y');
    EXPECT_EQ(tp_line[0].out, "y");
    EXPECT_LT(tp_line[0].status_reads, (int)(8 * tp_clock / 50000)) << "the wait idles instead of spinning";
}

TEST_F(Comm, DtrAndTransmitRaiseIt) {
    open();
    comm_set_dtr(0);
    EXPECT_EQ(tp_line[0].control & PC_LINE_DTR, 0u);
    EXPECT_EQ(reg(COM1, UART_MCR) & UART_MCR_DTR, 0);
    comm_set_dtr(1);
    EXPECT_EQ(tp_line[0].control & PC_LINE_DTR, (unsigned)PC_LINE_DTR);
    comm_set_dtr(0);
    comm_putch('z');
    EXPECT_EQ(reg(COM1, UART_MCR), UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2) << "raised again before each character";
    EXPECT_EQ(tp_line[0].out, "z");
}

// ---- FOSSIL path -----------------------------------------------------------------------
TEST_F(Comm, FossilDetection) {
    boot(2400);
    line.fossil = 1;
    EXPECT_EQ(comm_detect_fossil(), 0);
    EXPECT_EQ(line.fossil, 0);
    TpOptions o;
    o.fossil = true;
    boot(2400, 1, o);
    EXPECT_EQ(comm_detect_fossil(), 1);
    EXPECT_EQ(line.fossil, 1);
}

TEST_F(Comm, FossilPath) {
    TpOptions o;
    o.fossil = true;
    open(300, 1, o);
    EXPECT_EQ(tp_line[0].baud, 300u) << "AL = 43h";
    EXPECT_EQ(tp_line[0].data_bits, 8);
    tp_line[0].baud = 0;
    comm_set_port(600, 7, 1, 2);
    EXPECT_EQ(tp_line[0].baud, 0u) << "600 is not in the table: no call";
    comm_set_port(38400, 8, 0, 1);
    EXPECT_EQ(tp_line[0].baud, 38400u);
    EXPECT_EQ(pc_getvect(0x0C), pc_getvect(0x0D)) << "no handler of our own";

    tp_line[0].in = "hey";
    pc_pump();
    EXPECT_EQ(drain_ring(), "hey");
    EXPECT_EQ(inp(COM1 + UART_LSR) & UART_LSR_DR, 0) << "the FOSSIL owns the port";
    comm_puts("out");
    EXPECT_EQ(tp_line[0].out, "out");
    // Flow control 03h: XOFF holds output in the FOSSIL's buffer.
    tp_line[0].in = "\x13";
    pc_pump();
    comm_putch('!');
    EXPECT_EQ(tp_line[0].out, "out");
    tp_line[0].in = "\x11";
    pc_pump();
    EXPECT_EQ(tp_line[0].out, "out!");

    comm_set_dtr(0);
    EXPECT_EQ(tp_line[0].control & PC_LINE_DTR, 0u);
    comm_set_dtr(1);
    EXPECT_EQ(tp_line[0].control & PC_LINE_DTR, (unsigned)PC_LINE_DTR);

    EXPECT_EQ(comm_carrier(), 1);
    tp_line[0].dcd = false;
    EXPECT_EQ(comm_carrier(), 0);
    EXPECT_EQ(comm_getch(), 0) << "a failed receive gives 0";

    comm_close();
    tp_line[0].dcd = true;
    tp_line[0].in = "u";
    pc_pump();
    EXPECT_EQ(inp(COM1 + UART_RBR), 'u') << "deinitialised: the UART has the line again";
}

// ---- waiting for a character, terminal detection ---------------------------------------
TEST_F(Comm, WaitCharEndsTheCallOnCarrierLoss) {
    open();
    tp_line[0].in = "x";
    settle();
    tp_line[0].dcd = false;
    EXPECT_EQ(tp_run([] { comm_wait_char(3); }), 0) << "carrier is tested before input";
    tp_line[0].dcd = true;
    tp_line[0].later = "y";
    tp_line[0].next_at = 2 * SEC;
    int16_t c = 0;
    EXPECT_EQ(tp_run([&] { c = comm_wait_char(3); }), 256);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(comm_wait_char(3), 'y');
    uint64_t t = tp_clock;
    EXPECT_EQ(comm_wait_char(2), -1);
    EXPECT_GE(tp_clock - t, 2 * SEC);
    EXPECT_LT(tp_clock - t, 2 * SEC + SEC / 5);
}

TEST_F(Comm, DetectionTimeLimitFollowsTheConnectRate) {
    struct {
        int32_t baud;
        uint64_t limit;
    } cases[] = {{300, 6}, {1200, 6}, {2399, 6}, {2400, 3}, {14400, 3}, {38400, 3}};
    for (const auto& c : cases) {
        open(c.baud);
        EXPECT_EQ(door_detect_ansi(), 0) << c.baud;
        EXPECT_EQ(tp_line[0].out, ANSI_QUERY);
        EXPECT_GE(tp_clock, c.limit * SEC) << c.baud;
        EXPECT_LT(tp_clock, c.limit * SEC + SEC / 5) << c.baud;
        // It waits on the clock without spinning: a few looks at the modem status for
        // every time the machine blocks.
        EXPECT_LT(tp_line[0].status_reads, (int)(c.limit * 20 * 8)) << c.baud;
        comm_close();
    }
}

TEST_F(Comm, AnsiAnswerIsDrainedUntilASecondOfSilence) {
    open(2400);
    tp_line[0].in = "typed";
    settle();
    tp_line[0].script = {{"\x1b[6n", "\x1b[12;40R"}};
    EXPECT_EQ(door_detect_ansi(), 1);
    EXPECT_EQ(tp_line[0].out, ANSI_QUERY);
    EXPECT_GE(tp_clock, 1 * SEC);
    EXPECT_LT(tp_clock, 1 * SEC + SEC / 5);
    EXPECT_EQ(comm_getch(), -1) << "the typed bytes were flushed, the reply drained";

    // A terminal that keeps sending delays the return until it pauses for a second.
    open(2400);
    tp_line[0].later = "\x1b[12;40R";
    tp_line[0].every_us = SEC / 2;
    tp_line[0].next_at = SEC / 2;
    EXPECT_EQ(door_detect_ansi(), 1);
    EXPECT_GE(tp_clock, 5 * SEC);  // the last byte at 4 s, then a second of silence
    EXPECT_LT(tp_clock, 5 * SEC + SEC / 5);
}

// Keys the caller typed ahead that reach the door after the query, before the terminal's
// reply (an Enter after the BBS's hotkey), are not the reply: it is looked for among
// whatever comes within the time limit, and a terminal that sends only other bytes is
// refused at the limit.
TEST_F(Comm, KeysTypedAheadAreNotTheAnswer) {
    struct {
        const char* name;
        std::string reply;
        int16_t found;
        uint64_t returns_at;  // seconds of the virtual clock
    } cases[] = {
        {"Enter", "\r\x1b[12;40R", 1, 1},
        {"telnet Enter", std::string("\r\0\x1b[12;40R", 10), 1, 1},
        {"several keys", "yes\r\n\x1b[1;1R", 1, 1},
        {"no reply, only keys", "AB", 0, 3},
    };
    for (const auto& c : cases) {
        open(9600);
        tp_line[0].script = {{"\x1b[6n", c.reply}};
        EXPECT_EQ(door_detect_ansi(), c.found) << c.name;
        EXPECT_EQ(tp_line[0].out, ANSI_QUERY) << c.name;
        EXPECT_GE(tp_clock, c.returns_at * SEC) << c.name;
        EXPECT_LT(tp_clock, c.returns_at * SEC + SEC / 5) << c.name;
        EXPECT_EQ(comm_char_ready(), 0) << c.name << ": the keys and the reply were taken";
        comm_close();
    }
}

TEST_F(Comm, AnsiDetectionOverTheFossil) {
    TpOptions o;
    o.fossil = true;
    open(2400, 1, o);
    tp_line[0].in = "old";
    pc_pump();  // typed before the query: already in the FOSSIL's buffer
    tp_line[0].script = {{"\x1b[6n", "\x1b[1;1R"}};
    EXPECT_EQ(door_detect_ansi(), 1);
    EXPECT_EQ(tp_line[0].out, ANSI_QUERY);
    EXPECT_LT(tp_clock, 1 * SEC + SEC / 5);
    EXPECT_EQ(comm_char_ready(), 0);
}

TEST_F(Comm, RipDetection) {
    open(2400);
    tp_line[0].script = {{"\x1b[!", "RIPSCRIP015400"}};
    EXPECT_EQ(door_detect_rip(), 1);
    EXPECT_EQ(tp_line[0].out, RIP_QUERY);
    open(2400);
    tp_line[0].script = {{"\x1b[!", "\x1b[0R"}};
    EXPECT_EQ(door_detect_rip(), 0);
}

// After the ANSI answer, the terminal's character set: the cursor's position, one UTF-8
// character, the position again; what it drew is blanked and the cursor put back.
TEST_F(Comm, CharsetProbe) {
    const std::string PROBE = "\x1b[6n\xe2\xa0\xa0\x1b[6n";
    const std::string ERASE3 = "\b\b\b   \b\b\b";
    struct {
        const char* name;
        std::string answer;     // the terminal's reply to the probe
        std::string blanking;   // what the door sent after the probe
        int16_t found;
        uint64_t within_us;     // the probe's time, from the ANSI answer's end
    } cases[] = {
        {"UTF-8 terminal", "\x1b[5;10R\x1b[5;11R", "\b \b", PC_CHARSET_UTF8, SEC / 10},
        {"code page 437 terminal", "\x1b[5;10R\x1b[5;13R", ERASE3, PC_CHARSET_CP437, SEC / 10},
        {"keys typed meanwhile", "\r\x1b[1;1Rx\x1b[\x1b[1;2R", "\b \b", PC_CHARSET_UTF8, SEC / 10},
        {"no answer", "", ERASE3, PC_CHARSET_CP437, SEC + SEC / 5},
        {"one answer only", "\x1b[5;10R", ERASE3, PC_CHARSET_CP437, SEC + SEC / 5},
        {"an answer that stops halfway", "\x1b[5;10R\x1b[5;1", ERASE3, PC_CHARSET_CP437, 2 * SEC + SEC / 5},
        {"nothing drawn", "\x1b[5;10R\x1b[5;10R", "", PC_CHARSET_CP437, SEC / 10},
        {"another row", "\x1b[5;76R\x1b[6;2R", ERASE3, PC_CHARSET_CP437, SEC / 10},
    };
    for (const auto& c : cases) {
        open(38400);
        tp_line[0].script = {{"\x1b[6n", "\x1b[12;40R"}};
        if (!c.answer.empty()) tp_line[0].script.push_back({PROBE, c.answer});
        ASSERT_EQ(door_detect_ansi(), 1) << c.name;
        uint64_t t = tp_clock;
        EXPECT_EQ(comm_probe_charset(), c.found) << c.name;
        EXPECT_EQ(tp_line[0].out, ANSI_QUERY + PROBE + c.blanking) << c.name;
        EXPECT_LT(tp_clock - t, c.within_us) << c.name;
        EXPECT_EQ(comm_char_ready(), 0) << c.name;
        comm_close();
    }
    // A slow line: the second report begins within the bound and ends after it; it is read
    // whole rather than left to reach the game as keys.
    open(38400);
    tp_line[0].script = {{"\x1b[6n", "\x1b[12;40R"}, {PROBE, "\x1b[5;10R\x1b"}};
    ASSERT_EQ(door_detect_ansi(), 1);
    tp_line[0].later = "[5;11R";
    tp_line[0].every_us = SEC / 4;
    tp_line[0].next_at = tp_clock + SEC / 4;
    EXPECT_EQ(comm_probe_charset(), PC_CHARSET_UTF8);
    EXPECT_EQ(comm_char_ready(), 0);
    EXPECT_EQ(tp_line[0].later, "");
    comm_close();
    // A local call asks nothing.
    boot(0);
    EXPECT_EQ(comm_probe_charset(), PC_CHARSET_CP437);
    EXPECT_EQ(tp_line[0].out, "");
}

TEST_F(Comm, CarrierLostDuringDetectionEndsTheCall) {
    open(2400);
    tp_line[0].drop_at_us = 1 * SEC;
    EXPECT_EQ(tp_run([] { door_detect_ansi(); }), 0);
    EXPECT_LT(tp_clock, 1 * SEC + SEC / 5);
}

// ---- modem strings and hang-up ---------------------------------------------------------
TEST_F(Comm, ModemStringPauses) {
    open(2400);
    comm_modem_string("~~~+++~~~ATH0^M");
    EXPECT_EQ(tp_line[0].out, "+++ATH0\r");
    EXPECT_EQ(tp_clock, 3400 * 1000u);
    const uint64_t at[] = {1500, 1550, 1600, 3150, 3200, 3250, 3300, 3350};
    for (int i = 0; i < 8; i++) EXPECT_EQ(tp_line[0].out_at[(size_t)i], at[i] * 1000) << i;

    struct {
        const char* s;
        const char* sent;
        uint64_t ms;
    } cases[] = {{"^m", "-", 50}, {"^M^J", "\r\n", 100}, {"a^", "a", 100}, {"^^", "\x1e", 50}, {"~", "", 500}, {"", "", 0}};
    for (const auto& c : cases) {
        tp_line[0].out.clear();
        uint64_t t = tp_clock;
        comm_modem_string(c.s);
        EXPECT_EQ(tp_line[0].out, c.sent) << c.s;
        EXPECT_EQ(tp_clock - t, c.ms * 1000) << c.s;
    }
}

TEST_F(Comm, HangUpWhenTheModemIgnoresDtr) {
    open(2400);
    tp_line[0].script = {{"ATH0\r", "", true}};
    door_hang_up();
    EXPECT_EQ(tp_line[0].out, "+++ATH0\r");
    EXPECT_GE(tp_line[0].out_at[0], 11500 * 1000u) << "10 s with DTR low, then the guard time";
    EXPECT_LT(tp_line[0].out_at[0], 11700 * 1000u);
    EXPECT_EQ(tp_line[0].control & PC_LINE_DTR, (unsigned)PC_LINE_DTR);
    EXPECT_LT(tp_clock, 13500 * 1000u) << "returns once carrier is gone";

    // A modem that keeps carrier through everything: both waits run out. Each is counted
    // in ticks from wherever in a tick it began, so it may end up to a tick short of 10 s.
    open(2400);
    door_hang_up();
    EXPECT_EQ(tp_line[0].out, "+++ATH0\r");
    EXPECT_GE(tp_clock, 23400 * 1000u - 2 * 54945u);
    EXPECT_LT(tp_clock, 23700 * 1000u);
}

TEST_F(Comm, HangUpByDtrSendsNoModemString) {
    open(2400);
    tp_line[0].dtr_hangs_up = true;
    door_hang_up();
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_LT(tp_clock, SEC / 5);
    EXPECT_EQ(tp_line[0].control & PC_LINE_DTR, (unsigned)PC_LINE_DTR) << "DTR is raised again";

    // Carrier lost in the middle of the DTR-low wait.
    open(2400);
    tp_line[0].drop_at_us = 4 * SEC;
    door_hang_up();
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_GE(tp_clock, 4 * SEC);
    EXPECT_LT(tp_clock, 4 * SEC + SEC / 5);

    // No carrier at all: nothing happens.
    open(2400);
    tp_line[0].dcd = false;
    tp_line[0].control = 0x77;
    door_hang_up();
    EXPECT_EQ(tp_line[0].control, 0x77u);
}
}  // namespace
