// The door's entry: the host boots the PC and runs the game on it.
#include "game/game.h"
#include "host/host.h"

int main(int argc, char** argv) { return host_main(argc, argv, game_main); }
