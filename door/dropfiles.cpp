// The drop-file readers of the BBS packages. Seven formats are text files of numbered
// lines, each read by walking a table of the lines it uses; PCBoard leaves two binary
// records. A reader fills the caller's fields of a start-up record and tells what is
// wrong; the line the caller is on is settled afterwards, by start-up (door_settle_line).
#include <cerrno>
#include <cstddef>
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
    DROP_HELD16,     // a number held within 16 bits rather than wrapped
    DROP_HELD32,     // a number held within 32 bits rather than wrapped
    DROP_HANDLE,     // a descriptor: -1 when the number does not fit one
};

struct DropLine {
    int16_t line;       // line number, from 1, in increasing order
    DropRule rule;
    uint16_t field;     // offset in DoorStartup of a field of the rule's type
    const char* value;  // DROP_EQUALS, DROP_SETS
};

struct DropFormat {
    const char* file_name;
    const DropLine* lines;
    int16_t count;
    int16_t needed;      // lines the file must hold; later ones may be missing and read as empty
    bool alias_is_name;  // user_alias = user_name once read
    bool alias_or_name;  // an empty user_alias is the name (the file has no alias then)
};

#define FIELD(m) (uint16_t)offsetof(DoorStartup, info.m)

constexpr DropLine gap_lines[] = {
    {1, DROP_COM, FIELD(com_port), nullptr},
    {2, DROP_GAP_BAUD, FIELD(baud_rate), nullptr},
    {4, DROP_NUM16, FIELD(node), nullptr},
    {10, DROP_TEXT, FIELD(user_name), nullptr},
    {11, DROP_TEXT, FIELD(location), nullptr},
    {12, DROP_TEXT, FIELD(phone), nullptr},
    {15, DROP_NUM16, FIELD(security_level), nullptr},
    {19, DROP_NUM16, FIELD(minutes_left), nullptr},
    {20, DROP_EQUALS, FIELD(ansi), "GR"},
    {36, DROP_TEXT, FIELD(user_alias), nullptr},
};

constexpr DropLine rbbs_lines[] = {
    {4, DROP_COM, FIELD(com_port), nullptr},
    {5, DROP_NUM32, FIELD(baud_rate), nullptr},
    {7, DROP_TEXT, FIELD(user_name), nullptr},
    {8, DROP_LAST_NAME, FIELD(user_name), nullptr},
    {9, DROP_TEXT, FIELD(location), nullptr},
    {10, DROP_EQUALS, FIELD(ansi), "1"},
    {11, DROP_NUM16, FIELD(security_level), nullptr},
    {12, DROP_NUM16, FIELD(minutes_left), nullptr},
};

constexpr DropLine wc_lines[] = {
    {1, DROP_TEXT, FIELD(user_name), nullptr},
    {2, DROP_WC_RATE, FIELD(baud_rate), nullptr},
    {3, DROP_TEXT, FIELD(location), nullptr},
    {4, DROP_NUM16, FIELD(security_level), nullptr},
    {5, DROP_NUM16, FIELD(minutes_left), nullptr},
    {6, DROP_EQUALS, FIELD(ansi), "COLOR"},
    {17, DROP_TEXT, FIELD(phone), nullptr},
    {29, DROP_COM, FIELD(com_port), nullptr},
    {33, DROP_SETS, FIELD(error_correcting), "MNP/ARQ Connection"},
    {35, DROP_NUM16, FIELD(node), nullptr},
};

constexpr DropLine sf_lines[] = {
    {2, DROP_TEXT, FIELD(user_name), nullptr},
    {5, DROP_NUM32, FIELD(baud_rate), nullptr},
    {6, DROP_NUM16, FIELD(com_port), nullptr},
    {7, DROP_NUM16, FIELD(minutes_left), nullptr},
    {10, DROP_EQUALS, FIELD(ansi), "TRUE"},
    {11, DROP_NUM16, FIELD(security_level), nullptr},
    {21, DROP_SETS, FIELD(error_correcting), "TRUE"},
    {24, DROP_NUM16, FIELD(node), nullptr},
};

constexpr DropLine tribbs_lines[] = {
    {2, DROP_TEXT, FIELD(user_name), nullptr},
    {4, DROP_NUM16, FIELD(security_level), nullptr},
    {6, DROP_EQUALS, FIELD(ansi), "Y"},
    {7, DROP_NUM16, FIELD(minutes_left), nullptr},
    {8, DROP_TEXT, FIELD(phone), nullptr},
    {11, DROP_NUM16, FIELD(node), nullptr},
    {12, DROP_NUM16, FIELD(com_port), nullptr},
    {13, DROP_NUM32, FIELD(baud_rate), nullptr},
    {16, DROP_SETS, FIELD(error_correcting), "Y"},
    {19, DROP_TEXT, FIELD(user_alias), nullptr},
};

constexpr DropLine wwiv_lines[] = {
    {2, DROP_TEXT, FIELD(user_alias), nullptr},
    {3, DROP_TEXT, FIELD(user_name), nullptr},
    {11, DROP_NUM16, FIELD(security_level), nullptr},
    {14, DROP_EQUALS, FIELD(ansi), "1"},
    {16, DROP_SECONDS, FIELD(minutes_left), nullptr},
    {20, DROP_NUM32, FIELD(baud_rate), nullptr},
    {21, DROP_NUM16, FIELD(com_port), nullptr},
};

enum {
    DOOR32_SERIAL = 1,
    DOOR32_TELNET = 2,
    // Minutes left above a day's worth are no minutes: writers that put the seconds left
    // on this line give 2640 for 44 minutes.
    DOOR32_DAY = 1440,
    DOOR32_MINUTES_LINE = 9,
    DOOR32_HANDLE_LINE = 2,
    GAP_NEEDED = 31,  // the short DOOR.SYS some packages write ends after line 31
};

// DOOR32.SYS: its numbers are held rather than wrapped, so that 2^32 + 60 is no 60 and a
// handle of N + 2^32 no descriptor N.
constexpr DropLine door32_lines[] = {
    {1, DROP_HELD16, (uint16_t)offsetof(DoorStartup, door32_comm_type), nullptr},
    {DOOR32_HANDLE_LINE, DROP_HANDLE, (uint16_t)offsetof(DoorStartup, door32_handle), nullptr},
    {3, DROP_HELD32, FIELD(baud_rate), nullptr},
    {6, DROP_TEXT, FIELD(user_name), nullptr},
    {7, DROP_TEXT, FIELD(user_alias), nullptr},
    {8, DROP_HELD16, FIELD(security_level), nullptr},
    {DOOR32_MINUTES_LINE, DROP_MINUTES, FIELD(minutes_left), nullptr},
    {10, DROP_AT_LEAST_1, FIELD(ansi), nullptr},
    {11, DROP_HELD16, FIELD(node), nullptr},
};
#undef FIELD

#define DROP_FORMAT(name, lines, needed, alias, alias_or_name) \
    {name, lines, (int16_t)(sizeof lines / sizeof lines[0]), needed, alias, alias_or_name}
constexpr DropFormat door32_format = DROP_FORMAT("DOOR32.SYS", door32_lines, 11, false, true);
constexpr DropFormat gap_format = DROP_FORMAT("DOOR.SYS", gap_lines, GAP_NEEDED, false, true);
constexpr DropFormat rbbs_format = DROP_FORMAT("DORINFO1.DEF", rbbs_lines, 12, true, false);
constexpr DropFormat wc_format = DROP_FORMAT("CALLINFO.BBS", wc_lines, 35, true, false);
constexpr DropFormat sf_format = DROP_FORMAT("SFDOORS.DAT", sf_lines, 24, true, false);
constexpr DropFormat tribbs_format = DROP_FORMAT("TRIBBS.SYS", tribbs_lines, 19, false, false);
constexpr DropFormat wwiv_format = DROP_FORMAT("CHAIN.TXT", wwiv_lines, 21, false, false);
#undef DROP_FORMAT
constexpr const char PCB_SYS_NAME[] = "PCBOARD.SYS";  // and USERS beside it

// Connect rates of the CALLINFO.BBS rate codes 0 to 6 (6 is what writers put for 38400);
// other codes leave the rate at 0, as code 5 (local) does (see door_settle_line).
const int32_t wc_rates[] = {2400, 300, 1200, 9600, 19200, 0, 38400};

// The console's lines of the three drop-file failures, for a name.
void console_line(char* out, size_t size, const char* fmt, const char* name) { std::snprintf(out, size, fmt, name); }

// The name of a type's first drop file: the one line 2 named, or the type's own.
const char* drop_first(const DoorStartup* s, const char* file_name) { return s->drop_name[0] ? s->drop_name : file_name; }

// Names drop_path + name in `path` and opens it in the given mode; null after telling why.
// A missing file is told as `missing`: the drop file itself is the BBS's to write at each
// call (DOOR_PROBLEM_NO_DROP), a file that must stand beside it is a stop.
FILE* drop_open(const DoorStartup* s, const char* name, const char* mode, char* path, DoorProblems* p,
                DoorProblemKind missing = DOOR_PROBLEM_NO_DROP) {
    char console[DOOR_NAME_MAX + 64];
    std::snprintf(path, DOOR_NAME_MAX + 1, "%s%s", s->info.drop_path, name);
    if (!door_file_exists(path)) {
        console_line(console, sizeof console, "\xfe ERROR: %s not found!\a\a\n", path);
        door_problem(p, missing, path, console, "%s is not there", path);
        return nullptr;
    }
    FILE* f = pc_fopen(path, mode);
    if (!f) {
        const char* why = std::strerror(errno);
        console_line(console, sizeof console, "\xfe ERROR opening file: %s!\a\a\n", path);
        door_problem(p, DOOR_PROBLEM_STOP, path, console, "%s cannot be opened: %s", path, why);
    }
    return f;
}

// A handle on DOOR32.SYS's line 2 is a descriptor or a Windows handle, carried whole: 0 up
// to 2^31 - 2. The number reader holds what is larger at 2^31 - 1, so that is none.
bool door32_handle_fits(int32_t v) { return v >= 0 && v < INT32_MAX; }

// A number of DOOR32.SYS's minutes line: seconds above a day, never below 0, at most 32767.
int16_t door32_minutes(int32_t v) {
    if (v > DOOR32_DAY) v /= 60;
    if (v < 0) return 0;
    return (int16_t)(v > INT16_MAX ? INT16_MAX : v);
}

int16_t held16(int32_t v) { return (int16_t)(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v); }

void drop_store(const DropLine& l, const char* text, DoorStartup* s) {
    void* at = reinterpret_cast<char*>(s) + l.field;
    int16_t* n16 = static_cast<int16_t*>(at);
    int32_t* n32 = static_cast<int32_t*>(at);
    char* field = static_cast<char*>(at);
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
        *n32 = s->info.com_port != 0 ? door_atol(text) : 0;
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
    case DROP_MINUTES:
        *n16 = door32_minutes(door_atol_held(text));
        break;
    case DROP_AT_LEAST_1:
        *n16 = door_atol(text) >= 1;
        break;
    case DROP_HELD16:
        *n16 = held16(door_atol_held(text));
        break;
    case DROP_HELD32:
        *n32 = door_atol_held(text);
        break;
    case DROP_HANDLE: {
        int32_t v = door_atol_held(text);
        *n32 = door32_handle_fits(v) ? v : -1;
        break;
    }
    }
}

// What DOOR32.SYS's numbers became when they did not fit: the sysop is told.
void door32_values(const char* line, int16_t line_no, const char* path, DoorProblems* p) {
    int32_t v = door_atol_held(line);
    if (line_no == DOOR32_MINUTES_LINE && door32_minutes(v) != (v > DOOR32_DAY ? v / 60 : v))
        door_problem(p, DOOR_PROBLEM_VALUE, path, nullptr, "%s line %d: %s minutes left: %d are used", path, line_no, line,
                     door32_minutes(v));
    if (line_no == DOOR32_HANDLE_LINE && v != -1 && !door32_handle_fits(v))
        door_problem(p, DOOR_PROBLEM_VALUE, path, nullptr,
                     "%s line %d: handle %s is no descriptor: the call takes no handed-over connection", path, line_no,
                     line);
}

// Reads a text drop file up to the last line its table uses.
bool drop_read_text(const DropFormat& f, DoorStartup* s, DoorProblems* p) {
    char* path = s->drop_file;
    FILE* in = drop_open(s, drop_first(s, f.file_name), "r", path, p);
    if (!in) return false;
    char line[DOOR_LINE_MAX + 1];
    int16_t at = 0;
    bool ended = false;
    for (int16_t i = 0; i < f.count; i++) {
        const DropLine& l = f.lines[i];
        while (!ended && at < l.line) {
            if (door_get_line(in, line, (int16_t)sizeof line))
                at++;
            else
                ended = true;
        }
        if (ended && l.line <= f.needed) break;
        if (ended && !s->drop_missing) s->drop_missing = (int16_t)(at + 1);
        drop_store(l, ended ? "" : line, s);
        if (!ended && &f == &door32_format) door32_values(line, l.line, path, p);
    }
    while (!ended && at < f.needed) {
        if (door_get_line(in, line, (int16_t)sizeof line))
            at++;
        else
            ended = true;
    }
    std::fclose(in);
    s->drop_lines = at;
    if (at < f.needed) {
        char console[DOOR_NAME_MAX + 64];
        console_line(console, sizeof console, "\xfe Error reading file: %s!\n\a\a", path);
        door_problem(p, DOOR_PROBLEM_STOP, path, console, "%s holds %d line%s: the door reads %d", path, at,
                     at == 1 ? "" : "s", f.needed);
        return false;
    }
    const int16_t last = f.lines[f.count - 1].line;
    const char* alias = f.alias_or_name ? " (the alias is the name)" : "";
    if (s->drop_missing == last)
        door_problem(p, DOOR_PROBLEM_VALUE, path, nullptr, "%s holds %d lines: line %d is missing and read as empty%s", path,
                     at, last, alias);
    else if (s->drop_missing)
        door_problem(p, DOOR_PROBLEM_VALUE, path, nullptr, "%s holds %d lines: lines %d to %d are missing and read as empty%s",
                     path, at, s->drop_missing, last, alias);
    if (f.alias_is_name || (f.alias_or_name && s->info.user_alias[0] == 0))
        door_copy_field(s->info.user_alias, s->info.user_name);
    s->line_decides = &f == &door32_format;
    return true;
}

// Reads the first `size` bytes of drop_path + name; a missing file is told as `missing`.
bool drop_read_block(DoorStartup* s, const char* name, uint8_t* block, size_t size, DoorProblems* p,
                     DoorProblemKind missing) {
    char path[DOOR_NAME_MAX + 1];
    FILE* in = drop_open(s, name, "rb", path, p, missing);
    if (!in) {
        if (!s->drop_file[0]) std::snprintf(s->drop_file, sizeof s->drop_file, "%s", path);
        return false;
    }
    if (!s->drop_file[0]) std::snprintf(s->drop_file, sizeof s->drop_file, "%s", path);
    size_t got = std::fread(block, 1, size, in);
    std::fclose(in);
    if (got == size) return true;
    char console[DOOR_NAME_MAX + 64];
    console_line(console, sizeof console, "\xfe Error reading file: %s!\n\a\a", path);
    door_problem(p, DOOR_PROBLEM_STOP, path, console, "%s holds %d bytes: the door reads %d", path, (int)got, (int)size);
    return false;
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

// PCBOARD.SYS and USERS: two binary records.
bool read_pcb(DoorStartup* s, DoorProblems* p) {
    uint8_t sys[PCB_SYS_SIZE];
    uint8_t user[PCB_USER_SIZE];
    if (!drop_read_block(s, drop_first(s, PCB_SYS_NAME), sys, sizeof sys, p, DOOR_PROBLEM_NO_DROP)) return false;
    // USERS stands beside PCBOARD.SYS, whatever that is named. It is the BBS's user file,
    // not written for each call: PCBOARD.SYS without it is a call that cannot start.
    if (!drop_read_block(s, "USERS", user, sizeof user, p, DOOR_PROBLEM_STOP)) return false;

    DoorInfo& d = s->info;
    d.ansi = sys[PCB_ANSI] == 'Y';
    char baud[PCB_BAUD_WIDTH + 1];
    drop_block_text(baud, sys + PCB_BAUD, PCB_BAUD_WIDTH);
    d.baud_rate = door_atol(baud);
    drop_block_text(d.user_name, sys + PCB_NAME, PCB_NAME_WIDTH);
    d.minutes_left = (int16_t)(sys[PCB_MINUTES] | sys[PCB_MINUTES + 1] << 8);
    d.node = (int8_t)sys[PCB_NODE];
    d.com_port = (int16_t)((int8_t)sys[PCB_PORT] - 48);

    drop_block_text(d.location, user + PCB_CITY, PCB_CITY_WIDTH);
    drop_block_text(d.phone, user + PCB_PHONE, PCB_PHONE_WIDTH);
    d.security_level = user[PCB_SECURITY];
    door_copy_field(d.user_alias, d.user_name);
    return true;
}

// The text formats in the order of door_drop_types; PCB's place is empty.
const DropFormat* const text_formats[] = {&gap_format, nullptr, &sf_format, &rbbs_format,
                                          &wc_format, &tribbs_format, &wwiv_format, &door32_format};

}  // namespace

char drop_name[DOOR_TEXT_MAX + 1];

constexpr DoorDropType door_drop_types[] = {
    {"GAP", gap_format.file_name, door_read_gap},          {"PCB", PCB_SYS_NAME, door_read_pcb},
    {"SF", sf_format.file_name, door_read_sf},             {"RBBS", rbbs_format.file_name, door_read_rbbs},
    {"WC", wc_format.file_name, door_read_wc},             {"TRIBBS", tribbs_format.file_name, door_read_tribbs},
    {"WWIV", wwiv_format.file_name, door_read_wwiv},       {"DOOR32", door32_format.file_name, door_read_door32},
};
const int16_t door_drop_type_count = (int16_t)(sizeof door_drop_types / sizeof door_drop_types[0]);
static_assert(sizeof text_formats / sizeof text_formats[0] == sizeof door_drop_types / sizeof door_drop_types[0],
              "one format per type");

const char* door_drop_keywords(void) {
    static char list[64];
    if (!list[0])
        for (int16_t i = 0; i < door_drop_type_count; i++)
            std::snprintf(list + std::strlen(list), sizeof list - std::strlen(list), "%s%s", i ? ", " : "",
                          door_drop_types[i].keyword);
    return list;
}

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

bool door_read_drop(const DoorDropType& t, DoorStartup* s, DoorProblems* p) {
    const DropFormat* f = text_formats[&t - door_drop_types];
    return f ? drop_read_text(*f, s, p) : read_pcb(s, p);
}

// Local or remote is decided by the caller on the line, not by the comm type, port or rate
// alone: writers put comm type 0, COM0:, a rate of 0 or CALLINFO.BBS code 5 (or a code the
// table does not list) for a caller who is connected, and a rate of 0 on a socket. The
// caller must be served: a file that says local while a caller is on the line (the port
// it names, else COM1) is a remote call there, at the file's rate or DOOR_UNKNOWN_RATE;
// without a caller it stays local. A file that names a port and a rate is taken as it says.
// DOOR32.SYS goes by COM1 alone, after a handed-over socket was bound to it: a caller
// there makes the call remote, none makes it local. The host ends a call by the same rule
// (a signal hangs a line with a caller up, and ends any other call as the sysop's F9).
void door_settle_line(DoorStartup* s) {
    DoorInfo& d = s->info;
    if (s->local) return;  // LOCAL: the sysop's own call, whatever is on the lines
    if (s->line_decides) {
        int kind = s->door32_comm_type == DOOR32_TELNET ? PC_HANDOVER_SOCKET
                 : s->door32_comm_type == DOOR32_SERIAL ? PC_HANDOVER_SERIAL : -1;
        if (kind >= 0 && s->door32_handle >= 0)
            s->port_handed_over = door_machine_attach_handle(1, kind, s->door32_handle) == PC_ATTACH_OK &&
                                  kind == PC_HANDOVER_SERIAL;
        if (!door_machine_line_has_caller(1)) {
            d.com_port = 0;
            d.baud_rate = 0;
            return;
        }
        d.com_port = 1;
    }
    if (d.com_port != 0 && d.baud_rate > 0) return;
    int16_t com = door_local_saying_port(d);
    if (!door_machine_line_has_caller(com)) return;
    d.com_port = com;
    if (d.baud_rate <= 0) d.baud_rate = DOOR_UNKNOWN_RATE;
}

int16_t door_local_saying_port(const DoorInfo& d) { return d.com_port >= 1 && d.com_port <= 4 ? d.com_port : 1; }

namespace {
void read_type(const char* keyword) {
    for (int16_t i = 0; i < door_drop_type_count; i++)
        if (std::strcmp(door_drop_types[i].keyword, keyword) == 0) door_run_drop_reader(door_drop_types[i]);
}
}  // namespace

void door_read_door32(void) { read_type("DOOR32"); }
void door_read_gap(void) { read_type("GAP"); }
void door_read_rbbs(void) { read_type("RBBS"); }
void door_read_wc(void) { read_type("WC"); }
void door_read_sf(void) { read_type("SF"); }
void door_read_tribbs(void) { read_type("TRIBBS"); }
void door_read_wwiv(void) { read_type("WWIV"); }
void door_read_pcb(void) { read_type("PCB"); }

// Removes leading and trailing blanks (only character 32) in place.
void door_strip_blanks(char* text) {
    size_t lead = 0;
    while (text[lead] == ' ') lead++;
    size_t n = std::strlen(text + lead);
    std::memmove(text, text + lead, n + 1);
    while (n > 1 && text[n - 1] == ' ') text[--n] = '\0';
}
