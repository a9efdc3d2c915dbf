// The sysop's console on Windows: video memory drawn in the console window (80 x 25 cells,
// the PC's attributes), the window's keys turned into BIOS key words, DOS standard output
// and input, and Alt+D's shell (%COMSPEC%); or, headless, DOS output on stderr.
#pragma once
#include <cstddef>

// Takes the console window over (before pc_boot): false when the process has none.
bool winhost_console_open(char* err, size_t err_size);
// Fills pc_console (before pc_boot) and registers the console's device (after).
void winhost_console_bind(void);
void winhost_console_attach(void);
// Gives the window back as it was; after a start-up failure what DOS wrote to standard
// error is shown there again.
void winhost_console_close(int exit_code);
bool winhost_console_active(void);
