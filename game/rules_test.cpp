// Tables of the house rules, without a screen: soft aces, busts, naturals and Charlies, the
// split, the dealer's draw, judging and its payouts, the stake's range and the game's ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/rules.h"

namespace {

// A hand dealt the given ranks in order (2-10, 11-13 faces, 14 ace), all hearts.
Hand dealt(const std::vector<int16_t>& ranks) {
    Hand h{};
    // Cards sit in slots counted from 1, so an empty hand's next free slot is 1, not the 0 that
    // zeroing leaves.
    h.next_slot = 1;
    for (int16_t r : ranks) game_hand_add(&h, Card{r, 1});
    return h;
}

// Joins the points of slots 1 to next_slot - 1, so an empty hand gives an empty string. Comparing
// per-card points as well as the total shows which ace was lowered.
std::string points_of(const Hand& h) {
    std::string s;
    for (int16_t i = 1; i < h.next_slot; i++) {
        if (i > 1) s += ',';
        s += std::to_string(h.points[i]);
    }
    return s;
}

// Ranks, not points: K is 13 but counts 10, and A is 14 but counts 11 or 1.
const int16_t J = 11, Q = 12, K = 13, A = 14;

// Points depend on the order of dealing, since an ace comes down only when the total passes 21.
// For A, 5, 10, 10 the total runs 11, 16, then 26 lowered to 16, then 26 with no ace left to
// lower: a bust.
TEST(Rules, HandValuesAndSoftAces) {
    struct Case {
        std::vector<int16_t> ranks;
        int16_t total;
        const char* points;  // what each card counts for after the last deal
        // A natural is 21 on exactly two cards; a Charlie is five cards at 21 or less. The last
        // flag is false for a bust and for a full hand, but stays true at 21 with fewer cards.
        bool bust, natural, charlie, may_hit;
    } cases[] = {
        {{2, 10}, 12, "2,10", false, false, false, true},
        {{J, Q}, 20, "10,10", false, false, false, true},
        {{A, K}, 21, "11,10", false, true, false, true},  // a natural may still be hit
        {{10, A}, 21, "10,11", false, true, false, true},
        {{A, A}, 12, "1,11", false, false, false, true},  // the first ace is lowered
        {{A, A, A}, 13, "1,1,11", false, false, false, true},
        {{A, 6, 10}, 17, "1,6,10", false, false, false, true},
        {{A, 5, 10, 10}, 26, "1,5,10,10", true, false, false, false},
        {{5, 10, 6}, 21, "5,10,6", false, false, false, true},  // three-card 21: not a natural
        {{10, 6, 7}, 23, "10,6,7", true, false, false, false},
        {{2, 3, 2, 4, 5}, 16, "2,3,2,4,5", false, false, true, false},
        {{A, 2, 3, 4, 10}, 20, "1,2,3,4,10", false, false, true, false},
        {{10, 2, 3, 4, 5}, 24, "10,2,3,4,5", true, false, false, false},  // five cards over 21: no Charlie
    };
    for (const Case& c : cases) {
        Hand h = dealt(c.ranks);
        SCOPED_TRACE(points_of(h));
        EXPECT_EQ(h.total, c.total);
        EXPECT_EQ(points_of(h), c.points);
        EXPECT_EQ(game_is_bust(h), c.bust);
        EXPECT_EQ(game_is_natural(h), c.natural);
        EXPECT_EQ(game_is_charlie(h), c.charlie);
        EXPECT_EQ(game_may_hit(h), c.may_hit);
    }
    // A sixth card finds no slot; a settled hand takes no more.
    Hand full = dealt({2, 2, 2, 2, 2, 10});
    // The refused 10 must not reach the total either: five twos stay at 10, and next_slot rests
    // one past the last slot.
    EXPECT_EQ(full.total, 10);
    EXPECT_EQ(full.next_slot, GAME_SLOTS + 1);
    Hand settled = dealt({9, 8});
    // Two cards worth 17 could otherwise be hit, so the refusal below can come only from this
    // flag.
    settled.settled = true;
    EXPECT_FALSE(game_may_hit(settled));
}

// The row A, 5, 10 reaches 26 and falls back to 16 as the ace drops to 1, so the dealer must draw
// again. Five twos make only 10, yet the full hand stops the draw.
TEST(Rules, DealerDrawsToSixteenAndStandsOnSeventeen) {
    struct Case {
        std::vector<int16_t> ranks;
        bool draws;
    } cases[] = {
        {{10, 6}, true}, {{10, 7}, false}, {{A, 6}, false},  // a soft 17 stands
        {{A, 5}, true}, {{A, 5, 10}, true},                 // 16 again after the ace came down
        {{2, 2, 2, 2, 2}, false},                            // five cards: stands whatever the total
        {{10, 10, 5}, false},
    };
    for (const Case& c : cases) {
        Hand d = dealt(c.ranks);
        EXPECT_EQ(game_dealer_draws(d), c.draws) << points_of(d);
    }
}

TEST(Rules, SplitOfEqualRanks) {
    // The second argument is the balance and the third the stake: a balance equal to the stake is
    // enough, and one less is refused below.
    EXPECT_TRUE(game_may_split(dealt({8, 8}), 10, 10));
    EXPECT_FALSE(game_may_split(dealt({8, 8}), 9, 10));  // the balance cannot stake again
    EXPECT_FALSE(game_may_split(dealt({K, Q}), 100, 10));  // equal points, different ranks
    EXPECT_TRUE(game_may_split(dealt({A, A}), 100, 10));

    Hand first = dealt({A, A}), second{};
    second.next_slot = 1;
    // Before the split the pair counts 1 and 11, total 12. Both hands must come out with an ace
    // worth 11, so the lowered ace has to be raised again, not merely moved with its old points.
    game_split_cards(&first, &second);
    EXPECT_EQ(first.total, 11);
    EXPECT_EQ(points_of(first), "11");
    EXPECT_EQ(first.next_slot, 2);
    // The vacated slot is blanked and next_slot points back at it, so the king added below lands
    // in slot 2.
    EXPECT_EQ(first.cards[2].rank, 0);
    EXPECT_EQ(second.total, 11);
    EXPECT_EQ(second.cards[1].rank, A);
    EXPECT_EQ(second.next_slot, 2);
    game_hand_add(&first, Card{K, 2});
    EXPECT_TRUE(game_is_natural(first));

    // Here the receiving hand keeps next_slot 0, while the one above was given 1; its total must
    // come out right either way.
    Hand eights = dealt({8, 8}), other{};
    game_split_cards(&eights, &other);
    EXPECT_EQ(eights.total, 8);
    EXPECT_EQ(other.total, 8);
}

TEST(Rules, JudgingAndTheSettlementTable) {
    struct Case {
        const char* name;
        std::vector<int16_t> hand, dealer;
        // With first false, a dealer's two-card 21 against the hand's own 21 is judged on totals
        // and ties. With first true, the dealer's natural beats even a three-card 21.
        bool first, settled;
        GameVerdict verdict;
        // What goes back to the player, stake included: a win returns 20 on 10, a stand-off the 10
        // itself, and a loss nothing.
        int32_t pays;  // on a stake of 10
    } cases[] = {
        {"dealer busts", {10, 8}, {10, 6, 10}, true, false, GAME_DEALER_BUSTS, 20},
        {"both bust: the hand lost first", {10, 6, 10}, {10, 6, 10}, true, false, GAME_NO_VERDICT, 0},
        {"dealer natural", {10, 8}, {A, K}, true, false, GAME_DEALER_NATURAL, 0},
        {"dealer natural against a three-card 21", {5, 6, 10}, {A, K}, true, false, GAME_DEALER_NATURAL, 0},
        {"hand 2 against a dealer's 21: equal totals", {10, A}, {K, A}, false, false, GAME_STAND_OFF, 10},
        {"dealer charlie", {10, 10}, {2, 3, 2, 4, 5}, true, false, GAME_DEALER_CHARLIE, 0},
        {"dealer charlie beats a bust", {10, 6, 10}, {2, 3, 2, 4, 5}, false, false, GAME_DEALER_CHARLIE, 0},
        {"dealer higher", {10, 7}, {10, 9}, true, false, GAME_HAND_LOSES, 0},
        {"hand higher", {10, 9}, {10, 7}, true, false, GAME_HAND_WINS, 20},
        {"three-card 21 wins over 20", {10, 3, 8}, {10, K}, false, false, GAME_HAND_WINS, 20},
        {"equal", {10, 8}, {9, 9}, true, false, GAME_STAND_OFF, 10},
        {"hand over 21, dealer stands", {10, 6, 10}, {10, 7}, true, false, GAME_NO_VERDICT, 0},
        {"settled hand", {A, K}, {10, 9}, true, true, GAME_NO_VERDICT, 0},
        {"settled hand, dealer busts", {2, 3, 2, 4, 5}, {10, 6, 10}, false, true, GAME_NO_VERDICT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hand h = dealt(c.hand), d = dealt(c.dealer);
        // The flag overrides the cards: on totals alone, 21 against 19 and a busted dealer would
        // both win, yet a settled hand gets no verdict and no payment.
        h.settled = c.settled;
        GameVerdict v = game_judge(h, d, c.first);
        EXPECT_EQ(v, c.verdict);
        EXPECT_EQ(game_verdict_pays(v, 10), c.pays);
    }
}

TEST(Rules, BonusBalanceAndClamps) {
    struct Case {
        int16_t balance, bet;
        // Each result is the balance plus two and a half times the bet, fraction dropped: 97 + 7.5
        // gives 104. It needs 32 bits because 20000 + 50000 does not fit in int16_t.
        int32_t after;
    } cases[] = {{97, 3, 104}, {96, 4, 106}, {0, 25, 62}, {20000, 20000, 70000}};
    for (const Case& c : cases) EXPECT_EQ(game_bonus_balance(c.balance, c.bet), c.after) << c.balance << "+" << c.bet;
    // Out-of-range balances stop at the int16_t ends; a plain cast would wrap 70000 to 4464.
    EXPECT_EQ(game_clamp_balance(70000), INT16_MAX);
    EXPECT_EQ(game_clamp_balance(-70000), INT16_MIN);
    EXPECT_EQ(game_clamp_balance(-5), -5);
    EXPECT_EQ(game_clamp_to_limit(102, 100), 100);
    EXPECT_EQ(game_clamp_to_limit(99, 100), 99);
    // A limit of 0 means no limit, so the balance passes unchanged.
    EXPECT_EQ(game_clamp_to_limit(30000, 0), 30000);
}

TEST(Rules, StakesAndTheirRange) {
    // The answer is the smallest of the balance, the maximum bet and the room left under the
    // limit, where a 0 maximum or limit does not count. At 90 with limit 100 the room is 10. Above
    // the limit the result goes negative, as in 100 - 120 = -20, and is not raised to 0.
    struct Largest {
        int16_t balance, max_bet, limit, want;
    } largest[] = {
        {100, 25, 0, 25}, {20, 25, 0, 20}, {100, 0, 0, 100},
        {95, 0, 100, 5}, {90, 25, 100, 10}, {120, 25, 100, -20},
    };
    for (const Largest& c : largest)
        EXPECT_EQ(game_largest_bet(c.balance, c.max_bet, c.limit), c.want) << c.balance << " " << c.max_bet << " " << c.limit;

    // Zero is accepted although it lies below the minimum; other values must lie within 2 to 25,
    // ends included. The large values guard against narrowing before the test: 65541 cut to 16
    // bits would be 5 and pass.
    struct Typed {
        int32_t typed;
        bool accepted;  // with bets from 2 to 25
    } typed[] = {
        {0, true}, {2, true}, {25, true}, {1, false}, {26, false}, {-3, false},
        {65536, false}, {65537, false}, {65541, false}, {-65535, false}, {99999999, false},
    };
    for (const Typed& c : typed) EXPECT_EQ(game_bet_accepted(c.typed, 2, 25), c.accepted) << c.typed;
}

TEST(Rules, GameEnds) {
    // Exactly 0 ends as empty even though it is also below the minimum, while -4 ends as below the
    // minimum. For 4, 5, 6 a stake would overshoot the limit, 4 + 5 > 6, but no_stake_fits stays
    // false because the balance cannot cover the stake at all.
    struct Case {
        int16_t balance, min_bet, limit;
        bool no_stake_fits;
        GameEnd end;
    } cases[] = {
        {0, 1, 0, false, GAME_END_EMPTY},
        {0, 1, 100, false, GAME_END_EMPTY},
        {100, 1, 100, true, GAME_END_FULL},
        {120, 1, 100, true, GAME_END_FULL},
        {95, 10, 100, true, GAME_END_FULL},   // a stake of 10 would not fit
        {90, 10, 100, false, GAME_GOES_ON},   // it just fits
        {4, 5, 0, false, GAME_END_BELOW_MIN},
        {4, 5, 6, false, GAME_END_BELOW_MIN},  // too little to play comes before full
        {-4, 5, 0, false, GAME_END_BELOW_MIN},
        {30000, 25, 0, false, GAME_GOES_ON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.balance) + " min " + std::to_string(c.min_bet) + " limit " + std::to_string(c.limit));
        EXPECT_EQ(game_no_stake_fits(c.balance, c.min_bet, c.limit), c.no_stake_fits);
        EXPECT_EQ(game_round_end(c.balance, c.min_bet, c.limit), c.end);
    }
}

}  // namespace
