// Door start-up: the command line, the door configuration file, the local logon, the
// start-up failures and their exit codes, the door clock and the clean-up at exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "tests/testdoor.h"

namespace {
const uint64_t S = 1000000;

// " DD Mon HH:MM:SS": the date and time of a sysop log line, after its mark.
bool log_stamp(const std::string& s) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto num = [&](size_t at, char hi_max, char lo_max) {
        return s[at] >= '0' && s[at] <= hi_max && s[at + 1] >= '0' && s[at + 1] <= lo_max;
    };
    if (s.size() != 16 || s[0] != ' ' || s[3] != ' ' || s[7] != ' ' || s[10] != ':' || s[13] != ':') return false;
    bool month = false;
    for (const char* m : months) month |= s.compare(4, 3, m) == 0;
    return month && num(1, '3', '9') && num(8, '2', '9') && num(11, '5', '9') && num(14, '5', '9');
}

class InitTest : public ::testing::Test {
protected:
    std::string dir;
    bool caller_on_com1 = true;  // a scripted caller with carrier on COM1
    void SetUp() override {
        dir = tp_scratch_dir("init");
        ASSERT_FALSE(dir.empty());
        DOOR_TEST_BOOT();
    }
    void TearDown() override {
        if (!tp_remove_tree(dir)) ADD_FAILURE() << "cleanup";
    }
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(tp_write_file(dir + "/" + name, text));
    }
    // A CHAIN.TXT for the given rate and port, caller "Jane Doe" with an hour left.
    void chain(int32_t baud, int port) {
        std::string s;
        for (int i = 1; i <= 21; i++) {
            std::string v = "x";
            if (i == 3) v = "Jane Doe";
            if (i == 14) v = "1";
            if (i == 16) v = "3600";
            if (i == 20) v = std::to_string(baud);
            if (i == 21) v = std::to_string(port);
            s += v + "\r\n";
        }
        write("CHAIN.TXT", s);
    }
    // Runs door_init in a fresh process with these arguments (after the program name).
    TpResult start(std::vector<std::string> args, std::vector<std::string> console = {}, bool fossil = false,
                   std::function<void()> after = nullptr, std::function<void()> before = nullptr) {
        std::string d = dir;
        bool caller = caller_on_com1;
        return tp_fork([=] {
            TpOptions o;
            o.drive_c = d;
            o.fossil = fossil;
            o.lines[0] = caller;
            door_test_boot(o);
            door_program = DoorProgram{"qvbj", "1.0", "Runs a door for one call."};
            tp_console_in = console;
            std::vector<std::string> store = args;
            store.insert(store.begin(), "qvbj");
            std::vector<char*> argv;
            for (std::string& a : store) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (before) before();
            door_init((int16_t)store.size(), argv.data());
            tp_note = std::string(door_info.user_name) + "|" + door_info.user_first_name + "|" +
                      door_info.user_alias + "|" + door_info.drop_path + "|" + door_info.bbs_name + "|" +
                      door_info.sysop_name + "|" + std::to_string(door_info.locked_baud) + "|" +
                      std::to_string(door_info.irq) + "|" + std::to_string(tp_line[0].baud) + "|" + (store.size() > 1 ? store[1] : std::string());
            if (after) after();
        });
    }
    static std::string row(const TpResult& r, int n) { return r.screen.substr((size_t)(n - 1) * 81, 80); }
};

const char* const CFG_LOCAL = "wwiv\r\nc:\\bbs\r\nThe BBS\r\nThe Sysop\r\n0\r\n";

TEST_F(InitTest, StartUpFailures) {
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* cfg;  // DOOR.CFG, or null for none
        std::string console;
    } cases[] = {
        {"no argument", {}, nullptr, "\xfe ERROR: Config file name not specified on command line!\a\a\n"},
        // A missing file: the sysop is told the host path the name led to.
        {"missing file", {"c:\\nofile.cfg"}, nullptr,
         "\xfe ERROR: Unable to open file: C:\\NOFILE.CFG!\a\a\n  (looked for it at " + dir + TP_HOST_SEP + "NOFILE.CFG)\n"},
        {"missing file on a drive without a folder", {"q:\\door.cfg"}, nullptr,
         "\xfe ERROR: Unable to open file: Q:\\DOOR.CFG!\a\a\n  (no host path for Q:\\DOOR.CFG: drive Q: has no host folder)\n"},
        {"four lines", {"c:\\door.cfg"}, "GAP\r\nC:\\BBS\r\nB\r\nS\r\n",
         "\xfe Error reading file: C:\\DOOR.CFG!\n\a\a"},
        {"keyword with a blank", {"c:\\door.cfg"}, "GAP \nC:\\\nB\nS\n0\n", "\xfe Invalid BBS type GAP !\a\a\n"},
        {"unknown keyword", {"c:\\door.cfg"}, "pcboard\nC:\\\nB\nS\n0\n", "\xfe Invalid BBS type PCBOARD!\a\a\n"},
        {"gap in lower case, path gets its backslash", {"c:\\door.cfg"}, "gap\nc:\\bbs\nB\nS\n0\n",
         "\xfe ERROR: C:\\BBS\\DOOR.SYS not found!\a\a\n"},
        {"path already ending in a backslash", {"c:\\door.cfg"}, "GAP\nC:\\BBS\\\nB\nS\n0\n",
         "\xfe ERROR: C:\\BBS\\DOOR.SYS not found!\a\a\n"},
        {"empty path is the root", {"c:\\door.cfg"}, "RBBS\n\nB\nS\n0\n", "\xfe ERROR: \\DORINFO1.DEF not found!\a\a\n"},
        // Careless editors: a byte-order mark, lines ended by CR alone, blanks after the
        // folder. The keyword is taken and the drop file looked for in C:\BBS.
        {"byte-order mark", {"c:\\door.cfg"}, "\xef\xbb\xbfGAP\r\nC:\\BBS\r\nB\r\nS\r\n0\r\n",
         "\xfe ERROR: C:\\BBS\\DOOR.SYS not found!\a\a\n"},
        {"CR alone ends the lines", {"c:\\door.cfg"}, "GAP\rC:\\BBS\rB\rS\r0\r",
         "\xfe ERROR: C:\\BBS\\DOOR.SYS not found!\a\a\n"},
        {"blanks after the folder", {"c:\\door.cfg"}, "GAP\nC:\\BBS \t \nB\nS\n0\n",
         "\xfe ERROR: C:\\BBS\\DOOR.SYS not found!\a\a\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/DOOR.CFG").c_str());
        if (c.cfg) write("DOOR.CFG", c.cfg);
        TpResult r = start(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.console_out, c.console);
        EXPECT_EQ(r.line_out, "");
    }
}

TEST_F(InitTest, NonstandardIrq) {
    write("DOOR.CFG", "WWIV\r\nC:\\\r\nB\r\nS\r\n0\r\n");
    chain(0, 0);
    caller_on_com1 = false;  // a local call: nothing on the line
    for (const char* bad : {"16", "-1", "65540"}) {
        TpResult r = start({"c:\\door.cfg", bad});
        EXPECT_EQ(r.exit_code, 1) << bad;
        EXPECT_EQ(r.console_out, "\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n") << bad;
    }
    TpResult r = start({"c:\\door.cfg", "7"});
    EXPECT_EQ(r.exit_code, 256);
    EXPECT_EQ(r.note.substr(0, r.note.rfind('|')), "Jane Doe|Jane|x|C:\\|B|S|0|7|0");
    // with a FOSSIL driver the argument is not read
    r = start({"c:\\door.cfg", "16"}, {}, true);
    EXPECT_EQ(r.exit_code, 256);
    EXPECT_EQ(r.console_out, "");
}

TEST_F(InitTest, LocalLogon) {
    write("DOOR.CFG", CFG_LOCAL);
    TpResult r = start({"door.cfg", "local"}, {"", "John Q Smith"});
    EXPECT_EQ(r.exit_code, 256);
    EXPECT_EQ(r.console_out, "\xfe Local Logon\n\xfe Please enter your name: \xfe Please enter your name: ");
    // the first argument was upper-cased in place; drop_path stays as read
    EXPECT_EQ(r.note, "John Q Smith|John|John Q Smith|c:\\bbs|The BBS|The Sysop|0|0|0|DOOR.CFG");
    EXPECT_EQ(row(r, 24).substr(1, 12), "John Q Smith");
    EXPECT_EQ(row(r, 25).substr(51, 7), "(LOCAL)");
    EXPECT_EQ(row(r, 25).substr(65, 14), "Time Left:  60");
    EXPECT_EQ(row(r, 1), std::string(80, ' '));
    EXPECT_EQ(r.screen_attrs[0], 7);
    EXPECT_EQ((uint8_t)r.screen_attrs[23 * 80], 0x70);
}

// The sixth line names the sysop log: each door_log call appends one whole line with the
// date, time, node and caller; a missing or unusable log changes nothing about the call.
TEST_F(InitTest, SysopLogOnTheSixthLine) {
    ASSERT_TRUE(tp_mkdir(dir + "/logs"));
    auto log_some = [] {
        door_log("+ call started");
        door_log(": round %d: stake %d", 1, 5);
        door_log("just text, the usual mark");
        door_log("! odd\r\nbytes\x1b[2J");
        tp_note = door_log_path;
    };
    write("DOOR.CFG", std::string(CFG_LOCAL) + "  C:\\LOGS\\QVBJ.LOG \r\n");
    TpResult r = start({"door.cfg", "local"}, {"Jane Doe"}, false, log_some);
    EXPECT_EQ(r.note, "C:\\LOGS\\QVBJ.LOG");
    std::string log = tp_read_file(dir + "/logs/QVBJ.LOG");
    // Each line: mark, blank, "DD Mon HH:MM:SS", then the program, node and caller.
    struct Want {
        char mark;
        const char* text;
    } want[] = {{'+', "call started"}, {':', "round 1: stake 5"}, {'+', "just text, the usual mark"},
                {'!', "odd  bytes [2J"}};
    std::istringstream lines(log);
    std::string line;
    for (const Want& w : want) {
        ASSERT_TRUE(std::getline(lines, line)) << log;
        EXPECT_EQ(line[0], w.mark) << line;
        EXPECT_TRUE(log_stamp(line.substr(1, 16))) << line;
        EXPECT_EQ(line.substr(17), std::string(" QVBJ  node 1 Jane Doe: ") + w.text) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << log;

    // Five lines, an empty sixth, or a log in a folder that does not exist: the call runs.
    for (std::string sixth : {"", "\r\n", "C:\\NO\\SUCH\\DIR\\QVBJ.LOG\r\n"}) {
        write("DOOR.CFG", std::string(CFG_LOCAL) + sixth);
        r = start({"door.cfg", "local"}, {"Jane Doe"}, false, [] { door_log("anything"); });
        EXPECT_EQ(r.exit_code, 256) << sixth;
        EXPECT_EQ(r.console_out, "\xfe Local Logon\n\xfe Please enter your name: ") << sixth;
    }
    EXPECT_EQ(tp_read_file(dir + "/logs/QVBJ.LOG"), log);
}

// Whatever a caller's name or a message holds, the log line shows no control of any kind:
// C0, DEL and C1 (as a byte and as UTF-8) each become one blank; other UTF-8 stays.
TEST_F(InitTest, SysopLogShowsControlsAsBlanks) {
    ASSERT_TRUE(tp_mkdir(dir + "/logs"));
    write("DOOR.CFG", std::string(CFG_LOCAL) + "C:\\LOGS\\QVBJ.LOG\r\n");
    struct {
        const char* name;  // typed at the local logon
        const char* text;  // the logged message
        const char* shown; // the line after the time stamp and node
    } cases[] = {
        {"Ann\x9b" "2J Lee", "x", "Ann 2J Lee: x"},            // CSI as one byte
        {"Ann\xc2\x9b" "2J Lee", "x", "Ann 2J Lee: x"},        // CSI in UTF-8
        {"Ann\xc2\x85Lee", "x", "Ann Lee: x"},                 // NEL in UTF-8
        {"Ann\x7f\x1b]0;t\x07Lee", "x", "Ann  ]0;t Lee: x"},   // DEL, ESC, BEL
        {"Jos\xc3\xa9 \xe2\x82\xac", "x", "Jos\xc3\xa9 \xe2\x82\xac: x"},  // UTF-8 letters stay
        {"Ann", "a\x9d" "b\xc2\x90" "c\td", "Ann: a b c d"},   // in the message as well
    };
    for (auto& c : cases) {
        std::remove((dir + "/logs/QVBJ.LOG").c_str());
        std::string text = c.text;
        TpResult r = start({"door.cfg", "local"}, {c.name}, false, [text] { door_log("%s", text.c_str()); });
        ASSERT_EQ(r.exit_code, 256) << c.name;
        std::string log = tp_read_file(dir + "/logs/QVBJ.LOG");
        size_t at = log.find(" node 1 ");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.substr(at + 8), std::string(c.shown) + "\n") << c.name;
    }
}

TEST_F(InitTest, LongValuesAreCutAt80) {
    std::string long_line(200, 'b');
    write("DOOR.CFG", "WWIV\n" + long_line + "\n" + long_line + "\n" + long_line + "\n0\n");
    TpResult r = start({"door.cfg", "LOCAL"}, {std::string(300, 'n')});
    EXPECT_EQ(r.exit_code, 256);
    std::string n80(80, 'n'), b80(80, 'b');
    EXPECT_EQ(r.note, n80 + "|" + n80 + "|" + n80 + "|" + b80 + "|" + b80 + "|" + b80 + "|0|0|0|DOOR.CFG");
    // a drop path that fills its field keeps room for the backslash
    write("DOOR.CFG", "WWIV\n" + long_line + "\nB\nS\n0\n");
    r = start({"door.cfg"});
    // (a line of 255 characters would come back as itself and an empty piece)
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.console_out, "\xfe ERROR: " + std::string(79, 'B') + "\\CHAIN.TXT not found!\a\a\n");
}

TEST_F(InitTest, FirstName) {
    write("DOOR.CFG", CFG_LOCAL);
    struct {
        const char* name;
        const char* first;
    } names[] = {{"Ann Lee", "Ann"}, {"Cher", "Cher"}, {" Lead", ""}};
    for (auto& n : names) {
        TpResult r = start({"door.cfg", "LOCAL"}, {n.name});
        EXPECT_EQ(r.note.substr(0, r.note.find('|', r.note.find('|') + 1)), std::string(n.name) + "|" + n.first);
    }
}

TEST_F(InitTest, PortRate) {
    chain(2400, 1);
    struct {
        const char* locked;
        uint32_t want;
    } rates[] = {{"0", 2400}, {"", 2400}, {"fast", 2400}, {"19200", 19200}};
    for (auto& c : rates) {
        write("DOOR.CFG", std::string("WWIV\nC:\\\nB\nS\n") + c.locked + "\n");
        TpResult r = start({"door.cfg"});
        EXPECT_EQ(r.exit_code, 256) << c.locked;
        EXPECT_EQ(r.note.substr(r.note.rfind('|', r.note.rfind('|') - 1) + 1), std::to_string(c.want) + "|DOOR.CFG")
            << c.locked;
        EXPECT_EQ(r.line_out, "") << "nothing reaches the caller during start-up";
    }
}

// A DOOR32.SYS serial port the BBS handed over keeps the rate the BBS set (line 3 is the
// caller's rate, not the port's); the locked rate of line 5 is programmed, and a port the
// host did not take is programmed as every other port.
TEST_F(InitTest, HandedOverPortKeepsTheBbsRate) {
    struct {
        const char* what;
        const char* type;
        const char* locked;
        int attach;     // the host's answer
        uint32_t want;  // the rate the line was given; 0: none
    } cases[] = {
        {"serial, handed over", "1", "0", PC_ATTACH_OK, 0},
        {"serial, handed over, a locked rate", "1", "19200", PC_ATTACH_OK, 19200},
        {"serial, the host took no port", "1", "0", PC_ATTACH_UNSUPPORTED, 38400},
        {"a socket handed over", "2", "0", PC_ATTACH_OK, 38400},
    };
    for (auto& c : cases) {
        write("DOOR.CFG", std::string("DOOR32\nC:\\\nB\nS\n") + c.locked + "\n");
        write("DOOR32.SYS", std::string(c.type) + "\r\n9\r\n38400\r\nB\r\n17\r\nJane Doe\r\nJane\r\n20\r\n60\r\n1\r\n1\r\n");
        static int answer;
        answer = c.attach;
        TpResult r = start({"door.cfg"}, {}, false, nullptr,
                           [] { pc_host.com_attach_handle = [](int, int, int32_t) { return answer; }; });
        EXPECT_EQ(r.exit_code, 256) << c.what;
        EXPECT_EQ(r.note.substr(r.note.rfind('|', r.note.rfind('|') - 1) + 1), std::to_string(c.want) + "|DOOR.CFG")
            << c.what;
    }
}

TEST_F(InitTest, ExitCleansUp) {
    chain(2400, 1);
    write("DOOR.CFG", "WWIV\nC:\\\nB\nS\n0\n");
    TpResult r = start({"door.cfg"}, {}, false, [] {
        door_puts("\x1b[1;31mbye");
        tp_note = std::to_string(tp_clock);
        pc_exit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.line_out, "\x1b[1;31mbye\x1b[0;37;40m");
    EXPECT_GE(r.clock_us - std::stoull(r.note), 1000 * 1000u);  // the pause before closing
    EXPECT_EQ(r.screen.substr(0, 80), std::string(80, ' '));
    EXPECT_EQ(row(r, 24), std::string(80, ' '));
    EXPECT_EQ(r.screen_attrs[23 * 80], 7);
}

TEST(InitClock, TimeOnAndMidnight) {
    TpOptions o;
    o.clock_start = 23 * 3600 + 59 * 60 + 30;
    door_test_boot(o);
    tp_advance(59 * S);  // 00:00:29
    EXPECT_EQ(door_time_on(), 0);
    tp_advance(31 * S);  // 00:01:00
    EXPECT_EQ(door_time_on(), 1);
    EXPECT_EQ(door_time_left(), 59);

    o.clock_start = 10 * 3600;
    door_test_boot(o);
    tp_advance(59 * S);
    EXPECT_EQ(door_time_on(), 0);
    tp_advance(1 * S);
    EXPECT_EQ(door_time_on(), 1);
    door_info.minutes_left = 1;
    EXPECT_EQ(door_time_left(), 0);
}
}  // namespace
