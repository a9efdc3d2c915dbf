// Fuzz target: a caller who sends arbitrary bytes at every prompt of a whole remote game.
// The bytes arrive one at a time, paced on the virtual clock; when they run out the
// caller hangs up and the door must end through its exit handlers with a sane account.
// Before the game, the input's first eight bytes are checked as a typed stake.
#include "fuzz/fuzz_common.h"
#include "comm/comm.h"
#include "game/rules.h"

namespace {
void put_text(const char* name, const char* text) {
    fuzz_write(name, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// The stake field holds at most eight characters. Whatever they are, the number taken from
// them is the number typed (counted here in 64 bits), and a stake is accepted only when that
// number itself lies in the range: never a number beyond 16 bits wrapped into it.
void check_typed_stake(const uint8_t* data, size_t size) {
    char field[9] = {};
    std::memcpy(field, data, size < 8 ? size : 8);
    const char* p = field;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    int64_t exact = 0;
    while (*p >= '0' && *p <= '9') exact = exact * 10 + (*p++ - '0');
    if (negative) exact = -exact;
    int32_t typed = door_atol(field);
    if (typed != exact) std::abort();
    for (int16_t largest : {(int16_t)25, (int16_t)-20, (int16_t)INT16_MAX})
        if (game_bet_accepted(typed, 1, largest) != (exact == 0 || (exact >= 1 && exact <= largest))) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512) return 0;
    check_typed_stake(data, size);
    fuzz_reset();
    put_text("DOOR.CFG", "GAP\r\nC:\\\r\nFuzz BBS\r\nFuzz Sysop\r\n0\r\n");
    std::string drop = "COM1:\r\n38400\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\nJohn Smith\r\nTown\r\n555\r\n555\r\nX\r\n"
                       "10\r\n1\r\n01-01-26\r\n3600\r\n60\r\nGR\r\n";
    for (int i = 21; i <= 36; i++) drop += "0\r\n";
    put_text("DOOR.SYS", drop.c_str());
    put_text("qvbjcfg.dat", "C:\\\r\nC:\\\r\n25\r\n1\r\n");
    put_text("USERFILE.NDX", "JOHN SMITH\xb3x\xb3x\xb3" "17\xb3x\xb3\r\n");
    put_text("MAXLIMIT.DAT", "500\r\n");
    put_text("17.dat", "100\r\n");
    TpLine& l = tp_line[0];
    l.script.push_back(TpLine::Step{"\x1b[6n", "\x1b[1;1R", false});
    l.later.assign(reinterpret_cast<const char*>(data), size);
    l.every_us = 1500000;  // slower than the reply drain's one second of silence
    l.drop_on_empty = true;
    static char a0[] = "qvbj", a1[] = "C:\\DOOR.CFG";
    char* argv[] = {a0, a1, nullptr};
    int code = tp_run([&] { pc_exit(game_main(2, argv)); });
    if (code != 0) std::abort();
    FILE* f = std::fopen((fuzz_dir() + "/17.dat").c_str(), "rb");
    char buf[32] = {};
    size_t n = f ? std::fread(buf, 1, sizeof buf - 1, f) : 0;
    if (f) std::fclose(f);
    // Always the old balance or a new one: digits (maybe a minus sign) and CR LF.
    if (n < 3 || buf[n - 2] != '\r' || buf[n - 1] != '\n') std::abort();
    for (size_t i = 0; i + 2 < n; i++)
        if (!(buf[i] >= '0' && buf[i] <= '9') && !(i == 0 && buf[i] == '-')) std::abort();
    return 0;
}
