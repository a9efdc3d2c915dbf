// The BIOS time of day: the tick count at 0040:006C (1573040 ticks a day, 18.2065 a
// second) and the midnight flag at 0040:0070, both derived from the machine clock and the
// time of day the machine started at, and the time of day DOS reports.
#include "pc/pc.h"

namespace {
enum { BDA_MIDNIGHT = 0x70 };  // byte: set when the tick count has passed midnight
constexpr uint64_t TICKS_PER_DAY = 1573040;
constexpr uint64_t US_PER_DAY = 86400ull * 1000000ull;

struct Clock {
    uint64_t start_us;   // time of day at boot, microseconds after midnight
    uint64_t last_us;    // machine time of the last sync
    uint64_t day;        // days passed since boot at the last sync
    bool ready;          // clock_init has run
};
Clock clk;

// Microseconds since the midnight before boot.
inline uint64_t clock_abs_us(void) { return clk.start_us + pc_host.clock_us(); }
}  // namespace

void clock_init(void) {
    long start = pc_config.clock_start;
    if (start < 0) start = pc_host.local_time_of_day ? pc_host.local_time_of_day() : 0;
    if (start < 0 || start >= 86400) start = 0;
    clk = Clock{};
    clk.start_us = (uint64_t)start * 1000000ull;
    clk.last_us = ~0ull;
    clk.ready = true;
    pc_pokeb(BDA_SEG, BDA_MIDNIGHT, 0);
    pc_timer_sync();
}

void pc_timer_sync(void) {
    if (!clk.ready) return;
    uint64_t now = pc_host.clock_us();
    if (now == clk.last_us) return;
    clk.last_us = now;
    uint64_t abs = clk.start_us + now;
    uint64_t day = abs / US_PER_DAY;
    uint64_t ticks = (uint64_t)((unsigned __int128)(abs % US_PER_DAY) * TICKS_PER_DAY / US_PER_DAY);
    if (day != clk.day) {
        // The BIOS's timer handler sets the flag when the count wraps; DOS clears it when
        // it reads the time and moves its date on.
        clk.day = day;
        pc_pokeb(BDA_SEG, BDA_MIDNIGHT, 1);
    }
    pc_poke(BDA_SEG, BDA_TICKS, (uint16_t)ticks);
    pc_poke(BDA_SEG, BDA_TICKS + 2, (uint16_t)(ticks >> 16));
}

void pc_time_of_day(int* hour, int* minute, int* second, int* hundredths) {
    uint64_t t = clock_abs_us() % US_PER_DAY / 10000;  // hundredths after midnight
    if (hundredths) *hundredths = (int)(t % 100);
    t /= 100;
    if (second) *second = (int)(t % 60);
    t /= 60;
    if (minute) *minute = (int)(t % 60);
    if (hour) *hour = (int)(t / 60);
}

// Days the machine clock has passed since the midnight before boot (DOS's date keeping).
long clock_days_since_boot(void) { return (long)(clock_abs_us() / US_PER_DAY); }
