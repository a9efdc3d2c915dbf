// --check, the door kit's part: the command line, the door configuration file and the drop
// file read by the start-up reader and told to the sysop in plain words, each file with its
// host path, each problem once; the program adds its own files and the verdict follows.
// Nothing is opened for writing, no port is opened and no call starts.
#include <cstdarg>
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "pc/pc.h"

namespace {
enum { CHECK_LINE_MAX = 1024 };

const char* host_of(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return pc_host_path_text(dos_name, host, sizeof host);
}

// Writes one line made harmless for the sysop's terminal.
void put_line(FILE* out, char* text) {
    pc_sysop_text(text, '?');
    std::fputs(text, out);
    std::fputc('\n', out);
}

// The start-up reader's problems as the check tells them. A missing drop file is the
// usual state of a node between calls: it is told, and is no problem.
void tell(void* ctx, const DoorProblem& p) {
    DoorCheck* c = static_cast<DoorCheck*>(ctx);
    if (p.kind == DOOR_PROBLEM_NO_DROP) {
        char host[PC_PATH_MAX];
        if (pc_dos_to_host(p.file, host, sizeof host, true))
            door_check_line(c, "drop file", "%s %s: not there now; written by the BBS at each call", p.file, host);
        else
            door_check_problem(c, "the drop file %s can be written by no BBS: its folder is not there %s", p.file,
                               host_of(p.file));
        return;
    }
    const char* stops = p.kind == DOOR_PROBLEM_VALUE ? "" : "the door would stop at start-up: ";
    const char* host = p.file[0] ? host_of(p.file) : "";
    if (host[0] == '(')  // "(no host path for ...)" is in brackets already
        door_check_problem(c, "%s%s %s", stops, p.text, host);
    else if (host[0])
        door_check_problem(c, "%s%s (%s)", stops, p.text, host);
    else
        door_check_problem(c, "%s%s", stops, p.text);
}

// What the call does with the connection a DOOR32.SYS names.
void tell_door32(DoorCheck* c, const DoorStartup& s) {
    const char* kinds[] = {"local", "serial", "telnet"};
    int16_t type = s.door32_comm_type;
    char kind[32];
    std::snprintf(kind, sizeof kind, "comm type %d (%s)", type, type >= 0 && type <= 2 ? kinds[type] : "unknown");
    if (type == 2 && s.door32_handle >= 0)
        door_check_line(c, "connection",
                        "%s, handle %d: the call asks the machine to put COM1 on descriptor %d, the socket the BBS "
                        "hands over; it is refused when COM1 has a setting of its own or %d is no socket then",
                        kind, (int)s.door32_handle, (int)s.door32_handle, (int)s.door32_handle);
    else if (type == 2)
        door_check_line(c, "connection", "%s without a handle that fits a descriptor: the caller is looked for on COM1 as it is set",
                        kind);
    else
        door_check_line(c, "connection", "%s: no connection is handed over; the caller is looked for on COM1 as it is set",
                        kind);
}

void tell_caller(DoorCheck* c, const DoorStartup& s) {
    const DoorInfo& d = s.info;
    char where[96];
    if (s.line_decides)
        std::snprintf(where, sizeof where, "COM1 at %ld bps when a caller is on it, else a local call",
                      (long)(d.baud_rate > 0 ? d.baud_rate : DOOR_UNKNOWN_RATE));
    else if (d.com_port != 0 && d.baud_rate > 0)
        std::snprintf(where, sizeof where, "COM%d at %ld bps", d.com_port, (long)d.baud_rate);
    else
        std::snprintf(where, sizeof where, "COM%d at %ld bps when a caller is on it, else a local call",
                      door_local_saying_port(d), (long)(d.baud_rate > 0 ? d.baud_rate : DOOR_UNKNOWN_RATE));
    door_check_line(c, "caller", "%s, %d minutes left, node %d, %s", d.user_name, d.minutes_left, d.node, where);
    // A remote call on a port the serial driver does not open has no carrier: the key wait
    // ends it at once and the caller sees nothing.
    if (!s.line_decides && d.baud_rate > 0 && (d.com_port < 1 || d.com_port > 4))
        door_check_problem(c,
                           "%s gives COM%d: the door has COM1 to COM4; the call would find no carrier and end at its "
                           "first key wait, the caller seeing nothing",
                           s.drop_file, d.com_port);
    // The key wait ends a call whose time is used up: this caller would see the title only.
    if (d.minutes_left < 1)
        door_check_problem(c, "the caller has %d minutes left: the call would end at the first key wait, its time used up",
                           d.minutes_left);
}
}  // namespace

void door_check_line(DoorCheck* c, const char* what, const char* fmt, ...) {
    char text[CHECK_LINE_MAX];
    int n = std::snprintf(text, sizeof text, "%-20s ", what);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + n, sizeof text - (size_t)n, fmt, ap);
    va_end(ap);
    put_line(c->out, text);
}

void door_check_problem(DoorCheck* c, const char* fmt, ...) {
    char text[CHECK_LINE_MAX] = "problem: ";
    size_t n = std::strlen(text);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + n, sizeof text - n, fmt, ap);
    va_end(ap);
    c->problems++;
    put_line(c->out, text);
}

void door_check_startup(DoorCheck* c, FILE* out, int argc, char* const* argv) {
    c->out = out;
    c->problems = 0;
    c->caller_known = false;
    // The words after --check are the door's command line.
    char* args[4] = {argc > 0 ? argv[0] : nullptr, nullptr, nullptr, nullptr};
    int n = 1;
    for (int i = 2; i < argc && n < 3; i++) args[n++] = argv[i];
    DoorProblems p = {tell, c, 0, 0};
    if (n >= 2) door_check_line(c, "door configuration", "%s", host_of(args[1]));
    bool ok = door_read_startup(n, args, &c->startup, &p);
    for (int i = 4; i < argc; i++) door_check_problem(c, "`%s` on the command line is ignored", argv[i]);
    const DoorStartup& s = c->startup;
    if (s.log_path[0] && p.stops == 0) door_check_line(c, "sysop log", "%s", host_of(s.log_path));
    if (s.irq_given) {
        bool fossil = comm_detect_fossil() != 0;
        if (fossil)
            door_check_problem(c, "IRQ %ld after DOORCFG is ignored: a FOSSIL driver serves the port", (long)s.irq_arg);
        else if (s.irq_arg < 0 || s.irq_arg > 15)
            door_check_problem(c, "the door would stop at start-up: IRQ %ld after DOORCFG is outside 0-15", (long)s.irq_arg);
    }
    if (s.local && p.stops == 0) {
        door_check_line(c, "caller", "a local call: the sysop types the caller's name at the console");
        return;
    }
    if (!ok) return;
    door_check_line(c, "drop file", "%s", host_of(s.drop_file));
    if (s.line_decides) tell_door32(c, s);
    tell_caller(c, s);
    door_check_line(c, "character set", "%s", door_charset_setting());
    c->caller_known = true;
}

int door_check_verdict(DoorCheck* c) {
    std::fputs(c->problems ? "not ready\n" : "ready\n", c->out);
    std::fflush(c->out);
    return c->problems ? 1 : 0;
}
