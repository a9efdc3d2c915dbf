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

// ---- the program the door kit serves
// What names the program: the log's program column, --check's and the start-up's messages.
// The program sets it before door_init (its main() hands the same to the host).
struct DoorProgram {
    const char* name;     // the command; the log shows it in capitals
    const char* version;  // "1.0"
    const char* purpose;  // one line for --help
};
extern DoorProgram door_program;

// ---- start-up: the reader, its record and its problems
enum {
    DOOR_LINE_MAX = 255,          // characters kept of a line of a door file (the rest is skipped)
    DOOR_LINE_LIMIT = 64 * 1024,  // a line longer than this ends its file: nothing after it is read
    DOOR_NAME_MAX = 255,          // a DOS name the start-up builds or is given
    DOOR_PROBLEM_TEXT_MAX = 512,  // one problem's text
};

// What the start-up reader found wrong.
enum DoorProblemKind : uint8_t {
    DOOR_PROBLEM_VALUE,    // a value is replaced by a default or ignored; the call goes on
    DOOR_PROBLEM_STOP,     // the call cannot start: door_init shows `console` and ends with code 1
    DOOR_PROBLEM_NO_DROP,  // the drop file is not there: a stop at a call, the usual state between calls
    DOOR_PROBLEM_USAGE,    // a word on the command line the door does not take: one line on stderr, code 1
};
struct DoorProblem {
    DoorProblemKind kind;
    const char* console;  // the line the sysop's console shows for a stop, byte for byte; "" for a value
    const char* text;     // in plain words: the file (DOS name) and line, what is wrong, what is used
    const char* file;     // the DOS name of the file it is about; "" for the command line
};
// Where the reader says what is wrong, as the bank's readers do: one problem each.
struct DoorProblems {
    void (*report)(void* ctx, const DoorProblem& p);
    void* ctx;
    int count;
    int stops;  // of them, those that keep the call from starting
};
void door_problem(DoorProblems* p, DoorProblemKind kind, const char* file, const char* console, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Everything start-up reads, before it acts on any of it.
struct DoorDropType;
struct DoorStartup {
    DoorInfo info;                     // the caller's record as read (door_init makes it door_info)
    char config_name[DOOR_NAME_MAX + 1];  // DOORCFG as given, upper-cased
    bool local;                        // LOCAL: the sysop logs a caller on at the console
    bool irq_given;                    // a number followed DOORCFG
    int32_t irq_arg;                   // that number (checked against 0-15 once the FOSSIL is known)
    const DoorDropType* type;          // the BBS type of line 1; null when it names none
    char drop_file[DOOR_NAME_MAX + 1]; // the drop file's DOS name (PCB: PCBOARD.SYS); "" before it is known
    char drop_name[DOOR_TEXT_MAX + 1]; // the drop file's own name when line 2 named the file itself
    int16_t drop_path_length;          // characters of line 2 as given (drop_path holds DOOR_TEXT_MAX)
    int16_t drop_lines;                // lines a text drop file held, up to the last the reader takes
    int16_t drop_missing;              // the first line that was missing and taken as empty; 0: none
    char log_path[DOOR_NAME_MAX + 1];  // line 6: the sysop log; "" for none
    int16_t door32_comm_type;          // DOOR32.SYS: 0 local, 1 serial, 2 telnet
    int32_t door32_handle;             // the connection's handle (socket or port); -1: none that fits
    bool line_decides;                 // whether a caller is on COM1 decides local or remote (DOOR32)
    bool port_handed_over;             // COM1 is the serial port the BBS handed over, set up as it
                                       // set it: the door programs its rate only when locked
};
// The record as start-up begins with it: DoorInfo at program load, nothing read.
void door_startup_clear(DoorStartup* s);
// Reads the command line's words (after the program's name), the door configuration file
// and, unless LOCAL, the drop file of its BBS type into *s, and tells p what is wrong.
// Prints nothing, ends nothing, opens no port and asks the machine for nothing: door_init
// and --check act on what it returns. Reading stops at the first problem that stops the
// call. True when none does.
bool door_read_startup(int argc, char* const* argv, DoorStartup* s, DoorProblems* p);
// Reads the drop file of type t from s->info.drop_path (and s->drop_name) into *s.
bool door_read_drop(const DoorDropType& t, DoorStartup* s, DoorProblems* p);

// ---- door start-up, the door clock and the clean-up
// Starts the door clock at a time of day (door_init starts it at the DOS time of day).
void door_clock_start_at(int16_t hour, int16_t minute, int16_t second);

void door_init(int16_t argc, char** argv);
// The door kit's state back to program start: the list of its records' resets. Touches
// neither the port nor the screen (a new program on a fresh machine).
void door_reset(void);
void door_startup_reset(void);  // the caller's record, the drop file's name and the clock
char* door_get_line(FILE* stream, char* buffer, int16_t size);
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
// The same, held at the nearest end of 32 bits instead of wrapping.
int32_t door_atol_held(const char* s);
// Upper-cases in place; only the letters a to z change, whatever the host's locale.
void door_upper_case(char* s);
// Copies text into a DoorInfo field, cut at DOOR_TEXT_MAX characters.
void door_copy_field(char* field, const char* text);

// ---- the machine's services (int E6h), asked from start-up, the key wait and the deal
// A caller is on the line of COM `com` (1-4): it is attached and has carrier.
bool door_machine_line_has_caller(int16_t com);
// Asks the machine to put COM `com` on the handle the BBS handed over, of kind `kind` (a
// PcHandover: a socket or a serial port); a PcAttach result.
int door_machine_attach_handle(int16_t com, int kind, int32_t handle);
// Tells the machine the time of day (hours, minutes, seconds) until which the program
// waits for nothing but a key.
void door_machine_wait_until(uint8_t hour, uint8_t minute, uint8_t second);
// Where the program's random numbers are to come from: a PcRandomSource, and the seed when
// it is PC_RANDOM_SEEDED.
int door_machine_random_source(int16_t* seed);
// 16 bits from the host's random source; false when the machine has none.
bool door_machine_random_word(uint16_t* word);
// The machine's setting of the callers' character set (a PcCharset; PC_CHARSET_AUTO: the
// program asks the terminal), and whether COM `com`'s line can carry any but code page 437.
int door_machine_charset(int16_t com, bool* translates);
// Tells the machine the character set of the caller's terminal on COM `com`: its line
// translates from then on.
void door_machine_set_charset(int16_t com, int charset);

// After door_detect_ansi found an ANSI terminal: the character set of the caller's terminal,
// as the machine's setting gives it or, when that is auto, as the terminal answers
// comm_probe_charset; the caller's line is told, so that it translates from then on.
// Returns PC_CHARSET_CP437 or PC_CHARSET_UTF8; a local call, or a line that carries code
// page 437 only, is CP437 without a question.
int16_t door_detect_charset(void);
// The machine's setting of the callers' character set in words, for the sysop.
const char* door_charset_setting(void);

// ---- --check: what a call would read, told to the sysop
struct DoorCheck {
    FILE* out;
    int problems;         // problems told so far: "ready" only without any
    DoorStartup startup;  // what start-up read
    bool caller_known;    // the drop file was read: startup.info is the caller
};
// Reads and tells the command line, the door configuration file and the drop file
// (argv[1] is "--check"). A program adds its own files, then ends with door_check_verdict.
void door_check_startup(DoorCheck* c, FILE* out, int argc, char* const* argv);
// One line "what   text"; the text is made harmless for the sysop's terminal.
void door_check_line(DoorCheck* c, const char* what, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// One "problem: text" line, counted.
void door_check_problem(DoorCheck* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "ready" (0) when no problem was told, else "not ready" (1): the exit code.
int door_check_verdict(DoorCheck* c);

// ---- sysop log
enum { DOOR_LOG_PATH_MAX = 255 };
// The log file named on the door configuration file's sixth line; "" when there is none.
extern char door_log_path[DOOR_LOG_PATH_MAX + 1];
void door_log_reset(void);  // no log named (part of door_reset)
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
    void (*read)(void);     // reads into door_info as a call would, ending the program on a stop
};
extern const DoorDropType door_drop_types[];
extern const int16_t door_drop_type_count;
// The keywords in their order, "GAP, PCB, ...", for messages.
const char* door_drop_keywords(void);
// The drop file's own name when line 2 of the door configuration named the file itself
// (drop_path then holds its folder); empty: the type's file_name.
extern char drop_name[DOOR_TEXT_MAX + 1];
// Line 2 named the drop file of type t itself rather than its folder: true when the path
// is no folder and either is a file or ends in a name with t's file extension.
bool door_drop_path_names_file(const char* path, const DoorDropType& t);
// The connect rate a remote call is given when the drop file does not say one the door
// can read (a rate code it does not list, a rate of 0 on a line with a caller).
enum : int32_t { DOOR_UNKNOWN_RATE = 38400 };
// Settles what the drop file alone cannot: binds COM1 to a DOOR32.SYS hand-over (a socket
// for comm type 2, a serial port for comm type 1) and asks
// whether a caller is on the line where the file leaves that open. A file that says the
// call is local (no port, or a rate of 0) while a caller is on the line (the port it names,
// else COM1: door_local_saying_port) is a remote call there, at its rate or
// DOOR_UNKNOWN_RATE; without a caller it stays local. Start-up's step.
void door_settle_line(DoorStartup* s);
int16_t door_local_saying_port(const DoorInfo& d);
// Reads type t's drop file into door_info as a call does (door_info.drop_path, drop_name),
// the line settled: a stop is shown on the console and ends the program with code 1.
// door_read_gap() and the others are this for their type.
void door_run_drop_reader(const DoorDropType& t);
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
void door_status_line(void);
void door_status_reset(void);  // the bar back to its first face, the caller's (part of door_reset)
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
// n bytes (NULs included) as n door_putch calls show them, the local screen and the
// caller's line each taking runs at once.
void door_write(const char* s, size_t n);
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
void ansi_local_reset(void);  // no sequence under way, saved cursor (1, 1) (part of door_reset)
int16_t ansi_pending(void);   // characters of the sequence being collected; 0 between sequences
void ansi_local_putc(int16_t ch);
void ansi_local_puts(const char* s);
void ansi_local_write(const uint8_t* s, size_t n);  // n bytes as n ansi_local_putc calls
void ansi_local_set_color(int16_t fg, int16_t bg);
int16_t ansi_sgr_to_attr(int16_t attr, int16_t code);
const char* ansi_parse_number(const char* p, int16_t* n);
