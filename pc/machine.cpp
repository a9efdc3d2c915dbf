// The machine's own services on int E6h: what is behind a COM port, binding a port to a
// connection the BBS handed over (a socket or serial port's handle named in the drop file), the time a
// waiting program next has something to do, random numbers, and the character set of a
// port's caller. The binding, the random source and the translation are the host's; the
// machine only passes the requests on.
#include "pc/pc.h"

namespace {
void random_service(PcRegs* r) {
    if (r->h.al == 0x00) {
        bool seeded = pc_config.seed >= 0;
        r->x.ax = seeded ? PC_RANDOM_SEEDED : pc_host.random_bytes ? PC_RANDOM_HOST : PC_RANDOM_NONE;
        r->x.bx = seeded ? (uint16_t)pc_config.seed : 0;
        r->x.cflag = 0;
        return;
    }
    uint8_t b[2] = {};
    bool ok = r->h.al == 0x01 && pc_host.random_bytes && pc_host.random_bytes(b, sizeof b);
    r->x.ax = ok ? (uint16_t)(b[0] | b[1] << 8) : 0;
    r->x.cflag = !ok;
}

void machine_service(PcRegs* r) {
    int com = r->h.al;
    bool port = com >= 1 && com <= 4;
    switch (r->h.ah) {
    case 0x01: {
        uint16_t bits = 0;
        if (port && pc_com_line[com - 1].ops) {
            const PcLine& l = pc_com_line[com - 1];
            bits = PC_MACHINE_LINE_ATTACHED;
            if (l.ops->status(l.p) & PC_LINE_DCD) bits |= PC_MACHINE_LINE_CARRIER;
        }
        r->x.ax = bits;
        r->x.cflag = 0;
        break;
    }
    case 0x02: {
        int result = PC_ATTACH_UNSUPPORTED;
        int kind = r->h.dl;
        int32_t handle = (int32_t)((uint32_t)r->x.cx << 16 | r->x.bx);
        bool known = kind == PC_HANDOVER_SOCKET || kind == PC_HANDOVER_SERIAL;
        if (port && known && pc_host.com_attach_handle) result = pc_host.com_attach_handle(com, kind, handle);
        r->x.ax = (uint16_t)result;
        r->x.cflag = result != PC_ATTACH_OK;
        break;
    }
    case 0x03:
        r->x.cflag = !pc_set_program_due(r->h.ch, r->h.cl, r->h.dh);
        break;
    case 0x04:
        random_service(r);
        break;
    case 0x05:
        r->x.ax = (uint16_t)pc_config.charset;
        r->x.cflag = !(port && pc_com_line[com - 1].ops && pc_com_line[com - 1].ops->set_charset);
        break;
    case 0x06: {
        int cs = r->h.bl;
        bool ok = port && pc_com_line[com - 1].ops && pc_com_line[com - 1].ops->set_charset &&
                  (cs == PC_CHARSET_CP437 || cs == PC_CHARSET_UTF8);
        if (ok) pc_com_line[com - 1].ops->set_charset(pc_com_line[com - 1].p, cs);
        r->x.cflag = !ok;
        break;
    }
    default:
        r->x.cflag = 1;
        r->x.ax = PC_ATTACH_UNSUPPORTED;
        break;
    }
}
}  // namespace

void machine_init(void) { pc_setvect(PC_INT_MACHINE, pc_service_install(machine_service, nullptr, 0)); }
