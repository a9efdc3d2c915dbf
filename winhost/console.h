// The sysop's console on Windows: video memory drawn in the console window (80 x 25 cells,
// the PC's attributes), the window's keys turned into BIOS key words, DOS standard output
// and input, and Alt+D's shell (%COMSPEC%); or, headless, DOS output on stderr.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// n cells of video memory (character and attribute bytes) as console cells: the character
// in Unicode from code page 437, the PC attribute as the console's, which has the same bits;
// blink: the blink bit is blinking (the CRT mode byte says so), shown steady; mono: the
// monochrome adapter's attributes (normal, bright, reverse, invisible) in grey and white.
void winhost_cells(const uint8_t* v, size_t n, bool blink, bool mono, CHAR_INFO* cells);

// Takes the console window over (before pc_boot): false when the process has none.
bool winhost_console_open(char* err, size_t err_size);
// Fills pc_console (before pc_boot) and registers the console's device (after).
void winhost_console_bind(void);
void winhost_console_attach(void);
// Gives the window back as it was; after a start-up failure what DOS wrote to standard
// error is shown there again.
void winhost_console_close(int exit_code);
bool winhost_console_active(void);

// Takes key presses from `read` (the console's input; it fills up to `max` input records
// and gives their number, 0 when none waits) into the BIOS keyboard buffer. Presses the
// full buffer has no room for are kept, and nothing more is read until they have gone in:
// true while some are kept.
typedef DWORD (*WinhostInputRead)(INPUT_RECORD* recs, DWORD max);
bool winhost_take_keys(WinhostInputRead read);
