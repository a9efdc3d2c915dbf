// The BIOS keyboard: the type-ahead ring in the BIOS data area, filled by the console with
// key words (scan code << 8 | ASCII), and the int 16h services that read it.
#include "pc/pc.h"

namespace {
enum {
    BDA_SHIFT_FLAGS = 0x17,  // byte: shift, Ctrl, Alt and lock states
    BDA_KBD_HEAD = 0x1A,     // word: offset in segment 0040h of the next key to read
    BDA_KBD_TAIL = 0x1C,     // word: offset where the next key is stored
    BDA_KBD_BUF = 0x1E,      // 16 words; one always stays free, so the ring holds 15 keys
    BDA_KBD_START = 0x80,    // word: offset of the ring's first word
    BDA_KBD_END = 0x82,      // word: offset just past the ring
    KBD_BUF_END = BDA_KBD_BUF + 32,
    FLAG_ZF = 0x0040,        // zero flag in the returned flags: no key waits
};

uint16_t ring_start() { return pc_peek(BDA_SEG, BDA_KBD_START); }
uint16_t ring_end() { return pc_peek(BDA_SEG, BDA_KBD_END); }

uint16_t ring_next(uint16_t off) {
    off = (uint16_t)(off + 2);
    return off >= ring_end() ? ring_start() : off;
}

// The ring's pointers as stored: anything outside the ring (a program poking the BIOS data
// area) is taken as the ring's start, so no read or write ever leaves the buffer.
uint16_t ring_ptr(uint16_t which) {
    uint16_t off = pc_peek(BDA_SEG, which);
    if (off < ring_start() || off >= ring_end() || (off - ring_start()) % 2) off = ring_start();
    return off;
}

bool key_waiting(uint16_t* key) {
    uint16_t head = ring_ptr(BDA_KBD_HEAD);
    if (head == ring_ptr(BDA_KBD_TAIL)) return false;
    *key = pc_peek(BDA_SEG, head);
    return true;
}

uint16_t take_key() {
    uint16_t head = ring_ptr(BDA_KBD_HEAD);
    uint16_t key = pc_peek(BDA_SEG, head);
    pc_poke(BDA_SEG, BDA_KBD_HEAD, ring_next(head));
    return key;
}

// The original read and status calls report the grey cursor keys (ASCII E0h with a scan
// code) as the keypad keys they copy, with ASCII 0.
uint16_t standard_key(uint16_t key) {
    return (key & 0xFF) == 0xE0 && (key >> 8) ? (uint16_t)(key & 0xFF00) : key;
}

void int16(PcRegs* r) {
    bool extended = r->h.ah & 0x10;
    uint16_t key;
    switch (r->h.ah) {
    case 0x00:
    case 0x10:
        // Waiting with nothing typed: look once more, then let the machine block until input.
        if (!key_waiting(&key)) pc_pump();
        while (!key_waiting(&key)) pc_idle_release();
        key = take_key();
        r->x.ax = extended ? key : standard_key(key);
        pc_idle_activity();
        return;
    case 0x01:
    case 0x11:
        if (!key_waiting(&key)) {
            pc_idle_poll();  // may take a key in from the console
            if (!key_waiting(&key)) {
                r->x.flags |= FLAG_ZF;
                return;
            }
        }
        r->x.ax = extended ? key : standard_key(key);
        r->x.flags &= (uint16_t)~FLAG_ZF;
        return;
    case 0x02:
        r->h.al = pc_peekb(BDA_SEG, BDA_SHIFT_FLAGS);
        return;
    case 0x05:  // store a key word (CX) as if typed: AL 0 stored, 1 the ring is full
        r->h.al = pc_kbd_push(r->x.cx) ? 0 : 1;
        return;
    case 0x12:  // extended shift flags
        r->h.al = pc_peekb(BDA_SEG, BDA_SHIFT_FLAGS);
        r->h.ah = 0;
        return;
    default:
        return;
    }
}
}  // namespace

bool pc_kbd_push(uint16_t key_word) {
    uint16_t tail = ring_ptr(BDA_KBD_TAIL);
    uint16_t next = ring_next(tail);
    if (next == ring_ptr(BDA_KBD_HEAD)) return false;
    pc_poke(BDA_SEG, tail, key_word);
    pc_poke(BDA_SEG, BDA_KBD_TAIL, next);
    pc_idle_input();
    return true;
}

void keyboard_init(void) {
    pc_poke(BDA_SEG, BDA_KBD_START, BDA_KBD_BUF);
    pc_poke(BDA_SEG, BDA_KBD_END, KBD_BUF_END);
    pc_poke(BDA_SEG, BDA_KBD_HEAD, BDA_KBD_BUF);
    pc_poke(BDA_SEG, BDA_KBD_TAIL, BDA_KBD_BUF);
    pc_pokeb(BDA_SEG, BDA_SHIFT_FLAGS, 0);
    pc_setvect(0x16, pc_service_install(int16, nullptr, 0));
}
