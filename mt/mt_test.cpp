// Tests of multitasker detection and release against the machine's answers, and against
// test services standing in for answers the machine does not give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mt/mt.h"
#include "tests/testpc.h"

namespace {
void boot(PcMultitasker mt) {
    TpOptions o;
    o.multitasker = mt;
    tp_boot(o);
    mt_kind = 0;
}

// A stand-in int 2Fh answering 1600h with a chosen AL, and recording every call.
uint8_t win_al;
std::vector<uint16_t> calls;  // AX of each call to a recording service, in order
void fake_2f(PcRegs* r) {
    calls.push_back(r->x.ax);
    if (r->x.ax == 0x1600) r->h.al = win_al;
}

// A stand-in int 21h: plain DOS's set-date refusal and a chosen version.
uint8_t dos_major, dos_minor;
void fake_21(PcRegs* r) {
    if (r->h.ah == 0x2B) r->h.al = 0xFF;
    if (r->h.ah == 0x30) {
        r->h.al = dos_major;
        r->h.ah = dos_minor;
    }
}

struct Recorded {
    uint16_t ax, bx, cx, dx;
};
std::vector<Recorded> int15;
void fake_15(PcRegs* r) { int15.push_back(Recorded{r->x.ax, r->x.bx, r->x.cx, r->x.dx}); }

TEST(MtDetect, WindowsAnswers) {
    struct Case {
        uint8_t al;
        int16_t kind;
    } cases[] = {{0x00, MT_NONE}, {0x80, MT_NONE}, {0x01, MT_NONE}, {0x02, MT_NONE},
                 {0xFF, MT_NONE}, {0x03, MT_WINDOWS}, {0x04, MT_WINDOWS}};
    for (const Case& c : cases) {
        boot(PC_MT_NONE);
        win_al = c.al;
        pc_setvect(0x2F, pc_service_install(fake_2f, nullptr, 0));
        EXPECT_EQ(mt_detect(), c.kind) << "AL " << (int)c.al;
        EXPECT_EQ(mt_kind, c.kind);
    }
}

TEST(MtDetect, DosVersions) {
    struct Case {
        uint8_t major, minor;
        int16_t kind;
    } cases[] = {{5, 0, MT_NONE},      {10, 0, MT_NONE},     {10, 30, MT_NONE},   {19, 99, MT_NONE},
                 {20, 0, MT_OS2_V20},  {20, 9, MT_OS2_V20},  {20, 10, MT_OS2_V21}, {20, 30, MT_OS2_V21},
                 {20, 40, MT_OS2_V21}, {30, 0, MT_OS2_V20}};
    for (const Case& c : cases) {
        boot(PC_MT_NONE);
        dos_major = c.major;
        dos_minor = c.minor;
        pc_setvect(0x21, pc_service_install(fake_21, nullptr, 0));
        EXPECT_EQ(mt_detect(), c.kind) << (int)c.major << "." << (int)c.minor;
    }
}

TEST(MtDetect, MachineAnswersAsConfigured) {
    struct Case {
        PcMultitasker mt;
        int16_t kind;
    } cases[] = {{PC_MT_NONE, MT_NONE},
                 {PC_MT_DESQVIEW, MT_DESQVIEW},
                 {PC_MT_WINDOWS, MT_WINDOWS},
                 {PC_MT_OS2, MT_OS2_V20},
                 {PC_MT_OS2_WARP, MT_OS2_V21}};
    for (const Case& c : cases) {
        boot(c.mt);
        EXPECT_EQ(mt_detect(), c.kind) << c.mt;
        EXPECT_EQ(mt_kind, c.kind);
    }
}

TEST(MtDetect, DesqviewIsTestedBeforeWindows) {
    boot(PC_MT_DESQVIEW);
    win_al = 0x03;
    calls.clear();
    pc_setvect(0x2F, pc_service_install(fake_2f, nullptr, 0));
    EXPECT_EQ(mt_detect(), MT_DESQVIEW);
    EXPECT_TRUE(calls.empty()) << "detection stops at the first multitasker found";
}

TEST(MtDetect, NoneFoundLeavesKindAlone) {
    boot(PC_MT_NONE);
    uint64_t t = tp_clock;
    EXPECT_EQ(mt_detect(), MT_NONE);
    EXPECT_EQ(mt_kind, MT_NONE);
    mt_release();
    EXPECT_EQ(tp_clock, t) << "no multitasker: the release costs nothing";
}

TEST(MtRelease, DesqviewCallsInOrderWithNothingElseSet) {
    boot(PC_MT_DESQVIEW);
    ASSERT_EQ(mt_detect(), MT_DESQVIEW);
    int15.clear();
    pc_setvect(0x15, pc_service_install(fake_15, nullptr, 0));
    mt_release();
    ASSERT_EQ(int15.size(), 3u);
    EXPECT_EQ(int15[0].ax, 0x101A);
    EXPECT_EQ(int15[1].ax, 0x1000);
    EXPECT_EQ(int15[2].ax, 0x1025);
    for (const Recorded& c : int15) EXPECT_EQ(c.bx | c.cx | c.dx, 0);
}

TEST(MtRelease, DesqviewGivesTheSliceAway) {
    boot(PC_MT_DESQVIEW);
    mt_detect();
    uint64_t t = tp_clock;
    mt_release();
    EXPECT_GT(tp_clock, t) << "the machine waited in the release call";
}

TEST(MtRelease, WindowsAndOs2V20UseInt2F1680) {
    for (PcMultitasker mt : {PC_MT_WINDOWS, PC_MT_OS2}) {
        boot(mt);
        mt_detect();
        uint64_t t = tp_clock;
        mt_release();
        EXPECT_GT(tp_clock, t) << "the configured machine gave the slice away";
        calls.clear();
        win_al = 0;
        pc_setvect(0x2F, pc_service_install(fake_2f, nullptr, 0));
        int15.clear();
        pc_setvect(0x15, pc_service_install(fake_15, nullptr, 0));
        mt_release();
        EXPECT_EQ(calls, std::vector<uint16_t>{0x1680});
        EXPECT_TRUE(int15.empty());
    }
}

TEST(MtRelease, Os2V21HaltsWithInterruptsEnabled) {
    boot(PC_MT_OS2_WARP);
    ASSERT_EQ(mt_detect(), MT_OS2_V21);
    calls.clear();
    pc_setvect(0x2F, pc_service_install(fake_2f, nullptr, 0));
    pc_disable();
    uint64_t t = tp_clock;
    mt_release();
    EXPECT_TRUE(pc_interrupts_enabled());
    EXPECT_GT(tp_clock, t) << "the virtual DOS machine took the slice";
    EXPECT_TRUE(calls.empty()) << "the idle halt makes no int 2Fh call";
}

TEST(MtRelease, HaltOutsideOs2JustGoesOn) {
    boot(PC_MT_NONE);
    mt_kind = MT_OS2_V21;
    uint64_t t = tp_clock;
    mt_release();
    EXPECT_EQ(tp_clock, t);
    // The halt gives the slice away only with OS/2's signature.
    boot(PC_MT_OS2_WARP);
    pc_cpu_halt(0x35, 0xCB);
    EXPECT_EQ(tp_clock, t);
    pc_cpu_halt(0x35, 0xCA);
    EXPECT_GT(tp_clock, t);
}

TEST(MtTask, PlainBiosAndDosAnswers) {
    boot(PC_MT_NONE);
    PcRegs r{};
    r.x.ax = 0x1000;
    pc_int(0x15, &r);
    EXPECT_EQ(r.h.ah, 0x86);
    EXPECT_EQ(r.x.cflag, 1);
    r = PcRegs{};
    r.x.ax = 0x1680;
    pc_int(0x2F, &r);
    EXPECT_EQ(r.h.al, 0x80) << "nobody takes the release call";
    r = PcRegs{};
    r.x.ax = 0x1600;
    pc_int(0x2F, &r);
    EXPECT_EQ(r.h.al, 0x00);
    boot(PC_MT_WINDOWS);
    r = PcRegs{};
    r.x.ax = 0x1600;
    pc_int(0x2F, &r);
    EXPECT_EQ(r.h.al, 0x03);
    r = PcRegs{};
    r.x.ax = 0x1680;
    pc_int(0x2F, &r);
    EXPECT_EQ(r.h.al, 0x00);
}
}  // namespace
