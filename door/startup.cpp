// The start-up reader: the command line's words, the door configuration file (its five
// lines and the optional sixth, the sysop log) and the drop file of the BBS type it names,
// read into a start-up record with a list of what is wrong. It acts on nothing: door_init
// and --check do.
#include <cerrno>
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"

namespace {
enum { CONFIG_LINES = 5, CONSOLE_MAX = DOOR_NAME_MAX + 64 };

// The caller's record as the program starts with it.
constexpr DoorInfo door_info_at_start = {
    .user_name = "",
    .user_first_name = "",
    .door_name = "",
    .location = "",
    .phone = "",
    .bbs_name = "",
    .sysop_name = "",
    .user_alias = "",
    .ansi = 1,
    .security_level = 0,
    .minutes_left = 60,
    .node = 1,
    .error_correcting = 0,
    .baud_rate = 0,
    .locked_baud = 0,
    .irq = 0,
    .fossil = 0,
    .drop_path = "",
    .com_port = 0,
};


// A whole number as the command line may give an IRQ: an optional sign and digits only.
bool whole_number(const char* s) {
    if (*s == '+' || *s == '-') s++;
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// What each line of the door configuration file holds, for messages.
const char* const config_line_names[CONFIG_LINES] = {"the BBS type", "the drop file's folder", "the BBS's name",
                                                     "the sysop's name", "the locked port rate"};

// The optional sixth line: the sysop log's file. Blanks around it are not part of it. Out
// of line: its path buffer is not on the stack while the configuration file is read.
[[gnu::noinline]] void take_log_line(const char* line, DoorStartup* s, DoorProblems* p) {
    const char* at = line;
    while (*at == ' ' || *at == '\t') at++;
    size_t n = std::strlen(at);
    while (n > 0 && (at[n - 1] == ' ' || at[n - 1] == '\t' || at[n - 1] == '\r')) n--;
    if (n > DOOR_LOG_PATH_MAX) n = DOOR_LOG_PATH_MAX;
    std::memcpy(s->log_path, at, n);
    s->log_path[n] = 0;
    if (!s->log_path[0]) return;
    char host[PC_PATH_MAX];
    if (!pc_dos_to_host(s->log_path, host, sizeof host, true)) {
        // The text names the host folder in which the log's folder is missing.
        door_problem(p, DOOR_PROBLEM_VALUE, s->config_name, nullptr, "%s line 6: the sysop log %s cannot be made %s: no log is kept",
                     s->config_name, s->log_path, pc_host_path_text(s->log_path, host, sizeof host));
        return;
    }
    // A log that is there must be a file the call can append lines to: a folder, a FIFO or
    // a device in its place is no log (the open for reading refuses them without waiting).
    if (!pc_file_exists(s->log_path)) return;
    FILE* f = pc_fsopen(s->log_path, "rb", PC_SH_DENYNO);
    if (f) {
        std::fclose(f);
        return;
    }
    door_problem(p, DOOR_PROBLEM_VALUE, s->config_name, nullptr,
                 "%s line 6: the sysop log %s is not a regular file: the call cannot keep its log there", s->config_name,
                 s->log_path);
}

// Line 5: a locked rate that is no number is no lock (an empty line is none, as 0 is).
void take_locked_rate(const char* line, DoorStartup* s, DoorProblems* p) {
    s->info.locked_baud = door_atol(line);
    const char* at = line;
    while (*at == ' ' || *at == '\t') at++;
    if (*at == '-' || *at == '+') at++;
    bool word = *at && !(*at >= '0' && *at <= '9');
    if (word)
        door_problem(p, DOOR_PROBLEM_VALUE, s->config_name, nullptr,
                     "%s line 5: locked port rate `%s` is not a number: the rate is not locked", s->config_name, line);
}

// Line 2 named the drop file itself: drop_path becomes its folder (ending in the
// separator that was there) and drop_name the file.
void split_named_file(DoorStartup* s) {
    char* path = s->info.drop_path;
    char* last = path;
    for (char* c = path; *c; c++)
        if (*c == '\\' || *c == '/' || *c == ':') last = c + 1;
    door_copy_field(s->drop_name, last);
    *last = 0;
}

// The door configuration file cannot be opened. The sysop's next question is where that name
// led on this machine: the host path follows the line, or why the name has none. Out of
// line, so that its path buffer is not on the stack while the file is opened.
[[gnu::noinline]] void config_unopened(const char* name, const char* why, DoorProblems* p) {
    static char shown[(int)CONSOLE_MAX + (int)PC_PATH_MAX + 32];
    char host[PC_PATH_MAX];
    pc_host_path_text(name, host, sizeof host);
    if (host[0] == '(')
        std::snprintf(shown, sizeof shown, "\xfe ERROR: Unable to open file: %s!\a\a\n  %s\n", name, host);
    else
        std::snprintf(shown, sizeof shown, "\xfe ERROR: Unable to open file: %s!\a\a\n  (looked for it at %s)\n", name, host);
    door_problem(p, DOOR_PROBLEM_STOP, name, shown, "%s cannot be opened: %s", name, why);
}

// Reads the five lines (and the sixth) of the door configuration file; false after a stop.
// Out of line: its buffers (the lines, the log's host path) are not on the stack while the
// drop file's folder is looked at through the machine's DOS.
[[gnu::noinline]] bool read_config_file(DoorStartup* s, DoorProblems* p, char* keyword, size_t keyword_size) {
    char console[CONSOLE_MAX];
    const char* name = s->config_name;
    FILE* f = pc_fopen(name, "rt");
    if (!f) {
        config_unopened(name, std::strerror(errno), p);
        return false;
    }
    char line[CONFIG_LINES][DOOR_LINE_MAX + 1];
    for (int i = 0; i < CONFIG_LINES; i++) {
        if (door_get_line(f, line[i], (int16_t)sizeof line[i])) continue;
        std::fclose(f);
        std::snprintf(console, sizeof console, "\xfe Error reading file: %s!\n\a\a", name);
        door_problem(p, DOOR_PROBLEM_STOP, name, console, "%s holds %d line%s: line %d (%s) is missing", name, i,
                     i == 1 ? "" : "s", i + 1, config_line_names[i]);
        return false;
    }
    char sixth[DOOR_LINE_MAX + 1];
    bool has_log = door_get_line(f, sixth, (int16_t)sizeof sixth) != nullptr;
    std::fclose(f);

    std::snprintf(keyword, keyword_size, "%s", line[0]);
    // Blanks an editor left after the folder are no part of its name.
    char* folder = line[1];
    for (size_t n = std::strlen(folder); n > 0 && (folder[n - 1] == ' ' || folder[n - 1] == '\t');) folder[--n] = 0;
    door_copy_field(s->info.drop_path, folder);
    s->drop_path_length = (int16_t)std::strlen(folder);
    door_copy_field(s->info.bbs_name, line[2]);
    door_copy_field(s->info.sysop_name, line[3]);
    take_locked_rate(line[4], s, p);
    if (has_log) take_log_line(sixth, s, p);
    return true;
}

const DoorDropType* drop_type(const char* keyword) {
    for (int16_t i = 0; i < door_drop_type_count; i++)
        if (std::strcmp(keyword, door_drop_types[i].keyword) == 0) return &door_drop_types[i];
    return nullptr;
}

// Line 2 longer than the field holds names another folder than the one meant: told, with
// the folder the door looks in.
void tell_long_drop_path(const DoorStartup* s, DoorProblems* p) {
    door_problem(p, DOOR_PROBLEM_VALUE, s->config_name, nullptr,
                 "%s line 2: the drop file's folder is %d characters long; the door holds %d with the backslash "
                 "it adds, and looks in %s",
                 s->config_name, s->drop_path_length, (int)DOOR_TEXT_MAX, s->info.drop_path);
}

// The drop path as the readers use it, and the drop file's own name when line 2 named it.
void settle_drop_path(DoorStartup* s, const DoorDropType* type, DoorProblems* p) {
    bool cut = s->drop_path_length > DOOR_TEXT_MAX;
    s->drop_name[0] = 0;
    if (type && door_drop_path_names_file(s->info.drop_path, *type)) {
        split_named_file(s);
        door_upper_case(s->drop_name);
    } else {
        // The readers append the drop file's name: the path must end in a backslash. A
        // path that already fills the field loses its last character to make room for it.
        size_t len = std::strlen(s->info.drop_path);
        if (len == 0 || s->info.drop_path[len - 1] != '\\') {
            if (len == DOOR_TEXT_MAX) len--, cut = true;
            s->info.drop_path[len] = '\\';
            s->info.drop_path[len + 1] = 0;
        }
    }
    door_upper_case(s->info.drop_path);
    if (cut) tell_long_drop_path(s, p);
}
}  // namespace

DoorInfo door_info = door_info_at_start;

void door_startup_clear(DoorStartup* s) {
    std::memset(s, 0, sizeof *s);
    s->info = door_info_at_start;
    s->door32_handle = -1;
}

bool door_read_startup(int argc, char* const* argv, DoorStartup* s, DoorProblems* p) {
    door_startup_clear(s);
    int stops = p->stops;
    if (argc < 2) {
        door_problem(p, DOOR_PROBLEM_STOP, "", "\xfe ERROR: Config file name not specified on command line!\a\a\n",
                     "no door configuration file is named on the command line");
        return false;
    }
    std::snprintf(s->config_name, sizeof s->config_name, "%s", argv[1]);
    door_upper_case(s->config_name);
    // Only LOCAL or an IRQ number may follow: any other word (a misplaced option, a
    // typing error) must not start a call.
    if (argc > 2) {
        char word[DOOR_NAME_MAX + 1];
        std::snprintf(word, sizeof word, "%s", argv[2]);
        door_upper_case(word);
        s->local = std::strcmp(word, "LOCAL") == 0;
        s->irq_given = !s->local && whole_number(word);
        s->irq_arg = s->irq_given ? door_atol_held(word) : 0;
        if (!s->local && !s->irq_given) {
            char console[CONSOLE_MAX];
            std::snprintf(console, sizeof console, "%s: %s: after DOORCFG only LOCAL or an IRQ number 0-15 may follow\n",
                          door_program.name, argv[2]);
            door_problem(p, DOOR_PROBLEM_USAGE, "", console, "`%s` after DOORCFG is neither LOCAL nor an IRQ number 0-15",
                         argv[2]);
            return false;
        }
    }
    for (int i = 3; i < argc; i++)
        door_problem(p, DOOR_PROBLEM_VALUE, "", nullptr, "`%s` on the command line is ignored", argv[i]);

    char keyword[DOOR_LINE_MAX + 1];
    if (!read_config_file(s, p, keyword, sizeof keyword)) return false;
    if (s->local) return p->stops == stops;

    door_upper_case(keyword);
    s->type = drop_type(keyword);
    settle_drop_path(s, s->type, p);
    if (!s->type) {
        char console[CONSOLE_MAX];
        std::snprintf(console, sizeof console, "\xfe Invalid BBS type %s!\a\a\n", keyword);
        door_problem(p, DOOR_PROBLEM_STOP, s->config_name, console, "%s line 1: `%s` is no BBS type; the types are %s",
                     s->config_name, keyword, door_drop_keywords());
        return false;
    }
    door_read_drop(*s->type, s, p);
    return p->stops == stops;
}
