// The drop-file readers of the seven BBS packages. Six formats are text files of numbered
// lines, each read by walking a table of the lines it uses; PCBoard leaves two binary
// records. A reader fills the caller's DoorInfo fields or ends the program with code 1.
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"

namespace {

// How a line's value is stored.
enum DropRule : uint8_t {
    DROP_TEXT,       // the line as read, cut at the field width
    DROP_NUM16,      // a number, low 16 bits
    DROP_NUM32,      // a number
    DROP_COM,        // a number from the fourth character on (COM1: gives 1)
    DROP_EQUALS,     // 1 when the line is exactly `value`, else 0
    DROP_SETS,       // 1 when the line is exactly `value`, else unchanged
    DROP_GAP_BAUD,   // a number, kept only on a COM port (COM0: is a local call)
    DROP_LAST_NAME,  // a blank and the line appended to the field
    DROP_WC_RATE,    // a rate code looked up in wc_rates
    DROP_SECONDS,    // seconds left, low 16 bits as a signed value, in whole minutes
};

struct DropLine {
    int16_t line;       // line number, from 1, in increasing order
    DropRule rule;
    void* field;        // a DoorInfo field of the rule's type
    const char* value;  // DROP_EQUALS, DROP_SETS
};

struct DropFormat {
    const char* file_name;
    const DropLine* lines;
    int16_t count;
    bool alias_is_name;  // user_alias = user_name once read
};

constexpr DoorInfo& d = door_info;

constexpr DropLine gap_lines[] = {
    {1, DROP_COM, &d.com_port, nullptr},
    {2, DROP_GAP_BAUD, &d.baud_rate, nullptr},
    {4, DROP_NUM16, &d.node, nullptr},
    {10, DROP_TEXT, d.user_name, nullptr},
    {11, DROP_TEXT, d.location, nullptr},
    {12, DROP_TEXT, d.phone, nullptr},
    {15, DROP_NUM16, &d.security_level, nullptr},
    {19, DROP_NUM16, &d.minutes_left, nullptr},
    {20, DROP_EQUALS, &d.ansi, "GR"},
    {36, DROP_TEXT, d.user_alias, nullptr},
};

constexpr DropLine rbbs_lines[] = {
    {4, DROP_COM, &d.com_port, nullptr},
    {5, DROP_NUM32, &d.baud_rate, nullptr},
    {7, DROP_TEXT, d.user_name, nullptr},
    {8, DROP_LAST_NAME, d.user_name, nullptr},
    {9, DROP_TEXT, d.location, nullptr},
    {10, DROP_EQUALS, &d.ansi, "1"},
    {11, DROP_NUM16, &d.security_level, nullptr},
    {12, DROP_NUM16, &d.minutes_left, nullptr},
};

constexpr DropLine wc_lines[] = {
    {1, DROP_TEXT, d.user_name, nullptr},
    {2, DROP_WC_RATE, &d.baud_rate, nullptr},
    {3, DROP_TEXT, d.location, nullptr},
    {4, DROP_NUM16, &d.security_level, nullptr},
    {5, DROP_NUM16, &d.minutes_left, nullptr},
    {6, DROP_EQUALS, &d.ansi, "COLOR"},
    {17, DROP_TEXT, d.phone, nullptr},
    {29, DROP_COM, &d.com_port, nullptr},
    {33, DROP_SETS, &d.error_correcting, "MNP/ARQ Connection"},
    {35, DROP_NUM16, &d.node, nullptr},
};

constexpr DropLine sf_lines[] = {
    {2, DROP_TEXT, d.user_name, nullptr},
    {5, DROP_NUM32, &d.baud_rate, nullptr},
    {6, DROP_NUM16, &d.com_port, nullptr},
    {7, DROP_NUM16, &d.minutes_left, nullptr},
    {10, DROP_EQUALS, &d.ansi, "TRUE"},
    {11, DROP_NUM16, &d.security_level, nullptr},
    {21, DROP_SETS, &d.error_correcting, "TRUE"},
    {24, DROP_NUM16, &d.node, nullptr},
};

constexpr DropLine tribbs_lines[] = {
    {2, DROP_TEXT, d.user_name, nullptr},
    {4, DROP_NUM16, &d.security_level, nullptr},
    {6, DROP_EQUALS, &d.ansi, "Y"},
    {7, DROP_NUM16, &d.minutes_left, nullptr},
    {8, DROP_TEXT, d.phone, nullptr},
    {11, DROP_NUM16, &d.node, nullptr},
    {12, DROP_NUM16, &d.com_port, nullptr},
    {13, DROP_NUM32, &d.baud_rate, nullptr},
    {16, DROP_SETS, &d.error_correcting, "Y"},
    {19, DROP_TEXT, d.user_alias, nullptr},
};

constexpr DropLine wwiv_lines[] = {
    {2, DROP_TEXT, d.user_alias, nullptr},
    {3, DROP_TEXT, d.user_name, nullptr},
    {11, DROP_NUM16, &d.security_level, nullptr},
    {14, DROP_EQUALS, &d.ansi, "1"},
    {16, DROP_SECONDS, &d.minutes_left, nullptr},
    {20, DROP_NUM32, &d.baud_rate, nullptr},
    {21, DROP_NUM16, &d.com_port, nullptr},
};

#define DROP_FORMAT(name, lines, alias) {name, lines, (int16_t)(sizeof lines / sizeof lines[0]), alias}
const DropFormat gap_format = DROP_FORMAT("DOOR.SYS", gap_lines, false);
const DropFormat rbbs_format = DROP_FORMAT("DORINFO1.DEF", rbbs_lines, true);
const DropFormat wc_format = DROP_FORMAT("CALLINFO.BBS", wc_lines, true);
const DropFormat sf_format = DROP_FORMAT("SFDOORS.DAT", sf_lines, true);
const DropFormat tribbs_format = DROP_FORMAT("TRIBBS.SYS", tribbs_lines, false);
const DropFormat wwiv_format = DROP_FORMAT("CHAIN.TXT", wwiv_lines, false);
#undef DROP_FORMAT

// Connect rates of the CALLINFO.BBS rate codes 0 to 5; other codes leave the rate alone.
const int32_t wc_rates[] = {2400, 300, 1200, 9600, 19200, 0};

[[noreturn]] void drop_fail(const char* fmt) {
    pc_console_printf(fmt, path_buf);
    pc_exit(1);
}

// Names drop_path + name in path_buf and opens it into cur_file, in the given mode.
void drop_open(const char* name, const char* mode) {
    std::snprintf(path_buf, sizeof path_buf, "%s%s", door_info.drop_path, name);
    if (!door_file_exists(path_buf)) drop_fail("\xfe ERROR: %s not found!\a\a\n");
    cur_file = pc_fopen(path_buf, mode);
    if (cur_file == nullptr) drop_fail("\xfe ERROR opening file: %s!\a\a\n");
}

void drop_close(void) {
    std::fclose(cur_file);
    cur_file = nullptr;
}

void drop_store(const DropLine& l, const char* text) {
    int16_t* n16 = static_cast<int16_t*>(l.field);
    int32_t* n32 = static_cast<int32_t*>(l.field);
    char* field = static_cast<char*>(l.field);
    switch (l.rule) {
    case DROP_TEXT:
        door_copy_field(field, text);
        break;
    case DROP_NUM16:
        *n16 = (int16_t)door_atol(text);
        break;
    case DROP_NUM32:
        *n32 = door_atol(text);
        break;
    case DROP_COM:
        // A line too short to hold a number after COM is no port at all.
        *n16 = std::strlen(text) < 4 ? 0 : (int16_t)door_atol(text + 3);
        break;
    case DROP_EQUALS:
        *n16 = std::strcmp(text, l.value) == 0;
        break;
    case DROP_SETS:
        if (std::strcmp(text, l.value) == 0) *n16 = 1;
        break;
    case DROP_GAP_BAUD:
        *n32 = door_info.com_port != 0 ? door_atol(text) : 0;
        break;
    case DROP_LAST_NAME: {
        char joined[DOOR_TEXT_MAX + 1];
        std::snprintf(joined, sizeof joined, "%s %s", field, text);
        door_copy_field(field, joined);
        break;
    }
    case DROP_WC_RATE: {
        int32_t code = door_atol(text);
        if (code >= 0 && code < (int32_t)(sizeof wc_rates / sizeof wc_rates[0])) *n32 = wc_rates[code];
        break;
    }
    case DROP_SECONDS:
        *n16 = (int16_t)((int16_t)door_atol(text) / 60);
        break;
    }
}

// Reads a text drop file up to the last line its table uses.
void drop_read_text(const DropFormat& f) {
    drop_open(f.file_name, "r");
    int16_t at = 0;
    for (int16_t i = 0; i < f.count; i++) {
        const DropLine& l = f.lines[i];
        while (at < l.line - 1) {
            door_read_line();
            at++;
        }
        drop_store(l, door_read_line());
        at++;
    }
    if (f.alias_is_name) door_copy_field(door_info.user_alias, door_info.user_name);
    drop_close();
}

// Reads the first `size` bytes of drop_path + name.
void drop_read_block(const char* name, uint8_t* block, size_t size) {
    drop_open(name, "rb");
    size_t got = std::fread(block, 1, size, cur_file);
    drop_close();
    if (got != size) drop_fail("\xfe Error reading file: %s!\n\a\a");
}

// A text field of a binary record: its bytes with NULs left out, outer blanks removed.
void drop_block_text(char* field, const uint8_t* bytes, size_t width) {
    char text[DOOR_TEXT_MAX + 1];
    size_t n = 0;
    for (size_t i = 0; i < width && n < DOOR_TEXT_MAX; i++)
        if (bytes[i] != 0) text[n++] = (char)bytes[i];
    text[n] = '\0';
    door_strip_blanks(text);
    door_copy_field(field, text);
}

// PCBOARD.SYS and the USERS record: offsets and widths of the fields the door takes.
enum {
    PCB_SYS_SIZE = 128,
    PCB_ANSI = 11,        // 'Y' for ANSI graphics
    PCB_BAUD = 18,        // 5 characters
    PCB_BAUD_WIDTH = 5,
    PCB_NAME = 84,        // 25 characters
    PCB_NAME_WIDTH = 25,
    PCB_MINUTES = 109,    // 16-bit, low byte first
    PCB_NODE = 111,       // signed byte
    PCB_PORT = 125,       // the port's digit
    PCB_USER_SIZE = 400,
    PCB_CITY = 25,        // 24 characters
    PCB_CITY_WIDTH = 24,
    PCB_PHONE = 61,       // 13 characters
    PCB_PHONE_WIDTH = 13,
    PCB_SECURITY = 107,   // unsigned byte
};

}  // namespace

void door_read_gap(void) { drop_read_text(gap_format); }
void door_read_rbbs(void) { drop_read_text(rbbs_format); }
void door_read_wc(void) { drop_read_text(wc_format); }
void door_read_sf(void) { drop_read_text(sf_format); }
void door_read_tribbs(void) { drop_read_text(tribbs_format); }
void door_read_wwiv(void) { drop_read_text(wwiv_format); }

void door_read_pcb(void) {
    uint8_t sys[PCB_SYS_SIZE];
    uint8_t user[PCB_USER_SIZE];
    drop_read_block("PCBOARD.SYS", sys, sizeof sys);
    drop_read_block("USERS", user, sizeof user);

    door_info.ansi = sys[PCB_ANSI] == 'Y';
    char baud[PCB_BAUD_WIDTH + 1];
    drop_block_text(baud, sys + PCB_BAUD, PCB_BAUD_WIDTH);
    door_info.baud_rate = door_atol(baud);
    drop_block_text(door_info.user_name, sys + PCB_NAME, PCB_NAME_WIDTH);
    door_info.minutes_left = (int16_t)(sys[PCB_MINUTES] | sys[PCB_MINUTES + 1] << 8);
    door_info.node = (int8_t)sys[PCB_NODE];
    door_info.com_port = (int16_t)((int8_t)sys[PCB_PORT] - 48);

    drop_block_text(door_info.location, user + PCB_CITY, PCB_CITY_WIDTH);
    drop_block_text(door_info.phone, user + PCB_PHONE, PCB_PHONE_WIDTH);
    door_info.security_level = user[PCB_SECURITY];
    door_copy_field(door_info.user_alias, door_info.user_name);
}

// Removes leading and trailing blanks (only character 32) in place.
void door_strip_blanks(char* text) {
    size_t lead = 0;
    while (text[lead] == ' ') lead++;
    size_t n = std::strlen(text + lead);
    std::memmove(text, text + lead, n + 1);
    while (n > 1 && text[n - 1] == ' ') text[--n] = '\0';
}
