// qvbj --check DOORCFG [LOCAL]: the door kit's check of the command line, the door
// configuration and the drop file, then what the game would read (qvbjcfg.dat, the index,
// the caller's account and the limit, the bank as a whole, the title) with the game's own
// readers. Touches no file and starts no call; "ready" only when nothing would stop or
// change the call.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "store/bank.h"
#include "game/game.h"
#include "game/rules.h"
#include "pc/pc.h"

FILE* game_check_out;  // where the report goes; stdout when not set

namespace {
DoorCheck check;
std::vector<std::string> told_texts;  // what the call's own reading told
bool bank_checking;                   // the bank's check of every file is under way

// The host path a bank problem ends with, in its brackets "(...)", without them; or "".
std::string trailing_path(const char* text) {
    size_t n = std::strlen(text);
    if (n < 2 || text[n - 1] != ')') return "";
    const char* open = std::strrchr(text, '(');
    return open ? std::string(open + 1, text + n - 1) : "";
}

// Whether a problem the call told is about the file at `path` as a whole: it names the
// path in brackets, as the readers end their texts, or begins with it. (A text that
// names the index only in passing, "JOHN is not in /bbs/USERFILE.NDX", is not.)
bool told_of(const std::string& text, const std::string& path) {
    return text.find("(" + path + ")") != std::string::npos || text.rfind(path + " ", 0) == 0;
}

// A problem the bank's readers found. The call's own reading of a file and the bank's
// check of every file may both find one file wrong, in other words (the call says what it
// uses instead): it is told once, as the call sees it.
void bank_told(void*, const char* text) {
    if (bank_checking) {
        std::string path = trailing_path(text);
        for (const std::string& t : told_texts)
            if (!path.empty() && told_of(t, path)) return;
    } else {
        told_texts.push_back(text);
    }
    door_check_problem(&check, "%s", text);
}

const char* host_of(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return bank_host_path(dos_name, host, sizeof host);
}

void tell_bets(void) {
    const GameConfig& c = game.config;
    if (c.max_bet)
        door_check_line(&check, "bets", "%d to %d minutes", c.min_bet, c.max_bet);
    else
        door_check_line(&check, "bets", "%d minute%s up to the balance", c.min_bet, c.min_bet == 1 ? "" : "s");
}

// The caller's account as the call would find it, and the gate the caller would meet.
void tell_account(void) {
    door_check_line(&check, "account", "%d, line of %s", game.entry.account_no, game.entry.name);
    game_read_limit();
    if (game.bank_limit)
        door_check_line(&check, "limit", "%d minutes", game.bank_limit);
    else
        door_check_line(&check, "limit", "none");
    if (game_account_file()) {
        door_check_line(&check, "account file", "%s", host_of(game.account_path));
        int hold = game_hold_account();
        pc_file_release(hold);
        if (game.account_state == GAME_ACCOUNT_OK) game_read_balance();
        door_check_line(&check, "balance", "%d minutes", game.balance);
    }
    const int16_t b = game.balance, lim = game.bank_limit;
    if (game.account_state == GAME_ACCOUNT_IN_USE)
        door_check_problem(&check, "the caller would be told the account is in use on another node");
    else if (b == 0 && game.account_state == GAME_ACCOUNT_OK)
        door_check_problem(&check, "the caller would be told the account is EMPTY");
    else if (game.account_state == GAME_ACCOUNT_OK && game_no_stake_fits(b, game.config.min_bet, lim))
        door_check_problem(&check, "the caller would be told the account is FULL (balance %d, limit %d)", b, lim);
    else if (game.account_state == GAME_ACCOUNT_OK && b < game.config.min_bet)
        door_check_problem(&check, "the balance %d is below the smallest bet %d: the caller cannot play", b,
                           game.config.min_bet);
}
}  // namespace

int game_check(int argc, char** argv) {
    FILE* out = game_check_out ? game_check_out : stdout;
    told_texts.clear();
    if (argc < 3) {
        std::fprintf(out, "usage: %s --check DOORCFG [LOCAL]\nnot ready\n", door_program.name);
        return 1;
    }
    door_check_startup(&check, out, argc, argv);
    if (check.caller_known) door_info = check.startup.info;

    BankProblems saved = game_problems;
    game_problems = BankProblems{bank_told, nullptr, 0};
    game_read_config();
    door_check_line(&check, "qvbjcfg.dat", "%s", host_of("qvbjcfg.dat"));
    tell_bets();
    char path[GAME_DIR_MAX + 1];
    if (check.caller_known) {
        int in_index = game_search_index(path);
        if (in_index >= 0) door_check_line(&check, "index", "%s", host_of(path));
        if (in_index < 0) door_check_problem(&check, "the caller would see nothing; the console says \"Cannot find USERFILE.NDX!\"");
        if (in_index == 1) tell_account();
    } else if (bank_join(path, game.config.index_dir, game.config.index_dir_long, "USERFILE.NDX")) {
        door_check_line(&check, "index", "%s", host_of(path));
    }
    bank_checking = true;
    bank_check(game.config, &game_problems);
    bank_checking = false;
    int16_t seed;
    GameDealSource deal = game_deal_source(&seed);
    if (deal == GAME_DEAL_SEEDED)
        door_check_line(&check, "cards", "reproducible from seed %d", seed);
    else if (deal == GAME_DEAL_RANDOM)
        door_check_line(&check, "cards", "the host's random numbers");
    else
        door_check_problem(&check, "cards: none: the call would end");
    // The title is shown when it opens as the call opens it: a folder or a FIFO in its
    // place shows nothing, as a missing file does.
    if (FILE* title = pc_fopen("QVBJTTL.ANS", "rt")) {
        std::fclose(title);
        door_check_line(&check, "title", "%s", host_of("QVBJTTL.ANS"));
    } else if (pc_file_exists("QVBJTTL.ANS")) {
        door_check_problem(&check, "QVBJTTL.ANS cannot be shown: the title screen will be empty (%s)", host_of("QVBJTTL.ANS"));
    } else {
        door_check_problem(&check, "QVBJTTL.ANS is missing: the title screen will be empty (%s)", host_of("QVBJTTL.ANS"));
    }
    game_problems = saved;
    return door_check_verdict(&check);
}
