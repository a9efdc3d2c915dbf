// Tests of the door's use of the time bank store on a scratch drive C: the caller searched
// in USERFILE.NDX (first match, malformed lines), MAXLIMIT.DAT, the account file held for
// the call and its safe rewrite, and what the sysop is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "store/bank.h"
#include "game/game.h"
#include "tests/testbank.h"
#include "tests/testpc.h"

namespace {

const std::string& SEP = TB_SEP;
const auto index_line = tb_index_line;

struct BankTest : TbBankFolder {
    BankTest() : TbBankFolder("bank") {}

    void SetUp() override {
        TbBankFolder::SetUp();
        if (HasFatalFailure()) return;
        door_info = DoorInfo();
        std::strcpy(door_info.user_name, "John Smith");
        game = GameState();
        if (!dos_works()) GTEST_SKIP() << "the PC's DOS files are not built yet";
    }
    void TearDown() override {
        pc_sys_reset();
        // The game's record as the program starts, for the tests that run after these: a
        // refused account's state must not carry over.
        if (game.account_hold >= 0) pc_file_release(game.account_hold);
        game = GameState();
        TbBankFolder::TearDown();
    }

    PcSyscalls saved_sys = pc_sys;
    void pc_sys_reset() { pc_sys = saved_sys; }

    bool dos_works() {
        write("probe.txt", "x\r\n");
        FILE* f = pc_fsopen("C:\\PROBE.TXT", "rt", PC_SH_DENYNO);
        if (!f) return false;
        std::fclose(f);
        unlink((dir + "/probe.txt").c_str());
        return true;
    }
    void config(const std::string& bank) {
        write("qvbjcfg.dat", bank + "\r\n" + bank + "\r\n25\r\n1\r\n");
        game_read_config();
    }
};

TEST_F(BankTest, IndexSearch) {
    const std::string long_name(41, 'Q');
    const std::string too_long_caller = std::string(40, 'Q') + "Q";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* caller;
        bool found;
        int16_t account;
    } cases[] = {
        {"upper-case field", {index_line("JOHN SMITH", "17")}, "John Smith", true, 17},
        {"mixed case field", {index_line("john Smith", "17")}, "JOHN SMITH", true, 17},
        {"two blanks", {index_line("JOHN SMITH", "17")}, "John  Smith", false, 0},
        {"trailing blank", {index_line("JOHN SMITH", "17")}, "John Smith ", false, 0},
        {"blank in the field", {index_line("JOHN SMITH ", "17")}, "John Smith", false, 0},
        {"first match wins", {index_line("MARY JONES", "3"), index_line("JOHN SMITH", "17"), index_line("JOHN SMITH", "99")},
         "John Smith", true, 17},
        {"number with text", {index_line("JOHN SMITH", " 17 (old)")}, "John Smith", true, 17},
        {"malformed lines neither match nor stop the search",
         {"JOHN SMITH", "JOHN SMITH" + SEP + "x" + SEP + "y" + SEP + "5", "JOHN SMITH" + SEP + SEP + "y" + SEP + "5" + SEP + "z" + SEP,
          "JOHN SMITH" + SEP + "x" + SEP + "y" + SEP + "" + SEP + "z" + SEP, index_line("JOHN SMITH", "abc"),
          std::string("JOHN SMITH\0X", 12) + SEP + "a" + SEP + "b" + SEP + "4" + SEP + "c" + SEP, "",
          index_line("JOHN SMITH", "8") + std::string(300, 'x'), index_line("JOHN SMITH", "23")},
         "John Smith", true, 23},
        {"NUL hides no tail", {std::string("JOHN\0 SMITH", 11) + SEP + "a" + SEP + "b" + SEP + "4" + SEP + "c" + SEP}, "John",
         false, 0},
        {"name of 41 characters", {index_line(long_name, "6")}, long_name.c_str(), false, 0},
        {"caller's name too long for any line", {index_line(std::string(40, 'Q'), "6")}, too_long_caller.c_str(),
         false, 0},
        {"not in the index", {index_line("MARY JONES", "3")}, "John Smith", false, 0},
        {"empty index", {}, "John Smith", false, 0},
        {"negative account", {index_line("JOHN SMITH", "-4")}, "John Smith", true, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const std::string& l : c.lines) text += l + "\r\n";
        write("TB/USERFILE.NDX", text);
        game = GameState();
        std::strcpy(game.config.index_dir, "C:\\tb\\");
        door_copy_field(door_info.user_name, c.caller);
        bool found = false;
        EXPECT_EQ(tp_run([&] { found = game_find_account(); }), 256);
        EXPECT_EQ(found, c.found);
        if (c.found) {
            EXPECT_EQ(game.entry.account_no, c.account);
        }
    }
}

TEST_F(BankTest, MissingIndexEndsTheProgram) {
    std::strcpy(game.config.index_dir, "C:\\NOWHERE\\");
    EXPECT_EQ(tp_run([] { game_find_account(); }), 0);
    EXPECT_EQ(tp_console_out, "Cannot find USERFILE.NDX!\n");
    // A folder that was too long for the field is not searched elsewhere.
    write("USERFILE.NDX", index_line("JOHN SMITH", "17") + "\r\n");
    tp_console_out.clear();
    game = GameState();
    game.config.index_dir_long = true;
    EXPECT_EQ(tp_run([] { game_find_account(); }), 0);
    EXPECT_EQ(tp_console_out, "Cannot find USERFILE.NDX!\n");
    // The index in the current folder when the configuration names none.
    tp_console_out.clear();
    game = GameState();
    bool found = false;
    EXPECT_EQ(tp_run([&] { found = game_find_account(); }), 256);
    EXPECT_TRUE(found);
    EXPECT_EQ(game.entry.account_no, 17);
}

TEST_F(BankTest, AccountAndLimitFiles) {
    struct Case {
        const char* name;
        const char* account_text;  // nullptr: no file
        const char* limit_text;
        int16_t balance, limit;
        bool handler;
    } cases[] = {
        {"plain", "250\r\n", "500\r\n", 250, 500, true},
        {"text after the number", "250 minutes saved\r\n", "0\r\n", 250, 0, true},
        {"no line end", "42", nullptr, 42, 0, true},
        {"empty", "", "x\r\n", 0, 0, false},
        {"not a number", "lots\r\n", "300", 0, 300, false},
        {"zero", "0\r\n", "300", 0, 300, false},
        {"negative", "-7\r\n", "300", -7, 300, false},
        {"missing", nullptr, "300", 0, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/bank/17.DAT").c_str());
        unlink((dir + "/bank/MAXLIMIT.DAT").c_str());
        if (c.account_text) write("bank/17.DAT", c.account_text);
        if (c.limit_text) write("bank/MAXLIMIT.DAT", c.limit_text);
        tp_boot(TpOptions{.drive_c = dir});
        game = GameState();
        std::strcpy(game.config.bank_dir, "C:\\BANK\\");
        game.entry.account_no = 17;
        game_read_account();
        EXPECT_STREQ(game.account_path, "C:\\BANK\\17.dat");
        EXPECT_EQ(game.balance, c.balance);
        EXPECT_EQ(game.bank_limit, c.limit);
        EXPECT_EQ(game.save_installed, c.handler);
    }
}

TEST_F(BankTest, PathsThroughTheDriveTranslation) {
    write("Bank/17.DAT", "120\r\n");
    write("Bank/MAXLIMIT.dat", "400\r\n");
    for (const char* bank : {"C:\\BANK\\", "/bank/", "c:/BANK\\", "\\BANK\\"}) {
        SCOPED_TRACE(bank);
        game = GameState();
        std::strcpy(game.config.bank_dir, bank);
        game.entry.account_no = 17;
        game_read_account();
        EXPECT_EQ(game.balance, 120);
        EXPECT_EQ(game.bank_limit, 400);
    }
}

TEST_F(BankTest, PathsLongerThanTheLimitsAreRefused) {
    // 44 characters of folder: "17.dat" makes 50, one too many; "MAXLIMIT.DAT" too.
    std::string folder = "C:\\" + std::string(40, 'B') + "\\";  // 44 characters
    write(std::string(40, 'B') + "/17.DAT", "120\r\n");
    write(std::string(40, 'B') + "/1.DAT", "90\r\n");
    write(std::string(40, 'B') + "/MAXLIMIT.DAT", "400\r\n");
    write("17.DAT", "5\r\n");  // what a cut name might have found instead
    std::strcpy(game.config.bank_dir, folder.c_str());
    game.entry.account_no = 1;  // "1.dat": 49 characters, fits
    game_read_account();
    EXPECT_EQ(game.balance, 90);
    EXPECT_EQ(game.bank_limit, 0);  // its path would be 56 characters
    EXPECT_EQ(std::strlen(game.account_path), 49u);
    game = GameState();
    std::strcpy(game.config.bank_dir, folder.c_str());
    game.entry.account_no = 17;
    game_read_account();
    EXPECT_STREQ(game.account_path, "");
    EXPECT_EQ(game.balance, 0);
    EXPECT_FALSE(game.save_installed);
    game_write_balance();  // nothing to write to
    EXPECT_EQ(read(std::string(40, 'B') + "/17.DAT"), "120\r\n");
    EXPECT_EQ(read("17.DAT"), "5\r\n");
}

// A joined name over the limit is told with the host path it would have had, wherever it
// happens: the limit is never dropped without a word.
TEST_F(BankTest, NamesOverTheLimitAreTold) {
    std::vector<std::string> told;
    BankProblems saved = game_problems;
    game_problems = BankProblems{[](void* ctx, const char* text) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); },
                                 &told, 0};
    std::string folder = "C:\\" + std::string(36, 'B') + "\\";  // 40 characters: MAXLIMIT.DAT makes 52
    write(std::string(36, 'B') + "/MAXLIMIT.DAT", "400\r\n");
    std::strcpy(game.config.bank_dir, folder.c_str());
    game_read_limit();
    EXPECT_EQ(game.bank_limit, 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(folder + "MAXLIMIT.DAT is longer than 49 characters"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("no limit is used"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("/" + std::string(36, 'B') + "/MAXLIMIT.DAT)"), std::string::npos) << told[0];
    // The index's folder of 38 characters.
    told.clear();
    std::string index = "C:\\" + std::string(34, 'I') + "\\";
    std::strcpy(game.config.index_dir, index.c_str());
    char path[GAME_DIR_MAX + 1];
    EXPECT_EQ(game_search_index(path), -1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(index + "USERFILE.NDX is longer than 49 characters"), std::string::npos) << told[0];
    // The bank's check says the same of the limit and the index.
    told.clear();
    bank_check(game.config, &game_problems);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("MAXLIMIT.DAT is longer than 49"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find("USERFILE.NDX is longer than 49"), std::string::npos) << told[1];
    game_problems = saved;
}

// A stream of `left` bytes of '7' without a line end, counting the bytes taken from it.
struct Endless {
    size_t left, taken;
};
ssize_t endless_read(void* c, char* buf, size_t n) {
    Endless* e = static_cast<Endless*>(c);
    if (n > e->left) n = e->left;
    std::memset(buf, '7', n);
    e->left -= n;
    e->taken += n;
    return (ssize_t)n;
}

TEST(BankReadLine, ALineIsNotReadOnPastItsLimit) {
    Endless e = {size_t(256) << 20, 0};  // 256 MiB without a line end
    FILE* f = fopencookie(&e, "r", cookie_io_functions_t{endless_read, nullptr, nullptr, nullptr});
    ASSERT_NE(f, nullptr);
    char buf[BANK_NUMBER_LINE_MAX + 1];
    size_t len;
    bool cut;
    ASSERT_TRUE(bank_read_line(f, buf, sizeof buf, &len, &cut));
    EXPECT_EQ(len, (size_t)BANK_NUMBER_LINE_MAX);
    EXPECT_TRUE(cut);
    EXPECT_LE(e.taken, (size_t)BANK_LINE_LIMIT + 2 * BUFSIZ);
    std::fclose(f);
}

TEST_F(BankTest, BalanceIsWrittenAsOneLine) {
    write("BANK/17.DAT", "250 minutes saved\r\nsecond line\r\n");
    std::strcpy(game.config.bank_dir, "C:\\BANK\\");
    game.entry.account_no = 17;
    game_read_account();
    ASSERT_EQ(game.balance, 250);
    for (int16_t b : {(int16_t)0, (int16_t)7, (int16_t)32767, (int16_t)-3}) {
        game.balance = b;
        game_write_balance();
        EXPECT_EQ(read("BANK/17.DAT"), std::to_string(b) + "\r\n");
    }
}

int fail_errno;
long failing_write(int, const void*, size_t) {
    errno = fail_errno;
    return -1;
}
int failing_rename(const char*, const char*) {
    errno = EIO;
    return -1;
}
int failing_fsync(int) {
    errno = EIO;
    return -1;
}

TEST_F(BankTest, FailedRewriteKeepsTheOldBalance) {
    write("BANK/17.DAT", "250\r\n");
    std::strcpy(game.config.bank_dir, "C:\\BANK\\");
    game.entry.account_no = 17;
    game_read_account();
    game.balance = 12;
    fail_errno = ENOSPC;
    pc_sys.write = failing_write;
    game_write_balance();
    EXPECT_EQ(read("BANK/17.DAT"), "250\r\n");
    pc_sys_reset();
    pc_sys.rename = failing_rename;
    game_write_balance();
    EXPECT_EQ(read("BANK/17.DAT"), "250\r\n");
    pc_sys_reset();
    pc_sys.fsync = failing_fsync;
    game_write_balance();
    EXPECT_EQ(read("BANK/17.DAT"), "250\r\n");
    pc_sys_reset();
    // Only the account file is left in the folder: no temporary file stays behind.
    std::string listing;
    FILE* p = popen(("ls -A '" + dir + "/BANK'").c_str(), "r");
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) listing += buf;
    if (p) pclose(p);
    EXPECT_EQ(listing, "17.DAT\n");
    game_write_balance();
    EXPECT_EQ(read("BANK/17.DAT"), "12\r\n");
}

// What the door tells the sysop about its files: each problem once, with the host path,
// on DOS standard error; the caller's texts are not touched by it.
TEST_F(BankTest, ProblemsAreToldToTheSysopWithTheHostPath) {
    struct Case {
        const char* name;
        const char* cfg;  // nullptr: no qvbjcfg.dat
        std::string expect;
    } cases[] = {
        {"missing", nullptr, dir + "/qvbjcfg.dat cannot be opened"},
        {"empty", "", "qvbjcfg.dat holds 0 lines"},
        {"no trailing backslash", "C:\\BANK\r\nC:\\BANK\\\r\n", "qvbjcfg.dat line 1: folder `C:\\BANK` has no trailing backslash (" + dir + "/qvbjcfg.dat)"},
        {"text after a folder", "C:\\BANK\\ old\r\nC:\\BANK\\\r\n", "line 1: the folder ends at `C:\\BANK\\`; `old` after it"},
        {"largest bet out of range", "C:\\\r\nC:\\\r\n70000\r\n1\r\n", "line 3: largest bet 70000 is out of range (-32768 to 32767): no largest bet is used"},
        {"smallest bet below 1", "C:\\\r\nC:\\\r\n25\r\n-5\r\n", "line 4: smallest bet -5 is below 1: 1 is used"},
        {"a word for a bet", "C:\\\r\nC:\\\r\nlots\r\n", "line 3: largest bet `lots` is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/qvbjcfg.dat").c_str());
        if (c.cfg) write("qvbjcfg.dat", c.cfg);
        tp_console_err.clear();
        game = GameState();
        game_read_config();
        EXPECT_NE(tp_console_err.find(c.expect), std::string::npos) << tp_console_err;
        EXPECT_EQ(tp_console_err.substr(0, 2), "\xfe ");
    }
    // A sound file says nothing.
    write("qvbjcfg.dat", "C:\\TB\\\r\nC:\\BANK\\\r\n25\r\n0\r\n");
    tp_console_err.clear();
    game_read_config();
    EXPECT_EQ(tp_console_err, "");

    // The caller not in the index, told apart from an empty account.
    write("TB/USERFILE.NDX", index_line("MARY JONES", "3") + "\r\n");
    EXPECT_EQ(tp_run([] { game_find_account(); }), 256);
    EXPECT_NE(tp_console_err.find("JOHN SMITH is not in " + dir + "/TB/USERFILE.NDX"), std::string::npos) << tp_console_err;
    EXPECT_EQ(tp_console_out, "");
    tp_console_err.clear();
    unlink((dir + "/TB/USERFILE.NDX").c_str());
    EXPECT_EQ(tp_run([] { game_find_account(); }), 0);
    EXPECT_EQ(tp_console_out, "Cannot find USERFILE.NDX!\n");
    EXPECT_NE(tp_console_err.find("USERFILE.NDX cannot be opened: No such file or directory"), std::string::npos);

    // The account file missing, or holding no number.
    write("BANK/MAXLIMIT.DAT", "0\r\n");
    tp_console_err.clear();
    game.entry.account_no = 17;
    std::strcpy(game.entry.name, "JOHN SMITH");
    game_read_account();
    EXPECT_NE(tp_console_err.find("the account file of JOHN SMITH is missing: balance 0 (" + dir + "/BANK/17.dat)"),
              std::string::npos) << tp_console_err;
    write("BANK/17.dat", "lots\r\n");
    tp_console_err.clear();
    game_read_account();
    EXPECT_NE(tp_console_err.find("holds no number"), std::string::npos) << tp_console_err;
}

// A balance the door cannot hold is neither played wrapped nor written back smaller.
TEST_F(BankTest, BalanceBeyondSixteenBitsIsRefusedAndKept) {
    std::strcpy(game.config.bank_dir, "C:\\BANK\\");
    game.entry.account_no = 17;
    for (const char* text : {"70000\r\n", "40000\r\n", "-40000\r\n", "99999999999999\r\n"}) {
        SCOPED_TRACE(text);
        write("BANK/17.dat", text);
        tp_console_err.clear();
        game.account_state = GAME_ACCOUNT_OK;
        game.save_installed = false;
        game_read_account();
        EXPECT_EQ(game.account_state, GAME_ACCOUNT_OUT_OF_RANGE);
        EXPECT_EQ(game.balance, 0);
        EXPECT_FALSE(game.save_installed);
        EXPECT_NE(tp_console_err.find("out of range (-32768 to 32767)"), std::string::npos);
        EXPECT_EQ(read("BANK/17.dat"), text);
    }
    write("BANK/17.dat", "32767\r\n");
    write("BANK/MAXLIMIT.DAT", "70000\r\n");
    game.account_state = GAME_ACCOUNT_OK;
    game_read_account();
    EXPECT_EQ(game.account_state, GAME_ACCOUNT_OK);
    EXPECT_EQ(game.balance, 32767);
    EXPECT_EQ(game.bank_limit, 32767) << "a limit beyond 16 bits is the most the door can hold";
}

// A write that fails keeps the old file and is told to the sysop, never to the caller.
TEST_F(BankTest, FailedRewriteIsReported) {
    write("BANK/17.dat", "250\r\n");
    std::strcpy(game.config.bank_dir, "C:\\BANK\\");
    game.entry.account_no = 17;
    std::strcpy(game.entry.name, "JOHN SMITH");
    game_read_account();
    game.balance = 75;
    fail_errno = ENOSPC;
    pc_sys.write = failing_write;
    tp_console_err.clear();
    game_write_balance();
    pc_sys_reset();
    EXPECT_EQ(read("BANK/17.dat"), "250\r\n");
    EXPECT_EQ(tp_console_err, "\xfe the balance 75 of JOHN SMITH could not be written: No space left on device; the file "
                              "keeps its old balance (" + dir + "/BANK/17.dat)\n");
    EXPECT_EQ(tp_line[0].out, "") << "the caller is told nothing of it";
}

// The file's sync (the first) waits until the machine clock has passed the closing pause
// that follows the exit's start (5 s at most) and notes whether it did: a sync done before
// the pause would find the clock standing still. The folder's sync after it goes at once.
uint64_t exit_started_at;
int sync_beside_pause(int fd) {
    if (!tp_note.empty()) return ::fsync(fd);
    auto passed = [] { return __atomic_load_n(&tp_clock, __ATOMIC_RELAXED) >= exit_started_at + 1500000; };
    for (int i = 0; i < 5000 && !passed(); i++) usleep(1000);
    tp_note = passed() ? "the pause ran during the sync" : "the clock stood still";
    return ::fsync(fd);
}

// At the end of a call the balance's sync to the disk (most of a second on a loaded disk)
// goes on while the closing lines show, rather than lengthening the end by as much: the
// pause runs while the sync is under way, and the balance is on file once the program is gone.
TEST_F(BankTest, ClosingPauseRunsWhileTheBalanceIsSynced) {
    write("BANK/17.dat", "250\r\n");
    std::strcpy(game.config.bank_dir, "C:\\BANK\\");
    game.entry.account_no = 17;
    TpResult r = tp_fork([] {
        pc_atexit([] { pc_delay(1500); });  // the door's closing pause, after the balance handler
        game_read_account();               // installs the balance handler
        game.balance = 75;
        tp_note.clear();
        pc_sys.fsync = sync_beside_pause;
        exit_started_at = tp_clock;
        pc_exit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.note, "the pause ran during the sync");
    EXPECT_EQ(read("BANK/17.dat"), "75\r\n");
    EXPECT_NE(r.screen.find("Your Time Bank balance is 75 minutes!"), std::string::npos) << r.screen;
}

// Another program holding the account: the caller is turned away, and the file untouched.
TEST_F(BankTest, AccountHeldElsewhereIsInUse) {
    write("BANK/17.dat", "250\r\n");
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);  // so that the test's end, however it comes, ends the child too
        char c = pc_file_hold("C:\\BANK\\17.DAT", 0) >= 0 ? 'h' : 'x';
        (void)!::write(done[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(done[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    std::strcpy(game.config.bank_dir, "C:\\BANK\\");
    game.entry.account_no = 17;
    game_read_account();
    EXPECT_EQ(game.account_state, GAME_ACCOUNT_IN_USE);
    EXPECT_EQ(game.balance, 0);
    EXPECT_FALSE(game.save_installed);
    EXPECT_NE(tp_console_err.find("is held by another node or program"), std::string::npos);
    (void)!::write(go[1], "q", 1);
    waitpid(pid, nullptr, 0);
    game = GameState();
    std::strcpy(game.config.bank_dir, "C:\\BANK\\");
    game.entry.account_no = 17;
    game_read_account();
    EXPECT_EQ(game.account_state, GAME_ACCOUNT_OK);
    EXPECT_EQ(game.balance, 250);
}
}  // namespace

namespace {
// A child process holds a file as qvbj-bank does for a change, and lets it go after
// release_ms (or when the test ends).
struct HeldElsewhere {
    pid_t pid = -1;
    HeldElsewhere(const char* dos_name, unsigned release_ms) {
        int held[2];
        if (pipe(held) != 0) return;
        pid = fork();
        if (pid == 0) {
            char c = pc_file_hold(dos_name, 0) >= 0 ? 'h' : 'x';
            (void)!::write(held[1], &c, 1);
            usleep(release_ms * 1000);
            _exit(0);
        }
        char c = 0;
        if (::read(held[0], &c, 1) != 1 || c != 'h') pid = -1;
        close(held[0]);
        close(held[1]);
    }
    ~HeldElsewhere() {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
};

// qvbj-bank holds the index for a moment while it changes it: the door waits for that
// moment, as it waits for an account, instead of telling the caller there is no index.
TEST_F(BankTest, TheDoorWaitsBrieflyForAnIndexAnotherProgramHolds) {
    write("TB/USERFILE.NDX", index_line("JOHN SMITH", "17") + "\r\n");
    std::strcpy(game.config.index_dir, "C:\\TB\\");
    struct Case {
        const char* name;
        unsigned held_ms;
        bool found;
    } cases[] = {
        {"a moment", 150, true},
        {"longer than the door waits", 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldElsewhere other("C:\\TB\\USERFILE.NDX", c.held_ms);
        ASSERT_GT(other.pid, 0);
        tp_console_out.clear();
        tp_console_err.clear();
        bool found = false;
        EXPECT_EQ(tp_run([&] { found = game_find_account(); }), c.found ? 256 : 0);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(tp_console_out, c.found ? "" : "Cannot find USERFILE.NDX!\n");
        if (!c.found) {
            EXPECT_NE(tp_console_err.find("USERFILE.NDX cannot be opened: held by another program"), std::string::npos)
                << tp_console_err;
        }
    }
}

// An account file that is a symbolic link leads to another holder's file or out of the
// bank: it is neither played on nor written through.
TEST_F(BankTest, AnAccountFileThatIsASymbolicLinkIsRefused) {
    write("BANK/23.dat", "400\r\n");
    write("notes.txt", "the sysop's notes\r\n");
    for (const char* target : {"23.dat", "../notes.txt"}) {
        SCOPED_TRACE(target);
        unlink((dir + "/BANK/17.dat").c_str());
        ASSERT_EQ(symlink(target, (dir + "/BANK/17.dat").c_str()), 0);
        game = GameState();
        std::strcpy(game.config.bank_dir, "C:\\BANK\\");
        std::strcpy(game.entry.name, "JOHN SMITH");
        game.entry.account_no = 17;
        tp_console_err.clear();
        game_read_account();
        EXPECT_EQ(game.account_state, GAME_ACCOUNT_UNREADABLE);
        EXPECT_EQ(game.balance, 0);
        EXPECT_FALSE(game.save_installed);
        EXPECT_NE(tp_console_err.find(dir + "/BANK/17.dat is a symbolic link, not an account file of its own: JOHN SMITH is "
                                            "told the account is EMPTY"),
                  std::string::npos) << tp_console_err;
        // Even a write asked for is not made through it.
        game.balance = 9;
        game_write_balance();
        EXPECT_EQ(read("BANK/23.dat"), "400\r\n");
        EXPECT_EQ(read("notes.txt"), "the sysop's notes\r\n");
        EXPECT_NE(tp_console_err.find("could not be written: the account file is a symbolic link"), std::string::npos)
            << tp_console_err;
    }
}
}  // namespace

namespace {
// A FIFO where the door looks for a file is told to the sysop as what it is.
TEST_F(BankTest, AFifoInPlaceOfABankFileIsNamedAsNotARegularFile) {
    struct Case {
        const char* name;
        const char* fifo;
        const char* says;
    } cases[] = {
        {"the index", "BANK/USERFILE.NDX", "USERFILE.NDX cannot be opened: not a regular file"},
        {"the limit file", "BANK/MAXLIMIT.DAT", "MAXLIMIT.DAT cannot be read: not a regular file"},
        {"the account file", "BANK/17.dat", "17.dat cannot be read: not a regular file: balance 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("BANK/USERFILE.NDX", index_line("JOHN SMITH", "17") + "\r\n");
        write("BANK/MAXLIMIT.DAT", "500\r\n");
        write("BANK/17.dat", "250\r\n");
        unlink((dir + "/" + c.fifo).c_str());
        ASSERT_EQ(mkfifo((dir + "/" + c.fifo).c_str(), 0666), 0);
        game = GameState();
        std::strcpy(game.config.index_dir, "C:\\BANK\\");
        std::strcpy(game.config.bank_dir, "C:\\BANK\\");
        tp_console_err.clear();
        tp_run([] {
            if (game_find_account()) game_read_account();
        });
        EXPECT_NE(tp_console_err.find(c.says), std::string::npos) << tp_console_err;
        EXPECT_EQ(tp_console_err.find("Permission denied"), std::string::npos) << tp_console_err;
        EXPECT_EQ(tp_console_err.find("no permission"), std::string::npos) << tp_console_err;
        unlink((dir + "/" + c.fifo).c_str());
    }
}
}  // namespace
