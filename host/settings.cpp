// The DOORPC_ settings: each variable is parsed and checked before the machine is built,
// so a typing error in a BBS's door setup ends the program with a clear line instead of
// a door that runs on the wrong port or drive.
#include "host/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool fail(char* err, size_t err_size, const char* name, const char* value, const char* accepted) {
    std::snprintf(err, err_size, "%s=%s: bad value; accepted: %s", name, value, accepted);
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

// The names this machine knows, to catch a misspelt setting that would otherwise be
// silently ignored.
bool known_name(const char* name, size_t len) {
    static const char* const names[] = {"COM1", "COM2", "COM3", "COM4", "FOSSIL", "CONSOLE",
                                        "MULTITASKER", "ADAPTER", "CLOCK_SPEED", "CLOCK_START",
                                        nullptr};
    for (int i = 0; names[i]; i++)
        if (std::strlen(names[i]) == len && std::strncmp(name, names[i], len) == 0) return true;
    return len == 7 && std::strncmp(name, "DRIVE_", 6) == 0 && name[6] >= 'A' && name[6] <= 'Z';
}
}  // namespace

bool host_settings_read(HostSettings* hs, PcConfig* cfg, char* err, size_t err_size) {
    char name[32];
    const char* v;

    for (char** e = environ; e && *e; e++) {
        if (std::strncmp(*e, PREFIX, PREFIX_LEN) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        if (!known_name(*e + PREFIX_LEN, (size_t)(eq - *e - PREFIX_LEN))) {
            std::snprintf(err, err_size,
                          "%.*s: no such setting; the settings are DOORPC_COM1..DOORPC_COM4, "
                          "DOORPC_FOSSIL, DOORPC_CONSOLE, DOORPC_MULTITASKER, DOORPC_ADAPTER, "
                          "DOORPC_DRIVE_A..DOORPC_DRIVE_Z, DOORPC_CLOCK_SPEED, DOORPC_CLOCK_START",
                          (int)(eq - *e), *e);
            return false;
        }
    }

    // COM1 is the caller's line on stdin/stdout unless set otherwise; the other ports have
    // nothing behind them unless set (a BBS hands a door one port, and stdin cannot be
    // shared by two).
    for (int i = 0; i < 4; i++) {
        std::snprintf(name, sizeof name, "DOORPC_COM%d", i + 1);
        HostLinkSpec conf;
        conf.kind = i == 0 ? HostLinkSpec::STDIO : HostLinkSpec::NONE;
        if ((v = setting(name))) {
            char why[256] = "";
            if (!host_link_parse(v, &conf, why, sizeof why))
                return fail(err, err_size, name, v,
                            why[0] ? why
                                   : "stdio, fd:N, tcp:HOST:PORT, listen:[ADDR:]PORT, tty:PATH or "
                                     "none, with optional ,telnet and ,irq=N");
            if (conf.irq < 0 || conf.irq > 15)
                return fail(err, err_size, name, v, "an IRQ line from 1 to 15 in ,irq=N");
            conf.given = true;
        }
        hs->com[i] = conf;
        if (conf.irq > 0) cfg->com_irq[i] = conf.irq;
    }

    if ((v = setting("DOORPC_FOSSIL"))) {
        static const char* const words[] = {"0", "1", nullptr};
        int i = word_index(v, words);
        if (i < 0) return fail(err, err_size, "DOORPC_FOSSIL", v, "0 or 1");
        cfg->fossil = i == 1;
    }

    if ((v = setting("DOORPC_CONSOLE"))) {
        static const char* const words[] = {"auto", "none", "tty", nullptr};
        static const HostConsoleMode modes[] = {HOST_CONSOLE_AUTO, HOST_CONSOLE_NONE, HOST_CONSOLE_TTY};
        int i = word_index(v, words);
        if (i >= 0) {
            hs->console = modes[i];
        } else {
            const char* accepted = "auto, none, tty or the path of a terminal device";
            if (v[0] != '/' || std::strlen(v) >= sizeof hs->console_path)
                return fail(err, err_size, "DOORPC_CONSOLE", v, accepted);
            int fd = open(v, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            bool tty = fd >= 0 && isatty(fd);
            if (fd >= 0) close(fd);
            if (!tty) return fail(err, err_size, "DOORPC_CONSOLE", v, accepted);
            hs->console = HOST_CONSOLE_PATH;
            std::snprintf(hs->console_path, sizeof hs->console_path, "%s", v);
        }
    }

    if ((v = setting("DOORPC_MULTITASKER"))) {
        static const char* const words[] = {"none", "desqview", "windows", "os2", "os2-warp", nullptr};
        static const PcMultitasker kinds[] = {PC_MT_NONE, PC_MT_DESQVIEW, PC_MT_WINDOWS, PC_MT_OS2,
                                              PC_MT_OS2_WARP};
        int i = word_index(v, words);
        if (i < 0)
            return fail(err, err_size, "DOORPC_MULTITASKER", v, "none, desqview, windows, os2 or os2-warp");
        cfg->multitasker = kinds[i];
    }

    if ((v = setting("DOORPC_ADAPTER"))) {
        static const char* const words[] = {"vga", "ega", "cga", "mda", nullptr};
        static const PcAdapter kinds[] = {PC_ADAPTER_VGA, PC_ADAPTER_EGA, PC_ADAPTER_CGA, PC_ADAPTER_MDA};
        int i = word_index(v, words);
        if (i < 0) return fail(err, err_size, "DOORPC_ADAPTER", v, "vga, ega, cga or mda");
        cfg->adapter = kinds[i];
    }

    std::snprintf(cfg->drive[2], sizeof cfg->drive[2], "/");
    for (int d = 0; d < 26; d++) {
        std::snprintf(name, sizeof name, "DOORPC_DRIVE_%c", 'A' + d);
        if (!(v = setting(name))) continue;
        struct stat st;
        if (std::strlen(v) >= sizeof cfg->drive[d] || stat(v, &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(err, err_size, name, v, "the path of an existing folder");
        std::snprintf(cfg->drive[d], sizeof cfg->drive[d], "%s", v);
    }

    if ((v = setting("DOORPC_CLOCK_SPEED"))) {
        double speed;
        if (!parse_decimal(v, &speed) || speed < 1 || speed > 1000)
            return fail(err, err_size, "DOORPC_CLOCK_SPEED", v, "a decimal number from 1 to 1000");
        cfg->clock_speed = speed;
    }

    if ((v = setting("DOORPC_CLOCK_START"))) {
        long start;
        if (!parse_clock(v, &start))
            return fail(err, err_size, "DOORPC_CLOCK_START", v, "a time of day HH:MM:SS, 00:00:00 to 23:59:59");
        cfg->clock_start = start;
    }
    return true;
}
