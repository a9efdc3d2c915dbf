// PC text attributes to curses: the colour order, bright as a colour or as bold, bit 7 as
// blink, the colour pairs, and the monochrome adapter's attributes.
#include "host/attr.h"

#define NCURSES_WIDECHAR 1
#include <ncurses.h>

namespace {
// PC colour order (blue before red) to the ANSI order curses numbers its colours in.
const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
}  // namespace

HostCellStyle host_attr_style(uint8_t attr, int colors) {
    HostCellStyle st;
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    st.blink = (attr & 0x80) != 0;  // the BIOS leaves bit 7 as blink, not bright background
    st.bg = pc_to_curses[bg];
    if (colors >= 16) {
        st.fg = (short)(pc_to_curses[fg & 7] + (fg & 8));
        st.bold = false;
    } else {
        st.fg = pc_to_curses[fg & 7];
        st.bold = (fg & 8) != 0;
    }
    return st;
}

// With 8 colours the 64 pairs a terminal like xterm offers hold every combination.
short host_color_pair(int fg, int bg, int colors) {
    if (colors >= 16) return (short)(fg == 7 && bg == 0 ? 0 : 1 + bg * 16 + fg);
    return (short)((bg * 8 + (fg & 7)) ^ 7);
}

HostCellLook host_cell_look(uint8_t attr, int colors, bool mono_adapter) {
    HostCellLook lk{};
    if (mono_adapter) {
        // The monochrome adapter's attributes: 70h reverse, 00h/08h invisible, xxxx x001
        // underlined, bit 3 bright, bit 7 blink.
        if ((attr & 0x77) == 0x70)
            lk.reverse = true;
        else if ((attr & 0x77) == 0)
            lk.hidden = true;
        else if ((attr & 0x07) == 0x01)
            lk.underline = true;
        lk.bold = (attr & 0x08) != 0;
        lk.blink = (attr & 0x80) != 0;
        if (colors) lk.pair = host_color_pair(colors >= 16 && (attr & 0x08) ? 15 : 7, 0, colors);
    } else if (colors) {
        HostCellStyle st = host_attr_style(attr, colors);
        int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
        lk.pair = host_color_pair(fg, bg, colors);
        lk.bold = st.bold;
        lk.blink = st.blink;
    } else {
        lk.reverse = (attr & 0x70) != 0;
        lk.bold = (attr & 0x08) != 0;
        lk.blink = (attr & 0x80) != 0;
    }
    return lk;
}
