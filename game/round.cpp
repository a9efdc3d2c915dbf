// The rounds of play on the screen: the stake, the deal, the split, the caller's hits and
// stands, the dealer's draw, the settlement's messages, the bank-limit clamp and the end
// texts. The rules themselves are in game/rules.cpp.
#include <cstdint>
#include <cstring>

#include "door/door.h"
#include "game/game.h"
#include "game/rules.h"
#include "pc/pc.h"

namespace {

enum { BET_FIELD = 8 };  // characters of the stake's input field

Hand* hand_of(int16_t which) {
    return which == 0 ? &game.dealer : which == 1 ? &game.hand1 : &game.hand2;
}

void empty_hand(Hand* h) {
    std::memset(h, 0, sizeof *h);
    h->next_slot = 1;
}

void set_balance(int32_t sum) { game.balance = game_clamp_balance(sum); }

void message(int16_t x, int16_t y, int16_t fg, const char* text) {
    door_goto_xy(x, y);
    door_set_color(fg, 0);
    door_printf("%s", text);
}

void blanks(int16_t x, int16_t y, int16_t n) {
    door_goto_xy(x, y);
    door_printf("%*s", n, "");
}

// "(H)it or (S)tand ?" and its tail of blanks, in green with the keys in light green.
void hit_prompt(int16_t x, const char* tail) {
    door_goto_xy(x, 20);
    door_set_color(2, 0);
    door_printf("(");
    door_set_color(10, 0);
    door_printf("H");
    door_set_color(2, 0);
    door_printf(")it or (");
    door_set_color(10, 0);
    door_printf("S");
    door_set_color(2, 0);
    door_printf(")tand ?%s", tail);
    door_set_color(7, 0);
}

// Asks for the stake until it is 0 or within min_bet to m; only the input field is blanked.
int16_t ask_bet(int16_t m) {
    door_goto_xy(1, 13);
    door_set_color(1, 0);
    door_printf("Place your bet (%d to %d) ? ", game.config.min_bet, m);
    door_printf("\n(0 to end)");
    int32_t typed;  // eight characters always fit in 32 bits
    do {
        blanks(29, 13, BET_FIELD);
        door_goto_xy(29, 13);
        char buf[BET_FIELD + 1];
        door_gets(buf, sizeof buf);
        typed = door_atol(buf);
    } while (!game_bet_accepted(typed, game.config.min_bet, m));
    blanks(1, 13, 38);
    door_printf("\n          ");
    return (int16_t)typed;
}

void show_bet(int16_t x, int16_t bet) {
    door_goto_xy(x, 11);
    door_set_color(9, 0);
    door_printf("Bet: ");
    door_set_color(11, 0);
    door_printf("%d    ", bet);
}

// Where one of the caller's hands is played on the screen, and its texts.
struct Seat {
    int16_t which;         // 1 or 2, as game_deal takes it
    int16_t x;             // column of its prompt and its messages
    int16_t key_x;         // where the cursor waits for H or S
    int16_t prompt_width;  // blanks that erase the hit prompt
    const char* prompt_tail;
    const char* charlie;
    const char* busted;
};
const Seat seats[2] = {
    {1, 1, 20, 19, "                    ", "You've got a 5 Card Charlie!!!", "Hand is BUSTED!"},
    {2, 40, 58, 21, " ", "Hand Two is a 5 Card Charlie!!!", "Hand 2 is BUSTED!"},
};

// The settlement's message of each verdict, for hand 1 and for hand 2.
struct VerdictText {
    const char* first;
    const char* second;
    int16_t fg;
};
const VerdictText verdict_texts[] = {
    /* GAME_NO_VERDICT */ {nullptr, nullptr, 0},
    /* GAME_DEALER_BUSTS */ {"Dealer is BUSTED... Player One WINS!", "Dealer is BUSTED... Hand Two WINS!", 11},
    /* GAME_DEALER_NATURAL */ {"Dealer's has a Zuzuv Ezuz!", "Dealer's has a Zuzuv Ezuz!", 12},
    /* GAME_DEALER_CHARLIE */ {"Dealer's WINS with a 5 Card Charlie!", "Dealer's WINS with a 5 Card Charlie!", 12},
    /* GAME_HAND_LOSES */ {"Your hand loses!", "Hand 2 loses!", 12},
    /* GAME_HAND_WINS */ {"Your hand WINS!", "Hand Two WINS!", 11},
    /* GAME_STAND_OFF */ {"TIE hand... Stand Off!", "TIE hand... Stand Off!", 11},
};
static_assert(sizeof verdict_texts / sizeof verdict_texts[0] == GAME_STAND_OFF + 1, "a text for every verdict");

// Pays a natural, a two-card 21 after a split or a Charlie at once; the hand is done.
void pay_bonus(Hand* h, int16_t x, const char* text, int16_t bet) {
    message(x, 22, 11, text);
    game_pay_bonus(bet);
    h->settled = true;
}

void split_hand(int16_t bet) {
    game.split = true;
    game_split_cards(&game.hand1, &game.hand2);
    message(40, 11, 11, "Hand 2: ");
    set_balance(game.balance - bet);
    game_show_balance();
    show_bet(52, bet);
    game_draw_card(2, 1);
    door_set_color(7, 0);
    game_deal(1);
    game_deal(2);
}

// Hits and stands of one hand until it stands, busts, holds five cards or is settled; then
// a Charlie is paid and a bust is told.
void hit_turn(const Seat& seat, int16_t bet) {
    Hand* h = hand_of(seat.which);
    hit_prompt(seat.x, seat.prompt_tail);
    while (game.last_key != 'S' && game_may_hit(*h)) {
        door_goto_xy(seat.key_x, 20);
        game.last_key = game_wait_key("HS");
        if (game.last_key == 'H')
            game_deal(seat.which);
        else
            blanks(seat.x, 20, seat.prompt_width);
    }
    if (game_is_charlie(*h)) {
        blanks(seat.x, 20, seat.prompt_width);
        pay_bonus(h, seat.x, seat.charlie, bet);
    } else if (game_is_bust(*h)) {
        blanks(seat.x, 20, seat.prompt_width);
        message(seat.x, 22, 12, seat.busted);
    }
}

// The caller's turn: the split offer, two-card 21s after a split, then hand 1's hits.
void player_turn(int16_t bet) {
    Hand& h1 = game.hand1;
    Hand& h2 = game.hand2;
    if (game_may_split(h1, game.balance, bet)) {
        message(1, 20, 11, "Do you wish to split your hand (Y/N)? ");
        game.last_key = game_wait_key("YN");
        if (game.last_key == 'Y') split_hand(bet);
    }
    if (game_is_natural(h1)) pay_bonus(&h1, 1, "You get a BLACKJACK!", bet);
    if (game_is_natural(h2)) pay_bonus(&h2, 40, "Hand 2 is a BLACKJACK!", bet);
    hit_turn(seats[0], bet);
}

void hand2_turn(int16_t bet) {
    blanks(1, 20, 19);
    game.last_key = ' ';
    hit_turn(seats[1], bet);
}

// The hole card turned, then the dealer draws to 16 and stands on 17.
void dealer_turn(void) {
    Hand& d = game.dealer;
    door_goto_xy(9, 2);
    door_set_color(15, 0);
    door_printf("%d", d.total);
    door_set_color(7, 0);
    game_draw_card(0, 1);
    door_set_color(7, 0);
    while (game_dealer_draws(d)) game_deal(0);
}

// Judges and pays hand 1, then hand 2 after a split; a hand without a verdict shows nothing.
void settle(int16_t bet) {
    for (int16_t which = 1; which <= (game.split ? 2 : 1); which++) {
        bool first = which == 1;
        GameVerdict v = game_judge(*hand_of(which), game.dealer, first);
        if (v == GAME_NO_VERDICT) continue;
        const VerdictText& t = verdict_texts[v];
        message(first ? 1 : 40, 22, t.fg, first ? t.first : t.second);
        set_balance(game.balance + game_verdict_pays(v, bet));
    }
}

void ending(const char* first, const char* second) {
    door_clear_screen();
    door_set_color(12, 0);
    door_printf(first, door_info.bbs_name, game.config.min_bet);
    if (second) door_printf("%s", second);
    door_log("+ call ended: game over at a balance of %d minutes", game.balance);
}

// The table for a new round, with the last round's cards on the discard pile.
void new_round(void) {
    game.round_no++;
    if (game.round_no >= 2) {
        game_discard_hand(&game.hand1);
        if (game.split) game_discard_hand(&game.hand2);
        game_discard_hand(&game.dealer);
    }
    game.split = false;
    empty_hand(&game.hand1);
    empty_hand(&game.hand2);
    empty_hand(&game.dealer);
    game_draw_table();
}

// The pause after a round and the checks that end the game; false when it is over.
bool round_end(void) {
    game.balance = game_clamp_to_limit(game.balance, game.bank_limit);
    game_show_balance();
    message(27, 21, 9, "< Press SPACE to continue >");
    game.last_key = game_wait_key(" ");
    switch (game_round_end(game.balance, game.config.min_bet, game.bank_limit)) {
    case GAME_END_EMPTY:
        ending("You've lost all your time in the TIME BANK!\n", nullptr);
        return false;
    case GAME_END_FULL:
        ending("Your %s TIME BANK account is FULL!\n", "You cannot WIN anymore time than you already have...\n");
        return false;
    case GAME_END_BELOW_MIN:
        ending("Your %s TIME BANK has less than %d minutes in it!\n", "You cannot PLAY until you deposit more time...\n");
        return false;
    case GAME_GOES_ON:
        break;
    }
    return true;
}

// One round; false when the game is over.
bool play_round(void) {
    Hand& h1 = game.hand1;
    Hand& h2 = game.hand2;
    Hand& d = game.dealer;
    new_round();
    int16_t bet = ask_bet(game_largest_bet(game.balance, game.config.max_bet, game.bank_limit));
    if (bet == 0) {
        door_clear_screen();
        door_set_color(15, 0);
        door_printf("Thank you for playing!\n");
        door_log("+ call ended: the caller left the table");
        pc_exit(0);
    }
    int16_t before = game.balance;
    set_balance(game.balance - bet);
    game_show_balance();
    show_bet(15, bet);

    game_deal(1);
    game_deal(0);
    game_deal(1);
    game_deal(0);
    if (d.total != 21 && h1.total != 21) player_turn(bet);
    if (game_is_natural(h1) && !h1.settled) {
        blanks(1, 20, 19);
        pay_bonus(&h1, 1, "You got a BLACKJACK!", bet);
    }
    if (game.split && !h2.settled) hand2_turn(bet);

    bool open1 = !game_is_bust(h1) && !h1.settled;
    bool open2 = game.split && !game_is_bust(h2) && !h2.settled;
    if (open1 || open2) {
        dealer_turn();
        settle(bet);
    }
    int16_t after = game_clamp_to_limit(game.balance, game.bank_limit);
    door_log(": round %d: stake %d%s, result %+d, balance %d", game.round_no, bet,
             game.split ? " on each of two hands" : "", after - before, after);
    return round_end();
}

}  // namespace

void game_deal(int16_t which) {
    Deck& deck = game.deck;
    Hand* h = hand_of(which);
    if (h->next_slot > GAME_SLOTS) return;  // a hand holds five cards at most
    if (deck.next_card == deck.deck_size + 1) game_shuffle();
    int16_t slot = h->next_slot;
    game_hand_add(h, deck.cards[deck.next_card]);
    deck.next_card++;
    if (which == 0 && slot == 1) {
        game_draw_back();
    } else {
        game_draw_card(which, slot);
        door_set_color(7, 0);
    }
    if (which != 0 || slot >= 3) game_show_total(which);
}

char game_wait_key(const char* allowed) {
    for (;;) {
        int16_t k = door_getch();
        if (k < 0 || k > 255) continue;  // local keys without a character
        char c = (char)k;
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != 0 && std::strchr(allowed, c)) return c;
    }
}

void game_pay_bonus(int16_t bet) { set_balance(game_bonus_balance(game.balance, bet)); }

void game_play(void) {
    while (play_round()) {
    }
}
