// The sysop's status bar on rows 24-25 (the caller, the door, the connection and the times,
// or a legend of the sysop keys) and the sysop's function keys, with the drop to DOS.
#include <cstdarg>
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace {
enum {
    BAR_ATTR = 112,  // black on light grey
    BAR_RIGHT = 80,
    KEY_ALT_D = 288,
    KEY_F6 = 320,
    KEY_F7 = 321,
    KEY_F9 = 323,
    KEY_F10 = 324,
    KEY_HOME = 327,
    DIR_MAX = 80,    // the remembered directory, drive letter included
};

// The bar's own state; door_status_reset puts it back to program start.
struct StatusState {
    int16_t help_shown;               // 1: the bar shows the key legend instead of the caller
    char text[256];                   // where the bar's formatted texts are built
    uint8_t shell_save[25 * 80 * 2];  // the whole screen while the sysop's shell runs
};
StatusState status;

// Writes s at (row, col) of the bar, cut at column 80 so that no text reaches past its
// row. Texts are characters only: they take the bar's attribute.
void bar_text(int16_t row, int16_t col, const char* s) {
    if (col < 1 || col > BAR_RIGHT) return;
    size_t room = (size_t)(BAR_RIGHT - col + 1);
    char cut[BAR_RIGHT + 1];
    if (std::strlen(s) > room) {
        std::memcpy(cut, s, room);
        cut[room] = 0;
        s = cut;
    }
    scr_out_str(row, col, s);
}

// The bar's formatted texts are built in status.text, then cut and written.
__attribute__((format(printf, 3, 4))) void bar_printf(int16_t row, int16_t col, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(status.text, sizeof status.text, fmt, ap);
    va_end(ap);
    bar_text(row, col, status.text);
}

void caller_info(void) {
    const DoorInfo& d = door_info;
    int16_t time_on = door_time_on();
    bar_text(24, 2, d.user_name);
    // Centred on column 40; a name of 80 characters loses its last one so that it still
    // starts on column 1.
    size_t name_len = std::strlen(d.door_name);
    if (name_len > BAR_RIGHT - 1) name_len = BAR_RIGHT - 1;
    if (name_len > 0) {
        char name[BAR_RIGHT];
        std::memcpy(name, d.door_name, name_len);
        name[name_len] = 0;
        bar_text(24, (int16_t)(40 - name_len / 2), name);
    }
    bar_printf(24, 66, "Time On  : %3d", time_on);
    bar_printf(25, 2, "Security Level: %d", d.security_level);
    bar_text(25, 33, "[HOME] For Help");
    if (d.baud_rate == 0)
        std::snprintf(status.text, sizeof status.text, "(LOCAL)");
    else
        std::snprintf(status.text, sizeof status.text, "(%ld%s)", (long)d.baud_rate, d.fossil == 1 ? "F" : "");
    bar_text(25, (int16_t)(55 - std::strlen(status.text) / 2), status.text);
    bar_printf(25, 66, "Time Left: %3d", d.minutes_left - time_on);
}

void key_legend(void) {
    bar_text(24, 2, "[F6] Take 5 Minutes");
    bar_text(24, 30, "[ALT]+[D] Drop To DOS");
    bar_text(24, 65, "[F9] Quit Door");
    bar_text(25, 2, "[F7] Give 5 Minutes");
    bar_text(25, 30, "[F10] Chat Mode");
}

// ---- DOS services for the shell. Their strings and buffers must lie in the machine's
// memory, as DOS reads them at DS:DX or DS:SI: they go through a transfer area in the
// program's own data segment.
enum : uint16_t { XFER_SEG = 0x1000, XFER_SIZE = 256 };

char* xfer(void) { return (char*)MK_FP(XFER_SEG, 0); }

void dos_call(PcRegs* r) { pc_int(0x21, r); }

// The current drive (0 = A) and directory as "C:\PATH" (int 21h 19h, 47h); the directory
// is left empty when DOS cannot name it.
int16_t dos_get_dir(char* dir, size_t size) {
    PcRegs r{};
    r.h.ah = 0x19;
    dos_call(&r);
    int16_t drive = r.h.al;
    dir[0] = 0;
    char* path = xfer();
    std::memset(path, 0, XFER_SIZE);
    r = PcRegs{};
    r.h.ah = 0x47;
    r.h.dl = 0;  // the default drive
    r.x.ds = XFER_SEG;
    r.x.si = 0;
    dos_call(&r);
    if (r.x.cflag) return drive;
    path[XFER_SIZE - 1] = 0;
    size_t n = std::strlen(path);
    if (n > size - 4) return drive;  // "C:\", the path and the NUL must fit
    dir[0] = (char)('A' + drive);
    dir[1] = ':';
    dir[2] = '\\';
    std::memcpy(dir + 3, path, n + 1);
    return drive;
}

void dos_set_drive(int16_t drive) {
    PcRegs r{};
    r.h.ah = 0x0E;
    r.h.dl = (uint8_t)drive;
    dos_call(&r);
}

// A directory that can no longer be selected is left as it is.
void dos_set_dir(const char* dir) {
    std::snprintf(xfer(), XFER_SIZE, "%s", dir);
    PcRegs r{};
    r.h.ah = 0x3B;
    r.x.ds = XFER_SEG;
    r.x.dx = 0;
    dos_call(&r);
}

// Runs COMMAND.COM (int 21h 4Bh, AL = 0: load and execute) with an empty command tail and
// waits for it. Its result is not examined.
void dos_exec_shell(void) {
    char* a = xfer();
    std::memset(a, 0, XFER_SIZE);
    std::memcpy(a, "COMMAND.COM", 12);
    // Parameter block at +16: environment segment (0: the parent's), command tail far
    // pointer, two FCB far pointers. The command tail at +64: length 0, then CR.
    uint8_t* block = (uint8_t*)a + 16;
    block[2] = 64;
    block[4] = (uint8_t)XFER_SEG, block[5] = (uint8_t)(XFER_SEG >> 8);
    a[64] = 0;
    a[65] = 13;
    PcRegs r{};
    r.x.ax = 0x4B00;
    r.x.ds = XFER_SEG;
    r.x.dx = 0;
    r.x.es = XFER_SEG;
    r.x.bx = 16;
    dos_call(&r);
}

void drop_to_dos(void) {
    int16_t fg = door_get_fg(), bg = door_get_bg();
    int16_t col = scr_cursor_col(), row = scr_cursor_row();
    scr_save(1, 1, 25, 80, status.shell_save);
    door_set_color(14, 0);
    door_printf("\nYour sysop has dropped to DOS.....\n");
    char dir[DIR_MAX + 1];
    int16_t drive = dos_get_dir(dir, sizeof dir);
    scr_fill(1, 1, 25, 80, 32, 7);
    scr_cursor_move(1, 1);
    pc_console_puts("Type EXIT to return to the door.....\n");
    dos_exec_shell();
    dos_set_drive(drive);
    if (dir[0]) dos_set_dir(dir);
    scr_restore(1, 1, 25, 80, status.shell_save);
    scr_cursor_move(row, col);
    door_clear_screen();

    // The caller gets the old screen back: the characters of rows 1-23 with a colour
    // change wherever the attribute changes. Row 23 stops at column 78 so that the
    // caller's screen does not scroll.
    char seq[82];
    int16_t last = 0;
    for (int r = 1; r <= 23; r++) {
        int cols = r == 23 ? 78 : 80;
        for (int c = 1; c <= cols; c++) {
            const uint8_t* cell = status.shell_save + ((r - 1) * 80 + (c - 1)) * 2;
            if (door_info.ansi && cell[1] != last) {
                last = cell[1];
                door_puts(color_to_ansi(last, seq));
            }
            door_putch(cell[0]);
        }
    }
    door_set_color(fg, bg);
    door_puts(" \b");
    door_goto_xy(col, row);
}
}  // namespace

void door_status_line(void) {
    scr_cursor_off();
    int16_t row = scr_cursor_row(), col = scr_cursor_col();
    scr_fill(24, 1, 25, 80, 32, BAR_ATTR);
    if (status.help_shown)
        key_legend();
    else
        caller_info();
    scr_cursor_move(row, col);
    scr_cursor_on();
}

int16_t door_sysop_key(void) {
    int16_t key = scr_get_key();
    if (key < 256) return key;
    switch (key) {
    case KEY_ALT_D:
        door_log("* sysop's shell");
        drop_to_dos();
        door_log("* back from the sysop's shell");
        return 0;
    case KEY_F6:
        door_info.minutes_left = (int16_t)(door_info.minutes_left - 5);
        door_log("* sysop took 5 minutes: %d minutes left", door_time_left());
        door_status_line();
        return 0;
    case KEY_F7:
        door_info.minutes_left = (int16_t)(door_info.minutes_left + 5);
        door_log("* sysop gave 5 minutes: %d minutes left", door_time_left());
        door_status_line();
        return 0;
    case KEY_F9:
        door_log("+ call ended: the sysop's F9");
        pc_exit(0);
    case KEY_F10:
        if (chat_active) return 0;
        door_log("* sysop chat");
        door_chat();
        door_log("* sysop chat ended");
        return 0;
    case KEY_HOME:
        status.help_shown = !status.help_shown;
        door_status_line();
        return 0;
    default: return key;
    }
}

void door_status_reset(void) { status = StatusState(); }
