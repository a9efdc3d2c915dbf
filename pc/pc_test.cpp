// Tests of the 8259 pair and the BIOS clock.
#include <gtest/gtest.h>
#include <cstring>

#include "tests/testpc.h"

namespace {
uint32_t ticks() { return pc_peek(BDA_SEG, BDA_TICKS) | ((uint32_t)pc_peek(BDA_SEG, BDA_TICKS + 2) << 16); }

// ---- 8259s -----------------------------------------------------------------------------
TEST(Pic, BiosDefaults) {
    tp_boot();
    EXPECT_EQ(inp(0x21), 0xB8);
    EXPECT_EQ(inp(0xA1), 0x9D);
    EXPECT_EQ(pic_acknowledge(), -1);
    EXPECT_EQ(pc_int_line, 0);
    // The BIOS leaves every hardware vector on a handler.
    EXPECT_NE(pc_getvect(0x0C).seg, 0);
    EXPECT_NE(pc_getvect(0x77).seg, 0);
}

TEST(Pic, MaskAndEdge) {
    tp_boot();
    pc_disable();
    pic_set_irq(4, true);
    EXPECT_EQ(pc_int_line, 0) << "IRQ 4 is masked by default";
    EXPECT_EQ(inp(0x20) & 0x10, 0x10) << "the request is latched in IRR all the same";
    outp(0x21, inp(0x21) & ~0x10);
    EXPECT_NE(pc_int_line, 0);
    EXPECT_EQ(pic_acknowledge(), 0x0C);
    EXPECT_EQ(pc_int_line, 0);
    outp(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(inp(0x20), 0x10);
    outp(0x20, 0x20);
    EXPECT_EQ(inp(0x20), 0x00);
    // The line stays high: no new edge, no new request.
    EXPECT_EQ(pic_acknowledge(), -1);
    pic_set_irq(4, false);
    pic_set_irq(4, true);
    EXPECT_EQ(pic_acknowledge(), 0x0C);
    outp(0x20, 0x20);
    // A request withdrawn before it was taken is not delivered.
    pic_set_irq(4, false);
    pic_set_irq(4, true);
    pic_set_irq(4, false);
    EXPECT_EQ(pc_int_line, 0);
    EXPECT_EQ(pic_acknowledge(), -1);
}

TEST(Pic, PriorityAndNesting) {
    tp_boot();
    pc_disable();
    outp(0x21, 0x00);
    pic_set_irq(4, true);
    pic_set_irq(3, true);
    EXPECT_EQ(pic_acknowledge(), 0x0B) << "IRQ 3 before IRQ 4";
    EXPECT_EQ(pic_acknowledge(), -1) << "IRQ 4 waits below IRQ 3 in service";
    pic_set_irq(1, true);
    EXPECT_NE(pc_int_line, 0) << "a higher level nests";
    EXPECT_EQ(pic_acknowledge(), 0x09);
    outp(0x20, 0x20);  // ends IRQ 1, the highest in service
    EXPECT_EQ(pic_acknowledge(), -1);
    outp(0x20, 0x20);  // ends IRQ 3
    EXPECT_EQ(pic_acknowledge(), 0x0C);
    outp(0x20, 0x64);  // specific EOI for level 4
    outp(0x20, 0x0B);
    EXPECT_EQ(inp(0x20), 0);
}

TEST(Pic, CascadeNeedsBothEois) {
    tp_boot();
    pc_disable();
    outp(0xA1, inp(0xA1) & ~0x02);  // IRQ 9 unmasked on the slave only
    pic_set_irq(9, true);
    EXPECT_NE(pc_int_line, 0);
    EXPECT_EQ(pic_acknowledge(), 0x71);
    pic_set_irq(9, false);
    outp(0xA1, inp(0xA1) & ~0x08);
    pic_set_irq(11, true);
    EXPECT_EQ(pc_int_line, 0) << "slave levels wait for the slave's EOI";
    outp(0xA0, 0x20);
    EXPECT_EQ(pc_int_line, 0) << "and for the master's, as IR2 is still in service";
    outp(0x20, 0x20);
    EXPECT_NE(pc_int_line, 0);
    EXPECT_EQ(pic_acknowledge(), 0x73);
    // The slave masked at the master: nothing reaches the CPU.
    outp(0xA0, 0x20);
    outp(0x20, 0x20);
    pic_set_irq(11, false);
    outp(0x21, inp(0x21) | 0x04);
    pic_set_irq(11, true);
    EXPECT_EQ(pc_int_line, 0);
    outp(0x21, inp(0x21) & ~0x04);
    EXPECT_EQ(pic_acknowledge(), 0x73);
}

int isr_calls;
void count_isr() {
    isr_calls++;
    outp(0x20, 0x20);
}

TEST(Pic, DeliveryFollowsInterruptFlag) {
    tp_boot();
    isr_calls = 0;
    pc_setvect(0x0C, pc_far_proc(count_isr));
    outp(0x21, inp(0x21) & ~0x10);
    pc_disable();
    pic_set_irq(4, true);
    inp(0x21);
    EXPECT_EQ(isr_calls, 0);
    pc_enable();
    EXPECT_EQ(isr_calls, 1);
    pic_set_irq(4, false);
    pic_set_irq(4, true);
    inp(0x21);
    EXPECT_EQ(isr_calls, 2);
}

TEST(Pic, UnclaimedIrqIsEndedAndMasked) {
    tp_boot();
    outp(0x21, 0x00);
    outp(0xA1, 0x00);
    pic_set_irq(5, true);  // vector 0Dh: the BIOS's handler
    inp(0x21);
    EXPECT_EQ(inp(0x21) & 0x20, 0x20);
    outp(0x20, 0x0B);
    EXPECT_EQ(inp(0x20), 0);
    pic_set_irq(12, true);
    inp(0x21);
    EXPECT_EQ(inp(0xA1) & 0x10, 0x10);
    outp(0xA0, 0x0B);
    EXPECT_EQ(inp(0xA0), 0);
    EXPECT_EQ(inp(0x20), 0);
}

TEST(Pic, Irq2LineReachesVector0AThroughIrq9) {
    tp_boot();
    isr_calls = 0;
    pc_setvect(0x0A, pc_far_proc(count_isr));
    outp(0xA1, inp(0xA1) & ~0x02);
    pic_set_irq(2, true);
    inp(0x21);
    EXPECT_EQ(isr_calls, 1);
    outp(0x20, 0x0B);
    outp(0xA0, 0x0B);
    EXPECT_EQ(inp(0x20), 0);
    EXPECT_EQ(inp(0xA0), 0);
}

TEST(Pic, ReinitialisationAndPoll) {
    tp_boot();
    pc_disable();
    outp(0x20, 0x11);
    outp(0x21, 0x50);
    outp(0x21, 0x04);
    outp(0x21, 0x01);
    EXPECT_EQ(inp(0x21), 0x00) << "ICW1 clears the mask";
    pic_set_irq(6, true);
    EXPECT_EQ(pic_acknowledge(), 0x56);
    outp(0x20, 0x20);
    pic_set_irq(6, false);
    pic_set_irq(7, true);
    outp(0x20, 0x0C);  // poll
    EXPECT_EQ(inp(0x20), 0x87);
    EXPECT_EQ(pc_int_line, 0);
    outp(0x20, 0x20);
    outp(0x20, 0x0C);
    EXPECT_EQ(inp(0x20), 0x00);
}

// ---- clock -----------------------------------------------------------------------------
TEST(Clock, TicksAtBootAndRate) {
    TpOptions o;
    o.clock_start = 3600;
    tp_boot(o);
    EXPECT_EQ(ticks(), 65543u);  // 3600 s * 1573040 / 86400, rounded down
    tp_advance(10 * 1000000ull);
    EXPECT_EQ(ticks(), 65543u + 182u);
    tp_advance(50 * 1000000ull);
    EXPECT_EQ(ticks(), 66635u);  // 3660 s
    int h, m, s, c;
    pc_time_of_day(&h, &m, &s, &c);
    EXPECT_EQ(h * 10000 + m * 100 + s, 10100);
    tp_advance(123 * 10000ull);
    pc_time_of_day(&h, &m, &s, &c);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(c, 23);
}

// A program that waits on the tick count while it only touches ports (a transmit loop
// watching the clock) still sees the count move: it is brought up to date every 256
// delivery points, never more than that behind.
TEST(Clock, PortAccessesKeepTheTickCountMoving) {
    tp_boot();
    uint32_t before = ticks();
    tp_clock += 1000000;  // a second passes without the machine looking
    int accesses = 0;
    while (ticks() == before && accesses < 1000) {
        inp(0x80);
        accesses++;
    }
    EXPECT_EQ(ticks(), before + 18);
    EXPECT_LE(accesses, 256);
}

TEST(Clock, MidnightRollover) {
    TpOptions o;
    o.clock_start = 86399;
    tp_boot(o);
    EXPECT_EQ(ticks(), 1573021u);
    EXPECT_EQ(pc_peekb(BDA_SEG, 0x70), 0);
    tp_advance(900000);
    EXPECT_EQ(pc_peekb(BDA_SEG, 0x70), 0);
    EXPECT_EQ(ticks(), 1573038u);
    tp_advance(200000);
    EXPECT_EQ(ticks(), 1u);
    EXPECT_EQ(pc_peekb(BDA_SEG, 0x70), 1);
    int h, m, s, c;
    pc_time_of_day(&h, &m, &s, &c);
    EXPECT_EQ(h + m + s, 0);
    EXPECT_EQ(c, 10);
}

// A program waiting for a key tells the machine the second it next has something to do
// (int E6h AH=03h): found from the time of day it last read, across midnight, and a time
// behind that has passed already.
bool tell_due(int hour, int minute, int second) {
    PcRegs r{};
    r.h.ah = 0x03;
    r.h.ch = (uint8_t)hour;
    r.h.cl = (uint8_t)minute;
    r.h.dh = (uint8_t)second;
    pc_int(PC_INT_MACHINE, &r);
    return r.x.cflag == 0;
}

TEST(Clock, ADeadlineTheProgramToldIsFoundFromTheTimeItRead) {
    const uint64_t S = 1000000;
    struct Case {
        long start;         // time of day at boot
        uint64_t read_at;   // machine time of the program's read
        int h, m, s;        // the deadline it tells
        uint64_t due;       // machine time of it
    } cases[] = {
        {36000, S / 2, 10, 1, 1, 61 * S},
        {36000, 59 * S + S / 2, 10, 1, 1, 61 * S},  // read in the second before: one on
        {86390, S / 5, 0, 0, 20, 30 * S},           // past midnight
        {36000, S / 2, 10, 0, 0, 0},                // the second it read: passed
        {36000, 5 * S, 10, 0, 2, 5 * S},            // behind it: passed
        {36000, S / 2, 21, 59, 59, 43199 * S},      // half a day on, at most
    };
    for (const Case& c : cases) {
        TpOptions o;
        o.clock_start = c.start;
        tp_boot(o);
        tp_advance(c.read_at);
        int h, m, s, hs;
        pc_time_of_day(&h, &m, &s, &hs);
        ASSERT_TRUE(tell_due(c.h, c.m, c.s));
        EXPECT_EQ(pc_program_due, c.due) << c.h << ":" << c.m << ":" << c.s;
    }
    EXPECT_FALSE(tell_due(24, 0, 0));
    EXPECT_EQ(pc_program_due, PC_NEVER);
    EXPECT_FALSE(tell_due(10, 60, 0));
}

// Its idle waits last until that second (not one a second), unless a nearer deadline of
// the machine's comes first; a read of the time of day, a key or the passing of the
// second ends it, and waits go back to the time of day's own seconds.
TEST(Clock, AProgramThatToldItsDeadlineSleepsUntilIt) {
    const uint64_t S = 1000000;
    TpOptions o;
    o.clock_start = 36000;
    tp_boot(o);
    int h, m, s, hs;
    auto told = [&](int at_s) {
        pc_time_of_day(&h, &m, &s, &hs);
        ASSERT_TRUE(tell_due(10, at_s / 60, at_s % 60));
    };
    told(61);
    pc_idle_release();  // even the first wait after activity: the program said it waits
    EXPECT_EQ(tp_clock, 61 * S);
    EXPECT_EQ(tp_waits, 1);
    pc_next_due();
    EXPECT_EQ(pc_program_due, PC_NEVER);  // passed: the next wait no longer sees it

    told(150);
    pc_idle_release();
    EXPECT_EQ(tp_clock, 150 * S);
    pc_time_of_day(&h, &m, &s, &hs);
    ASSERT_TRUE(tell_due(10, 4, 0));
    pc_time_of_day(&h, &m, &s, &hs);
    EXPECT_EQ(pc_program_due, PC_NEVER);  // it looks again
    ASSERT_TRUE(tell_due(10, 4, 0));
    pc_kbd_push(0x1C0D);
    EXPECT_EQ(pc_program_due, PC_NEVER);  // its key came
    pc_idle_release();
    pc_idle_release();
    EXPECT_EQ(tp_clock, 151 * S);  // the next second of the time of day it read

    ASSERT_TRUE(tell_due(10, 4, 0));
    pc_clock_us();  // the program clock read: its next tick comes first
    pc_idle_release();
    EXPECT_LT(tp_clock, 151 * S + S / 18);
    EXPECT_EQ(pc_program_due, 240 * S);
}

// While the exit handlers run, a status poll that finds nothing waits a moment at most
// (the program is ending, not waiting for input); before, the same polls wait as long as
// nothing is due.
uint64_t exit_waited;
void poll_ten_times(void) {
    uint64_t from = tp_clock;
    for (int i = 0; i < 10; i++) pc_idle_release();
    exit_waited = tp_clock - from;
}

TEST(Idle, StatusPollsInExitHandlersWaitAMomentAtMost) {
    tp_boot();
    poll_ten_times();
    EXPECT_GT(exit_waited, 100000u) << "a program that polls with nothing due waits";
    tp_boot();
    pc_atexit(poll_ten_times);
    EXPECT_EQ(tp_run([] { pc_exit(0); }), 0);
    EXPECT_LE(exit_waited, 10u * 1000);
    EXPECT_GT(exit_waited, 0u) << "time still passes in a wait";
}

TEST(Clock, HostTimeWhenNoStartGiven) {
    TpOptions o;
    o.clock_start = -1;  // the test host says 10:00:00
    tp_boot(o);
    int h, m, s, c;
    pc_time_of_day(&h, &m, &s, &c);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(m + s + c, 0);
}
}  // namespace

TEST(SysopText, ControlsOfEveryKindBecomeTheStandIn) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"John Smith", "John Smith"},
        {"a\x1b]0;owned\x07z", "a?]0;owned?z"},    // C0: ESC and BEL
        {"del\x7f", "del?"},                       // DEL
        {"csi\xc2\x9b" "2J", "csi?2J"},            // C1 as UTF-8 (U+009B)
        {"csi\x9b" "2J", "csi?2J"},                // C1 as a byte
        {"J\xc3\xbcrgen \xe2\x99\xa5", "J\xc3\xbcrgen \xe2\x99\xa5"},  // valid UTF-8 stays
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},          // U+00A0 is not a control
        {"cp437 \xe9t\xe9", "cp437 \xe9t\xe9"},    // CP437/Latin-1 bytes above 9Fh stay
        {"cut\xc2", "cut\xc2"},                    // a lead byte at the end is not a control
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        size_t n = pc_sysop_text(buf, '?');
        EXPECT_STREQ(buf, c.out) << c.in;
        EXPECT_EQ(n, std::strlen(c.out));
    }
}
