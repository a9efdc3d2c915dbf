// The sysop's terminal keys to BIOS key words: sequences of every terminal family, streams,
// broken and incomplete sequences, and arbitrary bytes.
#include "host/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Decodes a whole byte string (with the escape delay passed at the end) into key words.
std::vector<uint16_t> keys_of(const std::string& bytes) {
    std::vector<uint16_t> out;
    const uint8_t* s = (const uint8_t*)bytes.data();
    size_t n = bytes.size(), at = 0;
    while (at < n) {
        uint16_t key;
        size_t used = host_key_decode(s + at, n - at, true, &key);
        if (used == 0) break;  // cannot happen with final set
        if (key) out.push_back(key);
        at += used;
    }
    return out;
}
}  // namespace

TEST(HostKeys, TerminalSequencesToBiosKeyWords) {
    const struct {
        const char* bytes;
        uint16_t key;
    } cases[] = {
        {"a", 0x1E61}, {"A", 0x1E41}, {"z", 0x2C7A}, {"0", 0x0B30}, {"9", 0x0A39}, {" ", 0x3920},
        {"\r", 0x1C0D}, {"\x1b", 0x011B}, {"\x7f", 0x0E08}, {"\b", 0x0E08}, {"\t", 0x0F09},
        {"\x03", 0x2E03}, {"\x04", 0x2004}, {"-", 0x0C2D}, {"/", 0x352F}, {"?", 0x353F},
        // F1-F10: xterm, vt220 and the linux console
        {"\x1bOP", 0x3B00}, {"\x1bOQ", 0x3C00}, {"\x1bOR", 0x3D00}, {"\x1bOS", 0x3E00},
        {"\x1b[11~", 0x3B00}, {"\x1b[[A", 0x3B00}, {"\x1b[[E", 0x3F00}, {"\x1b[15~", 0x3F00},
        {"\x1b[17~", 0x4000}, {"\x1b[18~", 0x4100}, {"\x1b[19~", 0x4200}, {"\x1b[20~", 0x4300},
        {"\x1b[21~", 0x4400}, {"\x1b[23~", 0x8500}, {"\x1b[24~", 0x8600},
        {"\x1b[20;2~", 0x5C00}, {"\x1b[1;5P", 0x5E00}, {"\x1b[21;3~", 0x7100},  // Shift/Ctrl/Alt
        // cursor and editing keys, normal and application mode
        {"\x1b[A", 0x4800}, {"\x1bOA", 0x4800}, {"\x1b[B", 0x5000}, {"\x1b[D", 0x4B00},
        {"\x1b[C", 0x4D00}, {"\x1b[H", 0x4700}, {"\x1bOH", 0x4700}, {"\x1b[1~", 0x4700},
        {"\x1b[7~", 0x4700}, {"\x1b[F", 0x4F00}, {"\x1b[4~", 0x4F00}, {"\x1b[8~", 0x4F00},
        {"\x1b[5~", 0x4900}, {"\x1b[6~", 0x5100}, {"\x1b[2~", 0x5200}, {"\x1b[3~", 0x5300},
        {"\x1b[1;5D", 0x7300}, {"\x1b[1;5C", 0x7400}, {"\x1b[Z", 0x0F00},
        {"\x1bOM", 0x1C0D}, {"\x1bOp", 0x0B30}, {"\x1bOk", 0x0D2B},  // keypad
        // Alt+letters and digits, by ESC prefix
        {"\x1b" "d", 0x2000}, {"\x1b" "D", 0x2000}, {"\x1bx", 0x2D00}, {"\x1b" "1", 0x7800},
        {"\x1b" "0", 0x8100}, {"\x1b\x7f", 0x0E00},
        // the code page's characters typed as UTF-8
        {"\xc3\xa9", 0x0082}, {"\xc2\xa3", 0x009C},
    };
    for (auto c : cases) {
        std::vector<uint16_t> k = keys_of(c.bytes);
        ASSERT_EQ(k.size(), 1u) << "bytes: " << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(k[0], c.key) << std::hex << "bytes: " << testing::PrintToString(std::string(c.bytes))
                               << " got " << k[0];
    }
}

TEST(HostKeys, StreamsAndBrokenSequences) {
    // Several keys back to back, as a fast typist or a paste delivers them.
    EXPECT_EQ(keys_of("ab\x1b[A\r\x1b[20~"),
              (std::vector<uint16_t>{0x1E61, 0x3062, 0x4800, 0x1C0D, 0x4300}));
    EXPECT_EQ(keys_of("\x1b\x1b"), (std::vector<uint16_t>{0x011B, 0x011B}));
    // Unknown sequences vanish whole: nothing of them is typed.
    EXPECT_EQ(keys_of("\x1b[99~x"), (std::vector<uint16_t>{0x2D78}));
    EXPECT_EQ(keys_of("\x1b[200~"), (std::vector<uint16_t>{}));
    EXPECT_EQ(keys_of("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13q" "a"), (std::vector<uint16_t>{0x1E61}));
    // A sequence broken off by a control byte drops what came before it.
    EXPECT_EQ(keys_of("\x1b[1\r"), (std::vector<uint16_t>{0x1C0D}));
    // Bytes that are neither ASCII nor UTF-8, and characters outside the code page.
    EXPECT_EQ(keys_of("\xff\x80" "a"), (std::vector<uint16_t>{0x1E61}));
    EXPECT_EQ(keys_of("\xe2\x82\xac" "b"), (std::vector<uint16_t>{0x3062}));  // euro sign
}

TEST(HostKeys, IncompleteSequencesWaitForMore) {
    uint16_t key = 1;
    for (const char* part : {"\x1b", "\x1b[", "\x1b[2", "\x1b[20", "\x1bO", "\xc3", "\xe2\x94"}) {
        size_t n = std::strlen(part);
        EXPECT_EQ(host_key_decode((const uint8_t*)part, n, false, &key), 0u)
            << testing::PrintToString(std::string(part));
    }
    // After the escape delay a lone ESC is the Esc key, ESC [ is Alt+[.
    EXPECT_EQ(host_key_decode((const uint8_t*)"\x1b", 1, true, &key), 1u);
    EXPECT_EQ(key, 0x011B);
    EXPECT_EQ(host_key_decode((const uint8_t*)"\x1b[", 2, true, &key), 2u);
    EXPECT_EQ(key, 0x1A00);
}

// Arbitrary bytes from the terminal: every call takes at least one byte once the escape
// delay has passed, and never more than it was given.
TEST(HostKeys, ArbitraryBytesAlwaysMakeProgress) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (uint8_t)(seed >> 16); };
    const uint8_t alphabet[] = {0x1B, '[', 'O', ';', '1', '2', '~', 'A', 'P', 0xC3, 0xE2, 0x94, 0x80, 0xFF, 'd', 0x7F, '\r'};
    for (int round = 0; round < 20000; round++) {
        uint8_t buf[24];
        size_t n = 1 + next() % sizeof buf;
        for (size_t i = 0; i < n; i++) buf[i] = next() & 1 ? alphabet[next() % sizeof alphabet] : next();
        for (size_t at = 0; at < n;) {
            uint16_t key;
            size_t partial = host_key_decode(buf + at, n - at, false, &key);
            ASSERT_LE(partial, n - at);
            size_t used = host_key_decode(buf + at, n - at, true, &key);
            ASSERT_GE(used, 1u);
            ASSERT_LE(used, n - at);
            if (partial) {
                ASSERT_EQ(partial, used);  // more time never changes a whole key
            }
            at += used;
        }
    }
}
