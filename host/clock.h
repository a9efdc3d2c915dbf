// The machine's clock and idle wait on the host: CLOCK_MONOTONIC scaled by the clock
// speed, the host's local time of day, and a ppoll over every device's descriptor.
#pragma once
#include <cstdint>

void host_clock_start(double speed);  // machine time 0 is now
uint64_t host_clock_us(void);         // machine microseconds since host_clock_start
long host_local_time_of_day(void);    // seconds after local midnight
// Blocks until a device's descriptor has input, a signal arrives or timeout_us of
// machine time has passed.
void host_wait(uint64_t timeout_us);
