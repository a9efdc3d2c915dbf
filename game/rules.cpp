// The house rules as pure functions: what cards count, when a hand is over, how the dealer
// draws, how a hand is judged and paid, which stakes are taken and when the game ends.
#include "game/rules.h"

#include <cstdint>

namespace {
enum { ACE = 14, BLACKJACK = 21, DEALER_STANDS = 17 };
}

int16_t game_card_points(Card card) {
    return card.rank == ACE ? 11 : card.rank > 10 ? 10 : card.rank;
}

void game_hand_add(Hand* hand, Card card) {
    if (hand->next_slot > GAME_SLOTS) return;  // a hand holds five cards at most
    int16_t slot = hand->next_slot;
    int16_t points = game_card_points(card);
    hand->cards[slot] = card;
    hand->points[slot] = points;
    hand->total += points;
    if (hand->total > BLACKJACK) {
        for (int16_t i = 1; i <= slot; i++)
            if (hand->cards[i].rank == ACE && hand->points[i] == 11) {
                hand->points[i] = 1;
                hand->total -= 10;
                break;
            }
    }
    hand->next_slot++;
}

bool game_is_bust(const Hand& hand) { return hand.total > BLACKJACK; }

bool game_is_natural(const Hand& hand) { return hand.total == BLACKJACK && hand.next_slot == 3; }

bool game_is_charlie(const Hand& hand) { return !game_is_bust(hand) && hand.next_slot == GAME_SLOTS + 1; }

bool game_may_hit(const Hand& hand) {
    return !game_is_bust(hand) && hand.next_slot <= GAME_SLOTS && !hand.settled;
}

bool game_dealer_draws(const Hand& dealer) {
    return dealer.total < DEALER_STANDS && dealer.next_slot <= GAME_SLOTS;
}

bool game_may_split(const Hand& hand, int16_t balance, int16_t bet) {
    return hand.cards[1].rank == hand.cards[2].rank && balance >= bet;
}

void game_split_cards(Hand* first, Hand* second) {
    second->cards[1] = first->cards[2];
    second->points[1] = first->points[2];
    second->total = first->points[2];
    second->next_slot = 2;
    if (first->cards[1].rank == ACE && first->points[1] == 1) {
        first->points[1] = 11;
        first->total += 10;
    }
    first->total -= first->points[2];
    first->cards[2] = Card{0, 0};
    first->points[2] = 0;
    first->next_slot = 2;
}

GameVerdict game_judge(const Hand& hand, const Hand& dealer, bool first) {
    if (hand.settled) return GAME_NO_VERDICT;
    if (game_is_bust(dealer)) return game_is_bust(hand) ? GAME_NO_VERDICT : GAME_DEALER_BUSTS;
    if (first && game_is_natural(dealer)) return GAME_DEALER_NATURAL;
    // Five cards of the dealer beat even a hand that went over 21: its message is replaced.
    if (dealer.next_slot == GAME_SLOTS + 1) return GAME_DEALER_CHARLIE;
    if (dealer.total > hand.total) return GAME_HAND_LOSES;
    if (hand.total > dealer.total && !game_is_bust(hand)) return GAME_HAND_WINS;
    if (hand.total == dealer.total) return GAME_STAND_OFF;
    return GAME_NO_VERDICT;
}

int32_t game_verdict_pays(GameVerdict verdict, int16_t bet) {
    switch (verdict) {
    case GAME_DEALER_BUSTS:
    case GAME_HAND_WINS:
        return 2 * (int32_t)bet;
    case GAME_STAND_OFF:
        return bet;
    default:
        return 0;
    }
}

int32_t game_bonus_balance(int16_t balance, int16_t bet) {
    float sum = (float)(balance + bet) + 1.5f * (float)bet;
    return (int32_t)sum;
}

int16_t game_clamp_to_limit(int16_t balance, int16_t bank_limit) {
    return bank_limit != 0 && balance > bank_limit ? bank_limit : balance;
}

int16_t game_clamp_balance(int32_t sum) {
    if (sum > INT16_MAX) return INT16_MAX;
    if (sum < INT16_MIN) return INT16_MIN;
    return (int16_t)sum;
}

int16_t game_largest_bet(int16_t balance, int16_t max_bet, int16_t bank_limit) {
    int16_t m = balance;
    if (max_bet != 0 && max_bet <= balance) m = max_bet;
    if (bank_limit != 0 && m + balance > bank_limit) m = (int16_t)(bank_limit - balance);
    return m;
}

bool game_bet_accepted(int32_t typed, int16_t min_bet, int16_t largest) {
    return typed == 0 || (typed >= min_bet && typed <= largest);
}

bool game_no_stake_fits(int16_t balance, int16_t min_bet, int16_t bank_limit) {
    return bank_limit != 0 && balance >= min_bet && (int32_t)balance + min_bet > bank_limit;
}

GameEnd game_round_end(int16_t balance, int16_t min_bet, int16_t bank_limit) {
    if (balance == 0) return GAME_END_EMPTY;
    if (balance == bank_limit) return GAME_END_FULL;
    if (balance < min_bet) return GAME_END_BELOW_MIN;
    if (game_no_stake_fits(balance, min_bet, bank_limit)) return GAME_END_FULL;
    return GAME_GOES_ON;
}
