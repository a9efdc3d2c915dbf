// The game driver: start-up of the door and the game, the ANSI gate, the account gates and
// the warning, and the exit handlers that write the balance back and say goodbye.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "comm/comm.h"
#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"
#include "pc/pc.h"

GameState game;
const DoorProgram game_program = {"qvbj", QVBJ_VERSION, "Runs the blackjack door for one call."};

namespace {

void put(int16_t fg, int16_t bg, const char* text) {
    door_set_color(fg, bg);
    door_printf("%s", text);
}

// Refuses a caller whose terminal did not answer the ANSI query; no game handler is
// installed yet, so nothing is written back. An ANSI terminal is then asked its
// character set, which the line speaks from there on.
void ansi_gate(void) {
    if (door_detect_ansi()) {
        door_detect_charset();
        return;
    }
    door_clear_screen();
    door_bell();
    door_printf("Sorry %s, you must set your terminal to ANSI", door_info.user_first_name);
    door_printf("\n\nPress any key to return to %s", door_info.bbs_name);
    door_getch();
    door_log("+ call ended: no ANSI terminal");
    pc_exit(0);
}

// Ends the game with a message in light red at the top of a clear screen.
[[noreturn]] void refuse(const char* first, const char* second) {
    door_clear_screen();
    door_set_color(12, 0);
    door_printf(first, door_info.bbs_name, game.config.min_bet);
    if (second) door_printf("%s", second);
    door_log("+ call ended: account refused at a balance of %d minutes", game.balance);
    pc_exit(0);
}

// Tells the caller that real saved time is at stake; only Y goes on.
void warning(void) {
    char number[8];
    door_clear_screen();
    door_set_color(15, 0);
    door_printf("Welcome %s!\n\n", door_info.user_first_name);
    put(7, 0, "You have ");
    std::snprintf(number, sizeof number, "%d", game.balance);
    put(15, 0, number);
    put(7, 0, " minutes in the \"");
    put(15, 0, door_info.bbs_name);
    put(7, 0, "\" TIME BANK!\n\n");
    put(12, 8, "* WARNING *");
    put(12, 0, " (QV) Zuzuv Ezuz uses your *REAL* saved time!!!\n\n");
    put(7, 0, "If you WANT to gamble with your saved time, press ");
    put(15, 0, "Y");
    put(7, 0, " now...\n");
    put(7, 0, "Any other key will exit! ");
    int16_t k = door_getch();
    char c = k >= 0 && k <= 255 ? (char)k : 0;  // a local key without a character is no Y
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    game.last_key = c;
    if (c != 'Y') {
        door_log("+ call ended: the caller did not take the warning");
        pc_exit(0);
    }
}

// The account gates, first match deciding. A balance at or above the bank limit, or so
// close below it that no stake of min_bet fits, could only ever stake 0: it is full.
void gates(void) {
    const char* const full = "Your %s TIME BANK account is FULL!\n";
    const char* const no_win = "You cannot WIN anymore time than you already have...\n";
    if (game.account_state == GAME_ACCOUNT_IN_USE)
        refuse("Your %s TIME BANK account is in use on another node!\n", "You cannot PLAY until that call has ended...\n");
    if (game.account_state == GAME_ACCOUNT_OUT_OF_RANGE)
        refuse("Your %s TIME BANK account holds more time than this game can count!\n",
               "Ask your SysOp to look at your account...\n");
    bool limited = game.bank_limit == 0 || game.balance < game.bank_limit;
    if (game.balance == 0) refuse("Your %s TIME BANK account is EMPTY!\n", nullptr);
    if (game_no_stake_fits(game.balance, game.config.min_bet, game.bank_limit)) refuse(full, no_win);
    if (limited && game.balance > game.config.min_bet) {
        warning();
        return;
    }
    if (game.balance == game.bank_limit) refuse(full, no_win);
    if (game.balance < game.config.min_bet)
        refuse("Your %s TIME BANK has less than %d minutes in it!\n", "You cannot PLAY until you deposit more time...\n");
}

void empty_hands(void) {
    for (Hand* h : {&game.dealer, &game.hand1, &game.hand2}) {
        h->next_slot = 1;
        h->total = 0;
        h->settled = false;
    }
}

}  // namespace

int game_main(int argc, char** argv) {
    door_program = game_program;
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0) return game_check(argc, argv);
    door_init((int16_t)argc, argv);
    std::snprintf(door_info.door_name, sizeof door_info.door_name, "%s", "QV Zuzuv Ezuz Ver 1.0");
    ansi_gate();
    if (door_info.ansi == 0) door_info.ansi = 1;
    if (!game.farewell_installed) {
        game.farewell_installed = true;
        pc_atexit(game_farewell);
    }
    game_seed_random();
    empty_hands();
    door_clear_screen();
    door_display_file("QVBJTTL.ANS");
    door_goto_xy(79, 23);
    door_getch();
    game_read_config();
    if (game_find_account()) game_read_account();
    door_log("+ call started (%s): balance %d minutes, %d minutes left", door_info.baud_rate ? "remote" : "local",
             game.balance, door_time_left());
    gates();
    game_init_deck();
    game_shuffle();
    game_play();
    return 0;
}

// Decides where the deal's numbers come from. With the sysop's seed s (a reproducible
// game) the generator is seeded with s as a start at minute x 60 + second = s of the time
// of day seeds it, stirred once. Otherwise the machine's random source deals and the clock
// plays no part: a seed from the clock would give every node started in the same second
// the same cards, and a caller who saw three cards could find the seed among a few
// thousand and know every card to come.
void game_seed_random(void) {
    int16_t s;
    GameDealSource source = game_deal_source(&s);
    if (source == GAME_DEAL_NONE) game_no_random();
    game.seeded = source == GAME_DEAL_SEEDED;
    if (!game.seeded) return;
    game_srand((uint16_t)s);
    int16_t r = (int16_t)(game_rand() % 10000);
    game_srand((uint16_t)(s * r));
}

// Exit handler: writes the balance of this moment back and tells the caller. The file's
// sync to the disk goes on while the closing lines show and their pauses run.
void game_save_balance(void) {
    char number[8];
    game_write_balance_begin();
    std::snprintf(number, sizeof number, "%d", game.balance);
    put(7, 0, "\n\nYour Time Bank balance is ");
    put(15, 0, number);
    put(7, 0, " minutes!\n");
}

// Exit handler: the closing lines, then a short pause so that they can be read. The pause
// is timed rather than counted, and short, so that a caller who hangs up gives the BBS its
// line back quickly.
void game_farewell(void) {
    put(11, 0, "\n\n(QV) Zuzuv Ezuz version 1.0 ");
    put(9, 0, "\n\nReturning to : ");
    door_set_color(11, 0);
    door_printf("%s\n", door_info.bbs_name);
    put(9, 0, "       SysOp : ");
    door_set_color(11, 0);
    door_printf("%s\n", door_info.sysop_name);
    pc_delay(500);
}
