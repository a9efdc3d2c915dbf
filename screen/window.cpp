// Frames and pop-up windows on the local screen: a window keeps the cells it covers and
// the cursor it found, can be blanked and framed, and puts both back when it is closed.
#include <cstdarg>
#include <cstdlib>

#include "pc/pc.h"
#include "screen/screen.h"

namespace {
// Frame pieces in code page 437: corners top-left, top-right, bottom-left, bottom-right,
// then the horizontal and vertical edges.
struct Frame {
    uint8_t tl, tr, bl, br, h, v;
};
constexpr Frame FRAME_DOUBLE = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr Frame FRAME_SINGLE = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
enum { STYLE_DOUBLE = 0, STYLE_NONE = 2 };

[[noreturn]] void out_of_memory() {
    pc_console_puts("Not enough memory to open window\n");
    pc_exit(1);
}
}  // namespace

void scr_draw_box(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t style, int16_t attr) {
    const Frame& f = style == STYLE_DOUBLE ? FRAME_DOUBLE : FRAME_SINGLE;
    scr_fill_one(top, left, f.tl, attr);
    scr_fill(top, (int16_t)(left + 1), top, (int16_t)(right - 1), f.h, attr);
    scr_fill_one(top, right, f.tr, attr);
    scr_fill((int16_t)(top + 1), left, (int16_t)(bottom - 1), left, f.v, attr);
    scr_fill((int16_t)(top + 1), right, (int16_t)(bottom - 1), right, f.v, attr);
    scr_fill_one(bottom, left, f.bl, attr);
    scr_fill(bottom, (int16_t)(left + 1), bottom, (int16_t)(right - 1), f.h, attr);
    scr_fill_one(bottom, right, f.br, attr);
}

void scr_win_draw(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr, int16_t style) {
    scr_fill(top, left, bottom, right, ' ', attr);
    if ((style & 3) != STYLE_NONE) scr_draw_box(top, left, bottom, right, (int16_t)(style & 3), attr);
}

ScrWindow* scr_win_open(int16_t top, int16_t left, int16_t bottom, int16_t right, int attr_arg, ...) {
    int16_t attr = (int16_t)attr_arg;
    ScrWindow* w = static_cast<ScrWindow*>(std::calloc(1, sizeof(ScrWindow)));
    if (!w) out_of_memory();
    w->top = top;
    w->left = left;
    w->bottom = bottom;
    w->right = right;
    w->attr = attr;
    if (attr != 0) {
        va_list ap;
        va_start(ap, attr_arg);
        w->style = (int16_t)va_arg(ap, int);
        va_end(ap);
    }
    w->saved = static_cast<uint8_t*>(std::malloc((size_t)(bottom - top + 1) * (size_t)(right - left + 1) * 2));
    if (!w->saved) {
        std::free(w);
        out_of_memory();
    }
    scr_save(top, left, bottom, right, w->saved);
    if (attr != 0) scr_win_draw(top, left, bottom, right, attr, w->style);
    w->cursor_row = scr_cursor_row();
    w->cursor_col = scr_cursor_col();
    w->cursor_visible = scr_cursor_visible();
    if (w->cursor_visible) scr_cursor_off();
    scr_cursor_move(top, left);
    return w;
}

ScrWindow* scr_win_close(ScrWindow* w) {
    if (!w) return nullptr;
    scr_restore(w->top, w->left, w->bottom, w->right, w->saved);
    scr_cursor_move(w->cursor_row, w->cursor_col);
    if (w->cursor_visible) scr_cursor_on();
    std::free(w->saved);
    std::free(w);
    return nullptr;
}
