// The local text screen: adapter detection, rectangle fills, saves, restores and moves in
// video memory, string output, cursor and keyboard through the BIOS, the door window's
// teletype writer, frames and pop-up windows.
#pragma once
#include <cstddef>
#include <cstdint>

extern uint16_t scr_video_seg;
extern bool scr_snow_check;
extern int16_t scr_cursor_start, scr_cursor_end;
extern int16_t scr_fg, scr_bg;

void scr_init(void);
void scr_fill(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t ch, int16_t attr);
void scr_fill_one(int16_t row, int16_t col, int16_t ch, int16_t attr);
void scr_save(int16_t top, int16_t left, int16_t bottom, int16_t right, uint8_t* buf);
void scr_restore(int16_t top, int16_t left, int16_t bottom, int16_t right, const uint8_t* buf);
void scr_move(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t to_row, int16_t to_col);
void scr_out_str(int16_t row, int16_t col, const char* s);
void scr_center(int16_t row, int16_t col, const char* s);
int16_t scr_key_ready(void);
int16_t scr_get_key(void);
void scr_cursor_move(int16_t row, int16_t col);
int16_t scr_cursor_row(void);
int16_t scr_cursor_col(void);
void scr_cursor_off(void);
void scr_cursor_on(void);
void scr_cursor_shape(int16_t start, int16_t end);
int16_t scr_cursor_visible(void);
int16_t scr_is_color(void);
int16_t scr_putc(int16_t ch);
// Draws n glyphs (no BS, LF or CR among them) as n scr_putc calls would, setting the cursor
// once at the end instead of after each.
void scr_put_glyphs(const uint8_t* s, size_t n);
// The same at a cursor the caller holds (1-based, moved on by the glyphs) while nothing
// between its runs looks at the BIOS's, which is left as it is.
void scr_put_glyphs_at(int16_t* row, int16_t* col, const uint8_t* s, size_t n);

// Frames and windows.
struct ScrWindow {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
    int16_t attr;            // fill attribute; 0: neither blanked nor framed
    int16_t style;           // frame style, set only when attr is not 0
    uint8_t* saved;          // the covered cells, in the save-buffer layout
    int16_t cursor_row;      // cursor when the window was opened
    int16_t cursor_col;
    int16_t cursor_visible;
};
void scr_draw_box(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t style, int16_t attr);
void scr_win_draw(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr, int16_t style);
// attr is an int, the type it is promoted to, since va_start needs the last named parameter
// to be one that promotion leaves as it is; its low 16 bits are the attribute.
ScrWindow* scr_win_open(int16_t top, int16_t left, int16_t bottom, int16_t right, int attr, ...);
ScrWindow* scr_win_close(ScrWindow* w);
