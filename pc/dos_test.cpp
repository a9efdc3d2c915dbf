// Tests of the int 21h services.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/testpc.h"

namespace {
const uint16_t SEG = 0x3000;

void put_mem(uint16_t off, const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) pc_pokeb(SEG, (uint16_t)(off + i), (uint8_t)s[i]);
}

PcRegs call(uint8_t ah, uint8_t al = 0) {
    PcRegs r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.ds = SEG;
    return r;
}

TEST(Dos, ConsoleOutput) {
    tp_boot();
    PcRegs r = call(0x02);
    r.h.dl = 'A';
    pc_int(0x21, &r);
    put_mem(0, "Hello$World");
    r = call(0x09);
    pc_int(0x21, &r);
    put_mem(0x100, std::string("bin\0ary", 7));
    r = call(0x40);
    r.x.bx = 1;
    r.x.cx = 7;
    r.x.dx = 0x100;
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 0);
    EXPECT_EQ(r.x.ax, 7);
    EXPECT_EQ(tp_console_out, std::string("AHellobin\0ary", 13));
    r = call(0x40);
    r.x.bx = 5;
    r.x.cx = 1;
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 1);
    EXPECT_EQ(r.x.ax, 6);
    // A write that runs past the end of its segment wraps inside it, as a real-mode
    // pointer does, and never leaves memory.
    tp_console_out.clear();
    pc_pokeb(0xFFFF, 0xFFFF, 'x');
    pc_pokeb(0xFFFF, 0x0000, 'y');
    r = call(0x40);
    r.x.ds = 0xFFFF;
    r.x.dx = 0xFFFF;
    r.x.bx = 2;
    r.x.cx = 0xFFFF;
    pc_int(0x21, &r);
    EXPECT_EQ(tp_console_out.size(), 0xFFFFu);
    EXPECT_EQ(tp_console_out.substr(0, 2), "xy");
    // A string without '$' stops after one segment.
    tp_console_out.clear();
    std::memset(MK_FP(0x4000, 0), 'z', 0x10000);
    r = call(0x09);
    r.x.ds = 0x4000;
    pc_int(0x21, &r);
    EXPECT_EQ(tp_console_out.size(), 0x10000u);
}

TEST(Dos, BufferedLineInput) {
    tp_boot();
    tp_console_in = {"c:\\door.cfg", "much too long a line"};
    pc_pokeb(SEG, 0, 20);
    PcRegs r = call(0x0A);
    pc_int(0x21, &r);
    EXPECT_EQ(pc_peekb(SEG, 1), 11);
    EXPECT_EQ(std::string((const char*)MK_FP(SEG, 2), 12), "c:\\door.cfg\r");
    pc_pokeb(SEG, 0, 5);
    pc_int(0x21, &r);
    EXPECT_EQ(pc_peekb(SEG, 1), 4);
    EXPECT_EQ(std::string((const char*)MK_FP(SEG, 2), 5), "much\r");
}

TEST(Dos, TimeAndDate) {
    TpOptions o;
    o.clock_start = 23 * 3600 + 59 * 60 + 58;
    tp_boot(o);
    tp_advance(1500000);
    PcRegs r = call(0x2C);
    pc_int(0x21, &r);
    EXPECT_EQ(r.h.ch, 23);
    EXPECT_EQ(r.h.cl, 59);
    EXPECT_EQ(r.h.dh, 59);
    EXPECT_EQ(r.h.dl, 50);
    // Set a date, then let midnight pass.
    r = call(0x2B);
    r.x.cx = 2024;
    r.h.dh = 2;
    r.h.dl = 28;
    pc_int(0x21, &r);
    EXPECT_EQ(r.h.al, 0);
    tp_advance(600000);
    r = call(0x2A);
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cx, 2024);
    EXPECT_EQ(r.h.dh, 2);
    EXPECT_EQ(r.h.dl, 29);
    EXPECT_EQ(r.h.al, 4) << "29 February 2024 was a Thursday";
    r = call(0x2C);
    pc_int(0x21, &r);
    EXPECT_EQ(r.h.ch + r.h.cl + r.h.dh, 0);
    struct Bad {
        uint16_t y;
        uint8_t m, d;
    } bad[] = {{2023, 2, 29}, {1979, 12, 31}, {2100, 1, 1}, {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}, {0x4445, 0x53, 0x51}};
    for (const Bad& b : bad) {
        r = call(0x2B, 0x01);
        r.x.cx = b.y;
        r.h.dh = b.m;
        r.h.dl = b.d;
        pc_int(0x21, &r);
        EXPECT_EQ(r.h.al, 0xFF) << b.y << "-" << (int)b.m << "-" << (int)b.d;
    }
    r = call(0x2A);
    pc_int(0x21, &r);
    EXPECT_EQ(r.h.dl, 29) << "refused dates change nothing";
}

TEST(Dos, VersionAndDesqviewCheck) {
    struct Case {
        PcMultitasker mt;
        uint8_t major, minor, desq_al;
    } cases[] = {{PC_MT_NONE, 5, 0, 0xFF},
                 {PC_MT_DESQVIEW, 5, 0, 0x00},
                 {PC_MT_WINDOWS, 5, 0, 0xFF},
                 {PC_MT_OS2, 20, 0, 0xFF},
                 {PC_MT_OS2_WARP, 20, 30, 0xFF}};
    for (const Case& c : cases) {
        TpOptions o;
        o.multitasker = c.mt;
        tp_boot(o);
        PcRegs r = call(0x30);
        pc_int(0x21, &r);
        EXPECT_EQ(r.h.al, c.major);
        EXPECT_EQ(r.h.ah, c.minor);
        r = call(0x2B, 0x01);
        r.x.cx = 0x4445;
        r.x.dx = 0x5351;
        pc_int(0x21, &r);
        EXPECT_EQ(r.h.al, c.desq_al) << c.mt;
    }
}

TEST(Dos, Vectors) {
    tp_boot();
    PcRegs r = call(0x25, 0x0C);
    r.x.ds = 0x1234;
    r.x.dx = 0x5678;
    pc_int(0x21, &r);
    EXPECT_EQ(pc_getvect(0x0C), (PcFarPtr{0x5678, 0x1234}));
    r = call(0x35, 0x0C);
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.es, 0x1234);
    EXPECT_EQ(r.x.bx, 0x5678);
}

std::string shell_dir;
int shell_result;
int fake_shell() {
    char buf[PC_PATH_MAX];
    shell_dir = getcwd(buf, sizeof buf) ? buf : "?";
    if (chdir("/") != 0) return -1;  // what a sysop does in the shell stays there
    return shell_result;
}

TEST(Dos, ExecRunsTheShellInTheCurrentDirectory) {
    const std::string scratch = tp_scratch_dir("dos");
    ASSERT_FALSE(scratch.empty());
    std::string dir = scratch + "/Door";
    ASSERT_TRUE(tp_mkdir(dir));
    char before[PC_PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    TpOptions o;
    o.drive_c = scratch;
    tp_boot(o);
    pc_console.run_shell = fake_shell;
    put_mem(0, std::string("\\DOOR\0", 6));
    PcRegs r = call(0x3B);
    pc_int(0x21, &r);
    ASSERT_EQ(r.x.cflag, 0);
    put_mem(0, std::string("C:\\DOS\\COMMAND.COM\0", 19));
    shell_result = 3;
    r = call(0x4B, 0x00);
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 0);
    EXPECT_EQ(r.x.ax, 3);
    EXPECT_EQ(std::filesystem::path(shell_dir), std::filesystem::path(dir)) << shell_dir;
    char after[PC_PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before) << "the process's own directory is back";
    r = call(0x4D);
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.ax, 3);
    shell_result = -1;  // the shell could not be started
    r = call(0x4B, 0x00);
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 1);
    put_mem(0, std::string("C:\\GAMES\\OTHER.EXE\0", 19));
    r = call(0x4B, 0x00);
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 1);
    EXPECT_EQ(r.x.ax, 2);
    rmdir(dir.c_str());
    rmdir(scratch.c_str());
}

TEST(Dos, TerminateRunsExitHandlers) {
    tp_boot();
    static int ran;
    ran = 0;
    pc_atexit([] { ran++; });
    int code = tp_run([] {
        PcRegs r = call(0x4C, 7);
        pc_int(0x21, &r);
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(ran, 1);
    PcRegs r = call(0x99);
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 1);
    EXPECT_EQ(r.x.ax, 1);
}
}  // namespace

namespace {
int attach_com = 0, attach_kind = -1;
int32_t attach_handle = -1;
int fake_attach(int com, int kind, int32_t handle) {
    attach_com = com;
    attach_kind = kind;
    attach_handle = handle;
    return handle == 9 || handle == 0x12345678 ? PC_ATTACH_OK : PC_ATTACH_NOT_SOCKET;
}

// int E6h: what is behind each COM port, and the hand-over passed on to the host.
TEST(Machine, LinesAndHandOver) {
    TpOptions o;
    o.lines[1] = true;  // COM1 and COM2 have callers; COM2 has lost carrier
    tp_boot(o);
    tp_line[1].dcd = false;
    struct Line {
        uint8_t com;
        uint16_t ax;
    } lines[] = {{1, PC_MACHINE_LINE_ATTACHED | PC_MACHINE_LINE_CARRIER}, {2, PC_MACHINE_LINE_ATTACHED}, {3, 0}, {0, 0}, {5, 0}};
    for (const Line& l : lines) {
        PcRegs r{};
        r.h.ah = 0x01;
        r.h.al = l.com;
        pc_int(PC_INT_MACHINE, &r);
        EXPECT_EQ(r.x.ax, l.ax) << (int)l.com;
    }
    tp_line[1].dcd = true;

    auto attach = [](uint8_t com, uint8_t kind, uint16_t high, uint16_t low) {
        PcRegs r{};
        r.h.ah = 0x02;
        r.h.al = com;
        r.x.bx = low;
        r.x.cx = high;
        r.h.dl = kind;
        pc_int(PC_INT_MACHINE, &r);
        return r;
    };
    PcRegs r = attach(1, PC_HANDOVER_SOCKET, 0, 9);  // the test host offers none
    EXPECT_NE(r.x.cflag, 0);
    EXPECT_EQ(r.x.ax, PC_ATTACH_UNSUPPORTED);
    pc_host.com_attach_handle = fake_attach;
    struct Case {
        const char* what;
        uint8_t com, kind;
        uint16_t high, low;
        int ax;               // the result
        int com_seen;         // 0: not passed on
        int kind_seen;
        int32_t handle_seen;
    } cases[] = {
        {"a socket in BX", 1, PC_HANDOVER_SOCKET, 0, 9, PC_ATTACH_OK, 1, PC_HANDOVER_SOCKET, 9},
        {"a handle above FFFFh, whole", 1, PC_HANDOVER_SOCKET, 0x1234, 0x5678, PC_ATTACH_OK, 1, PC_HANDOVER_SOCKET,
         0x12345678},
        {"a serial port's handle", 2, PC_HANDOVER_SERIAL, 0, 9, PC_ATTACH_OK, 2, PC_HANDOVER_SERIAL, 9},
        {"what the host refuses", 1, PC_HANDOVER_SOCKET, 0, 4, PC_ATTACH_NOT_SOCKET, 1, PC_HANDOVER_SOCKET, 4},
        {"the high word counts", 1, PC_HANDOVER_SOCKET, 1, 9, PC_ATTACH_NOT_SOCKET, 1, PC_HANDOVER_SOCKET, 0x10009},
        {"no such port", 5, PC_HANDOVER_SOCKET, 0, 9, PC_ATTACH_UNSUPPORTED, 0, -1, -1},
        {"no such kind", 1, 2, 0, 9, PC_ATTACH_UNSUPPORTED, 0, -1, -1},
    };
    for (const Case& c : cases) {
        attach_com = 0;
        attach_kind = attach_handle = -1;
        r = attach(c.com, c.kind, c.high, c.low);
        EXPECT_EQ(r.x.cflag != 0, c.ax != PC_ATTACH_OK) << c.what;
        EXPECT_EQ(r.x.ax, c.ax) << c.what;
        EXPECT_EQ(attach_com, c.com_seen) << c.what;
        EXPECT_EQ(attach_kind, c.kind_seen) << c.what;
        EXPECT_EQ(attach_handle, c.handle_seen) << c.what;
    }
    pc_host.com_attach_handle = nullptr;
}

// AH=04h: where the program's random numbers come from, and 16 bits of the host's source.
TEST(Machine, RandomSource) {
    auto call = [](uint8_t al) {
        PcRegs r{};
        r.h.ah = 0x04;
        r.h.al = al;
        r.x.bx = 0x5555;
        pc_int(PC_INT_MACHINE, &r);
        return r;
    };
    struct Case {
        int seed;          // pc_config.seed
        bool source;       // the host has a random source
        uint16_t ax, bx;   // the answer to AL=00h
    } cases[] = {
        {-1, true, PC_RANDOM_HOST, 0},
        {-1, false, PC_RANDOM_NONE, 0},
        {0, true, PC_RANDOM_SEEDED, 0},
        {2096, true, PC_RANDOM_SEEDED, 2096},
        {3599, false, PC_RANDOM_SEEDED, 3599},  // a seeded game needs no source
    };
    for (const Case& c : cases) {
        tp_boot();
        pc_config.seed = c.seed;
        if (!c.source) pc_host.random_bytes = nullptr;
        PcRegs r = call(0x00);
        EXPECT_EQ(r.x.cflag, 0) << c.seed;
        EXPECT_EQ(r.x.ax, c.ax) << c.seed;
        EXPECT_EQ(r.x.bx, c.bx) << c.seed;
    }

    tp_boot();
    tp_random_script = {0x1234, 0xFFFF, 0};
    for (uint16_t want : {0x1234, 0xFFFF, 0}) {
        PcRegs r = call(0x01);
        EXPECT_EQ(r.x.cflag, 0);
        EXPECT_EQ(r.x.ax, want);
    }
    EXPECT_EQ(tp_random_given, std::string("\x34\x12\xff\xff\0\0", 6));
    tp_random_fails = true;  // the host's source gave nothing: no number, and CF says so
    PcRegs r = call(0x01);
    EXPECT_NE(r.x.cflag, 0);
    EXPECT_EQ(r.x.ax, 0);
    pc_host.random_bytes = nullptr;
    r = call(0x01);
    EXPECT_NE(r.x.cflag, 0);
    r = call(0x02);  // no such function
    EXPECT_NE(r.x.cflag, 0);
    EXPECT_EQ(tp_random_given.size(), 6u);
}

// int E6h: the callers' character set, as the machine's setting gives it, passed on to a
// line that can translate.
TEST(Machine, CallersCharacterSet) {
    TpOptions o;
    o.charset = PC_CHARSET_AUTO;
    tp_boot(o);
    auto call = [](uint8_t ah, uint8_t com, uint8_t bl = 0) {
        PcRegs r{};
        r.h.ah = ah;
        r.h.al = com;
        r.h.bl = bl;
        pc_int(PC_INT_MACHINE, &r);
        return r;
    };
    PcRegs r = call(0x05, 1);
    EXPECT_EQ(r.x.ax, PC_CHARSET_AUTO);
    EXPECT_EQ(r.x.cflag, 0);
    r = call(0x05, 2);  // no line: code page 437 only, the setting all the same
    EXPECT_EQ(r.x.ax, PC_CHARSET_AUTO);
    EXPECT_NE(r.x.cflag, 0);
    pc_config.charset = PC_CHARSET_UTF8;
    EXPECT_EQ(call(0x05, 1).x.ax, PC_CHARSET_UTF8);
    const struct {
        uint8_t com, bl;
        bool ok;
        int line;  // what COM1's line holds afterwards
    } sets[] = {
        {1, PC_CHARSET_UTF8, true, PC_CHARSET_UTF8}, {1, PC_CHARSET_CP437, true, PC_CHARSET_CP437},
        {1, PC_CHARSET_AUTO, false, PC_CHARSET_CP437}, {1, 9, false, PC_CHARSET_CP437},
        {2, PC_CHARSET_UTF8, false, PC_CHARSET_CP437}, {0, PC_CHARSET_UTF8, false, PC_CHARSET_CP437},
        {5, PC_CHARSET_UTF8, false, PC_CHARSET_CP437},
    };
    for (const auto& s : sets) {
        EXPECT_EQ(call(0x06, s.com, s.bl).x.cflag == 0, s.ok) << (int)s.com << " " << (int)s.bl;
        EXPECT_EQ(tp_line[0].charset, s.line) << (int)s.com << " " << (int)s.bl;
    }
}
}  // namespace
