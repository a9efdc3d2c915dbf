// The Linux host of the PC model: the DOORPC_ settings, the sysop's console, the caller's
// links, signals and the program's main().
#pragma once

// A program on the PC model: its DOS entry, given the command line the machine passes on.
using HostProgram = int (*)(int argc, char** argv);
// What names the program in --help, --version and the host's messages.
struct HostProgramInfo {
    const char* name;     // the command: "NAME: ..." on stderr, the usage lines
    const char* version;  // --version prints "NAME VERSION"
    const char* purpose;  // the first sentence of --help
};

// Boots the machine from its settings (the options before the program's own arguments, and
// the DOORPC_ variables) and runs `program` on the rest of the command line; its result is
// the exit code. Returns only when a setting is bad (the message is printed, the result is
// 1), for --help and --version, and when the sysop ended a listen: wait (0). A host
// program's main() is one call: host_main(argc, argv, info, game_main).
int host_main(int argc, char** argv, const HostProgramInfo& info, HostProgram program);
