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

namespace {
std::string line_utf8(const std::string& door) {
    std::string s;
    for (unsigned char c : door) {
        uint8_t out[3];
        s.append((const char*)out, host_cp437_line_utf8(c, out));
    }
    return s;
}

// The keys of `chunks` fed one after the other to one decoder.
std::string keys(std::initializer_list<std::string> chunks) {
    HostUtf8Keys d{};
    std::string s;
    for (const std::string& c : chunks) {
        uint8_t out[64];
        s.append((const char*)out, host_utf8_keys(&d, (const uint8_t*)c.data(), c.size(), out));
    }
    return s;
}
}  // namespace

// What a UTF-8 terminal is sent for the door's bytes: what it acts on stays, glyphs become
// their UTF-8.
TEST(HostCp437, LineToUtf8Terminal) {
    const struct {
        std::string door, wire;
    } cases[] = {
        {"\r\n\b\a\t\x0c\x1b[1;37;40mA~", "\r\n\b\a\t\x0c\x1b[1;37;40mA~"},  // controls, ASCII, a sequence
        {std::string(1, '\0'), std::string(1, '\0')},
        {"\x03\x04\x05\x06", "\u2665\u2666\u2663\u2660"},  // the suits
        {"\x01\x0e\x0f\x1a", "\u263a\u266b\u263c\u2192"},  // no shift-out, shift-in or SUB reaches the terminal
        {"\xc9\xcd\xbb\xba\xc8\xbc", "\u2554\u2550\u2557\u2551\u255a\u255d"},  // the title's box
        {"\xb0\xb1\xb2\xdb", "\u2591\u2592\u2593\u2588"},  // shades and the block of a card's back
        {"\x7f\x82\x9c\xe1\xff", "\u2302\u00e9\u00a3\u00df\u00a0"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_utf8(c.door), c.wire) << c.door;
}

TEST(HostCp437, KeysFromUtf8Terminal) {
    const struct {
        const char* what;
        std::string got, want;
    } cases[] = {
        {"ASCII and an arrow key", keys({"Hit\r\x1b[A"}), "Hit\r\x1b[A"},
        {"letters of the code page", keys({"\u00e9\u00fc\u00c7\u00a3"}), "\x82\x81\x80\x9c"},
        {"a box character", keys({"\u2550"}), "\xcd"},
        {"no glyph in the code page", keys({"a\u20acb\U0001F600c"}), "abc"},
        {"a glyph of the control range is no control key", keys({"\u266a\u25d8\u2302x"}), "x"},
        {"split across reads", keys({"\xe2", "\x95", "\x90!"}), "\xcd!"},
        {"a lone continuation byte", keys({"\x80"}), "\x80"},
        {"a lead byte and no continuation", keys({"\xc3(", "\xe2\x95" "A"}), "\xc3(\xe2\x95" "A"},
        {"a lead byte before ESC", keys({"\xc3\x1b[B"}), "\xc3\x1b[B"},
        {"overlong and surrogate forms", keys({"\xc0\x80\xe0\x80\x80\xed\xa0\x80"}), "\xc0\x80\xe0\x80\x80\xed\xa0\x80"},
        {"bytes that begin nothing", keys({"\xf5\xff\xfe"}), "\xf5\xff\xfe"},
        {"beyond U+10FFFF", keys({"\xf4\x90\x80\x80"}), "\xf4\x90\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Every glyph a key can be comes back as the byte the door sent for it.
TEST(HostCp437, GlyphsSentComeBackAsKeys) {
    for (int b = 0x20; b < 256; b++) {
        if (b == 0x7F) continue;  // the house is a glyph, but DEL as a key is a control
        std::string sent = line_utf8(std::string(1, (char)b));
        EXPECT_EQ(keys({sent}), std::string(1, (char)b)) << std::hex << b;
    }
}
