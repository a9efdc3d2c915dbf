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
    drop_name[0] = 0;
    game = game_at_load;
    TpOptions o;
    o.drive_c = fuzz_dir();
    tp_boot(o);
    if (chdir(fuzz_dir().c_str()) != 0) std::abort();
}
