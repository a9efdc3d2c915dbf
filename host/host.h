// The Linux host of the PC model: the DOORPC_ settings, the sysop's console, the caller's
// links, signals and the program's main().
#pragma once

// Boots the machine from the environment's DOORPC_ settings and runs the door; returns
// only when a setting is bad (the message is printed, the result is 1).
int host_main(int argc, char** argv);
