// Door start-up: acts on what the start-up reader returned (door/startup.cpp): a stop is
// shown on the sysop's console and ends the program; otherwise the local logon, the line
// the caller is on, the port, the door clock and the clean-up at exit. Start-up failures
// go to the sysop's console, never to the caller.
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "mt/mt.h"
#include "pc/pc.h"
#include "screen/screen.h"

DoorProgram door_program = {"door", "", ""};

namespace {
// The serial driver serves the caller's connection as this record holds it, from program
// start: every driver call reads the rate, port, IRQ and FOSSIL flag here afresh.
const bool line_bound = (comm_bind_line(CommLine{&door_info.baud_rate, &door_info.com_port, &door_info.irq, &door_info.fossil}), true);
}  // namespace

namespace {
// The door clock: the time of day at which door_init finished opening the port.
struct DoorClock {
    int16_t start_hour, start_minute, start_second;
};
DoorClock door_clock;

enum { DAY_S = 86400, NAME_LINE = 256 };

// A start-up failure: the first stop's line on the sysop's console (a word the door does
// not take on DOS standard error), then exit code 1. Later problems are not shown: the
// first one ends the start-up, as it always has.
struct StopShown {
    bool shown;
};
void show_stop(void* ctx, const DoorProblem& p) {
    StopShown* s = static_cast<StopShown*>(ctx);
    if (p.kind == DOOR_PROBLEM_VALUE || s->shown) return;
    s->shown = true;
    if (p.kind == DOOR_PROBLEM_USAGE)
        pc_console_error(p.console);
    else
        pc_console_puts(p.console);
}

// Reads with the problems going to the console; ends the program on a stop.
void read_or_stop(bool (*read)(void* arg, DoorProblems* p), void* arg) {
    StopShown shown = {false};
    DoorProblems p = {show_stop, &shown, 0, 0};
    if (!read(arg, &p)) pc_exit(1);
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

void local_logon(DoorInfo* d) {
    char line[NAME_LINE];
    pc_console_puts("\xfe Local Logon\n");
    do {
        pc_console_puts("\xfe Please enter your name: ");
        pc_console_gets(line, sizeof line);
    } while (line[0] == 0);
    door_copy_field(d->user_name, line);
    door_copy_field(d->user_alias, d->user_name);
}

void clear_local_screen(void) {
    scr_fill(1, 1, 25, 80, 32, 7);
    scr_cursor_move(1, 1);
}


DoorStartup startup;  // what start-up read, until it is applied

struct StartupArgs {
    int argc;
    char** argv;
};
bool read_startup(void* arg, DoorProblems* p) {
    const StartupArgs* a = static_cast<const StartupArgs*>(arg);
    return door_read_startup(a->argc, a->argv, &startup, p);
}
bool read_drop(void* arg, DoorProblems* p) { return door_read_drop(*static_cast<const DoorDropType*>(arg), &startup, p); }
}  // namespace

void door_run_drop_reader(const DoorDropType& t) {
    door_startup_clear(&startup);
    startup.info = door_info;
    std::memcpy(startup.drop_name, drop_name, sizeof drop_name);
    read_or_stop(read_drop, const_cast<DoorDropType*>(&t));
    door_settle_line(&startup);
    door_info = startup.info;
}

void door_init(int16_t argc, char** argv) {
    mt_detect();
    scr_init();
    StartupArgs a = {argc, argv};
    read_or_stop(read_startup, &a);
    // The command line's first two words are upper-cased in place, as DOS programs see them.
    for (int i = 1; i < argc && i < 3; i++) door_upper_case(argv[i]);
    if (startup.local) local_logon(&startup.info);
    std::memcpy(drop_name, startup.drop_name, sizeof drop_name);
    std::snprintf(door_log_path, sizeof door_log_path, "%s", startup.log_path);
    door_settle_line(&startup);
    door_info = startup.info;

    std::memcpy(door_info.user_first_name, door_info.user_name, sizeof door_info.user_first_name);
    if (char* blank = std::strchr(door_info.user_first_name, ' ')) *blank = 0;

    door_info.fossil = comm_detect_fossil();
    if (!door_info.fossil && startup.irq_given) {
        // Checked on the whole number, so that 65540 is not taken as IRQ 4.
        if (startup.irq_arg < 0 || startup.irq_arg > 15) {
            pc_console_puts("\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n");
            pc_exit(1);
        }
        door_info.irq = (int16_t)startup.irq_arg;
    }

    comm_open(door_info.com_port);
    // A serial port the BBS handed over is set up as the BBS set it (its rate is the modem's,
    // not the caller's on the drop file's line 3): only a locked rate reprograms it.
    if (door_info.locked_baud != 0 || !startup.port_handed_over)
        comm_set_port(door_info.locked_baud != 0 ? door_info.locked_baud : door_info.baud_rate, 8, 0, 1);
    pc_atexit(door_exit);
    dos_time(&door_clock.start_hour, &door_clock.start_minute, &door_clock.start_second);
    clear_local_screen();
    door_status_line();
}

int16_t door_time_on(void) {
    int16_t hour, minute, second;
    dos_time(&hour, &minute, &second);
    int32_t start = (int32_t)door_clock.start_hour * 3600 + (int32_t)door_clock.start_minute * 60 + door_clock.start_second;
    int32_t now = (int32_t)hour * 3600 + (int32_t)minute * 60 + second;
    if (now < start) now += DAY_S;  // one midnight crossing
    return (int16_t)((now - start) / 60);
}

int16_t door_time_left(void) { return (int16_t)(door_info.minutes_left - door_time_on()); }

int32_t door_seconds_left(int32_t now) {
    int32_t start = (int32_t)door_clock.start_hour * 3600 + (int32_t)door_clock.start_minute * 60 + door_clock.start_second;
    if (now < start) now += DAY_S;  // one midnight crossing, as door_time_on counts
    int32_t left = (int32_t)door_info.minutes_left * 60 - (now - start);
    return left > 0 ? left : 0;
}

void door_clock_start_at(int16_t hour, int16_t minute, int16_t second) { door_clock = DoorClock{hour, minute, second}; }

void door_startup_reset(void) {
    door_startup_clear(&startup);
    door_info = startup.info;
    door_clock = DoorClock();
    drop_name[0] = 0;
}

void door_reset(void) {
    door_startup_reset();
    door_log_reset();
    door_status_reset();
    ansi_local_reset();
    door_chat_reset();
}

void door_exit(void) {
    door_set_color(7, 0);
    pc_delay(1000);
    comm_close();
    clear_local_screen();
}
