// The door's file helpers: number conversions, line reading of hostile files, field copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/testpc.h"

namespace {

TEST(DoorAtol, Conversions) {
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {
        {"2400", 2400},
        {"2400 BAUD,N,8,1", 2400},
        {"  \t 19200", 19200},
        {"\n\v\f\r7", 7},
        {"-5", -5},
        {"+12x", 12},
        {"", 0},
        {"COM2", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},        // wraps as 32-bit arithmetic does
        {"4294967296", 0},
        {"4294967297", 1},
        {"3600", 3600},
        {"\xa0" "5", 0},  // only ASCII white space is skipped
    };
    for (const Case& c : cases) EXPECT_EQ(door_atol(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(door_atol(nullptr), 0);
    // Twenty nines: 10^20 - 1 modulo 2^32, and its negation.
    EXPECT_EQ(door_atol("99999999999999999999"), 1661992959);
    EXPECT_EQ(door_atol("-99999999999999999999"), -1661992959);
}

TEST(DoorAtolHeld, HeldAtTheEndsInsteadOfWrapping) {
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {
        {"60", 60},           {"-40000", -40000},          {"4294967356", INT32_MAX}, {"-4294967356", INT32_MIN},
        {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"99999999999999999999", INT32_MAX},
        {" +7x", 7},          {"", 0},                     {"-", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(door_atol_held(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(door_atol_held(nullptr), 0);
}

TEST(DoorAtol, SixteenBitFieldsKeepTheLowBits) {
    EXPECT_EQ((int16_t)door_atol("40000"), -25536);
    EXPECT_EQ((int16_t)door_atol("65537"), 1);
}

TEST(DoorCopyField, CutsAtTheFieldWidth) {
    char field[DOOR_TEXT_MAX + 1 + 8];
    std::memset(field, 'Z', sizeof field);
    std::string longer(200, 'a');
    door_copy_field(field, longer.c_str());
    EXPECT_EQ(std::strlen(field), (size_t)DOOR_TEXT_MAX);
    EXPECT_EQ(field[DOOR_TEXT_MAX + 1], 'Z');  // nothing written past the NUL
    door_copy_field(field, "JOHN DOE");
    EXPECT_STREQ(field, "JOHN DOE");
    door_copy_field(field, "");
    EXPECT_STREQ(field, "");
    std::string exact(DOOR_TEXT_MAX, 'b');
    door_copy_field(field, exact.c_str());
    EXPECT_EQ(std::string(field), exact);
    door_copy_field(field, field + 2);  // overlapping source
    EXPECT_EQ(std::string(field), std::string(DOOR_TEXT_MAX - 2, 'b'));
}

// A stream holding exactly these bytes.
FILE* stream_of(const std::string& bytes) {
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// All lines door_get_line returns for the bytes, with a buffer of `size`.
std::vector<std::string> lines_of(const std::string& bytes, int16_t size) {
    FILE* f = stream_of(bytes);
    std::vector<std::string> lines;
    std::vector<char> buf(size + 16, '#');
    while (char* p = door_get_line(f, buf.data(), size)) {
        EXPECT_EQ(p, buf.data());
        EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
        lines.emplace_back(p);
        if (lines.size() > 1000) break;
    }
    std::fclose(f);
    return lines;
}

TEST(DoorGetLine, SplitsAtNewlines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(lines_of("COM1:\n2400\n", 256), (V{"COM1:", "2400"}));
    EXPECT_EQ(lines_of("a\n\nb", 256), (V{"a", "", "b"}));  // last line without an end
    EXPECT_EQ(lines_of("", 256), V{});
    EXPECT_EQ(lines_of("\n", 256), V{""});
    EXPECT_EQ(lines_of("x\r\n", 256), V{"x\r"});  // a raw stream keeps CR; text mode removes it
}

TEST(DoorGetLine, LongLinesAreCutNotSplit) {
    // A longer line keeps its first size - 1 characters and is still one line, so that no
    // later line of the file moves.
    using V = std::vector<std::string>;
    EXPECT_EQ(lines_of("abcdefg\nh\n", 4), (V{"abc", "h"}));
    EXPECT_EQ(lines_of("abc\nd\n", 4), (V{"abc", "d"}));
    std::string big(10000, 'x');
    EXPECT_EQ(lines_of(big + "\nEND\n", 256), (V{std::string(255, 'x'), "END"}));
    EXPECT_EQ(lines_of(std::string(255, 'A') + std::string(255, 'B') + "\n999\n", 256), (V{std::string(255, 'A'), "999"}));
    // Beyond the limit a line ends the file.
    EXPECT_EQ(lines_of(std::string(DOOR_LINE_LIMIT + 10, 'y') + "\nEND\n", 256), (V{std::string(255, 'y')}));
    EXPECT_EQ(lines_of(std::string(DOOR_LINE_LIMIT - 10, 'y') + "\nEND\n", 256), (V{std::string(255, 'y'), "END"}));
}

// A stream of endless 'x' without a line end, counting the bytes taken from it.
size_t endless_taken;
ssize_t endless_read(void*, char* buf, size_t n) {
    std::memset(buf, 'x', n);
    endless_taken += n;
    return (ssize_t)n;
}

TEST(DoorGetLine, AFileWithoutALineEndIsNotReadThrough) {
    cookie_io_functions_t io = {endless_read, nullptr, nullptr, nullptr};
    FILE* f = fopencookie(nullptr, "r", io);
    ASSERT_NE(f, nullptr);
    endless_taken = 0;
    char buf[256];
    ASSERT_NE(door_get_line(f, buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), std::string(255, 'x'));
    EXPECT_LE(endless_taken, (size_t)DOOR_LINE_LIMIT + 2 * BUFSIZ);
    std::fclose(f);
}

TEST(DoorGetLine, NulBytesAndJunk) {
    // A NUL ends the string early but the line still ends at its newline.
    std::string bytes("AB\0CD\nnext\n", 11);
    using V = std::vector<std::string>;
    EXPECT_EQ(lines_of(bytes, 256), (V{"AB", "next"}));
    std::string junk;
    for (int i = 0; i < 4096; i++) junk += (char)((i * 97 + 13) & 0xFF);
    std::vector<std::string> got = lines_of(junk, 256);
    size_t newlines = 0;
    for (char c : junk) newlines += c == '\n';
    EXPECT_GE(got.size(), newlines);
    for (const std::string& l : got) EXPECT_LE(l.size(), 255u);
}

TEST(DoorGetLine, EndOfStreamAndDegenerateSizes) {
    FILE* f = stream_of("one\n");
    char buf[8];
    EXPECT_NE(door_get_line(f, buf, sizeof buf), nullptr);
    EXPECT_EQ(door_get_line(f, buf, sizeof buf), nullptr);
    EXPECT_TRUE(std::feof(f));
    EXPECT_EQ(door_get_line(f, buf, sizeof buf), nullptr);  // end indicator already set
    std::rewind(f);
    EXPECT_EQ(door_get_line(f, buf, 1), nullptr);  // room for the NUL only: nothing read
    EXPECT_EQ(door_get_line(f, buf, 0), nullptr);
    EXPECT_EQ(door_get_line(nullptr, buf, 8), nullptr);
    std::fclose(f);
}

TEST(DoorFileExists, DosNames) {
    std::string root = tp_scratch_dir("exists");
    ASSERT_FALSE(root.empty());
    std::FILE* f = std::fopen((root + "/door.sys").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    TpOptions o;
    o.drive_c = root;
    tp_boot(o);
    EXPECT_EQ(door_file_exists("C:\\DOOR.SYS"), 1);
    EXPECT_EQ(door_file_exists("C:\\door.sys"), 1);
    EXPECT_EQ(door_file_exists("C:\\CHAIN.TXT"), 0);
    EXPECT_EQ(door_file_exists("C:\\NODE1\\DOOR.SYS"), 0);
    std::remove((root + "/door.sys").c_str());
    rmdir(root.c_str());
}

}  // namespace
