// Fuzz target: the seven drop-file readers. The first byte picks the reader; the rest is
// the file (for the two-file PCB format, split in two). A reader either fills DoorInfo
// with terminated fields or ends the program with its message: never an overrun.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz_reset();
    static const char* names[7] = {"DOOR.SYS", "PCBOARD.SYS", "SFDOORS.DAT", "DORINFO1.DEF",
                                   "CALLINFO.BBS", "TRIBBS.SYS", "CHAIN.TXT"};
    static void (*readers[7])(void) = {door_read_gap, door_read_pcb, door_read_sf, door_read_rbbs,
                                       door_read_wc, door_read_tribbs, door_read_wwiv};
    int k = data[0] % 7;
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    if (k == 1) {
        fuzz_write("PCBOARD.SYS", body, n / 2);
        fuzz_write("USERS", body + n / 2, n - n / 2);
    } else {
        fuzz_write(names[k], body, n);
    }
    std::strcpy(door_info.drop_path, "C:\\");
    tp_run([&] { readers[k](); });
    for (const char* f : {door_info.user_name, door_info.user_alias, door_info.location, door_info.phone})
        if (std::strlen(f) > DOOR_TEXT_MAX) std::abort();
    return 0;
}
