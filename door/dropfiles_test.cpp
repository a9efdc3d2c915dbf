// The drop-file readers: one drop file per BBS package laid out as the package writes it,
// the values each line gives, the three failure messages, and files that are short,
// long, binary or missing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "door/door.h"
#include "tests/testpc.h"

namespace {

using Lines = std::vector<std::string>;

std::string crlf(const Lines& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// A 52-line DOOR.SYS as BBS packages write it.
Lines door_sys() {
    return {"COM2:", "19200", "8", "3", "19200", "Y", "Y", "Y", "Y", "John Smith",
            "Springfield, IL", "217-555-0100", "217-555-0101", "SECRET", "30", "12", "12-20-26",
            "2700", "45", "GR", "23", "Y", "", "7", "12-31-99", "17", "Y", "0", "0", "0",
            "99999", "12-22-26", "C:\\BBS\\UP", "C:\\BBS\\DOWN", "Sysop", "Johnny", "Y", "Y",
            "Y", "14", "0", "12-22-26", "10:00", "10:45", "32768", "3", "0", "0", "Comment",
            "0", "0", "0"};
}

// RBBS DORINFO1.DEF, 13 lines.
Lines dorinfo() {
    return {"SPRINGFIELD BBS", "BOB", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "DOE",
            "SPRINGFIELD, IL", "1", "20", "45", "-1"};
}

// Wildcat CALLINFO.BBS, 41 lines.
Lines callinfo() {
    Lines l = {"JOHN SMITH", "3", "SPRINGFIELD, IL", "10", "45", "COLOR", "SECRET", "17", "1",
               "12/22/26", "10:00", "12/20/26", "0", "0", "0", "0", "217-555-0100", "24",
               "100", "0", "0", "", "", "", "", "", "", "", "COM2", "", "", "",
               "MNP/ARQ Connection", "", "3", "", "", "", "", "", ""};
    return l;
}

// Spitfire SFDOORS.DAT, 24 lines.
Lines sfdoors() {
    return {"17", "John Smith", "JOHN", "SMITH", "9600", "2", "45", "1000", "C:\\SF\\",
            "TRUE", "50", "FALSE", "FALSE", "0", "0", "0", "0", "60", "0", "0", "TRUE", "0",
            "0", "4"};
}

// TriBBS TRIBBS.SYS, 21 lines.
Lines tribbs_sys() {
    return {"17", "John Smith", "SECRET", "25", "N", "Y", "45", "217-555-0100", "Springfield, IL",
            "01/01/70", "3", "2", "14400", "38400", "Y", "Y", "Springfield BBS", "Bob Sysop",
            "Johnny", "0", "N"};
}

// WWIV CHAIN.TXT, 31 lines.
Lines chain_txt() {
    return {"17", "JOHNNY", "John Smith", "", "30", "M", "0", "12/22/26", "80", "25", "55", "0",
            "0", "1", "1", "2700.000", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "JOHNNY.LOG",
            "14400", "2", "Springfield BBS", "Bob Sysop", "0", "0", "0", "0", "0", "0", "0",
            "0"};
}

// DOOR32.SYS, 11 lines, as a package that hands the socket over as descriptor 9 writes it.
Lines door32_sys() {
    return {"2", "9", "38400", "Lantern Cove BBS v2", "17", "John Smith", "Johnny", "30", "44", "1", "2"};
}

// The DOOR32.SYS hand-overs the host was asked for: COM port, kind (PcHandover) and handle.
std::vector<std::tuple<int, int, int32_t>> attach_calls;
int attach_result = PC_ATTACH_OK;
int record_attach(int com, int kind, int32_t handle) {
    attach_calls.push_back({com, kind, handle});
    return attach_result;
}

// A 128-byte PCBOARD.SYS block.
std::string pcboard_sys(const std::string& name, int16_t minutes, int8_t node, char port, char graphics = 'Y',
                        const std::string& baud = "9600 ") {
    std::string b(128, ' ');
    b.replace(0, 2, "-1");
    b.replace(2, 2, " 0");
    b.replace(4, 2, "-1");
    b.replace(6, 2, " 0");
    b.replace(8, 2, " 0");
    b[10] = 'N';
    b[11] = graphics;
    b[12] = 'A';
    b.replace(13, 5, "14400");
    b.replace(18, 5, baud);
    b.replace(23, 2, std::string("\x11\x00", 2));
    b.replace(25, 15, "JOHN           ");
    b.replace(40, 12, "SECRET      ");
    b.replace(52, 2, std::string("\x58\x02", 2));
    b.replace(54, 2, std::string("\x00\x00", 2));
    b.replace(56, 5, "10:00");
    b.replace(61, 2, std::string("\x2d\x00", 2));
    b.replace(63, 2, std::string("\x00\x00", 2));
    b.replace(65, 5, "11:00");
    b.replace(70, 2, std::string("\x00\x00", 2));
    b.replace(72, 2, std::string("\x00\x00", 2));
    b.replace(74, 4, std::string("\x00\x00\x00\x00", 4));
    b.replace(78, 4, std::string("\x00\x00\x00\x00", 4));
    b.replace(82, 2, std::string("\x00\x00", 2));
    std::string padded = name;
    padded.resize(25, ' ');
    b.replace(84, 25, padded);
    b[109] = (char)(minutes & 0xFF);
    b[110] = (char)((minutes >> 8) & 0xFF);
    b[111] = (char)node;
    b.replace(112, 5, "10:00");
    b[117] = (char)0xFF;
    b[118] = (char)0xFF;
    b.replace(119, 4, std::string("\x00\x00\x00\x00", 4));
    b[123] = 'Y';
    b[124] = 'N';
    b[125] = port;
    b[126] = 'N';
    b[127] = 'Y';
    return b;
}

// A 400-byte USERS record.
std::string users_record(const std::string& name, const std::string& city, const std::string& phone,
                         uint8_t security) {
    std::string r(400, '\0');
    auto field = [&](size_t at, size_t width, const std::string& text) {
        std::string t = text;
        t.resize(width, ' ');
        r.replace(at, width, t);
    };
    field(0, 25, name);
    field(25, 24, city);
    field(49, 12, "SECRET");
    field(61, 13, phone);
    field(74, 13, "217-555-0199");
    field(87, 6, "122226");
    r[93] = 'N';
    r[107] = (char)security;
    return r;
}

class DropFiles : public ::testing::Test {
protected:
    std::string root;    // drive C:
    std::string folder;  // C:\X\ on the host

    void SetUp() override { fresh(); }
    void TearDown() override { remove_root(); }

    // A new empty drive C: with the folder X, a freshly booted machine, DoorInfo as loaded.
    void fresh() {
        remove_root();
        root = tp_scratch_dir("drop");
        ASSERT_FALSE(root.empty());
        folder = root + "/x";  // the BBS's folder in lower case: found as C:\X\ all the same
        ASSERT_TRUE(tp_mkdir(folder));
        TpOptions o;
        o.drive_c = root;
        tp_boot(o);
        // DoorInfo as the program is loaded.
        door_info = DoorInfo{};
        door_info.ansi = 1;
        door_info.minutes_left = 60;
        door_info.node = 1;
        std::strcpy(door_info.drop_path, "C:\\X\\");
        drop_name[0] = 0;
        attach_calls.clear();
        attach_result = PC_ATTACH_OK;
        pc_host.com_attach_handle = record_attach;
    }
    void remove_root() {
        if (root.empty()) return;
        ASSERT_TRUE(tp_remove_tree(root));
        root.clear();
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream f(folder + "/" + name, std::ios::binary);
        f << bytes;
    }
    // Runs a reader; returns its exit code (256: it returned).
    int run(void (*reader)(void)) { return tp_run([&] { reader(); }); }
};

// Descriptors this process has open: a reader leaves none behind.
size_t open_fds() { return tp_open_handles(); }

TEST_F(DropFiles, DoorSys) {
    write("door.sys", crlf(door_sys()));  // a Linux BBS may write the name in lower case
    size_t fds = open_fds();
    ASSERT_EQ(run(door_read_gap), 256);
    EXPECT_EQ(open_fds(), fds);  // closed before returning
    EXPECT_EQ(door_info.com_port, 2);
    EXPECT_EQ(door_info.baud_rate, 19200);
    EXPECT_EQ(door_info.node, 3);
    EXPECT_STREQ(door_info.user_name, "John Smith");
    EXPECT_STREQ(door_info.location, "Springfield, IL");
    EXPECT_STREQ(door_info.phone, "217-555-0100");
    EXPECT_EQ(door_info.security_level, 30);
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_STREQ(door_info.user_alias, "Johnny");
    EXPECT_EQ(door_info.error_correcting, 0);
    EXPECT_EQ(tp_console_out, "");
}

TEST_F(DropFiles, DoorSysLocalAndGraphicsWords) {
    struct Case {
        const char* com;
        const char* graphics;
        int16_t port;
        int32_t baud;
        int16_t ansi;
    } cases[] = {
        {"COM0:", "GR", 0, 0, 1},   // local: the rate of line 2 is not taken
        {"COM1:", "NG", 1, 2400, 0},
        {"COM1", "gr", 1, 2400, 0},
        {"COM1:", "GR ", 1, 2400, 0},
        {"COM12:", "GR", 12, 2400, 1},
        {"COM", "GR", 0, 0, 1},     // too short to hold a port: none
        {"C", "GR", 0, 0, 1},
        {"", "GR", 0, 0, 1},
        {"COMX", "GR", 0, 0, 1},
    };
    for (const Case& c : cases) {
        fresh();
        tp_line[0].dcd = false;  // nobody on the line: the file's own port and rate stand
        Lines l = door_sys();
        l[0] = c.com;
        l[1] = "2400";
        l[19] = c.graphics;
        write("DOOR.SYS", crlf(l));
        ASSERT_EQ(run(door_read_gap), 256) << c.com;
        EXPECT_EQ(door_info.com_port, c.port) << c.com;
        EXPECT_EQ(door_info.baud_rate, c.baud) << c.com;
        EXPECT_EQ(door_info.ansi, c.ansi) << c.graphics;
    }
}

TEST_F(DropFiles, DoorSysOfThirtyOneLinesIsRead) {
    // The short DOOR.SYS ends after line 31: the missing lines read as empty, and an empty
    // alias is the name. Thirty lines are too few.
    struct Case {
        size_t lines;
        const char* alias36;  // line 36 when the file holds it
        int code;
        const char* alias;
    } cases[] = {
        {30, "", 1, ""}, {31, "", 256, "John Smith"}, {35, "", 256, "John Smith"},
        {36, "Johnny", 256, "Johnny"}, {36, "", 256, "John Smith"},
    };
    for (const Case& c : cases) {
        fresh();
        Lines l = door_sys();
        l[35] = c.alias36;
        l.resize(c.lines);
        write("DOOR.SYS", crlf(l));
        EXPECT_EQ(run(door_read_gap), c.code) << c.lines;
        if (c.code == 1) {
            EXPECT_EQ(tp_console_out, "\xfe Error reading file: C:\\X\\DOOR.SYS!\n\a\a");
            continue;
        }
        EXPECT_STREQ(door_info.user_alias, c.alias) << c.lines;
        EXPECT_STREQ(door_info.user_name, "John Smith");
        EXPECT_EQ(door_info.minutes_left, 45);
        EXPECT_EQ(tp_console_out, "");
    }
    // Thirty-six lines, the last without a line end, are the whole file.
    fresh();
    Lines l = door_sys();
    l.resize(36);
    write("DOOR.SYS", crlf(l).substr(0, crlf(l).size() - 2));
    EXPECT_EQ(run(door_read_gap), 256);
    EXPECT_STREQ(door_info.user_alias, "Johnny");
}

TEST_F(DropFiles, DoorSysWithLinuxLineEnds) {
    std::string s;
    for (const std::string& l : door_sys()) s += l + "\n";
    write("DOOR.SYS", s);
    ASSERT_EQ(run(door_read_gap), 256);
    EXPECT_STREQ(door_info.user_name, "John Smith");
    EXPECT_EQ(door_info.ansi, 1);
}

TEST_F(DropFiles, DorinfoJoinsFirstAndLastName) {
    write("DORINFO1.DEF", crlf(dorinfo()));
    ASSERT_EQ(run(door_read_rbbs), 256);
    EXPECT_EQ(door_info.com_port, 1);
    EXPECT_EQ(door_info.baud_rate, 2400);
    EXPECT_STREQ(door_info.user_name, "JOHN DOE");
    EXPECT_STREQ(door_info.user_alias, "JOHN DOE");
    EXPECT_STREQ(door_info.location, "SPRINGFIELD, IL");
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_EQ(door_info.security_level, 20);
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_EQ(door_info.node, 1);  // not in the file
    EXPECT_STREQ(door_info.phone, "");

    // Names that together pass the field width are cut at 80 characters.
    fresh();
    Lines l = dorinfo();
    l[6] = std::string(50, 'F');
    l[7] = std::string(50, 'L');
    l[9] = "0";
    write("DORINFO1.DEF", crlf(l));
    ASSERT_EQ(run(door_read_rbbs), 256);
    EXPECT_EQ(std::string(door_info.user_name), std::string(50, 'F') + " " + std::string(29, 'L'));
    EXPECT_STREQ(door_info.user_alias, door_info.user_name);
    EXPECT_EQ(door_info.ansi, 0);
}

TEST_F(DropFiles, CallinfoRatesAndErrorCorrection) {
    write("CALLINFO.BBS", crlf(callinfo()));
    ASSERT_EQ(run(door_read_wc), 256);
    EXPECT_STREQ(door_info.user_name, "JOHN SMITH");
    EXPECT_STREQ(door_info.user_alias, "JOHN SMITH");
    EXPECT_EQ(door_info.baud_rate, 9600);
    EXPECT_STREQ(door_info.location, "SPRINGFIELD, IL");
    EXPECT_EQ(door_info.security_level, 10);
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_STREQ(door_info.phone, "217-555-0100");
    EXPECT_EQ(door_info.com_port, 2);
    EXPECT_EQ(door_info.error_correcting, 1);
    EXPECT_EQ(door_info.node, 3);

    struct Case {
        const char* code;
        int32_t baud;
    } rates[] = {{"0", 2400}, {"1", 300}, {"2", 1200}, {"3", 9600}, {"4", 19200},
                 {"5", 0},    {"6", 38400}, {"7", 0},  {"-1", 0},   {"", 2400},  // no number reads as code 0
                 {"4294967299", 9600}};  // 2^32 + 3 wraps to 3
    for (const Case& c : rates) {
        fresh();
        Lines l = callinfo();
        l[1] = c.code;
        write("CALLINFO.BBS", crlf(l));  // on COM2, where no caller is: an unlisted code stays local
        ASSERT_EQ(run(door_read_wc), 256);
        EXPECT_EQ(door_info.baud_rate, c.baud) << c.code;
    }
    tp_line[0].dcd = true;
    for (const char* line33 : {"mnp/arq connection", "MNP/ARQ CONNECTION", "MNP/ARQ Connection ", "Normal Connection", ""}) {
        fresh();
        Lines l = callinfo();
        l[32] = line33;
        l[5] = "MONO";
        write("CALLINFO.BBS", crlf(l));
        ASSERT_EQ(run(door_read_wc), 256);
        EXPECT_EQ(door_info.error_correcting, 0) << line33;
        EXPECT_EQ(door_info.ansi, 0);
    }
}

// A drop file that says the call is local (no port, a rate of 0, a local rate code) while a
// caller is on the line: the caller is served in a remote call on that line; without a
// caller the file is taken as it says. Files that name a port and a rate are left alone.
TEST_F(DropFiles, LocalSayingFileWithACallerOnTheLine) {
    struct Case {
        const char* what;
        void (*reader)(void);
        const char* file;
        std::string text;
        bool caller[2];  // a caller with carrier on COM1, COM2
        int16_t com;
        int32_t baud;
    };
    auto gap = [](const char* com, const char* rate) {
        Lines l = door_sys();
        l[0] = com;
        l[1] = rate;
        return crlf(l);
    };
    auto wc = [](const char* code, const char* port) {
        Lines l = callinfo();
        l[1] = code;
        l[28] = port;
        return crlf(l);
    };
    auto rbbs = [](const char* port, const char* rate) {
        Lines l = dorinfo();
        l[3] = port;
        l[4] = rate;
        return crlf(l);
    };
    const Case cases[] = {
        {"COM0: on a line", door_read_gap, "DOOR.SYS", gap("COM0:", "19200"), {true, false}, 1, DOOR_UNKNOWN_RATE},
        {"COM0: alone", door_read_gap, "DOOR.SYS", gap("COM0:", "19200"), {false, false}, 0, 0},
        {"COM1: rate 0", door_read_gap, "DOOR.SYS", gap("COM1:", "0"), {true, false}, 1, DOOR_UNKNOWN_RATE},
        {"COM1: rate 0 alone", door_read_gap, "DOOR.SYS", gap("COM1:", "0"), {false, false}, 1, 0},
        {"COM2: rate 0", door_read_gap, "DOOR.SYS", gap("COM2:", "0"), {false, true}, 2, DOOR_UNKNOWN_RATE},
        {"COM2: rate 0, caller on COM1", door_read_gap, "DOOR.SYS", gap("COM2:", "0"), {true, false}, 2, 0},
        {"COM2: 19200 without a caller", door_read_gap, "DOOR.SYS", gap("COM2:", "19200"), {false, false}, 2, 19200},
        {"COM1: 2400", door_read_gap, "DOOR.SYS", gap("COM1:", "2400"), {true, false}, 1, 2400},
        {"code 7", door_read_wc, "CALLINFO.BBS", wc("7", "COM1"), {true, false}, 1, DOOR_UNKNOWN_RATE},
        {"code -1", door_read_wc, "CALLINFO.BBS", wc("-1", "COM1"), {true, false}, 1, DOOR_UNKNOWN_RATE},
        {"code 99", door_read_wc, "CALLINFO.BBS", wc("99", "COM1"), {true, false}, 1, DOOR_UNKNOWN_RATE},
        {"code 7 alone", door_read_wc, "CALLINFO.BBS", wc("7", "COM1"), {false, false}, 1, 0},
        {"code 5 (local)", door_read_wc, "CALLINFO.BBS", wc("5", "COM1"), {true, false}, 1, DOOR_UNKNOWN_RATE},
        {"code 5 alone", door_read_wc, "CALLINFO.BBS", wc("5", "COM1"), {false, false}, 1, 0},
        {"code 6", door_read_wc, "CALLINFO.BBS", wc("6", "COM1"), {true, false}, 1, 38400},
        {"code 3", door_read_wc, "CALLINFO.BBS", wc("3", "COM1"), {true, false}, 1, 9600},
        {"COM0 at 2400", door_read_rbbs, "DORINFO1.DEF", rbbs("COM0", "2400 BAUD,N,8,1"), {true, false}, 1, 2400},
        {"COM1 at 0", door_read_rbbs, "DORINFO1.DEF", rbbs("COM1", "0 BAUD,N,8,1"), {true, false}, 1, DOOR_UNKNOWN_RATE},
    };
    for (const Case& c : cases) {
        fresh();
        TpOptions o;
        o.drive_c = root;
        o.lines[0] = c.caller[0];
        o.lines[1] = c.caller[1];
        tp_boot(o);
        write(c.file, c.text);
        ASSERT_EQ(run(c.reader), 256) << c.what;  // the reader, the line settled
        EXPECT_EQ(door_info.com_port, c.com) << c.what;
        EXPECT_EQ(door_info.baud_rate, c.baud) << c.what;
    }
}

TEST_F(DropFiles, Sfdoors) {
    write("SFDOORS.DAT", crlf(sfdoors()));
    ASSERT_EQ(run(door_read_sf), 256);
    EXPECT_STREQ(door_info.user_name, "John Smith");
    EXPECT_STREQ(door_info.user_alias, "John Smith");
    EXPECT_EQ(door_info.baud_rate, 9600);
    EXPECT_EQ(door_info.com_port, 2);
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_EQ(door_info.security_level, 50);
    EXPECT_EQ(door_info.error_correcting, 1);
    EXPECT_EQ(door_info.node, 4);

    // Line 6 is a number by itself: COM2 there is no port.
    fresh();
    tp_line[0].dcd = false;  // nobody on the line: the file's own port and rate stand
    Lines l = sfdoors();
    l[5] = "COM2";
    l[9] = "FALSE";
    l[20] = "true";
    write("SFDOORS.DAT", crlf(l));
    ASSERT_EQ(run(door_read_sf), 256);
    EXPECT_EQ(door_info.com_port, 0);
    EXPECT_EQ(door_info.ansi, 0);
    EXPECT_EQ(door_info.error_correcting, 0);
}

TEST_F(DropFiles, Tribbs) {
    write("TRIBBS.SYS", crlf(tribbs_sys()));
    ASSERT_EQ(run(door_read_tribbs), 256);
    EXPECT_STREQ(door_info.user_name, "John Smith");
    EXPECT_EQ(door_info.security_level, 25);
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_STREQ(door_info.phone, "217-555-0100");
    EXPECT_EQ(door_info.node, 3);
    EXPECT_EQ(door_info.com_port, 2);
    EXPECT_EQ(door_info.baud_rate, 14400);
    EXPECT_EQ(door_info.error_correcting, 1);
    EXPECT_STREQ(door_info.user_alias, "Johnny");
    EXPECT_STREQ(door_info.location, "");  // TRIBBS gives none
}

TEST_F(DropFiles, ChainTxtSecondsLeft) {
    write("CHAIN.TXT", crlf(chain_txt()));
    ASSERT_EQ(run(door_read_wwiv), 256);
    EXPECT_STREQ(door_info.user_alias, "JOHNNY");
    EXPECT_STREQ(door_info.user_name, "John Smith");
    EXPECT_EQ(door_info.security_level, 55);
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_EQ(door_info.baud_rate, 14400);
    EXPECT_EQ(door_info.com_port, 2);
    EXPECT_EQ(door_info.node, 1);  // none of node, location, phone in CHAIN.TXT
    EXPECT_STREQ(door_info.location, "");
    EXPECT_STREQ(door_info.phone, "");

    struct Case {
        const char* seconds;
        int16_t minutes;
    } cases[] = {
        {"3600", 60}, {"59", 0}, {"60", 1}, {"-59", 0}, {"-120", -2},
        {"40000", -425},  // low 16 bits: -25536 seconds, truncated toward zero
        {"32767", 546}, {"65596", 1}, {"x", 0},
    };
    for (const Case& c : cases) {
        fresh();
        Lines l = chain_txt();
        l[15] = c.seconds;
        write("CHAIN.TXT", crlf(l));
        ASSERT_EQ(run(door_read_wwiv), 256);
        EXPECT_EQ(door_info.minutes_left, c.minutes) << c.seconds;
    }
}

TEST_F(DropFiles, Pcboard) {
    write("PCBOARD.SYS", pcboard_sys("JOHN DOE", 45, 3, '2'));
    write("USERS", users_record("JOHN DOE", "SPRINGFIELD, IL", "217-555-0100", 30) +
                       users_record("JANE ROE", "SHELBYVILLE, IL", "217-555-0200", 99) +
                       users_record("BOB SYSOP", "CAPITAL CITY", "217-555-0300", 110));
    size_t fds = open_fds();
    ASSERT_EQ(run(door_read_pcb), 256);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_EQ(door_info.baud_rate, 9600);
    EXPECT_STREQ(door_info.user_name, "JOHN DOE");
    EXPECT_STREQ(door_info.user_alias, "JOHN DOE");
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_EQ(door_info.node, 3);
    EXPECT_EQ(door_info.com_port, 2);
    EXPECT_STREQ(door_info.location, "SPRINGFIELD, IL");  // the first record only
    EXPECT_STREQ(door_info.phone, "217-555-0100");
    EXPECT_EQ(door_info.security_level, 30);
}

TEST_F(DropFiles, PcboardByteValues) {
    // Blanks on both sides, a NUL inside the name, a negative node and minutes, local
    // port '0', no graphics, a rate with a leading blank, a security level above 127.
    tp_line[0].dcd = false;  // nobody on the line: the file's own port and rate stand
    std::string sys = pcboard_sys("  JOHN", -3, -2, '0', 'N', " 2400");
    sys[84 + 7] = '\0';
    sys[84 + 8] = 'X';
    write("PCBOARD.SYS", sys);
    write("USERS", users_record("JOHN", "                        ", "217-555-0100", 200));
    ASSERT_EQ(run(door_read_pcb), 256);
    EXPECT_STREQ(door_info.user_name, "JOHN X");
    EXPECT_EQ(door_info.minutes_left, -3);
    EXPECT_EQ(door_info.node, -2);
    EXPECT_EQ(door_info.com_port, 0);
    EXPECT_EQ(door_info.ansi, 0);
    EXPECT_EQ(door_info.baud_rate, 2400);
    EXPECT_STREQ(door_info.location, "");
    EXPECT_EQ(door_info.security_level, 200);

    fresh();
    tp_line[0].dcd = false;  // nobody on the line: the file's own port and rate stand
    sys = pcboard_sys("JOHN", 10, 1, (char)0xB1, 'y', "LOCAL");
    write("PCBOARD.SYS", sys);
    write("USERS", users_record("JOHN", "A", "B", 0));
    ASSERT_EQ(run(door_read_pcb), 256);
    EXPECT_EQ(door_info.com_port, -79 - 48);  // the byte read as signed, minus '0'
    EXPECT_EQ(door_info.ansi, 0);
    EXPECT_EQ(door_info.baud_rate, 0);
}

TEST_F(DropFiles, PcboardShortBlocks) {
    write("PCBOARD.SYS", pcboard_sys("JOHN DOE", 45, 3, '2').substr(0, 100));
    write("USERS", users_record("JOHN DOE", "X", "Y", 1));
    EXPECT_EQ(run(door_read_pcb), 1);
    EXPECT_EQ(tp_console_out, "\xfe Error reading file: C:\\X\\PCBOARD.SYS!\n\a\a");

    fresh();
    write("PCBOARD.SYS", pcboard_sys("JOHN DOE", 45, 3, '2'));
    write("USERS", users_record("JOHN DOE", "X", "Y", 1).substr(0, 399));
    EXPECT_EQ(run(door_read_pcb), 1);
    EXPECT_EQ(tp_console_out, "\xfe Error reading file: C:\\X\\USERS!\n\a\a");

    fresh();
    write("PCBOARD.SYS", pcboard_sys("JOHN DOE", 45, 3, '2'));
    EXPECT_EQ(run(door_read_pcb), 1);
    EXPECT_EQ(tp_console_out, "\xfe ERROR: C:\\X\\USERS not found!\a\a\n");
}

struct Reader {
    const char* file;
    void (*fn)(void);
};
const Reader readers[] = {
    {"DOOR.SYS", door_read_gap},       {"PCBOARD.SYS", door_read_pcb}, {"SFDOORS.DAT", door_read_sf},
    {"DORINFO1.DEF", door_read_rbbs},  {"CALLINFO.BBS", door_read_wc}, {"TRIBBS.SYS", door_read_tribbs},
    {"CHAIN.TXT", door_read_wwiv},
};

TEST_F(DropFiles, MissingFile) {
    for (const Reader& r : readers) {
        fresh();
        EXPECT_EQ(run(r.fn), 1) << r.file;
        EXPECT_EQ(tp_console_out, std::string("\xfe ERROR: C:\\X\\") + r.file + " not found!\a\a\n");
    }
}

TEST_F(DropFiles, FileThatCannotBeOpened) {
    // A folder of the drop file's name exists but is no file to read.
    for (const Reader& r : readers) {
        fresh();
        ASSERT_TRUE(tp_mkdir(folder + "/" + r.file));
        EXPECT_EQ(run(r.fn), 1) << r.file;
        EXPECT_EQ(tp_console_out, std::string("\xfe ERROR opening file: C:\\X\\") + r.file + "!\a\a\n");
    }
}

TEST_F(DropFiles, FileThatTheSystemRefuses) {
    // The file is there, but opening it fails (a sharing violation, no permission).
    write("DOOR.SYS", crlf(door_sys()));
    PcSyscalls saved = pc_sys;
    pc_sys.open = [](const char*, int, int) -> int {
        errno = EACCES;
        return -1;
    };
    int code = run(door_read_gap);
    pc_sys = saved;
    EXPECT_EQ(code, 1);
    EXPECT_EQ(tp_console_out, "\xfe ERROR opening file: C:\\X\\DOOR.SYS!\a\a\n");
}

TEST_F(DropFiles, EveryTextReaderStopsAtAShortFile) {
    struct Text {
        void (*fn)(void);
        const char* file;
        Lines lines;
        size_t used;  // the lines the file must hold
    } texts[] = {
        {door_read_gap, "DOOR.SYS", door_sys(), 31},      {door_read_rbbs, "DORINFO1.DEF", dorinfo(), 12},
        {door_read_wc, "CALLINFO.BBS", callinfo(), 35},   {door_read_sf, "SFDOORS.DAT", sfdoors(), 24},
        {door_read_tribbs, "TRIBBS.SYS", tribbs_sys(), 19}, {door_read_wwiv, "CHAIN.TXT", chain_txt(), 21},
        {door_read_door32, "DOOR32.SYS", door32_sys(), 11},
    };
    for (const Text& t : texts) {
        for (size_t n : {t.used - 1, t.used}) {
            fresh();
            Lines l = t.lines;
            l.resize(n);
            write(t.file, crlf(l));
            int code = run(t.fn);
            if (n < t.used) {
                EXPECT_EQ(code, 1) << t.file;
                EXPECT_EQ(tp_console_out, std::string("\xfe Error reading file: C:\\X\\") + t.file + "!\n\a\a");
            } else {
                EXPECT_EQ(code, 256) << t.file;
            }
        }
    }
}

TEST_F(DropFiles, LongLinesNulBytesAndNoLineEnds) {
    // A name of 10,000 bytes is one line, cut: the fields stay within their width and no
    // later line moves.
    Lines l = door_sys();
    l[9] = std::string(10000, 'N');
    write("DOOR.SYS", crlf(l));
    ASSERT_EQ(run(door_read_gap), 256);
    EXPECT_EQ(std::string(door_info.user_name), std::string(80, 'N'));
    EXPECT_STREQ(door_info.location, "Springfield, IL");
    EXPECT_EQ(door_info.minutes_left, 45);
    EXPECT_EQ(door_info.ansi, 1);
    // A caller-chosen DOOR32.SYS alias of 255 + 255 bytes and 999 does not reach the time.
    fresh();
    l = door32_sys();
    l[6] = std::string(255, 'A') + std::string(255, 'B') + "999";
    write("DOOR32.SYS", crlf(l));
    ASSERT_EQ(run(door_read_door32), 256);
    EXPECT_EQ(door_info.minutes_left, 44);
    EXPECT_EQ(door_info.security_level, 30);
    EXPECT_EQ(std::string(door_info.user_alias), std::string(80, 'A'));

    // A NUL ends a value; the line still ends at its line end.
    fresh();
    tp_line[0].dcd = false;  // nobody on the line: the file's own port and rate stand
    l = door_sys();
    l[9] = std::string("John\0Smith", 10);
    l[0] = std::string("CO\0M2:", 6);
    write("DOOR.SYS", crlf(l));
    ASSERT_EQ(run(door_read_gap), 256);
    EXPECT_STREQ(door_info.user_name, "John");
    EXPECT_EQ(door_info.com_port, 0);
    EXPECT_EQ(door_info.baud_rate, 0);
    EXPECT_STREQ(door_info.location, "Springfield, IL");

    // A file without any line end is one line.
    fresh();
    write("CHAIN.TXT", std::string(3000, 'z'));
    EXPECT_EQ(run(door_read_wwiv), 1);
    EXPECT_EQ(tp_console_out, "\xfe Error reading file: C:\\X\\CHAIN.TXT!\n\a\a");

    // An empty file.
    fresh();
    write("TRIBBS.SYS", "");
    EXPECT_EQ(run(door_read_tribbs), 1);
    EXPECT_EQ(tp_console_out, "\xfe Error reading file: C:\\X\\TRIBBS.SYS!\n\a\a");

    // Long values that fit on a line are cut at 80 characters.
    fresh();
    l = tribbs_sys();
    l[1] = std::string(200, 'a');
    l[7] = std::string(81, 'p');
    l[18] = std::string(80, 'q');
    write("TRIBBS.SYS", crlf(l));
    ASSERT_EQ(run(door_read_tribbs), 256);
    EXPECT_EQ(std::string(door_info.user_name), std::string(80, 'a'));
    EXPECT_EQ(std::string(door_info.phone), std::string(80, 'p'));
    EXPECT_EQ(std::string(door_info.user_alias), std::string(80, 'q'));
}

TEST_F(DropFiles, Door32) {
    write("door32.sys", std::string("2\n9\n38400\nLantern Cove BBS v2\n17\nJohn Smith\nJohnny\n30\n44\n1\n2\n"));
    ASSERT_EQ(run(door_read_door32), 256);  // bare LF line ends, a lower-case name
    EXPECT_STREQ(door_info.user_name, "John Smith");
    EXPECT_STREQ(door_info.user_alias, "Johnny");
    EXPECT_EQ(door_info.security_level, 30);
    EXPECT_EQ(door_info.minutes_left, 44);
    EXPECT_EQ(door_info.ansi, 1);
    EXPECT_EQ(door_info.node, 2);
    EXPECT_EQ(door_info.baud_rate, 38400);
    EXPECT_EQ(door_info.com_port, 1);
    ASSERT_EQ(attach_calls.size(), 1u);  // comm type 2: the handle is offered to the host
    EXPECT_EQ(attach_calls[0], std::make_tuple(1, (int)PC_HANDOVER_SOCKET, 9));
    EXPECT_STREQ(door_info.location, "");
    EXPECT_EQ(tp_console_out, "");

    // Minutes: what no call can have left (more than a day) is seconds.
    struct Minutes {
        const char* line;
        int16_t minutes;
    } minutes[] = {{"44", 44}, {"1440", 1440}, {"2640", 44}, {"1441", 24}, {"0", 0}, {"-5", 0},
                   {"-40000", 0}, {"99999999", 32767}, {"4294967356", 32767}, {"1966020", 32767}, {"x", 0}};
    for (const Minutes& m : minutes) {
        fresh();
        Lines l = door32_sys();
        l[8] = m.line;
        write("DOOR32.SYS", crlf(l));
        ASSERT_EQ(run(door_read_door32), 256);
        EXPECT_EQ(door_info.minutes_left, m.minutes) << m.line;
    }
    // Emulation 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 the most graphics: ANSI from 1 on.
    for (auto [line, ansi] : std::vector<std::pair<const char*, int16_t>>{
             {"0", 0}, {"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"-1", 0}, {"", 0}, {"ANSI", 0}}) {
        fresh();
        Lines l = door32_sys();
        l[9] = line;
        write("DOOR32.SYS", crlf(l));
        ASSERT_EQ(run(door_read_door32), 256);
        EXPECT_EQ(door_info.ansi, ansi) << line;
    }
    // No alias: the name serves.
    fresh();
    Lines l = door32_sys();
    l[6] = "";
    write("DOOR32.SYS", crlf(l));
    ASSERT_EQ(run(door_read_door32), 256);
    EXPECT_STREQ(door_info.user_alias, "John Smith");
}

TEST_F(DropFiles, Door32LocalOrRemoteByWhatIsOnTheLine) {
    // The comm type and rate are not trusted alone: a caller on COM1 makes a remote call.
    struct Case {
        const char* type;
        const char* handle;
        const char* rate;
        bool line;     // a line is attached to COM1
        bool carrier;
        int16_t com;
        int32_t baud;
        int offered;   // the kind the handle was offered to the host as; -1: not offered
    } cases[] = {
        {"0", "0", "38400", true, true, 1, 38400, -1},                     // "local" written for a remote caller
        {"0", "0", "0", true, true, 1, DOOR_UNKNOWN_RATE, -1},             // and without a rate
        {"2", "-1", "57600", true, true, 1, 57600, -1},                    // the caller on stdio
        {"2", "9", "0", true, true, 1, DOOR_UNKNOWN_RATE, PC_HANDOVER_SOCKET},  // a socket says no rate
        {"2", "70000", "38400", true, true, 1, 38400, PC_HANDOVER_SOCKET},  // above FFFFh: carried whole
        {"2", "2147483646", "38400", true, true, 1, 38400, PC_HANDOVER_SOCKET},  // the largest handle
        {"2", "2147483647", "38400", true, true, 1, 38400, -1},             // what larger ones are held at
        {"2", "4294967305", "38400", true, true, 1, 38400, -1},             // 2^32 + 9 is no descriptor 9
        {"2", "-4294967287", "38400", true, true, 1, 38400, -1},            // nor is -(2^32) + 9
        {"2", "9", "4294967356", true, true, 1, INT32_MAX, PC_HANDOVER_SOCKET},  // a rate held, not wrapped to 60
        {"1", "0", "19200", true, false, 0, 0, PC_HANDOVER_SERIAL},         // serial, no carrier: local
        {"1", "1234", "19200", true, true, 1, 19200, PC_HANDOVER_SERIAL},   // the BBS's open port, a caller on it
        {"1", "-1", "19200", true, true, 1, 19200, -1},                     // serial with no handle
        {"3", "9", "38400", true, true, 1, 38400, -1},                      // no comm type the door knows
        {"0", "0", "38400", false, false, 0, 0, -1},                        // nothing on COM1: local
        {"2", "9", "38400", false, false, 0, 0, PC_HANDOVER_SOCKET},        // handed over, but refused
    };
    for (const Case& c : cases) {
        fresh();
        TpOptions o;
        o.drive_c = root;
        o.lines[0] = c.line;
        tp_boot(o);
        pc_host.com_attach_handle = record_attach;
        attach_result = PC_ATTACH_REFUSED;
        tp_line[0].dcd = c.carrier;
        Lines l = door32_sys();
        l[0] = c.type;
        l[1] = c.handle;
        l[2] = c.rate;
        write("DOOR32.SYS", crlf(l));
        ASSERT_EQ(run(door_read_door32), 256);
        std::string what = std::string(c.type) + "/" + c.handle + "/" + c.rate;
        EXPECT_EQ(door_info.com_port, c.com) << what;
        EXPECT_EQ(door_info.baud_rate, c.baud) << what;
        ASSERT_EQ(attach_calls.size(), c.offered >= 0 ? 1u : 0u) << what;
        if (c.offered >= 0) {
            EXPECT_EQ(attach_calls[0], std::make_tuple(1, c.offered, (int32_t)std::stol(c.handle))) << what;
        }
    }
    tp_line[0].dcd = true;
    // A host that offers no hand-over leaves COM1 as it was.
    fresh();
    pc_host.com_attach_handle = nullptr;
    write("DOOR32.SYS", crlf(door32_sys()));
    ASSERT_EQ(run(door_read_door32), 256);
    EXPECT_EQ(door_info.com_port, 1);
    EXPECT_EQ(door_info.baud_rate, 38400);
}

// Line 2 of the door configuration may name the drop file itself.
TEST_F(DropFiles, DropFileNamedOnLine2) {
    struct Case {
        const char* type;
        const char* line2;
        const char* file;      // written into C:\X (and into C:\X\NODE.SYS for a folder)
        const char* path;      // drop_path afterwards
        const char* name;      // drop_name afterwards
        const char* failure;   // the console's line, "" when the reader ran
    } cases[] = {
        {"RBBS", "C:\\X\\DORINFO2.DEF", "DORINFO2.DEF", "C:\\X\\", "DORINFO2.DEF", ""},
        {"rbbs", "c:\\x\\dorinfo2.def", "dorinfo2.def", "C:\\X\\", "DORINFO2.DEF", ""},
        {"RBBS", "C:\\X\\DORINFO3.DEF", "DORINFO2.DEF", "C:\\X\\", "DORINFO3.DEF",
         "\xfe ERROR: C:\\X\\DORINFO3.DEF not found!\a\a\n"},
        {"RBBS", "C:\\X", "DORINFO1.DEF", "C:\\X\\", "", ""},                   // a folder as before
        {"DOOR32", "/x/door32.sys", "door32.sys", "/X/", "DOOR32.SYS", ""},
        {"GAP", "C:\\X\\NODE.SYS", "NODE.SYS/DOOR.SYS", "C:\\X\\NODE.SYS\\", "", ""},  // a folder with a dot
        {"GAP", "C:\\X\\NODE2.DAT", "NODE2.DAT", "C:\\X\\", "NODE2.DAT", ""},   // any file, named
        {"GAP", "C:\\X\\MISSING", "DOOR.SYS", "C:\\X\\MISSING\\", "",
         "\xfe ERROR: C:\\X\\MISSING\\DOOR.SYS not found!\a\a\n"},
    };
    for (const Case& c : cases) {
        fresh();
        std::string file = c.file;
        Lines lines = std::string(c.type) == "RBBS" || std::string(c.type) == "rbbs" ? dorinfo()
                      : std::string(c.type) == "DOOR32"                           ? door32_sys()
                                                                                  : door_sys();
        if (file.find('/') != std::string::npos) {
            ASSERT_TRUE(tp_mkdir(folder + "/" + file.substr(0, file.find('/'))));
        }
        write(file, crlf(lines));
        ASSERT_TRUE(tp_write_file(root + "/CFG", std::string(c.type) + "\r\n" + c.line2 + "\r\nBBS\r\nSysop\r\n0\r\n"));
        static char prog[] = "qvbj", cfg[] = "C:\\CFG";
        static char* argv[] = {prog, cfg, nullptr};
        static DoorStartup s;
        std::string console;
        DoorProblems p = {[](void* ctx, const DoorProblem& pr) { *static_cast<std::string*>(ctx) += pr.console; },
                          &console, 0, 0};
        bool ok = door_read_startup(2, argv, &s, &p);
        EXPECT_STREQ(s.info.drop_path, c.path) << c.line2;
        EXPECT_STREQ(s.drop_name, c.name) << c.line2;
        EXPECT_EQ(console, c.failure) << c.line2;
        EXPECT_EQ(ok, c.failure[0] == 0) << c.line2;
        if (ok) {
            EXPECT_STREQ(s.info.user_name, std::string(c.type) == "RBBS" || std::string(c.type) == "rbbs"
                                               ? "JOHN DOE" : "John Smith") << c.line2;
        }
    }
    // PCB: USERS is found beside the PCBOARD.SYS named.
    fresh();
    write("PCBOARD.SYS", pcboard_sys("JOHN DOE", 45, 3, '2'));
    write("USERS", users_record("JOHN DOE", "SPRINGFIELD, IL", "217-555-0100", 30));
    ASSERT_TRUE(tp_write_file(root + "/CFG", "PCB\r\nC:\\X\\PCBOARD.SYS\r\nBBS\r\nSysop\r\n0\r\n"));
    static char prog[] = "qvbj", cfg[] = "C:\\CFG";
    static char* argv[] = {prog, cfg, nullptr};
    ASSERT_EQ(tp_run([] { door_init(2, argv); }), 256) << tp_console_out;
    EXPECT_STREQ(door_info.location, "SPRINGFIELD, IL");
    EXPECT_EQ(door_info.security_level, 30);
}

TEST(DropTypes, OneTableForEveryKeyword) {
    // The keywords in the order they are compared, each with its file; the reader of each
    // is tried on its own file name by DropFiles tests above.
    const char* want[][2] = {{"GAP", "DOOR.SYS"},     {"PCB", "PCBOARD.SYS"},   {"SF", "SFDOORS.DAT"},
                             {"RBBS", "DORINFO1.DEF"}, {"WC", "CALLINFO.BBS"},   {"TRIBBS", "TRIBBS.SYS"},
                             {"WWIV", "CHAIN.TXT"},    {"DOOR32", "DOOR32.SYS"}};
    ASSERT_EQ(door_drop_type_count, 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_STREQ(door_drop_types[i].keyword, want[i][0]);
        EXPECT_STREQ(door_drop_types[i].file_name, want[i][1]);
        EXPECT_NE(door_drop_types[i].read, nullptr);
    }
}

TEST(DoorStripBlanks, OnlyBlanksAtEitherEnd) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  JOHN DOE   ", "JOHN DOE"}, {"JOHN", "JOHN"}, {" ", ""}, {"     ", ""}, {"", ""},
        {"X ", "X"}, {" X", "X"}, {"\tX\t", "\tX\t"}, {"A  B", "A  B"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        door_strip_blanks(buf);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

}  // namespace
