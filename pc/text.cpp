// Text from outside made harmless for the sysop's terminal and logs: no control byte of
// any kind (C0, DEL, C1 as a byte or as UTF-8) reaches a terminal that would act on it.
#include <cstring>

#include "pc/pc.h"

namespace {
// The length of a valid UTF-8 sequence starting at s (at most n bytes), 0 if none.
size_t utf8_length(const unsigned char* s, size_t n) {
    unsigned char c = s[0];
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5 || len == 0 || len > n) return 0;
    for (size_t i = 1; i < len; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    if (len == 3 && c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (len == 3 && c == 0xED && s[1] >= 0xA0) return 0;  // a surrogate
    if (len == 4 && c == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (len == 4 && c == 0xF4 && s[1] >= 0x90) return 0;  // beyond U+10FFFF
    return len;
}
}  // namespace

size_t pc_sysop_text_n(char* s, size_t n, char repl) {
    unsigned char* p = (unsigned char*)s;
    size_t in = 0;
    while (in < n && p[in] >= 0x20 && p[in] < 0x7F) in++;  // the common case: plain text stays as it is
    size_t out = in;
    while (in < n) {
        unsigned char c = p[in];
        if (c < 0x80) {
            p[out++] = c < 0x20 || c == 0x7F ? (unsigned char)repl : c;
            in++;
            continue;
        }
        size_t len = utf8_length(p + in, n - in);
        if (len == 2 && c == 0xC2 && p[in + 1] < 0xA0) {  // U+0080..U+009F, a C1 control
            p[out++] = (unsigned char)repl;
            in += 2;
        } else if (len) {
            std::memmove(p + out, p + in, len);
            out += len, in += len;
        } else {
            p[out++] = c <= 0x9F ? (unsigned char)repl : c;  // a lone C1 byte acts on 8-bit terminals
            in++;
        }
    }
    return out;
}

size_t pc_sysop_text(char* s, char repl) {
    size_t n = pc_sysop_text_n(s, std::strlen(s), repl);
    s[n] = 0;
    return n;
}
