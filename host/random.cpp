// The kernel's random numbers for the machine: getrandom(2) from the kernel's pool, which
// blocks only until the pool has been filled once after boot; /dev/urandom, kept open, on a
// kernel without the call or where a sandbox refuses it.
#include "host/random.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {
long real_getrandom(void* buf, size_t n, unsigned flags) { return getrandom(buf, n, flags); }

int urandom_fd = -1;  // the device, when getrandom cannot be used

bool fill(void* buf, size_t n) {
    uint8_t* p = (uint8_t*)buf;
    while (n > 0) {
        long r = urandom_fd >= 0 ? (long)read(urandom_fd, p, n) : host_random_sys.getrandom(p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}
}  // namespace

HostRandomSys host_random_sys = {real_getrandom, "/dev/urandom"};

bool host_random_open(char* err, size_t err_size) {
    uint8_t probe[16];
    if (urandom_fd >= 0) close(urandom_fd);
    urandom_fd = -1;
    errno = 0;
    if (fill(probe, sizeof probe)) return true;
    int getrandom_errno = errno ? errno : EIO;
    errno = 0;
    urandom_fd = open(host_random_sys.urandom_path, O_RDONLY | O_CLOEXEC);
    if (urandom_fd >= 0 && fill(probe, sizeof probe)) return true;
    int device_errno = errno ? errno : EIO;
    if (urandom_fd >= 0) close(urandom_fd);
    urandom_fd = -1;
    char first[128];
    std::snprintf(first, sizeof first, "%s", std::strerror(getrandom_errno));
    std::snprintf(err, err_size, "no random numbers for the cards: getrandom: %s; %s: %s", first,
                  host_random_sys.urandom_path, std::strerror(device_errno));
    return false;
}

bool host_random_bytes(void* buf, size_t n) { return fill(buf, n); }
