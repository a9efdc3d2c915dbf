// Tests of the game's logic on the test machine: the generator and the deck, whole rounds
// with arranged decks (settlement, naturals, splits, Charlies, the dealer's draw, the
// limit clamp, the stake prompt), and the table and card images on the local screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "comm/comm.h"
#include "door/door.h"
#include "game/game.h"
#include "screen/screen.h"
#include "tests/testpc.h"

namespace {

// Cards written as "10H", "AS", "KD", "7C".
Card card(const std::string& s) {
    std::string r = s.substr(0, s.size() - 1);
    char su = s.back();
    int16_t rank = r == "J" ? 11 : r == "Q" ? 12 : r == "K" ? 13 : r == "A" ? 14 : (int16_t)std::stoi(r);
    int16_t suit = su == 'H' ? 1 : su == 'D' ? 2 : su == 'C' ? 3 : 4;
    return Card{rank, suit};
}

int key_of(Card c) { return c.suit * 16 + c.rank; }

// Counts every card of the pack wherever it is: the undealt deck, the hands, the pile.
std::map<int, int> census() {
    std::map<int, int> n;
    for (int i = game.deck.next_card; i <= game.deck.deck_size; i++) n[key_of(game.deck.cards[i])]++;
    for (Hand* h : {&game.dealer, &game.hand1, &game.hand2})
        for (int s = 1; s < h->next_slot; s++) n[key_of(h->cards[s])]++;
    for (int i = 1; i <= game.discards.discard_count; i++) n[key_of(game.discards.cards[i])]++;
    return n;
}

void expect_whole_pack() {
    std::map<int, int> n = census();
    EXPECT_EQ(n.size(), 52u);
    for (auto& [k, count] : n) {
        EXPECT_EQ(count, 1) << "card " << k;
        EXPECT_TRUE(k % 16 >= 2 && k % 16 <= 14 && k / 16 >= 1 && k / 16 <= 4) << "card " << k;
    }
}

// The local screen is there when the door's output reaches video memory.
bool local_screen_works() {
    door_info.ansi = 1;
    door_goto_xy(1, 1);
    door_printf("@");
    bool ok = tp_char(1, 1) == '@';
    door_clear_screen();
    return ok;
}

// Local keys reach door_getch.
bool local_keys_work() {
    tp_keys("q");
    if (!door_key_pressed()) return false;
    return door_getch() == 'q';
}

// A fresh machine with the local screen set up, a local caller, and a game with a
// balance of 100 and bets from 1 to 25.
void boot_game(const TpOptions& o = TpOptions()) {
    tp_boot(o);
    scr_init();
    door_info = DoorInfo();
    std::strcpy(door_info.user_name, "John Smith");
    std::strcpy(door_info.user_first_name, "John");
    std::strcpy(door_info.bbs_name, "Test Harbour");
    std::strcpy(door_info.sysop_name, "Sam Sysop");
    door_info.ansi = 1;
    door_info.minutes_left = 600;
    game = GameState();
    game.config.max_bet = 25;
    game.config.min_bet = 1;
    game.balance = 100;
}

#define NEED_SCREEN_AND_KEYS()                                       \
    if (!local_screen_works() || !local_keys_work())                 \
    GTEST_SKIP() << "the local screen or keyboard is not built yet"

struct GameTest : ::testing::Test {
    void SetUp() override { boot_game(); }
};

// ---------------------------------------------------------------------------------------
// Generator and deck
// ---------------------------------------------------------------------------------------

TEST_F(GameTest, GeneratorFigures) {
    game_srand(1);
    EXPECT_EQ(game_rand(), 346);
    EXPECT_EQ(game_rand(), 130);
    game_srand(1);
    EXPECT_EQ(game_random_index(52), 35);
    // The state wraps at 32 bits and only bits 16 to 30 come out.
    game_srand(0xFFFF);
    for (int i = 0; i < 10000; i++) {
        int16_t r = game_rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
    for (int n : {1, 2, 13, 52}) {
        for (int i = 0; i < 200; i++) {
            int16_t k = game_random_index((int16_t)n);
            ASSERT_GE(k, 1);
            ASSERT_LE(k, n);
        }
    }
    EXPECT_EQ(game_random_index(0), 1);
}

TEST_F(GameTest, StartUpDeckHoldsTheWholePackOnce) {
    game.seeded = true;  // a reproducible game: the generator deals
    game_srand(1234);
    game_init_deck();
    EXPECT_EQ(game.discards.cards[1].rank, 2);
    EXPECT_EQ(game.discards.cards[13].rank, 14);
    EXPECT_EQ(game.discards.cards[14].suit, 2);
    EXPECT_EQ(game.discards.cards[52].suit, 4);
    game_shuffle();
    EXPECT_EQ(game.deck.deck_size, 52);
    EXPECT_EQ(game.deck.next_card, 1);
    EXPECT_EQ(game.discards.discard_count, 0);
    for (int i = 1; i <= 52; i++) EXPECT_EQ(game.discards.cards[i].rank, 0);
    expect_whole_pack();
    // Not the fresh order.
    int same = 0;
    for (int i = 1; i <= 52; i++) same += game.deck.cards[i].rank == (i - 1) % 13 + 2;
    EXPECT_LT(same, 20);
}

// Deals rounds as the game does (discard at the start of each round from the second on)
// and checks that the 52 cards stay whole across many reshuffles of the pile.
TEST_F(GameTest, PackStaysWholeAcrossReshuffles) {
    game.seeded = true;  // a reproducible game: the generator deals
    game_srand(7);
    game_init_deck();
    game_shuffle();
    int shuffles = 0;
    for (int round = 1; round <= 200; round++) {
        game.round_no++;
        if (game.round_no >= 2) {
            game_discard_hand(&game.hand1);
            if (game.split) game_discard_hand(&game.hand2);
            game_discard_hand(&game.dealer);
        }
        for (Hand* h : {&game.dealer, &game.hand1, &game.hand2}) {
            *h = Hand();
            h->next_slot = 1;
        }
        game.split = round % 3 == 0;
        int16_t before = game.deck.deck_size;
        for (int c = 0; c < 2 + round % 4; c++) game_deal(1);
        if (game.split)
            for (int c = 0; c < 1 + round % 5; c++) game_deal(2);
        for (int c = 0; c < 2 + round % 3; c++) game_deal(0);
        if (game.deck.deck_size != before || game.deck.next_card < 10) shuffles += game.round_no >= 2;
        expect_whole_pack();
        if (HasFailure()) return;
    }
    EXPECT_GT(shuffles, 10);
}

TEST_F(GameTest, ReshuffleTakesOnlyThePile) {
    // Round 3: 41 cards in the pile, 11 on the table, the deck used up.
    game_init_deck();
    std::vector<Card> all(game.discards.cards + 1, game.discards.cards + 53);
    game.round_no = 3;
    for (Hand* h : {&game.dealer, &game.hand1, &game.hand2}) {
        *h = Hand();
        h->next_slot = 1;
    }
    int i = 0;
    for (int s = 1; s <= 4; s++) game.hand1.cards[s] = all[i++];
    game.hand1.next_slot = 5;
    for (int s = 1; s <= 4; s++) game.hand2.cards[s] = all[i++];
    game.hand2.next_slot = 5;
    for (int s = 1; s <= 3; s++) game.dealer.cards[s] = all[i++];
    game.dealer.next_slot = 4;
    std::memset(game.discards.cards, 0, sizeof game.discards.cards);
    game.discards.discard_count = 0;
    for (; i < 52; i++) game.discards.cards[++game.discards.discard_count] = all[i];
    ASSERT_EQ(game.discards.discard_count, 41);
    std::memset(game.deck.cards, 0, sizeof game.deck.cards);
    game.deck.deck_size = 52;
    game.deck.next_card = 53;
    game.seeded = true;  // a reproducible game: the generator deals
    game_srand(99);
    bool local = local_screen_works();
    game_shuffle();
    EXPECT_EQ(game.deck.deck_size, 41);
    EXPECT_EQ(game.deck.next_card, 1);
    EXPECT_EQ(game.discards.discard_count, 0);
    std::map<int, int> held;
    for (int k = 0; k < 11; k++) held[key_of(all[k])]++;
    for (int k = 1; k <= 41; k++) EXPECT_EQ(held.count(key_of(game.deck.cards[k])), 0u);
    EXPECT_EQ(game.deck.cards[42].rank, 0);
    expect_whole_pack();
    if (local) {
        // The message was blanked after the shuffle (CardImagesAsSent sees it go out).
        EXPECT_EQ(tp_row(21).substr(29, 21), std::string(21, ' '));
    }

    // A pile of one card gives a deck of one card.
    game.discards.cards[1] = card("QS");
    game.discards.discard_count = 1;
    game_shuffle();
    EXPECT_EQ(game.deck.deck_size, 1);
    EXPECT_EQ(game.deck.cards[1].rank, 12);
    EXPECT_EQ(game.deck.cards[2].rank, 0);
}

// ---------------------------------------------------------------------------------------
// Where the deal's numbers come from
// ---------------------------------------------------------------------------------------

// The words of the machine's random source given since boot, in order.
std::vector<uint16_t> words_given() {
    std::vector<uint16_t> w;
    for (size_t i = 0; i + 1 < tp_random_given.size(); i += 2)
        w.push_back((uint16_t)((uint8_t)tp_random_given[i] | (uint8_t)tp_random_given[i + 1] << 8));
    return w;
}

// Outside a reproducible game a number from 1 to n is a word of the machine's source mod n,
// and the words at or above the last whole multiple of n that 16 bits hold are drawn again:
// so every one of 1 to n has exactly limit / n words behind it.
TEST_F(GameTest, DrawnIndexIsUnbiasedForEveryRange) {
    struct Case {
        int16_t n;
        uint32_t limit;  // the words below it count; 65536: every word
    } cases[] = {
        {1, 65536}, {2, 65536}, {3, 65535}, {13, 65533}, {41, 65518}, {51, 65535},
        {52, 65520}, {64, 65536}, {1000, 65000}, {32767, 65534},
    };
    for (const Case& c : cases) {
        boot_game();
        bool rejects = c.limit < 65536;
        // The highest word, then the last one that counts: both are n - 1 mod n.
        tp_random_script = {65535, (uint16_t)(c.limit - 1)};
        EXPECT_EQ(game_draw_index(c.n), c.n) << c.n;
        EXPECT_EQ(words_given().size(), rejects ? 2u : 1u) << c.n;
        if (!rejects) continue;
        // The limit itself is drawn again; the word after it decides.
        boot_game();
        tp_random_script = {(uint16_t)c.limit, 0};
        EXPECT_EQ(game_draw_index(c.n), 1) << c.n;
        EXPECT_EQ(words_given().size(), 2u) << c.n;
    }
    boot_game();
    tp_random_script = {7};
    EXPECT_EQ(game_draw_index(0), 1);  // a range of 0 is taken as 1, as the generator does
}

// Every number the shuffle uses is a word of the machine's random source: replaying the
// words it was given, with the rule above, gives exactly its deck and uses every word, and
// the generator has not moved. A first shuffle takes 52 cards, later ones the pile.
TEST_F(GameTest, ShuffleTakesEveryNumberFromTheRandomSource) {
    struct Case {
        int16_t round_no, pile;  // the round the shuffle happens in and the cards in the pile
        uint32_t limit;          // of the range the pile gives
    } cases[] = {{0, 52, 65520}, {3, 41, 65518}, {5, 13, 65533}, {7, 1, 65536}};
    for (const Case& c : cases) {
        boot_game();
        game_init_deck();
        if (c.round_no >= 2) {
            game.round_no = c.round_no;
            game.discards.discard_count = c.pile;
            for (int i = c.pile + 1; i <= 52; i++) game.discards.cards[i] = Card{};
        }
        std::vector<Card> pile(game.discards.cards, game.discards.cards + 53);
        game_srand(77);
        int16_t generator_next = game_rand();
        game_srand(77);
        // Words that must be drawn again for this range, then the pile's last position.
        tp_random_script = {65535, (uint16_t)c.limit, (uint16_t)(c.limit - 1), 0, 0};
        game_shuffle();
        EXPECT_EQ(game_rand(), generator_next) << "the generator dealt in round " << c.round_no;
        EXPECT_EQ(game.deck.deck_size, c.pile);
        std::vector<uint16_t> words = words_given();
        std::vector<bool> seen(c.pile + 1);
        int placed = 0;
        size_t used = 0;
        while (placed < c.pile && used < words.size()) {
            uint16_t w = words[used++];
            if (w >= c.limit) continue;
            int k = w % c.pile + 1;
            if (seen[k]) continue;
            seen[k] = true;
            placed++;
            EXPECT_EQ(key_of(game.deck.cards[placed]), key_of(pile[k])) << "round " << c.round_no << " card " << placed;
        }
        EXPECT_EQ(placed, c.pile);
        EXPECT_EQ(used, words.size()) << "numbers drawn beyond the deck in round " << c.round_no;
        EXPECT_EQ(key_of(game.deck.cards[1]), key_of(pile[c.pile]));
        if (HasFailure()) return;
    }
}

// The order in which a shuffle of the fresh 52-card pack takes the pile's positions when
// next(n) gives its numbers, one character per position.
template <class Next>
std::string shuffle_order(Next next) {
    std::string order;
    bool seen[53] = {};
    while (order.size() < 52) {
        int k = next(52);
        if (!seen[k]) seen[k] = true, order += (char)k;
    }
    return order;
}

// The deck as the positions of its cards in the fresh pack.
std::string deck_order() {
    std::string order;
    for (int i = 1; i <= game.deck.deck_size; i++)
        order += (char)((game.deck.cards[i].suit - 1) * 13 + game.deck.cards[i].rank - 1);
    return order;
}

// A generator seeded with 16 bits can deal only 65,536 first decks, and a caller who has
// seen three cards can tell which. No deck of a game in play is one of them; a game with
// the sysop's seed S deals the deck of a start at minute x 60 + second = S, whatever the
// clock says.
TEST_F(GameTest, PlayedDecksAreNoneTheGeneratorCanDeal) {
    std::unordered_set<std::string> generator_decks;
    for (uint32_t seed = 0; seed <= 0xFFFF; seed++) {
        game_srand((uint16_t)seed);
        generator_decks.insert(shuffle_order([](int n) { return game_random_index((int16_t)n); }));
    }
    std::unordered_set<std::string> played;
    for (int i = 0; i < 20; i++) {
        game = GameState();
        game_seed_random();
        ASSERT_FALSE(game.seeded);
        // The generator as a start at 10:00:i once seeded it: a deck it dealt would be one
        // of the set.
        game_srand((uint16_t)i);
        int16_t r = (int16_t)(game_rand() % 10000);
        game_srand((uint16_t)(i * r));
        game_init_deck();
        game_shuffle();
        expect_whole_pack();
        EXPECT_EQ(generator_decks.count(deck_order()), 0u) << "deck " << i;
        played.insert(deck_order());
    }
    EXPECT_EQ(played.size(), 20u);

    for (int16_t s : {0, 1, 59, 60, 2096, 3599}) {
        // The deck a start at that second dealt: the generator seeded with s, stirred once.
        game_srand((uint16_t)s);
        int16_t r = (int16_t)(game_rand() % 10000);
        game_srand((uint16_t)(s * r));
        std::string want = shuffle_order([](int n) { return game_random_index((int16_t)n); });
        EXPECT_EQ(generator_decks.count(want), 1u);
        for (long clock_start : {0L, 36000L + 59, 86399L}) {
            TpOptions o;
            o.clock_start = clock_start;
            boot_game(o);
            pc_config.seed = s;
            game_seed_random();
            EXPECT_TRUE(game.seeded);
            game_init_deck();
            game_shuffle();
            EXPECT_EQ(deck_order(), want) << "seed " << s << " at " << clock_start;
            EXPECT_EQ(tp_random_given, "") << "seed " << s;
        }
    }
}

// Without random numbers no card is dealt: the call ends at once (exit code 1) with a line
// for the sysop, before the title when the machine has no source, and at the shuffle when
// the source fails.
TEST_F(GameTest, NoRandomNumbersEndTheCall) {
    struct Case {
        const char* what;
        void (*run)();
    } cases[] = {
        {"no source", [] {
             pc_host.random_bytes = nullptr;
             game_seed_random();
         }},
        {"the source fails", [] {
             game_seed_random();
             tp_random_fails = true;
             game_init_deck();
             game_shuffle();
         }},
    };
    for (const Case& c : cases) {
        boot_game();
        bool dealt = false;
        int code = tp_run([&] {
            c.run();
            dealt = true;
        });
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_FALSE(dealt) << c.what;
        EXPECT_EQ(tp_console_err, "\xfe ERROR: No random numbers for the cards!\a\a\n") << c.what;
    }
    // A reproducible game needs no source.
    boot_game();
    pc_host.random_bytes = nullptr;
    pc_config.seed = 5;
    game_seed_random();
    game_init_deck();
    game_shuffle();
    expect_whole_pack();
}

TEST_F(GameTest, BonusIsSinglePrecisionCutTowardZero) {
    struct Case {
        int16_t balance, bet, want;
    } cases[] = {
        {97, 3, 104},   // stake 3 taken off 100: gains 7, the half minute is dropped
        {96, 4, 106},   // stake 4: gains 10
        {0, 1, 2},
        {0, 25, 62},
        {32000, 25, 32062},
        {20000, 20000, 32767},  // the most the balance can hold, not a wrap to a loss
    };
    for (const Case& c : cases) {
        game.balance = c.balance;
        game_pay_bonus(c.bet);
        EXPECT_EQ(game.balance, c.want) << c.balance << " + bonus on " << c.bet;
    }
}

// ---------------------------------------------------------------------------------------
// Whole rounds with arranged decks
// ---------------------------------------------------------------------------------------

// Puts the given cards on top of the deck, in dealing order, and the rest of the pack
// under them in fresh order, so the pack stays whole.
void arrange(const std::vector<std::string>& top) {
    game_init_deck();
    std::vector<Card> rest(game.discards.cards + 1, game.discards.cards + 53);
    int pos = 1;
    for (const std::string& s : top) {
        Card c = card(s);
        auto it = std::find_if(rest.begin(), rest.end(), [&](Card r) { return r.rank == c.rank && r.suit == c.suit; });
        ASSERT_NE(it, rest.end()) << s << " used twice";
        rest.erase(it);
        game.deck.cards[pos++] = c;
    }
    for (Card c : rest) game.deck.cards[pos++] = c;
    std::memset(game.discards.cards, 0, sizeof game.discards.cards);
    game.discards.discard_count = 0;
    game.deck.deck_size = 52;
    game.deck.next_card = 1;
}

// The caller at the keyboard: types one key each time the program polls with nothing
// waiting (so every key's effect shows before the next), starting each step's keys once its
// text shows on the local screen. Every distinct screen seen at a poll is kept, in order.
struct TypeStep {
    std::string after;
    std::string keys;
};
std::vector<TypeStep> typing;
size_t type_step, type_pos;
std::vector<std::string> screens;

void typist(void*) {
    std::string s = tp_screen();
    if (screens.empty() || screens.back() != s) screens.push_back(s);
    while (type_step < typing.size()) {
        const TypeStep& t = typing[type_step];
        if (type_pos == 0 && s.find(t.after) == std::string::npos) return;
        if (type_pos < t.keys.size()) {
            unsigned char k = (unsigned char)t.keys[type_pos++];
            pc_kbd_push(k == 13 ? (uint16_t)TP_ENTER : (uint16_t)k);
            if (type_pos == t.keys.size()) {
                type_step++;
                type_pos = 0;
            }
            return;
        }
        type_step++;
        type_pos = 0;
    }
}

void start_typist() {
    typing.clear();
    type_step = type_pos = 0;
    screens.clear();
    pc_add_device(PcDeviceHooks{typist, nullptr, nullptr, nullptr});
}

void type_after(const std::string& after, const std::string& keys) { typing.push_back(TypeStep{after, keys}); }

struct Round {
    const char* name;
    std::vector<std::string> cards;
    const char* bet;
    const char* keys;          // after the deal: split answer, hits and stands
    int16_t balance_after;     // from 100
    const char* row22_left;    // what columns 1-39 of row 22 show at the pause
    const char* row22_right;   // columns 40-80
    bool dealer_shown;         // the hole card was turned
};

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Plays one round with an arranged deck, then stakes 0.
int play_one(const Round& r) {
    arrange(r.cards);
    start_typist();
    type_after("Place your bet", std::string(r.bet) + "\r");
    std::string keys = r.keys;
    for (char k : keys) type_after(k == 'Y' || k == 'N' ? "split your hand" : "tand ?", std::string(1, k));
    type_after("< Press SPACE to continue >", " ");
    type_after("Place your bet", "0\r");
    return tp_run(game_play);
}

// The screen at the end-of-round pause.
std::string pause_screen() {
    for (const std::string& s : screens)
        if (s.find("< Press SPACE to continue >") != std::string::npos) return s;
    return "";
}

std::string row_of(const std::string& screen, int row) { return screen.substr((size_t)(row - 1) * 81, 80); }

TEST_F(GameTest, SettlementTable) {
    NEED_SCREEN_AND_KEYS();
    const Round rounds[] = {
        // Dealer over 21.
        {"dealer busts", {"10H", "10D", "8C", "6S", "10S"}, "10", "S", 110,
         "Dealer is BUSTED... Player One WINS!", "", true},
        {"dealer busts, both split hands win", {"8H", "10D", "8D", "6S", "10C", "2S", "10S", "9C"}, "10", "YSHS", 120,
         "Dealer is BUSTED... Player One WINS!", "Dealer is BUSTED... Hand Two WINS!", true},
        // Rule 1: the dealer's natural takes the stake; the caller gets no turn.
        {"dealer natural", {"10H", "AS", "8C", "KD"}, "10", "", 90, "Dealer's has a Zuzuv Ezuz!", "", true},
        // Rule 2: the dealer's five-card Charlie.
        {"dealer charlie", {"10H", "2S", "9C", "3D", "2H", "3C", "4D"}, "10", "S", 90,
         "Dealer's WINS with a 5 Card Charlie!", "", true},
        {"dealer charlie overwrites a bust", {"8H", "2S", "8D", "3D", "10C", "9S", "10S", "2H", "3C", "4D"}, "10",
         "YHS", 80, "Dealer's WINS with a 5 Card Charlie!", "Dealer's WINS with a 5 Card Charlie!", true},
        // Rules 3 to 5 for hand 1 and hand 2.
        {"hand loses", {"10H", "10S", "7C", "9D"}, "10", "S", 90, "Your hand loses!", "", true},
        {"hand wins", {"10H", "10S", "9C", "7D"}, "10", "S", 110, "Your hand WINS!", "", true},
        {"tie", {"10H", "10S", "8C", "8D"}, "10", "S", 100, "TIE hand... Stand Off!", "", true},
        {"split: win and tie", {"8H", "10S", "8D", "7C", "10C", "9S"}, "10", "YSS", 110, "Your hand WINS!",
         "TIE hand... Stand Off!", true},
        {"split: loss and a three-card 21 wins", {"8H", "10S", "8D", "9C", "10C", "3S", "10D"}, "10", "YSHS", 100,
         "Your hand loses!", "Hand Two WINS!", true},
        {"split: hand 2 loses", {"8H", "10S", "8D", "9C", "JC", "QD"}, "10", "YSS", 80, "Your hand loses!",
         "Hand 2 loses!", true},
        // A bust loses the stake and the dealer does not play.
        {"bust", {"10H", "10S", "6C", "7D", "10C"}, "10", "H", 90, "Hand is BUSTED!", "", false},
        // Naturals.
        {"natural, stake 3", {"AH", "10S", "KC", "7D"}, "3", "", 104, "You got a BLACKJACK!", "", false},
        {"natural on both sides", {"AH", "AS", "KC", "QD"}, "4", "", 106, "You got a BLACKJACK!", "", false},
        {"aces split into two blackjacks", {"AS", "10H", "AC", "7D", "KD", "QS"}, "10", "Y", 130,
         "You get a BLACKJACK!", "Hand 2 is a BLACKJACK!", false},
        // A five-card Charlie is paid at once, whatever the dealer holds.
        {"charlie", {"2S", "10H", "3D", "9C", "2H", "4C", "5D"}, "10", "HHH", 115, "You've got a 5 Card Charlie!!!", "",
         false},
        // Dealer's soft 17 stands; A-5 then a ten is 16 and draws again.
        {"dealer soft 17 stands", {"10H", "AC", "8C", "6D"}, "10", "S", 110, "Your hand WINS!", "", true},
        {"dealer hard 16 draws", {"10H", "AC", "8C", "5D", "10S", "3H"}, "10", "S", 90, "Your hand loses!", "", true},
        // A total of 21 does not stop the hitting.
        {"three-card 21 may still hit", {"5H", "10S", "6C", "9D", "10H", "2C"}, "10", "HH", 90, "Hand is BUSTED!", "",
         false},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        boot_game();
        int code = play_one(r);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(game.balance, r.balance_after);
        std::string s = pause_screen();
        ASSERT_FALSE(s.empty());
        std::string row22 = row_of(s, 22);
        EXPECT_EQ(trim(row22.substr(0, 39)), r.row22_left);
        EXPECT_EQ(trim(row22.substr(39)), r.row22_right);
        // The hole card is the back (dark shade) until the dealer plays.
        EXPECT_EQ(row_of(s, 3)[0] == '\xb2', !r.dealer_shown);
        EXPECT_NE(row_of(s, 23).find("Bank : " + std::to_string(r.balance_after) + " minutes."), std::string::npos);
        expect_whole_pack();
    }
}

TEST_F(GameTest, DealerTotalsAndHandsOnTheTable) {
    NEED_SCREEN_AND_KEYS();
    Round r{"", {"10H", "AC", "8C", "5D", "10S", "3H"}, "10", "S", 90, "", "", true};
    EXPECT_EQ(play_one(r), 0);
    std::string s = pause_screen();
    EXPECT_EQ(trim(row_of(s, 2)), "Dealer: 19");
    EXPECT_EQ(row_of(s, 11).substr(0, 25), "Player 1: 18  Bet: 10    ");
    // Dealer's cards side by side at columns 1, 11, 21, 31.
    EXPECT_EQ(row_of(s, 3).substr(0, 39), std::string("A\x05       ") + " " + "5\x04       " + " " + "10\x06      " +
                                                " " + "3\x03       ");
    // The ace was lowered when the ten came: A-5 is 16, the ten makes 16 again, the three 19.
    EXPECT_EQ(row_of(s, 9).substr(0, 39), std::string("       \x05" "A") + " " + "       \x04" "5" + " " +
                                               "      \x06" "10" + " " + "       \x03" "3");
}

TEST_F(GameTest, LimitClampToFull) {
    NEED_SCREEN_AND_KEYS();
    // Balance 95 and a limit of 100: the largest bet is 5; a natural would carry the
    // balance to 102, the clamp makes it 100 and the game ends FULL.
    game.balance = 95;
    game.bank_limit = 100;
    game.config.max_bet = 0;
    arrange({"AH", "10S", "KC", "7D"});
    start_typist();
    type_after("Place your bet (1 to 5) ? ", "5\r");
    type_after("< Press SPACE to continue >", " ");
    EXPECT_EQ(tp_run(game_play), 256);  // game_play returned: the loop ended
    EXPECT_EQ(game.balance, 100);
    EXPECT_NE(tp_row(1).find("Your Test Harbour TIME BANK account is FULL!"), std::string::npos);
    EXPECT_NE(tp_row(2).find("You cannot WIN anymore time than you already have..."), std::string::npos);
    EXPECT_EQ(tp_attr(1, 1), 0x0C);
    EXPECT_NE(row_of(pause_screen(), 23).find("Bank Limit : 100 minutes."), std::string::npos);
}

TEST_F(GameTest, EndChecks) {
    NEED_SCREEN_AND_KEYS();
    struct Case {
        int16_t balance, min_bet, limit;
        const char* bet;
        std::vector<std::string> cards;
        const char* row1;
        const char* row2;
    } cases[] = {
        {10, 1, 0, "10", {"10H", "10S", "7C", "9D"}, "You've lost all your time in the TIME BANK!", ""},
        {14, 5, 0, "10", {"10H", "10S", "7C", "9D"}, "Your Test Harbour TIME BANK has less than 5 minutes in it!",
         "You cannot PLAY until you deposit more time..."},
        {90, 1, 100, "10", {"10H", "10S", "9C", "7D"}, "Your Test Harbour TIME BANK account is FULL!",
         "You cannot WIN anymore time than you already have..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row1);
        boot_game();
        game.balance = c.balance;
        game.config.max_bet = 0;
        game.config.min_bet = c.min_bet;
        game.bank_limit = c.limit;
        arrange(c.cards);
        start_typist();
        type_after("Place your bet", std::string(c.bet) + "\r");
        type_after("tand ?", "S");
        type_after("< Press SPACE to continue >", " ");
        EXPECT_EQ(tp_run(game_play), 256);
        EXPECT_EQ(trim(tp_row(1)), c.row1);
        EXPECT_EQ(trim(tp_row(2)), c.row2);
    }
}

TEST_F(GameTest, BetsOutsideTheRangeAreAskedAgain) {
    NEED_SCREEN_AND_KEYS();
    game.balance = 100;
    game.config.min_bet = 2;
    arrange({"10H", "10S", "8C", "8D"});
    start_typist();
    type_after("Place your bet (2 to 25) ? ", "30\r");
    type_after("Place your bet (2 to 25) ?         ", "1\r");
    type_after("Place your bet (2 to 25) ?         ", "-3\r");
    type_after("Place your bet (2 to 25) ?         ", "12345678\r");
    type_after("Place your bet (2 to 25) ?         ", "7\r");
    type_after("tand ?", "s");  // lower case works
    type_after("< Press SPACE to continue >", "x ");  // only the space bar continues
    type_after("Place your bet", "abc\r");  // text reads as 0: the end
    EXPECT_EQ(tp_run(game_play), 0);
    EXPECT_EQ(game.balance, 100);  // the tie returned the stake of 7
    // Row 13 went: prompt, "30" typed, blanked field, "1", blank, "-3", blank,
    // "12345678", blank, "7", and the prompt was printed once only each round.
    std::vector<std::string> fields;
    for (const std::string& s : screens) {
        std::string r13 = row_of(s, 13);
        if (r13.rfind("Place your bet (2 to 25) ? ", 0) != 0) continue;
        std::string f = trim(r13.substr(28, 8));
        if (fields.empty() || fields.back() != f) fields.push_back(f);
    }
    std::vector<std::string> typed;
    for (const std::string& f : fields)
        if (!f.empty()) typed.push_back(f);
    EXPECT_EQ(typed.back(), "abc");
    EXPECT_TRUE(std::find(typed.begin(), typed.end(), "30") != typed.end());
    EXPECT_TRUE(std::find(typed.begin(), typed.end(), "12345678") != typed.end());
    // Between any two entries the field was blank again.
    int blanks_seen = 0;
    for (size_t i = 1; i + 1 < fields.size(); i++) blanks_seen += fields[i].empty();
    EXPECT_GE(blanks_seen, 4);
    EXPECT_EQ(trim(tp_row(1)), "Thank you for playing!");
    EXPECT_EQ(tp_attr(1, 1), 0x0F);
}

// A typed number is taken whole: beyond 16 bits it is out of range and asked for again,
// never wrapped into a small stake (65537 once placed a bet of 1, 65536 ended the game).
TEST_F(GameTest, BetsBeyondSixteenBitsAreOutOfRange) {
    NEED_SCREEN_AND_KEYS();
    arrange({"10H", "10S", "9C", "7D"});  // 19 against the dealer's 17: the stake wins
    start_typist();
    for (const char* typed : {"65537", "65541", "65536", "-65535", "99999999"})
        type_after("Place your bet (1 to 25) ?         ", std::string(typed) + "\r");
    type_after("Place your bet (1 to 25) ?         ", "7\r");
    type_after("tand ?", "S");
    type_after("< Press SPACE to continue >", " ");
    type_after("Place your bet", "0\r");
    EXPECT_EQ(tp_run(game_play), 0);
    EXPECT_EQ(game.balance, 107);
    std::string s = pause_screen();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(row_of(s, 11).substr(14, 11), "Bet: 7     ");
}

TEST_F(GameTest, SplitOfferOnlyForEqualRanksAndEnoughBalance) {
    NEED_SCREEN_AND_KEYS();
    struct Case {
        std::vector<std::string> cards;
        int16_t balance;
        bool offered;
    } cases[] = {
        {{"KH", "10S", "QC", "7D"}, 100, false},   // king and queen: different ranks
        {{"8H", "10S", "8C", "7D"}, 100, true},
        {{"8H", "10S", "8C", "7D"}, 19, false},    // 9 left after the stake of 10
        {{"8H", "10S", "8C", "7D"}, 20, true},
    };
    for (const Case& c : cases) {
        boot_game();
        game.balance = c.balance;
        arrange(c.cards);
        start_typist();
        type_after("Place your bet", "10\r");
        if (c.offered) type_after("split your hand", "n");
        type_after("tand ?", "S");
        type_after("< Press SPACE to continue >", " ");
        type_after("Place your bet", "0\r");
            tp_run(game_play);
        bool seen = false;
        for (const std::string& s : screens) seen |= s.find("Do you wish to split your hand (Y/N)? ") != std::string::npos;
        EXPECT_EQ(seen, c.offered) << c.cards[0] << c.cards[2] << " balance " << c.balance;
        EXPECT_FALSE(game.split);
    }
}

TEST_F(GameTest, SplitOfAcesRestoresTheFirstAce) {
    NEED_SCREEN_AND_KEYS();
    arrange({"AS", "10H", "AC", "7D", "5D", "6S"});
    start_typist();
    type_after("Place your bet", "10\r");
    type_after("split your hand", "y");
    type_after("tand ?", "S");
    type_after("tand ?", "S");
    type_after("< Press SPACE to continue >", " ");
    type_after("Place your bet", "0\r");
    tp_run(game_play);
    // A (11) and 5 is 16, A (11) and 6 is 17; the dealer's 17 beats 16 and ties 17.
    std::string s = pause_screen();
    EXPECT_EQ(row_of(s, 11).substr(0, 58), "Player 1: 16  Bet: 10    " + std::string(14, ' ') + "Hand 2: 17  Bet: 10");
    EXPECT_EQ(trim(row_of(s, 22)), "Your hand loses!" + std::string(23, ' ') + "TIE hand... Stand Off!");
    EXPECT_EQ(game.balance, 90);  // 100 - 10 - 10 + 10
}

// ---------------------------------------------------------------------------------------
// Table and cards
// ---------------------------------------------------------------------------------------

struct CardImage {
    const char* card;
    const char* rows[7];
    uint8_t attr;
};

const CardImage images[] = {
    {"10H",
     {"10\x03      ", "   \x03 \x03   ", "   \x03 \x03   ", "   \x03 \x03   ", "   \x03 \x03   ", "   \x03 \x03   ",
      "      \x03" "10"},
     0x74},
    {"AS", {"A\x06       ", "         ", "         ", "    \x06    ", "         ", "         ", "       \x06" "A"}, 0x70},
    {"KD",
     {"K\x04       ", "   \xc9\xcd\xbb   ", "   \xba \xba   ", "   \xba \xba   ", "   \xba \xba   ", "   \xc8\xcd\xbc   ",
      "       \x04K"},
     0x74},
    {"7C",
     {"7\x05       ", "   \x05 \x05   ", "         ", "   \x05\x05\x05   ", "         ", "   \x05 \x05   ",
      "       \x05" "7"},
     0x70},
};

TEST_F(GameTest, CardImagesOnTheLocalScreen) {
    if (!local_screen_works()) GTEST_SKIP() << "the local screen is not built yet";
    for (const CardImage& im : images) {
        SCOPED_TRACE(im.card);
        door_clear_screen();
        game.dealer.cards[2] = card(im.card);
        game_draw_card(0, 2);  // dealer slot 2: columns 11 to 19, rows 3 to 9
        for (int i = 0; i < 7; i++) {
            EXPECT_EQ(tp_row(3 + i).substr(10, 9), std::string(im.rows[i], 9)) << "card row " << i + 1;
            for (int c = 11; c <= 19; c++) EXPECT_EQ(tp_attr(3 + i, c), im.attr);
        }
        EXPECT_EQ(tp_row(3)[9], ' ');
        EXPECT_EQ(tp_row(3)[19], ' ');
    }
}

// What the caller's terminal receives for a card: the colour once, then each row after a
// cursor position (row first in the sequence).
TEST_F(GameTest, CardImagesAsSent) {
    door_info.baud_rate = 2400;
    door_info.com_port = 1;
    comm_open(1);
    comm_set_port(2400, 8, 0, 1);
    door_putch('A');
    pc_flush();
    struct Close {
        ~Close() { comm_close(); }  // leave no open port to the tests after this one
    } close_port;
    if (tp_line[0].out != "A") GTEST_SKIP() << "the serial link is not built yet";
    for (const CardImage& im : images) {
        SCOPED_TRACE(im.card);
        tp_line[0].out.clear();
        game.hand1.cards[1] = card(im.card);
        game_draw_card(1, 1);  // hand 1 slot 1: columns 1 to 9, rows 12 to 18
        pc_flush();
        std::string want = im.attr == 0x74 ? "\x1b[0;31;47m" : "\x1b[0;30;47m";
        for (int i = 0; i < 7; i++) want += "\x1b[" + std::to_string(12 + i) + ";1H" + std::string(im.rows[i], 9);
        EXPECT_EQ(tp_line[0].out, want);
    }
    // A covered card: the edge strip in light grey on black goes first.
    tp_line[0].out.clear();
    game.hand2.cards[3] = card("7C");
    game_draw_card(2, 3);
    pc_flush();
    std::string want = "\x1b[0;37;40m";
    for (int r = 12; r <= 18; r++) want += "\x1b[" + std::to_string(r) + ";47H\xdd";
    want += "\x1b[0;30;47m\x1b[12;48H7\x05       ";
    EXPECT_EQ(tp_line[0].out.substr(0, want.size()), want);
    // The shuffle's message at column 30 of row 21, blanked after it in the same colour.
    tp_line[0].out.clear();
    game_init_deck();
    game_shuffle();
    pc_flush();
    EXPECT_EQ(tp_line[0].out, "\x1b[0;1;34;40m\x1b[21;30HShuffling the Deck...\x1b[21;30H" + std::string(21, ' '));
}

TEST_F(GameTest, OverlappingCardsAndEdgeStrips) {
    if (!local_screen_works()) GTEST_SKIP() << "the local screen is not built yet";
    const char* five[] = {"2H", "3S", "4D", "5C", "6H"};
    for (int s = 1; s <= 5; s++) {
        game.hand1.cards[s] = card(five[s - 1]);
        game.hand2.cards[s] = card(five[5 - s]);
        game_draw_card(1, (int16_t)s);
        game_draw_card(2, (int16_t)s);
    }
    for (int row = 12; row <= 18; row++) {
        for (int col : {4, 8, 12, 16, 43, 47, 51, 55}) {
            EXPECT_EQ(tp_char(row, col), 0xDD) << row << "," << col;
            EXPECT_EQ(tp_attr(row, col), 0x07);
        }
    }
    EXPECT_EQ(tp_row(12).substr(0, 25), std::string("2\x03 \xdd") + "3\x06 \xdd" + "4\x04 \xdd" + "5\x05 \xdd" + "6\x03       ");
    EXPECT_EQ(tp_row(18).substr(16, 9), "       \x03" "6");
    EXPECT_EQ(tp_attr(12, 25), 0x74);
    EXPECT_EQ(tp_row(12).substr(39, 25), std::string("6\x03 \xdd") + "5\x05 \xdd" + "4\x04 \xdd" + "3\x06 \xdd" + "2\x03       ");
}

TEST_F(GameTest, TableLayout) {
    if (!local_screen_works()) GTEST_SKIP() << "the local screen is not built yet";
    game.balance = 120;
    game.bank_limit = 0;
    game_draw_table();
    EXPECT_EQ(tp_row(1), std::string(26, ' ') + "(QV) Zuzuv Ezuz version 1.0" + std::string(27, ' '));
    EXPECT_EQ(tp_attr(1, 27), 0x09);
    EXPECT_EQ(trim(tp_row(2)), "Dealer:");
    EXPECT_EQ(tp_attr(2, 1), 0x0B);
    EXPECT_EQ(trim(tp_row(11)), "Player 1:");
    EXPECT_EQ(tp_row(23), "Bank : 120 minutes.            " + std::string(8, ' ') + "Bank Limit : No Limit         " +
                               std::string(11, ' '));
    EXPECT_EQ(tp_attr(23, 1), 0x01);
    game.bank_limit = 500;
    game.balance = 7;
    game_draw_table();
    EXPECT_EQ(tp_row(23).substr(0, 69), "Bank : 7 minutes.            " + std::string(10, ' ') +
                                            "Bank Limit : 500 minutes.     ");
    game.balance = 12345;
    game_show_balance();
    EXPECT_EQ(tp_row(23).substr(0, 31), "Bank : 12345 minutes.          ");
    game.hand1.total = 21;
    game.hand2.total = 4;
    game.dealer.total = 17;
    for (int16_t w : {0, 1, 2}) game_show_total(w);
    EXPECT_EQ(tp_row(2).substr(0, 10), "Dealer: 17");
    EXPECT_EQ(tp_row(11).substr(10, 2), "21");
    EXPECT_EQ(tp_row(11)[47], '4');
    EXPECT_EQ(tp_attr(11, 11), 0x0F);
    game_draw_back();
    for (int r = 3; r <= 9; r++) {
        EXPECT_EQ(tp_row(r).substr(0, 9), std::string(9, '\xb2'));
        EXPECT_EQ(tp_attr(r, 1), 0x74);
    }
}

}  // namespace
