// Fuzz target: the door configuration file (five lines) and the drop file it leads to:
// door_read_config on arbitrary bytes, with a LOCAL logon whose console gives one name.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_reset();
    fuzz_write("DOOR.CFG", data, size);
    fuzz_write("DOOR.SYS", data, size);
    static char a0[] = "qvbj", a1[] = "C:\\DOOR.CFG", a2[] = "LOCAL", a3[] = "x";
    char* argv[] = {a0, a1, size % 2 ? a2 : a3, nullptr};
    door_argc = 3;
    door_argv = argv;
    tp_console_in = {std::string(reinterpret_cast<const char*>(data), size > 300 ? 300 : size), "Fuzz"};
    tp_run([] { door_read_config(); });
    for (const char* f : {door_info.drop_path, door_info.bbs_name, door_info.sysop_name, door_info.user_name, drop_name})
        if (std::strlen(f) > DOOR_TEXT_MAX) std::abort();
    return 0;
}
