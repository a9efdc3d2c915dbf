// Fuzz target: the drop-file readers. The first byte picks the reader; the rest is the
// file (for the two-file PCB format, split in two). A reader either fills DoorInfo
// with terminated fields or ends the program with its message: never an overrun.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz_reset();
    const DoorDropType& t = door_drop_types[data[0] % door_drop_type_count];
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    if (t.read == door_read_pcb) {
        fuzz_write("PCBOARD.SYS", body, n / 2);
        fuzz_write("USERS", body + n / 2, n - n / 2);
    } else {
        fuzz_write(t.file_name, body, n);
    }
    std::strcpy(door_info.drop_path, "C:\\");
    tp_run([&] { t.read(); });
    for (const char* f : {door_info.user_name, door_info.user_alias, door_info.location, door_info.phone})
        if (std::strlen(f) > DOOR_TEXT_MAX) std::abort();
    return 0;
}
