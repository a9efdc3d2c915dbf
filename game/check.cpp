// qvbj --check DOORCFG: reads everything a call would read (the door configuration, the
// drop file, qvbjcfg.dat, the index, the account and limit files, the title) with the
// door's own readers, touches no file and starts no call, and tells the sysop in plain
// words what it found and what is wrong, with the host path of each file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "door/door.h"
#include "game/bank.h"
#include "game/game.h"
#include "pc/pc.h"

FILE* game_check_out;  // where the report goes; stdout when not set

namespace {
enum { CAPTURE_MAX = 1024 };

char captured[CAPTURE_MAX];  // what the door core said on the console while it read
size_t captured_len;
void (*console_write)(const char* s, size_t n);
bool finished;

FILE* out() { return game_check_out ? game_check_out : stdout; }

void capture(const char* s, size_t n) {
    for (size_t i = 0; i < n && captured_len + 1 < CAPTURE_MAX; i++) captured[captured_len++] = s[i];
    captured[captured_len] = 0;
}

void found(const char* what, const char* fmt, const char* a = "", const char* b = "") {
    std::fprintf(out(), "%-20s ", what);
    std::fprintf(out(), fmt, a, b);
    std::fputc('\n', out());
}

const char* host_of(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return bank_host_path(dos_name, host, sizeof host);
}

void problem(void*, const char* text) { std::fprintf(out(), "problem: %s\n", text); }

// The door core ended the program while it read its files: say why, as the sysop would
// have seen it on the console, with the host path of the file it was at.
void stopped(void) {
    if (finished) return;
    pc_console.write = console_write;
    char line[CAPTURE_MAX];
    size_t n = 0;
    // Its first line: the door's own note of the host path, if any, follows it.
    for (size_t i = 0; i < captured_len && !(captured[i] == '\n' && n > 0); i++)
        if (char c = captured[i]; c != '\a' && c != '\n' && (unsigned char)c != 0xFE && n + 1 < sizeof line) line[n++] = c;
    line[n] = 0;
    const char* s = line;
    while (*s == ' ') s++;
    const char* host = host_of(path_buf);  // "(no host path for ...)" is in brackets already
    std::fprintf(out(), host[0] == '(' ? "problem: the door would stop at start-up: %s %s\n"
                                       : "problem: the door would stop at start-up: %s (%s)\n", s, host);
    std::fprintf(out(), "not ready\n");
    std::fflush(out());
}
}  // namespace

int game_check(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(out(), "usage: qvbj --check DOORCFG\nnot ready\n");
        return 1;
    }
    // The door configuration and the drop file, through the door core's own readers; a
    // failure there ends the program, and the exit handler below tells it.
    static char* args[3] = {argv[0], argv[2], nullptr};
    door_argc = 2;
    door_argv = args;
    found("door configuration", "%s", host_of(argv[2]));
    console_write = pc_console.write;
    pc_console.write = capture;
    pc_atexit(stopped);
    door_read_config();
    pc_console.write = console_write;
    found("drop file", "%s", host_of(path_buf));
    char caller[256];
    std::snprintf(caller, sizeof caller, "%s, %d minutes left, node %d, %s", door_info.user_name, door_info.minutes_left,
                  door_info.node, door_info.baud_rate ? "" : "a local call");
    if (door_info.baud_rate)
        std::snprintf(caller + std::strlen(caller), sizeof caller - std::strlen(caller), "COM%d at %ld bps",
                      door_info.com_port, (long)door_info.baud_rate);
    found("caller", "%s", caller);

    BankProblems saved = game_problems;
    game_problems = BankProblems{problem, nullptr, 0};
    game_read_config();
    found("qvbjcfg.dat", "%s", host_of("qvbjcfg.dat"));
    char bets[64];
    if (game.config.max_bet)
        std::snprintf(bets, sizeof bets, "%d to %d minutes", game.config.min_bet, game.config.max_bet);
    else
        std::snprintf(bets, sizeof bets, "%d minute%s up to the balance", game.config.min_bet, game.config.min_bet == 1 ? "" : "s");
    found("bets", "%s", bets);
    bool ready = false;
    char path[GAME_DIR_MAX + 1];
    int in_index = game_search_index(path);
    if (in_index >= 0) found("index", "%s", host_of(path));
    if (in_index < 0) std::fprintf(out(), "problem: the caller would see nothing; the console says \"Cannot find USERFILE.NDX!\"\n");
    if (in_index == 1) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", game.entry.account_no);
        found("account", "%s, line of %s", number, game.entry.name);
        game_read_limit();
        std::snprintf(number, sizeof number, "%d", game.bank_limit);
        found("limit", game.bank_limit ? "%s minutes" : "none", number);
        if (game_account_file()) {
            found("account file", "%s", host_of(game.account_path));
            int hold = game_hold_account();
            pc_file_release(hold);
            if (game.account_state == GAME_ACCOUNT_OK) game_read_balance();
            std::snprintf(number, sizeof number, "%d", game.balance);
            found("balance", "%s minutes", number);
        }
        const int16_t b = game.balance, lim = game.bank_limit;
        if (game.account_state == GAME_ACCOUNT_IN_USE)
            std::fprintf(out(), "problem: the caller would be told the account is in use on another node\n");
        else if (b == 0 && game.account_state == GAME_ACCOUNT_OK)
            std::fprintf(out(), "problem: the caller would be told the account is EMPTY\n");
        else if (lim && b >= lim)
            std::fprintf(out(), "problem: the caller would be told the account is FULL (balance %d, limit %d)\n", b, lim);
        else if (b < game.config.min_bet && b > 0)
            std::fprintf(out(), "problem: the balance %d is below the smallest bet %d\n", b, game.config.min_bet);
        ready = game.account_state == GAME_ACCOUNT_OK && b > 0 && b >= game.config.min_bet && !(lim && b >= lim);
    }
    if (in_index >= 0) bank_check(game.config, &game_problems);
    found("title", pc_file_exists("QVBJTTL.ANS") ? "%s" : "%s is missing: the title screen will be empty",
          host_of("QVBJTTL.ANS"));
    game_problems = saved;
    finished = true;
    std::fprintf(out(), ready ? "ready\n" : "not ready\n");
    std::fflush(out());
    return ready ? 0 : 1;
}
