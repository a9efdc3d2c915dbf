// The machine's settings: one table of them, read from the DOORPC_ variables and the
// command-line options that stand for them, each checked before the machine is built, so
// a typing error in a BBS's door setup ends the program with a clear line instead of a
// door that runs on the wrong port or drive; and the usage text made from the same table.
#include "host/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

extern char** environ;

namespace {
const char PREFIX[] = "DOORPC_";
enum { PREFIX_LEN = sizeof PREFIX - 1 };

// A value, or null when the variable is unset or empty (an empty value keeps the default,
// as a shell's `DOORPC_COM2=` line usually means "nothing").
const char* setting(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A value too long for the message is cut, with "..." after what is kept, so that what is
// accepted always shows.
bool fail(char* err, size_t err_size, const char* name, const char* value, const char* accepted) {
    int fixed = std::snprintf(nullptr, 0, "%s=: bad value; accepted: %s", name, accepted);
    size_t len = std::strlen(value);
    int room = (int)err_size - 1 - fixed;
    if (fixed < 0 || len <= (size_t)(room > 0 ? room : 0)) {
        std::snprintf(err, err_size, "%s=%s: bad value; accepted: %s", name, value, accepted);
    } else {
        int keep = room > 3 ? room - 3 : 0;
        std::snprintf(err, err_size, "%s=%.*s...: bad value; accepted: %s", name, keep, value, accepted);
    }
    return false;
}

// Looks value up in a NULL-terminated list of words; returns its index or -1.
int word_index(const char* value, const char* const* words) {
    for (int i = 0; words[i]; i++)
        if (std::strcmp(value, words[i]) == 0) return i;
    return -1;
}

// A plain decimal number: digits, optionally a point and more digits.
bool parse_decimal(const char* s, double* out) {
    const char* p = s;
    int digits = 0;
    while (std::isdigit((unsigned char)*p)) p++, digits++;
    if (*p == '.') {
        p++;
        while (std::isdigit((unsigned char)*p)) p++, digits++;
    }
    if (*p || digits == 0) return false;
    *out = std::strtod(s, nullptr);
    return true;
}

// One field of HH:MM:SS: one or two digits, at most `max`.
bool parse_clock_field(const char** p, int max, int* out) {
    int n = 0, digits = 0;
    while (std::isdigit((unsigned char)**p) && digits < 2) n = n * 10 + (*(*p)++ - '0'), digits++;
    if (digits == 0 || n > max) return false;
    *out = n;
    return true;
}

bool parse_clock(const char* s, long* seconds) {
    int h, m, sec;
    const char* p = s;
    if (!parse_clock_field(&p, 23, &h) || *p++ != ':') return false;
    if (!parse_clock_field(&p, 59, &m) || *p++ != ':') return false;
    if (!parse_clock_field(&p, 59, &sec) || *p) return false;
    *seconds = h * 3600L + m * 60L + sec;
    return true;
}

// ---- the table of settings ----------------------------------------------------------------

// Reads one value into the settings; false with what is accepted in *accepted (which
// starts as the setting's own description).
typedef bool (*SettingRead)(const char* v, int index, HostSettings* hs, PcConfig* cfg, const char** accepted);

struct Setting {
    const char* name;      // the variable after DOORPC_ (the instance's letter follows)
    const char* each;      // the instances' letters ("1234"), or "" for one setting
    const char* meta;      // the value's name in the usage text
    const char* accepted;  // what is accepted, in the message about a bad value
    const char* dflt;      // the default, in words
    const char* what;      // what it sets, in words
    SettingRead read;
};

char link_why[256];  // why host_link_parse refused a value

bool read_com(const char* v, int i, HostSettings* hs, PcConfig* cfg, const char** accepted) {
    HostLinkSpec conf;
    link_why[0] = 0;
    if (!host_link_parse(v, &conf, link_why, sizeof link_why)) {
        if (link_why[0]) *accepted = link_why;
        return false;
    }
    if (conf.irq < 0 || conf.irq > 15) {
        *accepted = "an IRQ line from 1 to 15 in ,irq=N";
        return false;
    }
    conf.given = true;
    hs->com[i] = conf;
    if (conf.irq > 0) cfg->com_irq[i] = conf.irq;
    return true;
}

bool read_fossil(const char* v, int, HostSettings*, PcConfig* cfg, const char**) {
    static const char* const words[] = {"0", "1", nullptr};
    int i = word_index(v, words);
    if (i < 0) return false;
    cfg->fossil = i == 1;
    return true;
}

bool read_console(const char* v, int, HostSettings* hs, PcConfig*, const char**) {
    static const char* const words[] = {"auto", "none", "tty", nullptr};
    static const HostConsoleMode modes[] = {HOST_CONSOLE_AUTO, HOST_CONSOLE_NONE, HOST_CONSOLE_TTY};
    int i = word_index(v, words);
    if (i >= 0) {
        hs->console = modes[i];
        return true;
    }
    if (std::strlen(v) >= PC_PATH_MAX || !host_console_device_ok(v)) return false;
    hs->console = HOST_CONSOLE_PATH;
    hs->console_path = v;
    return true;
}

bool read_charset(const char* v, int, HostSettings*, PcConfig* cfg, const char**) {
    static const char* const words[] = {"auto", "cp437", "utf8", nullptr};
    static const PcCharset sets[] = {PC_CHARSET_AUTO, PC_CHARSET_CP437, PC_CHARSET_UTF8};
    int i = word_index(v, words);
    if (i < 0) return false;
    cfg->charset = sets[i];
    return true;
}

bool read_multitasker(const char* v, int, HostSettings*, PcConfig* cfg, const char**) {
    static const char* const words[] = {"none", "desqview", "windows", "os2", "os2-warp", nullptr};
    static const PcMultitasker kinds[] = {PC_MT_NONE, PC_MT_DESQVIEW, PC_MT_WINDOWS, PC_MT_OS2,
                                          PC_MT_OS2_WARP};
    int i = word_index(v, words);
    if (i < 0) return false;
    cfg->multitasker = kinds[i];
    return true;
}

bool read_adapter(const char* v, int, HostSettings*, PcConfig* cfg, const char**) {
    static const char* const words[] = {"vga", "ega", "cga", "mda", nullptr};
    static const PcAdapter kinds[] = {PC_ADAPTER_VGA, PC_ADAPTER_EGA, PC_ADAPTER_CGA, PC_ADAPTER_MDA};
    int i = word_index(v, words);
    if (i < 0) return false;
    cfg->adapter = kinds[i];
    return true;
}

bool read_drive(const char* v, int d, HostSettings*, PcConfig* cfg, const char**) {
    struct stat st;
    if (std::strlen(v) >= sizeof cfg->drive[d] || stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::snprintf(cfg->drive[d], sizeof cfg->drive[d], "%s", v);
    return true;
}

bool read_clock_speed(const char* v, int, HostSettings*, PcConfig* cfg, const char**) {
    double speed;
    if (!parse_decimal(v, &speed) || speed < 1 || speed > 1000) return false;
    cfg->clock_speed = speed;
    return true;
}

bool read_clock_start(const char* v, int, HostSettings*, PcConfig* cfg, const char**) {
    long start;
    if (!parse_clock(v, &start)) return false;
    cfg->clock_start = start;
    return true;
}

bool read_seed(const char* v, int, HostSettings*, PcConfig* cfg, const char**) {
    int seed = 0, digits = 0;
    for (const char* p = v; *p; p++, digits++) {
        if (!std::isdigit((unsigned char)*p) || digits == 4) return false;
        seed = seed * 10 + (*p - '0');
    }
    if (seed > 3599) return false;
    cfg->seed = seed;
    return true;
}

const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Every setting of the machine, in the order they are checked. The reader, the command
// line, --help and the manual page's check all go by this table.
const Setting settings[] = {
    {"COM", "1234", "LINK",
     "stdio, fd:N, tcp:HOST:PORT, listen:[ADDR:]PORT, tty:PATH or none, with optional ,telnet "
     "(or ,telnet=passive) and ,irq=N",
     "stdio on COM1, none on the others", host_system_texts.com_what, read_com},
    {"FOSSIL", "", "0|1", "0 or 1", "0", "1: a FOSSIL driver serves the ports on int 14h", read_fossil},
    {"CONSOLE", "", "WHERE", host_system_texts.console_accepted, "auto", host_system_texts.console_what,
     read_console},
    {"CHARSET", "", "SET", "auto, cp437 or utf8", "auto",
     "the character set of the caller's terminal: auto (asked once it has answered as an ANSI "
     "terminal; one that does not say is taken for code page 437), cp437 (sent as it is, "
     "nothing asked), utf8 (its glyphs sent as UTF-8 and its keys read as UTF-8)",
     read_charset},
    {"MULTITASKER", "", "KIND", "none, desqview, windows, os2 or os2-warp", "none",
     "the multitasker the door finds and gives its time slices to", read_multitasker},
    {"ADAPTER", "", "KIND", "vga, ega, cga or mda", "vga", "the video adapter of the machine", read_adapter},
    {"DRIVE_", LETTERS, "FOLDER", "the path of an existing folder", host_system_texts.drive_default,
     "the host folder that drive letter stands for", read_drive},
    {"CLOCK_SPEED", "", "N", "a decimal number from 1 to 1000", "1",
     "the machine's clock (time of day, ticks, delays) runs N times faster than the wall clock",
     read_clock_speed},
    {"CLOCK_START", "", "HH:MM:SS", "a time of day HH:MM:SS, 00:00:00 to 23:59:59", "the host's local time",
     "the time of day the machine's clock starts at", read_clock_start},
    {"SEED", "", "S", "a whole number from 0 to 3599", host_system_texts.seed_default,
     "a reproducible game, for going through a caller's report or a test: the cards are dealt as "
     "the game's own generator deals them when seeded at minute x 60 + second = S of the time of "
     "day, the same deal at every run; never for play, as a caller who has seen three cards can "
     "tell every card to come",
     read_seed},
};

int instances(const Setting& s) { return s.each[0] ? (int)std::strlen(s.each) : 1; }

// The variable of one instance: "DOORPC_COM1".
void variable_name(const Setting& s, int i, char* out, size_t size) {
    if (s.each[0])
        std::snprintf(out, size, "%s%s%c", PREFIX, s.name, s.each[i]);
    else
        std::snprintf(out, size, "%s%s", PREFIX, s.name);
}

// The option of one instance: "--com1", "--drive-c", "--clock-speed".
void option_name(const Setting& s, int i, char* out, size_t size) {
    char name[32];
    variable_name(s, i, name, sizeof name);
    size_t n = 0;
    if (size < 3) return;
    out[n++] = '-';
    out[n++] = '-';
    for (const char* p = name + PREFIX_LEN; *p && n + 1 < size; p++)
        out[n++] = *p == '_' ? '-' : (char)std::tolower((unsigned char)*p);
    out[n] = 0;
}

// The names this machine knows, to catch a misspelt setting that would otherwise be
// silently ignored.
bool known_name(const char* name, size_t len) {
    for (const Setting& s : settings) {
        size_t base = std::strlen(s.name);
        if (!s.each[0]) {
            if (len == base && std::strncmp(name, s.name, len) == 0) return true;
        } else if (len == base + 1 && std::strncmp(name, s.name, base) == 0 && name[base] &&
                   std::strchr(s.each, name[base])) {
            return true;
        }
    }
    return false;
}

// A value, or null when it is not given or empty (an empty value keeps the default, as a
// shell's `DOORPC_COM2=` line usually means "nothing"). An option wins over the variable;
// *label is how the message about a bad value names it.
const char* lookup(const char* var, const HostArgs* args, const char** label) {
    *label = var;
    if (args)
        for (int i = args->count - 1; i >= 0; i--)
            if (std::strcmp(args->opt[i].name, var) == 0) {
                *label = args->opt[i].option;
                return args->opt[i].value[0] ? args->opt[i].value : nullptr;
            }
    return setting(var);
}

// Words of text wrapped at 78 columns, each line indented.
void wrap(FILE* out, const char* text, int indent) {
    const int WIDTH = 78;
    int col = 0;
    const char* p = text;
    while (*p) {
        while (*p == ' ') p++;
        const char* w = p;
        while (*p && *p != ' ') p++;
        int n = (int)(p - w);
        if (n == 0) break;
        if (col > 0 && col + 1 + n > WIDTH) {
            std::fputc('\n', out);
            col = 0;
        }
        if (col == 0) {
            std::fprintf(out, "%*s", indent, "");
            col = indent;
        } else {
            std::fputc(' ', out);
            col++;
        }
        std::fwrite(w, 1, (size_t)n, out);
        col += n;
    }
    if (col > 0) std::fputc('\n', out);
}
}  // namespace

bool host_is_setting_option(const char* arg) {
    const char* eq = std::strchr(arg, '=');
    size_t len = eq ? (size_t)(eq - arg) : std::strlen(arg);
    char opt[32];
    for (const Setting& s : settings)
        for (int k = 0; k < instances(s); k++) {
            option_name(s, k, opt, sizeof opt);
            if (std::strlen(opt) == len && std::strncmp(arg, opt, len) == 0) return true;
        }
    return false;
}

bool host_args_parse(int argc, char** argv, HostArgs* args, char* err, size_t err_size) {
    int i = 1;
    for (; i < argc; i++) {
        const char* a = argv[i];
        if (std::strncmp(a, "--", 2) != 0) break;  // the door's configuration file
        if (std::strcmp(a, "--") == 0) {
            i++;
            break;
        }
        if (std::strcmp(a, "--check") == 0) break;  // the door's own option
        if (std::strcmp(a, "--help") == 0) {
            args->help = true;
            continue;
        }
        if (std::strcmp(a, "--version") == 0) {
            args->version = true;
            continue;
        }
        const char* eq = std::strchr(a, '=');
        size_t len = eq ? (size_t)(eq - a) : std::strlen(a);
        const Setting* found = nullptr;
        int index = 0;
        char opt[32];
        for (const Setting& s : settings)
            for (int k = 0; k < instances(s) && !found; k++) {
                option_name(s, k, opt, sizeof opt);
                if (std::strlen(opt) == len && std::strncmp(a, opt, len) == 0) found = &s, index = k;
            }
        if (!found) {
            std::snprintf(err, err_size, "%.*s: no such option; %s%s--help lists them", (int)len, a,
                          args->program ? args->program : "", args->program ? " " : "");
            return false;
        }
        const char* value;
        if (eq) {
            value = eq + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::snprintf(err, err_size, "%s: needs a value (%s=%s)", a, a, found->meta);
            return false;
        }
        if (args->count == HOST_OPTIONS_MAX) {
            std::snprintf(err, err_size, "%.*s: more than %d options", (int)len, a, HOST_OPTIONS_MAX);
            return false;
        }
        auto& o = args->opt[args->count++];
        variable_name(*found, index, o.name, sizeof o.name);
        option_name(*found, index, o.option, sizeof o.option);
        o.value = value;
    }
    args->door_first = i;
    return true;
}

bool host_settings_read(HostSettings* hs, PcConfig* cfg, char* err, size_t err_size, const HostArgs* args) {
    for (char** e = environ; e && *e; e++) {
        if (std::strncmp(*e, PREFIX, PREFIX_LEN) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        if (!known_name(*e + PREFIX_LEN, (size_t)(eq - *e - PREFIX_LEN))) {
            // "...; the settings are DOORPC_COM1..DOORPC_COM4, DOORPC_FOSSIL, ..."
            int n = std::snprintf(err, err_size, "%.*s: no such setting; the settings are", (int)(eq - *e), *e);
            for (const Setting& st : settings) {
                char first[32], last[32];
                variable_name(st, 0, first, sizeof first);
                variable_name(st, instances(st) - 1, last, sizeof last);
                if (n < 0 || (size_t)n >= err_size) break;
                n += std::snprintf(err + n, err_size - (size_t)n, "%s %s%s%s", &st == settings ? "" : ",", first,
                                   instances(st) > 1 ? ".." : "", instances(st) > 1 ? last : "");
            }
            return false;
        }
    }

    // COM1 is the caller's line on stdin/stdout unless set otherwise; the other ports have
    // nothing behind them unless set (a BBS hands a door one port, and stdin cannot be
    // shared by two).
    for (int i = 0; i < 4; i++) {
        hs->com[i] = HostLinkSpec{};
        hs->com[i].kind = i == 0 ? HostLinkSpec::STDIO : HostLinkSpec::NONE;
    }
    // Drives no setting names are the host's own (PcConfig::host_drives): C: is "/" on
    // Linux, and each drive Windows has is that drive.

    for (const Setting& s : settings)
        for (int i = 0; i < instances(s); i++) {
            char var[32];
            variable_name(s, i, var, sizeof var);
            const char* label;
            const char* v = lookup(var, args, &label);
            if (!v) continue;
            const char* accepted = s.accepted;
            if (!s.read(v, i, hs, cfg, &accepted)) return fail(err, err_size, label, v, accepted);
        }
    return true;
}

const char* host_version(const char* name, const char* version) {
    static char text[128];
    std::snprintf(text, sizeof text, "%s%s%s", name, version && version[0] ? " " : "", version ? version : "");
    return text;
}

void host_usage(FILE* out, const char* name, const char* purpose) {
    std::fprintf(out,
                 "Usage: %s [OPTION]... DOORCFG [LOCAL | IRQ]\n"
                 "       %s [OPTION]... --check DOORCFG\n",
                 name, name);
    char example[40];
    size_t k = 0;
    for (const char* c = name; *c && k + 1 < sizeof example; c++) example[k++] = *c >= 'a' && *c <= 'z' ? (char)(*c - 32) : *c;
    example[k] = 0;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "%s DOORCFG is the door configuration file (a DOS name "
                  "such as C:\\DOORS\\%s.CFG, or a host path). LOCAL (any case) logs a local user on at "
                  "the console; a number 0-15 in its place is a nonstandard IRQ for the serial port. "
                  "--check reads every file a call would read and reports what it found.",
                  purpose, example);
    wrap(out, text, 0);
    std::fputc('\n', out);
    wrap(out,
         "The machine's settings: each is an option before DOORCFG (--NAME=VALUE or --NAME VALUE) "
         "or a DOORPC_ variable in the environment; an option wins over the variable.",
         0);
    for (const Setting& s : settings) {
        char first[32], last[32], var_first[32], var_last[32];
        int n = instances(s);
        option_name(s, 0, first, sizeof first);
        option_name(s, n - 1, last, sizeof last);
        variable_name(s, 0, var_first, sizeof var_first);
        variable_name(s, n - 1, var_last, sizeof var_last);
        std::fputc('\n', out);
        if (n > 1)
            std::fprintf(out, "  %s=%s .. %s=%s  (%s .. %s)\n", first, s.meta, last, s.meta, var_first, var_last);
        else
            std::fprintf(out, "  %s=%s  (%s)\n", first, s.meta, var_first);
        wrap(out, s.what, 6);
        char line[512];
        std::snprintf(line, sizeof line, "values: %s; default: %s", s.accepted, s.dflt);
        wrap(out, line, 6);
    }
    std::fputs("\n  --help     print this text and exit\n"
               "  --version  print the version and exit\n"
               "  --         the door's arguments follow\n\n",
               out);
    wrap(out,
         "Exit codes: 0 for every end of a call (the caller left, hung up or ran out of time, "
         "the sysop ended it), 1 for a start-up failure or a bad setting.",
         0);
}

int host_start(int* argc, char*** argv, HostSettings* hs, const HostProgramInfo& info) {
    static HostArgs args;
    args.program = info.name;
    char err[512];
    if (!host_args_parse(*argc, *argv, &args, err, sizeof err) ||
        (!args.help && !args.version && !host_settings_read(hs, &pc_config, err, sizeof err, &args))) {
        std::fprintf(stderr, "%s: %s\n", info.name, err);
        return 1;
    }
    if (args.help) {
        host_usage(stdout, info.name, info.purpose);
        return 0;
    }
    if (args.version) {
        std::printf("%s\n", host_version(info.name, info.version));
        return 0;
    }
    (*argv)[args.door_first - 1] = (*argv)[0];
    *argv += args.door_first - 1;
    *argc -= args.door_first - 1;
    return -1;
}
