// Sysop chat on the test machine: a scripted caller on COM1 and injected local keys. The
// local screen is read while the chat runs (a device that takes a picture whenever the
// door polls), the caller's side from the bytes the door sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "door/door.h"
#include "screen/screen.h"
#include "tests/testpc.h"

namespace {

struct Shot {
    std::string text;   // rows 1-25
    std::string attrs;  // 2000 attribute bytes
    int row, col;       // cursor
};
std::vector<Shot> shots;  // the local screen during chat, each state once

Shot take_shot() {
    Shot s{tp_screen(), std::string(2000, '\0'), tp_cursor_row(), tp_cursor_col()};
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) s.attrs[(r - 1) * 80 + c - 1] = (char)tp_attr(r, c);
    return s;
}

void shot_pump(void*) {
    if (!chat_active) return;
    Shot s = take_shot();
    if (shots.empty() || shots.back().text != s.text || shots.back().attrs != s.attrs) shots.push_back(s);
}

std::string row_of(const Shot& s, int row) { return s.text.substr((size_t)(row - 1) * 81, 80); }
uint8_t attr_of(const Shot& s, int row, int col) { return (uint8_t)s.attrs[(row - 1) * 80 + col - 1]; }
std::string pad(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// Queues local keys so that the 15-key BIOS buffer never overflows: each chunk is pushed
// once the text typed before it shows on the screen. For text on one line.
void type_local(const std::string& text, const std::string& shown_before = "") {
    const size_t chunk = 10;
    for (size_t at = 0; at < text.size(); at += chunk) {
        std::string before = shown_before + text.substr(0, at);
        std::string keys = text.substr(at, chunk);
        if (before.empty())
            tp_keys(keys);
        else
            tp_keys_after(before, keys);
    }
}

class ChatTest : public ::testing::Test {
protected:
    Shot before;  // the screen when chat began

    void SetUp() override {
        alarm(60);  // a chat that never ends fails the run instead of hanging it
        TpOptions o;
        tp_boot(o);
        door_info = DoorInfo{};
        door_info.ansi = 1;
        door_info.minutes_left = 60;
        door_info.node = 1;
        door_info.baud_rate = 2400;
        door_info.com_port = 1;
        std::strcpy(door_info.user_name, "John Smith");
        chat_active = 0;
        door_status_reset();
        ansi_local_reset();
        scr_init();
        scr_fg = 7;
        scr_bg = 0;
        comm_open(door_info.com_port);
        comm_set_port(door_info.baud_rate, 8, 0, 1);
        shots.clear();
        pc_add_device(PcDeviceHooks{shot_pump, nullptr, nullptr, nullptr});
    }
    void TearDown() override {
        comm_close();
        alarm(0);
    }

    // The door's screen before the sysop pressed F10; the cursor stays at row 5, column
    // 11 in light red on blue.
    void old_screen() {
        door_clear_screen();
        door_set_color(14, 1);
        door_puts("Old game screen");
        door_goto_xy(1, 3);
        door_set_color(10, 0);
        door_puts("Dealer shows: K");
        door_goto_xy(60, 23);
        door_set_color(15, 4);
        door_puts("row 23 text");
        door_goto_xy(1, 5);
        door_set_color(12, 1);
        door_puts("Your bet: ");
        before = take_shot();
        tp_line[0].out.clear();
        tp_line[0].match_from = 0;
    }

    int chat() { return tp_run([] { door_chat(); }); }
    const std::string& sent() { return tp_line[0].out; }
    const Shot& last_shot() {
        static Shot none{};
        return shots.empty() ? none : shots.back();
    }
};

// The caller's bytes of a local key sequence being the sysop's: colour and place.
const std::string SYSOP_COLOR = "\x1b[0;1;37;40m";
const std::string CALLER_COLOR = "\x1b[0;1;36;40m";

TEST_F(ChatTest, SplitScreenLayoutAndTheOldScreenBack) {
    old_screen();
    tp_line[0].in = "Yo\x1bX";  // the caller's Esc is shown, not obeyed
    type_local("Hi", "Yo\x1bX");
    tp_key_after("Hi", TP_ESC);
    ASSERT_EQ(chat(), 256);
    EXPECT_EQ(chat_active, 0);

    ASSERT_FALSE(shots.empty());
    const Shot& s = last_shot();
    std::string banner = repeat("\xcd", 32) + "[ Chat Mode ]" + repeat("\xcd", 35);
    EXPECT_EQ(row_of(s, 11), banner);
    EXPECT_EQ(attr_of(s, 11, 1), 14);
    EXPECT_EQ(attr_of(s, 11, 33), 14);
    for (int c = 34; c <= 44; c++) EXPECT_EQ(attr_of(s, 11, c), 10) << c;
    EXPECT_EQ(attr_of(s, 11, 45), 14);
    EXPECT_EQ(attr_of(s, 11, 80), 14);
    EXPECT_EQ(row_of(s, 1), pad("Hi"));
    EXPECT_EQ(attr_of(s, 1, 1), 15);
    EXPECT_EQ(row_of(s, 12), pad("Yo\x1bX"));
    EXPECT_EQ(attr_of(s, 12, 1), 11);
    EXPECT_EQ(attr_of(s, 12, 4), 11);
    for (int r = 2; r <= 10; r++) EXPECT_EQ(row_of(s, r), pad("")) << r;
    for (int r = 13; r <= 23; r++) EXPECT_EQ(row_of(s, r), pad("")) << r;

    // The caller saw the same: a clear that homes, banner, both sides in their colours.
    std::string start = "\x1b[2J\x1b[H\x1b[11;1H\x1b[0;1;33;40m" + repeat("\xcd", 80) + "\x1b[11;33H[\x1b[0;1;32;40m Chat Mode " +
                        "\x1b[0;1;33;40m]\x1b[1;1H" + SYSOP_COLOR;
    ASSERT_GE(sent().size(), start.size());
    EXPECT_EQ(sent().substr(0, start.size()), start);
    EXPECT_NE(sent().find(CALLER_COLOR + "\x1b[12;1HYo\x1bX"), std::string::npos);
    EXPECT_NE(sent().find(SYSOP_COLOR + "\x1b[1;1HHi"), std::string::npos);

    // Afterwards: the old screen on both sides, its colours and cursor.
    Shot after = take_shot();
    for (int r = 1; r <= 22; r++) EXPECT_EQ(row_of(after, r), row_of(before, r)) << r;
    EXPECT_EQ(row_of(after, 23).substr(0, 78), row_of(before, 23).substr(0, 78));
    EXPECT_EQ(after.attrs.substr(0, 22 * 80), before.attrs.substr(0, 22 * 80));
    EXPECT_EQ(after.row, 5);
    EXPECT_EQ(after.col, 11);
    EXPECT_EQ(scr_fg, 12);
    EXPECT_EQ(scr_bg, 1);
    size_t clear = sent().rfind("\x1b[2J\x1b[H");
    ASSERT_NE(clear, std::string::npos);
    std::string replay = sent().substr(clear);
    EXPECT_NE(replay.find("\x1b[0;1;33;44mOld game screen\x1b[0;37;40m"), std::string::npos);
    EXPECT_NE(replay.find("\x1b[0;1;32;40mDealer shows: K"), std::string::npos);
    EXPECT_NE(replay.find("\x1b[0;1;37;41mrow 23 text"), std::string::npos);
    std::string tail = "\x1b[0;1;31;44m \b\x1b[5;11H";
    ASSERT_GE(replay.size(), tail.size());
    EXPECT_EQ(replay.substr(replay.size() - tail.size()), tail);
    // Row 23 goes out up to column 78 only: its last blanks, then the old colour and place.
    std::string end23 = "row 23 text\x1b[0;37;40m" + std::string(8, ' ') + tail;
    ASSERT_GE(replay.size(), end23.size());
    EXPECT_EQ(replay.substr(replay.size() - end23.size()), end23);
}

TEST_F(ChatTest, EleventhLineScrollsEachHalf) {
    old_screen();
    // The sysop writes eleven lines, S01 to S11; then the caller writes C01 to C11.
    tp_keys("S01\r");
    for (int i = 2; i <= 11; i++) {
        char prev[8], keys[8];
        std::snprintf(prev, sizeof prev, "S%02d", i - 1);
        std::snprintf(keys, sizeof keys, i < 11 ? "S%02d\r" : "S%02d", i);
        tp_keys_after(prev, keys);
    }
    std::string caller;
    for (int i = 1; i <= 11; i++) {
        char l[8];
        std::snprintf(l, sizeof l, i < 11 ? "C%02d\r" : "C%02d", i);
        caller += l;
    }
    tp_line[0].script.push_back(TpLine::Step{"S11", caller, false});
    tp_key_after("C11", TP_ESC);
    ASSERT_EQ(chat(), 256);

    const Shot& s = last_shot();
    EXPECT_EQ(row_of(s, 1), pad("S07"));
    EXPECT_EQ(row_of(s, 2), pad("S08"));
    EXPECT_EQ(row_of(s, 3), pad("S09"));
    EXPECT_EQ(row_of(s, 4), pad("S10"));
    EXPECT_EQ(row_of(s, 5), pad("S11"));
    for (int r = 6; r <= 10; r++) EXPECT_EQ(row_of(s, r), pad("")) << r;
    EXPECT_EQ(attr_of(s, 1, 1), 15);
    EXPECT_EQ(attr_of(s, 5, 1), 15);
    EXPECT_EQ(row_of(s, 11).substr(32, 13), "[ Chat Mode ]");
    EXPECT_EQ(row_of(s, 12), pad("C07"));
    EXPECT_EQ(row_of(s, 15), pad("C10"));
    EXPECT_EQ(row_of(s, 16), pad("C11"));
    for (int r = 17; r <= 21; r++) EXPECT_EQ(row_of(s, r), pad("")) << r;
    EXPECT_EQ(attr_of(s, 12, 1), 11);
    EXPECT_EQ(attr_of(s, 16, 3), 11);
    EXPECT_EQ(row_of(s, 22), pad(""));

    // The caller got the half blanked and the four rows sent again.
    std::string blank10 = repeat("\x1b[K\n\r", 10);
    std::string sysop_scroll = "\x1b[1;1H" + blank10 + "\x1b[1;1H" + SYSOP_COLOR + pad("S07") + pad("S08") + pad("S09") +
                               pad("S10") + "\x1b[5;1HS11";
    EXPECT_NE(sent().find(sysop_scroll), std::string::npos);
    std::string caller_scroll = "\x1b[12;1H" + blank10 + "\x1b[12;1H" + CALLER_COLOR + pad("C07") + pad("C08") +
                                pad("C09") + pad("C10") + "\x1b[16;1HC11";
    EXPECT_NE(sent().find(caller_scroll), std::string::npos);
}

TEST_F(ChatTest, BlankInColumn79BackspaceInColumn1AndCtrlL) {
    old_screen();
    std::string line = repeat("abcdefghi ", 7) + "12345678";  // 78 characters
    type_local(line);
    // A blank in column 79 starts the next line; Backspace there does nothing; Ctrl+L
    // from either side does nothing.
    tp_keys_after(line, std::string(" \x08\x0c", 3));
    tp_line[0].script.push_back(TpLine::Step{"\x1b[2;1H", "\x0cqw\x08\x08\x08Q", false});
    tp_keys_after("Q", "Z\x08Y");
    tp_key_after("Y", TP_ESC);
    ASSERT_EQ(chat(), 256);
    const Shot& s = last_shot();
    EXPECT_EQ(row_of(s, 1), pad(line));
    EXPECT_EQ(row_of(s, 2), pad("Y"));
    EXPECT_EQ(row_of(s, 12), pad("Q"));
    std::string want = line + "\x1b[2;1H" + CALLER_COLOR + "\x1b[12;1Hqw\b \b\b \bQ" + SYSOP_COLOR + "\x1b[2;1HZ\b \bY";
    EXPECT_NE(sent().find(want), std::string::npos) << sent();
}

TEST_F(ChatTest, WordWrapOnBothSides) {
    old_screen();
    // 79 characters ending in a word, then a letter: the word moves down with the letter.
    std::string line1 = repeat("a", 71) + " bcdefgh";
    type_local(line1 + "Q");
    // 79 characters without a blank, then a letter: a plain new line.
    tp_keys_after("bcdefghQ", "R");
    type_local(repeat("x", 70) + "S", "bcdefghQR");
    std::string zline = repeat("z", 60) + " " + repeat("y", 18);
    tp_line[0].script.push_back(TpLine::Step{"\x1b[3;1HS", zline + "W", false});
    tp_key_after(repeat("y", 18) + "W", TP_ESC);
    ASSERT_EQ(chat(), 256);

    const Shot& s = last_shot();
    EXPECT_EQ(row_of(s, 1), pad(repeat("a", 71)));
    EXPECT_EQ(row_of(s, 2), pad("bcdefghQR" + repeat("x", 70)));
    EXPECT_EQ(row_of(s, 3), pad("S"));
    EXPECT_EQ(row_of(s, 12), pad(repeat("z", 60)));
    EXPECT_EQ(row_of(s, 13), pad(repeat("y", 18) + "W"));
    EXPECT_EQ(attr_of(s, 13, 1), 11);
    EXPECT_EQ(s.row, 13);
    EXPECT_EQ(s.col, 20);

    std::string sysop = line1 + repeat("\b \b", 8) + "\x1b[2;1HbcdefghQR" + repeat("x", 70) + "\n\r\x1b[3;1HS";
    EXPECT_NE(sent().find(sysop), std::string::npos);
    std::string caller = CALLER_COLOR + "\x1b[12;1H" + zline + repeat("\b \b", 19) + "\x1b[13;1H" + repeat("y", 18) + "W";
    EXPECT_NE(sent().find(caller), std::string::npos);
}

TEST_F(ChatTest, BothSidesTypingInTurn) {
    old_screen();
    tp_keys("Hello");
    tp_line[0].script.push_back(TpLine::Step{"Hello", "Hi there", false});
    tp_keys_after("Hi there", " again");
    tp_line[0].script.push_back(TpLine::Step{" again", " you", false});
    tp_key_after("Hi there you", TP_ESC);
    ASSERT_EQ(chat(), 256);
    const Shot& s = last_shot();
    EXPECT_EQ(row_of(s, 1), pad("Hello again"));
    EXPECT_EQ(row_of(s, 12), pad("Hi there you"));
    for (int c = 1; c <= 11; c++) EXPECT_EQ(attr_of(s, 1, c), 15) << c;
    for (int c = 1; c <= 12; c++) EXPECT_EQ(attr_of(s, 12, c), 11) << c;
    std::string want = SYSOP_COLOR + "\x1b[1;1HHello" + CALLER_COLOR + "\x1b[12;1HHi there" + SYSOP_COLOR +
                       "\x1b[1;6H again" + CALLER_COLOR + "\x1b[12;9H you";
    EXPECT_NE(sent().find(want), std::string::npos) << sent();
}

TEST_F(ChatTest, F10AndF6DuringChat) {
    old_screen();
    tp_key(TP_F10);
    tp_keys_after("[ Chat Mode ]", "Hi");
    tp_key_after("Hi", TP_F10);  // chat is running: nothing happens
    tp_key_after("Hi", TP_F6);   // takes five minutes, then the next key is awaited
    tp_keys_after("Hi", "Z");
    tp_key_after("HiZ", TP_ESC);
    tp_keys_after("Your bet: ", "k");  // the door's own key wait goes on after chat
    int16_t got = 0;
    ASSERT_EQ(tp_run([&] { got = door_getch(); }), 256);
    EXPECT_EQ(got, 'k');
    EXPECT_EQ(door_info.minutes_left, 55);
    EXPECT_EQ(row_of(last_shot(), 1), pad("HiZ"));
    size_t banners = 0;
    for (size_t at = sent().find(" Chat Mode "); at != std::string::npos; at = sent().find(" Chat Mode ", at + 1)) banners++;
    EXPECT_EQ(banners, 1u);
    EXPECT_EQ(chat_active, 0);
}

TEST_F(ChatTest, LocalChatWithTheSysopAlone) {
    old_screen();
    door_info.baud_rate = 0;
    tp_line[0].in = "xyz";
    tp_keys("Solo");
    tp_key_after("Solo", TP_ESC);
    ASSERT_EQ(chat(), 256);
    EXPECT_EQ(row_of(last_shot(), 1), pad("Solo"));
    EXPECT_EQ(row_of(last_shot(), 12), pad(""));
    EXPECT_EQ(sent(), "");
}

TEST_F(ChatTest, CarrierLostEndsSplitChatAtTheNextKey) {
    old_screen();
    tp_line[0].script.push_back(TpLine::Step{" Chat Mode ", "", true});
    tp_key_after("[ Chat Mode ]", 'a');
    tp_key_after("[ Chat Mode ]", TP_ESC);
    EXPECT_EQ(chat(), 0);
}

// Nobody types after the hang-up: the chat ends all the same (it would wait for a key for
// good, and the BBS kills a door that stays after its signal).
TEST_F(ChatTest, CarrierLostEndsSplitChatWithoutAKey) {
    old_screen();
    tp_line[0].script.push_back(TpLine::Step{" Chat Mode ", "", true});
    EXPECT_EQ(chat(), 0);
}

TEST_F(ChatTest, DoorChatWrap) {
    door_info.baud_rate = 0;
    door_clear_screen();
    std::string line = repeat("a", 71) + " bcdefgh";
    door_puts(line.c_str());
    ASSERT_EQ(tp_cursor_col(), 80);
    char* r = door_chat_wrap(line.c_str(), 'Q');
    EXPECT_STREQ(r, "bcdefghQ");
    EXPECT_EQ(tp_row(1), pad(repeat("a", 71)));
    EXPECT_EQ(tp_cursor_col(), 72);
    // The same static buffer every time; a blank only ends the line.
    EXPECT_EQ(door_chat_wrap(line.c_str(), ' '), r);
    EXPECT_STREQ(r, "");
    // The longest result: a blank in column 1 and 78 letters, then the key.
    std::string longest = " " + repeat("m", 78);
    r = door_chat_wrap(longest.c_str(), 'n');
    EXPECT_EQ(std::string(r), repeat("m", 78) + "n");
    // A blank in column 79: the key alone.
    EXPECT_STREQ(door_chat_wrap((repeat("p", 78) + " ").c_str(), 'k'), "k");
    // No blank: a new line, the key alone.
    door_clear_screen();
    std::string solid = repeat("c", 79);
    door_puts(solid.c_str());
    EXPECT_STREQ(door_chat_wrap(solid.c_str(), 'S'), "S");
    EXPECT_EQ(tp_cursor_row(), 2);
    EXPECT_EQ(tp_cursor_col(), 1);
    EXPECT_EQ(tp_row(1), pad(solid));
}

class PlainChatTest : public ChatTest {
protected:
    std::vector<std::pair<uint64_t, size_t>> progress;  // (clock, bytes sent) at each poll

    void plain_screen() {
        door_info.ansi = 0;
        door_clear_screen();
        door_puts("Old line one\n");
        door_puts("Prompt: ");
        before = take_shot();
        tp_line[0].out.clear();
        tp_line[0].match_from = 0;
    }
};

TEST_F(PlainChatTest, EnterWordMoveAndTheEnd) {
    plain_screen();
    tp_keys("Hello\r");
    std::string caller = repeat("a", 71) + " bcdefghQ" + repeat("x", 71) + "W";
    tp_line[0].script.push_back(TpLine::Step{"Hello\n\r\n\r", caller, false});
    tp_key_after("W", TP_ESC);
    ASSERT_EQ(chat(), 256);
    EXPECT_EQ(chat_active, 0);

    // During chat: the greeting under the old text, Enter leaving an empty line, the
    // caller's word moved whole, and a line without a blank broken at column 80.
    const Shot& s = last_shot();
    EXPECT_EQ(row_of(s, 1), pad("Old line one"));
    EXPECT_EQ(row_of(s, 2), pad("Prompt:"));
    EXPECT_EQ(row_of(s, 3), pad("Chat mode entered.........."));
    EXPECT_EQ(row_of(s, 4), pad("Hello"));
    EXPECT_EQ(row_of(s, 5), pad(""));
    EXPECT_EQ(row_of(s, 6), pad(repeat("a", 71)));
    EXPECT_EQ(row_of(s, 7), "bcdefghQ" + repeat("x", 71) + "W");

    std::string want = "\n\rChat mode entered..........\n\rHello\n\r\n\r" + repeat("a", 71) + " bcdefgh" +
                       repeat("\b \b", 7) + " \n\rbcdefghQ" + repeat("x", 71) + "W" +
                       "\n\rChat mode ended..........\n\r\x0c" + pad("Old line one") + "Prompt:  \b \b";
    EXPECT_EQ(sent(), want);

    // The old text again up to where the cursor was; no colour was ever sent.
    Shot after = take_shot();
    EXPECT_EQ(row_of(after, 1), pad("Old line one"));
    EXPECT_EQ(row_of(after, 2), pad("Prompt:"));
    for (int r = 3; r <= 23; r++) EXPECT_EQ(row_of(after, r), pad("")) << r;
    EXPECT_EQ(after.row, 2);
    EXPECT_EQ(after.col, 9);
}

// The machine time spent waiting between the end message and the screen's replay.
uint64_t paused_us;
void (*machine_wait)(uint64_t);
void timed_wait(uint64_t timeout_us) {
    const std::string& out = tp_line[0].out;
    bool between = out.find("ended..........\n\r") != std::string::npos && out.find("\x0cOld line") == std::string::npos;
    uint64_t t0 = tp_clock;
    machine_wait(timeout_us);
    if (between) paused_us += tp_clock - t0;
}

TEST_F(PlainChatTest, PausesOneSecondBeforeTheReplay) {
    plain_screen();
    tp_key(TP_ESC);
    paused_us = 0;
    machine_wait = pc_host.wait;
    pc_host.wait = timed_wait;
    int code = chat();
    pc_host.wait = machine_wait;
    ASSERT_EQ(code, 256);
    EXPECT_GE(paused_us, 1000000u);
    EXPECT_LT(paused_us, 1100000u);
    EXPECT_NE(sent().find("ended..........\n\r\x0cOld line one"), std::string::npos);
}

TEST_F(PlainChatTest, CarrierLostEndsThePlainChat) {
    plain_screen();
    tp_line[0].script.push_back(TpLine::Step{"Chat mode entered", "", true});
    EXPECT_EQ(chat(), 0);
}

TEST_F(PlainChatTest, CallerKeysGoToTheLine) {
    plain_screen();
    // Backspace, a blank, Enter, Esc and 0 from the caller are all shown or sent on.
    tp_line[0].in = std::string("ab\x08 c\r\x1b", 7) + std::string(1, '\0') + "K";
    tp_key_after("K", TP_ESC);
    ASSERT_EQ(chat(), 256);
    std::string want = std::string("ab\b \b c\n\r\n\r\x1b", 12) + std::string(1, '\0') + "K";
    EXPECT_NE(sent().find(want), std::string::npos);
}

}  // namespace
