// The deck and the shuffle: where the deal's numbers come from (the machine's random
// source, or the game's own generator in a reproducible game), the fresh deck, the shuffle
// of the discard pile into a new deck, and the discarding of a finished hand.
#include <cstring>

#include "door/door.h"
#include "game/game.h"
#include "pc/pc.h"

namespace {
uint32_t rand_state;  // linear congruential generator, 32 bits

// 16 bits from the machine's random source.
uint16_t machine_random_word(void) {
    uint16_t w;
    if (!door_machine_random_word(&w)) game_no_random();
    return w;
}
}  // namespace

GameDealSource game_deal_source(int16_t* seed) {
    int source = door_machine_random_source(seed);
    if (source == PC_RANDOM_SEEDED) return GAME_DEAL_SEEDED;
    return source == PC_RANDOM_HOST ? GAME_DEAL_RANDOM : GAME_DEAL_NONE;
}

void game_no_random(void) {
    door_log("! call ended: the machine gives no random numbers for the cards");
    pc_console_error("\xfe ERROR: No random numbers for the cards!\a\a\n");
    pc_exit(1);
}

void game_srand(uint16_t seed) { rand_state = seed; }

// state = state * 22695477 + 1 (mod 2^32); the result is bits 16 to 30, 0 to 32767.
int16_t game_rand(void) {
    rand_state = rand_state * 22695477u + 1u;
    return (int16_t)((rand_state >> 16) & 0x7FFF);
}

int16_t game_random_index(int16_t n) {
    if (n < 1) n = 1;
    return (int16_t)(game_rand() % n + 1);
}

// A number from 1 to n, each as likely as the others: words of the machine's random source
// at or above the largest multiple of n that 16 bits hold are drawn again, so that no
// remainder comes up more often than another.
int16_t game_draw_index(int16_t n) {
    if (game.seeded) return game_random_index(n);
    if (n < 1) n = 1;
    const uint32_t limit = 65536u - 65536u % (uint32_t)n;
    for (;;) {
        uint16_t w = machine_random_word();
        if (w < limit) return (int16_t)(w % n + 1);
    }
}

void game_init_deck(void) {
    for (int16_t suit = 1; suit <= 4; suit++)
        for (int16_t rank = 2; rank <= 14; rank++) {
            int pos = (suit - 1) * 13 + (rank - 1);
            game.deck.cards[pos] = Card{rank, suit};
            game.discards.cards[pos] = Card{rank, suit};
        }
    game.deck.deck_size = GAME_DECK;
}

// Fills the deck from the discard pile in the order in which random pile positions are
// first drawn, then empties the pile. Only the first round shuffles the whole pack.
void game_shuffle(void) {
    Deck& deck = game.deck;
    DiscardPile& pile = game.discards;
    door_set_color(9, 0);
    door_goto_xy(30, 21);
    door_printf("Shuffling the Deck...");
    std::memset(deck.cards, 0, sizeof deck.cards);
    int16_t n = GAME_DECK;
    if (game.round_no >= 2) {
        n = pile.discard_count;
        deck.deck_size = n;
    }
    int16_t picked[GAME_DECK + 1] = {};
    int16_t placed = 0;
    deck.next_card = 1;
    while (placed < n) {
        int16_t k = game_draw_index(n);
        bool seen = false;
        for (int16_t i = 1; i <= placed && !seen; i++) seen = picked[i] == k;
        if (seen) continue;
        placed++;
        deck.cards[placed] = pile.cards[k];
        picked[placed] = k;
    }
    pile.discard_count = 0;
    door_goto_xy(30, 21);
    door_printf("                     ");
    std::memset(pile.cards, 0, sizeof pile.cards);
}

void game_discard_hand(Hand* hand) {
    for (int16_t slot = 1; slot < hand->next_slot && slot <= GAME_SLOTS; slot++) {
        if (game.discards.discard_count >= GAME_DECK) break;  // never: 52 cards in all
        game.discards.cards[++game.discards.discard_count] = hand->cards[slot];
    }
}
