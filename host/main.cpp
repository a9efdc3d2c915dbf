// The door's entry: the host boots the PC and runs the game on it, both told the game's
// name, version and purpose.
#include "door/door.h"
#include "game/game.h"
#include "host/host.h"

int main(int argc, char** argv) {
    return host_main(argc, argv, HostProgramInfo{game_program.name, game_program.version, game_program.purpose}, game_main);
}
