// File display: page prompts, nonstop, stop, and DOS text-mode reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tests/testdoor.h"

namespace {
const std::string PLAIN = "<N>onstop or <ENTER> for more? ";
const std::string PLAIN_ERASE = "\r" + std::string(31, ' ') + "\r";
const std::string STOP = "<S>top, <N>onstop or <ENTER> for more? ";
const std::string STOP_ERASE = "\r" + std::string(39, ' ') + "\r";

class DisplayTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = tp_scratch_dir("display");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(boot());
    }
    // A fresh machine on the same drive C:, a remote call.
    bool boot() {
        TpOptions o;
        o.drive_c = dir;
        return door_test_boot(o) && door_test_remote();
    }
    void TearDown() override {
        comm_close();
        if (!tp_remove_tree(dir)) ADD_FAILURE() << "cleanup";
    }
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(tp_write_file(dir + "/" + name, text));
    }
    static std::string lines(int n, const char* end = "\n") {
        std::string s;
        for (int i = 1; i <= n; i++) s += "L" + std::to_string(i) + end;
        return s;
    }
    static std::string sent(int n) {  // n lines as the caller receives them
        std::string s;
        for (int i = 1; i <= n; i++) s += "L" + std::to_string(i) + "\n\r";
        return s;
    }
    static size_t count(const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
        return n;
    }
};

TEST_F(DisplayTest, PromptAfterExactly22Lines) {
    write("t22.txt", lines(22));
    tp_keys("x\r");  // x is ignored at the prompt
    EXPECT_EQ(tp_run([] { door_display_file("C:\\T22.TXT"); }), 256);
    EXPECT_EQ(tp_line[0].out, sent(22) + PLAIN + PLAIN_ERASE);
}

TEST_F(DisplayTest, NonstopForTheRestOfTheFileOnly) {
    write("t50.txt", lines(50));
    tp_keys("n");
    tp_run([] { door_display_file("C:\\t50.txt"); });
    EXPECT_EQ(tp_line[0].out, sent(22) + PLAIN + PLAIN_ERASE + sent(50).substr(sent(22).size()));
    // the next listing prompts again
    tp_line[0].out.clear();
    tp_keys("\r\r");
    tp_run([] { door_display_file("C:\\t50.txt"); });
    EXPECT_EQ(count(tp_line[0].out, PLAIN), 2u);
}

TEST_F(DisplayTest, CrLfAndLfLookTheSame) {
    write("lf.txt", lines(5));
    write("crlf.txt", lines(5, "\r\n"));
    tp_run([] { door_display_file("C:\\LF.TXT"); });
    std::string lf_out = tp_line[0].out, lf_screen = tp_screen();
    ASSERT_TRUE(boot());
    tp_run([] { door_display_file("C:\\CRLF.TXT"); });
    EXPECT_EQ(tp_line[0].out, lf_out);
    EXPECT_EQ(tp_screen(), lf_screen);
    EXPECT_EQ(lf_out, sent(5));
}

TEST_F(DisplayTest, CtrlZEndsTheFile) {
    write("z.txt", "before\n\x1a" "after\n");
    tp_run([] { door_display_file("C:\\Z.TXT"); });
    EXPECT_EQ(tp_line[0].out, "before\n\r");
}

TEST_F(DisplayTest, EscapeSequencesPassThrough) {
    write("a.ans", "\x1b[1;31mRed\x1b[0m\n");
    tp_run([] { door_display_file("C:\\A.ANS"); });
    EXPECT_EQ(tp_line[0].out, "\x1b[1;31mRed\x1b[0m\n\r");
    EXPECT_EQ(tp_attr(1, 1), 0x0C);
}

TEST_F(DisplayTest, MissingFileShowsNothing) {
    EXPECT_EQ(tp_run([] { door_display_file("C:\\NONE.TXT"); }), 256);
    EXPECT_EQ(tp_run([] { door_display_file_stoppable("C:\\NONE.TXT"); }), 256);
    EXPECT_EQ(tp_line[0].out, "");
}

TEST_F(DisplayTest, WaitingBlankStopsAfterTheFirstCharacter) {
    write("t50.txt", lines(50));
    tp_keys(" ");
    EXPECT_EQ(tp_run([] { door_display_file_stoppable("C:\\T50.TXT"); }), 256);
    EXPECT_EQ(tp_line[0].out, "L\n\r\x1b[0;37;40m");
}

TEST_F(DisplayTest, StoppablePrompt) {
    write("t50.txt", lines(50));
    tp_line[0].script.push_back({STOP, "s"});
    tp_run([] { door_display_file_stoppable("C:\\T50.TXT"); });
    EXPECT_EQ(tp_line[0].out, sent(22) + STOP + STOP_ERASE);

    ASSERT_TRUE(boot());
    tp_line[0].script.push_back({STOP, "N"});
    tp_run([] { door_display_file_stoppable("C:\\T50.TXT"); });
    EXPECT_EQ(tp_line[0].out, sent(22) + STOP + STOP_ERASE + sent(50).substr(sent(22).size()));
}

// A file far longer than one read of the stream, with its page ends, CRs and sequences
// falling anywhere in those reads: the caller gets every line (CRs dropped, LF CR) with a
// prompt after each 22, and the screen ends as the file's last lines drawn in order.
TEST_F(DisplayTest, LongFileEveryPageAndByte) {
    std::string file, want;
    int shown = 0;
    for (int i = 1; i <= 400; i++) {
        std::string line = "\x1b[0;" + std::to_string(31 + i % 7) + "m" + std::string((size_t)(i * 37 % 79), (char)(0xB0 + i % 40)) +
                           "\x1b[1;3" + std::to_string(i % 8) + "mL" + std::to_string(i);
        file += line + (i % 3 ? "\r\n" : "\n");
        want += line + "\n\r";
        if (++shown == 22) {
            shown = 0;
            want += PLAIN + PLAIN_ERASE;
        }
    }
    write("long.ans", file + "\x1a" + "not shown\n");
    for (int i = 0; i < 400 / 22; i++) tp_line[0].script.push_back({PLAIN, "\r"});
    EXPECT_EQ(tp_run([] { door_display_file("C:\\LONG.ANS"); }), 256);
    EXPECT_TRUE(tp_line[0].out == want) << "caller's bytes differ; first at "
                                        << std::mismatch(want.begin(), want.end(), tp_line[0].out.begin()).first - want.begin();
    EXPECT_EQ(door_test_text(22, 1, 31), std::string(400 * 37 % 79, (char)(0xB0 + 400 % 40)) + "L400");
}

// A caller who hangs up early in a long file: the rest is still shown on the local screen,
// none of it sent, and the door is done with it at once instead of waiting a moment between
// its bytes.
TEST_F(DisplayTest, HangUpMidFile) {
    std::string file, first;
    for (int i = 1; i <= 21; i++) {
        std::string line;
        for (int k = 0; k < 60; k++) line += "\x1b[1;3" + std::to_string(k % 8) + "m" + (char)('a' + k % 26);
        file += line + " line " + std::to_string(i) + "\n";
        if (i == 1) first = line + " line 1\n\r";
    }
    write("hup.ans", file);
    tp_line[0].script.push_back({first, "", true});
    uint64_t start = tp_clock;
    EXPECT_EQ(tp_run([] { door_display_file("C:\\HUP.ANS"); }), 256);
    EXPECT_EQ(tp_line[0].out, first);
    EXPECT_EQ(door_test_text(21, 61, 8), " line 21");
    EXPECT_LT(tp_clock - start, 100000u) << "virtual microseconds spent on the rest of the file";
}

TEST_F(DisplayTest, SpaceStopsOtherKeysAreDropped) {
    write("t50.txt", lines(50));
    tp_line[0].script.push_back({"L3\n\r", "q"});   // dropped, the listing goes on
    tp_line[0].script.push_back({"L5\n\r", " "});
    tp_run([] { door_display_file_stoppable("C:\\T50.TXT"); });
    const std::string& out = tp_line[0].out;
    EXPECT_EQ(out.substr(0, sent(5).size()), sent(5));
    EXPECT_EQ(out.substr(out.size() - 12), "\n\r\x1b[0;37;40m");
    EXPECT_EQ(out.find("L7"), std::string::npos);
}
}  // namespace
