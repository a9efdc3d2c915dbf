// The drop-file readers of the BBS packages. Seven formats are text files of numbered
// lines, each read by walking a table of the lines it uses; PCBoard leaves two binary
// records. A reader fills the caller's DoorInfo fields or ends the program with code 1.
#include <cstring>
#include <strings.h>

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
    DROP_MINUTES,    // minutes left; a value no call can have left is seconds (DOOR32_DAY)
    DROP_AT_LEAST_1, // 1 when the number is 1 or more, else 0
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
    void (*after)(void); // settles what the lines alone cannot (null: nothing)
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

// DOOR32.SYS: the comm type (0 local, 1 serial, 2 telnet) and the handle of the caller's
// connection, kept until the line is chosen.
int16_t door32_comm_type;
int32_t door32_handle;
enum {
    DOOR32_TELNET = 2,
    // Minutes left above a day's worth are no minutes: writers that put the seconds left
    // on this line give 2640 for 44 minutes.
    DOOR32_DAY = 1440,
};

constexpr DropLine door32_lines[] = {
    {1, DROP_NUM16, &door32_comm_type, nullptr},
    {2, DROP_NUM32, &door32_handle, nullptr},
    {3, DROP_NUM32, &d.baud_rate, nullptr},
    {6, DROP_TEXT, d.user_name, nullptr},
    {7, DROP_TEXT, d.user_alias, nullptr},
    {8, DROP_NUM16, &d.security_level, nullptr},
    {9, DROP_MINUTES, &d.minutes_left, nullptr},
    {10, DROP_AT_LEAST_1, &d.ansi, nullptr},
    {11, DROP_NUM16, &d.node, nullptr},
};

// The machine's answer for COM `com` (int E6h AH=01h): a caller is on its line.
bool line_has_caller(int16_t com) {
    if (com < 1 || com > 4) return false;
    PcRegs r{};
    r.h.ah = 0x01;
    r.h.al = (uint8_t)com;
    pc_int(PC_INT_MACHINE, &r);
    return (r.x.ax & PC_MACHINE_LINE_CARRIER) != 0;
}

// Asks the machine to put COM `com` on the handed-over socket `handle` (int E6h AH=02h).
// The host refuses when the port has a setting of its own or the handle is no socket; the
// port then stays as it was set.
void line_attach_socket(int16_t com, int32_t handle) {
    if (handle < 0 || handle > 0xFFFF) return;
    PcRegs r{};
    r.h.ah = 0x02;
    r.h.al = (uint8_t)com;
    r.x.bx = (uint16_t)handle;
    pc_int(PC_INT_MACHINE, &r);
}

// Local or remote is decided by what is on the line, not by the comm type or rate alone:
// writers put comm type 0 and a rate for a connected caller, or a rate of 0 on a socket.
// The caller is on COM1; with a caller there the call is remote (at the file's rate, or
// DOOR_UNKNOWN_RATE when it gives none), without one it is local.
void door32_choose_line(void) {
    if (door32_comm_type == DOOR32_TELNET) line_attach_socket(1, door32_handle);
    if (!line_has_caller(1)) {
        door_info.com_port = 0;
        door_info.baud_rate = 0;
        return;
    }
    door_info.com_port = 1;
    if (door_info.baud_rate <= 0) door_info.baud_rate = DOOR_UNKNOWN_RATE;
}

// A DOOR32.SYS without an alias gives the name, as the formats without one do.
void door32_after(void) {
    if (door_info.user_alias[0] == 0) door_copy_field(door_info.user_alias, door_info.user_name);
    door32_choose_line();
}

#define DROP_FORMAT(name, lines, alias, after) {name, lines, (int16_t)(sizeof lines / sizeof lines[0]), alias, after}
constexpr DropFormat door32_format = DROP_FORMAT("DOOR32.SYS", door32_lines, false, door32_after);
constexpr DropFormat gap_format = DROP_FORMAT("DOOR.SYS", gap_lines, false, nullptr);
constexpr DropFormat rbbs_format = DROP_FORMAT("DORINFO1.DEF", rbbs_lines, true, nullptr);
constexpr DropFormat wc_format = DROP_FORMAT("CALLINFO.BBS", wc_lines, true, nullptr);
constexpr DropFormat sf_format = DROP_FORMAT("SFDOORS.DAT", sf_lines, true, nullptr);
constexpr DropFormat tribbs_format = DROP_FORMAT("TRIBBS.SYS", tribbs_lines, false, nullptr);
constexpr DropFormat wwiv_format = DROP_FORMAT("CHAIN.TXT", wwiv_lines, false, nullptr);
#undef DROP_FORMAT
constexpr const char PCB_SYS_NAME[] = "PCBOARD.SYS";  // and USERS beside it

// Connect rates of the CALLINFO.BBS rate codes 0 to 6 (6 is what writers put for 38400);
// other codes leave the rate at 0, as code 5 (local) does (see door_settle_line).
const int32_t wc_rates[] = {2400, 300, 1200, 9600, 19200, 0, 38400};

[[noreturn]] void drop_fail(const char* fmt) {
    pc_console_printf(fmt, path_buf);
    pc_exit(1);
}

// The name of a type's first drop file: the one line 2 named, or the type's own.
const char* drop_first(const char* file_name) { return drop_name[0] ? drop_name : file_name; }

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
    case DROP_MINUTES: {
        int32_t v = door_atol(text);
        if (v > DOOR32_DAY) v /= 60;
        *n16 = (int16_t)(v > INT16_MAX ? INT16_MAX : v);
        break;
    }
    case DROP_AT_LEAST_1:
        *n16 = door_atol(text) >= 1;
        break;
    }
}

// Reads a text drop file up to the last line its table uses.
void drop_read_text(const DropFormat& f) {
    drop_open(drop_first(f.file_name), "r");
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
    if (f.after) f.after();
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

// A name's extension from its dot on ("" for none).
const char* extension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot ? dot : "";
}

// The transfer area for DOS's path argument: in the door's own data segment, clear of
// the one the DOS shell's calls use.
enum : uint16_t { DROP_XFER_SEG = 0x1000, DROP_XFER_OFF = 0x0100, DROP_XFER_SIZE = 256 };

// The attributes DOS reports for a path (int 21h 4300h), or -1 when it has none.
int16_t dos_attributes(const char* path) {
    char* x = (char*)MK_FP(DROP_XFER_SEG, DROP_XFER_OFF);
    std::snprintf(x, DROP_XFER_SIZE, "%s", path);
    PcRegs r{};
    r.x.ax = 0x4300;
    r.x.ds = DROP_XFER_SEG;
    r.x.dx = DROP_XFER_OFF;
    pc_int(0x21, &r);
    return r.x.cflag ? -1 : (int16_t)r.x.cx;
}
enum { DOS_ATTR_FOLDER = 0x10 };

}  // namespace

char drop_name[DOOR_TEXT_MAX + 1];

constexpr DoorDropType door_drop_types[] = {
    {"GAP", gap_format.file_name, door_read_gap},          {"PCB", PCB_SYS_NAME, door_read_pcb},
    {"SF", sf_format.file_name, door_read_sf},             {"RBBS", rbbs_format.file_name, door_read_rbbs},
    {"WC", wc_format.file_name, door_read_wc},             {"TRIBBS", tribbs_format.file_name, door_read_tribbs},
    {"WWIV", wwiv_format.file_name, door_read_wwiv},       {"DOOR32", door32_format.file_name, door_read_door32},
};
const int16_t door_drop_type_count = (int16_t)(sizeof door_drop_types / sizeof door_drop_types[0]);

// A folder keeps its meaning. A name that does not exist but carries the type's extension
// (DORINFO2.DEF for RBBS) is taken as the file, so the failure names the file looked for.
bool door_drop_path_names_file(const char* path, const DoorDropType& t) {
    size_t len = std::strlen(path);
    if (len == 0 || path[len - 1] == '\\' || path[len - 1] == '/' || path[len - 1] == ':') return false;
    int16_t attr = dos_attributes(path);
    if (attr >= 0) return !(attr & DOS_ATTR_FOLDER);
    const char* last = path;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    const char* want = extension(t.file_name);
    return want[0] != 0 && strcasecmp(extension(last), want) == 0;
}

// A package may write a local call's port or rate (COM0:, a rate of 0, CALLINFO.BBS code
// 5, comm type 0) for a caller who is connected: the caller on the line decides, as the
// caller must be served; a file that names a port and a rate is taken as it says.
void door_settle_line(void) {
    if (door_info.com_port != 0 && door_info.baud_rate > 0) return;
    int16_t com = door_info.com_port >= 1 && door_info.com_port <= 4 ? door_info.com_port : 1;
    if (!line_has_caller(com)) return;
    door_info.com_port = com;
    if (door_info.baud_rate <= 0) door_info.baud_rate = DOOR_UNKNOWN_RATE;
}

void door_read_door32(void) { drop_read_text(door32_format); }
void door_read_gap(void) { drop_read_text(gap_format); }
void door_read_rbbs(void) { drop_read_text(rbbs_format); }
void door_read_wc(void) { drop_read_text(wc_format); }
void door_read_sf(void) { drop_read_text(sf_format); }
void door_read_tribbs(void) { drop_read_text(tribbs_format); }
void door_read_wwiv(void) { drop_read_text(wwiv_format); }

void door_read_pcb(void) {
    uint8_t sys[PCB_SYS_SIZE];
    uint8_t user[PCB_USER_SIZE];
    drop_read_block(drop_first(PCB_SYS_NAME), sys, sizeof sys);
    drop_read_block("USERS", user, sizeof user);  // beside PCBOARD.SYS, whatever it is named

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
