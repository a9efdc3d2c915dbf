// The house rules of the game as pure functions over hands and minutes: card points and
// soft aces, busts, naturals and five-card Charlies, the split, the dealer's draw, the
// judging of a hand and what it pays, the stake's range, and the checks that end the game.
// Nothing here draws or reads a key; game/round.cpp puts the rules on the screen.
#pragma once
#include <cstdint>

#include "game/game.h"

// What a card counts for when dealt: its rank, 10 for a face, 11 for an ace.
int16_t game_card_points(Card card);

// Puts a card into the hand's next slot with its points. When the total then exceeds 21,
// the first ace still counting 11 is lowered to 1 (one ace for each card dealt).
void game_hand_add(Hand* hand, Card card);

bool game_is_bust(const Hand& hand);     // over 21
bool game_is_natural(const Hand& hand);  // 21 with two cards
bool game_is_charlie(const Hand& hand);  // five cards at 21 or less
bool game_may_hit(const Hand& hand);     // neither over 21, nor full, nor settled
bool game_dealer_draws(const Hand& dealer);  // 16 or less, with room for a card

// A pair of equal ranks (not merely equal points) that the balance can stake again.
bool game_may_split(const Hand& hand, int16_t balance, int16_t bet);
// Moves the second card of `first` into an empty `second`; the first of a pair of aces,
// lowered when the second came, counts 11 again.
void game_split_cards(Hand* first, Hand* second);

enum GameVerdict {
    GAME_NO_VERDICT,       // settled earlier, or over 21: nothing more is said or paid
    GAME_DEALER_BUSTS,     // the dealer went over 21, the hand did not
    GAME_DEALER_NATURAL,   // the dealer's two-card 21 (judged against hand 1 only)
    GAME_DEALER_CHARLIE,   // the dealer's five cards beat every hand still in play
    GAME_HAND_LOSES,
    GAME_HAND_WINS,
    GAME_STAND_OFF,
};

// Judges one of the caller's hands after the dealer played; `first` is hand 1.
GameVerdict game_judge(const Hand& hand, const Hand& dealer, bool first);
// Minutes a verdict returns on a stake (the stake left the balance when it was placed).
int32_t game_verdict_pays(GameVerdict verdict, int16_t bet);
// The balance after a natural or a Charlie: the stake and one and a half times it, added
// in single precision and cut toward zero (an odd stake loses the half minute).
int32_t game_bonus_balance(int16_t balance, int16_t bet);
// The balance after a round: a nonzero bank limit is the most it may hold.
int16_t game_clamp_to_limit(int16_t balance, int16_t bank_limit);
// A balance of 16 bits from a sum: beyond the range it keeps the most it can hold.
int16_t game_clamp_balance(int32_t sum);

// The largest stake of a round: the balance or max_bet, and no more than a plain win can
// add before a nonzero bank limit.
int16_t game_largest_bet(int16_t balance, int16_t max_bet, int16_t bank_limit);
// A typed stake is taken when it is 0 (the end) or from min_bet to largest. The number is
// compared whole, so a number beyond 16 bits is out of range rather than wrapped into it.
bool game_bet_accepted(int32_t typed, int16_t min_bet, int16_t largest);
// True when a nonzero bank limit leaves no room for a stake of min_bet although the balance
// covers one: the stake prompt could then take nothing but 0, so the account is full.
bool game_no_stake_fits(int16_t balance, int16_t min_bet, int16_t bank_limit);

enum GameEnd {
    GAME_GOES_ON,
    GAME_END_EMPTY,      // nothing left
    GAME_END_FULL,       // at the bank limit, or no stake fits below it
    GAME_END_BELOW_MIN,  // less than the smallest stake
};
// The checks after each round, first match deciding.
GameEnd game_round_end(int16_t balance, int16_t min_bet, int16_t bank_limit);
