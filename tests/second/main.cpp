// A second door on the door kit, to show that the kit serves any door under its own name:
// it greets the caller, waits for a key and ends. Start-up, --check, the log and --help
// come from the kit and the host, named by what this program hands them.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "host/host.h"

namespace {
const DoorProgram program = {"hello-door", "0.1", "Greets the caller of one call."};

int hello_main(int argc, char** argv) {
    door_program = program;
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
        static DoorCheck check;
        door_check_startup(&check, stdout, argc, argv);
        return door_check_verdict(&check);
    }
    door_init((int16_t)argc, argv);
    std::snprintf(door_info.door_name, sizeof door_info.door_name, "Hello Door");
    door_log("+ call started");
    door_printf("Hello %s, press a key.\n", door_info.user_first_name);
    door_getch();
    door_log("+ call ended");
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    return host_main(argc, argv, HostProgramInfo{program.name, program.version, program.purpose}, hello_main);
}
