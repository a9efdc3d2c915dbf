// qvbj --check over broken set-ups: each change alone on a sound node, with the verdict,
// the exit status and the words that name the host path or the line. The check runs in
// this process: it reads, prints and returns, and never ends the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "door/door.h"
#include "game/game.h"
#include "tests/testpc.h"

namespace {

std::string crlf(const std::vector<std::string>& l) {
    std::string s;
    for (const std::string& x : l) s += x + "\r\n";
    return s;
}

// A 36-line DOOR.SYS for John Smith on COM1 at 38400.
std::vector<std::string> door_sys() {
    std::vector<std::string> l(36, "0");
    l[0] = "COM1:";
    l[1] = "38400";
    l[3] = "1";
    l[9] = "John Smith";
    l[18] = "60";
    l[19] = "GR";
    l[35] = "Johnny";
    return l;
}

class Check : public ::testing::Test {
public:
    std::string node;
    void SetUp() override {
        node = tp_scratch_dir("check");
        ASSERT_FALSE(node.empty());
        const char* src = std::getenv("QVBJ_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        std::string cmd = std::string("cp -r '") + src + "/demo/.' '" + node + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        write("DOOR.CFG", crlf({"GAP", "C:\\NODE1", "Test BBS", "Test Sysop", "0"}));
        write("node1/DOOR.SYS", crlf(door_sys()));
        write("BANK/17.DAT", "100\r\n");
    }
    void TearDown() override {
        if (chdir("/") != 0) ADD_FAILURE() << "chdir";
        std::string cmd = "rm -rf '" + node + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
    void write(const std::string& name, const std::string& bytes) { ASSERT_TRUE(tp_write_file(node + "/" + name, bytes)); }
    // Runs the check on the node with these words after --check; its report and exit code.
    std::pair<std::string, int> check(std::vector<std::string> words) {
        static const GameState game_at_load = game;
        game = game_at_load;
        EXPECT_EQ(chdir(node.c_str()), 0);
        TpOptions o;
        o.drive_c = node;
        tp_boot(o);
        door_reset();
        words.insert(words.begin(), {"qvbj", "--check"});
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        char* text = nullptr;
        size_t len = 0;
        game_check_out = open_memstream(&text, &len);
        int code = game_main((int)words.size(), argv.data());
        std::fclose(game_check_out);
        game_check_out = nullptr;
        std::string out(text, len);
        std::free(text);
        return {out, code};
    }
};

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

TEST_F(Check, BrokenSetUps) {
    struct Case {
        const char* name;
        std::function<void(Check&)> edit;
        std::vector<std::string> words;  // after --check
        bool ready;
        std::vector<std::string> says;   // each in the report; "@" stands for the node's host folder
        const char* once = nullptr;      // a host path ("@/...") named by exactly one problem line
    };
    const std::vector<std::string> cfg = {"C:\\DOOR.CFG"};
    Case cases[] = {
        {"a sound node", [](Check&) {}, cfg, true,
         {"caller               John Smith, 60 minutes left, node 1, COM1 at 38400 bps",
          "account file         @/BANK/17.DAT", "balance              100 minutes"}},
        {"a largest bet that is a word", [](Check& c) { c.write("qvbjcfg.dat", "C:\\BANK\\\r\nC:\\BANK\\\r\nmany\r\n1\r\n"); },
         cfg, false, {"qvbjcfg.dat line 3: largest bet `many` is not a number: no largest bet is used", "(@/qvbjcfg.dat)"}},
        {"qvbjcfg.dat without lines 3 and 4", [](Check& c) { c.write("qvbjcfg.dat", "C:\\BANK\\\r\nC:\\BANK\\\r\n"); }, cfg,
         false, {"line 3 (the largest bet) is missing", "line 4 (the smallest bet) is missing: 1 is used"}},
        {"an account holding 12x0", [](Check& c) { c.write("BANK/17.DAT", "12x0\r\n"); }, cfg, false,
         {"holds more than a number: 12 is used (@/BANK/17.DAT)"}},
        {"no drop file: the rest is still checked", [](Check& c) { std::remove((c.node + "/node1/DOOR.SYS").c_str()); }, cfg,
         true, {"C:\\NODE1\\DOOR.SYS @/node1/DOOR.SYS: not there now; written by the BBS at each call", "index ", "title "}},
        {"no drop file and a broken account", [](Check& c) {
             std::remove((c.node + "/node1/DOOR.SYS").c_str());
             c.write("BANK/23.DAT", "lots\r\n");
         }, cfg, false, {"written by the BBS at each call", "holds no number (@/BANK/23.DAT)"}},
        {"LOCAL checks a local set-up", [](Check& c) { std::remove((c.node + "/node1/DOOR.SYS").c_str()); },
         {"C:\\DOOR.CFG", "LOCAL"}, true, {"a local call: the sysop types the caller's name at the console"}},
        {"a DOOR.SYS that says COM0: (local)", [](Check& c) {
             std::vector<std::string> l = door_sys();
             l[0] = "COM0:";
             c.write("node1/DOOR.SYS", crlf(l));
         }, cfg, true, {"COM1 at 38400 bps when a caller is on it, else a local call"}},
        {"a DOOR32.SYS hand-over", [](Check& c) {
             c.write("DOOR.CFG", crlf({"DOOR32", "C:\\NODE1", "B", "S", "0"}));
             c.write("node1/DOOR32.SYS", crlf({"2", "9", "38400", "BBS", "17", "John Smith", "Johnny", "30", "44", "1", "2"}));
         }, cfg, true, {"comm type 2 (telnet), handle 9: the call asks the machine to put COM1 on descriptor 9",
                       "COM1 at 38400 bps when a caller is on it, else a local call"}},
        {"a DOOR32.SYS handle that fits no descriptor", [](Check& c) {
             c.write("DOOR.CFG", crlf({"DOOR32", "C:\\NODE1", "B", "S", "0"}));
             c.write("node1/DOOR32.SYS", crlf({"2", "4294967305", "0", "BBS", "17", "John Smith", "", "30", "44", "1", "2"}));
         }, cfg, false, {"line 2: handle 4294967305 is no descriptor", "without a handle that fits a descriptor"}},
        {"a drop file's folder that is not there", [](Check& c) {
             c.write("DOOR.CFG", crlf({"GAP", "C:\\NODE2", "Test BBS", "Test Sysop", "0"}));
         }, cfg, false, {"the drop file C:\\NODE2\\DOOR.SYS can be written by no BBS: its folder is not there "
                        "(no host path for C:\\NODE2\\DOOR.SYS: @ has no folder NODE2)"}},
        {"a bank folder that is not there", [](Check& c) { c.write("qvbjcfg.dat", "C:\\BANKS\\\r\nC:\\BANK\\\r\n25\r\n1\r\n"); },
         cfg, false, {"(no host path for C:\\BANKS\\USERFILE.NDX: @ has no folder BANKS)"}},
        {"a door configuration of four lines", [](Check& c) { c.write("DOOR.CFG", crlf({"GAP", "C:\\NODE1", "B", "S"})); },
         cfg, false, {"C:\\DOOR.CFG holds 4 lines: line 5 (the locked port rate) is missing (@/DOOR.CFG)"}},
        {"a missing account file is told once", [](Check& c) { std::remove((c.node + "/BANK/17.DAT").c_str()); }, cfg, false,
         {"the account file of John Smith is missing: balance 0 (@/BANK/17.dat)"}},
        {"an unknown BBS type", [](Check& c) { c.write("DOOR.CFG", crlf({"PCBOARD", "C:\\NODE1", "B", "S", "0"})); }, cfg,
         false, {"`PCBOARD` is no BBS type; the types are GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32"}},
        {"a DOOR.SYS of 31 lines", [](Check& c) {
             std::vector<std::string> l = door_sys();
             l.resize(31);
             c.write("node1/DOOR.SYS", crlf(l));
         }, cfg, false, {"holds 31 lines: lines 32 to 36 are missing and read as empty (the alias is the name) (@/node1/DOOR.SYS)"}},
        {"a bank folder of 40 characters", [](Check& c) {
             std::string dir = "C:\\" + std::string(36, 'B') + "\\";
             c.write("qvbjcfg.dat", "C:\\BANK\\\r\n" + dir + "\r\n25\r\n1\r\n");
             c.write(std::string(36, 'B') + "/17.DAT", "100\r\n");
             c.write(std::string(36, 'B') + "/MAXLIMIT.DAT", "200\r\n");
         }, cfg, false, {"MAXLIMIT.DAT is longer than 49 characters, the longest name the door can use: no limit is used"}},
        {"no title", [](Check& c) { std::remove((c.node + "/QVBJTTL.ANS").c_str()); }, cfg, false,
         {"QVBJTTL.ANS is missing: the title screen will be empty (@/QVBJTTL.ANS)"}},
        {"a word after DOORCFG", [](Check&) {}, {"C:\\DOOR.CFG", "junk"}, false,
         {"the door would stop at start-up: `junk` after DOORCFG is neither LOCAL nor an IRQ number 0-15"}},
        {"an IRQ beyond 15", [](Check&) {}, {"C:\\DOOR.CFG", "16"}, false, {"IRQ 16 after DOORCFG is outside 0-15"}},
        {"PCBOARD.SYS without USERS", [](Check& c) {
             c.write("DOOR.CFG", crlf({"PCB", "C:\\NODE1", "B", "S", "0"}));
             c.write("node1/PCBOARD.SYS", std::string(128, ' '));
         }, cfg, false, {"the door would stop at start-up: C:\\NODE1\\USERS is not there (@/node1/USERS)"}},
        {"a sysop log whose folder is not there", [](Check& c) {
             c.write("DOOR.CFG", crlf({"GAP", "C:\\NODE1", "B", "S", "0", "C:\\LOGS\\QVBJ.LOG"}));
         }, cfg, false, {"C:\\DOOR.CFG line 6: the sysop log C:\\LOGS\\QVBJ.LOG cannot be made "
                        "(no host path for C:\\LOGS\\QVBJ.LOG: @ has no folder LOGS): no log is kept"}},
        {"a sysop log that is a folder", [](Check& c) {
             c.write("DOOR.CFG", crlf({"GAP", "C:\\NODE1", "B", "S", "0", "C:\\NODE1"}));
         }, cfg, false, {"C:\\DOOR.CFG line 6: the sysop log C:\\NODE1 is not a regular file"}},
        {"a sysop log that is a FIFO", [](Check& c) {
             c.write("DOOR.CFG", crlf({"GAP", "C:\\NODE1", "B", "S", "0", "C:\\LOG.FIFO"}));
             ASSERT_EQ(mkfifo((c.node + "/LOG.FIFO").c_str(), 0600), 0);
         }, cfg, false, {"C:\\DOOR.CFG line 6: the sysop log C:\\LOG.FIFO is not a regular file"}},
        {"a caller with no minutes left", [](Check& c) {
             std::vector<std::string> l = door_sys();
             l[18] = "0";
             c.write("node1/DOOR.SYS", crlf(l));
         }, cfg, false, {"caller               John Smith, 0 minutes left", "the call would end at the first key wait"}},
        {"a port beyond COM4", [](Check& c) {
             std::vector<std::string> l = door_sys();
             l[0] = "COM9:";
             c.write("node1/DOOR.SYS", crlf(l));
         }, cfg, false, {"caller               John Smith, 60 minutes left, node 1, COM9 at 38400 bps",
                        "C:\\NODE1\\DOOR.SYS gives COM9: the door has COM1 to COM4"}},
        {"an SFDOORS.DAT port line holding COM2", [](Check& c) {
             std::vector<std::string> l(24, "0");
             l[1] = "John Smith";
             l[4] = "38400";
             l[5] = "COM2";
             l[6] = "60";
             c.write("DOOR.CFG", crlf({"SF", "C:\\NODE1", "B", "S", "0"}));
             c.write("node1/SFDOORS.DAT", crlf(l));
         }, cfg, false, {"C:\\NODE1\\SFDOORS.DAT gives COM0"}},
        {"a door configuration whose folder is not there", [](Check&) {}, {"C:\\NO\\DOOR.CFG"}, false,
         {"C:\\NO\\DOOR.CFG cannot be opened: No such file or directory (no host path for C:\\NO\\DOOR.CFG: @ has no "
          "folder NO)\n"}},
        // The call's reading and the bank's check both find these files wrong: told once.
        {"a MAXLIMIT.DAT that holds a word", [](Check& c) { c.write("BANK/MAXLIMIT.DAT", "none\r\n"); }, cfg, false,
         {"MAXLIMIT.DAT holds no number: no limit is used (@/BANK/MAXLIMIT.DAT)", "limit                none"},
         "@/BANK/MAXLIMIT.DAT"},
        {"a MAXLIMIT.DAT that is a FIFO", [](Check& c) {
             std::remove((c.node + "/BANK/MAXLIMIT.DAT").c_str());
             ASSERT_EQ(mkfifo((c.node + "/BANK/MAXLIMIT.DAT").c_str(), 0600), 0);
         }, cfg, false, {"MAXLIMIT.DAT cannot be read"}, "@/BANK/MAXLIMIT.DAT"},
        {"an account file that is a FIFO", [](Check& c) {
             std::remove((c.node + "/BANK/17.DAT").c_str());
             ASSERT_EQ(mkfifo((c.node + "/BANK/17.DAT").c_str(), 0600), 0);
         }, cfg, false, {"17.DAT cannot be read"}, "@/BANK/17.DAT"},
        {"a title that is a FIFO", [](Check& c) {
             std::remove((c.node + "/QVBJTTL.ANS").c_str());
             ASSERT_EQ(mkfifo((c.node + "/QVBJTTL.ANS").c_str(), 0600), 0);
         }, cfg, false, {"QVBJTTL.ANS cannot be shown: the title screen will be empty (@/QVBJTTL.ANS)"}},
        {"a caller's name with control bytes", [](Check& c) {
             std::vector<std::string> l = door_sys();
             l[9] = "John\x1b]0;owned\x07 Smith";
             c.write("node1/DOOR.SYS", crlf(l));
         }, cfg, false, {"caller               John?]0;owned? Smith, 60 minutes left", "is not in @/BANK/USERFILE.NDX"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) SetUp();
        c.edit(*this);
        auto [out, code] = check(c.words);
        EXPECT_EQ(code, c.ready ? 0 : 1) << out;
        EXPECT_EQ(count(out, "\nready\n") + (out.rfind("ready\n", 0) == 0), c.ready ? 1u : 0u) << out;
        EXPECT_EQ(count(out, "not ready\n"), c.ready ? 0u : 1u) << out;
        // Never "ready" beside a problem, never "not ready" without one.
        EXPECT_EQ(count(out, "problem: ") == 0, c.ready) << out;
        for (std::string want : c.says) {
            for (size_t i; (i = want.find('@')) != std::string::npos;) want.replace(i, 1, node);
            EXPECT_NE(out.find(want), std::string::npos) << "wants: " << want << "\n" << out;
        }
        for (char ch : out) EXPECT_FALSE((unsigned char)ch < 32 && ch != '\n') << "a control byte reached the report";
        // Each problem once.
        std::vector<std::string> seen;
        for (size_t at = out.find("problem: "); at != std::string::npos; at = out.find("problem: ", at + 1)) {
            std::string line = out.substr(at, out.find('\n', at) - at);
            for (const std::string& s : seen) EXPECT_NE(s, line);
            seen.push_back(line);
        }
        EXPECT_LE(count(out, "17.DAT)") + count(out, "17.dat)"), 1u) << out;
        if (c.once) {
            std::string path = c.once;
            path.replace(0, 1, node);
            size_t lines = 0;
            for (size_t at = out.find("problem: "); at != std::string::npos; at = out.find("problem: ", at + 1))
                lines += out.substr(at, out.find('\n', at) - at).find(path) != std::string::npos;
            EXPECT_EQ(lines, 1u) << path << "\n" << out;
        }
        TearDown();
    }
}

}  // namespace
