// The program's entry: the host boots the PC and runs the door on it.
#include "host/host.h"

int main(int argc, char** argv) { return host_main(argc, argv); }
