// Code page 437, the PC's character set: its glyphs as Unicode and back, UTF-8, and the
// caller's line in UTF-8 both ways.
#pragma once
#include <cstddef>
#include <cstdint>

// The Unicode character of a code page 437 glyph.
uint32_t host_cp437_unicode(uint8_t ch);
// The code page 437 byte of a Unicode character, or -1 when it has none.
int host_unicode_cp437(uint32_t u);
// Writes the UTF-8 form of u (below 10000h) to out, room for 3 bytes; returns the bytes.
size_t host_utf8_put(uint32_t u, char* out);

// A byte the door sends to a UTF-8 terminal, as the bytes it is sent as: the bytes such a
// terminal acts on rather than draws (NUL, BEL, BS, TAB, LF, FF, CR, ESC) and the rest of
// ASCII stay themselves, every other byte is its glyph's UTF-8 (the faces and suits of 1-6,
// the arrows, 7Fh's house, the accented letters, the box, block and shade characters).
// out: room for 3 bytes. Returns the bytes written.
size_t host_cp437_line_utf8(uint8_t ch, uint8_t* out);

// A UTF-8 terminal's keys as code page 437 bytes, across reads.
struct HostUtf8Keys {
    uint8_t held[4];  // the first bytes of a character whose rest has not come yet
    uint8_t len;      // bytes held
    uint8_t need;     // bytes the held character has in all
};
// Takes n bytes from the terminal; writes the keys to out (room for n + 3) and returns
// how many. A character of two to four bytes is one key: its code page 437 byte, or none
// when the code page has no glyph for it or only one of the control range (a key there is
// a control, not the glyph). ASCII, escape sequences among it, and bytes that begin no
// valid character come as they are; a character's first bytes wait for the rest.
size_t host_utf8_keys(HostUtf8Keys* d, const uint8_t* in, size_t n, uint8_t* out);
