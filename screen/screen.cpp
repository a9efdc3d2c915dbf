// The local text screen: adapter detection, fills, saves, restores and moves of rectangles
// straight in video memory (with the CGA's retrace discipline), string output, the cursor
// and keyboard through the BIOS, and the teletype writer of the door window (rows 1-23).
#include "screen/screen.h"

#include <cstring>

#include "pc/pc.h"

uint16_t scr_video_seg = 0xB800;
bool scr_snow_check = false;
int16_t scr_cursor_start = -1, scr_cursor_end = -1;
int16_t scr_fg = 7, scr_bg = 0;

namespace {
enum {
    CGA_STATUS = 0x3DA,       // CRT status register
    CGA_MODE = 0x3D8,         // mode control register
    STATUS_RETRACE = 0x01,    // display enable off (horizontal or vertical retrace)
    STATUS_VRETRACE = 0x08,   // vertical retrace
    CGA_MODE_VIDEO_OFF = 0x25, // 80x25 text, blink, video signal off
    ROW_BYTES = 160,
    WINDOW_LAST_ROW = 23,     // the door window is rows 1-23
    LAST_COL = 80,
    CURSOR_HIDDEN = 0x2000,   // start line with bit 5 set: no cursor
};

// Byte offset of the 1-based cell (row, col). Offsets wrap within the segment as on the
// 8086, so an address never leaves the 64 KiB the segment reaches.
inline uint16_t cell_off(int row, int col) { return (uint16_t)((row - 1) * ROW_BYTES + (col - 1) * 2); }
inline uint8_t* cell_ptr(int row, int col) { return MK_FP(scr_video_seg, cell_off(row, col)); }

// Before a block transfer on a CGA: wait for vertical retrace, then switch the display off
// so that the transfer causes no snow however long it takes.
void block_begin() {
    if (!scr_snow_check) return;
    while (!(inp(CGA_STATUS) & STATUS_VRETRACE)) {
    }
    outp(CGA_MODE, CGA_MODE_VIDEO_OFF);
}

// After it: the mode the BIOS set switches the display on again.
void block_end() {
    if (scr_snow_check) outp(CGA_MODE, pc_peekb(BDA_SEG, BDA_CRT_MODE));
}

// A single-cell access on a CGA waits for the start of the next retrace with interrupts
// off, so that the write lands while the beam is away.
void cell_begin() {
    if (!scr_snow_check) return;
    pc_disable();
    while (inp(CGA_STATUS) & STATUS_RETRACE) {
    }
    while (!(inp(CGA_STATUS) & STATUS_RETRACE)) {
    }
}

void cell_end() {
    if (scr_snow_check) pc_enable();
}

// n cells of glyphs s in one attribute, where the glyphs are not the cells themselves.
inline void put_cells(uint8_t* __restrict p, const uint8_t* __restrict s, size_t n, uint8_t attr) {
    for (size_t i = 0; i < n; i++) {
        p[2 * i] = s[i];
        p[2 * i + 1] = attr;
    }
}

inline void bios_set_cursor(int row, int col) {
    PcRegs r{};
    r.h.ah = 0x02;
    r.h.dh = (uint8_t)(row - 1);
    r.h.dl = (uint8_t)(col - 1);
    pc_int(0x10, &r);
}

// The page 0 cursor as the BIOS keeps it in its data area (what int 10h, AH=03h reports in
// DX): read there directly, as it is for every character written.
inline uint16_t bios_cursor_pos() { return pc_peek(BDA_SEG, BDA_CURSOR_POS); }

inline PcRegs bios_get_cursor() {
    PcRegs r{};
    r.h.ah = 0x03;
    pc_int(0x10, &r);
    return r;
}

int bios_video_mode() {
    PcRegs r{};
    r.h.ah = 0x0F;
    pc_int(0x10, &r);
    return r.h.al;
}

void bios_cursor_shape(uint16_t cx) {
    PcRegs r{};
    r.h.ah = 0x01;
    r.x.cx = cx;
    pc_int(0x10, &r);
}

// Keeps the BIOS cursor shape the first time the cursor is shown or hidden.
void save_cursor_shape() {
    if (scr_cursor_start != -1 || scr_cursor_end != -1) return;
    PcRegs r = bios_get_cursor();
    scr_cursor_start = r.h.ch;
    scr_cursor_end = r.h.cl;
}
}  // namespace

void scr_init(void) {
    // The library's start state, so that a machine booted again starts clean.
    scr_video_seg = 0xB800;
    scr_snow_check = false;
    scr_cursor_start = scr_cursor_end = -1;
    scr_fg = 7;
    scr_bg = 0;

    int mode = bios_video_mode();
    if (mode != 2 && mode != 3 && mode != 7) {
        PcRegs r{};
        r.x.ax = 0x0003;
        pc_int(0x10, &r);
    }
    PcRegs r{};
    r.x.ax = 0x0500;
    pc_int(0x10, &r);

    r = PcRegs{};
    r.h.ah = 0x12;
    r.h.bl = 0x10;
    pc_int(0x10, &r);
    mode = bios_video_mode();
    if (r.h.bl == 0x10) {
        if (mode == 7)
            scr_video_seg = 0xB000;
        else
            scr_snow_check = true;
    } else if (mode == 7) {
        // An EGA or VGA in monochrome mode shows its text at B000h too.
        scr_video_seg = 0xB000;
    }
}

void scr_fill(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t ch, int16_t attr) {
    int width = right - left + 1;
    if (width <= 0) return;
    uint8_t c = (uint8_t)ch, a = (uint8_t)attr;
    block_begin();
    for (int row = top; row <= bottom; row++) {
        uint8_t* p = cell_ptr(row, left);
        for (int i = 0; i < width; i++) {
            p[2 * i] = c;
            p[2 * i + 1] = a;
        }
    }
    block_end();
}

void scr_fill_one(int16_t row, int16_t col, int16_t ch, int16_t attr) {
    uint8_t* p = cell_ptr(row, col);
    cell_begin();
    p[0] = (uint8_t)ch;
    p[1] = (uint8_t)attr;
    cell_end();
}

void scr_save(int16_t top, int16_t left, int16_t bottom, int16_t right, uint8_t* buf) {
    int width = right - left + 1;
    if (width <= 0) return;
    size_t bytes = (size_t)width * 2;
    block_begin();
    for (int row = top; row <= bottom; row++, buf += bytes) std::memcpy(buf, cell_ptr(row, left), bytes);
    block_end();
}

void scr_restore(int16_t top, int16_t left, int16_t bottom, int16_t right, const uint8_t* buf) {
    int width = right - left + 1;
    if (width <= 0) return;
    size_t bytes = (size_t)width * 2;
    block_begin();
    for (int row = top; row <= bottom; row++, buf += bytes) std::memcpy(cell_ptr(row, left), buf, bytes);
    block_end();
}

void scr_move(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t to_row, int16_t to_col) {
    int width = right - left + 1;
    if (width <= 0 || bottom < top) return;
    size_t bytes = (size_t)width * 2;
    int shift = to_row - top;
    block_begin();
    // Whole rows to whole rows form one stretch of memory each: one move (a scroll of the
    // door window is one), unless a stretch runs past the segment's end.
    uint32_t span = (uint32_t)(bottom - top + 1) * ROW_BYTES;
    if (left == 1 && right == LAST_COL && to_col == 1 && (uint32_t)cell_off(top, 1) + span <= 0x10000u &&
        (uint32_t)cell_off(to_row, 1) + span <= 0x10000u && top >= 1 && to_row >= 1) {
        std::memmove(cell_ptr(to_row, 1), cell_ptr(top, 1), span);
        block_end();
        return;
    }
    // Rows run bottom-up when the destination lies further on in memory, so that no
    // source row is overwritten before it is copied; memmove handles a row that overlaps
    // itself in either direction.
    if (cell_off(to_row, to_col) > cell_off(top, left)) {
        for (int row = bottom; row >= top; row--)
            std::memmove(cell_ptr(row + shift, to_col), cell_ptr(row, left), bytes);
    } else {
        for (int row = top; row <= bottom; row++)
            std::memmove(cell_ptr(row + shift, to_col), cell_ptr(row, left), bytes);
    }
    block_end();
}

void scr_out_str(int16_t row, int16_t col, const char* s) {
    uint16_t off = cell_off(row, col);
    uint8_t* seg = MK_FP(scr_video_seg, 0);
    for (; *s; s++, off = (uint16_t)(off + 2)) {
        cell_begin();
        seg[off] = (uint8_t)*s;
        cell_end();
    }
}

void scr_center(int16_t row, int16_t col, const char* s) {
    scr_out_str(row, (int16_t)(col - (long)(std::strlen(s) / 2)), s);
}

int16_t scr_key_ready(void) {
    PcRegs r{};
    r.h.ah = 0x01;
    pc_int(0x16, &r);
    return (r.x.flags & 0x40) ? 0 : 1;  // ZF set: nothing waits
}

int16_t scr_get_key(void) {
    while (!scr_key_ready()) {
    }
    PcRegs r{};
    r.h.ah = 0x00;
    pc_int(0x16, &r);
    return r.h.al ? (int16_t)r.h.al : (int16_t)(256 + r.h.ah);
}

void scr_cursor_move(int16_t row, int16_t col) { bios_set_cursor(row, col); }

int16_t scr_cursor_row(void) { return (int16_t)((bios_cursor_pos() >> 8) + 1); }
int16_t scr_cursor_col(void) { return (int16_t)((bios_cursor_pos() & 0xFF) + 1); }

void scr_cursor_off(void) {
    save_cursor_shape();
    bios_cursor_shape(CURSOR_HIDDEN);
}

void scr_cursor_on(void) {
    save_cursor_shape();
    bios_cursor_shape((uint16_t)((uint8_t)scr_cursor_start << 8 | (uint8_t)scr_cursor_end));
}

void scr_cursor_shape(int16_t start, int16_t end) {
    scr_cursor_start = start;
    scr_cursor_end = end;
    scr_cursor_on();
}

int16_t scr_cursor_visible(void) { return bios_get_cursor().h.ch < 32 ? 1 : 0; }

int16_t scr_is_color(void) {
    int mode = bios_video_mode();
    return mode == 0 || mode == 2 || mode == 7 ? 0 : 1;
}

int16_t scr_putc(int16_t ch) {
    uint16_t pos = bios_cursor_pos();
    int row = (pos >> 8) + 1, col = (pos & 0xFF) + 1;
    bool scroll = false;
    switch (ch) {
    case 8:
        if (col > 1) {
            col--;
        } else if (row > 1) {
            row--;
            col = LAST_COL;
        } else {
            return ch;
        }
        break;
    case 10:
        if (row == WINDOW_LAST_ROW)
            scroll = true;
        else
            row++;
        break;
    case 13:
        col = 1;
        break;
    default:
        scr_fill_one((int16_t)row, (int16_t)col, (int16_t)(ch & 0xFF), (int16_t)(scr_bg * 16 + scr_fg));
        if (col == LAST_COL) {  // wrap: CR, then LF (scrolling on the window's last row)
            col = 1;
            if (row == WINDOW_LAST_ROW)
                scroll = true;
            else
                row++;
        } else {
            col++;
        }
        break;
    }
    if (scroll) {
        scr_move(2, 1, WINDOW_LAST_ROW, LAST_COL, 1, 1);
        scr_fill(WINDOW_LAST_ROW, 1, WINDOW_LAST_ROW, LAST_COL, ' ', 7);
    }
    bios_set_cursor(row, col);
    return ch;
}

void scr_put_glyphs(const uint8_t* s, size_t n) {
    if (n == 0) return;
    uint16_t pos = bios_cursor_pos();
    int16_t row = (int16_t)((pos >> 8) + 1), col = (int16_t)((pos & 0xFF) + 1);
    scr_put_glyphs_at(&row, &col, s, n);
    bios_set_cursor(row, col);
}

void scr_put_glyphs_at(int16_t* at_row, int16_t* at_col, const uint8_t* s, size_t n) {
    int row = *at_row, col = *at_col;
    if (col > LAST_COL) {  // a cursor set past the row's end runs on without wrapping
        bios_set_cursor(row, col);
        for (size_t i = 0; i < n; i++) scr_putc(s[i]);
        *at_row = scr_cursor_row();
        *at_col = scr_cursor_col();
        return;
    }
    uint8_t attr = (uint8_t)(scr_bg * 16 + scr_fg);
    while (n > 0) {
        // The part of the run that fits on this row, written straight into its cells.
        size_t k = (size_t)(LAST_COL - col + 1);
        if (k > n) k = n;
        if (scr_snow_check) {
            for (size_t i = 0; i < k; i++) scr_fill_one((int16_t)row, (int16_t)(col + i), s[i], attr);
        } else {
            uint16_t off = cell_off(row, col);
            uint8_t* p = MK_FP(scr_video_seg, off);
            if (off + 2 * k <= 0x10000u && (s + k <= p || p + 2 * k <= s)) {  // within the segment, apart
                put_cells(p, s, k, attr);
            } else {
                uint8_t* seg = MK_FP(scr_video_seg, 0);
                for (size_t i = 0; i < k; i++, off = (uint16_t)(off + 2)) {
                    seg[off] = s[i];
                    seg[(uint16_t)(off + 1)] = attr;
                }
            }
        }
        s += k;
        n -= k;
        col += (int)k;
        if (col - 1 >= LAST_COL) {  // the last glyph was in the last column: wrap
            col = 1;
            if (row == WINDOW_LAST_ROW) {
                scr_move(2, 1, WINDOW_LAST_ROW, LAST_COL, 1, 1);
                scr_fill(WINDOW_LAST_ROW, 1, WINDOW_LAST_ROW, LAST_COL, ' ', 7);
            } else {
                row++;
            }
        }
    }
    *at_row = (int16_t)row;
    *at_col = (int16_t)col;
}
