// Door input: keys from both sides, and the limits of a call on the virtual clock.
#include <gtest/gtest.h>

#include "tests/testdoor.h"

namespace {
const uint64_t S = 1000000;  // one second of machine time

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { DOOR_TEST_BOOT(); }
    void TearDown() override { comm_close(); }
    static bool boot_at(long clock_start) {
        TpOptions o;
        o.clock_start = clock_start;
        return door_test_boot(o);
    }
};

// Idle waits for three idle periods and the pause: the machine is told when each period
// ends, and a wait lasts until then.
const int WAITS_FOR_THREE_PERIODS = 8;

// How a wait ended: exit code (256 if it returned), and the key it returned.
struct Wait {
    int code;
    int key;
};
Wait wait_key() {
    int key = -1;
    int code = tp_run([&] { key = door_getch(); });
    return Wait{code, key};
}

TEST_F(InputTest, ThreeIdlePeriodsEndTheCall) {
    DOOR_TEST_REMOTE();
    Wait w = wait_key();
    EXPECT_EQ(w.code, 0);
    // 3 x 61 s, then the one-second pause
    EXPECT_GE(tp_clock, 184 * S);
    EXPECT_LT(tp_clock, 185 * S);
    EXPECT_EQ(tp_line[0].out, "\x1b[0;1;33;40m\n\rKeyboard input time has expired!\n\r");
    // The machine was told when each period ends: it slept through them, not once a second.
    EXPECT_LE(tp_waits, WAITS_FOR_THREE_PERIODS);
}

// After a key the wait for the next asks the line once it has something (the machine's
// wait ends for it), not at every poll in between.
TEST_F(InputTest, TheNextKeyIsWaitedForNotPolledFor) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        TpOptions o;
        o.fossil = fossil;
        ASSERT_TRUE(door_test_boot(o));
        DOOR_TEST_REMOTE();
        tp_line[0].in = "a";
        tp_line[0].later = "b";
        tp_line[0].every_us = S;
        tp_line[0].next_at = S;
        EXPECT_EQ(wait_key().key, 'a');
        int reads = tp_line[0].reads, waits = tp_waits;
        EXPECT_EQ(wait_key().key, 'b');
        EXPECT_LE(tp_line[0].reads - reads, 2);
        EXPECT_LE(tp_waits - waits, 2);
        EXPECT_GE(tp_clock, S);
        comm_close();
    }
}

TEST_F(InputTest, IdleAcrossMidnight) {
    ASSERT_TRUE(boot_at(23 * 3600 + 59 * 60 + 10));
    door_info.minutes_left = 10;
    Wait w = wait_key();
    EXPECT_EQ(w.code, 0);
    EXPECT_GE(tp_clock, 184 * S);
    EXPECT_LT(tp_clock, 185 * S);
    EXPECT_NE(tp_screen().find("Keyboard input time has expired!"), std::string::npos);
    EXPECT_LE(tp_waits, WAITS_FOR_THREE_PERIODS);
}

TEST_F(InputTest, TimeUsedUp) {
    door_info.minutes_left = 1;
    Wait w = wait_key();
    EXPECT_EQ(w.code, 0);
    EXPECT_GE(tp_clock, 61 * S);  // 60 s on the door clock, then the pause
    EXPECT_LT(tp_clock, 62 * S);
    EXPECT_NE(tp_screen().find("Sorry, your time has expired!"), std::string::npos);
    EXPECT_EQ(scr_fg, 14);
    EXPECT_LE(tp_waits, 4);  // the time used up is a deadline the machine was told too
}

TEST_F(InputTest, KeyAlreadyWaitingIsReturnedDespiteNoTimeLeft) {
    door_info.minutes_left = 0;
    tp_keys("q");
    Wait w = wait_key();
    EXPECT_EQ(w.code, 256);
    EXPECT_EQ(w.key, 'q');
}

TEST_F(InputTest, CarrierLost) {
    DOOR_TEST_REMOTE();
    tp_line[0].dcd = false;
    EXPECT_EQ(wait_key().code, 0);
    EXPECT_EQ(tp_line[0].out, "");
    EXPECT_LT(tp_clock, S);

    // a key that is waiting is still returned; the next wait ends at once
    ASSERT_TRUE(door_test_boot());
    DOOR_TEST_REMOTE();
    tp_line[0].in = "k";
    tp_line[0].drop_on_empty = true;
    Wait w = wait_key();
    EXPECT_EQ(w.code, 256);
    EXPECT_EQ(w.key, 'k');
    EXPECT_EQ(wait_key().code, 0);
    EXPECT_LT(tp_clock, S);
}

TEST_F(InputTest, LocalCallIgnoresCarrier) {
    tp_line[0].dcd = false;
    tp_key_after("Time On  :   1", 'k');
    Wait w = wait_key();
    EXPECT_EQ(w.code, 256);
    EXPECT_EQ(w.key, 'k');
}

TEST_F(InputTest, SysopKeyRestartsTheWait) {
    // F7 once the first idle minute has been counted: the wait starts over with a fresh
    // count, so it ends 61 + 183 s after the start.
    tp_key_after("Time On  :   1", TP_F7);
    Wait w = wait_key();
    EXPECT_EQ(w.code, 0);
    EXPECT_EQ(door_info.minutes_left, 65);
    EXPECT_GE(tp_clock, (61 + 184) * S);
    EXPECT_LT(tp_clock, (61 + 186) * S);
}

TEST_F(InputTest, LocalKeysComeFirst) {
    DOOR_TEST_REMOTE();
    tp_line[0].in = "r";
    tp_keys("l");
    EXPECT_EQ(wait_key().key, 'l');
    EXPECT_EQ(wait_key().key, 'r');
    tp_key(TP_UP);
    EXPECT_EQ(wait_key().key, 328);
    EXPECT_EQ(door_key_pressed(), 0);
    tp_line[0].in = "x";
    EXPECT_EQ(door_key_pressed(), 1);
    EXPECT_EQ(door_key_pressed(), 1);  // nothing is taken
    EXPECT_EQ(wait_key().key, 'x');
}

TEST_F(InputTest, KeyPressedInALocalCall) {
    EXPECT_EQ(door_key_pressed(), 0);
    tp_keys("a");
    EXPECT_EQ(door_key_pressed(), 1);
}

TEST_F(InputTest, GetsKeepsToItsSize) {
    DOOR_TEST_REMOTE();
    char buf[4] = "zzz";
    tp_line[0].in = "\babcde\b\bx\n\r";
    char* got = nullptr;
    EXPECT_EQ(tp_run([&] { got = door_gets(buf, 4); }), 256);
    EXPECT_EQ(got, buf);
    // A line feed is text like any other key; only CR ends the line.
    EXPECT_STREQ(buf, "ax\n");
    // backspace on the empty line sends nothing; d and e are not echoed
    EXPECT_EQ(tp_line[0].out, "abc\b \b\b \bx\n\r\n\r");
}

TEST_F(InputTest, GetsTakesEveryCodeButBackspaceAndCr) {
    DOOR_TEST_REMOTE();
    char buf[9];
    tp_line[0].in = std::string("\x1b\x7f\n\x01", 4) + "\r";
    tp_run([&] { door_gets(buf, 9); });
    EXPECT_STREQ(buf, "\x1b\x7f\n\x01");
    tp_key(TP_UP);  // a local extended key is stored by its low 8 bits
    tp_keys("\r");
    tp_run([&] { door_gets(buf, 9); });
    EXPECT_STREQ(buf, "H");
}

// 3000 bytes typed ahead (digits and backspaces, then the line's end): each key already
// waiting is taken at once, and what the ring cannot hold waits on the line, not lost.
TEST_F(InputTest, TypeaheadIsTakenAtOnceAndNothingIsLost) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        TpOptions o;
        o.fossil = fossil;
        DOOR_TEST_BOOT(o);
        door_info.fossil = comm_detect_fossil();
        DOOR_TEST_REMOTE();
        std::string keys;
        for (int i = 0; i < 1499; i++) keys += "1\b";
        keys += "5\r";
        tp_line[0].in = keys;
        char buf[9];
        uint64_t start = tp_clock;
        EXPECT_EQ(tp_run([&] { door_gets(buf, 9); }), 256);
        EXPECT_STREQ(buf, "5");
        EXPECT_LT(tp_clock - start, S / 10);
        EXPECT_TRUE(tp_line[0].in.empty());
    }
}

TEST(InputAppend, AppendChar) {
    char s[4] = "ab";
    EXPECT_EQ(door_append_char(s, 'c'), s);
    EXPECT_STREQ(s, "abc");
}
}  // namespace
