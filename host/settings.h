// The machine's settings: the DOORPC_ environment variables and the command-line options
// that stand for them (--com1=..., --drive-c=...), read and checked at start from one
// table. Everything that is not a link or the console goes straight into pc_config.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "host/host.h"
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
    std::string console_path;            // HOST_CONSOLE_PATH (shorter than PC_PATH_MAX)
};

enum { HOST_OPTIONS_MAX = 64 };  // settings given on one command line

// The host's part of the command line: options before the door's own arguments.
struct HostArgs {
    int door_first = 1;   // argv index of the door's first argument (DOORCFG or --check)
    bool help = false;    // --help
    bool version = false; // --version
    const char* program = nullptr;  // the program's name, for "NAME --help lists them"
    int count = 0;
    struct {
        char name[24];     // the variable it stands for: "DOORPC_COM1"
        char option[24];    // the option, for messages: "--com1"
        const char* value;
    } opt[HOST_OPTIONS_MAX];
};

// Takes the options in front of the door's arguments: "--NAME=VALUE" or "--NAME VALUE" for
// each setting, --help, --version, and "--" (the door's arguments follow). The first
// argument that does not begin with "--", and the door's own --check, end the options.
// On an unknown or incomplete option writes one line naming it into err and returns false.
bool host_args_parse(int argc, char** argv, HostArgs* args, char* err, size_t err_size);

// Whether arg ("--drive-c=/bbs" or "--drive-c") is the option of one of the settings, for a
// program whose own options stand beside the machine's.
bool host_is_setting_option(const char* arg);

// Reads every setting into *hs and *cfg (which start from their defaults): an option in
// args (may be null) wins over the DOORPC_ variable. On the first bad value writes one line
// naming the variable or option, the value and what is accepted into err and returns false.
bool host_settings_read(HostSettings* hs, PcConfig* cfg, char* err, size_t err_size,
                        const HostArgs* args = nullptr);

// Whether `path` names a terminal device the sysop's console can use (DOORPC_CONSOLE=PATH):
// an absolute path to a terminal (settings_posix.cpp). A Windows console has no such path.
bool host_console_device_ok(const char* path);

// The words of the settings' usage text that depend on the system the host binds to
// (settings_posix.cpp, the Windows host's boot.cpp).
struct HostSystemTexts {
    const char* com_what;          // what a COM port's link is
    const char* console_accepted;  // the console values accepted
    const char* console_what;      // what the console setting chooses
    const char* drive_default;     // the drives' default
    const char* seed_default;      // where the cards come from without a seed
};
extern const HostSystemTexts host_system_texts;

// The start that every host's main() shares: the machine's options and settings read into
// *hs and pc_config, --help and --version answered, and the door's command line (what
// follows the machine's options, behind the program's name, as a DOS emulator hands its
// program the rest of its own command line) left in *argc and *argv. Returns -1 to go on,
// else the exit code (0 after --help or --version, 1 after a bad setting's line on stderr).
// `info` names the program in the messages, --help and --version.
int host_start(int* argc, char*** argv, HostSettings* hs, const HostProgramInfo& info);

// The usage text of --help: the program's command line and purpose, then every setting
// with its option, its variable, the values accepted and the default, from the same table
// the reader uses.
void host_usage(FILE* out, const char* name, const char* purpose);
// The program's name and version, as --version prints them.
const char* host_version(const char* name, const char* version);
