// The multitasker the machine runs under, as DOS programs see it: DESQview's int 15h
// calls, the int 2Fh Windows/OS/2 calls (installation check, release of the time slice),
// and the OS/2 virtual DOS machine's idle halt. Under plain DOS none of them answers.
#include "pc/pc.h"

namespace {
void mtask_int15(PcRegs* r) {
    if (pc_config.multitasker == PC_MT_DESQVIEW) {
        switch (r->x.ax) {
        case 0x101A:  // switch to DESQview's stack
        case 0x1025:  // switch back to the task's stack
            return;
        case 0x1000:  // give up the time slice
            pc_idle_release();
            return;
        }
    }
    // The AT BIOS: function not supported.
    r->h.ah = 0x86;
    r->x.cflag = 1;
}

void mtask_int2f(PcRegs* r) {
    PcMultitasker mt = pc_config.multitasker;
    switch (r->x.ax) {
    case 0x1600:  // enhanced-mode Windows installation check: AL major, AH minor
        if (mt == PC_MT_WINDOWS) r->x.ax = 0x0A03;  // 3.10
        else r->h.al = 0x00;
        break;
    case 0x1680:  // release the virtual machine's time slice; AL 00h when supported
        if (mt == PC_MT_WINDOWS || mt == PC_MT_OS2 || mt == PC_MT_OS2_WARP) {
            pc_idle_release();
            r->h.al = 0x00;
        }
        break;
    }
}
}  // namespace

void mtask_init(void) {
    pc_setvect(0x15, pc_service_install(mtask_int15, nullptr, 0));
    pc_setvect(0x2F, pc_service_install(mtask_int2f, nullptr, 0));
}

void pc_cpu_halt(uint8_t sig1, uint8_t sig2) {
    // OS/2's DOS box traps HLT followed by 35h CAh and gives the slice away; anywhere else
    // the CPU simply goes on.
    if (pc_config.multitasker == PC_MT_OS2_WARP && sig1 == 0x35 && sig2 == 0xCA && pc_interrupts_enabled())
        pc_idle_release();
}
