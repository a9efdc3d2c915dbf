// Whole-program tests of the game driver: game_main in a child process on a scratch drive
// C, logged on locally, with keys typed as texts show: the gates, the warning screen, the
// exit handlers that run at each end, and the account file they leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "door/door.h"
#include "game/game.h"
#include "screen/screen.h"
#include "tests/testpc.h"

namespace {

// The program's records as they were when it was loaded: each child starts from them, as a
// freshly started program would, whatever the tests before left in this process.
const DoorInfo door_at_load = door_info;
const GameState game_at_load = game;
void as_loaded() {
    door_info = door_at_load;
    game = game_at_load;
}

struct Keys {
    std::string after;
    std::string keys;
};

// The screen rows 1-8 with their attributes, noted when the warning waits for its key.
std::string warning_snapshot;
void note_warning(void*) {
    if (!warning_snapshot.empty() || tp_screen().find("Any other key will exit! ") == std::string::npos) return;
    for (int r = 1; r <= 8; r++) {
        warning_snapshot += tp_row(r) + "\n";
        for (int c = 1; c <= 80; c++) warning_snapshot += (char)tp_attr(r, c);
        warning_snapshot += "\n";
    }
    tp_note = warning_snapshot;  // the warning may end the program before game_main returns
}

struct GameMainTest : ::testing::Test {
    std::string dir;

    void SetUp() override {
        dir = tp_scratch_dir("main");
        ASSERT_FALSE(dir.empty());
        write("DOOR.CFG", "GAP\r\nC:\\\r\nTest Harbour\r\nSam Sysop\r\n0\r\n");
        write("QVBJTTL.ANS", "\x1b[1;33mWelcome to the table\r\n");
        write("BANK/USERFILE.NDX", "MARY JONES\xb3x\xb3y\xb3" "23\xb3z\xb3\r\nJOHN SMITH\xb3x\xb3y\xb3" "17\xb3z\xb3\r\n");
        config(25, 1);
        if (!pieces_ready()) GTEST_SKIP() << "the door, screen or DOS pieces are not built yet";
    }
    void TearDown() override {
        if (!tp_remove_tree(dir)) std::abort();
    }
    void write(const std::string& rel, const std::string& bytes) {
        ASSERT_TRUE(tp_write_file(dir + "/" + rel, bytes));
    }
    std::string read(const std::string& rel) { return tp_read_file(dir + "/" + rel); }
    void config(int max_bet, int min_bet) {
        write("qvbjcfg.dat", "C:\\BANK\\\r\nC:\\BANK\\\r\n" + std::to_string(max_bet) + "\r\n" + std::to_string(min_bet) + "\r\n");
    }
    bool pieces_ready() {
        TpResult r = tp_fork([&] {
            TpOptions o;
            o.drive_c = dir;
            tp_boot(o);
            scr_init();
            FILE* f = pc_fsopen("C:\\DOOR.CFG", "rt", PC_SH_DENYNO);
            if (!f) return;
            std::fclose(f);
            door_goto_xy(1, 1);
            door_printf("@");
            tp_keys("q");
            if (tp_char(1, 1) == '@' && door_key_pressed() && door_getch() == 'q') tp_note = "ready";
        });
        return r.note == "ready";
    }

    // Runs the whole program as `qvbj C:\DOOR.CFG LOCAL`, logging on as `name`.
    TpResult run(const std::vector<Keys>& keys, const char* name = "John Smith") {
        return tp_fork([&] {
            TpOptions o;
            o.drive_c = dir;
            tp_boot(o);
            as_loaded();
            if (chdir(dir.c_str()) != 0) return;
            tp_console_in = {name};
            for (const Keys& k : keys) tp_keys_after(k.after, k.keys);
            warning_snapshot.clear();
            pc_add_device(PcDeviceHooks{note_warning, nullptr, nullptr, nullptr});
            char a0[] = "qvbj", a1[] = "C:\\DOOR.CFG", a2[] = "LOCAL";
            char* argv[] = {a0, a1, a2, nullptr};
            pc_exit(game_main(3, argv));
        });
    }
};

const Keys title{"Welcome to the table", "x"};
const char* const farewell = "(QV) Zuzuv Ezuz version 1.0";

bool shows(const TpResult& r, const std::string& text) { return r.wait_screen.find(text) != std::string::npos; }

TEST_F(GameMainTest, Gates) {
    struct Case {
        const char* name;
        const char* balance;      // account file 17.DAT
        int min_bet;
        const char* limit;        // MAXLIMIT.DAT, nullptr for none
        std::vector<Keys> keys;
        const char* shown;        // text on the screen at the end
        bool report;              // the balance report ran
        const char* file_after;
    } cases[] = {
        {"empty", "0\r\n", 1, nullptr, {title}, "Your Test Harbour TIME BANK account is EMPTY!", false, "0\r\n"},
        {"equal to min_bet: no warning", "5\r\n", 5, nullptr, {title, {"Place your bet (5 to 5) ? ", "0\r"}},
         "Thank you for playing!", true, "5\r\n"},
        {"above min_bet, y", "6 saved\r\n", 5, nullptr,
         {title, {"Any other key will exit! ", "y"}, {"Place your bet (5 to 6) ? ", "0\r"}}, "Thank you for playing!", true,
         "6\r\n"},
        {"above min_bet, Y", "6\r\n", 5, nullptr,
         {title, {"Any other key will exit! ", "Y"}, {"Place your bet (5 to 6) ? ", "0\r"}}, "Thank you for playing!", true,
         "6\r\n"},
        {"above min_bet, N", "6 saved\r\n", 5, nullptr, {title, {"Any other key will exit! ", "N"}},
         "Any other key will exit!", true, "6\r\n"},
        {"above min_bet, Enter", "6\r\n", 5, nullptr, {title, {"Any other key will exit! ", "\r"}},
         "Any other key will exit!", true, "6\r\n"},
        {"full", "100\r\n", 1, "100\r\n", {title}, "Your Test Harbour TIME BANK account is FULL!", true, "100\r\n"},
        {"below minimum", "3\r\n", 5, nullptr, {title}, "Your Test Harbour TIME BANK has less than 5 minutes in it!", true,
         "3\r\n"},
        {"below minimum, negative", "-4\r\n", 5, nullptr, {title},
         "Your Test Harbour TIME BANK has less than 5 minutes in it!", false, "-4\r\n"},
        // Above the limit, or so close below it that no stake fits, the prompt could take
        // nothing but 0: the account is full, and the balance is written back whole.
        {"above the limit: full", "120\r\n", 1, "100\r\n", {title}, "Your Test Harbour TIME BANK account is FULL!",
         true, "120\r\n"},
        {"no stake of min_bet fits below the limit: full", "95\r\n", 10, "100\r\n", {title},
         "Your Test Harbour TIME BANK account is FULL!", true, "95\r\n"},
        {"the smallest stake just fits", "90\r\n", 10, "100\r\n",
         {title, {"Any other key will exit! ", "Y"}, {"Place your bet (10 to 10) ? ", "0\r"}}, "Thank you for playing!",
         true, "90\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config(25, c.min_bet);
        write("BANK/17.DAT", c.balance);
        unlink((dir + "/BANK/MAXLIMIT.DAT").c_str());
        if (c.limit) write("BANK/MAXLIMIT.DAT", c.limit);
        TpResult r = run(c.keys);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(shows(r, c.shown)) << r.wait_screen;
        std::string bal = c.balance;
        bal = bal.substr(0, bal.find_first_of(" \r"));
        EXPECT_EQ(shows(r, "Your Time Bank balance is " + bal + " minutes!"), c.report) << r.wait_screen;
        EXPECT_TRUE(shows(r, farewell));
        EXPECT_TRUE(shows(r, "Returning to : Test Harbour"));
        EXPECT_TRUE(shows(r, "       SysOp : Sam Sysop"));
        EXPECT_EQ(read("BANK/17.DAT"), c.file_after);
        EXPECT_EQ(r.screen.find_first_not_of(" \n"), std::string::npos);  // door_exit cleared the screen
    }
}

TEST_F(GameMainTest, WarningScreen) {
    write("BANK/17.DAT", "6\r\n");
    config(25, 5);
    TpResult r = run({title, {"Any other key will exit! ", "q"}});
    ASSERT_FALSE(r.note.empty());
    std::vector<std::string> rows;
    std::istringstream in(r.note);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 16u);
    auto text = [&](int row) { return rows[(size_t)(row - 1) * 2]; };
    auto attrs = [&](int row) { return rows[(size_t)(row - 1) * 2 + 1]; };
    // Each piece in its colours, with no cursor moves between them.
    struct Piece {
        int row, col;
        std::string text;
        uint8_t attr;
    } pieces[] = {
        {1, 1, "Welcome John!", 0x0F},
        {3, 1, "You have ", 0x07},
        {3, 10, "6", 0x0F},
        {3, 11, " minutes in the \"", 0x07},
        {3, 28, "Test Harbour", 0x0F},
        {3, 40, "\" TIME BANK!", 0x07},
        {5, 1, "* WARNING *", 0x8C},
        {5, 12, " (QV) Zuzuv Ezuz uses your *REAL* saved time!!!", 0x0C},
        {7, 1, "If you WANT to gamble with your saved time, press ", 0x07},
        {7, 51, "Y", 0x0F},
        {7, 52, " now...", 0x07},
        {8, 1, "Any other key will exit! ", 0x07},
    };
    for (const Piece& p : pieces) {
        EXPECT_EQ(text(p.row).substr((size_t)p.col - 1, p.text.size()), p.text) << p.text;
        for (size_t i = 0; i < p.text.size(); i++)
            EXPECT_EQ((uint8_t)attrs(p.row)[(size_t)p.col - 1 + i], p.attr) << p.text << " at " << i;
    }
    EXPECT_EQ(text(2).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(read("BANK/17.DAT"), "6\r\n");
}

TEST_F(GameMainTest, EndsBeforeTheBalanceIsKnown) {
    // The index missing: the console line and the farewell, nothing written.
    write("BANK/17.DAT", "50\r\n");
    std::rename((dir + "/BANK/USERFILE.NDX").c_str(), (dir + "/BANK/OLD.NDX").c_str());
    TpResult r = run({title});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.console_out.find("Cannot find USERFILE.NDX!\n"), std::string::npos);
    EXPECT_TRUE(shows(r, farewell));
    EXPECT_FALSE(shows(r, "Your Time Bank balance"));
    std::rename((dir + "/BANK/OLD.NDX").c_str(), (dir + "/BANK/USERFILE.NDX").c_str());
    // A caller who is not in the index: EMPTY and the farewell.
    r = run({title}, "Jane Doe");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(shows(r, "Your Test Harbour TIME BANK account is EMPTY!")) << r.wait_screen << r.console_out;
    EXPECT_TRUE(shows(r, farewell));
    EXPECT_FALSE(shows(r, "Your Time Bank balance"));
    EXPECT_EQ(read("BANK/17.DAT"), "50\r\n");
}

TEST_F(GameMainTest, IdleEndMidRoundWritesTheBalanceWithoutTheBet) {
    write("BANK/17.DAT", "50\r\n");
    TpResult r = run({title, {"Any other key will exit! ", "Y"}, {"Place your bet (1 to 25) ? ", "10\r"}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(shows(r, "Keyboard input time has expired!")) << r.wait_screen;
    EXPECT_TRUE(shows(r, "Your Time Bank balance is 40 minutes!"));
    EXPECT_TRUE(shows(r, farewell));
    EXPECT_EQ(read("BANK/17.DAT"), "40\r\n");
}

TEST_F(GameMainTest, PlaysRoundsToTheEnd) {
    write("BANK/17.DAT", "120\r\n");
    std::vector<Keys> keys = {title, {"Any other key will exit! ", "y"}};
    // Stake 1 and stand, four rounds, then 0. Whatever the cards, the balance moves by at
    // most 2 a round (a blackjack pays 1 on a stake of 1).
    for (int i = 0; i < 4; i++) {
        keys.push_back({"Place your bet (1 to 25) ? ", "1\r"});
        keys.push_back({"< Press SPACE to continue >", " "});
    }
    // Any hit-or-stand or split question is answered by keys typed ahead: S stands, N
    // declines a split; both are ignored where they are not allowed.
    std::vector<Keys> typed;
    for (const Keys& k : keys) {
        typed.push_back(k);
        if (k.keys == "1\r") typed.push_back({"", "NS"});
    }
    typed.push_back({"Place your bet (1 to 25) ? ", "0\r"});
    TpResult r = run(typed);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(shows(r, "Thank you for playing!")) << r.wait_screen;
    std::string file = read("BANK/17.DAT");
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    int balance = std::atoi(file.c_str());
    EXPECT_GE(balance, 116);
    EXPECT_LE(balance, 128);
    EXPECT_TRUE(shows(r, "Your Time Bank balance is " + std::to_string(balance) + " minutes!"));
}

// ---------------------------------------------------------------------------------------
// Remote calls: a caller on COM1 with a DOOR.SYS drop file
// ---------------------------------------------------------------------------------------

std::string door_sys() {
    std::string s;
    for (int line = 1; line <= 52; line++) {
        std::string v = "0";
        switch (line) {
            case 1: v = "COM1:"; break;
            case 2: v = "2400"; break;
            case 4: v = "1"; break;
            case 10: v = "John Smith"; break;
            case 11: v = "Lantern Cove"; break;
            case 12: v = "555-0117"; break;
            case 15: v = "20"; break;
            case 19: v = "60"; break;
            case 20: v = "GR"; break;
            case 36: v = "Johnny"; break;
        }
        s += v + "\r\n";
    }
    return s;
}

struct RemoteTest : GameMainTest {
    void SetUp() override {
        GameMainTest::SetUp();
        if (IsSkipped()) return;
        write("DOOR.SYS", door_sys());
        if (!comm_ready()) GTEST_SKIP() << "the serial link is not built yet";
    }
    bool comm_ready() {
        TpResult r = tp_fork([&] {
            TpOptions o;
            o.drive_c = dir;
            tp_boot(o);
            door_info.baud_rate = 2400;
            door_info.com_port = 1;
            comm_open(1);
            comm_set_port(2400, 8, 0, 1);
            door_putch('A');
            pc_flush();
            if (tp_line[0].out.find('A') != std::string::npos) tp_note = "ready";
        });
        return r.note == "ready";
    }
    // Runs `qvbj C:\DOOR.CFG` with the caller's script on COM1.
    TpResult call(const std::vector<TpLine::Step>& script) {
        return tp_fork([&] {
            TpOptions o;
            o.drive_c = dir;
            tp_boot(o);
            as_loaded();
            if (chdir(dir.c_str()) != 0) return;
            tp_line[0].script = script;
            char a0[] = "qvbj", a1[] = "C:\\DOOR.CFG";
            char* argv[] = {a0, a1, nullptr};
            pc_exit(game_main(2, argv));
        });
    }
};

TEST_F(RemoteTest, AnsiRefusalRunsNoGameHandler) {
    write("BANK/17.DAT", "50\r\n");
    TpResult r = call({{"Press any key to return to Test Harbour", "x", false}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.line_out.find("Sorry John, you must set your terminal to ANSI\n\r\n\rPress any key to return to Test Harbour"),
              std::string::npos);
    EXPECT_NE(r.line_out.find('\a'), std::string::npos);
    EXPECT_EQ(r.line_out.find("Returning to"), std::string::npos);
    EXPECT_EQ(r.line_out.find("Time Bank balance"), std::string::npos);
    EXPECT_EQ(read("BANK/17.DAT"), "50\r\n");
}

TEST_F(RemoteTest, CarrierLostMidRoundWritesTheBalanceWithoutTheBet) {
    write("BANK/17.DAT", "50\r\n");
    TpResult r = call({
        {"\x1b[6n", "\x1b[12;40R", false},
        {"Welcome to the table", "x", false},
        {"Any other key will exit! ", "Y", false},
        {"Place your bet (1 to 25) ? ", "10\r", false},
        {"Bet: ", "", true},
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read("BANK/17.DAT"), "40\r\n");
    EXPECT_TRUE(shows(r, "Your Time Bank balance is 40 minutes!")) << r.wait_screen;
    EXPECT_TRUE(shows(r, farewell));
    EXPECT_EQ(r.line_out.find("Time Bank balance"), std::string::npos);  // no carrier: local only
}

TEST_F(RemoteTest, DropFileWithoutGraphicsStillGetsColour) {
    std::string sys = door_sys();
    size_t at = sys.find("GR\r\n");
    sys.replace(at, 2, "NG");
    write("DOOR.SYS", sys);
    write("BANK/17.DAT", "0\r\n");
    TpResult r = call({{"\x1b[6n", "\x1b[1;1R", false}, {"Welcome to the table", "x", false}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.line_out.find("\x1b[0;1;31;40mYour Test Harbour TIME BANK account is EMPTY!"), std::string::npos);
}

}  // namespace
