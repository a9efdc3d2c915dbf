// Door input: the one place where the door waits for a key, from the caller or the sysop's
// keyboard, watching carrier, keyboard idle time and the caller's time left meanwhile;
// line input on top of it.
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "mt/mt.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace {
enum {
    IDLE_PERIOD_S = 60,   // a period is over once more than this has passed
    IDLE_PERIODS = 3,     // periods without a key before the call ends
    DAY_S = 86400,
};

// The DOS time of day in whole seconds since midnight.
int32_t idle_clock(void) {
    PcRegs r{};
    r.h.ah = 0x2C;
    pc_int(0x21, &r);
    return (int32_t)r.h.ch * 3600 + (int32_t)r.h.cl * 60 + r.h.dh;
}

// Tells the machine the second of the time of day `at` (seconds after midnight, a day on
// wraps) at which this wait next has something to do (int E6h AH=03h): until then only a
// key, a sysop key or a hang-up can end it, and the machine need not wake for the clock.
void wait_until(int32_t at) {
    at %= DAY_S;
    door_machine_wait_until((uint8_t)(at / 3600), (uint8_t)(at / 60 % 60), (uint8_t)(at % 60));
}

[[noreturn]] void expire(const char* message, const char* cause) {
    door_log("+ call ended: %s", cause);
    door_set_color(14, 0);
    door_printf("%s", message);
    pc_delay(1000);
    pc_exit(0);
}

inline bool remote(void) { return door_info.baud_rate != 0; }

[[noreturn]] void carrier_lost(void) {
    door_log("+ call ended: carrier lost");
    pc_exit(0);
}
}  // namespace

int16_t door_getch(void) {
    for (;;) {
        int32_t mark = idle_clock();
        door_status_line();
        if (remote() && !comm_carrier()) carrier_lost();
        int16_t idle = 0;
        while (!scr_key_ready() && !(remote() && comm_char_ready())) {
            if (remote() && !comm_carrier()) carrier_lost();
            int32_t now = idle_clock();
            if (now < mark) now += DAY_S;  // past midnight
            if (now - mark > IDLE_PERIOD_S) {
                door_status_line();
                mark = idle_clock();
                if (++idle == IDLE_PERIODS) expire("\nKeyboard input time has expired!\n", "keyboard idle");
            }
            if (door_time_left() < 1) expire("\nSorry, your time has expired!\n", "time used up");
            // Next due: the end of this idle period, or the time used up if that comes first.
            int32_t next = mark + IDLE_PERIOD_S + 1 - now, up = door_seconds_left(now % DAY_S);
            wait_until(now + (up < next ? up : next));
            mt_release();
        }
        // The sysop's keyboard comes first; a sysop function starts the wait over.
        if (scr_key_ready()) {
            int16_t key = door_sysop_key();
            if (key != 0) return key;
            continue;
        }
        return comm_getch();
    }
}

int16_t door_key_pressed(void) {
    if (scr_key_ready()) return 1;
    if (!remote()) return 0;
    return comm_char_ready() ? 1 : 0;
}

char* door_gets(char* buf, int16_t max) {
    buf[0] = 0;
    for (;;) {
        int16_t key = door_getch();
        size_t len = std::strlen(buf);
        if (key == 8) {
            if (len > 0) {
                buf[len - 1] = 0;
                door_printf("\b \b");
            }
        } else if (key == 13) {
            door_putch(10);
            return buf;
        } else if ((int)len < max - 1) {
            door_append_char(buf, (char)key);
            door_putch(key);
        }
    }
}

char* door_append_char(char* s, char ch) {
    size_t n = std::strlen(s);
    s[n] = ch;
    s[n + 1] = 0;
    return s;
}
