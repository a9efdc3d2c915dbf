// The time bank store as the door uses it: the game's configuration file qvbjcfg.dat, the
// time-bank door's index USERFILE.NDX, its limit file MAXLIMIT.DAT and the caller's account
// file, held for the whole call. The files are read by the store (store/); what it finds
// wrong goes to the sysop, never to the caller.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "game/game.h"
#include "store/bank.h"
#include "pc/pc.h"

namespace {
enum {
    UPCASE_SIZE = 50,    // the upper-case copy of a name: 49 characters and its NUL
};

void to_sysop(void*, const char* text) { game_report_problem("%s", text); }

// The host path of a DOS name for a problem's text. Its buffer is not on the stack of the
// functions below, which read the files through the whole depth of the machine's DOS, and
// its page is written only when there is a problem to tell. One text at a time uses it.
const char* shown_host(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return bank_host_path(dos_name, host, sizeof host);
}

// An account file that is a symbolic link: balance 0, the EMPTY gate, nothing written.
void refuse_link(const char* host) {
    game.account_state = GAME_ACCOUNT_UNREADABLE;
    bank_problem(&game_problems,
                 "%s is a symbolic link, not an account file of its own: %s is told the account is EMPTY and nothing is "
                 "written through it",
                 host, game.entry.name);
}
}  // namespace

BankProblems game_problems = {to_sysop, nullptr, 0};

// The one place the door tells the sysop about its files: DOS standard error, which the
// machine shows on the console, keeps readable after the door ends and copies to stderr;
// the sysop log gets the same line when the door keeps one.
void game_report_problem(const char* fmt, ...) {
    char text[BANK_TEXT_MAX + 8] = "\xfe ";
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + 2, sizeof text - 3, fmt, ap);
    va_end(ap);
    door_log("! %s", text + 2);
    std::strcat(text, "\n");
    pc_console_error(text);
}

void game_read_config(void) { bank_read_config("qvbjcfg.dat", &game.config, &game_problems); }

int game_search_index(char* path) {
    char caller[UPCASE_SIZE];
    game_upcase(door_info.user_name, caller);
    // A caller's name longer than an index name can hold is on no line; a longer one
    // would also have been cut by the copy, so it must not be compared at all.
    bool comparable = std::strlen(door_info.user_name) <= GAME_NAME_MAX;
    BankIndex ix = {};
    if (!bank_join(path, game.config.index_dir, game.config.index_dir_long, "USERFILE.NDX"))
        bank_name_too_long(&game_problems, game.config.index_dir, game.config.index_dir_long, "USERFILE.NDX",
                           "the console says \"Cannot find USERFILE.NDX!\"");
    else if (!bank_index_open(&ix, path, BANK_HOLD_WAIT_MS)) {
        const char* why = bank_open_why(path, errno);
        bank_problem(&game_problems, "USERFILE.NDX cannot be opened: %s (%s)", why, shown_host(path));
    }
    if (!ix.f) return -1;
    bool found = false;
    BankEntry e;
    while (!found && bank_index_next(&ix, &e)) {
        if (e.why) continue;
        char upper[UPCASE_SIZE];
        game_upcase(bank_field(e, 0), upper);
        if (comparable && std::strcmp(upper, caller) == 0) {
            std::snprintf(game.entry.name, sizeof game.entry.name, "%s", bank_field(e, 0));
            game.entry.account_no = (int16_t)e.account.value;
            found = true;
        }
    }
    bank_index_close(&ix);
    if (!found)
        bank_problem(&game_problems, "%s is not in %s: the caller is told the account is EMPTY", caller,
                     shown_host(path));
    return found;
}

bool game_find_account(void) {
    char path[GAME_DIR_MAX + 1];
    int found = game_search_index(path);
    if (found < 0) {
        pc_console_puts("Cannot find USERFILE.NDX!\n");
        pc_exit(0);
    }
    return found == 1;
}

void game_read_limit(void) {
    char path[GAME_DIR_MAX + 1];
    BankNumber n;
    game.bank_limit = 0;
    if (!bank_join(path, game.config.bank_dir, game.config.bank_dir_long, "MAXLIMIT.DAT")) {
        bank_name_too_long(&game_problems, game.config.bank_dir, game.config.bank_dir_long, "MAXLIMIT.DAT",
                           "no limit is used");
        return;
    }
    BankFileState st = bank_read_number_file(path, PC_SH_DENYNO, &n);
    const char* why = st == BANK_FILE_UNREADABLE ? bank_open_why(path, errno) : "";
    if (st == BANK_FILE_UNREADABLE)
        bank_problem(&game_problems, "MAXLIMIT.DAT cannot be read: %s (%s): no limit is used", why,
                     shown_host(path));
    if (st != BANK_FILE_READ) return;
    if (!n.in_range) {
        // More than any balance can reach: the most the door can hold is the limit.
        bank_problem(&game_problems, "MAXLIMIT.DAT holds %d, out of range (up to %d): %d is used (%s)", (int)n.value,
                     (int)BANK_INT16_MAX, (int)BANK_INT16_MAX, shown_host(path));
        n.value = BANK_INT16_MAX;
    } else if (!n.digits) {
        // A limit file that says nothing limits nothing: the sysop is to know.
        bank_problem(&game_problems, "MAXLIMIT.DAT holds no number: no limit is used (%s)",
                     shown_host(path));
    } else if (n.trailing) {
        bank_problem(&game_problems, "MAXLIMIT.DAT holds more than a number: %d is used (%s)", (int)n.value,
                     shown_host(path));
    }
    game.bank_limit = (int16_t)n.value;
}

bool game_account_file(void) {
    if (bank_account_path(game.account_path, game.config, game.entry.account_no)) return true;
    char name[16], then[GAME_NAME_MAX + 48];
    std::snprintf(name, sizeof name, "%d.dat", (int)game.entry.account_no);
    std::snprintf(then, sizeof then, "%s is told the account is EMPTY", game.entry.name);
    bank_name_too_long(&game_problems, game.config.bank_dir, game.config.bank_dir_long, name, then);
    return false;
}

void game_read_balance(void) {
    BankNumber n;
    const char* who = game.entry.name;
    game.balance = 0;
    BankFileState st = bank_read_account_file(game.account_path, &n);
    const char* why = st == BANK_FILE_UNREADABLE ? bank_open_why(game.account_path, errno) : "";
    if (st == BANK_FILE_READ && n.in_range && n.digits && !n.trailing) {
        game.balance = (int16_t)n.value;
        return;
    }
    const char* host = shown_host(game.account_path);
    if (st == BANK_FILE_MISSING) bank_problem(&game_problems, "the account file of %s is missing: balance 0 (%s)", who, host);
    if (st == BANK_FILE_UNREADABLE)
        bank_problem(&game_problems, "the account file of %s cannot be read: %s: balance 0 (%s)", who, why, host);
    if (st == BANK_FILE_LINK) refuse_link(host);
    if (st != BANK_FILE_READ) return;
    if (!n.in_range) {
        // Written back it would come out smaller: the caller is turned away, the file kept.
        game.account_state = GAME_ACCOUNT_OUT_OF_RANGE;
        bank_problem(&game_problems, "%s holds %d minutes, out of range (%d to %d): %s is turned away and the file left as it is",
                     host, (int)n.value, (int)BANK_INT16_MIN, (int)BANK_INT16_MAX, who);
        return;
    }
    if (!n.digits) bank_problem(&game_problems, "the account file of %s holds no number: balance 0 (%s)", who, host);
    if (n.trailing)
        bank_problem(&game_problems, "the account file of %s holds more than a number: %d is used (%s)", who, (int)n.value,
                     host);
    game.balance = (int16_t)n.value;
}

int game_hold_account(void) {
    // A link in the account file's place leads to another holder's file or out of the bank:
    // it is neither played on nor written through. Looked at again once held, as the hold
    // itself is taken on whatever the name leads to.
    if (bank_file_kind(game.account_path) == BANK_KIND_LINK) {
        refuse_link(shown_host(game.account_path));
        return -1;
    }
    int hold = pc_file_hold(game.account_path, BANK_HOLD_WAIT_MS);
    int why = errno;
    if (hold >= 0 && bank_file_kind(game.account_path) == BANK_KIND_LINK) {
        pc_file_release(hold);
        refuse_link(shown_host(game.account_path));
        return -1;
    }
    if (hold >= 0 || (why != EWOULDBLOCK && why != EACCES)) return hold;
    const char* host = shown_host(game.account_path);
    if (why == EWOULDBLOCK) {
        game.account_state = GAME_ACCOUNT_IN_USE;
        bank_problem(&game_problems, "%s is held by another node or program: %s is told the account is in use", host,
                     game.entry.name);
    } else {
        game.account_state = GAME_ACCOUNT_UNREADABLE;
        bank_problem(&game_problems, "%s cannot be read: %s: balance 0", host, bank_open_why(game.account_path, why));
    }
    return -1;
}

void game_read_account(void) {
    game_read_limit();
    game.balance = 0;
    if (!game_account_file()) return;
    // The account is the caller's for the whole call: a second node on it is turned away
    // rather than each writing back its own copy of the balance at its end.
    game.account_hold = game_hold_account();
    if (game.account_state != GAME_ACCOUNT_OK) return;
    game_read_balance();
    if (game.balance > 0 && !game.save_installed) {
        game.save_installed = true;
        pc_atexit(game_save_balance);
    }
}

namespace {
// How the balance write went: the sysop log, or the problem for the sysop.
void balance_written(bool ok) {
    if (ok) {
        door_log("+ balance of %d minutes written to %s", game.balance, game.account_path);
        return;
    }
    const char* why = errno == ELOOP ? "the account file is a symbolic link" : bank_open_why(game.account_path, errno);
    game_report_problem("the balance %d of %s could not be written: %s; the file keeps its old balance (%s)", game.balance,
                        game.entry.name, why, shown_host(game.account_path));
}
}  // namespace

// Replaces the account file as a whole, so that a failed write keeps the old balance
// rather than leaving an empty file. A failure is the sysop's to know (console, stderr and
// the sysop log); the caller's texts stay as they are.
void game_write_balance(void) {
    if (game.account_path[0]) balance_written(bank_write_number(game.account_path, game.balance, true));
}

// The same at the end of the call: the new file is written now and its sync to the disk
// goes on while the closing lines show; how it went is told once the exit handlers are
// done (a failure to write it at all, such as a full disk, at once).
void game_write_balance_begin(void) {
    if (game.account_path[0] && !bank_write_number_begin(game.account_path, game.balance, true, balance_written))
        balance_written(false);
}
