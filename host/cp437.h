// Code page 437, the PC's character set: its glyphs as Unicode and back, and UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>

// The Unicode character of a code page 437 glyph.
uint32_t host_cp437_unicode(uint8_t ch);
// The code page 437 byte of a Unicode character, or -1 when it has none.
int host_unicode_cp437(uint32_t u);
// Writes the UTF-8 form of u (below 10000h) to out, room for 3 bytes; returns the bytes.
size_t host_utf8_put(uint32_t u, char* out);
