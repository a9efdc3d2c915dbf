// The sysop's terminal keys to BIOS key words (scan code << 8 | ASCII): xterm, vt220,
// rxvt and linux console sequences, Alt by ESC prefix, UTF-8 for the code page's characters.
#pragma once
#include <cstddef>
#include <cstdint>

// Decodes one key from the start of s[0..n): returns the bytes it used and the key word in
// *key (0 when the bytes make no key and are dropped), or 0 when the bytes so far begin a
// longer sequence and final is false. final: no more bytes are coming soon (the escape
// delay passed).
size_t host_key_decode(const uint8_t* s, size_t n, bool final, uint16_t* key);
