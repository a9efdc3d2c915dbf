// Fuzz target: the telnet layer. Arbitrary bytes from the caller, cut into reads at
// arbitrary points, never give the door a command byte sequence it should not see, never
// overrun the output or the reply queue, and the sender always doubles 255.
#include <cstdlib>
#include <cstring>

#include "host/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Telnet t;
    telnet_start(&t);
    uint8_t out[4096];
    size_t at = 1, cut = data[0] % 16 + 1;
    while (at < size) {
        size_t n = size - at < cut ? size - at : cut;
        size_t got = telnet_rx(&t, data + at, n, out);
        if (got > n || t.reply_len > TELNET_REPLY_MAX) std::abort();
        at += n;
        t.reply_len = 0;  // the link sends the replies
    }
    // The sender: every 255 goes out doubled; nothing else grows except CR NUL.
    uint8_t wire[8192];
    size_t taken = 0;
    size_t len = telnet_tx(&t, data, size, wire, sizeof wire, &taken);
    if (taken > size || len > sizeof wire) std::abort();
    size_t ff_in = 0, ff_out = 0;
    for (size_t i = 0; i < taken; i++) ff_in += data[i] == 255;
    for (size_t i = 0; i < len; i++) ff_out += wire[i] == 255;
    if (ff_out != 2 * ff_in) std::abort();
    return 0;
}
