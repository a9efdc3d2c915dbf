// The sysop's console on Windows. The door's screen is a console screen buffer of its own,
// 80 x 25, filled from video memory with WriteConsoleOutputW: a PC attribute is a console
// attribute bit for bit (blue, green, red, intensity; the same for the background); blinking
// text is shown steady, as the console cannot blink. Keys come as the console's key events
// and become BIOS key words (keys.cpp).
#include "winhost/winhost.h"  // first: Winsock's header goes before windows.h
#include "winhost/console.h"
#include "winhost/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/cp437.h"
#include "pc/pc.h"

namespace {
enum { COLS = 80, ROWS = 25, KEPT_MAX = 4096 };

struct Console {
    bool active;              // the door draws in the window
    HANDLE in = INVALID_HANDLE_VALUE;    // the console's input
    HANDLE screen = INVALID_HANDLE_VALUE;  // the door's screen buffer
    HANDLE before = INVALID_HANDLE_VALUE;  // the buffer that was active before
    DWORD in_mode;            // the input's mode before
    int slot = -1;            // the wait's slot for the input
    uint8_t shown[COLS * ROWS * 2];  // video memory as last drawn
    bool drawn;
    int cur_row = -1, cur_col = -1;
    bool cur_visible = true;
    char kept[KEPT_MAX];      // DOS standard error, shown again at the end
    size_t kept_len;
};
Console con;

// Key presses read from the console that the BIOS buffer (15 keys) had no room for yet: a
// paste or a fast typist gives more at once. They go in, in order, before more is read.
enum { KEYS_READ = 32 };
constexpr double KEPT_RETRY_US = 10000;
struct KeptKeys {
    struct Key {
        uint16_t word;
        WORD repeat;  // presses of it still to go in
    } key[KEYS_READ];
    int at, n;
};
KeptKeys kept_keys;

uint16_t video_seg() {
    return pc_config.adapter == PC_ADAPTER_MDA || pc_peekb(BDA_SEG, BDA_VIDEO_MODE) == 7 ? 0xB000 : 0xB800;
}

}  // namespace

void winhost_cells(const uint8_t* v, size_t n, bool blink, bool mono, CHAR_INFO* cells) {
    for (size_t i = 0; i < n; i++) {
        uint8_t pc = v[i * 2 + 1];
        WORD a = pc;
        if (blink) a &= 0x7F;  // blinking text: the console cannot blink it, it is shown steady
        if (mono) {
            // The monochrome adapter's attributes: 70h reverse, 00h/08h invisible, xxxx x001
            // underlined, bit 3 bright; grey or white on black otherwise.
            uint8_t m = pc & 0x77;
            a = m == 0x70 ? 0x70 : m == 0 ? 0x00 : (WORD)((pc & 0x08) | 0x07);
            if ((pc & 0x07) == 0x01) a |= COMMON_LVB_UNDERSCORE;
        }
        cells[i].Char.UnicodeChar = (WCHAR)host_cp437_unicode(v[i * 2]);
        cells[i].Attributes = a;
    }
}

namespace {
// Draws what changed in video memory, and the cursor.
void draw() {
    const uint8_t* v = MK_FP(video_seg(), 0);
    if (!con.drawn || std::memcmp(v, con.shown, sizeof con.shown) != 0) {
        static CHAR_INFO cells[COLS * ROWS];
        winhost_cells(v, COLS * ROWS, pc_peekb(BDA_SEG, BDA_CRT_MODE) & 0x20, pc_config.adapter == PC_ADAPTER_MDA, cells);
        SMALL_RECT r{0, 0, COLS - 1, ROWS - 1};
        WriteConsoleOutputW(con.screen, cells, COORD{COLS, ROWS}, COORD{0, 0}, &r);
        std::memcpy(con.shown, v, sizeof con.shown);
        con.drawn = true;
    }
    uint16_t pos = pc_peek(BDA_SEG, BDA_CURSOR_POS);
    int row = pos >> 8, col = pos & 0xFF;
    bool visible = !(pc_peek(BDA_SEG, BDA_CURSOR_SHAPE) & 0x2000) && row < ROWS && col < COLS;
    if (visible != con.cur_visible) {
        CONSOLE_CURSOR_INFO ci{25, visible};
        SetConsoleCursorInfo(con.screen, &ci);
        con.cur_visible = visible;
    }
    if (visible && (row != con.cur_row || col != con.cur_col)) {
        SetConsoleCursorPosition(con.screen, COORD{(SHORT)col, (SHORT)row});
        con.cur_row = row;
        con.cur_col = col;
    }
}

DWORD console_input(INPUT_RECORD* recs, DWORD max) {
    DWORD n = 0, got = 0;
    if (!GetNumberOfConsoleInputEvents(con.in, &n) || n == 0) return 0;
    if (!ReadConsoleInputW(con.in, recs, max, &got)) return 0;
    return got;
}

void take_keys() { winhost_take_keys(console_input); }

void con_pump(void*) {
    take_keys();
    draw();
}
void con_flush(void*) { draw(); }
// While keys are kept the console's input is left unread, so its handle stays signalled:
// the wait leaves it out then, and the kept keys are tried again soon instead.
int con_poll(void*) { return kept_keys.n ? -1 : con.slot; }
uint64_t con_next_due(void*) {
    if (!kept_keys.n) return PC_NEVER;
    return pc_host.clock_us() + (uint64_t)(KEPT_RETRY_US * pc_config.clock_speed);
}

void teletype(uint8_t ch) {
    PcRegs r{};
    r.h.ah = 0x0E;
    r.h.al = ch;
    r.h.bl = 0x07;
    pc_int(0x10, &r);
}

void to_stderr(const char* s, size_t n) {
    DWORD done;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), s, (DWORD)n, &done, nullptr);
}

void con_write(const char* s, size_t n) {
    if (!con.active) {
        to_stderr(s, n);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        if (s[i] == 7) {
            MessageBeep(MB_OK);
            continue;
        }
        if (s[i] == '\n') teletype('\r');
        teletype((uint8_t)s[i]);
    }
    draw();
}

void con_error(const char* s, size_t n) {
    con_write(s, n);
    if (!con.active) return;
    size_t k = n < KEPT_MAX - con.kept_len ? n : KEPT_MAX - con.kept_len;
    std::memcpy(con.kept + con.kept_len, s, k);
    con.kept_len += k;
}

// DOS line input: keys echoed on the screen until Enter; Backspace takes one back.
size_t con_read_line(char* buf, size_t size) {
    size_t n = 0;
    if (!con.active) {
        if (!std::fgets(buf, (int)size, stdin)) buf[0] = 0;
        n = std::strcspn(buf, "\r\n");
        buf[n] = 0;
        return n;
    }
    for (;;) {
        draw();
        WaitForSingleObject(con.in, INFINITE);
        INPUT_RECORD rec;
        DWORD got = 0;
        if (!ReadConsoleInputW(con.in, &rec, 1, &got) || got == 0) break;
        if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) continue;
        uint16_t key = winhost_bios_key(rec.Event.KeyEvent);
        uint8_t ch = (uint8_t)key;
        if (ch == '\r') break;
        if (ch == 8 && n > 0) {
            n--;
            con_write("\b \b", 3);
        } else if (ch >= 32 && n + 1 < size) {
            buf[n++] = (char)ch;
            con_write((const char*)&ch, 1);
        }
    }
    buf[n] = 0;
    con_write("\n", 1);
    return n;
}

// Alt+D: %COMSPEC% (cmd.exe) in the window as it was before the door, waited for; the
// door's screen comes back after it.
int con_run_shell() {
    const char* comspec = std::getenv("COMSPEC");
    static char cmd[PC_PATH_MAX];
    std::snprintf(cmd, sizeof cmd, "\"%s\"", comspec && *comspec ? comspec : "cmd.exe");
    if (con.active) {
        SetConsoleActiveScreenBuffer(con.before);
        SetConsoleMode(con.in, con.in_mode);
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    int result = -1;
    if (CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result = (int)(code & 0xFF);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (con.active) {
        SetConsoleActiveScreenBuffer(con.screen);
        SetConsoleMode(con.in, ENABLE_WINDOW_INPUT);
        FlushConsoleInputBuffer(con.in);
        con.drawn = false;
        draw();
    }
    return result;
}
}  // namespace

bool winhost_take_keys(WinhostInputRead read) {
    KeptKeys& q = kept_keys;
    bool any = false, full = false;
    for (;;) {
        while (q.n > 0) {
            KeptKeys::Key& k = q.key[q.at];
            if (!pc_kbd_push(k.word)) {
                full = true;
                break;
            }
            any = true;
            if (--k.repeat == 0) {
                q.at++;
                q.n--;
            }
        }
        if (full) break;
        q.at = 0;
        INPUT_RECORD recs[KEYS_READ];
        DWORD got = read(recs, KEYS_READ);
        if (got == 0) break;
        for (DWORD i = 0; i < got && i < KEYS_READ; i++) {
            const KEY_EVENT_RECORD& e = recs[i].Event.KeyEvent;
            if (recs[i].EventType != KEY_EVENT || !e.bKeyDown) continue;
            uint16_t word = winhost_bios_key(e);
            if (word && e.wRepeatCount) q.key[q.n++] = KeptKeys::Key{word, e.wRepeatCount};
        }
    }
    if (any) pc_idle_input();
    return q.n > 0;
}

bool winhost_console_open(char* err, size_t err_size) {
    con = Console{};
    kept_keys = KeptKeys{};
    con.in = GetStdHandle(STD_INPUT_HANDLE);
    con.before = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleMode(con.in, &con.in_mode) || !GetConsoleScreenBufferInfo(con.before, &info)) {
        std::snprintf(err, err_size, "the process has no console window");
        return false;
    }
    con.screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (con.screen == INVALID_HANDLE_VALUE) {
        std::snprintf(err, err_size, "cannot make a console screen buffer (error %lu)", GetLastError());
        return false;
    }
    // The window shrinks to 80 x 25 before the buffer can, and grows after it.
    SMALL_RECT small{0, 0, 0, 0};
    SetConsoleWindowInfo(con.screen, TRUE, &small);
    SetConsoleScreenBufferSize(con.screen, COORD{COLS, ROWS});
    SMALL_RECT full{0, 0, COLS - 1, ROWS - 1};
    SetConsoleWindowInfo(con.screen, TRUE, &full);
    SetConsoleActiveScreenBuffer(con.screen);
    // Keys as they are: Ctrl+C is a key for the door, not an interrupt.
    SetConsoleMode(con.in, ENABLE_WINDOW_INPUT);
    con.active = true;
    return true;
}

void winhost_console_bind(void) {
    pc_console.write = con_write;
    pc_console.read_line = con_read_line;
    pc_console.run_shell = con_run_shell;
    pc_console.error = con_error;
}

void winhost_console_attach(void) {
    if (!con.active) return;
    con.slot = winhost_wait_slot(con.in);
    pc_add_device(PcDeviceHooks{con_pump, con_flush, con_poll, nullptr, con_next_due});
}

bool winhost_console_active(void) { return con.active; }

void winhost_console_close(int exit_code) {
    if (!con.active) return;
    draw();
    con.active = false;
    SetConsoleActiveScreenBuffer(con.before);
    SetConsoleMode(con.in, con.in_mode);
    CloseHandle(con.screen);
    if (exit_code != 0 && con.kept_len) to_stderr(con.kept, con.kept_len);
}
