// The blackjack game for minutes of the caller's time bank: start-up and gates, the time
// bank files, the deck, the rounds of play and the table drawing.
#pragma once
#include <cstdint>
#include <cstdio>

#include "store/bank.h"

enum { GAME_DECK = 52, GAME_SLOTS = 5 };

struct Card {
    int16_t rank;  // 2-10, 11 jack, 12 queen, 13 king, 14 ace; 0 empty
    int16_t suit;  // 1 hearts, 2 diamonds, 3 clubs, 4 spades; 0 empty
};

struct Deck {
    Card cards[GAME_DECK + 1];  // positions 1-52 in dealing order
    int16_t deck_size;          // cards the deck was filled with
    int16_t next_card;          // position of the next card to deal
};

struct DiscardPile {
    Card cards[GAME_DECK + 1];  // positions 1-52
    int16_t discard_count;
};

struct Hand {
    Card cards[GAME_SLOTS + 1];     // slots 1-5 in the order dealt
    int16_t points[GAME_SLOTS + 1]; // what each card counts for now
    int16_t next_slot;              // 1 empty, 3 after two cards, 6 after five
    int16_t total;
    bool settled;                   // paid as a blackjack or a Charlie
};

// What reading the caller's account decided beside the balance.
enum GameAccountState {
    GAME_ACCOUNT_OK,
    GAME_ACCOUNT_IN_USE,        // another node holds the account: the caller is turned away
    GAME_ACCOUNT_OUT_OF_RANGE,  // the file holds more than 16 bits: turned away, file kept
    GAME_ACCOUNT_UNREADABLE,    // not a regular file: balance 0
};

struct GameState {
    GameConfig config;
    int16_t balance;
    int16_t bank_limit;                 // 0: no limit
    char account_path[GAME_DIR_MAX + 1]; // empty when the name would not fit
    Deck deck;
    DiscardPile discards;
    Hand dealer, hand1, hand2;
    int16_t round_no;
    bool split;
    char last_key;
    IndexEntry entry;                   // the caller's line of the index
    bool farewell_installed;            // each exit handler is installed once
    bool save_installed;
    GameAccountState account_state;
    int account_hold = -1;              // the hold on the account file for the call, or -1
    bool seeded;                        // a reproducible game: the deal comes from the generator
};
extern GameState game;

// Game driver.
int game_main(int argc, char** argv);
// The game's name, version and purpose, as its main() hands them to the host and game_main
// to the door kit.
struct DoorProgram;
extern const DoorProgram game_program;
void game_seed_random(void);
void game_save_balance(void);
void game_farewell(void);

// Time bank store.
void game_read_config(void);
bool game_find_account(void);
void game_read_account(void);
void game_write_balance(void);
void game_write_balance_begin(void);  // the exit's write, its sync beside the closing pauses
// The steps of game_find_account and game_read_account, which --check takes one by one.
int game_search_index(char* path);  // 1 found, 0 not found, -1 no index; path: the index's
void game_read_limit(void);
bool game_account_file(void);       // builds account_path; false when it would not fit
int game_hold_account(void);        // a hold, or -1 (account_state tells a refusal)
void game_read_balance(void);
int game_check(int argc, char** argv);  // qvbj --check DOORCFG
extern FILE* game_check_out;            // where --check reports; stdout when null
// The sysop's report of a problem the door met in the bank's files while a caller waits:
// the console (kept readable after the door ends), stderr and the sysop log.
void game_report_problem(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Where the door's own reading of the files sends its problems (check mode points it
// elsewhere).
extern BankProblems game_problems;

// Deck and shuffle. The generator (game_srand, game_rand, game_random_index) deals only a
// reproducible game; otherwise every number of the shuffle comes from the machine's random
// source, which no caller can reconstruct from the cards he has seen.
enum GameDealSource {
    GAME_DEAL_RANDOM,  // the machine's random source
    GAME_DEAL_SEEDED,  // the generator, from the seed the sysop gave (0-3599)
    GAME_DEAL_NONE,    // the machine has neither: no call can be dealt
};
GameDealSource game_deal_source(int16_t* seed);  // asks the machine (int E6h AH=04h)
[[noreturn]] void game_no_random(void);          // ends the program: no numbers for the cards
void game_srand(uint16_t seed);
int16_t game_rand(void);
int16_t game_random_index(int16_t n);
int16_t game_draw_index(int16_t n);  // 1 to n for the shuffle, from where the deal's numbers come
void game_init_deck(void);
void game_shuffle(void);
void game_discard_hand(Hand* hand);

// Round of play.
void game_play(void);
void game_deal(int16_t which);
char game_wait_key(const char* allowed);
void game_pay_bonus(int16_t bet);

// Table and cards.
void game_draw_table(void);
void game_show_balance(void);
void game_show_total(int16_t which);
void game_draw_back(void);
void game_draw_card(int16_t which, int16_t slot);
