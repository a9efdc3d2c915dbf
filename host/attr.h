// PC text attributes as a terminal draws them with curses: colour numbers and pairs,
// bright, blink, and the monochrome adapter's reverse, underline and invisible cells.
#pragma once
#include <cstdint>

// How a colour attribute is drawn: curses colour numbers, bold and blink.
struct HostCellStyle {
    short fg, bg;   // curses colours (COLOR_BLACK ...; 8-15 bright where 16 exist)
    bool bold;      // bright foreground drawn as bold (8-colour terminals)
    bool blink;
};
HostCellStyle host_attr_style(uint8_t attr, int colors);

// The colour pair of a PC foreground (0-15) and background (0-7) on a terminal with
// `colors` colours (16 or 8). Pair 0 is light grey on black.
short host_color_pair(int fg, int bg, int colors);

// Everything about a cell's look: its colour pair and the curses attributes, for a colour
// adapter or the monochrome one, on a terminal with 16, 8 or no (0) colours.
struct HostCellLook {
    short pair;      // host_color_pair; 0 without colours
    bool reverse, underline, bold, blink;
    bool hidden;     // drawn as a blank (the monochrome adapter's invisible attributes)
};
HostCellLook host_cell_look(uint8_t attr, int colors, bool mono_adapter);
