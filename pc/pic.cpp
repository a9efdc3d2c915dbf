// The two 8259A interrupt controllers of the AT: master at 20h/21h (vectors 08h-0Fh), slave
// at A0h/A1h (vectors 70h-77h) cascaded on the master's IR2. Edge-triggered requests, fixed
// priority (IR0 highest), mask register, non-specific and specific EOI, OCW3 status reads
// and poll. pc_int_line follows the master's INT output after every change.
#include "pc/pc.h"

namespace {
// ICW1 and OCW bits.
enum {
    PIC_ICW1 = 0x10,       // command port: bit 4 set starts initialisation
    PIC_ICW1_IC4 = 0x01,   // ICW4 follows
    PIC_ICW1_SNGL = 0x02,  // single controller: no ICW3
    PIC_ICW1_LTIM = 0x08,  // level-triggered inputs
    PIC_OCW3 = 0x08,       // command port: bit 3 set (bit 4 clear) is OCW3, else OCW2
    PIC_OCW3_RIS = 0x01,   // status read selects ISR (else IRR)
    PIC_OCW3_RR = 0x02,    // bit 0 is valid
    PIC_OCW3_POLL = 0x04,  // next read of the command port is a poll
    PIC_OCW2_EOI = 0x20,   // end of interrupt
    PIC_OCW2_SL = 0x40,    // specific: the level is in bits 0-2
    PIC_ICW4_AEOI = 0x02,  // automatic end of interrupt
    PIC_CASCADE_IR = 2,    // the slave's INT drives the master's IR2
};

struct Pic {
    uint8_t irr;        // interrupt request register
    uint8_t isr;        // in-service register
    uint8_t imr;        // interrupt mask register
    uint8_t lines;      // present level of each IR input (edge detection)
    uint8_t base;       // vector of IR0 (ICW2)
    uint8_t icw1;       // last ICW1
    uint8_t icw4;       // last ICW4
    uint8_t init_step;  // 0: operating; 2, 3, 4: the ICW expected next on the data port
    bool read_isr;      // OCW3: status reads return ISR
    bool poll;          // OCW3: the next command-port read is a poll
};

Pic pics[2];  // [0] master, [1] slave
Pic* const master = &pics[0];
Pic* const slave = &pics[1];

// Highest-priority set bit (IR0 first), 8 when none.
inline int top_level(uint8_t bits) { return bits ? __builtin_ctz(bits) : 8; }

// The level a chip would hand to the CPU, or -1: the highest unmasked request above every
// level in service.
inline int pic_pending(const Pic* p) {
    uint8_t req = (uint8_t)(p->irr & ~p->imr);
    if (!req) return -1;
    int r = top_level(req);
    return r < top_level(p->isr) ? r : -1;
}

void pic_input(Pic* p, int level, bool high);

// Recomputes the slave's INT into the master's IR2, then the master's INT into the CPU.
void pic_update(void) {
    bool slave_int = pic_pending(slave) >= 0;
    if (((master->lines >> PIC_CASCADE_IR) & 1) != slave_int) pic_input(master, PIC_CASCADE_IR, slave_int);
    pc_int_line = pic_pending(master) >= 0;
    if (pc_int_line) pc_attention = 0;  // the next delivery point takes it
}

// One IR input changes level. A rising edge latches a request; a falling edge withdraws a
// request the CPU has not taken yet (the real chip would then answer a spurious IR7, which
// no program here needs: it is simply not delivered).
void pic_input(Pic* p, int level, bool high) {
    uint8_t bit = (uint8_t)(1u << level);
    bool was = p->lines & bit;
    if (high) {
        p->lines |= bit;
        if (!was || (p->icw1 & PIC_ICW1_LTIM)) p->irr |= bit;
    } else {
        p->lines &= (uint8_t)~bit;
        p->irr &= (uint8_t)~bit;
    }
}

// Marks `level` in service on p (unless automatic EOI) and takes the request off.
void pic_take(Pic* p, int level) {
    uint8_t bit = (uint8_t)(1u << level);
    if (!(p->icw4 & PIC_ICW4_AEOI)) p->isr |= bit;
    if (!(p->icw1 & PIC_ICW1_LTIM)) p->irr &= (uint8_t)~bit;
}

void pic_reset(Pic* p, uint8_t icw1) {
    p->icw1 = icw1;
    p->irr = 0;  // an input that stays high must go low and high again to request
    p->isr = 0;
    p->imr = 0;
    p->icw4 = 0;
    p->read_isr = false;
    p->poll = false;
    p->init_step = 2;
}

uint8_t pic_port_in(void* dev, uint16_t port) {
    Pic* p = static_cast<Pic*>(dev);
    if (port & 1) return p->imr;
    if (p->poll) {
        // Poll: bit 7 tells whether a request is pending, bits 0-2 its level, which is
        // then in service as if acknowledged.
        p->poll = false;
        int level = pic_pending(p);
        if (level < 0) return 0;
        pic_take(p, level);
        pic_update();
        return (uint8_t)(0x80 | level);
    }
    return p->read_isr ? p->isr : p->irr;
}

void pic_port_out(void* dev, uint16_t port, uint8_t v) {
    Pic* p = static_cast<Pic*>(dev);
    if (!(port & 1)) {
        if (v & PIC_ICW1) {
            pic_reset(p, v);
        } else if (v & PIC_OCW3) {
            if (v & PIC_OCW3_RR) p->read_isr = v & PIC_OCW3_RIS;
            p->poll = v & PIC_OCW3_POLL;
        } else if (v & PIC_OCW2_EOI) {
            // Non-specific EOI ends the highest level in service; specific EOI the named
            // one. The rotate variants end the level the same way (priority stays fixed).
            int level = (v & PIC_OCW2_SL) ? (v & 7) : top_level(p->isr);
            if (level < 8) p->isr &= (uint8_t)~(1u << level);
        }
        pic_update();
        return;
    }
    switch (p->init_step) {
    case 2:  // ICW2: vector base
        p->base = (uint8_t)(v & 0xF8);
        p->init_step = (p->icw1 & PIC_ICW1_SNGL) ? ((p->icw1 & PIC_ICW1_IC4) ? 4 : 0) : 3;
        break;
    case 3:  // ICW3: cascade wiring (fixed on the AT)
        p->init_step = (p->icw1 & PIC_ICW1_IC4) ? 4 : 0;
        break;
    case 4:  // ICW4
        p->icw4 = v;
        p->init_step = 0;
        break;
    default:  // OCW1: mask
        p->imr = v;
        break;
    }
    pic_update();
}

// The BIOS's handler for an IRQ nobody claimed: like the AT BIOS, it masks the line so
// that it cannot storm, and ends the interrupt, so the level in service does not block
// every lower one.
void pic_unexpected(PcRegs*) {
    int m = top_level(master->isr);
    if (m >= 8) return;  // a software INT on a hardware vector: nothing to end
    if (m == PIC_CASCADE_IR) {
        int s = top_level(slave->isr);
        if (s < 8) {
            slave->imr |= (uint8_t)(1u << s);
            slave->isr &= (uint8_t)~(1u << s);
        }
    } else {
        master->imr |= (uint8_t)(1u << m);
    }
    master->isr &= (uint8_t)~(1u << m);
    pic_update();
}

// The AT BIOS's IRQ 9 handler: the bus's IRQ 2 line is wired to IRQ 9, so the BIOS ends
// the slave's interrupt and hands it on to the IRQ 2 vector (0Ah), whose handler ends the
// master's.
void pic_irq2_redirect(PcRegs* r) {
    outp(0xA0, 0x20);
    pc_int(0x0A, r);
}
}  // namespace

void pic_init(void) {
    pics[0] = Pic{};
    pics[1] = Pic{};
    pc_port_register(0x20, 2, pic_port_in, pic_port_out, master);
    pc_port_register(0xA0, 2, pic_port_in, pic_port_out, slave);
    // What the BIOS programs at power-on: edge-triggered, cascaded, 8086 mode, vector bases
    // 08h and 70h; timer, keyboard, cascade and diskette enabled on the master, IRQ 9
    // (the redirected IRQ 2), 13 and 14 on the slave.
    const uint8_t init[2][6] = {{0x20, 0x11, 0x21, 0x08, 0x04, 0x01}, {0xA0, 0x11, 0xA1, 0x70, 0x02, 0x01}};
    for (int c = 0; c < 2; c++) {
        pic_port_out(&pics[c], init[c][0], init[c][1]);
        for (int i = 3; i < 6; i++) pic_port_out(&pics[c], init[c][2], init[c][i]);
    }
    pic_port_out(master, 0x21, 0xB8);
    pic_port_out(slave, 0xA1, 0x9D);
    PcFarPtr unexpected = pc_service_install(pic_unexpected, nullptr, 0);
    for (int v = 0; v < 8; v++) {
        pc_setvect(0x08 + v, unexpected);
        pc_setvect(0x70 + v, unexpected);
    }
    pc_setvect(0x71, pc_service_install(pic_irq2_redirect, nullptr, 0));
    pc_int_line = 0;
}

void pic_set_irq(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq == 2) irq = 9;  // the AT's IRQ 2 bus line is the slave's IR1
    pic_input(irq < 8 ? master : slave, irq & 7, level);
    pic_update();
}

int pic_acknowledge(void) {
    int m = pic_pending(master);
    if (m < 0) return -1;
    pic_take(master, m);
    int vector;
    if (m == PIC_CASCADE_IR) {
        int s = pic_pending(slave);
        if (s < 0) {
            s = 7;  // the slave had withdrawn its request: a spurious IR7
        } else {
            pic_take(slave, s);
        }
        vector = slave->base + s;
    } else {
        vector = master->base + m;
    }
    pic_update();
    return vector;
}
