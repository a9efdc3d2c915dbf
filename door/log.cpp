// The sysop log: one line per event of the call, appended to the file named on the door
// configuration file's sixth line, in the layout of the logs BBS mailers and doors keep
// ("+ 24 Dec 22:45:03 NAME  node 1 John Smith: call started ...", NAME the program's).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"

char door_log_path[DOOR_LOG_PATH_MAX + 1];

void door_log_reset(void) { door_log_path[0] = 0; }

namespace {
enum {
    LOG_LINE_MAX = 512,    // one line, cut there
    PROGRAM_TAG_MAX = 16,  // characters of the program's name in a line
};
const char MONTHS[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

void door_log(const char* fmt, ...) {
    if (!door_log_path[0]) return;
    char mark = '+';
    if (fmt[0] && std::strchr("!*+:#", fmt[0]) && fmt[1] == ' ') mark = fmt[0], fmt += 2;

    PcRegs d{}, t{};
    d.h.ah = 0x2A;  // the machine's date and time of day, as DOS tells them
    pc_int(0x21, &d);
    t.h.ah = 0x2C;
    pc_int(0x21, &t);
    int month = d.h.dh >= 1 && d.h.dh <= 12 ? d.h.dh : 1;

    char tag[PROGRAM_TAG_MAX + 1];  // the program's name in capitals
    size_t k = 0;
    for (const char* c = door_program.name; *c && k < PROGRAM_TAG_MAX; c++)
        tag[k++] = *c >= 'a' && *c <= 'z' ? (char)(*c - 32) : *c;
    tag[k] = 0;
    char line[LOG_LINE_MAX + 2];  // the text, its line end and the formatter's NUL
    int n = std::snprintf(line, LOG_LINE_MAX + 1, "%c %02d %s %02d:%02d:%02d %s  node %d %s: ", mark, d.h.dl,
                          MONTHS[month - 1], t.h.ch, t.h.cl, t.h.dh, tag, door_info.node,
                          door_info.user_name[0] ? door_info.user_name : "(no caller)");
    if (n < 0) return;
    if (n > LOG_LINE_MAX) n = LOG_LINE_MAX;
    va_list ap;
    va_start(ap, fmt);
    int m = std::vsnprintf(line + n, (size_t)(LOG_LINE_MAX + 1 - n), fmt, ap);
    va_end(ap);
    if (m > 0) n += m < LOG_LINE_MAX - n ? m : LOG_LINE_MAX - n;
    // A caller's name is outside input: no line end may split the line and no control
    // (C0, DEL, C1 as a byte or as UTF-8) may act on the terminal that shows the log.
    n = (int)pc_sysop_text_n(line, (size_t)n, ' ');
    line[n++] = '\n';
    pc_file_append(door_log_path, line, (size_t)n);  // a log that cannot be written is skipped
}
