// qvbj-bank's entry: the machine's DOORPC_ drive settings, a PC booted with no devices,
// and the command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "bank/tool.h"
#include "host/clock.h"
#include "host/cp437.h"
#include "host/settings.h"
#include "pc/pc.h"

namespace {
[[noreturn]] void bank_exit(int code) {
    std::fflush(nullptr);
    std::exit(code);
}
void to_stderr(const char* s, size_t n) { (void)!fwrite(s, 1, n, stderr); }
}  // namespace

int main(int argc, char** argv) {
    // --config FILE: the door's folder is where it runs; DOS paths in the file are read
    // from there, as the door reads them.
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--config") != 0) continue;
        std::string file = argv[i + 1];
        size_t slash = file.rfind('/');
        if (slash != std::string::npos) {
            std::string dir = slash ? file.substr(0, slash) : "/";
            if (chdir(dir.c_str()) != 0) {
                std::fprintf(stderr, "qvbj-bank: %s: cannot go to its folder\n", file.c_str());
                return 1;
            }
            static std::string base;
            base = file.substr(slash + 1);
            argv[i + 1] = base.data();
        }
    }
    // The machine's settings as options (--drive-c=/bbs), among the tool's own before the
    // command, as the door takes them; an option wins over its DOORPC_ variable.
    static char* machine[2 * HOST_OPTIONS_MAX + 2];
    int m = 0, kept = 1;
    machine[m++] = argv[0];
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--", 2) == 0 && host_is_setting_option(argv[i]) && m < 2 * HOST_OPTIONS_MAX) {
            machine[m++] = argv[i];
            if (!std::strchr(argv[i], '=') && i + 1 < argc) machine[m++] = argv[++i];
            continue;
        }
        argv[kept++] = argv[i];
        if (std::strncmp(argv[i], "--", 2) != 0) {  // the command: the rest is its own
            while (++i < argc) argv[kept++] = argv[i];
            break;
        }
        if ((std::strcmp(argv[i], "--config") == 0 || std::strcmp(argv[i], "--wait") == 0) && i + 1 < argc)
            argv[kept++] = argv[++i];
    }
    argc = kept;
    argv[argc] = nullptr;
    static HostArgs args;
    static HostSettings hs;
    args.program = "qvbj";  // the door's --help lists the machine's options
    char err[512];
    if (!host_args_parse(m, machine, &args, err, sizeof err) ||
        !host_settings_read(&hs, &pc_config, err, sizeof err, &args)) {
        std::fprintf(stderr, "qvbj-bank: %s\n", err);
        return 1;
    }
    pc_host.clock_us = host_clock_us;
    pc_host.wait = host_wait;
    pc_host.exit = bank_exit;
    pc_host.local_time_of_day = host_local_time_of_day;
    pc_console.write = to_stderr;
    host_clock_start(1.0);
    pc_boot();
    bank_unicode = host_cp437_unicode;
    return bank_tool(argc, argv);
}
