// The one setting check that asks the system: a terminal device for the sysop's console.
#include "host/settings.h"

#include <fcntl.h>
#include <unistd.h>

bool host_console_device_ok(const char* path) {
    if (path[0] != '/') return false;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    bool tty = fd >= 0 && isatty(fd);
    if (fd >= 0) close(fd);
    return tty;
}
