// The machine's clock and idle wait on the host. Machine time is wall time since boot
// times the clock speed; the idle wait sleeps in ppoll on every device's descriptor, so a
// door that polls for a key costs nothing and still answers a key at once.
#include "host/clock.h"

#include <cerrno>
#include <ctime>
#include <poll.h>

#include "host/console.h"
#include "pc/pc.h"

namespace {
uint64_t origin_ns;
double clock_speed = 1.0;

// Descriptors that reported a hang-up or error without input: ppoll would return at once
// for them on every wait, so they are left out until their device stops naming them.
enum { DEAD_MAX = 16 };
int dead_fds[DEAD_MAX];
int dead_count;

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

bool is_dead(int fd) {
    for (int i = 0; i < dead_count; i++)
        if (dead_fds[i] == fd) return true;
    return false;
}
}  // namespace

void host_clock_start(double speed) {
    clock_speed = speed >= 1 ? speed : 1;
    origin_ns = mono_ns();
    dead_count = 0;
}

uint64_t host_clock_us(void) {
    return (uint64_t)((double)(mono_ns() - origin_ns) / 1000.0 * clock_speed);
}

long host_local_time_of_day(void) {
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm)) return 0;
    return tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
}

void host_wait(uint64_t timeout_us) {
    enum { FD_MAX = 24 };
    pollfd fds[FD_MAX];
    int n = 0;
    for (int i = 0; i < pc_device_count() && n < FD_MAX; i++) {
        const PcDeviceHooks* d = pc_device(i);
        int fd = d->poll_fd ? d->poll_fd(d->dev) : -1;
        if (fd >= 0 && !is_dead(fd)) fds[n++] = pollfd{fd, POLLIN, 0};
    }
    uint64_t wall_us = (uint64_t)((double)timeout_us / clock_speed);
    long key_us = host_console_key_timeout_us();  // a lone Esc becomes a key soon
    if (key_us >= 0 && (uint64_t)key_us < wall_us) wall_us = (uint64_t)key_us;
    timespec ts{(time_t)(wall_us / 1000000), (long)(wall_us % 1000000) * 1000};
    int r = ppoll(fds, (nfds_t)n, &ts, nullptr);
    if (r <= 0) return;  // timeout, or a signal (EINTR): the caller pumps either way
    for (int i = 0; i < n; i++)
        if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[i].revents & POLLIN) &&
            dead_count < DEAD_MAX)
            dead_fds[dead_count++] = fds[i].fd;
}
