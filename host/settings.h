// The machine's settings: the DOORPC_ environment variables, read and checked at start.
// Everything that is not a link or the console goes straight into pc_config.
#pragma once
#include <cstddef>

#include "host/link.h"
#include "pc/pc.h"

enum HostConsoleMode {
    HOST_CONSOLE_AUTO,  // the terminal on stdin/stdout unless it is the caller's line
    HOST_CONSOLE_NONE,  // headless: DOS output to stderr
    HOST_CONSOLE_TTY,   // the terminal on stdin/stdout, always
    HOST_CONSOLE_PATH,  // a terminal device of its own
};

struct HostSettings {
    HostLinkSpec com[4];                 // DOORPC_COM1..4
    HostConsoleMode console = HOST_CONSOLE_AUTO;
    char console_path[PC_PATH_MAX] = {}; // HOST_CONSOLE_PATH
};

// Reads every DOORPC_ variable from the environment into *hs and *cfg (which start from
// their defaults). On the first bad value writes one line naming the variable, the value
// and what is accepted into err and returns false.
bool host_settings_read(HostSettings* hs, PcConfig* cfg, char* err, size_t err_size);
