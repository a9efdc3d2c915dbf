// Fuzz target: the door configuration file (five lines and a sixth) and the drop file it
// leads to, read by the start-up reader on arbitrary bytes; the last byte picks the word
// after DOORCFG (none, LOCAL, an IRQ, a word the door does not take).
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_files_once();
    fuzz_write("DOOR.CFG", data, size);
    fuzz_write("DOOR.SYS", data, size);
    static char a0[] = "qvbj", a1[] = "C:\\DOOR.CFG", local[] = "LOCAL", irq[] = "5", word[] = "x";
    char* words[] = {nullptr, local, irq, word};
    char* argv[] = {a0, a1, words[size ? data[size - 1] % 4 : 0], nullptr};
    int argc = argv[2] ? 3 : 2;
    static DoorStartup s;
    DoorProblems p = {fuzz_problem, nullptr, 0, 0};
    bool ok = door_read_startup(argc, argv, &s, &p);
    if (ok != (p.stops == 0)) std::abort();
    fuzz_check_record(s);
    return 0;
}
