// The harness part of the layers above the PC: every boot puts the serial driver back to
// its start, so that a port a previous test left open does not carry into the next.
#include "comm/comm.h"
#include "tests/testpc.h"

namespace {
const bool registered = (tp_on_boot(comm_reset), true);
}  // namespace
