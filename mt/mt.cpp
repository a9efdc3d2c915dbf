// Multitasker support: finds out once which multitasker the door runs under, and gives
// the time slice away in the way that multitasker understands.
#include "mt/mt.h"

#include "pc/pc.h"

int16_t mt_kind;

namespace {
bool mt_detect_none(void) { return false; }

// DESQview answers the set-date call with an impossible date (CX:DX = 'DESQ').
bool mt_detect_desqview(void) {
    PcRegs r{};
    r.x.ax = 0x2B01;
    r.x.cx = 0x4445;
    r.x.dx = 0x5351;
    pc_int(0x21, &r);
    return r.h.al != 0xFF;
}

// Enhanced-mode Windows: AL is its major version, 3 or more. 00h and 80h mean no Windows,
// 01h and FFh Windows/386 2.x, 02h nothing known: all absent.
bool mt_detect_windows(void) {
    PcRegs r{};
    r.x.ax = 0x1600;
    pc_int(0x2F, &r);
    return r.h.al >= 0x03 && r.h.al != 0x80 && r.h.al != 0xFF;
}

// The DOS version OS/2's virtual DOS machine reports: major 20 and up.
void mt_dos_version(uint8_t* major, uint8_t* minor) {
    PcRegs r{};
    r.h.ah = 0x30;
    pc_int(0x21, &r);
    *major = r.h.al;
    *minor = r.h.ah;
}

bool mt_detect_os2_v20(void) {
    uint8_t major, minor;
    mt_dos_version(&major, &minor);
    return major >= 20 && minor < 10;
}

bool mt_detect_os2_v21(void) {
    uint8_t major, minor;
    mt_dos_version(&major, &minor);
    return major >= 20 && minor >= 10;
}

void mt_release_none(void) {}

void mt_release_desqview(void) {
    static const uint16_t calls[3] = {0x101A, 0x1000, 0x1025};
    for (uint16_t ax : calls) {
        PcRegs r{};
        r.x.ax = ax;
        pc_int(0x15, &r);
    }
}

void mt_release_int2f(void) {
    PcRegs r{};
    r.x.ax = 0x1680;
    pc_int(0x2F, &r);
}

// The OS/2 idle halt: DX saved, DX = 0, AX = 1, STI, then HLT with the signature 35h CAh
// in the code stream, DX restored. The model's CPU keeps no general registers outside a
// service call, so the register loads have nothing to act on; the interrupt flag and the
// halt with its signature are what the virtual DOS machine sees.
void mt_release_os2_halt(void) {
    pc_enable();
    pc_cpu_halt(0x35, 0xCA);
}

bool (*const mt_detect_table[5])(void) = {mt_detect_none, mt_detect_desqview, mt_detect_windows,
                                          mt_detect_os2_v20, mt_detect_os2_v21};
void (*const mt_release_table[5])(void) = {mt_release_none, mt_release_desqview, mt_release_int2f,
                                           mt_release_int2f, mt_release_os2_halt};
}  // namespace

int16_t mt_detect(void) {
    for (int16_t k = MT_DESQVIEW; k <= MT_OS2_V21; k++) {
        if (mt_detect_table[k]()) {
            mt_kind = k;
            return k;
        }
    }
    return MT_NONE;
}

void mt_release(void) {
    // mt_kind only ever holds a table index; anything else would be a stray write.
    if ((uint16_t)mt_kind < 5) mt_release_table[mt_kind]();
}
