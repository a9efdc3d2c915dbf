// The video adapter (VGA, EGA, CGA or MDA, as the machine is configured) in its text modes:
// the CGA status and mode control ports, the BIOS video data, and the int 10h services
// the door and DOS use (mode, page, cursor, scrolling, character output, EGA information).
#include "pc/video.h"

#include <cstring>

#include "pc/pc.h"

namespace {
enum {
    MODE_CO40 = 0x01,
    MODE_BW80 = 0x02,
    MODE_CO80 = 0x03,
    MODE_MONO = 0x07,
    ROWS = 25,
    BDA_EQUIPMENT = 0x10,   // word: bits 4-5 initial video mode
    BDA_PAGE_SIZE = 0x4C,   // word: bytes per display page
    BDA_PAGE_START = 0x4E,  // word: offset of the active page in the text buffer
    BDA_ACTIVE_PAGE = 0x62, // byte
    BDA_CRTC_PORT = 0x63,   // word: 3D4h colour, 3B4h mono
    BDA_CGA_PALETTE = 0x66, // byte: value last written to the colour select register
    BDA_ROWS = 0x84,        // byte: rows - 1 (EGA and later)
    BDA_CHAR_HEIGHT = 0x85, // word: scan lines per character (EGA and later)
    EGA_MEMORY_256K = 0x03, // int 10h 12h BL: installed memory code
    EGA_SWITCHES_COLOR = 0x09, // int 10h 12h CL: enhanced colour display
    EGA_SWITCHES_MONO = 0x0B,  // int 10h 12h CL: monochrome display
    STATUS_PHASES = 8,      // reads in one modelled frame of the status register
};

struct Video {
    uint8_t status_phase;   // advances on each read of 3DAh
    uint8_t mode_control;   // last value written to 3D8h
    uint8_t blank_due;      // display pages the last mode set has yet to clear (bit n: page n)
    int log_count;
    VideoPortAccess log[VIDEO_LOG_MAX];  // entries up to log_count hold something
};
Video vid;

// Mode control register values the BIOS programs for each text mode (80x25, colour burst,
// video enable, blink): what it also keeps at 0040:0065.
uint8_t mode_control_value(uint8_t mode) {
    switch (mode) {
    case 0x00: return 0x2C;
    case 0x01: return 0x28;
    case 0x02: return 0x2D;
    default: return 0x29;  // 3 and 7
    }
}

bool is_ega_class() { return pc_config.adapter == PC_ADAPTER_VGA || pc_config.adapter == PC_ADAPTER_EGA; }
uint8_t cur_mode() { return pc_peekb(BDA_SEG, BDA_VIDEO_MODE); }
uint16_t cur_cols() { return pc_peek(BDA_SEG, BDA_VIDEO_COLS); }
int page_count() {
    if (pc_config.adapter == PC_ADAPTER_MDA) return 1;
    if (pc_config.adapter == PC_ADAPTER_CGA && cur_cols() == 80) return 4;
    return 8;
}

void log_access(uint16_t port, uint8_t value, bool write) {
    if (vid.log_count < VIDEO_LOG_MAX) vid.log[vid.log_count] = VideoPortAccess{port, value, write, pc_interrupts_enabled()};
    if (vid.log_count < 0x7FFFFFFF) vid.log_count++;
}

// The status register as a frame goes by: display enable toggles with every read, and the
// last quarter of the frame is vertical retrace (when the display is also off), so that
// both kinds of wait loop end within a few reads.
uint8_t port_in(void*, uint16_t port) {
    uint8_t v = 0xFF;
    if (port == VIDEO_PORT_STATUS) {
        uint8_t p = vid.status_phase;
        vid.status_phase = (uint8_t)((p + 1) % STATUS_PHASES);
        bool vretrace = p >= STATUS_PHASES - 2;
        v = (uint8_t)(((p & 1) || vretrace ? VIDEO_STATUS_RETRACE : 0) | (vretrace ? VIDEO_STATUS_VRETRACE : 0));
    }
    log_access(port, v, false);
    return v;
}

void port_out(void*, uint16_t port, uint8_t value) {
    if (port == VIDEO_PORT_MODE) vid.mode_control = value;
    log_access(port, value, true);
}

// The cell (row, col) of a page, as a byte offset in the text buffer.
uint16_t cell_offset(int page, int row, int col) {
    return (uint16_t)(page * pc_peek(BDA_SEG, BDA_PAGE_SIZE) + (row * cur_cols() + col) * 2);
}

// Blanks the text buffer from byte `from`, `size` bytes, in light grey on black.
void blank(size_t from, size_t size) {
    uint8_t* p = MK_FP(video_segment(), 0);
    for (size_t i = from; i < from + size; i += 2) {
        p[i] = ' ';
        p[i + 1] = 0x07;
    }
}

// A mode set clears the whole text buffer. The pages past the first are cleared when a
// service first reaches them instead, so that a program that shows page 0 only keeps the
// rest of video memory out of its resident set.
inline void page_in_use(int page) {
    if (vid.blank_due & (1u << page)) {
        vid.blank_due = (uint8_t)(vid.blank_due & ~(1u << page));
        blank((size_t)page * pc_peek(BDA_SEG, BDA_PAGE_SIZE), pc_peek(BDA_SEG, BDA_PAGE_SIZE));
    }
}

// The pages that bytes [from, from + n) of the text buffer reach (offsets wrap at 64 KB).
void pages_in_use(uint32_t from, uint32_t n) {
    uint32_t size = pc_peek(BDA_SEG, BDA_PAGE_SIZE);
    for (int p = 0; p < 8 && vid.blank_due; p++) {
        uint32_t start = (uint32_t)p * size;
        // The run, and its part past the wrap.
        bool hit = n >= 0x10000 || (from + n > start && from < start + size) ||
                   (from + n > start + 0x10000 && from < start + 0x10000 + size);
        if (hit) page_in_use(p);
    }
}

uint8_t* cell(int page, int row, int col) {
    page_in_use(page);
    return MK_FP(video_segment(), cell_offset(page, row, col));
}

uint16_t cursor(int page) { return pc_peek(BDA_SEG, (uint16_t)(BDA_CURSOR_POS + page * 2)); }
void set_cursor(int page, int row, int col) {
    pc_poke(BDA_SEG, (uint16_t)(BDA_CURSOR_POS + page * 2), (uint16_t)((row & 0xFF) << 8 | (col & 0xFF)));
}

// Clears the text buffer to blanks in light grey on black: the first page now, the other
// display pages when first used (page_in_use), what lies beyond them now.
void clear_buffer() {
    size_t size = pc_config.adapter == PC_ADAPTER_MDA ? 0x1000 : pc_config.adapter == PC_ADAPTER_CGA ? 0x4000 : 0x8000;
    size_t page = pc_peek(BDA_SEG, BDA_PAGE_SIZE), pages = (size_t)page_count();
    if (page * pages > size) pages = size / page;
    vid.blank_due = (uint8_t)(((1u << pages) - 1) & ~1u);
    blank(0, page);
    blank(page * pages, size - page * pages);
}

// Sets a text mode as the BIOS does: video data, cursor, page 0, a cleared screen (unless
// an EGA or VGA is asked to keep the buffer with bit 7). The model has text modes only;
// a monochrome adapter runs mode 7 whatever is asked, the colour adapters modes 0-3 and
// (EGA/VGA) 7. Other modes are refused and leave everything as it was.
void set_mode(uint8_t al) {
    bool keep = is_ega_class() && (al & 0x80);
    uint8_t mode = is_ega_class() ? (uint8_t)(al & 0x7F) : al;
    if (pc_config.adapter == PC_ADAPTER_MDA)
        mode = MODE_MONO;
    else if (mode == MODE_MONO ? !is_ega_class() : mode > MODE_CO80)
        return;
    bool mono = mode == MODE_MONO;
    uint16_t cols = mode <= MODE_CO40 ? 40 : 80;
    pc_pokeb(BDA_SEG, BDA_VIDEO_MODE, mode);
    pc_poke(BDA_SEG, BDA_VIDEO_COLS, cols);
    pc_poke(BDA_SEG, BDA_PAGE_SIZE, cols == 40 ? 0x800 : 0x1000);
    pc_poke(BDA_SEG, BDA_PAGE_START, 0);
    for (int p = 0; p < 8; p++) set_cursor(p, 0, 0);
    pc_poke(BDA_SEG, BDA_CURSOR_SHAPE, mono ? 0x0B0C : 0x0607);
    pc_pokeb(BDA_SEG, BDA_ACTIVE_PAGE, 0);
    pc_poke(BDA_SEG, BDA_CRTC_PORT, mono ? 0x3B4 : 0x3D4);
    pc_pokeb(BDA_SEG, BDA_CRT_MODE, mode_control_value(mode));
    pc_pokeb(BDA_SEG, BDA_CGA_PALETTE, 0x30);
    if (is_ega_class()) {
        pc_pokeb(BDA_SEG, BDA_ROWS, ROWS - 1);
        pc_poke(BDA_SEG, BDA_CHAR_HEIGHT, pc_config.adapter == PC_ADAPTER_VGA ? 16 : 14);
    }
    if (pc_config.adapter == PC_ADAPTER_CGA) outp(VIDEO_PORT_MODE, mode_control_value(mode));
    if (!keep) clear_buffer();
}

// Scrolls the window (top, left)-(bottom, right) of a page up or down by `lines` rows,
// filling the rows that open with blanks in attr; 0 lines (or more than the window has)
// blanks the whole window.
void scroll(int page, int top, int left, int bottom, int right, int lines, uint8_t attr, bool up) {
    int cols = cur_cols();
    if (right >= cols) right = cols - 1;
    if (bottom >= ROWS) bottom = ROWS - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    size_t width = (size_t)(right - left + 1) * 2;
    for (int i = 0; i < height - lines; i++) {
        int to = up ? top + i : bottom - i;
        int from = up ? to + lines : to - lines;
        std::memmove(cell(page, to, left), cell(page, from, left), width);
    }
    for (int i = 0; i < lines; i++) {
        uint8_t* p = cell(page, up ? bottom - i : top + i, left);
        for (size_t k = 0; k < width; k += 2) {
            p[k] = ' ';
            p[k + 1] = attr;
        }
    }
}

// Teletype output on the active page: BEL sounds (nothing is drawn), BS moves left within
// the row, CR and LF move the cursor, anything else is drawn in the cell's own attribute;
// the line wraps at the last column and the whole screen scrolls up from the last row,
// the new row taking the attribute found at the cursor.
void teletype(uint8_t ch) {
    int page = pc_peekb(BDA_SEG, BDA_ACTIVE_PAGE) & 7;
    uint16_t pos = cursor(page);
    int row = pos >> 8, col = pos & 0xFF;
    int cols = cur_cols();
    switch (ch) {
    case 0x07: return;
    case 0x08:
        if (col > 0) col--;
        break;
    case 0x0A: row++; break;
    case 0x0D: col = 0; break;
    default:
        *cell(page, row, col) = ch;
        if (++col >= cols) {
            col = 0;
            row++;
        }
        break;
    }
    if (row >= ROWS) {
        row = ROWS - 1;
        scroll(page, 0, 0, ROWS - 1, cols - 1, 1, cell(page, row, col)[1], true);
    }
    set_cursor(page, row, col);
}

void int10(PcRegs* r) {
    switch (r->h.ah) {
    case 0x00:
        set_mode(r->h.al);
        break;
    case 0x01:  // cursor shape: CH start line (bit 5: hidden), CL end line
        pc_poke(BDA_SEG, BDA_CURSOR_SHAPE, r->x.cx);
        break;
    case 0x02:
        set_cursor(r->h.bh & 7, r->h.dh, r->h.dl);
        break;
    case 0x03:
        r->x.dx = cursor(r->h.bh & 7);
        r->x.cx = pc_peek(BDA_SEG, BDA_CURSOR_SHAPE);
        return;
    case 0x05:
        if (r->h.al < page_count()) {
            page_in_use(r->h.al);
            pc_pokeb(BDA_SEG, BDA_ACTIVE_PAGE, r->h.al);
            pc_poke(BDA_SEG, BDA_PAGE_START, (uint16_t)(r->h.al * pc_peek(BDA_SEG, BDA_PAGE_SIZE)));
        }
        break;
    case 0x06:
    case 0x07:
        scroll(pc_peekb(BDA_SEG, BDA_ACTIVE_PAGE) & 7, r->h.ch, r->h.cl, r->h.dh, r->h.dl, r->h.al, r->h.bh,
               r->h.ah == 0x06);
        break;
    case 0x08: {  // character and attribute at the cursor of page BH
        int page = r->h.bh & 7;
        uint16_t pos = cursor(page);
        uint8_t* p = cell(page, pos >> 8, pos & 0xFF);
        r->h.al = p[0];
        r->h.ah = p[1];
        return;
    }
    case 0x09:    // AL in attribute BL, CX times from the cursor; the cursor stays
    case 0x0A: {  // AL only, CX times
        int page = r->h.bh & 7;
        pages_in_use(cell_offset(page, cursor(page) >> 8, cursor(page) & 0xFF), 2u * r->x.cx);
        uint16_t pos = cursor(page);
        uint16_t off = cell_offset(page, pos >> 8, pos & 0xFF);
        uint8_t* seg = MK_FP(video_segment(), 0);
        for (unsigned i = 0; i < r->x.cx; i++, off = (uint16_t)(off + 2)) {
            seg[off] = r->h.al;
            if (r->h.ah == 0x09) seg[(uint16_t)(off + 1)] = r->h.bl;
        }
        break;
    }
    case 0x0E:
        teletype(r->h.al);
        break;
    case 0x0F:
        r->h.al = cur_mode();
        r->h.ah = (uint8_t)cur_cols();
        r->h.bh = pc_peekb(BDA_SEG, BDA_ACTIVE_PAGE);
        return;
    case 0x12:
        // EGA information: only an EGA or VGA answers; other adapters leave BL at 10h,
        // which is how programs tell them apart.
        if (r->h.bl == 0x10 && is_ega_class()) {
            bool mono = cur_mode() == MODE_MONO;
            r->h.bh = mono ? 1 : 0;
            r->h.bl = EGA_MEMORY_256K;
            r->h.ch = 0;
            r->h.cl = mono ? EGA_SWITCHES_MONO : EGA_SWITCHES_COLOR;
        }
        return;
    default:
        return;
    }
    // Everything that changes the screen or the cursor is output, not a polling loop.
    pc_idle_activity();
}
}  // namespace

void video_log_clear(void) { vid.log_count = 0; }
int video_log_count(void) { return vid.log_count; }
const VideoPortAccess* video_log_at(int i) {
    return i >= 0 && i < vid.log_count && i < VIDEO_LOG_MAX ? &vid.log[i] : nullptr;
}
uint8_t video_mode_control(void) { return vid.mode_control; }
uint16_t video_segment(void) { return cur_mode() == MODE_MONO ? 0xB000 : 0xB800; }

void video_init(void) {
    vid.status_phase = 0;  // the log is not cleared: only entries below its count are read
    vid.mode_control = 0;
    vid.blank_due = 0;
    vid.log_count = 0;
    bool mda = pc_config.adapter == PC_ADAPTER_MDA;
    if (!mda) pc_port_register(VIDEO_PORT_MODE, VIDEO_PORT_STATUS - VIDEO_PORT_MODE + 1, port_in, port_out, nullptr);
    // Equipment word bits 4-5: 10b 80x25 colour, 11b monochrome.
    uint16_t eq = pc_peek(BDA_SEG, BDA_EQUIPMENT);
    pc_poke(BDA_SEG, BDA_EQUIPMENT, (uint16_t)((eq & ~0x30) | (mda ? 0x30 : 0x20)));
    set_mode(mda ? MODE_MONO : MODE_CO80);
    video_log_clear();
    pc_setvect(0x10, pc_service_install(int10, nullptr, 0));
}
