// The machine's own services (int E6h) as the program asks for them: whether a caller is on
// a COM port's line, binding COM1 to a socket or serial port the BBS handed over, how long the key wait
// will wait, where random numbers come from, and the character set of the caller's
// terminal. The one place the program calls them.
#include "door/door.h"
#include "pc/pc.h"

bool door_machine_line_has_caller(int16_t com) {
    if (com < 1 || com > 4) return false;
    PcRegs r{};
    r.h.ah = 0x01;
    r.h.al = (uint8_t)com;
    pc_int(PC_INT_MACHINE, &r);
    return (r.x.ax & PC_MACHINE_LINE_CARRIER) != 0;
}

// The host refuses when the port has a setting of its own or the handle is not of its kind;
// the port then stays as it was set. The handle goes whole, its high word in CX.
int door_machine_attach_handle(int16_t com, int kind, int32_t handle) {
    if (com < 1 || com > 4 || handle < 0) return PC_ATTACH_UNSUPPORTED;
    PcRegs r{};
    r.h.ah = 0x02;
    r.h.al = (uint8_t)com;
    r.x.bx = (uint16_t)handle;
    r.x.cx = (uint16_t)((uint32_t)handle >> 16);
    r.h.dl = (uint8_t)kind;
    pc_int(PC_INT_MACHINE, &r);
    return r.x.cflag ? (int)r.x.ax : (int)PC_ATTACH_OK;
}

void door_machine_wait_until(uint8_t hour, uint8_t minute, uint8_t second) {
    PcRegs r{};
    r.h.ah = 0x03;
    r.h.ch = hour;
    r.h.cl = minute;
    r.h.dh = second;
    pc_int(PC_INT_MACHINE, &r);
}

int door_machine_random_source(int16_t* seed) {
    PcRegs r{};
    r.h.ah = 0x04;
    r.h.al = 0x00;
    pc_int(PC_INT_MACHINE, &r);
    *seed = (int16_t)r.x.bx;
    return r.x.ax;
}

bool door_machine_random_word(uint16_t* word) {
    PcRegs r{};
    r.h.ah = 0x04;
    r.h.al = 0x01;
    pc_int(PC_INT_MACHINE, &r);
    *word = r.x.ax;
    return !r.x.cflag;
}

int door_machine_charset(int16_t com, bool* translates) {
    PcRegs r{};
    r.h.ah = 0x05;
    r.h.al = (uint8_t)com;
    pc_int(PC_INT_MACHINE, &r);
    *translates = com >= 1 && com <= 4 && !r.x.cflag;
    return r.x.ax;
}

void door_machine_set_charset(int16_t com, int charset) {
    PcRegs r{};
    r.h.ah = 0x06;
    r.h.al = (uint8_t)com;
    r.h.bl = (uint8_t)charset;
    pc_int(PC_INT_MACHINE, &r);
}
