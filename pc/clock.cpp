// The BIOS time of day: the tick count at 0040:006C (1573040 ticks a day, 18.2065 a
// second) and the midnight flag at 0040:0070, both derived from the machine clock and the
// time of day the machine started at, and the time of day DOS reports. All of them are
// computed from the machine clock when read. The clock is also a device whose next
// deadline is the next change of what the program last looked at: the program clock's
// ticks, or the time of day in whole seconds, unless the program said which second it
// waits for.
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
    // What the program has looked at: the program clock since the last wait (it counts it
    // in ticks of 1/18.2 s), the time of day lately (it compares that in whole seconds).
    bool ticks_read, time_read;
    uint64_t time_read_us;  // machine time of the last time-of-day read
};
Clock clk;
constexpr uint64_t US_PER_SECOND = 1000000;

// Microseconds since the midnight before boot.
inline uint64_t clock_abs_us(void) { return clk.start_us + pc_host.clock_us(); }

// The first machine time after `now` at which floor(t * per / span) changes.
uint64_t next_step(uint64_t base, uint64_t now, uint64_t per, uint64_t span) {
    uint64_t step = (uint64_t)((unsigned __int128)(base + now) * per / span) + 1;
    uint64_t at = (uint64_t)(((unsigned __int128)step * span + per - 1) / per);
    return at - base;
}

// Device hook: a wait ends when what the program watched changes next. A program clock
// read counts for the next wait only: a loop that counts it reads it again. A program that
// told its deadline waits for that second. One that has looked at the time of day within
// the last two seconds waits on it (a loop that does may look once a pass, and a pass may
// hold more than one wait); any other may be counting the BIOS tick count in memory, which
// the machine does not see read, so its wait ends at the next tick.
uint64_t clock_next_due(void*) {
    uint64_t now = pc_host.clock_us(), due = PC_NEVER;
    if (clk.ticks_read) due = next_step(0, now, 91, 5 * US_PER_SECOND);  // 18.2 a second
    clk.ticks_read = false;
    if (pc_program_due <= now) pc_program_due = PC_NEVER;  // passed: the program looks again
    uint64_t next = pc_program_due != PC_NEVER ? pc_program_due
                    : clk.time_read && now - clk.time_read_us < 2 * US_PER_SECOND
                        ? next_step(clk.start_us, now, 1, US_PER_SECOND)
                        : pc_next_tick_us();
    return next < due ? next : due;
}
}  // namespace

uint64_t pc_program_due = PC_NEVER;

// The second asked for is found from the one the program last read (it computed the
// deadline from that), at most half a day on; one behind it has passed.
bool pc_set_program_due(int hour, int minute, int second) {
    pc_program_due = PC_NEVER;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    uint64_t read_us = clk.time_read ? clk.time_read_us : pc_host.clock_us();
    uint64_t read_s = (clk.start_us + read_us) / US_PER_SECOND;  // since the midnight before boot
    uint64_t want = (uint64_t)hour * 3600 + (uint64_t)minute * 60 + (uint64_t)second;
    uint64_t ahead = (want + 86400 - read_s % 86400) % 86400;
    if (ahead > 43200) ahead = 0;
    pc_program_due = (read_s + ahead) * US_PER_SECOND - clk.start_us;  // boot was a whole second
    return true;
}

void clock_init(void) {
    long start = pc_config.clock_start;
    if (start < 0) start = pc_host.local_time_of_day ? pc_host.local_time_of_day() : 0;
    if (start < 0 || start >= 86400) start = 0;
    clk = Clock{};
    pc_program_due = PC_NEVER;
    clk.start_us = (uint64_t)start * 1000000ull;
    clk.last_us = ~0ull;
    clk.ready = true;
    pc_pokeb(BDA_SEG, BDA_MIDNIGHT, 0);
    pc_timer_sync();
    pc_add_device(PcDeviceHooks{nullptr, nullptr, nullptr, nullptr, clock_next_due});
}

uint64_t pc_clock_us(void) {
    clk.ticks_read = true;
    return pc_host.clock_us();
}

// A day holds a whole number of ticks, so the count since boot's midnight changes exactly
// when the count since the last midnight does.
uint64_t pc_next_tick_us(void) { return next_step(clk.start_us, pc_host.clock_us(), TICKS_PER_DAY, US_PER_DAY); }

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
    clk.time_read = true;
    clk.time_read_us = pc_host.clock_us();
    pc_program_due = PC_NEVER;  // it looks again: whatever it waits for, it says anew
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
