// The table and the cards: where each part of the table goes on the 80 x 23 door window,
// in which colours, and the 9 x 7 card images built from code-page-437 characters.
#include <cstring>

#include "door/door.h"
#include "game/game.h"

namespace {

enum {
    CARD_W = 9,
    CARD_H = 7,
    SHADE = 178,      // dark shade: the back of the hole card
    EDGE = 221,       // left half block: the edge of a covered card
    FRAME_TL = 201, FRAME_H = 205, FRAME_TR = 187, FRAME_V = 186, FRAME_BL = 200, FRAME_BR = 188,
};

// Pip cells of card rows 2 to 6, per rank 2 to 14: L left, M middle, R right.
const char* const pips[15][5] = {
    {}, {},
    {"L", "", "", "", "R"},                 // 2
    {"L", "", "M", "", "R"},                // 3
    {"LR", "", "", "", "LR"},               // 4
    {"LR", "", "M", "", "LR"},              // 5
    {"LR", "", "LR", "", "LR"},             // 6
    {"LR", "", "LMR", "", "LR"},            // 7
    {"LR", "LR", "LR", "LR", ""},           // 8
    {"LR", "LR", "M", "LR", "LR"},          // 9
    {"LR", "LR", "LR", "LR", "LR"},         // 10
    {}, {}, {},                             // jack, queen, king: the frame
    {"", "", "M", "", ""},                  // ace
};

// Any number other than 0 and 1 selects the second hand. The pointer leads into the shared game
// state, so callers see the live cards.
Hand* hand_of(int16_t which) {
    return which == 0 ? &game.dealer : which == 1 ? &game.hand1 : &game.hand2;
}

// The seven rows of a card image, each CARD_W characters.
void card_rows(Card card, char rows[CARD_H][CARD_W + 1]) {
    static const char* const faces[] = {"J", "Q", "K", "A"};
    // Room for the longest label, "10", and its terminator. A rank outside 2 to 14 is labelled 0.
    char label[3];
    if (card.rank >= 11 && card.rank <= 14)
        std::strcpy(label, faces[card.rank - 11]);
    else
        std::snprintf(label, sizeof label, "%d", card.rank >= 2 && card.rank <= 10 ? card.rank : 0);
    // Suits 1 to 4 become codes 3 to 6, the heart, diamond, club and spade of code page 437.
    char suit = (char)(card.suit + 2);
    size_t len = std::strlen(label);
    for (int i = 0; i < CARD_H; i++) {
        std::memset(rows[i], ' ', CARD_W);
        rows[i][CARD_W] = 0;
    }
    std::memcpy(rows[0], label, len);
    rows[0][len] = suit;
    // The lower corner is right-aligned with the suit before the label: "10" puts the suit in
    // column 6 and the digits in 7 and 8, while "K" puts them in 7 and 8.
    rows[6][CARD_W - len - 1] = suit;
    std::memcpy(rows[6] + CARD_W - len, label, len);
    // Face cards must leave before the pip loop, because their pips entries are null pointers.
    if (card.rank >= 11 && card.rank <= 13) {
        const char top[] = {(char)FRAME_TL, (char)FRAME_H, (char)FRAME_TR};
        const char side[] = {(char)FRAME_V, ' ', (char)FRAME_V};
        const char bottom[] = {(char)FRAME_BL, (char)FRAME_H, (char)FRAME_BR};
        std::memcpy(rows[1] + 3, top, 3);
        for (int i = 2; i <= 4; i++) std::memcpy(rows[i] + 3, side, 3);
        std::memcpy(rows[5] + 3, bottom, 3);
        return;
    }
    // Keeps the index inside pips and away from its null entries 0 and 1.
    if (card.rank < 2 || card.rank > 14) return;
    // Pips fill rows 1 to 5 in columns 3 to 5, clear of both corners. For a 7, "LMR" puts three in
    // row 3 and the two "LR" rows add four.
    for (int i = 0; i < 5; i++)
        for (const char* c = pips[card.rank][i]; *c; c++)
            rows[i + 1][3 + (*c == 'L' ? 0 : *c == 'M' ? 1 : 2)] = suit;
}

}  // namespace

void game_draw_table(void) {
    door_clear_screen();
    door_set_color(9, 0);
    door_goto_xy(27, 1);
    door_printf("(QV) Zuzuv Ezuz version 1.0\n");
    door_set_color(11, 0);
    // No goto here: the newline ending the title moves the cursor down, and game_show_total writes
    // the dealer's total on row 2.
    door_printf("Dealer:");
    door_goto_xy(1, 11);
    door_printf("Player 1:");
    door_goto_xy(1, 23);
    door_set_color(1, 0);
    door_printf("Bank : %d minutes.            ", game.balance);
    door_goto_xy(40, 23);
    door_printf("Bank Limit : ");
    if (game.bank_limit != 0)
        door_printf("%d minutes.     ", game.bank_limit);
    else
        door_printf("No Limit         ");
}

void game_show_balance(void) {
    // Column 8 follows the seven characters of "Bank : ", so only the number and its unit are
    // rewritten; the trailing blanks wipe what a longer number left.
    door_goto_xy(8, 23);
    door_set_color(1, 0);
    door_printf("%d minutes.            ", game.balance);
}

void game_show_total(int16_t which) {
    door_set_color(15, 0);
    if (which == 0) {
        door_goto_xy(9, 2);
        door_printf("%d", game.dealer.total);
    } else if (which == 1) {
        door_goto_xy(11, 11);
        // The trailing blanks matter when a total loses a digit: splitting two eights takes it
        // from 16 to 8, and the 6 must go.
        door_printf("%d  ", game.hand1.total);
    } else {
        door_goto_xy(48, 11);
        door_printf("%d ", game.hand2.total);
    }
    door_set_color(7, 0);
}

// Covers the same cells as the dealer's slot 1, so drawing that card later replaces the back
// completely.
void game_draw_back(void) {
    char row[CARD_W + 1];
    std::memset(row, SHADE, CARD_W);
    row[CARD_W] = 0;
    door_set_color(4, 7);
    for (int16_t r = 3; r <= 9; r++) {
        door_goto_xy(1, r);
        door_printf("%s", row);
    }
}

void game_draw_card(int16_t which, int16_t slot) {
    if (slot < 1 || slot > GAME_SLOTS) return;
    Card card = hand_of(which)->cards[slot];
    int16_t fg = card.suit == 1 || card.suit == 2 ? 4 : 0;
    int16_t left, top;
    if (which == 0) {
        // Dealer cards stand 10 columns apart, leaving a one-column gap; the fifth spans columns
        // 41 to 49.
        left = (int16_t)((slot - 1) * 10 + 1);
        top = 3;
    } else {
        // Player cards advance only 4 columns and overlap, so slots must be drawn in rising order
        // or an earlier card would cover a later one. Hand 1 ends at column 25, before hand 2
        // starts at 40.
        left = (int16_t)((slot - 1) * 4 + (which == 1 ? 1 : 40));
        top = 12;
    }
    // The edge goes in the column just left of the new card, on top of the previous one, to keep
    // the two apart.
    if (which != 0 && slot > 1) {
        door_set_color(7, 0);
        for (int16_t r = 12; r <= 18; r++) {
            door_goto_xy((int16_t)(left - 1), r);
            door_printf("%c", EDGE);
        }
    }
    // Set after the edge, which leaves its own colours behind.
    door_set_color(fg, 7);
    char rows[CARD_H][CARD_W + 1];
    card_rows(card, rows);
    for (int16_t i = 0; i < CARD_H; i++) {
        door_goto_xy(left, (int16_t)(top + i));
        door_printf("%s", rows[i]);
    }
}
