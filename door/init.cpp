// Door start-up: the caller's record, the command line, the door configuration file (and
// the sysop log it may name), the local logon or the drop-file reader of the BBS type, the
// port, the door clock and the clean-up at exit. Start-up failures go to the sysop's
// console, never to the caller.
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "mt/mt.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace {
// The caller's record as the program starts with it.
constexpr DoorInfo door_info_at_start = {
    .user_name = "",
    .user_first_name = "",
    .door_name = "",
    .location = "",
    .phone = "",
    .bbs_name = "",
    .sysop_name = "",
    .user_alias = "",
    .ansi = 1,
    .security_level = 0,
    .minutes_left = 60,
    .node = 1,
    .error_correcting = 0,
    .baud_rate = 0,
    .locked_baud = 0,
    .irq = 0,
    .fossil = 0,
    .drop_path = "",
    .com_port = 0,
};
}  // namespace

DoorInfo door_info = door_info_at_start;

namespace {
// The serial driver serves the caller's connection as this record holds it, from program
// start: every driver call reads the rate, port, IRQ and FOSSIL flag here afresh.
const bool line_bound = (comm_bind_line(CommLine{&door_info.baud_rate, &door_info.com_port, &door_info.irq, &door_info.fossil}), true);
}  // namespace

int16_t door_argc;
char** door_argv;
int16_t start_hour, start_minute, start_second;
FILE* cur_file;
char line_buf[256];
char path_buf[256];

namespace {
enum { DAY_S = 86400, KEYWORD_SIZE = 256 };

// Only the letters a to z change, whatever the host's locale.
void upper_case(char* s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}

// A start-up failure: one line on the sysop's console, exit code 1.
[[noreturn]] void fail(const char* fmt, const char* arg = nullptr) {
    pc_console_printf(fmt, arg);
    pc_exit(1);
}

// The DOS time of day in whole seconds (int 21h AH=2Ch; hundredths dropped).
void dos_time(int16_t* hour, int16_t* minute, int16_t* second) {
    PcRegs r{};
    r.h.ah = 0x2C;
    pc_int(0x21, &r);
    *hour = r.h.ch;
    *minute = r.h.cl;
    *second = r.h.dh;
}

void local_logon(void) {
    pc_console_puts("\xfe Local Logon\n");
    do {
        pc_console_puts("\xfe Please enter your name: ");
        pc_console_gets(line_buf, sizeof line_buf);
    } while (line_buf[0] == 0);
    door_copy_field(door_info.user_name, line_buf);
    door_copy_field(door_info.user_alias, door_info.user_name);
}

// The optional sixth line: the sysop log's file. Blanks around it are not part of it.
void read_log_line(void) {
    door_log_path[0] = 0;
    if (!door_get_line(cur_file, line_buf, (int16_t)sizeof line_buf)) return;
    char* p = line_buf;
    while (*p == ' ' || *p == '\t') p++;
    size_t n = std::strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r')) n--;
    if (n > DOOR_LOG_PATH_MAX) n = DOOR_LOG_PATH_MAX;
    std::memcpy(door_log_path, p, n);
    door_log_path[n] = 0;
}

void clear_local_screen(void) {
    scr_fill(1, 1, 25, 80, 32, 7);
    scr_cursor_move(1, 1);
}

const DoorDropType* drop_type(const char* keyword) {
    for (int16_t i = 0; i < door_drop_type_count; i++)
        if (std::strcmp(keyword, door_drop_types[i].keyword) == 0) return &door_drop_types[i];
    return nullptr;
}

// Line 2 named the drop file itself: drop_path becomes its folder (ending in the
// separator that was there) and drop_name the file.
void split_named_file(void) {
    char* path = door_info.drop_path;
    char* last = path;
    for (char* p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    door_copy_field(drop_name, last);
    *last = 0;
}
}  // namespace

void door_read_config(void) {
    if (door_argc < 2) fail("\xfe ERROR: Config file name not specified on command line!\a\a\n");
    upper_case(door_argv[1]);
    std::snprintf(path_buf, sizeof path_buf, "%s", door_argv[1]);
    cur_file = pc_fopen(path_buf, "rt");
    if (!cur_file) fail("\xfe ERROR: Unable to open file: %s!\a\a\n", path_buf);

    char keyword[KEYWORD_SIZE];
    std::snprintf(keyword, sizeof keyword, "%s", door_read_line());
    door_copy_field(door_info.drop_path, door_read_line());
    // Blanks an editor left after the folder are no part of its name.
    char* folder = door_info.drop_path;
    for (size_t n = std::strlen(folder); n > 0 && (folder[n - 1] == ' ' || folder[n - 1] == '\t');) folder[--n] = 0;
    door_copy_field(door_info.bbs_name, door_read_line());
    door_copy_field(door_info.sysop_name, door_read_line());
    door_info.locked_baud = door_atol(door_read_line());
    read_log_line();
    std::fclose(cur_file);
    cur_file = nullptr;

    if (door_argc > 2) {
        upper_case(door_argv[2]);
        if (std::strcmp(door_argv[2], "LOCAL") == 0) {
            local_logon();
            return;
        }
    }

    upper_case(keyword);
    const DoorDropType* type = drop_type(keyword);
    drop_name[0] = 0;
    if (type && door_drop_path_names_file(door_info.drop_path, *type)) {
        split_named_file();
        upper_case(drop_name);
    } else {
        // The readers append the drop file's name: the path must end in a backslash. A
        // path that already fills the field loses its last character to make room for it.
        size_t len = std::strlen(door_info.drop_path);
        if (len == 0 || door_info.drop_path[len - 1] != '\\') {
            if (len == DOOR_TEXT_MAX) len--;
            door_info.drop_path[len] = '\\';
            door_info.drop_path[len + 1] = 0;
        }
    }
    upper_case(door_info.drop_path);
    if (!type) fail("\xfe Invalid BBS type %s!\a\a\n", keyword);
    type->read();
    door_settle_line();
}

void door_init(int16_t argc, char** argv) {
    door_argc = argc;
    door_argv = argv;
    mt_detect();
    scr_init();
    door_read_config();

    std::memcpy(door_info.user_first_name, door_info.user_name, sizeof door_info.user_first_name);
    if (char* blank = std::strchr(door_info.user_first_name, ' ')) *blank = 0;

    door_info.fossil = comm_detect_fossil();
    if (!door_info.fossil && door_argc > 2) {
        // Checked on the whole number, so that 65540 is not taken as IRQ 4.
        int32_t irq = door_atol(door_argv[2]);
        if (irq < 0 || irq > 15) fail("\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n");
        door_info.irq = (int16_t)irq;
    }

    comm_open(door_info.com_port);
    comm_set_port(door_info.locked_baud != 0 ? door_info.locked_baud : door_info.baud_rate, 8, 0, 1);
    pc_atexit(door_exit);
    dos_time(&start_hour, &start_minute, &start_second);
    clear_local_screen();
    door_status_line();
}

int16_t door_time_on(void) {
    int16_t hour, minute, second;
    dos_time(&hour, &minute, &second);
    int32_t start = (int32_t)start_hour * 3600 + (int32_t)start_minute * 60 + start_second;
    int32_t now = (int32_t)hour * 3600 + (int32_t)minute * 60 + second;
    if (now < start) now += DAY_S;  // one midnight crossing
    return (int16_t)((now - start) / 60);
}

int16_t door_time_left(void) { return (int16_t)(door_info.minutes_left - door_time_on()); }

int32_t door_seconds_left(int32_t now) {
    int32_t start = (int32_t)start_hour * 3600 + (int32_t)start_minute * 60 + start_second;
    if (now < start) now += DAY_S;  // one midnight crossing, as door_time_on counts
    int32_t left = (int32_t)door_info.minutes_left * 60 - (now - start);
    return left > 0 ? left : 0;
}

void door_reset(void) {
    door_info = door_info_at_start;
    door_argc = 0;
    door_argv = nullptr;
    start_hour = start_minute = start_second = 0;
    cur_file = nullptr;
    line_buf[0] = 0;
    path_buf[0] = 0;
    drop_name[0] = 0;
    help_shown = 0;
    ansi_len = 0;
    ansi_saved_row = ansi_saved_col = 1;
    door_chat_reset();
}

void door_exit(void) {
    door_set_color(7, 0);
    pc_delay(1000);
    comm_close();
    clear_local_screen();
}
