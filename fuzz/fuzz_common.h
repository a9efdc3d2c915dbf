// Shared set-up of the file-reading fuzz targets: a scratch folder as drive C: and the
// program's records put back to their state at load before each input.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/door.h"
#include "game/game.h"
#include "tests/testpc.h"

inline std::string fuzz_dir() {
    static std::string dir;
    if (dir.empty()) {
        dir = tp_scratch_dir("fuzz");
        if (dir.empty()) std::abort();
    }
    return dir;
}

inline void fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
    std::string p = fuzz_dir() + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Boots the machine on the scratch drive and restores DoorInfo and GameState to what
// they held when the program was loaded.
inline void fuzz_reset() {
    static const DoorInfo door_at_load = door_info;
    static const GameState game_at_load = game;
    door_info = door_at_load;
    door_reset();
    game = game_at_load;
    TpOptions o;
    o.drive_c = fuzz_dir();
    tp_boot(o);
    if (chdir(fuzz_dir().c_str()) != 0) std::abort();
}

// The start-up reader needs only the machine's file services: the machine is booted on
// the scratch drive once, and each input is read with nothing put back, since the reader
// keeps no state of its own.
inline void fuzz_files_once() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    TpOptions o;
    o.drive_c = fuzz_dir();
    tp_boot(o);
    if (chdir(fuzz_dir().c_str()) != 0) std::abort();
}

// Every text field of a start-up record is terminated within its width.
inline void fuzz_check_record(const DoorStartup& s) {
    const DoorInfo& d = s.info;
    for (const char* f : {d.user_name, d.user_alias, d.location, d.phone, d.drop_path, d.bbs_name, d.sysop_name,
                          s.drop_name})
        if (strnlen(f, DOOR_TEXT_MAX + 1) > DOOR_TEXT_MAX) std::abort();
    for (const char* f : {s.config_name, s.drop_file, s.log_path})
        if (strnlen(f, DOOR_NAME_MAX + 1) > DOOR_NAME_MAX) std::abort();
}

// Counts the problems and checks each is whole: a stop has its console line.
inline void fuzz_problem(void*, const DoorProblem& p) {
    if (p.kind != DOOR_PROBLEM_VALUE && !p.console[0]) std::abort();
    if (std::strlen(p.text) >= DOOR_PROBLEM_TEXT_MAX) std::abort();
}
