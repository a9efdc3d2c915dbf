// What the serial link builds from the driver's primitives: strings, modem command strings
// with their pauses, a bounded wait for one character, the ANSI and RIPscrip terminal
// queries, the probe of the terminal's character set, and hanging up.
#include <cstdint>
#include <cstring>

#include "comm/comm.h"
#include "pc/pc.h"

namespace {
const double TICKS_PER_SECOND = 18.2;
const double HANG_UP_WAIT = 10.0;  // seconds for the modem to drop carrier, each time
const unsigned TILDE_PAUSE_MS = 500;
const unsigned CHAR_PAUSE_MS = 50;
const char HANG_UP_STRING[] = "~~~+++~~~ATH0^M";
const uint8_t ANSI_QUERY[] = {0x1B, '[', '6', 'n', 8, ' ', 8, 8, ' ', 8, 8, ' ', 8, 8, ' ', 8};
const uint8_t RIP_QUERY[] = {0x1B, '[', '!', 8, ' ', 8, 8, ' ', 8, 8, ' ', 8};
const int16_t ESC = 27;
// The character-set probe: the cursor's position, one character in UTF-8 (U+2820, a braille
// pattern: narrow everywhere, three bytes without a C1 control among them) and the position
// again. A UTF-8 terminal moves one column for it, a code page 437 terminal three.
const uint8_t CHARSET_PROBE[] = {0x1B, '[', '6', 'n', 0xE2, 0xA0, 0xA0, 0x1B, '[', '6', 'n'};
const int PROBE_CELLS = 3;             // what a code page 437 terminal draws for it
const double PROBE_WAIT = 1.0;         // seconds beyond the ANSI answer's own round trip

inline double seconds_since(uint32_t start) { return (double)(comm_ticks() - start) / TICKS_PER_SECOND; }

// The next character from the remote, or -1 once `seconds` have passed since `start`;
// carrier lost ends the program. Carrier is tested before input on every pass.
int16_t wait_char_since(uint32_t start, double seconds) {
    do {
        if (!comm_carrier()) pc_exit(0);
        if (comm_char_ready()) return comm_getch();
    } while (seconds > seconds_since(start));
    return -1;
}

// Ticks from the ANSI query to the first byte of its answer, as the last detection saw them.
uint32_t ansi_answer_ticks;

// Sends a terminal query and tells whether the reply begins with `answer`; the rest of
// the reply is read and dropped until the line has been quiet for a second.
// `keys_first`: bytes other than `answer` that arrive before it are keys the caller typed
// ahead (an Enter still on its way when the query left), not the reply: they are dropped
// and the reply is looked for among what else comes within the time limit.
int16_t detect(const uint8_t* query, size_t len, int16_t answer, bool keys_first) {
    while (comm_carrier() && comm_char_ready()) comm_getch();  // what was typed before the query
    for (size_t i = 0; i < len; i++) comm_putch(query[i]);
    uint32_t start = comm_ticks();
    double limit = comm_connect_rate() >= 2400 ? 3 : 6;
    int16_t c = wait_char_since(start, limit);
    while (keys_first && c != -1 && c != answer) c = wait_char_since(start, limit);
    if (c != answer) return 0;
    ansi_answer_ticks = comm_ticks() - start;
    while (comm_carrier() && comm_wait_char(1) != -1) {
    }
    return 1;
}

// A cursor position report, ESC [ row ; column R.
struct Position {
    int row, col;
};

// Reads cursor position reports until `want` have come or `seconds` since `start` are over;
// a report under way may still finish within a second of its last byte, up to `most`
// seconds in all, so that a slow line's answer does not arrive later as keys. Other bytes
// (keys typed meanwhile) are dropped. Returns the reports read.
int read_positions(Position* out, int want, uint32_t start, double seconds, double most) {
    enum { IDLE, AFTER_ESC, ROW, COL } state = IDLE;
    int got = 0, row = 0, col = 0;
    while (got < want) {
        double until = seconds;
        if (state != IDLE) {
            double more = seconds_since(start) + 1.0;
            until = more < most ? more : most;
        }
        int16_t c = wait_char_since(start, until);
        if (c < 0) break;
        bool digit = c >= '0' && c <= '9';
        if (c == ESC) {
            state = AFTER_ESC;
            row = col = 0;
        } else if (state == AFTER_ESC && c == '[') {
            state = ROW;
        } else if (state == ROW && digit) {
            if (row < 1000) row = row * 10 + (c - '0');
        } else if (state == ROW && c == ';') {
            state = COL;
        } else if (state == COL && digit) {
            if (col < 1000) col = col * 10 + (c - '0');
        } else if (state == COL && c == 'R') {
            out[got++] = Position{row, col};
            state = IDLE;
        } else {
            state = IDLE;
        }
    }
    return got;
}

// Asks the terminal how far the probe character moves its cursor, then blanks what it drew
// and puts the cursor back, the way the ANSI query does (BS, blank, BS): the probe starts
// where the query left the cursor, on cells the query has just blanked.
int probe_charset(void) {
    for (uint8_t b : CHARSET_PROBE) comm_putch(b);
    Position at[2];
    double wait = PROBE_WAIT + (double)ansi_answer_ticks / TICKS_PER_SECOND;
    int got = read_positions(at, 2, comm_ticks(), wait, comm_connect_rate() >= 2400 ? 3 : 6);
    int drawn = PROBE_CELLS;  // no answer: taken for code page 437
    if (got == 2) {
        drawn = at[1].row == at[0].row ? at[1].col - at[0].col : PROBE_CELLS;
        if (drawn < 0 || drawn > PROBE_CELLS) drawn = PROBE_CELLS;
    }
    for (int i = 0; i < drawn; i++) comm_putch(8);
    for (int i = 0; i < drawn; i++) comm_putch(' ');
    for (int i = 0; i < drawn; i++) comm_putch(8);
    return got == 2 && drawn == 1 ? PC_CHARSET_UTF8 : PC_CHARSET_CP437;
}

// Waits up to `seconds` of the program clock while carrier holds.
void wait_carrier(double seconds) {
    uint32_t start = comm_ticks();
    while (seconds_since(start) < seconds && comm_carrier()) {
    }
}
}  // namespace

uint32_t comm_ticks(void) {
    // The machine clock starts with the program: ticks at 18.2 a second since then.
    return (uint32_t)(pc_clock_us() * 91 / 5000000);
}

void comm_puts(const char* s) { comm_write(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }

void comm_modem_string(const char* s) {
    if (comm_connect_rate() == 0) return;
    for (; *s; s++) {
        if (*s == '~') {
            pc_delay(TILDE_PAUSE_MS);
            continue;
        }
        if (*s == '^') {
            // ^x sends x - 64, whatever x is (^M is CR, ^m a hyphen); a trailing ^ sends nothing.
            if (s[1]) {
                s++;
                comm_putch((uint8_t)(*s - 64));
            }
        } else {
            comm_putch((uint8_t)*s);
        }
        pc_delay(CHAR_PAUSE_MS);
    }
}

int16_t comm_wait_char(int16_t seconds) { return wait_char_since(comm_ticks(), seconds); }

int16_t door_detect_ansi(void) {
    if (comm_connect_rate() == 0) return 1;
    return detect(ANSI_QUERY, sizeof ANSI_QUERY, ESC, true);
}

// A RIPscrip answer begins with R, which also ends an ANSI terminal's position report:
// only the first byte of the reply counts here.
int16_t door_detect_rip(void) {
    if (comm_connect_rate() == 0) return 0;
    return detect(RIP_QUERY, sizeof RIP_QUERY, 'R', false);
}

int16_t comm_probe_charset(void) {
    if (comm_connect_rate() == 0) return PC_CHARSET_CP437;
    return (int16_t)probe_charset();
}

void door_hang_up(void) {
    if (comm_connect_rate() == 0 || !comm_carrier()) return;
    comm_set_dtr(0);
    wait_carrier(HANG_UP_WAIT);
    comm_set_dtr(1);
    if (!comm_carrier()) return;
    comm_modem_string(HANG_UP_STRING);
    wait_carrier(HANG_UP_WAIT);
}
