// Fuzz target: the telnet layer. Arbitrary bytes from the caller, cut into reads at
// arbitrary points, never give the door a command byte sequence it should not see, never
// overrun the output or the reply queue, and the sender always doubles 255. A
// subnegotiation of any content shorter than the bound is discarded whole up to its IAC SE,
// and whatever state the input left, a subnegotiation never outlasts the bound. What telnet
// lets through, read as a UTF-8 terminal's keys, never overruns the room the line gives
// the decoder, and every glyph the door sends to such a terminal comes back as its byte.
#include <cstdlib>
#include <cstring>

#include "host/cp437.h"
#include "host/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Telnet t;
    telnet_start(&t);
    uint8_t out[4096];
    HostUtf8Keys keys{};
    size_t at = 1, cut = data[0] % 16 + 1;
    while (at < size) {
        size_t n = size - at < cut ? size - at : cut;
        size_t got = telnet_rx(&t, data + at, n, out);
        if (got > n || t.reply_len > TELNET_REPLY_MAX) std::abort();
        uint8_t decoded[sizeof out + 3];
        if (host_utf8_keys(&keys, out, got, decoded) > got + 3 || keys.len > 3) std::abort();
        at += n;
        t.reply_len = 0;  // the link sends the replies
    }
    // Whatever came before, plain data longer than the bound reaches the door again.
    static uint8_t tail[TELNET_SB_MAX + 8], tail_out[sizeof tail];
    std::memset(tail, 'k', sizeof tail);
    if (telnet_rx(&t, tail, sizeof tail, tail_out) == 0) std::abort();

    // The input as the body of one subnegotiation (255 escaped, repeated up to a length the
    // first bytes choose, reads cut as above): nothing of it reaches the door, up to SE.
    static uint8_t body[2 * TELNET_SB_MAX + 16], body_out[sizeof body];
    size_t want = (data[0] | (size > 1 ? data[1] << 8 : 0)) % (2 * TELNET_SB_MAX);
    size_t len = 0, counted = 0;
    body[len++] = TELNET_IAC;
    body[len++] = TELNET_SB;
    for (size_t i = 0; counted < want && len + 4 < sizeof body; i = (i + 1) % size, counted++) {
        body[len++] = data[i];
        if (data[i] == TELNET_IAC) body[len++] = TELNET_IAC;
    }
    body[len++] = TELNET_IAC;
    body[len++] = TELNET_SE;
    Telnet s;
    telnet_start(&s);
    size_t got = 0;
    for (size_t at = 0; at < len; at += cut) got += telnet_rx(&s, body + at, len - at < cut ? len - at : cut, body_out);
    if (counted < TELNET_SB_MAX && got != 0) std::abort();

    // The sender: every 255 goes out doubled; nothing else grows except CR NUL.
    uint8_t wire[8192];
    size_t taken = 0;
    size_t wire_len = telnet_tx(&t, data, size, wire, sizeof wire, &taken);
    if (taken > size || wire_len > sizeof wire) std::abort();
    size_t ff_in = 0, ff_out = 0;
    for (size_t i = 0; i < taken; i++) ff_in += data[i] == 255;
    for (size_t i = 0; i < wire_len; i++) ff_out += wire[i] == 255;
    if (ff_out != 2 * ff_in) std::abort();

    // The door's bytes to a UTF-8 terminal and back as its keys: every glyph a key can be
    // is the byte it was; what a terminal acts on passes as it is.
    for (size_t i = 0; i < size; i++) {
        uint8_t wide[3], back[8];
        HostUtf8Keys d{};
        size_t m = host_cp437_line_utf8(data[i], wide);
        size_t k = host_utf8_keys(&d, wide, m, back);
        bool glyph_key = data[i] >= 0x20 && data[i] != 0x7F;
        bool control = data[i] == 0 || data[i] == 7 || data[i] == 8 || data[i] == 9 || data[i] == 10 ||
                       data[i] == 12 || data[i] == 13 || data[i] == 27;
        if ((glyph_key || control) && (k != 1 || back[0] != data[i])) std::abort();
        if (!glyph_key && !control && k != 0) std::abort();
    }
    return 0;
}
