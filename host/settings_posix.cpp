// What the settings say and check that depends on Linux: a terminal device for the sysop's
// console, and the usage text's words for the links, the console, the drives and the cards.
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

const HostSystemTexts host_system_texts = {
    "where the caller on that serial port really is: stdin/stdout, an inherited descriptor, a TCP "
    "connection out, one call accepted on a port, a serial device; ,telnet speaks telnet on the "
    "stream, ,telnet=passive decodes it without negotiating (the BBS did), ,irq=N wires the UART "
    "to IRQ N",
    "auto, none, tty or the path of a terminal device",
    "the sysop's console: auto (the terminal on stdin/stdout unless it carries the caller), none "
    "(messages to stderr), tty (that terminal always), or a terminal device of its own",
    "/ for C:, none for the others",
    "none, the cards come from the kernel's random numbers",
};
