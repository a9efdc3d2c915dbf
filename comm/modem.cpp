// What the serial link builds from the driver's primitives: strings, modem command strings
// with their pauses, a bounded wait for one character, the ANSI and RIPscrip terminal
// queries, and hanging up.
#include <cstdint>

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

inline double seconds_since(uint32_t start) { return (double)(comm_ticks() - start) / TICKS_PER_SECOND; }

// Sends a terminal query and tells whether the reply begins with `answer`; the rest of
// the reply is read and dropped until the line has been quiet for a second.
int16_t detect(const uint8_t* query, size_t len, int16_t answer) {
    while (comm_carrier() && comm_char_ready()) comm_getch();  // what was typed before the query
    for (size_t i = 0; i < len; i++) comm_putch(query[i]);
    if (comm_wait_char(comm_connect_rate() >= 2400 ? 3 : 6) != answer) return 0;
    while (comm_carrier() && comm_wait_char(1) != -1) {
    }
    return 1;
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

void comm_puts(const char* s) {
    while (*s) comm_putch((uint8_t)*s++);
}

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

int16_t comm_wait_char(int16_t seconds) {
    uint32_t start = comm_ticks();
    do {
        if (!comm_carrier()) pc_exit(0);
        if (comm_char_ready()) return comm_getch();
    } while (seconds > seconds_since(start));
    return -1;
}

int16_t door_detect_ansi(void) {
    if (comm_connect_rate() == 0) return 1;
    return detect(ANSI_QUERY, sizeof ANSI_QUERY, ESC);
}

int16_t door_detect_rip(void) {
    if (comm_connect_rate() == 0) return 0;
    return detect(RIP_QUERY, sizeof RIP_QUERY, 'R');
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
