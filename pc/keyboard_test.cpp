// The BIOS keyboard: the 15-key ring and the int 16h read and status services.
#include <gtest/gtest.h>

#include "tests/testpc.h"

namespace {
enum { ZF = 0x40 };

PcRegs int16(uint8_t ah, uint16_t cx = 0) {
    PcRegs r{};
    r.h.ah = ah;
    r.x.cx = cx;
    pc_int(0x16, &r);
    return r;
}

TEST(Keyboard, RingHoldsFifteenKeysInOrder) {
    tp_boot();
    for (int i = 0; i < 15; i++) EXPECT_TRUE(pc_kbd_push((uint16_t)(0x1E00 + 'a' + i))) << i;
    EXPECT_FALSE(pc_kbd_push(0x1C0D));
    EXPECT_EQ(int16(0x00).x.ax, 0x1E00 + 'a');
    EXPECT_TRUE(pc_kbd_push(0x1C0D));  // room for one again
    EXPECT_FALSE(pc_kbd_push(0x1C0D));
    for (int i = 1; i < 15; i++) EXPECT_EQ(int16(0x00).x.ax, 0x1E00 + 'a' + i);
    EXPECT_EQ(int16(0x00).x.ax, 0x1C0D);
    EXPECT_TRUE(int16(0x01).x.flags & ZF);

    // Round and round the ring: the pointers wrap at its end.
    for (int i = 0; i < 40; i++) {
        ASSERT_TRUE(pc_kbd_push((uint16_t)i));
        ASSERT_TRUE(pc_kbd_push((uint16_t)(i + 1000)));
        ASSERT_EQ(int16(0x10).x.ax, i);
        ASSERT_EQ(int16(0x10).x.ax, i + 1000);
    }
}

TEST(Keyboard, StatusReportsTheWaitingKeyWithoutTakingIt) {
    tp_boot();
    PcRegs r = int16(0x01);
    EXPECT_TRUE(r.x.flags & ZF);
    pc_kbd_push(0x4400);
    r = PcRegs{};
    r.h.ah = 0x01;
    r.x.flags = ZF | 0x0001;  // other flag bits are left alone
    pc_int(0x16, &r);
    EXPECT_FALSE(r.x.flags & ZF);
    EXPECT_TRUE(r.x.flags & 0x0001);
    EXPECT_EQ(r.x.ax, 0x4400);
    EXPECT_EQ(int16(0x11).x.ax, 0x4400);
    EXPECT_EQ(int16(0x00).x.ax, 0x4400);
    EXPECT_TRUE(int16(0x01).x.flags & ZF);
    EXPECT_EQ(int16(0x02).h.al, 0);  // no shift keys down
}

// A device that types a key on its n-th pump, as the console does when the sysop types.
int pumps_left;
void typist_pump(void*) {
    if (pumps_left > 0 && --pumps_left == 0) pc_kbd_push(0x1C0D);
}

// A key that arrives while the program polls is seen by the same status call, and a
// blocking read lets the machine wait (the virtual clock moves) until a key comes.
TEST(Keyboard, StatusAndReadTakeKeysThatArriveWhileWaiting) {
    tp_boot();
    pc_add_device(PcDeviceHooks{typist_pump, nullptr, nullptr, nullptr});
    pumps_left = 1;
    PcRegs r = int16(0x01);
    EXPECT_FALSE(r.x.flags & ZF);
    EXPECT_EQ(r.x.ax, 0x1C0D);
    EXPECT_EQ(int16(0x00).x.ax, 0x1C0D);

    pumps_left = 6;
    uint64_t before = tp_clock;
    EXPECT_EQ(int16(0x00).x.ax, 0x1C0D);
    EXPECT_EQ(pumps_left, 0);
    EXPECT_GT(tp_clock, before);  // it waited rather than spun
}

TEST(Keyboard, GreyKeysReadAsKeypadKeysThroughTheOriginalCalls) {
    tp_boot();
    pc_kbd_push(0x48E0);  // grey cursor up
    pc_kbd_push(0x48E0);
    pc_kbd_push(0x00E0);  // character E0h typed on the keypad: not a grey key
    EXPECT_EQ(int16(0x01).x.ax, 0x4800);
    EXPECT_EQ(int16(0x11).x.ax, 0x48E0);
    EXPECT_EQ(int16(0x00).x.ax, 0x4800);
    EXPECT_EQ(int16(0x10).x.ax, 0x48E0);
    EXPECT_EQ(int16(0x00).x.ax, 0x00E0);
}

TEST(Keyboard, StoreKeyServiceAndCorruptPointers) {
    tp_boot();
    EXPECT_EQ(int16(0x05, 0x3062).h.al, 0);
    EXPECT_EQ(int16(0x00).x.ax, 0x3062);
    for (int i = 0; i < 15; i++) pc_kbd_push(1);
    EXPECT_EQ(int16(0x05, 0x3062).h.al, 1);

    // A program that scribbles on the ring's pointers cannot make the BIOS read or
    // write outside the ring.
    pc_poke(BDA_SEG, 0x1A, 0x0001);
    pc_poke(BDA_SEG, 0x1C, 0xFFF0);
    uint8_t before[256];
    for (int i = 0; i < 256; i++) before[i] = pc_peekb(BDA_SEG, (uint16_t)i);
    EXPECT_TRUE(int16(0x01).x.flags & ZF);
    EXPECT_TRUE(pc_kbd_push(0x1234));
    EXPECT_EQ(int16(0x00).x.ax, 0x1234);
    for (int i = 0; i < 256; i++) {
        if (i >= 0x1A && i < 0x3E) continue;  // pointers and ring
        EXPECT_EQ(pc_peekb(BDA_SEG, (uint16_t)i), before[i]) << i;
    }
}
}  // namespace
