// The door core and the door's terminal I/O: the caller's record (DoorInfo), start-up,
// drop-file readers, status bar and sysop keys, chat, output to both screens, guarded
// input, file display and the local ANSI interpreter that mirrors the caller's screen.
#pragma once
#include <cstdint>
#include <cstdio>

enum { DOOR_TEXT_MAX = 80 };  // characters in a DoorInfo text field (plus its NUL)

// The one record of the caller, the BBS and the connection.
struct DoorInfo {
    char user_name[DOOR_TEXT_MAX + 1];        // caller's full name
    char user_first_name[DOOR_TEXT_MAX + 1];  // user_name up to its first blank
    char door_name[DOOR_TEXT_MAX + 1];        // title of the running door (status bar)
    char location[DOOR_TEXT_MAX + 1];         // caller's city
    char phone[DOOR_TEXT_MAX + 1];            // caller's phone number
    char bbs_name[DOOR_TEXT_MAX + 1];         // door configuration line 3
    char sysop_name[DOOR_TEXT_MAX + 1];       // door configuration line 4
    char user_alias[DOOR_TEXT_MAX + 1];       // alias, or a copy of user_name
    int16_t ansi;                             // 1: caller has ANSI colour graphics
    int16_t security_level;
    int16_t minutes_left;                     // minutes at start plus sysop adjustments
    int16_t node;
    int16_t error_correcting;
    int32_t baud_rate;                        // connect rate; 0 = local mode
    int32_t locked_baud;                      // port rate fixed by the sysop; 0 = not locked
    int16_t irq;                              // nonstandard IRQ 1-15; 0 = standard
    int16_t fossil;                           // 1: a FOSSIL driver is used
    char drop_path[DOOR_TEXT_MAX + 1];        // folder of the drop file, ends in a backslash
    int16_t com_port;                         // 1-4; 0 = none
};
extern DoorInfo door_info;

// ---- start-up and the door clock
extern int16_t door_argc;
extern char** door_argv;
extern int16_t start_hour, start_minute, start_second;
extern FILE* cur_file;
extern char line_buf[256];
extern char path_buf[256];

void door_init(int16_t argc, char** argv);
// The door core's state back to program start: the caller's record, the command line, the
// start time, the buffers, the drop file's name, the status bar's help flag, the interpreter's sequence and saved
// cursor, and chat. Touches neither the port nor the screen (a new program on a fresh machine).
void door_reset(void);
void door_read_config(void);
char* door_get_line(FILE* stream, char* buffer, int16_t size);
char* door_read_line(void);
int16_t door_file_exists(const char* path);
int16_t door_time_on(void);
int16_t door_time_left(void);
// Seconds from the time of day `now` (seconds after midnight) until door_time_left() drops
// below 1, or 0 when it has.
int32_t door_seconds_left(int32_t now);
void door_exit(void);
// Signed decimal as every number in the door's files is read: leading white space, an
// optional sign, digits up to the first other character; none gives 0.
int32_t door_atol(const char* s);
// Copies text into a DoorInfo field, cut at DOOR_TEXT_MAX characters.
void door_copy_field(char* field, const char* text);

// ---- sysop log
enum { DOOR_LOG_PATH_MAX = 255 };
// The log file named on the door configuration file's sixth line; "" when there is none.
extern char door_log_path[DOOR_LOG_PATH_MAX + 1];
// Appends one line to the sysop log: mark, date, time, node and caller, then the text of
// fmt. The mark is '+', or the first character of fmt when that is one of ! * + : # and a
// blank follows it (! a failure, * the sysop, + the call, : a round). Without a log nothing
// happens; a log that cannot be written never stops the call.
void door_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- drop-file readers
// The BBS types of the door configuration file's first line, in the order they are
// compared: the keyword, the drop file read from drop_path and its reader. The one list
// of the formats: start-up, the docs' table and the fuzz target follow it.
struct DoorDropType {
    const char* keyword;
    const char* file_name;  // the first (PCB: the first of two) file read
    void (*read)(void);
};
extern const DoorDropType door_drop_types[];
extern const int16_t door_drop_type_count;
// The drop file's own name when line 2 of the door configuration named the file itself
// (drop_path then holds its folder); empty: the type's file_name.
extern char drop_name[DOOR_TEXT_MAX + 1];
// Line 2 named the drop file of type t itself rather than its folder: true when the path
// is no folder and either is a file or ends in a name with t's file extension.
bool door_drop_path_names_file(const char* path, const DoorDropType& t);
// The connect rate a remote call is given when the drop file does not say one the door
// can read (a rate code it does not list, a rate of 0 on a line with a caller).
enum : int32_t { DOOR_UNKNOWN_RATE = 38400 };
// After the drop file is read: a file that says the call is local (no port, or a rate of
// 0) while a caller is on the line is a remote call on that line (the port it names, else
// COM1), at its rate or DOOR_UNKNOWN_RATE; without a caller there it stays local. Asks the
// machine what is on the line (int E6h AH=01h), so the host, which ends a call on a line
// by hanging it up and any other as the sysop's quit key, sees the same call.
void door_settle_line(void);
void door_read_door32(void);
void door_read_gap(void);
void door_read_pcb(void);
void door_read_sf(void);
void door_read_rbbs(void);
void door_read_wc(void);
void door_read_tribbs(void);
void door_read_wwiv(void);
void door_strip_blanks(char* text);

// ---- status bar and sysop keys
extern int16_t help_shown;
void door_status_line(void);
int16_t door_sysop_key(void);

// ---- sysop chat
extern int16_t chat_active;
void door_chat(void);
void door_chat_put(int16_t key);
void door_chat_scroll(int16_t colour);
char* door_chat_wrap(const char* line, int16_t key);
void door_chat_reset(void);  // chat's state back to program start (part of door_reset)
int16_t door_get_fg(void);
int16_t door_get_bg(void);

// ---- door output
void door_putch(int16_t ch);
void door_puts(const char* s);
int16_t door_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void door_set_color(int16_t fg, int16_t bg);
char* color_to_ansi(int16_t attr, char* out);
// The ANSI caller's full clear: erase the display, then home the cursor.
#define DOOR_ANSI_CLEAR "\x1b[2J\x1b[H"
void door_clear_screen(void);
void door_goto_xy(int16_t x, int16_t y);
void door_bell(void);

// ---- door input
int16_t door_getch(void);
int16_t door_key_pressed(void);
char* door_gets(char* buf, int16_t max);
char* door_append_char(char* s, char ch);

// ---- file display
void door_display_file(const char* path);
void door_display_file_stoppable(const char* path);

// ---- local ANSI interpreter
extern int16_t ansi_len;
extern char ansi_buf[255];
extern int16_t ansi_saved_row, ansi_saved_col;
void ansi_local_putc(int16_t ch);
void ansi_local_puts(const char* s);
void ansi_local_set_color(int16_t fg, int16_t bg);
int16_t ansi_sgr_to_attr(int16_t attr, int16_t code);
const char* ansi_parse_number(const char* p, int16_t* n);
