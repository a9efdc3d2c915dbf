// Tests of the time bank store on a scratch drive C:, with nothing above the PC: qvbjcfg.dat,
// the lines of USERFILE.NDX, the number files, the names it joins, and the files it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "store/bank.h"
#include "tests/testbank.h"
#include "tests/testpc.h"

namespace {

const std::string& SEP = TB_SEP;
const auto index_line = tb_index_line;

// The fixture's `dir` is the host folder behind drive C:, so a test removes or writes a file by
// host path and hands the store its DOS name.
struct StoreTest : TbBankFolder {
    StoreTest() : TbBankFolder("store") {}
};

TEST_F(StoreTest, ConfigurationFile) {
    // 3 + 45 + 1 = 49 characters, exactly GAME_DIR_MAX, so this folder is kept whole; d50 below
    // has one D more and must be refused, not cut.
    const std::string d49 = "C:\\" + std::string(45, 'D') + "\\";  // 49 characters
    const std::string d50 = "C:\\" + std::string(46, 'D') + "\\";
    struct Case {
        const char* name;
        std::string text;
        std::string index_dir, bank_dir;
        int16_t max_bet, min_bet;
        bool index_long, bank_long;
    } cases[] = {
        {"plain", "C:\\TB\\\r\nC:\\BANK\\\r\n25\r\n2\r\n", "C:\\TB\\", "C:\\BANK\\", 25, 2, false, false},
        {"bare line feeds", "C:\\TB\\\nC:\\BANK\\\n10\n3\n", "C:\\TB\\", "C:\\BANK\\", 10, 3, false, false},
        {"blank ends a folder", "C:\\TB\\ index\r\nC:\\BANK\\\tbank\r\n 30 minutes\r\n  +4\r\n", "C:\\TB\\", "C:\\BANK\\",
         30, 4, false, false},
        {"byte from 128 ends a folder", "C:\\T\xe9" "B\\\r\nC:\\B\x7f\r\n5\r\n5\r\n", "C:\\T", "C:\\B\x7f", 5, 5, false,
         false},
        {"min 0 becomes 1", "A\\\r\nB\\\r\n25\r\n0\r\n", "A\\", "B\\", 25, 1, false, false},
        {"lines 3 and 4 missing", "A\\\r\nB\\\r\n", "A\\", "B\\", 0, 1, false, false},
        {"words for numbers", "A\\\r\nB\\\r\nlots\r\nfew\r\n", "A\\", "B\\", 0, 1, false, false},
        // Numbers beyond 16 bits are refused, never wrapped (65561 once became 25); a
        // smallest bet below 1 is 1, as 0 is.
        {"beyond 16 bits", "A\\\r\nB\\\r\n65561\r\n70000\r\n", "A\\", "B\\", 0, 1, false, false},
        {"negative smallest bet", "A\\\r\nB\\\r\n70000\r\n-5\r\n", "A\\", "B\\", 0, 1, false, false},
        {"16-bit ends", "A\\\r\nB\\\r\n32767\r\n-1\r\n", "A\\", "B\\", 32767, 1, false, false},
        {"trailing blanks of folders", "C:\\TB\\  \t\r\nC:\\BANK\\ \r\n25\r\n2\r\n", "C:\\TB\\", "C:\\BANK\\", 25, 2,
         false, false},
        {"byte-order mark", "\xef\xbb\xbf" "C:\\TB\\\r\nC:\\BANK\\\r\n25\r\n2\r\n", "C:\\TB\\", "C:\\BANK\\", 25,
         2, false, false},
        {"empty lines: current folder", "\r\n\r\n25\r\n1\r\n", "", "", 25, 1, false, false},
        {"49 characters fit", d49 + "\r\n" + d49 + "\r\n1\r\n1\r\n", d49, d49, 1, 1, false, false},
        {"50 characters are refused", d50 + "\r\n" + d49 + "\r\n1\r\n1\r\n", "", d49, 1, 1, true, false},
        // A line longer than the 126 characters read is one line: its rest is not line 2.
        {"long line", std::string(300, 'X') + "\r\nB\\\r\n7\r\n8\r\n", "", "B\\", 7, 8, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("qvbjcfg.dat", c.text);
        GameConfig cfg;
        // Without a BankProblems every bank_problem call returns at once, so the values and flags
        // must come out right even when nobody listens to the complaints.
        EXPECT_TRUE(bank_read_config("qvbjcfg.dat", &cfg, nullptr));
        EXPECT_EQ(cfg.index_dir, c.index_dir);
        EXPECT_EQ(cfg.bank_dir, c.bank_dir);
        EXPECT_EQ(cfg.max_bet, c.max_bet);
        EXPECT_EQ(cfg.min_bet, c.min_bet);
        // A refused folder and an empty line both leave the text empty. Only this flag tells them
        // apart, and bank_join relies on it: an empty folder means the current one, a flagged one
        // is never used.
        EXPECT_EQ(cfg.index_dir_long, c.index_long);
        EXPECT_EQ(cfg.bank_dir_long, c.bank_long);
    }
    unlink((dir + "/qvbjcfg.dat").c_str());
    GameConfig cfg;
    // The old text must be gone afterwards: bank_read_config resets the whole struct before it
    // tries to open the file, so a failed read leaves the defaults and not the previous settings.
    std::strcpy(cfg.index_dir, "junk");
    // With no report function the text is dropped, but count still rises.
    BankProblems p = {nullptr, nullptr, 0};
    EXPECT_FALSE(bank_read_config("qvbjcfg.dat", &cfg, &p));
    // Exactly one problem: the failed open returns before the checks for missing lines, which
    // would otherwise add their own.
    EXPECT_EQ(p.count, 1);
    EXPECT_STREQ(cfg.index_dir, "");
    EXPECT_STREQ(cfg.bank_dir, "");
    EXPECT_EQ(cfg.max_bet, 0);
    EXPECT_EQ(cfg.min_bet, 1);
}


// All the cases are lines of one file read in a single pass, so the test also shows that a
// malformed line is handed over with its reason and does not stop the lines after it from being
// read.
TEST_F(StoreTest, IndexLines) {
    struct Case {
        const char* name;
        std::string line;
        const char* why;  // nullptr: well-formed
        int32_t account;
    } cases[] = {
        {"well-formed", index_line("JOHN SMITH", "17"), nullptr, 17},
        {"number with text", index_line("JOHN SMITH", " 17 (old)"), nullptr, 17},
        {"negative number", index_line("JOHN SMITH", "-4"), nullptr, -4},
        {"no separator", "JOHN SMITH", "the line has no separator (byte 179)", 0},
        {"four fields", "JOHN SMITH" + SEP + "x" + SEP + "y" + SEP + "5", "the line has fewer than five fields", 0},
        {"empty field 2", "JOHN SMITH" + SEP + SEP + "y" + SEP + "5" + SEP + "z" + SEP, "field 2 is empty", 0},
        {"empty field 4", "JOHN SMITH" + SEP + "x" + SEP + "y" + SEP + SEP + "z" + SEP,
         "field 4 (the account number) is empty", 0},
        {"word for a number", index_line("JOHN SMITH", "abc"), "field 4 holds no account number", 0},
        {"number beyond 16 bits", index_line("JOHN SMITH", "70000"),
         "the account number in field 4 is out of range (-32768 to 32767)", 0},
        {"NUL", std::string("JOHN\0SMITH", 10) + SEP + "a" + SEP + "b" + SEP + "4" + SEP + "c" + SEP,
         "the line holds a NUL byte", 0},
        {"name of 41", index_line(std::string(41, 'Q'), "6"), "the name is longer than 40 characters", 0},
        {"too long", index_line("JOHN SMITH", "8") + std::string(300, 'x'), "the line is longer than 255 characters", 0},
    };
    std::string text;
    for (const Case& c : cases) text += c.line + "\r\n";
    write("USERFILE.NDX", text);
    BankIndex ix;
    ASSERT_TRUE(bank_index_open(&ix, "C:\\USERFILE.NDX"));
    BankEntry e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bank_index_next(&ix, &e));
        // A null why becomes an empty string on both sides, so well-formed and malformed lines go
        // through the same comparison and a std::string is never built from null.
        EXPECT_EQ(e.why ? std::string(e.why) : "", c.why ? c.why : "");
        if (!c.why) {
            // The field can be compared as a plain C string because bank_parse_line put a NUL in
            // place of each separator.
            EXPECT_STREQ(bank_field(e, 0), "JOHN SMITH");
            EXPECT_EQ(e.account.value, c.account);
        }
    }
    EXPECT_FALSE(bank_index_next(&ix, &e));
    // At the end of the file bank_index_next returns before it counts or parses, so e still holds
    // the last line. Its number equals the number of cases only if the overlong line was counted
    // once, its dropped rest not being taken for a further line.
    EXPECT_EQ(e.line_no, (int32_t)(sizeof cases / sizeof cases[0]));
    bank_index_close(&ix);
}

// The index held for a moment again and again (qvbj-bank tools one after another): an open
// that waits gets it between two holds, however the holds fall, and never takes a
// moment's hold for a refusal.
TEST_F(StoreTest, AnIndexHeldAgainAndAgainIsWaitedForAndOpened) {
    write("USERFILE.NDX", index_line("JOHN SMITH", "17") + "\r\n");
    // The child sends one byte through this pipe when it runs, so the parent does not spend its
    // first opens on an index that nobody holds yet.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        (void)!::write(ready[1], "r", 1);
        // The child never leaves this loop, so it cannot run on into the rest of the test; the
        // parent ends it with a signal.
        for (unsigned i = 0;; i++) {
            int h = pc_file_hold("C:\\USERFILE.NDX", 1000);
            // Holds ask for 2000 to 3800 microseconds and the gaps below for 0 to 400. The cycles
            // of 7 and 5 differ, so the pattern repeats only after 35 rounds and the 10 ms polling
            // of bank_index_open meets holds at changing moments.
            usleep(2000 + i % 7 * 300);
            pc_file_release(h);
            usleep(i % 5 * 100);
        }
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Refusals are counted and not asserted on the spot, so all 300 opens are tried and the child
    // is stopped before the verdict.
    int refused = 0;
    std::string why;
    for (int i = 0; i < 300; i++) {
        BankIndex ix;
        if (!bank_index_open(&ix, "C:\\USERFILE.NDX", BANK_HOLD_WAIT_MS)) {
            refused++;
            // bank_index_open puts the errno of the refused open back before it gives up, so it
            // must be read here before another call can change it.
            why = std::strerror(errno);
            continue;
        }
        BankEntry e;
        EXPECT_TRUE(bank_index_next(&ix, &e));
        bank_index_close(&ix);
        usleep(1000 + i % 3 * 500);  // the holder's turn
    }
    // waitpid collects the killed child, so no dead process is left behind for later tests.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(refused, 0) << "the last refusal: " << why;
}

TEST_F(StoreTest, NumberFiles) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        BankFileState state;
        bool digits, in_range;
        int32_t value;
    } cases[] = {
        {"plain", "250\r\n", BANK_FILE_READ, true, true, 250},
        {"text after the number", "250 minutes saved\r\nsecond line\r\n", BANK_FILE_READ, true, true, 250},
        {"no line end", "42", BANK_FILE_READ, true, true, 42},
        {"empty", "", BANK_FILE_READ, false, true, 0},
        {"not a number", "lots\r\n", BANK_FILE_READ, false, true, 0},
        {"negative", "-7\r\n", BANK_FILE_READ, true, true, -7},
        {"beyond 16 bits", "70000\r\n", BANK_FILE_READ, true, false, 70000},
        {"byte-order mark", "\xef\xbb\xbf" "12\r\n", BANK_FILE_READ, true, true, 12},
        {"missing", nullptr, BANK_FILE_MISSING, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file; the missing case depends on this, as it writes
        // nothing.
        unlink((dir + "/BANK/17.DAT").c_str());
        if (c.text) write("BANK/17.DAT", c.text);
        BankNumber n;
        // The name is asked for with a small .dat, as bank_account_path builds it, while the file
        // on the host is 17.DAT: the lookup must not depend on case.
        EXPECT_EQ(bank_read_number_file("C:\\BANK\\17.dat", PC_SH_COMPAT, &n), c.state);
        // digits is what separates an empty or wordy file from one that holds 0, since value is 0
        // for both.
        EXPECT_EQ(n.digits, c.digits);
        // in_range stays true when there is no number, because 0 fits 16 bits. Code that needs a
        // usable number has to test digits as well, as bank_check does.
        EXPECT_EQ(n.in_range, c.in_range);
        // 70000 is kept exactly although it is out of range, so that a message can name what the
        // file holds.
        EXPECT_EQ(n.value, c.value);
    }
}

TEST_F(StoreTest, JoinedNamesThatWouldNotFitAreRefused) {
    GameConfig cfg = {};
    const std::string folder = "C:\\" + std::string(40, 'B') + "\\";  // 44 characters
    std::strcpy(cfg.bank_dir, folder.c_str());
    char out[GAME_DIR_MAX + 1];
    EXPECT_TRUE(bank_account_path(out, cfg, 1));  // "1.dat": 49 characters
    EXPECT_EQ(std::string(out), folder + "1.dat");
    // "17.dat" is one character longer than "1.dat": 44 + 6 = 50, one over GAME_DIR_MAX.
    EXPECT_FALSE(bank_account_path(out, cfg, 17));
    // bank_join empties out before its checks, so the path of account 1 from the call above cannot
    // be opened by mistake for account 17.
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(bank_join(out, cfg.bank_dir, false, "MAXLIMIT.DAT"));
    // "C:\MAXLIMIT.DAT" would fit with its 15 characters; the flag alone causes the refusal.
    EXPECT_FALSE(bank_join(out, "C:\\", true, "MAXLIMIT.DAT")) << "a folder that was cut is never used";
    std::strcpy(cfg.bank_dir, "C:\\BANK\\");
    // The last case is the edge of bank_decimal: INT32_MIN has no positive counterpart in 32 bits,
    // so the digits are taken from an unsigned negation, 2147483648. With its sign, ".dat" and the
    // NUL the name takes exactly the 16 bytes bank_account_path sets aside.
    struct Case {
        int32_t account;
        const char* path;
    } cases[] = {{-4, "C:\\BANK\\-4.dat"},         {0, "C:\\BANK\\0.dat"},
                 {10, "C:\\BANK\\10.dat"},          {32767, "C:\\BANK\\32767.dat"},
                 {-32768, "C:\\BANK\\-32768.dat"},  {INT32_MIN, "C:\\BANK\\-2147483648.dat"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(bank_account_path(out, cfg, c.account)) << c.account;
        EXPECT_STREQ(out, c.path);
    }
}

// Lines read into a small buffer: what fits is kept, the rest of the line dropped and told,
// the next call goes on at the next line, and the end of the stream reads nothing.
TEST_F(StoreTest, LinesAreReadUpToTheBuffer) {
    struct Read {
        bool any;
        const char* text;
        bool cut;
    };
    struct Case {
        const char* what;
        std::string bytes;
        size_t size;
        std::vector<Read> reads;  // then a read of nothing
    } cases[] = {
        {"empty file", "", 8, {}},
        {"one line", "abc\n", 8, {{true, "abc", false}}},
        {"no line feed at the end", "abc", 8, {{true, "abc", false}}},
        {"empty lines", "\n\nx", 8, {{true, "", false}, {true, "", false}, {true, "x", false}}},
        {"exactly fits", "abcdefg\nz\n", 8, {{true, "abcdefg", false}, {true, "z", false}}},
        {"one too many", "abcdefgh\nz\n", 8, {{true, "abcdefg", true}, {true, "z", false}}},
        {"one too many at the end", "abcdefgh", 8, {{true, "abcdefg", true}}},
        {"much too long", std::string(100, 'q') + "\nz", 8, {{true, "qqqqqqq", true}, {true, "z", false}}},
        {"room for nothing", "x\n\ny", 1, {{true, "", true}, {true, "", false}, {true, "", true}}},
    };
    for (const Case& c : cases) {
        write("lines.txt", c.bytes);
        FILE* f = pc_fopen("LINES.TXT", "rb");
        ASSERT_NE(f, nullptr);
        // One read more than the list holds, to check that the end of the stream gives false and
        // an empty text.
        for (size_t i = 0; i <= c.reads.size(); i++) {
            SCOPED_TRACE(std::string(c.what) + ", read " + std::to_string(i + 1));
            char buf[16];
            // The filler shows any byte written past c.size; buf is larger than every size used,
            // so looking there stays inside the array.
            std::memset(buf, 'Z', sizeof buf);
            // Start values no read here should leave standing: each call must set all three
            // results, the one at the end of the stream included.
            size_t len = 99;
            bool cut = true, ended = true;
            // With size 8, seven characters fit beside the NUL. After "abcdefg" the next byte
            // decides: a line feed ends the line with cut false, while an "h" is dropped and sets
            // cut.
            bool any = bank_read_line(f, buf, c.size, &len, &cut, &ended);
            Read want = i < c.reads.size() ? c.reads[i] : Read{false, "", false};
            EXPECT_EQ(any, want.any);
            EXPECT_STREQ(buf, want.text);
            EXPECT_EQ(len, std::strlen(want.text));
            EXPECT_EQ(cut, want.cut);
            EXPECT_FALSE(ended);
            EXPECT_EQ(buf[c.size], 'Z') << "nothing written beyond the buffer";
        }
        std::fclose(f);
    }
}

// bank_check passes a buffer of just 50 bytes, so a longer source must be cut to 49 characters and
// a NUL.
TEST_F(StoreTest, UpcaseChangesOnlyLettersAndNeverOverruns) {
    char out[60];
    std::memset(out, 'Z', sizeof out);
    game_upcase("john smith-\xe9 o'neil 3", out);
    EXPECT_STREQ(out, "JOHN SMITH-\xe9 O'NEIL 3");
    std::memset(out, 'Z', sizeof out);
    std::string longer(80, 'a');
    game_upcase(longer.c_str(), out);
    EXPECT_EQ(std::string(out), std::string(49, 'A'));
    // Index 49 holds the NUL, so 50 is the first byte beyond the target and must keep its filler.
    EXPECT_EQ(out[50], 'Z');
}
}  // namespace
