// The status bar's layout and the sysop's function keys.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tests/testdoor.h"

namespace {
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override { DOOR_TEST_BOOT(); }
    void TearDown() override { comm_close(); }
    // Column (1-based) where `text` starts on `row`, or 0.
    static int col_of(int row, const std::string& text) {
        size_t at = tp_row(row).find(text);
        return at == std::string::npos ? 0 : (int)at + 1;
    }
    static int16_t sysop_key(uint16_t key_word) {
        tp_key(key_word);
        int16_t r = -1;
        tp_run([&] { r = door_sysop_key(); });
        return r;
    }
};

TEST_F(StatusTest, CallerInformation) {
    door_copy_field(door_info.user_name, "John Smith");
    door_copy_field(door_info.door_name, "0123456789");
    door_info.security_level = 20;
    scr_cursor_move(7, 9);
    door_status_line();
    EXPECT_EQ(col_of(24, "John Smith"), 2);
    EXPECT_EQ(col_of(24, "0123456789"), 35);
    EXPECT_EQ(col_of(24, "Time On  :   0"), 66);
    EXPECT_EQ(col_of(25, "Security Level: 20"), 2);
    EXPECT_EQ(col_of(25, "[HOME] For Help"), 33);
    EXPECT_EQ(col_of(25, "(LOCAL)"), 52);
    EXPECT_EQ(col_of(25, "Time Left:  60"), 66);
    for (int c = 1; c <= 80; c++) {
        ASSERT_EQ(tp_attr(24, c), 0x70);
        ASSERT_EQ(tp_attr(25, c), 0x70);
    }
    EXPECT_EQ(tp_cursor_row(), 7);
    EXPECT_EQ(tp_cursor_col(), 9);
    EXPECT_EQ(scr_cursor_visible(), 1);
}

TEST_F(StatusTest, ConnectionText) {
    struct {
        int32_t baud;
        int16_t fossil;
        const char* text;
    } conn[] = {{2400, 1, "(2400F)"}, {9600, 0, "(9600)"}, {0, 1, "(LOCAL)"}, {115200, 0, "(115200)"}};
    for (auto& c : conn) {
        door_info.baud_rate = c.baud;
        door_info.fossil = c.fossil;
        door_status_line();
        EXPECT_EQ(col_of(25, c.text), 55 - (int)std::strlen(c.text) / 2) << c.text;
    }
}

TEST_F(StatusTest, LongNamesStayOnTheirRow) {
    scr_fill(23, 1, 23, 80, '.', 7);
    std::string name(80, 'N'), door(80, 'D');
    door_copy_field(door_info.user_name, name.c_str());
    door_copy_field(door_info.door_name, door.c_str());
    door_info.minutes_left = -32000;
    door_status_line();
    EXPECT_EQ(tp_row(23), std::string(80, '.'));
    // the door name, cut to 79 characters, starts on column 1; the later texts win
    EXPECT_EQ(tp_row(24).substr(0, 65), std::string(65, 'D'));
    EXPECT_EQ(tp_row(24).substr(65, 14), "Time On  :   0");
    EXPECT_EQ(tp_char(25, 1), ' ');
    EXPECT_EQ(tp_row(25).substr(65), "Time Left: -320");  // cut at column 80
    door_copy_field(door_info.door_name, "");
    door_status_line();
    EXPECT_EQ(tp_row(24).substr(0, 65), " " + std::string(64, 'N'));
}

TEST_F(StatusTest, EmptyDoorNameWritesNothing) {
    door_status_line();
    EXPECT_EQ(tp_row(24).substr(0, 65), std::string(65, ' '));
}

TEST_F(StatusTest, HomeTogglesTheLegend) {
    EXPECT_EQ(sysop_key(TP_HOME), 0);
    EXPECT_EQ(col_of(24, "[F6] Take 5 Minutes"), 2);
    EXPECT_EQ(col_of(24, "[ALT]+[D] Drop To DOS"), 30);
    EXPECT_EQ(col_of(24, "[F9] Quit Door"), 65);
    EXPECT_EQ(col_of(25, "[F7] Give 5 Minutes"), 2);
    EXPECT_EQ(col_of(25, "[F10] Chat Mode"), 30);
    door_status_line();  // survives a redraw
    EXPECT_EQ(col_of(24, "[F9] Quit Door"), 65);
    EXPECT_EQ(sysop_key(TP_HOME), 0);
    EXPECT_EQ(col_of(25, "[HOME] For Help"), 33);
}

TEST_F(StatusTest, TimeKeys) {
    door_info.minutes_left = 3;
    EXPECT_EQ(sysop_key(TP_F6), 0);
    EXPECT_EQ(door_info.minutes_left, -2);
    EXPECT_EQ(col_of(25, "Time Left:  -2"), 66);
    EXPECT_EQ(sysop_key(TP_F7), 0);
    EXPECT_EQ(sysop_key(TP_F7), 0);
    EXPECT_EQ(col_of(25, "Time Left:   8"), 66);
}

TEST_F(StatusTest, OtherKeysAreReturned) {
    EXPECT_EQ(sysop_key(TP_UP), 328);
    EXPECT_EQ(sysop_key('a'), 'a');
    EXPECT_EQ(sysop_key(TP_ENTER), 13);
    EXPECT_EQ(sysop_key(0x3B00), 256 + 0x3B);  // F1: no sysop function
    chat_active = 1;
    EXPECT_EQ(sysop_key(TP_F10), 0);  // chat already running: nothing
}

TEST_F(StatusTest, F9EndsTheProgram) {
    door_info.minutes_left = 33;
    tp_key(TP_F9);
    EXPECT_EQ(tp_run([] { door_sysop_key(); }), 0);
}

TEST_F(StatusTest, DropToDos) {
    DOOR_TEST_REMOTE();
    door_puts("\x1b[1;32mGreen\x1b[0;31m red\x1b[5;10H");
    tp_line[0].out.clear();
    EXPECT_EQ(sysop_key(TP_ALT_D), 0);
    EXPECT_EQ(tp_shell_runs, 1);
    EXPECT_EQ(tp_console_out, "Type EXIT to return to the door.....\n");
    const std::string& out = tp_line[0].out;
    EXPECT_EQ(out.substr(0, 12 + 38 + 7), "\x1b[0;1;33;40m\n\rYour sysop has dropped to DOS.....\n\r\x1b[2J\x1b[H");
    // the replay: colour changes only where the attribute changes
    std::string replay = out.substr(out.find("\x1b[2J\x1b[H") + 7);
    EXPECT_EQ(replay.substr(0, 31), "\x1b[0;1;32;40mGreen\x1b[0;31;40m red");
    EXPECT_NE(replay.find("\x1b[0;37;40m"), std::string::npos);
    EXPECT_EQ(replay.substr(replay.size() - 19), "\x1b[0;31;40m \b\x1b[5;10H");
    // the local screen as before, cursor and colour back
    EXPECT_EQ(door_test_text(1, 1, 9), "Green red");
    EXPECT_EQ(tp_attr(1, 1), 0x0A);
    EXPECT_EQ(tp_attr(1, 6), 0x04);
    EXPECT_EQ(tp_attr(24, 1), 0x70);
    EXPECT_EQ(tp_cursor_row(), 5);
    EXPECT_EQ(tp_cursor_col(), 10);
    EXPECT_EQ(scr_bg * 16 + scr_fg, 0x04);
}

TEST_F(StatusTest, DropToDosWithoutAnsiSendsCharactersOnly) {
    DOOR_TEST_REMOTE();
    door_puts("plain");
    door_info.ansi = 0;
    tp_line[0].out.clear();
    sysop_key(TP_ALT_D);
    EXPECT_EQ(tp_line[0].out.find('\x1b'), std::string::npos);
    EXPECT_EQ(tp_line[0].out.substr(0, 38), "\n\rYour sysop has dropped to DOS.....\n\r");
    // the screen comes back as rows 1-23 of characters, row 23 up to column 78
    EXPECT_EQ(tp_line[0].out.size(), 38 + 1 + 22 * 80 + 78 + 2);
}
}  // namespace

namespace {
// A sysop's shell that changes the DOS directory before it exits.
int wandering_shell() {
    tp_shell_runs++;
    std::memcpy(MK_FP(0x2000, 0), "\\SUB", 5);
    PcRegs r{};
    r.h.ah = 0x3B;
    r.x.ds = 0x2000;
    r.x.dx = 0;
    pc_int(0x21, &r);
    tp_note = r.x.cflag ? "chdir failed" : "in SUB";
    return 0;
}

std::string dos_cwd() {
    PcRegs r{};
    r.h.ah = 0x47;
    r.x.ds = 0x2000;
    r.x.si = 0x100;
    pc_int(0x21, &r);
    return r.x.cflag ? "?" : std::string((const char*)MK_FP(0x2000, 0x100));
}

TEST(StatusShell, LocalDropToDosComesBackToItsDirectory) {
    std::string dir = tp_scratch_dir("shell");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(tp_mkdir(dir + "/SUB"));
    TpOptions o;
    o.drive_c = dir;
    DOOR_TEST_BOOT(o);
    pc_console.run_shell = wandering_shell;
    door_copy_field(door_info.user_name, "Sysop Shell");
    door_puts("\x1b[1;32mGreen\x1b[0;31m red\x1b[5;10H");
    door_status_line();
    std::string before = dos_cwd();
    tp_key(TP_ALT_D);
    int16_t r = -1;
    tp_run([&] { r = door_sysop_key(); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(tp_shell_runs, 1);
    EXPECT_EQ(tp_note, "in SUB");
    EXPECT_EQ(dos_cwd(), before);
    EXPECT_EQ(tp_console_out, "Type EXIT to return to the door.....\n");
    EXPECT_EQ(door_test_text(1, 1, 9), "Green red");
    EXPECT_EQ(tp_attr(1, 1), 0x0A);
    EXPECT_EQ(tp_attr(1, 6), 0x04);
    EXPECT_EQ(door_test_text(24, 2, 11), "Sysop Shell");
    EXPECT_EQ(tp_cursor_row(), 5);
    EXPECT_EQ(tp_cursor_col(), 10);
    EXPECT_EQ(scr_bg * 16 + scr_fg, 0x04);
    rmdir((dir + "/SUB").c_str());
    rmdir(dir.c_str());
}
}  // namespace
