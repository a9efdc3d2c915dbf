// Code page 437: the glyphs that matter on the door's screens, the way back for every
// byte, and UTF-8.
#include "host/cp437.h"

#include <gtest/gtest.h>

#include <string>

TEST(HostCp437, GlyphsThatMatter) {
    const struct {
        uint8_t ch;
        uint32_t u;
    } glyphs[] = {
        {0x00, 0x0020}, {0x03, 0x2665}, {0x04, 0x2666}, {0x05, 0x2663}, {0x06, 0x2660},  // suits
        {0x07, 0x2022}, {0x1B, 0x2190}, {0x0D, 0x266A}, {0x0A, 0x25D9}, {'A', 'A'},
        {'~', '~'},     {0x7F, 0x2302}, {0xB0, 0x2591}, {0xB1, 0x2592}, {0xB2, 0x2593},  // shades
        {0xB3, 0x2502}, {0xC4, 0x2500}, {0xDA, 0x250C}, {0xBF, 0x2510}, {0xC0, 0x2514},  // lines
        {0xD9, 0x2518}, {0xC9, 0x2554}, {0xBB, 0x2557}, {0xC8, 0x255A}, {0xBC, 0x255D},
        {0xCD, 0x2550}, {0xBA, 0x2551}, {0xDB, 0x2588}, {0xDC, 0x2584}, {0xDD, 0x258C},  // blocks
        {0xDE, 0x2590}, {0xDF, 0x2580}, {0xFE, 0x25A0}, {0xFA, 0x00B7}, {0x9C, 0x00A3},
        {0xE1, 0x00DF}, {0x81, 0x00FC}, {0xFF, 0x00A0},
    };
    for (auto g : glyphs) EXPECT_EQ(host_cp437_unicode(g.ch), g.u) << std::hex << (int)g.ch;
}

TEST(HostCp437, EveryGlyphIsDistinctAndMapsBack) {
    for (int b = 1; b < 256; b++)
        EXPECT_EQ(host_unicode_cp437(host_cp437_unicode((uint8_t)b)), b) << std::hex << b;
    EXPECT_EQ(host_unicode_cp437(0x20AC), -1);  // the euro sign is not in the code page
}

TEST(HostCp437, Utf8OfEveryLength) {
    const struct {
        uint32_t u;
        const char* utf8;
    } cases[] = {
        {0x41, "A"}, {0x7F, "\x7f"}, {0xA3, "\xc2\xa3"}, {0x7FF, "\xdf\xbf"}, {0x800, "\xe0\xa0\x80"},
        {0x2665, "\xe2\x99\xa5"}, {0xFFFF, "\xef\xbf\xbf"},
    };
    for (auto c : cases) {
        char out[4];
        size_t n = host_utf8_put(c.u, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << std::hex << c.u;
    }
}
