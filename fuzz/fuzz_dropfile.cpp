// Fuzz target: the drop-file readers. The first byte picks the reader; the rest is the
// file (for the two-file PCB format, split in two). The reader fills a start-up record
// with terminated fields or tells its problems: it never ends the program, never overruns.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz_files_once();
    const DoorDropType& t = door_drop_types[data[0] % door_drop_type_count];
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    if (std::strcmp(t.keyword, "PCB") == 0) {
        fuzz_write("PCBOARD.SYS", body, n / 2);
        fuzz_write("USERS", body + n / 2, n - n / 2);
    } else {
        fuzz_write(t.file_name, body, n);
    }
    static DoorStartup s;
    door_startup_clear(&s);
    std::strcpy(s.info.drop_path, "C:\\");
    DoorProblems p = {fuzz_problem, nullptr, 0, 0};
    bool ok = door_read_drop(t, &s, &p);
    if (ok != (p.stops == 0)) std::abort();
    fuzz_check_record(s);
    return 0;
}
