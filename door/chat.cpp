// Sysop chat: a split screen for ANSI callers (the sysop in white on rows 1-10, the caller
// in light cyan on rows 12-21, a banner between), a plain text stream otherwise, word
// wrap in both, and the old screen put back on both sides when the sysop ends it.
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "pc/pc.h"
#include "screen/screen.h"

int16_t chat_active;

namespace {

enum {
    CHAT_SAVE_SIZE = 25 * 80 * 2,  // the whole local screen, character and attribute
    CHAT_ROWS_SIZE = 4 * 80 * 2,   // four screen rows
    CHAT_WIDTH = 80,
    CHAT_LINE = 79,                // characters on a chat line before it wraps
    CHAT_SYSOP_COLOR = 15,         // white
    CHAT_CALLER_COLOR = 11,        // light cyan
    CHAT_SYSOP_TOP = 1,
    CHAT_SYSOP_END = 11,           // first row past the sysop's half (the banner)
    CHAT_SYSOP_RESUME = 5,         // row after the four rows kept by a scroll
    CHAT_CALLER_TOP = 12,
    CHAT_CALLER_END = 22,
    CHAT_CALLER_RESUME = 16,
    CHAT_BANNER_ROW = 11,
    KEY_BS = 8,
    KEY_CTRL_L = 12,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_BLANK = 32,
};

// Chat's own state; all 0 at program start (and after door_chat_reset).
struct ChatState {
    uint8_t save[CHAT_SAVE_SIZE];  // the screen as it was when chat began
    uint8_t rows[CHAT_ROWS_SIZE];  // the row being wrapped, or the rows a scroll keeps
    int16_t saved_row, saved_col, saved_fg, saved_bg;  // where the screen stood when chat began
    char carried[CHAT_LINE + 1];   // what door_chat_wrap carries to the next line
};
ChatState chat;

// One half of the split screen.
struct ChatSide {
    int16_t row, col;  // where this side's next character goes
    int16_t color;
    int16_t top, end, resume;
};

// The characters of one saved row, columns 1 to 79; zero bytes add nothing.
char* row_text(int16_t row, char* line) {
    scr_save(row, 1, row, CHAT_WIDTH, chat.rows);
    int16_t n = 0;
    for (int16_t c = 0; c < CHAT_LINE; c++)
        if (chat.rows[c * 2] != 0) line[n++] = (char)chat.rows[c * 2];
    line[n] = '\0';
    return line;
}

// Next row of a side; its eleventh line scrolls the half and goes on below the kept rows.
void side_newline(ChatSide& s) {
    s.row++;
    s.col = 1;
    if (s.row == s.end) {
        door_chat_scroll(s.color);
        s.row = s.resume;
    }
    door_goto_xy(s.col, s.row);
}

// Shows one key of a side at its own place; true when it was the sysop's Esc.
bool side_key(ChatSide& s, ChatSide*& last, int16_t key, bool sysop) {
    if (key == KEY_CTRL_L || (sysop && key == 0)) return false;
    if (last != &s) {
        last = &s;
        door_set_color(s.color, 0);
        door_goto_xy(s.col, s.row);
    }
    if (sysop && key == KEY_ESC) return true;
    if (key == KEY_ENTER || (key == KEY_BLANK && s.col == CHAT_LINE)) {
        side_newline(s);
    } else if (key == KEY_BS) {
        if (s.col != 1) {
            door_puts("\b \b");
            s.col--;
        }
    } else if (s.col == CHAT_WIDTH) {
        char line[CHAT_LINE + 1];
        const char* carried = door_chat_wrap(row_text(s.row, line), key);
        side_newline(s);
        door_puts(carried);
        s.col = (int16_t)(std::strlen(carried) + 1);
    } else {
        door_putch(key);
        s.col++;
    }
    return false;
}

// Sends rows 1-23 of the saved screen again (row 23 only to column 78, so that the caller's
// screen does not scroll). With colours, each change of attribute is sent before its
// cell; without, the replay ends at the old cursor position, erasing the cell there.
void replay_screen(bool colors) {
    int16_t last_attr = 0;
    char seq[82];
    for (int16_t row = 1; row <= 23; row++) {
        int16_t cols = row == 23 ? 78 : CHAT_WIDTH;
        for (int16_t col = 1; col <= cols; col++) {
            const uint8_t* cell = chat.save + ((row - 1) * CHAT_WIDTH + (col - 1)) * 2;
            if (colors && cell[1] != last_attr) {
                last_attr = cell[1];
                door_puts(color_to_ansi(last_attr, seq));
            }
            door_putch(cell[0]);
            if (!colors && row == chat.saved_row && col == chat.saved_col) {
                door_puts("\b \b");
                return;
            }
        }
    }
}

// A caller who hangs up during chat ends the call at once: no key may ever come again to
// let door_getch notice, and the BBS that signals the hang-up kills a door that stays.
void end_if_hung_up(void) {
    if (door_info.baud_rate == 0 || comm_carrier()) return;
    door_log("+ call ended: carrier lost");
    pc_exit(0);
}

// Only ANSI callers get the split screen: it opens with their clear, since FF clears
// nothing on an ordinary terminal.
void split_chat(void) {
    door_puts(DOOR_ANSI_CLEAR);
    door_goto_xy(1, CHAT_BANNER_ROW);
    door_set_color(14, 0);
    for (int16_t i = 0; i < CHAT_WIDTH; i++) door_putch(205);
    door_goto_xy(33, CHAT_BANNER_ROW);
    door_putch('[');
    door_set_color(10, 0);
    door_puts(" Chat Mode ");
    door_set_color(14, 0);
    door_putch(']');
    door_goto_xy(1, 1);
    door_set_color(CHAT_SYSOP_COLOR, 0);

    ChatSide sysop = {CHAT_SYSOP_TOP, 1, CHAT_SYSOP_COLOR, CHAT_SYSOP_TOP, CHAT_SYSOP_END, CHAT_SYSOP_RESUME};
    ChatSide caller = {CHAT_CALLER_TOP, 1, CHAT_CALLER_COLOR, CHAT_CALLER_TOP, CHAT_CALLER_END, CHAT_CALLER_RESUME};
    ChatSide* last = nullptr;  // which side typed last: neither yet
    for (;;) {
        end_if_hung_up();
        if (scr_key_ready()) {
            if (side_key(sysop, last, door_getch(), true)) break;
        } else if (door_info.baud_rate != 0 && comm_char_ready()) {
            side_key(caller, last, door_getch(), false);
        }
    }

    chat_active = 0;
    door_set_color(chat.saved_fg, chat.saved_bg);
    door_clear_screen();
    replay_screen(true);
    door_set_color(chat.saved_fg, chat.saved_bg);
    door_puts(" \b");
    door_goto_xy(chat.saved_col, chat.saved_row);
}

// The common part of a key from either side in plain chat (Esc aside).
void plain_key(int16_t key) {
    if (key == KEY_BS)
        door_puts("\b \b");
    else if (key == KEY_ENTER)
        door_printf("\n\n");
    else if (key == KEY_BLANK)
        door_putch(key);
    else
        door_chat_put(key);
}

void plain_chat(void) {
    door_printf("\nChat mode entered..........\n");
    for (;;) {
        end_if_hung_up();
        if (scr_key_ready()) {
            int16_t key = door_getch();
            if (key == KEY_ESC) break;
            if (key != 0) plain_key(key);
        }
        if (door_info.baud_rate != 0 && comm_char_ready()) plain_key(door_getch());
    }
    chat_active = 0;
    door_printf("\nChat mode ended..........\n");
    pc_delay(1000);
    door_clear_screen();
    replay_screen(false);
}

}  // namespace

// Runs one chat, from the sysop's F10 to the sysop's Esc.
void door_chat(void) {
    if (chat_active) return;
    chat_active = 1;
    chat.saved_col = scr_cursor_col();
    chat.saved_row = scr_cursor_row();
    chat.saved_fg = door_get_fg();
    chat.saved_bg = door_get_bg();
    scr_save(1, 1, 25, CHAT_WIDTH, chat.save);
    if (door_info.ansi == 1)
        split_chat();
    else
        plain_chat();
}

// Plain chat: shows a key, first moving the word that would run past column 79 to the
// next line.
void door_chat_put(int16_t key) {
    if (scr_cursor_col() == CHAT_WIDTH) {
        scr_save(scr_cursor_row(), 1, scr_cursor_row(), CHAT_WIDTH, chat.rows);
        int16_t k = CHAT_LINE;
        while (k >= 2 && chat.rows[(k - 1) * 2] != KEY_BLANK) k--;
        if (k >= 2) {
            for (int16_t i = 0; i < CHAT_LINE - k; i++) door_puts("\b \b");
            door_puts(" \n");
            for (int16_t c = k + 1; c <= CHAT_LINE; c++) door_putch(chat.rows[(c - 1) * 2]);
        }
    }
    door_putch(key);
}

// Split screen: blanks a half and redraws its last four rows as its first four.
void door_chat_scroll(int16_t colour) {
    bool sysop = colour == CHAT_SYSOP_COLOR;
    int16_t top = sysop ? CHAT_SYSOP_TOP : CHAT_CALLER_TOP;
    int16_t kept = sysop ? 7 : 18;
    scr_save(kept, 1, kept + 3, CHAT_WIDTH, chat.rows);
    door_goto_xy(1, top);
    for (int16_t i = 0; i < 10; i++) door_puts("\x1b[K\n");
    door_goto_xy(1, top);
    door_set_color(colour, 0);
    // The 80th column of each row takes the cursor on to the next.
    for (int16_t i = 0; i < 4 * CHAT_WIDTH; i++) door_putch(chat.rows[i * 2]);
}

// Split screen, at column 80: erases the line's last word (with the blank before it) and
// returns it followed by the key, to start the next line. A blank only ends the line; a
// line without a blank is broken where it is.
char* door_chat_wrap(const char* line, int16_t key) {
    chat.carried[0] = '\0';
    if (key == KEY_BLANK) return chat.carried;
    int16_t len = (int16_t)strnlen(line, CHAT_LINE);
    int16_t k = len;  // 1-based column of the last blank, 0 for none
    while (k >= 1 && line[k - 1] != ' ') k--;
    int16_t n = 0;
    if (k == 0) {
        door_printf("\n");
    } else {
        for (int16_t i = 0; i < CHAT_WIDTH - k; i++) door_puts("\b \b");
        for (int16_t c = k; c < len; c++) chat.carried[n++] = line[c];
    }
    chat.carried[n++] = (char)key;
    chat.carried[n] = '\0';
    return chat.carried;
}

void door_chat_reset(void) {
    chat_active = 0;
    chat = ChatState{};
}

int16_t door_get_fg(void) { return scr_fg; }
int16_t door_get_bg(void) { return scr_bg; }
