// The console window's keys as the BIOS gives them (scan code << 8 | character).
#pragma once
#include <windows.h>

#include <cstdint>

// The BIOS key word of a key press, or 0 for a key that gives none (a shift key alone, a
// character code page 437 lacks).
uint16_t winhost_bios_key(const KEY_EVENT_RECORD& k);
// The code page 437 byte of a Unicode character, or -1.
int winhost_cp437_of(uint32_t ch);
