// The PC the door runs on: real-mode memory, interrupt vectors, the CPU's interrupt flag,
// the I/O port bus, BIOS/DOS services behind real vector entries, and the run-time library
// calls the door expects (files with sharing modes, delay, exit handlers).
// host/ (or a test) fills pc_config and pc_host and calls pc_boot() before game_main().
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------------------
// Memory: 1 MiB of real-mode address space (plus the 64 KiB a segment can reach past it).
// ---------------------------------------------------------------------------------------
enum { PC_MEM_SIZE = 0x100000 + 0x10000 };
extern uint8_t pc_mem[PC_MEM_SIZE];

inline uint32_t pc_linear(uint16_t seg, uint16_t off) { return ((uint32_t)seg << 4) + off; }
inline uint8_t* MK_FP(uint16_t seg, uint16_t off) { return pc_mem + pc_linear(seg, off); }
inline uint8_t pc_peekb(uint16_t seg, uint16_t off) { return pc_mem[pc_linear(seg, off)]; }
inline uint16_t pc_peek(uint16_t seg, uint16_t off) {
    uint32_t a = pc_linear(seg, off);
    return (uint16_t)(pc_mem[a] | (pc_mem[a + 1] << 8));
}
inline void pc_pokeb(uint16_t seg, uint16_t off, uint8_t v) { pc_mem[pc_linear(seg, off)] = v; }
inline void pc_poke(uint16_t seg, uint16_t off, uint16_t v) {
    uint32_t a = pc_linear(seg, off);
    pc_mem[a] = (uint8_t)v;
    pc_mem[a + 1] = (uint8_t)(v >> 8);
}

// BIOS data area (segment 0040h) offsets the model keeps current.
enum {
    BDA_SEG = 0x0040,
    BDA_VIDEO_MODE = 0x49,   // byte: current video mode
    BDA_VIDEO_COLS = 0x4A,   // word: columns
    BDA_CURSOR_POS = 0x50,   // word per page: low byte column, high byte row (0-based)
    BDA_CURSOR_SHAPE = 0x60, // word: low byte end line, high byte start line
    BDA_CRT_MODE = 0x65,     // byte: value last written to the CGA mode port 3D8h
    BDA_TICKS = 0x6C,        // dword: timer ticks since midnight, 18.2 a second
};

// ---------------------------------------------------------------------------------------
// Registers for service calls, laid out like the DOS compilers' union REGS.
// ---------------------------------------------------------------------------------------
struct PcWordRegs {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags, es, ds;
};
struct PcByteRegs {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union PcRegs {
    PcWordRegs x;
    PcByteRegs h;
};

// A far pointer as it is stored in the vector table: offset first, then segment.
struct PcFarPtr {
    uint16_t off;
    uint16_t seg;
};
inline bool operator==(PcFarPtr a, PcFarPtr b) { return a.off == b.off && a.seg == b.seg; }
inline uint32_t pc_far_linear(PcFarPtr p) { return pc_linear(p.seg, p.off); }

// ---------------------------------------------------------------------------------------
// Code at far addresses. Built-in services (BIOS, DOS, the FOSSIL) and the program's own
// interrupt handlers are host functions reached through stubs in segment F000h, so a
// vector really holds a far address and code can read the bytes found there.
// ---------------------------------------------------------------------------------------
typedef void (*PcService)(PcRegs* r);  // a built-in service; reads and writes registers
typedef void (*PcHandler)(void);       // a program's interrupt handler (saves its own state)

// Places a stub for `fn` in the F000h segment, preceded by `prefix` (e.g. a FOSSIL entry
// header whose word at offset 6 is 1954h), and returns the stub's far address, which is
// where the prefix begins. A pc_int through a vector holding that address calls fn.
PcFarPtr pc_service_install(PcService fn, const uint8_t* prefix, size_t prefix_len);
// The far address of a program routine (the same routine always gets the same address).
PcFarPtr pc_far_proc(PcHandler fn);

// Vector table at 0000:0000. These are the raw table accesses; DOS 25h/35h use them.
inline PcFarPtr pc_getvect(int n) {
    return PcFarPtr{pc_peek(0, (uint16_t)(n * 4)), pc_peek(0, (uint16_t)(n * 4 + 2))};
}
inline void pc_setvect(int n, PcFarPtr p) {
    pc_poke(0, (uint16_t)(n * 4), p.off);
    pc_poke(0, (uint16_t)(n * 4 + 2), p.seg);
}

// Software interrupt: calls whatever vector n points to. A vector that points to no known
// code returns at once with the registers unchanged (an IRET).
void pc_int(int n, PcRegs* r);

// ---------------------------------------------------------------------------------------
// CPU interrupt flag and hardware interrupts. A pending IRQ from the 8259s is delivered
// only while the flag is set, at these points: port accesses, pc_int, pc_enable.
// ---------------------------------------------------------------------------------------
extern bool pc_cpu_if;  // the flag itself

// The 8259 pair (pc/pic.cpp). A device drives its IRQ line 0-15 high or low.
void pic_set_irq(int irq, bool level);
// Used by the CPU: the vector of the highest-priority unmasked request, marking it in
// service, or -1. pic_output() tells whether the master's INT line is raised.
int pic_acknowledge(void);
extern volatile int pc_int_line;  // nonzero while the master 8259 asserts INT
void pc_deliver_interrupts(void); // called at delivery points when pc_int_line is set

inline void pc_disable(void) { pc_cpu_if = false; }  // CLI
inline void pc_enable(void) {                          // STI
    pc_cpu_if = true;
    if (pc_int_line) pc_deliver_interrupts();
}
inline bool pc_interrupts_enabled(void) { return pc_cpu_if; }

// ---------------------------------------------------------------------------------------
// The I/O port bus.
// ---------------------------------------------------------------------------------------
typedef uint8_t (*PcPortIn)(void* dev, uint16_t port);
typedef void (*PcPortOut)(void* dev, uint16_t port, uint8_t value);
typedef void (*PcPortOuts)(void* dev, uint16_t port, const uint8_t* p, size_t n);
// Claims ports first..first+count-1 for a device. Unclaimed ports read FFh and ignore writes.
// A null `in` reads FFh, a null `out` ignores writes.
void pc_port_register(uint16_t first, uint16_t count, PcPortIn in, PcPortOut out, void* dev);
// A device that takes a string written to `port` (REP OUTSB) in one step: the port must be
// claimed already, alone in its pc_port_register call. Without one each byte is a write.
void pc_port_register_outs(uint16_t port, PcPortOuts outs);

// A serial driver makes several port accesses for every byte it sends, so the bus is
// inline: a map from port to device, one call to the handler claimed for that port, then
// the delivery point, where now and then the tick count is brought up to date and pending
// interrupts are taken.
struct PcPortDev {
    PcPortIn in;
    PcPortOut out;
    void* dev;
    PcPortOuts outs;  // the string write, or null
};
extern PcPortDev pc_port_devs[];     // index 0: no device there
extern uint8_t pc_port_map[65536];   // port -> index in pc_port_devs
// Delivery points left before one does the slow work: every 256th, and the first after
// the 8259s raise INT (which sets this to 0).
extern int pc_attention;
void pc_delivery_slow(void);

inline void pc_delivery_point(void) {
    if (--pc_attention <= 0) pc_delivery_slow();
}

inline uint8_t inp(uint16_t port) {
    const PcPortDev& d = pc_port_devs[pc_port_map[port]];
    uint8_t v = d.in(d.dev, port);
    pc_delivery_point();
    return v;
}

inline void outp(uint16_t port, uint8_t value) {
    const PcPortDev& d = pc_port_devs[pc_port_map[port]];
    d.out(d.dev, port, value);
    pc_delivery_point();
}

// REP OUTSB: the n bytes at p written to one port in turn, then one delivery point (a
// driver does it with interrupts off).
void pc_outsb(uint16_t port, const uint8_t* p, size_t n);

// ---------------------------------------------------------------------------------------
// The machine's settings (filled by host/ from the DOORPC_ variables, or by a test).
// ---------------------------------------------------------------------------------------
enum PcAdapter { PC_ADAPTER_VGA, PC_ADAPTER_EGA, PC_ADAPTER_CGA, PC_ADAPTER_MDA };
enum PcMultitasker {
    PC_MT_NONE,
    PC_MT_DESQVIEW,
    PC_MT_WINDOWS,
    PC_MT_OS2,      // DOS version 20.00
    PC_MT_OS2_WARP, // DOS version 20.30
};
enum { PC_PATH_MAX = 4096 };
// The character set of the callers' terminals. The program always sends and reads code
// page 437; a line set to UTF-8 translates below it.
enum PcCharset {
    PC_CHARSET_AUTO,   // the program asks the caller's terminal (a setting, never a line's)
    PC_CHARSET_CP437,  // bytes go out and come in as they are
    PC_CHARSET_UTF8,   // glyphs go out as UTF-8, UTF-8 keys come back as code page 437
};

struct PcConfig {
    PcAdapter adapter = PC_ADAPTER_VGA;
    PcMultitasker multitasker = PC_MT_NONE;
    bool fossil = false;                    // a FOSSIL driver is loaded on int 14h
    int com_irq[4] = {4, 3, 4, 3};          // IRQ line each UART is wired to
    double clock_speed = 1.0;               // machine clock runs this many times faster
    long clock_start = -1;                  // seconds after midnight at boot; -1: host local time
    PcCharset charset = PC_CHARSET_AUTO;    // the callers' character set, or AUTO: found out
    int seed = -1;                          // 0-3599: a reproducible deal from this seed; -1: none
    char drive[26][PC_PATH_MAX] = {};       // host folder of each drive letter; "" = the default
    bool host_drives = true;                // the default is the host's own: C: is "/" on Linux,
                                            // each drive Windows has is itself; false: none
};
extern PcConfig pc_config;

// ---------------------------------------------------------------------------------------
// The host behind the machine (host/ on Linux, or a test's virtual machine).
// ---------------------------------------------------------------------------------------
struct PcHost {
    // Machine time in microseconds since boot, already scaled by the clock speed.
    uint64_t (*clock_us)(void);
    // Nothing to do: block until input may have arrived on a device or `timeout_us` of
    // machine time has passed. The machine has already flushed every device.
    void (*wait)(uint64_t timeout_us);
    // Ends the process after the exit handlers have run.
    void (*exit)(int code);  // must not return
    // Wall-clock local time of day at boot in seconds after midnight (for clock_start -1).
    long (*local_time_of_day)(void);
    // The machine service that binds COM `com` (1-4) to the handle a BBS handed over
    // (PC_INT_MACHINE, AH=02h): `kind` a PcHandover, `handle` the inherited descriptor or
    // handle, whole. A PcAttach result. Null: the host offers none.
    int (*com_attach_handle)(int com, int kind, int32_t handle);
    // Fills buf with n bytes from the host's random source (int E6h AH=04h); false when it
    // has none to give. Null: the machine has no random source.
    bool (*random_bytes)(void* buf, size_t n);
};
extern PcHost pc_host;

// Devices that talk to the host (the console, the caller's links) register hooks:
// pump takes pending input without blocking, flush pushes gathered output out, poll_fd
// names a descriptor the host's wait should watch (-1 for none), and next_due tells the
// machine time (as pc_clock_us counts) of the next thing the device must do that no
// descriptor announces (a lone Esc that becomes a key, a tick the program is counting),
// or PC_NEVER. An idle wait lasts until the nearest of them at most.
constexpr uint64_t PC_NEVER = ~0ull;
struct PcDeviceHooks {
    void (*pump)(void* dev);
    void (*flush)(void* dev);
    int (*poll_fd)(void* dev);
    void* dev;
    uint64_t (*next_due)(void* dev) = nullptr;  // null: nothing is ever due
    bool line = false;  // a serial port: its flush sends to a caller
};
void pc_add_device(const PcDeviceHooks& hooks);
int pc_device_count(void);
const PcDeviceHooks* pc_device(int i);
uint64_t pc_next_due(void);  // the nearest next_due of every device, or PC_NEVER

void pc_pump(void);   // all devices: take pending input
void pc_flush(void);  // all devices: send gathered output

// What the serial ports write to a caller's line is gathered, so that a burst of output
// costs one write on the host. It leaves when the program pauses: at an idle wait, and
// when the program calls DOS (the time of day, a file, a key), which a program does
// between bursts, not inside one. A port that writes to its line sets pc_line_output.
extern bool pc_line_output;
void pc_line_flush(void);  // the serial ports: send what they gathered
inline void pc_line_pause(void) {
    if (pc_line_output) pc_line_flush();
}

// The program's own next deadline on the time of day (int E6h AH=03h), in machine time, or
// PC_NEVER: a program that waits for a key on whole seconds of the time of day says when
// it next has something to do, and its idle waits then last until that second, input or
// another device's deadline. It holds while the program only waits: input, output, any
// DOS call (the next read of the time of day among them), the program's end or the
// second's passing ends it. A time up to half a day behind the one the program last read
// has passed already.
extern uint64_t pc_program_due;
bool pc_set_program_due(int hour, int minute, int second);  // false: no such time

// Idle detection. A status call that finds nothing waiting calls pc_idle_poll(); any
// output or input taken calls pc_idle_activity(). Polls with nothing between them make
// the machine flush and wait briefly for input, as DOS emulators do.
void pc_idle_poll(void);
extern int pc_idle_polls;  // empty polls in a row (negative: the grace after input)
extern int pc_idle_waits;  // idle waits with nothing between them
inline void pc_idle_activity(void) {
    if (pc_idle_polls > 0) pc_idle_polls = 0;
    pc_idle_waits = 0;
    pc_program_due = PC_NEVER;
}
// New input came in from the host (caller bytes, local keys): the program is about to work
// through it, possibly from its own buffers, so several empty polls pass before it idles.
void pc_idle_input(void);
// The same for bytes a serial port took from its line; the next empty poll then asks only
// the other devices.
void pc_line_input(void);
// A multitasker release call (or the OS/2 idle halt): give the time slice away.
void pc_idle_release(void);
// HLT with interrupts enabled, followed in the code stream by two signature bytes (the
// OS/2 virtual DOS machine's idle call). Under os2-warp the machine gives the slice away.
void pc_cpu_halt(uint8_t sig1, uint8_t sig2);

// ---------------------------------------------------------------------------------------
// Time: machine clock, BIOS ticks and the run-time library's delay.
// ---------------------------------------------------------------------------------------
uint64_t pc_clock_us(void);  // machine microseconds since boot (the program reads the clock)
void pc_timer_sync(void);    // brings the BIOS tick count at 0040:006C up to date
uint64_t pc_next_tick_us(void);  // machine time at which the BIOS tick count next changes
void pc_delay(unsigned ms);  // the run-time library's delay(): flushes, then waits
// Time of day of the machine clock (what int 21h 2Ch answers).
void pc_time_of_day(int* hour, int* minute, int* second, int* hundredths);

// ---------------------------------------------------------------------------------------
// Run-time library: exit handlers and program end.
// ---------------------------------------------------------------------------------------
enum { PC_ATEXIT_MAX = 32 };
int pc_atexit(void (*fn)(void));  // 0 on success, as atexit()
[[noreturn]] void pc_exit(int code);  // runs the handlers in reverse order, then ends

// ---------------------------------------------------------------------------------------
// DOS files (pc/dos.cpp): names are DOS names, translated to host paths by drive mapping,
// either separator, and case-insensitive lookup of each component (exact match first).
// ---------------------------------------------------------------------------------------
enum PcShare { PC_SH_COMPAT = 0x00, PC_SH_DENYRW = 0x10, PC_SH_DENYWR = 0x20, PC_SH_DENYRD = 0x30, PC_SH_DENYNO = 0x40 };
// fopen/_fsopen with a DOS mode string: "r", "w", "a", optionally "+", and "t" (text,
// the default: CR LF <-> LF, Ctrl-Z ends input) or "b" (binary). Returns null on failure.
FILE* pc_fsopen(const char* dos_name, const char* mode, int share);
inline FILE* pc_fopen(const char* dos_name, const char* mode) { return pc_fsopen(dos_name, mode, PC_SH_COMPAT); }
// Only regular files open; a FIFO, a device or a folder is refused at once (errno EACCES).
// Text mode reading also skips a leading UTF-8 byte-order mark, and in a file without any
// LF takes each CR after its first text as a line end.
//
// pc_fsopen_nolink: pc_fsopen of a file that must be no symbolic link. A link at the name
// itself is refused (errno ELOOP), whatever it leads to, and nothing is read or written
// through it; the one lookup of the name serves the look and the open.
FILE* pc_fsopen_nolink(const char* dos_name, const char* mode, int share);
// The start of a text file's text as a "rt" stream of pc_fsopen (no_link: pc_fsopen_nolink)
// reads it, without a stream: up to and with its first line feed, at most size bytes into
// buf, no NUL added. The count, or -1 with errno as the open's. For the first line of a
// small file, read many times over.
long pc_file_first_line(const char* dos_name, int share, bool no_link, char* buf, size_t size);
//
// pc_request_stop (safe in a signal handler): the machine is being stopped. File streams
// then read no more than their first 64 KiB, so a program busy in a long file soon reaches
// its next key wait, where it sees the hang-up or quit key that came with the stop.
void pc_request_stop(void);
bool pc_stop_requested(void);
// access(name, 0): 1 when the file exists.
int pc_file_exists(const char* dos_name);
// Translates a DOS name to a host path. for_create: the last component may be new (it is
// then created under the name as given unless one exists under another case).
bool pc_dos_to_host(const char* dos_name, char* host, size_t host_size, bool for_create);
// The host path of a DOS name for a message to the sysop; when it has none, the text
// names the host folder in which the next part of the name is missing ("(no host path for
// C:\BANKS\X.DAT: /bbs has no folder BANKS)") or the drive that has no folder. Returns out.
const char* pc_host_path_text(const char* dos_name, char* out, size_t size);
// Replaces a file's whole content safely: a temporary file in the same folder is written,
// flushed and synced, then renamed over the old one. On any failure the old file stays
// exactly as it was and false is returned.
bool pc_file_replace(const char* dos_name, const void* data, size_t len);
// The same replace, for a program that is ending: the temporary file is written now, and
// its sync to the disk, the rename and the folder's sync go on beside the program (on a
// loaded disk a sync can take most of a second), so that they overlap the program's own
// closing pauses. `done` gets the result on the program's thread (errno set on a failure),
// from pc_file_replace_end, which pc_exit calls after the exit handlers; the held file's
// hold moves to the new content then. One at a time (a second begin ends the first).
// False when nothing was begun (errno says why, the old file stands, done is not called).
bool pc_file_replace_begin(const char* dos_name, const void* data, size_t len, void (*done)(bool ok));
// Waits for the replace begun last, if any, and calls its `done`.
void pc_file_replace_end(void);
// Appends data to the end of a file (created when missing) in one write, so that lines
// appended by several programs at once never interleave. False when it cannot be done.
bool pc_file_append(const char* dos_name, const void* data, size_t len);

// Holds a file for this program alone, as a DOS open with deny-read/write that stays open
// would: until pc_file_release or the end of the process, every other hold and every open
// that denies writing or writes (pc_fsopen's sharing modes) is refused. The hold is the host
// file system's lock, so it vanishes with the process however it ends. A replacement of the
// held file by pc_file_replace moves the hold to the new content with the rename, so that
// no other program ever finds the new file unheld. Asked again for a file it holds, the
// program gets the same hold. wait_ms: how long to wait for another
// holder (checked a few times within a few milliseconds when 0). Returns a hold number, or
// -1 with errno EWOULDBLOCK when another program holds it, ENOENT when it does not exist,
// EACCES when it is not a regular file.
int pc_file_hold(const char* dos_name, unsigned wait_ms);
void pc_file_release(int hold);

// What is at a DOS name: follow false looks at the name itself (a symbolic link is
// PC_FILE_LINK), follow true at what it leads to.
enum PcFileKind { PC_FILE_NONE, PC_FILE_REGULAR, PC_FILE_DIR, PC_FILE_LINK, PC_FILE_OTHER };
PcFileKind pc_file_kind(const char* dos_name, bool follow);
// Whether another program holds the file (a hold, or an open whose sharing mode denies
// writing), so that an open denying writes would be refused now.
bool pc_file_held(const char* dos_name);
// Creates a file that does not exist yet with the given content, synced. A file that exists
// by then is never touched (false, errno EEXIST); on another failure nothing is left.
bool pc_file_create(const char* dos_name, const void* data, size_t len);
// Makes a folder (its last part; the folders above it must exist). False with errno.
bool pc_make_dir(const char* dos_name);

// A temporary file that pc_file_replace wrote beside `name` and never renamed, because its
// program was killed in between (".NAME.PID.SERIAL[.SALT].tmp").
struct PcLeftover {
    const char* host;  // its host path
    const char* name;  // the name of the file it was to replace
    long pid;          // the program that wrote it
};
// Hands each such file in the folder dos_dir whose program is gone and which no program
// holds to `each` (which may remove it). A replace still running is not one.
void pc_replace_leftovers(const char* dos_dir, void (*each)(void* ctx, const PcLeftover& l), void* ctx);

// The host system calls behind the file services, overridable by tests (disk full, ...).
struct PcSyscalls {
    int (*open)(const char* path, int flags, int mode);
    long (*read)(int fd, void* buf, size_t n);
    long (*write)(int fd, const void* buf, size_t n);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
};
extern PcSyscalls pc_sys;
void pc_sys_reset(void);  // the real calls back (the tests' boot)

// getc without taking the stream's lock, for a stream that one thread reads alone.
inline int pc_getc_unlocked(FILE* f) {
#ifdef _WIN32
    return _getc_nolock(f);
#else
    return getc_unlocked(f);
#endif
}

// Text from outside (a caller's name, a line of a bank file, a drop-file field) made safe
// to show on the sysop's terminal or to write into a log: every C0 control, DEL and C1
// control, as a byte 80h-9Fh or in its UTF-8 form C2 80..C2 9F, becomes `repl`; valid
// UTF-8 and every other byte stay as they are. Works in place on the NUL-terminated s and
// returns its new length (a two-byte UTF-8 control becomes one `repl`).
size_t pc_sysop_text(char* s, char repl);
// The same over a buffer of n bytes (no NUL needed); returns the new length.
size_t pc_sysop_text_n(char* s, size_t n, char repl);

// ---------------------------------------------------------------------------------------
// The console behind DOS standard input/output (host/console.cpp or a test).
// ---------------------------------------------------------------------------------------
struct PcConsoleOps {
    void (*write)(const char* s, size_t n);           // DOS standard output
    size_t (*read_line)(char* buf, size_t size);      // DOS line input: no line end, NUL-terminated
    int (*run_shell)(void);                           // the interactive shell, waited for
    void (*error)(const char* s, size_t n);           // DOS standard error (null: like write)
};
extern PcConsoleOps pc_console;
// DOS console output and line input as the system calls them (int 21h underneath).
void pc_console_write(const char* s, size_t n);
void pc_console_puts(const char* s);
int pc_console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
size_t pc_console_gets(char* buf, size_t size);
// DOS standard error: a message for the sysop that must not vanish with the screen. The
// console shows it now and again once the program has ended, and the host's stderr gets it.
void pc_console_error(const char* s);

// ---------------------------------------------------------------------------------------
// Serial lines: the caller's side of each COM port, as the UART/FOSSIL models see it.
// ---------------------------------------------------------------------------------------
enum {
    PC_LINE_CTS = 0x01,  // clear to send (input)
    PC_LINE_DSR = 0x02,  // data set ready (input)
    PC_LINE_RI = 0x04,   // ring indicator (input)
    PC_LINE_DCD = 0x08,  // carrier detect (input)
    PC_LINE_DTR = 0x10,  // data terminal ready (output)
    PC_LINE_RTS = 0x20,  // request to send (output)
};
struct PcLineOps {
    size_t (*read)(void* p, uint8_t* buf, size_t n);        // never blocks; 0 when nothing waits
    void (*write)(void* p, const uint8_t* buf, size_t n);   // may gather until flush
    void (*flush)(void* p);
    unsigned (*status)(void* p);                            // PC_LINE_CTS/DSR/RI/DCD
    void (*control)(void* p, unsigned lines);               // PC_LINE_DTR/RTS as programmed
    void (*set_format)(void* p, uint32_t baud, int data_bits, int parity, int stop_bits);
    int (*poll_fd)(void* p);                                // -1 for none
    // The caller's terminal speaks PC_CHARSET_CP437 or PC_CHARSET_UTF8 from now on: the
    // line translates what passes between it and the UART. Null: code page 437 only.
    void (*set_charset)(void* p, int charset) = nullptr;
};
struct PcLine {
    const PcLineOps* ops;
    void* p;
};
// Attaches the caller's line to COM1..COM4 (before pc_boot). A port without a line has no
// UART behind it (reads FFh) unless the machine was given one with a null line.
void pc_com_attach(int com, PcLine line);
extern PcLine pc_com_line[4];
// True while the program drives COM `com` (1-4): it has opened the UART (OUT2 gates its
// interrupt, or an interrupt is enabled) or initialised the port through the FOSSIL, and
// not closed it since. Only reads the models' state: safe in a signal handler.
bool pc_com_in_use(int com);

// The machine's own services on int E6h (pc/machine.cpp), a vector DOS and the BIOS leave
// free, as DOS emulators offer theirs: the program asks about the lines behind its COM
// ports and has the host bind one to a connection the BBS handed over.
//   AH=01h  line of COM AL (1-4): AX = PC_MACHINE_LINE_ bits.
//   AH=02h  bind COM AL to the inherited handle CX:BX (CX the high word, so that a
//           descriptor or Windows handle above FFFFh passes whole) of kind DL (PcHandover):
//           a socket, a telnet stream whose negotiation the BBS has done, or an open serial
//           port; before the program opens the port. CF clear on success, else CF set and
//           AX = the PcAttach reason.
//   AH=03h  the program waits until the time of day CH:CL:DH (hours, minutes, seconds as
//           int 21h AH=2Ch gives them) unless a key comes first: nothing it watches
//           changes before then (pc_program_due). CF set for a time that does not exist.
//   AH=04h  random numbers. AL=00h: where the program's random numbers are to come from,
//           AX = a PcRandomSource, and BX = the seed for PC_RANDOM_SEEDED. AL=01h: AX = 16
//           bits from the host's random source; CF set (AX 0) when the machine has none.
//   AH=05h  the character set for the caller on COM AL: AX = the machine's setting
//           (PcCharset; PC_CHARSET_AUTO: the program finds it out). CF set when the port's
//           line carries code page 437 only (no line, or one that cannot translate).
//   AH=06h  the caller on COM AL has a terminal of character set BL (PC_CHARSET_CP437 or
//           PC_CHARSET_UTF8): the line translates from now on. CF set when it cannot.
enum { PC_INT_MACHINE = 0xE6 };
enum {
    PC_MACHINE_LINE_ATTACHED = 0x01,  // a line is attached to the port
    PC_MACHINE_LINE_CARRIER = 0x02,   // and it has carrier: a caller is there
};
enum PcAttach {
    PC_ATTACH_OK = 0,
    PC_ATTACH_UNSUPPORTED = 1,  // the host offers no such binding (or no such port)
    PC_ATTACH_REFUSED = 2,      // the port has a setting of its own, or the call is local
    PC_ATTACH_NOT_SOCKET = 3,   // the handle is not of its kind (no connected stream socket,
                                // no serial port) or another link of ours has it
};
// What a handle handed over to AH=02h is (DL).
enum PcHandover {
    PC_HANDOVER_SOCKET = 0,  // a connected stream socket (DOOR32.SYS comm type 2)
    PC_HANDOVER_SERIAL = 1,  // an open serial port (DOOR32.SYS comm type 1)
};
enum PcRandomSource {
    PC_RANDOM_NONE = 0,    // the machine has no random source
    PC_RANDOM_HOST = 1,    // the host's random source (AL=01h)
    PC_RANDOM_SEEDED = 2,  // the sysop asked for a reproducible game from the seed in BX
};

// ---------------------------------------------------------------------------------------
// Keyboard buffer (pc/keyboard.cpp): the console pushes BIOS key words (scan << 8 | ascii).
// ---------------------------------------------------------------------------------------
bool pc_kbd_push(uint16_t key_word);  // false when the 15-key buffer is full

// ---------------------------------------------------------------------------------------
// Boot: builds the machine from pc_config and pc_host: memory, BIOS data, vectors and
// services, the 8259s, video, keyboard, UARTs and the FOSSIL.
// ---------------------------------------------------------------------------------------
void pc_boot(void);

// Each chip or service group's own initialisation, called by pc_boot in this order.
void pic_init(void);
void video_init(void);
void keyboard_init(void);
void clock_init(void);
void dos_init(void);
void mtask_init(void);
void uart_init(void);
void fossil_init(void);
void machine_init(void);

// Debug logging to stderr, one switch per subsystem, each off and compiled out unless the
// build defines PC_LOG_<SUBSYSTEM> (cmake -DQVBJ_PC_LOG="DOS;PORTS"):
//   DOS    the DOS services' host-side failures (the shell's working directory)
//   PORTS  reads and writes of I/O ports no device claims (a read gives FFh), as PC
//          emulators report them: a driver addressing the wrong port shows at once
// PC_LOG(DOS, "format", ...) checks its arguments in every build.
#ifdef PC_LOG_DOS
#define PC_LOG_ON_DOS 1
#else
#define PC_LOG_ON_DOS 0
#endif
#ifdef PC_LOG_PORTS
#define PC_LOG_ON_PORTS 1
#else
#define PC_LOG_ON_PORTS 0
#endif
#define PC_LOG(subsystem, ...)                                             \
    do {                                                                   \
        if constexpr (PC_LOG_ON_##subsystem) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)
[[noreturn]] void pc_fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
