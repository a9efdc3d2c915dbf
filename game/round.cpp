// The rounds of play: the stake, the deal, the split, the caller's hits and stands, the
// dealer's draw to 16, the settlement, the bank-limit clamp and the end checks.
#include <cstdint>
#include <cstring>

#include "door/door.h"
#include "game/game.h"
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

// Sets the balance from a 32-bit sum. The balance is a 16-bit count of minutes: a win
// beyond 32767 keeps the most it can hold rather than wrapping round to a loss.
void set_balance(int32_t v) {
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    game.balance = (int16_t)v;
}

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

// The largest stake of a round: the balance or max_bet, and no more than a plain win can
// add before the bank limit.
int16_t largest_bet(void) {
    int16_t m = game.balance;
    if (game.config.max_bet != 0 && game.config.max_bet <= game.balance) m = game.config.max_bet;
    if (game.bank_limit != 0 && m + game.balance > game.bank_limit) m = (int16_t)(game.bank_limit - game.balance);
    return m;
}

// Asks for the stake until it is 0 or within min_bet to m; only the input field is blanked.
int16_t ask_bet(int16_t m) {
    door_goto_xy(1, 13);
    door_set_color(1, 0);
    door_printf("Place your bet (%d to %d) ? ", game.config.min_bet, m);
    door_printf("\n(0 to end)");
    int16_t bet;
    do {
        blanks(29, 13, BET_FIELD);
        door_goto_xy(29, 13);
        char buf[BET_FIELD + 1];
        door_gets(buf, sizeof buf);
        bet = (int16_t)door_atol(buf);
    } while (bet != 0 && (bet < game.config.min_bet || bet > m));
    blanks(1, 13, 38);
    door_printf("\n          ");
    return bet;
}

void show_bet(int16_t x, int16_t bet) {
    door_goto_xy(x, 11);
    door_set_color(9, 0);
    door_printf("Bet: ");
    door_set_color(11, 0);
    door_printf("%d    ", bet);
}

void split_hand(int16_t bet) {
    Hand& h1 = game.hand1;
    Hand& h2 = game.hand2;
    game.split = true;
    h2.cards[1] = h1.cards[2];
    h2.points[1] = h1.points[2];
    h2.total = h1.points[2];
    h2.next_slot = 2;
    // Of a pair of aces the first was lowered to 1 when the second came; alone it is 11.
    if (h1.cards[1].rank == 14 && h1.points[1] == 1) {
        h1.points[1] = 11;
        h1.total += 10;
    }
    h1.total -= h1.points[2];
    h1.cards[2] = Card{0, 0};
    h1.points[2] = 0;
    h1.next_slot = 2;
    message(40, 11, 11, "Hand 2: ");
    set_balance(game.balance - bet);
    game_show_balance();
    show_bet(52, bet);
    game_draw_card(2, 1);
    door_set_color(7, 0);
    game_deal(1);
    game_deal(2);
}

// The caller's turn: the split offer, two-card 21s after a split, hits and stands of hand 1.
void player_turn(int16_t bet) {
    Hand& h1 = game.hand1;
    Hand& h2 = game.hand2;
    if (h1.cards[1].rank == h1.cards[2].rank && game.balance >= bet) {
        message(1, 20, 11, "Do you wish to split your hand (Y/N)? ");
        game.last_key = game_wait_key("YN");
        if (game.last_key == 'Y') split_hand(bet);
    }
    if (h1.total == 21) {
        message(1, 22, 11, "You get a BLACKJACK!");
        game_pay_bonus(bet);
        h1.settled = true;
    }
    if (h2.total == 21) {
        message(40, 22, 11, "Hand 2 is a BLACKJACK!");
        game_pay_bonus(bet);
        h2.settled = true;
    }
    hit_prompt(1, "                    ");
    while (game.last_key != 'S' && h1.total <= 21 && h1.next_slot <= GAME_SLOTS && !h1.settled) {
        door_goto_xy(20, 20);
        game.last_key = game_wait_key("HS");
        if (game.last_key == 'H')
            game_deal(1);
        else
            blanks(1, 20, 19);
    }
    if (h1.total <= 21 && h1.next_slot == GAME_SLOTS + 1) {
        h1.settled = true;
        blanks(1, 20, 19);
        message(1, 22, 11, "You've got a 5 Card Charlie!!!");
        game_pay_bonus(bet);
    }
    if (h1.total > 21) {
        blanks(1, 20, 19);
        message(1, 22, 12, "Hand is BUSTED!");
    }
}

void hand2_turn(int16_t bet) {
    Hand& h2 = game.hand2;
    blanks(1, 20, 19);
    hit_prompt(40, " ");
    game.last_key = ' ';
    while (game.last_key != 'S' && h2.total <= 21 && h2.next_slot <= GAME_SLOTS) {
        door_goto_xy(58, 20);
        game.last_key = game_wait_key("HS");
        if (game.last_key == 'H')
            game_deal(2);
        else
            blanks(40, 20, 21);
    }
    if (h2.total <= 21 && h2.next_slot == GAME_SLOTS + 1) {
        h2.settled = true;
        blanks(40, 20, 21);
        message(40, 22, 11, "Hand Two is a 5 Card Charlie!!!");
        game_pay_bonus(bet);
    }
    if (h2.total > 21) {
        blanks(40, 20, 21);
        message(40, 22, 12, "Hand 2 is BUSTED!");
    }
}

// Judges one open hand against a dealer who stands at 21 or less.
void judge(const Hand& h, bool first, int16_t bet) {
    const Hand& d = game.dealer;
    int16_t x = first ? 1 : 40;
    if (first && d.next_slot == 3 && d.total == 21) {
        message(x, 22, 12, "Dealer's has a Zuzuv Ezuz!");
    } else if (d.next_slot == GAME_SLOTS + 1) {
        message(x, 22, 12, "Dealer's WINS with a 5 Card Charlie!");
    } else if (d.total > h.total) {
        message(x, 22, 12, first ? "Your hand loses!" : "Hand 2 loses!");
    } else if (h.total > d.total && h.total <= 21) {
        message(x, 22, 11, first ? "Your hand WINS!" : "Hand Two WINS!");
        set_balance(game.balance + 2 * bet);
    } else if (h.total == d.total) {
        message(x, 22, 11, "TIE hand... Stand Off!");
        set_balance(game.balance + bet);
    }
}

void settle(int16_t bet) {
    const Hand& h1 = game.hand1;
    const Hand& h2 = game.hand2;
    if (game.dealer.total > 21) {
        if (h1.total <= 21 && !h1.settled) {
            message(1, 22, 11, "Dealer is BUSTED... Player One WINS!");
            set_balance(game.balance + 2 * bet);
        }
        if (game.split && h2.total <= 21 && !h2.settled) {
            message(40, 22, 11, "Dealer is BUSTED... Hand Two WINS!");
            set_balance(game.balance + 2 * bet);
        }
        return;
    }
    if (!h1.settled) judge(h1, true, bet);
    if (game.split && !h2.settled) judge(h2, false, bet);
}

void ending(const char* first, const char* second) {
    door_clear_screen();
    door_set_color(12, 0);
    door_printf(first, door_info.bbs_name, game.config.min_bet);
    if (second) door_printf("%s", second);
    door_log("+ call ended: game over at a balance of %d minutes", game.balance);
}

// One round; false when the game is over.
bool play_round(void) {
    Hand& h1 = game.hand1;
    Hand& h2 = game.hand2;
    Hand& d = game.dealer;
    game.round_no++;
    if (game.round_no >= 2) {
        game_discard_hand(&h1);
        if (game.split) game_discard_hand(&h2);
        game_discard_hand(&d);
    }
    game.split = false;
    empty_hand(&h1);
    empty_hand(&h2);
    empty_hand(&d);
    game_draw_table();

    int16_t bet = ask_bet(largest_bet());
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

    if (h1.total == 21 && h1.next_slot == 3 && !h1.settled) {
        blanks(1, 20, 19);
        message(1, 22, 11, "You got a BLACKJACK!");
        game_pay_bonus(bet);
        h1.settled = true;
    }
    if (game.split && !h2.settled) hand2_turn(bet);

    bool open1 = h1.total <= 21 && !h1.settled;
    bool open2 = game.split && h2.total <= 21 && !h2.settled;
    if (open1 || open2) {
        door_goto_xy(9, 2);
        door_set_color(15, 0);
        door_printf("%d", d.total);
        door_set_color(7, 0);
        game_draw_card(0, 1);
        door_set_color(7, 0);
        while (d.total <= 16 && d.next_slot <= GAME_SLOTS) game_deal(0);
        settle(bet);
    }

    if (game.bank_limit != 0 && game.balance > game.bank_limit) game.balance = game.bank_limit;
    door_log(": round %d: stake %d%s, result %+d, balance %d", game.round_no, bet,
             game.split ? " on each of two hands" : "", game.balance - before, game.balance);
    game_show_balance();
    message(27, 21, 9, "< Press SPACE to continue >");
    game.last_key = game_wait_key(" ");

    if (game.balance == 0) {
        ending("You've lost all your time in the TIME BANK!\n", nullptr);
        return false;
    }
    if (game.balance == game.bank_limit) {
        ending("Your %s TIME BANK account is FULL!\n", "You cannot WIN anymore time than you already have...\n");
        return false;
    }
    if (game.balance < game.config.min_bet) {
        ending("Your %s TIME BANK has less than %d minutes in it!\n", "You cannot PLAY until you deposit more time...\n");
        return false;
    }
    return true;
}

}  // namespace

void game_deal(int16_t which) {
    Deck& deck = game.deck;
    Hand* h = hand_of(which);
    if (h->next_slot > GAME_SLOTS) return;  // a hand holds five cards at most
    if (deck.next_card == deck.deck_size + 1) game_shuffle();
    int16_t slot = h->next_slot;
    Card card = deck.cards[deck.next_card];
    h->cards[slot] = card;
    if (which == 0 && slot == 1) {
        game_draw_back();
    } else {
        game_draw_card(which, slot);
        door_set_color(7, 0);
    }
    int16_t points = card.rank == 14 ? 11 : card.rank > 10 ? 10 : card.rank;
    h->points[slot] = points;
    h->total += points;
    if (h->total > 21) {
        for (int16_t i = 1; i <= slot; i++)
            if (h->cards[i].rank == 14 && h->points[i] == 11) {
                h->points[i] = 1;
                h->total -= 10;
                break;
            }
    }
    if (which != 0 || slot >= 3) game_show_total(which);
    deck.next_card++;
    h->next_slot++;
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

// A blackjack or a Charlie returns the stake and one and a half times it, in single
// precision and cut toward zero as the house has always paid it (an odd stake loses the
// half minute).
void game_pay_bonus(int16_t bet) {
    float sum = (float)(game.balance + bet) + 1.5f * (float)bet;
    set_balance((int32_t)sum);
}

void game_play(void) {
    while (play_round()) {
    }
}
