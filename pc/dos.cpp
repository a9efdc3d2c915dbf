// DOS's int 21h: console output and line input, drives and directories, date and time,
// version, interrupt vectors, running the command interpreter, and program end.
#include "pc/dos.h"
#include "pc/files_impl.h"
#include "pc/pc.h"

#include <strings.h>

#include <cstring>
#include <ctime>

namespace {
enum {
    DOS_ERR_FUNCTION = 1,   // invalid function number
    DOS_ERR_NOT_FOUND = 2,  // file not found
    DOS_ERR_PATH = 3,       // path not found
    DOS_ERR_HANDLE = 6,     // invalid handle
    DOS_ERR_DRIVE = 15,     // invalid drive
};

struct Dos {
    long date_days;          // DOS's date as days since 1 January 1980, at the day of boot
    uint16_t last_result;    // return code of the last program run (4Dh)
};
Dos dos;

inline void dos_ok(PcRegs* r) { r->x.cflag = 0; }
inline void dos_fail(PcRegs* r, uint16_t err) {
    r->x.ax = err;
    r->x.cflag = 1;
}

// Calendar: days since 1980-01-01 and back, for the years DOS handles (1980-2099).
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int month_days(int y, int m) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}
long days_from_date(int y, int m, int d) {
    long n = 0;
    for (int i = 1980; i < y; i++) n += leap(i) ? 366 : 365;
    for (int i = 1; i < m; i++) n += month_days(y, i);
    return n + d - 1;
}
void date_from_days(long n, int* y, int* m, int* d) {
    int yy = 1980, mm = 1;
    while (n >= (leap(yy) ? 366 : 365)) n -= leap(yy++) ? 366 : 365;
    while (n >= month_days(yy, mm)) n -= month_days(yy, mm++);
    *y = yy;
    *m = mm;
    *d = (int)n + 1;
}

// Copies a DOS string (ending at `end`, at most max bytes) out of memory at seg:off into
// buf; the offset wraps inside the segment as a real-mode pointer does.
size_t mem_string(uint16_t seg, uint16_t off, char end, char* buf, size_t max) {
    size_t n = 0;
    while (n < max) {
        char c = (char)pc_peekb(seg, (uint16_t)(off + n));
        if (c == end) break;
        buf[n++] = c;
    }
    return n;
}

// Writes `len` bytes from seg:off to the console in pieces.
void console_from_mem(uint16_t seg, uint16_t off, size_t len) {
    char buf[512];
    for (size_t done = 0; done < len;) {
        size_t k = len - done < sizeof buf ? len - done : sizeof buf;
        for (size_t i = 0; i < k; i++) buf[i] = (char)pc_peekb(seg, (uint16_t)(off + done + i));
        pc_console_write(buf, k);
        done += k;
    }
}

// 4Bh: the only program the machine can run is the command interpreter, which is the
// host's shell, started in the current directory of the current drive.
void dos_exec(PcRegs* r) {
    char name[128];
    size_t n = mem_string(r->x.ds, r->x.dx, 0, name, sizeof name - 1);
    name[n] = 0;
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    if (r->h.al != 0 || strcasecmp(base, "COMMAND.COM") != 0 || !pc_console.run_shell) {
        dos_fail(r, DOS_ERR_NOT_FOUND);
        return;
    }
    pc_flush();
    // The shell is a child process: the door's own directory is untouched by what the
    // shell does, and ours is put back after it.
    static char dir[PC_PATH_MAX];
    int result = dos_current_host_dir(dir, sizeof dir) ? pc_files::host_run_in(dir, pc_console.run_shell)
                                                       : pc_console.run_shell();
    pc_timer_sync();
    if (result < 0) {
        dos_fail(r, DOS_ERR_NOT_FOUND);
        return;
    }
    dos.last_result = (uint16_t)(result & 0xFF);
    r->x.ax = dos.last_result;
    dos_ok(r);
}

void dos_line_input(PcRegs* r) {
    uint16_t seg = r->x.ds, off = r->x.dx;
    unsigned max = pc_peekb(seg, off);
    if (max == 0) return;
    char line[256];
    size_t n = pc_console_gets(line, max);  // at most max-1 characters, leaving room for CR
    if (n > max - 1) n = max - 1;
    pc_pokeb(seg, (uint16_t)(off + 1), (uint8_t)n);
    for (size_t i = 0; i < n; i++) pc_pokeb(seg, (uint16_t)(off + 2 + i), (uint8_t)line[i]);
    pc_pokeb(seg, (uint16_t)(off + 2 + n), '\r');
}

void dos_service(PcRegs* r) {
    pc_line_pause();
    pc_program_due = PC_NEVER;  // the program does more than wait for a key
    switch (r->h.ah) {
    case 0x02: {  // character output
        char c = (char)r->h.dl;
        pc_console_write(&c, 1);
        r->h.al = r->h.dl;
        break;
    }
    case 0x09: {  // '$'-terminated string output
        char buf[512];
        uint16_t off = r->x.dx;
        for (unsigned total = 0; total < 0x10000;) {
            size_t n = mem_string(r->x.ds, off, '$', buf, sizeof buf);
            pc_console_write(buf, n);
            total += (unsigned)n;
            off = (uint16_t)(off + n);
            if (n < sizeof buf) break;
        }
        r->h.al = '$';
        break;
    }
    case 0x0A:
        dos_line_input(r);
        break;
    case 0x0E:  // select drive
        dos_select_drive(r->h.dl);
        r->h.al = DOS_DRIVES;
        break;
    case 0x19:
        r->h.al = (uint8_t)dos_current_drive();
        break;
    case 0x25:
        pc_setvect(r->h.al, PcFarPtr{r->x.dx, r->x.ds});
        break;
    case 0x2A: {
        int y, m, d;
        long days = dos.date_days + clock_days_since_boot();
        date_from_days(days, &y, &m, &d);
        r->x.cx = (uint16_t)y;
        r->h.dh = (uint8_t)m;
        r->h.dl = (uint8_t)d;
        r->h.al = (uint8_t)((days + 2) % 7);  // 1 January 1980 was a Tuesday
        break;
    }
    case 0x2B: {
        // Set date. DESQview answers its installation check here (CX:DX = 'DESQ').
        if (pc_config.multitasker == PC_MT_DESQVIEW && r->x.cx == 0x4445 && r->x.dx == 0x5351) {
            r->h.al = 0x00;
            r->x.bx = 0x023C;  // version 2.60
            break;
        }
        int y = r->x.cx, m = r->h.dh, d = r->h.dl;
        if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1 || d > month_days(y, m)) {
            r->h.al = 0xFF;
            break;
        }
        dos.date_days = days_from_date(y, m, d) - clock_days_since_boot();
        r->h.al = 0x00;
        break;
    }
    case 0x2C: {
        int h, m, s, c;
        pc_time_of_day(&h, &m, &s, &c);
        r->h.ch = (uint8_t)h;
        r->h.cl = (uint8_t)m;
        r->h.dh = (uint8_t)s;
        r->h.dl = (uint8_t)c;
        break;
    }
    case 0x30:  // version: OS/2's DOS boxes report 20.00 (2.0) or 20.30 (Warp)
        r->h.al = pc_config.multitasker == PC_MT_OS2 || pc_config.multitasker == PC_MT_OS2_WARP ? 20 : 5;
        r->h.ah = pc_config.multitasker == PC_MT_OS2_WARP ? 30 : 0;
        r->x.bx = 0xFF00;  // OEM, serial number high byte
        r->x.cx = 0;
        break;
    case 0x35: {
        PcFarPtr v = pc_getvect(r->h.al);
        r->x.es = v.seg;
        r->x.bx = v.off;
        break;
    }
    case 0x3B: {
        char path[PC_PATH_MAX];
        size_t n = mem_string(r->x.ds, r->x.dx, 0, path, sizeof path - 1);
        path[n] = 0;
        int err = n == PC_PATH_MAX - 1 ? DOS_ERR_PATH : dos_chdir(path);
        if (err) {
            dos_fail(r, (uint16_t)err);
        } else {
            dos_ok(r);
        }
        break;
    }
    case 0x40: {  // write to a handle: standard output and error are the console
        if (r->x.bx != 1 && r->x.bx != 2) {
            dos_fail(r, DOS_ERR_HANDLE);
            break;
        }
        console_from_mem(r->x.ds, r->x.dx, r->x.cx);
        r->x.ax = r->x.cx;
        dos_ok(r);
        break;
    }
    case 0x43: {  // AL=00h: file attributes into CX (setting them is not offered)
        char path[PC_PATH_MAX];
        size_t n = mem_string(r->x.ds, r->x.dx, 0, path, sizeof path - 1);
        path[n] = 0;
        int attr = r->h.al != 0 ? -DOS_ERR_FUNCTION : n == PC_PATH_MAX - 1 ? -DOS_ERR_PATH : dos_get_attributes(path);
        if (attr < 0) {
            dos_fail(r, (uint16_t)-attr);
        } else {
            r->x.cx = (uint16_t)attr;
            dos_ok(r);
        }
        break;
    }
    case 0x47: {  // current directory into DS:SI (64 bytes)
        int d = r->h.dl ? r->h.dl - 1 : dos_current_drive();
        char dir[DOS_DIR_MAX];
        if (!dos_get_dir(d, dir, sizeof dir)) {
            // An unmapped drive, or a host folder nested deeper than DOS can name.
            dos_fail(r, dos_drive_valid(d) ? DOS_ERR_PATH : DOS_ERR_DRIVE);
            break;
        }
        for (size_t i = 0; i <= std::strlen(dir); i++) pc_pokeb(r->x.ds, (uint16_t)(r->x.si + i), (uint8_t)dir[i]);
        r->x.ax = 0x0100;
        dos_ok(r);
        break;
    }
    case 0x4B:
        dos_exec(r);
        break;
    case 0x4C:
        pc_exit(r->h.al);
    case 0x4D:
        r->x.ax = dos.last_result;
        break;
    default:
        dos_fail(r, DOS_ERR_FUNCTION);
        break;
    }
}
}  // namespace

void dos_init(void) {
    dos = Dos{};
    // DOS takes its date from the real-time clock at boot.
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) && tm.tm_year + 1900 >= 1980 && tm.tm_year + 1900 <= 2099)
        dos.date_days = days_from_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    dos_drives_init();
    dos_holds_release();
    pc_setvect(0x21, pc_service_install(dos_service, nullptr, 0));
}
