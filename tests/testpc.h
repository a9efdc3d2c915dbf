// Test backends for the PC model: a virtual clock that the tests move (and that jumps
// ahead while the program polls with nothing to do), scripted callers on the COM ports,
// injected local keys, a captured DOS console, and helpers that read video memory.
// tp_fork() runs a whole program in a child process and brings back what it left.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/pc.h"

// Thrown by the test host's exit (after the exit handlers ran) to end a program in-process.
struct TpExit {
    int code;
};

// A scripted caller on one COM port.
struct TpLine {
    std::string in;            // bytes waiting to reach the UART/FOSSIL
    std::string out;           // everything the door sent
    bool dcd = true;           // carrier
    bool cts = true;
    unsigned control = 0;      // DTR/RTS as last programmed
    uint32_t baud = 0;         // format as last programmed
    int data_bits = 0, parity = 0, stop_bits = 0;
    int flushes = 0;
    bool drop_on_empty = false;  // carrier drops once all scripted input has been taken
    bool dtr_hangs_up = false;   // carrier drops when DTR goes low (a modem set to hang up on DTR)
    int status_reads = 0;        // how often the modem inputs were read
    int reads = 0;               // how often the port asked for input
    int charset = 0;             // the character set the machine last gave the line (PC_CHARSET_), 0: none
    uint64_t drop_at_us = 0;     // carrier drops at this virtual time (0: never)
    std::vector<uint64_t> out_at;  // virtual time at which each byte of `out` was sent
    // Paced input: one byte of `later` becomes readable every `every_us` of virtual time
    // (a caller typing), after `in` is empty.
    std::string later;
    uint64_t every_us = 0;
    uint64_t next_at = 0;
    // Expect-style script: when `after` has appeared in `out` (after the previous step's
    // match), `send` is queued; `drop` drops carrier instead.
    struct Step {
        std::string after;
        std::string send;
        bool drop = false;
    };
    std::vector<Step> script;
    size_t step = 0;
    size_t match_from = 0;
    void run_script();
};

struct TpOptions {
    PcAdapter adapter = PC_ADAPTER_VGA;
    PcMultitasker multitasker = PC_MT_NONE;
    bool fossil = false;
    long clock_start = 10 * 3600;  // 10:00:00
    bool lines[4] = {true, false, false, false};  // scripted callers on COM1..COM4
    int com_irq[4] = {4, 3, 4, 3};  // IRQ line each UART is wired to
    std::string drive_c;           // host folder for C: ("" = the current directory's root)
    // The callers' character set. The test machine's callers have CP437 terminals unless
    // a test says otherwise, so that a program's start asks its terminal nothing more.
    PcCharset charset = PC_CHARSET_CP437;
};

extern TpLine tp_line[4];
extern uint64_t tp_clock;          // virtual machine microseconds since boot
extern std::string tp_console_out; // DOS standard output
extern std::string tp_console_err; // DOS standard error (the sysop's problem reports)
extern std::vector<std::string> tp_console_in;  // DOS line input, one entry per line
extern int tp_shell_runs;          // how often the console's shell ran
extern int tp_waits;               // idle waits since boot (each one a wake-up on a real host)
// The machine's random source (int E6h AH=04h): the words of tp_random_script come first,
// each as two bytes low first, then bytes of a generator with a fixed seed, so a run is
// repeatable. tp_random_given holds every byte given since boot; with tp_random_fails set
// the source gives none. A test seeds the game with pc_config.seed after tp_boot.
extern std::vector<uint16_t> tp_random_script;
extern std::string tp_random_given;
extern bool tp_random_fails;

// Boots the machine with the test backends. Call before each in-process test.
void tp_boot(const TpOptions& opt = TpOptions());
// Adds a reset that every boot runs first: a layer above the PC puts its state back to the
// program's start (tests/testcomm.cpp registers the serial driver's, the host's tests the
// links' system-call table). The boot puts pc_sys back to the real calls itself.
void tp_on_boot(void (*reset)(void));
void tp_advance(uint64_t us);      // moves the virtual clock

// Local keys: a BIOS key word (scan << 8 | ascii), pushed now or when `after` shows on
// the local screen (rows 1-25).
void tp_key(uint16_t key_word);
void tp_keys(const std::string& ascii);  // ordinary characters, scan codes left 0
void tp_key_after(const std::string& after, uint16_t key_word);
void tp_keys_after(const std::string& after, const std::string& ascii);
// Key words of the sysop's keys.
enum : uint16_t {
    TP_F6 = 0x4000, TP_F7 = 0x4100, TP_F9 = 0x4300, TP_F10 = 0x4400, TP_HOME = 0x4700,
    TP_UP = 0x4800, TP_ALT_D = 0x2000, TP_ENTER = 0x1C0D, TP_ESC = 0x011B, TP_BS = 0x0E08,
};

// Video memory.
std::string tp_row(int row);                 // 80 characters of a row (1-25)
std::string tp_screen();                     // rows 1-25 joined with '\n'
uint8_t tp_attr(int row, int col);
uint8_t tp_char(int row, int col);
int tp_cursor_row();                         // BIOS cursor of page 0, 1-based
int tp_cursor_col();

// A fresh scratch folder for a test's files, $TMPDIR/qvbj-NAME-XXXXXX (/tmp without
// TMPDIR); "" when it cannot be made.
std::string tp_scratch_dir(const char* name);

// Host files for fixtures: writes bytes (making the parent folders), reads a whole file
// ("<missing>" when it cannot be read).
bool tp_write_file(const std::string& path, const std::string& bytes);
std::string tp_read_file(const std::string& path);

// Runs fn as a program: returns the exit code it ended with (TpExit), or 256 when fn
// returned without exiting.
int tp_run(const std::function<void()>& fn);

// Runs fn in a child process (fresh program state) and reports what it left.
struct TpResult {
    int exit_code = -1;         // the code given to exit; -1 if it crashed
    int signal = 0;
    std::string line_out;       // COM1's output
    std::string console_out;    // DOS standard output
    std::string screen;         // tp_screen() at the end (after the exit handlers)
    std::string wait_screen;    // the screen at the program's last wait for input
    std::string screen_attrs;   // 2000 attribute bytes at the end
    std::string note;           // free text the child put in tp_note
    uint64_t clock_us = 0;      // virtual time at the end
};
extern std::string tp_note;
TpResult tp_fork(const std::function<void()>& fn);
