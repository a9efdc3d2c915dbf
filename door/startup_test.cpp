// The start-up reader on its own: a table of command lines, door configuration files and
// drop files, each with the record it gives or the problems it tells. The reader is called
// directly: nothing is printed, nothing ends, no machine service is asked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/testpc.h"

namespace {

struct Told {
    DoorProblemKind kind;
    std::string console, text, file;
};

void collect(void* ctx, const DoorProblem& p) {
    static_cast<std::vector<Told>*>(ctx)->push_back(Told{p.kind, p.console, p.text, p.file});
}

std::string lines(const std::vector<std::string>& l) {
    std::string s;
    for (const std::string& x : l) s += x + "\r\n";
    return s;
}

// DOOR.SYS of n lines, caller John Smith on COM1 at 19200 with 45 minutes.
std::string door_sys(size_t n = 36, const std::string& alias = "Johnny") {
    std::vector<std::string> l(36, "0");
    l[0] = "COM1:";
    l[1] = "19200";
    l[9] = "John Smith";
    l[18] = "45";
    l[19] = "GR";
    l[35] = alias;
    l.resize(n);
    return lines(l);
}

std::string door32_sys(const std::string& handle, const std::string& minutes) {
    return lines({"2", handle, "38400", "BBS", "17", "John Smith", "Johnny", "30", minutes, "1", "2"});
}

class Startup : public ::testing::Test {
protected:
    std::string root;  // the host folder of drive C: is root/c; root itself lies outside it
    void SetUp() override {
        root = tp_scratch_dir("startup");
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
};

TEST_F(Startup, RecordOrProblems) {
    struct Case {
        const char* name;
        std::vector<std::string> words;  // after the program's name; "@" stands for root
        std::vector<std::pair<std::string, std::string>> files;  // below root; "@" as above
        bool ok;
        std::vector<DoorProblemKind> kinds;  // the problems told, in order
        const char* says;                    // in the first problem's text ("" for none)
        const char* console;                 // the first problem's console line ("" for none); "@" as above
        std::function<void(const DoorStartup&)> record;
    };
    const std::string cfg_gap = "GAP\r\nC:\\NODE\r\nThe BBS\r\nThe Sysop\r\n0\r\n";
    Case cases[] = {
        {"a sound DOOR.SYS", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", cfg_gap}, {"c/node/DOOR.SYS", door_sys()}}, true, {}, "", "",
         [](const DoorStartup& s) {
             EXPECT_STREQ(s.info.user_name, "John Smith");
             EXPECT_STREQ(s.info.user_alias, "Johnny");
             EXPECT_EQ(s.info.com_port, 1);
             EXPECT_EQ(s.info.baud_rate, 19200);
             EXPECT_EQ(s.info.minutes_left, 45);
             EXPECT_STREQ(s.info.bbs_name, "The BBS");
             EXPECT_STREQ(s.drop_file, "C:\\NODE\\DOOR.SYS");
             EXPECT_FALSE(s.local);
         }},
        {"no words", {}, {}, false, {DOOR_PROBLEM_STOP}, "no door configuration file",
         "\xfe ERROR: Config file name not specified on command line!\a\a\n", nullptr},
        {"no such file", {"c:\\none.cfg"}, {}, false, {DOOR_PROBLEM_STOP}, "C:\\NONE.CFG cannot be opened",
         "\xfe ERROR: Unable to open file: C:\\NONE.CFG!\a\a\n  (looked for it at @/c/NONE.CFG)\n", nullptr},
        {"four lines", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", "GAP\r\nC:\\\r\nB\r\nS\r\n"}}, false, {DOOR_PROBLEM_STOP},
         "C:\\DOOR.CFG holds 4 lines: line 5 (the locked port rate) is missing", "\xfe Error reading file: C:\\DOOR.CFG!\n\a\a",
         nullptr},
        {"an unknown type", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", "PCBOARD\r\nC:\\\r\nB\r\nS\r\n0\r\n"}}, false,
         {DOOR_PROBLEM_STOP}, "`PCBOARD` is no BBS type; the types are GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32",
         "\xfe Invalid BBS type PCBOARD!\a\a\n", nullptr},
        {"a word that is no IRQ", {"C:\\DOOR.CFG", "junk"}, {{"c/DOOR.CFG", cfg_gap}}, false, {DOOR_PROBLEM_USAGE},
         "`junk` after DOORCFG", "qvbj: junk: after DOORCFG only LOCAL or an IRQ number 0-15 may follow\n", nullptr},
        {"digits and more", {"C:\\DOOR.CFG", "4x"}, {{"c/DOOR.CFG", cfg_gap}}, false, {DOOR_PROBLEM_USAGE}, "`4x`", "", nullptr},
        {"an option after DOORCFG", {"C:\\DOOR.CFG", "--check"}, {{"c/DOOR.CFG", cfg_gap}}, false, {DOOR_PROBLEM_USAGE},
         "`--check`", "", nullptr},
        {"an IRQ", {"C:\\DOOR.CFG", "7"}, {{"c/DOOR.CFG", cfg_gap}, {"c/node/DOOR.SYS", door_sys()}}, true, {}, "", "",
         [](const DoorStartup& s) {
             EXPECT_TRUE(s.irq_given);
             EXPECT_EQ(s.irq_arg, 7);
         }},
        {"an IRQ out of range is the start-up's to refuse", {"C:\\DOOR.CFG", "16"},
         {{"c/DOOR.CFG", cfg_gap}, {"c/node/DOOR.SYS", door_sys()}}, true, {}, "", "",
         [](const DoorStartup& s) { EXPECT_EQ(s.irq_arg, 16); }},
        {"LOCAL reads no drop file", {"C:\\DOOR.CFG", "local"}, {{"c/DOOR.CFG", cfg_gap}}, true, {}, "", "",
         [](const DoorStartup& s) {
             EXPECT_TRUE(s.local);
             EXPECT_STREQ(s.info.drop_path, "C:\\NODE");
             EXPECT_STREQ(s.info.user_name, "");
         }},
        {"a locked rate that is a word", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "GAP\r\nC:\\NODE\r\nB\r\nS\r\nfast\r\n"}, {"c/node/DOOR.SYS", door_sys()}}, true,
         {DOOR_PROBLEM_VALUE}, "line 5: locked port rate `fast` is not a number: the rate is not locked", "",
         [](const DoorStartup& s) { EXPECT_EQ(s.info.locked_baud, 0); }},
        {"a log in a folder that is not there", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", cfg_gap + "C:\\NO\\DOOR.LOG\r\n"}, {"c/node/DOOR.SYS", door_sys()}}, true, {DOOR_PROBLEM_VALUE},
         "line 6: the sysop log C:\\NO\\DOOR.LOG cannot be made", "",
         [](const DoorStartup& s) { EXPECT_STREQ(s.log_path, "C:\\NO\\DOOR.LOG"); }},
        {"no drop file", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", cfg_gap}}, false, {DOOR_PROBLEM_NO_DROP},
         "C:\\NODE\\DOOR.SYS is not there", "\xfe ERROR: C:\\NODE\\DOOR.SYS not found!\a\a\n", nullptr},
        // Only the first drop file is the BBS's to write at each call: USERS is its user
        // file, so PCBOARD.SYS without it is a call that cannot start.
        {"PCBOARD.SYS without USERS", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "PCB\r\nC:\\NODE\r\nB\r\nS\r\n0\r\n"}, {"c/node/PCBOARD.SYS", std::string(128, ' ')}}, false,
         {DOOR_PROBLEM_STOP}, "C:\\NODE\\USERS is not there", "\xfe ERROR: C:\\NODE\\USERS not found!\a\a\n", nullptr},
        {"no PCBOARD.SYS", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", "PCB\r\nC:\\NODE\r\nB\r\nS\r\n0\r\n"}}, false,
         {DOOR_PROBLEM_NO_DROP}, "C:\\NODE\\PCBOARD.SYS is not there", "\xfe ERROR: C:\\NODE\\PCBOARD.SYS not found!\a\a\n",
         nullptr},
        {"a DOOR.SYS of 31 lines", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", cfg_gap}, {"c/node/DOOR.SYS", door_sys(31)}}, true,
         {DOOR_PROBLEM_VALUE}, "holds 31 lines: lines 32 to 36 are missing and read as empty (the alias is the name)", "",
         [](const DoorStartup& s) {
             EXPECT_STREQ(s.info.user_alias, "John Smith");
             EXPECT_EQ(s.drop_missing, 32);
         }},
        {"a DOOR.SYS of 35 lines", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", cfg_gap}, {"c/node/DOOR.SYS", door_sys(35)}}, true,
         {DOOR_PROBLEM_VALUE}, "holds 35 lines: line 36 is missing and read as empty (the alias is the name)", "", nullptr},
        {"a DOOR.SYS of 30 lines", {"C:\\DOOR.CFG"}, {{"c/DOOR.CFG", cfg_gap}, {"c/node/DOOR.SYS", door_sys(30)}}, false,
         {DOOR_PROBLEM_STOP}, "C:\\NODE\\DOOR.SYS holds 30 lines: the door reads 31",
         "\xfe Error reading file: C:\\NODE\\DOOR.SYS!\n\a\a", nullptr},
        {"a DOOR32.SYS handle of 2^32 + 9", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "DOOR32\r\nC:\\NODE\r\nB\r\nS\r\n0\r\n"}, {"c/node/DOOR32.SYS", door32_sys("4294967305", "44")}},
         true, {DOOR_PROBLEM_VALUE}, "line 2: handle 4294967305 is no descriptor", "",
         [](const DoorStartup& s) {
             EXPECT_EQ(s.door32_handle, -1);
             EXPECT_EQ(s.door32_comm_type, 2);
             EXPECT_TRUE(s.line_decides);
             EXPECT_EQ(s.info.com_port, 0);  // the line is settled by start-up, not read
         }},
        {"DOOR32.SYS minutes below 0", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "DOOR32\r\nC:\\NODE\r\nB\r\nS\r\n0\r\n"}, {"c/node/DOOR32.SYS", door32_sys("9", "-40000")}}, true,
         {DOOR_PROBLEM_VALUE}, "line 9: -40000 minutes left: 0 are used", "",
         [](const DoorStartup& s) {
             EXPECT_EQ(s.info.minutes_left, 0);
             EXPECT_EQ(s.door32_handle, 9);
         }},
        // A folder the field cannot hold is not silently another folder.
        {"a drop folder of 90 characters", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "GAP\r\nC:\\" + std::string(87, 'D') + "\r\nB\r\nS\r\n0\r\n"}}, false,
         {DOOR_PROBLEM_VALUE, DOOR_PROBLEM_NO_DROP},
         "C:\\DOOR.CFG line 2: the drop file's folder is 90 characters long; the door holds 80", "",
         nullptr},
        {"a drop folder of 80 characters without its backslash", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "GAP\r\nC:\\" + std::string(77, 'D') + "\r\nB\r\nS\r\n0\r\n"}}, false,
         {DOOR_PROBLEM_VALUE, DOOR_PROBLEM_NO_DROP}, "line 2: the drop file's folder is 80 characters long; the door holds 80 with the backslash it adds", "", nullptr},
        {"a drop folder of 79 characters", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "GAP\r\nC:\\" + std::string(76, 'D') + "\r\nB\r\nS\r\n0\r\n"},
          {"c/" + std::string(76, 'D') + "/DOOR.SYS", door_sys()}}, true, {}, "", "",
         [](const DoorStartup& s) { EXPECT_STREQ(s.drop_file, ("C:\\" + std::string(76, 'D') + "\\DOOR.SYS").c_str()); }},
        // A host path is that path, wherever drive C: is.
        {"DOORCFG as a host path outside drive C:", {"@/DOOR.CFG"},
         {{"DOOR.CFG", cfg_gap}, {"c/node/DOOR.SYS", door_sys()}}, true, {}, "", "",
         [](const DoorStartup& s) { EXPECT_STREQ(s.info.user_name, "John Smith"); }},
        {"line 2 as a host path outside drive C:", {"C:\\DOOR.CFG"},
         {{"c/DOOR.CFG", "GAP\r\n@/node2\r\nB\r\nS\r\n0\r\n"}, {"node2/door.sys", door_sys(36, "Jo")}}, true, {}, "", "",
         [](const DoorStartup& s) { EXPECT_STREQ(s.info.user_alias, "Jo"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = "rm -rf '" + root + "'/*";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto at_root = [&](std::string t) {
            for (size_t i; (i = t.find('@')) != std::string::npos;) t.replace(i, 1, root);
            return t;
        };
        ASSERT_TRUE(tp_write_file(root + "/c/.keep", ""));
        for (auto& f : c.files) ASSERT_TRUE(tp_write_file(root + "/" + f.first, at_root(f.second)));
        TpOptions o;
        o.drive_c = root + "/c";
        tp_boot(o);
        door_program = DoorProgram{"qvbj", "1.0", ""};
        std::vector<std::string> words = {"qvbj"};
        for (const std::string& w : c.words) words.push_back(at_root(w));
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        static DoorStartup s;
        std::vector<Told> told;
        DoorProblems p = {collect, &told, 0, 0};
        EXPECT_EQ(door_read_startup((int)words.size(), argv.data(), &s, &p), c.ok);
        EXPECT_EQ(tp_console_out, "") << "the reader prints nothing";
        ASSERT_EQ(told.size(), c.kinds.size());
        EXPECT_EQ(p.count, (int)told.size());
        for (size_t i = 0; i < told.size(); i++) EXPECT_EQ(told[i].kind, c.kinds[i]) << told[i].text;
        if (!told.empty()) {
            EXPECT_NE(told[0].text.find(c.says), std::string::npos) << told[0].text;
            if (c.console[0]) {
                std::string want = c.console;
                for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, root);
                EXPECT_EQ(told[0].console, want);
            }
        }
        if (c.record) c.record(s);
    }
}

}  // namespace
