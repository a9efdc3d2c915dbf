// The time bank store: the game's configuration file qvbjcfg.dat, the time-bank door's
// index USERFILE.NDX, its limit file MAXLIMIT.DAT and the caller's account file.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "game/game.h"
#include "pc/pc.h"

namespace {

enum {
    CFG_LINE_MAX = 126,    // characters kept of a qvbjcfg.dat line
    NDX_LINE_MAX = 255,    // characters kept of an index line (longer ones never match)
    ACCOUNT_LINE_MAX = 128,
    UPCASE_SIZE = 50,      // the upper-case copy of a name: 49 characters and its NUL
    NDX_SEP = 179,         // the code-page-437 vertical line between index fields
    NDX_FIELDS = 5,        // fields a well-formed line holds, each ended by a separator
};

// Reads one line of a text stream into buf (at most size - 1 characters kept, the rest of
// the line is skipped, the line feed dropped). Returns false at the end of the stream
// with nothing read. *cut tells whether characters were dropped; *nul whether the line
// held a NUL byte (which would hide the rest of it from string compares).
bool read_line(FILE* f, char* buf, size_t size, bool* cut = nullptr, bool* nul = nullptr) {
    size_t n = 0;
    bool any = false, dropped = false, zero = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == 0) zero = true;
        if (n + 1 < size)
            buf[n++] = (char)c;
        else
            dropped = true;
    }
    buf[n] = 0;
    if (cut) *cut = dropped;
    if (nul) *nul = zero;
    return any;
}

// A folder from qvbjcfg.dat: up to the first byte outside 33-127. A folder longer than
// the field is kept empty and flagged, so that no file is looked for in a different place.
void take_dir(const char* line, char* dir, bool* too_long) {
    size_t n = 0;
    while (line[n] && (unsigned char)line[n] >= 33 && (unsigned char)line[n] <= 127) n++;
    *too_long = n > GAME_DIR_MAX;
    if (*too_long) n = 0;
    std::memcpy(dir, line, n);
    dir[n] = 0;
}

// Joins a folder and a file name into out (GAME_DIR_MAX characters at most). A name that
// would not fit is refused (false, out empty) rather than cut into another file's name.
bool join_path(char* out, const char* dir, bool dir_long, const char* name) {
    out[0] = 0;
    if (dir_long) return false;
    int n = std::snprintf(out, GAME_DIR_MAX + 1, "%s%s", dir, name);
    if (n < 0 || n > GAME_DIR_MAX) {
        out[0] = 0;
        return false;
    }
    return true;
}

// The first line of a text file as a number; 0 when the file cannot be opened.
int32_t read_number_file(const char* path, int share) {
    FILE* f = pc_fsopen(path, "rt", share);
    if (!f) return 0;
    char line[ACCOUNT_LINE_MAX + 1];
    int32_t v = read_line(f, line, sizeof line) ? door_atol(line) : 0;
    std::fclose(f);
    return v;
}

// True when text begins, after blanks, with an optional sign and at least one digit.
bool is_number(const char* s) {
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '+' || *s == '-') s++;
    return *s >= '0' && *s <= '9';
}

// Splits an index line at its separators. A line that lacks a field, has an empty one, or
// has a name longer than an index name may be is malformed and matches no caller.
bool parse_index_line(char* line, char** name, char** number) {
    char* field[NDX_FIELDS];
    char* p = line;
    for (int i = 0; i < NDX_FIELDS; i++) {
        char* sep = std::strchr(p, (char)NDX_SEP);
        if (!sep || sep == p) return false;
        *sep = 0;
        field[i] = p;
        p = sep + 1;
    }
    if (std::strlen(field[0]) > GAME_NAME_MAX || !is_number(field[3])) return false;
    *name = field[0];
    *number = field[3];
    return true;
}

}  // namespace

void game_upcase(const char* source, char* target) {
    size_t i = 0;
    for (; source[i] && i < UPCASE_SIZE - 1; i++) {
        char c = source[i];
        target[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    target[i] = 0;
}

void game_read_config(void) {
    GameConfig& cfg = game.config;
    cfg.max_bet = 0;
    cfg.min_bet = 0;
    cfg.index_dir[0] = cfg.bank_dir[0] = 0;
    cfg.index_dir_long = cfg.bank_dir_long = false;
    char line[4][CFG_LINE_MAX + 1] = {};
    FILE* f = pc_fsopen("qvbjcfg.dat", "rt", PC_SH_DENYNO);
    if (f) {
        for (auto& l : line)
            if (!read_line(f, l, sizeof l)) break;
        std::fclose(f);
        cfg.max_bet = (int16_t)door_atol(line[2]);
        cfg.min_bet = (int16_t)door_atol(line[3]);
    }
    if (cfg.min_bet == 0) cfg.min_bet = 1;
    take_dir(line[1], cfg.bank_dir, &cfg.bank_dir_long);
    take_dir(line[0], cfg.index_dir, &cfg.index_dir_long);
}

bool game_find_account(void) {
    char caller[UPCASE_SIZE];
    game_upcase(door_info.user_name, caller);
    // A caller's name longer than an index name can hold is on no line; a longer one
    // would also have been cut by the copy, so it must not be compared at all.
    bool comparable = std::strlen(door_info.user_name) <= GAME_NAME_MAX;
    char path[GAME_DIR_MAX + 1];
    FILE* f = nullptr;
    if (join_path(path, game.config.index_dir, game.config.index_dir_long, "USERFILE.NDX"))
        f = pc_fsopen(path, "rt", PC_SH_DENYWR);
    if (!f) {
        pc_console_puts("Cannot find USERFILE.NDX!\n");
        pc_exit(0);
    }
    bool found = false;
    char line[NDX_LINE_MAX + 1];
    bool cut, nul;
    while (!found && read_line(f, line, sizeof line, &cut, &nul)) {
        char *name, *number;
        if (cut || nul || !parse_index_line(line, &name, &number)) continue;
        char upper[UPCASE_SIZE];
        game_upcase(name, upper);
        if (comparable && std::strcmp(upper, caller) == 0) {
            std::snprintf(game.entry.name, sizeof game.entry.name, "%s", name);
            game.entry.account_no = (int16_t)door_atol(number);
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

void game_read_account(void) {
    char path[GAME_DIR_MAX + 1];
    game.bank_limit = 0;
    if (join_path(path, game.config.bank_dir, game.config.bank_dir_long, "MAXLIMIT.DAT"))
        game.bank_limit = (int16_t)read_number_file(path, PC_SH_DENYNO);
    char name[16];
    std::snprintf(name, sizeof name, "%d.dat", game.entry.account_no);
    join_path(game.account_path, game.config.bank_dir, game.config.bank_dir_long, name);
    game.balance = 0;
    if (game.account_path[0]) game.balance = (int16_t)read_number_file(game.account_path, PC_SH_COMPAT);
    if (game.balance > 0 && !game.save_installed) {
        game.save_installed = true;
        pc_atexit(game_save_balance);
    }
}

// Replaces the account file as a whole, so that a failed write keeps the old balance
// rather than leaving an empty file. A failure is not reported; the balance written goes to
// the sysop log.
void game_write_balance(void) {
    if (!game.account_path[0]) return;
    char data[16];
    int n = std::snprintf(data, sizeof data, "%d\r\n", game.balance);
    if (pc_file_replace(game.account_path, data, (size_t)n))
        door_log("+ balance of %d minutes written to %s", game.balance, game.account_path);
}
