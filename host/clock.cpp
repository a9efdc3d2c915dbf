// The machine's clock and idle wait on the host. Machine time is wall time since boot
// times the clock speed; the idle wait sleeps in ppoll on every device's descriptor, so a
// door that polls for a key costs nothing and still answers a key at once.
#include "host/clock.h"

#include <cerrno>
#include <ctime>
#include <malloc.h>
#include <poll.h>

#include "host/link.h"
#include "pc/pc.h"

namespace {
uint64_t origin_ns;
double clock_speed = 1.0;

// Descriptors that reported a hang-up or error without input: ppoll would return at once
// for them on every wait, so they are left out for as long as a device still names them and
// they still report it. A descriptor number closed and opened again for something else is
// watched again at once.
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

bool hung_up(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN); }

// Keeps of the dead list only the descriptors that are still named (`fds`) and still report
// a hang-up without input (one poll that does not block; only when the list is not empty).
void recheck_dead(const pollfd* fds, int n) {
    if (dead_count == 0) return;
    pollfd probe[DEAD_MAX];
    int k = 0;
    for (int i = 0; i < dead_count; i++) {
        bool named = false;
        for (int j = 0; j < n && !named; j++) named = fds[j].fd == dead_fds[i];
        if (named) probe[k++] = pollfd{dead_fds[i], POLLIN, 0};
    }
    if (k > 0 && poll(probe, (nfds_t)k, 0) < 0) return;  // EINTR: keep the list for now
    dead_count = 0;
    for (int i = 0; i < k; i++)
        if (hung_up(probe[i].revents)) dead_fds[dead_count++] = probe[i].fd;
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

namespace {
// The descriptors the devices name, each once (the UART and the FOSSIL on one line name
// the same one).
int named_fds(pollfd* fds, int max) {
    int n = 0;
    for (int i = 0; i < pc_device_count() && n < max; i++) {
        const PcDeviceHooks* d = pc_device(i);
        int fd = d->poll_fd ? d->poll_fd(d->dev) : -1;
        if (fd < 0) continue;
        bool seen = false;
        for (int j = 0; j < n && !seen; j++) seen = fds[j].fd == fd;
        if (!seen) fds[n++] = pollfd{fd, POLLIN, 0};
    }
    return n;
}
}  // namespace

void host_wait(uint64_t timeout_us) {
    enum { FD_MAX = 24 };
    pollfd named[FD_MAX], fds[FD_MAX];
    int count = named_fds(named, FD_MAX);
    recheck_dead(named, count);
    int n = 0;
    for (int i = 0; i < count; i++)
        if (!is_dead(named[i].fd)) fds[n++] = named[i];
    uint64_t wall_us = (uint64_t)((double)timeout_us / clock_speed);
    // Before a wait of a second or more (the program has nothing to do until a key or its
    // deadline) the heap gives back its free pages: a file's stream buffer or a folder's
    // listing, freed since, would otherwise stay in memory for the rest of the call. With
    // nothing freed since the last time this is a walk of the free lists, no system call.
    if (wall_us >= 1000000) malloc_trim(0);
    timespec ts{(time_t)(wall_us / 1000000), (long)(wall_us % 1000000) * 1000};
    int r = ppoll(fds, (nfds_t)n, &ts, nullptr);
    if (r < 0) return;  // a signal (EINTR): the caller pumps either way
    // What the wait saw of each descriptor as it ended (none ready on a timeout) is what a
    // terminal's next status read would look for.
    for (int i = 0; i < n; i++) host_link_waited(fds[i].fd, fds[i].revents);
    for (int i = 0; i < n && r > 0; i++)
        if (hung_up(fds[i].revents) && dead_count < DEAD_MAX) dead_fds[dead_count++] = fds[i].fd;
}
