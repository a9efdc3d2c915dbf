// The CPU side of the PC model: memory, code stubs at far addresses, the vector table and
// software interrupts, the interrupt flag with hardware interrupt delivery, the port bus,
// device hooks with idle detection, exit handlers and boot.
#include "pc/pc.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// On a page boundary: the few parts of the megabyte a program touches take as few pages.
alignas(4096) uint8_t pc_mem[PC_MEM_SIZE];
PcConfig pc_config;
PcHost pc_host;
PcConsoleOps pc_console;

// ---- code stubs ---------------------------------------------------------------------
// Stubs live in F000h from offset F000h, one 32-byte slot each: the caller's prefix bytes,
// then a callback opcode (FE 38 nn nn, as emulators use) and an IRET. They end below the
// ROM date at F000:FFF5, in the same 4 KB page as it and the model byte, so that the BIOS
// area writes one page of the host's memory.
namespace {
enum { STUB_SEG = 0xF000, STUB_BASE = 0xF000, STUB_SLOT = 32, STUB_PREFIX_MAX = 24 };
enum { STUB_MAX = (0xFFF0 - STUB_BASE) / STUB_SLOT };  // 127: the last ends at F000:FFDF

struct Stub {
    PcService service;  // a built-in service, or
    PcHandler handler;  // a program routine
};
Stub stubs[STUB_MAX];
int stub_count;

PcFarPtr stub_new(const uint8_t* prefix, size_t prefix_len) {
    if (stub_count >= STUB_MAX) pc_fatal("pc: out of code stubs");
    if (prefix_len > STUB_PREFIX_MAX) pc_fatal("pc: stub prefix too long");
    int i = stub_count++;
    uint16_t off = (uint16_t)(STUB_BASE + i * STUB_SLOT);
    uint8_t* p = MK_FP(STUB_SEG, off);
    std::memset(p, 0x90, STUB_SLOT);
    if (prefix_len) std::memcpy(p, prefix, prefix_len);
    uint8_t* cb = p + prefix_len;
    cb[0] = 0xFE;
    cb[1] = 0x38;
    cb[2] = (uint8_t)i;
    cb[3] = (uint8_t)(i >> 8);
    cb[4] = 0xCF;  // IRET
    return PcFarPtr{off, STUB_SEG};
}

// The stub whose entry is at far address p, or null.
inline Stub* stub_at(PcFarPtr p) {
    uint32_t lin = pc_far_linear(p);
    uint32_t base = pc_linear(STUB_SEG, STUB_BASE);
    if (lin < base) return nullptr;
    uint32_t d = lin - base;
    if (d % STUB_SLOT) return nullptr;
    uint32_t i = d / STUB_SLOT;
    return i < (uint32_t)stub_count ? &stubs[i] : nullptr;
}
}  // namespace

PcFarPtr pc_service_install(PcService fn, const uint8_t* prefix, size_t prefix_len) {
    PcFarPtr p = stub_new(prefix, prefix_len);
    stubs[stub_count - 1].service = fn;
    return p;
}

PcFarPtr pc_far_proc(PcHandler fn) {
    for (int i = 0; i < stub_count; i++)
        if (stubs[i].handler == fn) return PcFarPtr{(uint16_t)(STUB_BASE + i * STUB_SLOT), STUB_SEG};
    PcFarPtr p = stub_new(nullptr, 0);
    stubs[stub_count - 1].handler = fn;
    return p;
}

// ---- interrupt flag and delivery ----------------------------------------------------
// The tick count is brought up to date every this many delivery points: often enough for
// a wait on it, seldom enough that a clock read costs nothing per port access.
enum { ATTENTION_PERIOD = 256 };
bool pc_cpu_if = true;
int pc_attention = ATTENTION_PERIOD;

namespace {
void call_code(PcFarPtr p, PcRegs* r) {
    Stub* s = stub_at(p);
    if (!s) return;  // no code we know: behaves as an IRET
    if (s->service) {
        s->service(r);
    } else if (s->handler) {
        s->handler();
    }
}
}  // namespace

volatile int pc_int_line;

void pc_deliver_interrupts(void) {
    while (pc_cpu_if && pc_int_line) {
        int v = pic_acknowledge();
        if (v < 0) break;
        PcRegs r{};
        // The CPU clears IF on entry; IRET restores the flags of the interrupted code.
        pc_cpu_if = false;
        call_code(pc_getvect(v), &r);
        pc_cpu_if = true;
    }
}

void pc_delivery_slow(void) {
    pc_attention = ATTENTION_PERIOD;
    pc_timer_sync();
    if (pc_int_line && pc_cpu_if) pc_deliver_interrupts();
}

void pc_int(int n, PcRegs* r) {
    pc_delivery_point();
    call_code(pc_getvect(n & 0xFF), r);
    pc_delivery_point();
}

// ---- port bus -------------------------------------------------------------------------
namespace {
enum { PORT_DEV_MAX = 64 };
// A port no device claims: reads float high, writes go nowhere.
uint8_t no_port_in(void*, uint16_t port) {
    PC_LOG(PORTS, "pc: read of unclaimed port %04Xh\n", (unsigned)port);
    return 0xFF;
}
void no_port_out(void*, uint16_t port, uint8_t value) {
    PC_LOG(PORTS, "pc: write of %02Xh to unclaimed port %04Xh\n", (unsigned)value, (unsigned)port);
}
int port_dev_count = 1;
}  // namespace

PcPortDev pc_port_devs[PORT_DEV_MAX] = {{no_port_in, no_port_out, nullptr, nullptr}};
uint8_t pc_port_map[65536];

void pc_port_register(uint16_t first, uint16_t count, PcPortIn in, PcPortOut out, void* dev) {
    if (port_dev_count >= PORT_DEV_MAX) pc_fatal("pc: too many port devices");
    int i = port_dev_count++;
    pc_port_devs[i] = PcPortDev{in ? in : no_port_in, out ? out : no_port_out, dev, nullptr};
    for (uint32_t p = first; p < (uint32_t)first + count && p < 65536; p++) pc_port_map[p] = (uint8_t)i;
}

void pc_port_register_outs(uint16_t port, PcPortOuts outs) {
    if (pc_port_map[port] == 0) pc_fatal("pc: string writes to unclaimed port %04Xh", (unsigned)port);
    pc_port_devs[pc_port_map[port]].outs = outs;
}

void pc_outsb(uint16_t port, const uint8_t* p, size_t n) {
    const PcPortDev& d = pc_port_devs[pc_port_map[port]];
    if (d.outs) {
        if (n) d.outs(d.dev, port, p, n);
    } else {
        for (size_t i = 0; i < n; i++) d.out(d.dev, port, p[i]);
    }
    pc_delivery_point();
}

// ---- devices and idle -----------------------------------------------------------------
namespace {
// Two empty status polls in a row with nothing between them are a polling loop. After new
// input the program may take bytes from its own receive ring (no hardware access) with a
// status poll per byte, so a burst gets IDLE_GRACE polls before the loop counts as idle.
// Each arrival adds to the grace (up to IDLE_GRACE_MAX), so that a long burst typed ahead
// into the program's ring is worked through without a wait between its keys.
enum { DEVICE_MAX = 16, IDLE_POLLS = 2, IDLE_GRACE = 256, IDLE_GRACE_MAX = 8192 };
// How long one idle wait may block at most, in machine time. Input ends it at once, and so
// does the nearest deadline a device reports (pc_next_due); this bounds the wait of a
// program that counts time where the machine cannot see it. A program that told its own
// deadline (pc_program_due) counts nothing unseen: its wait lasts until what is due. The
// first wait after any activity is short: polls that only looked like a loop (a status
// read before output, a carrier check on the way out) then cost little, and a loop that
// goes on waiting soon waits as long as nothing is due. A program that told its deadline
// is in its wait from the first poll on.
constexpr uint64_t FIRST_WAIT_US = 50000, IDLE_WAIT_US = 1000000;
PcDeviceHooks devices[DEVICE_MAX];
int device_count;
// A serial port has just taken bytes from its line and no device has been asked since.
bool line_input_taken;

// Asks the devices for input; `lines`: the serial ports too.
void pump_devices(bool lines) {
    for (int i = 0; i < device_count; i++)
        if (devices[i].pump && (lines || !devices[i].line)) devices[i].pump(devices[i].dev);
}
}  // namespace

int pc_idle_polls;
int pc_idle_waits;

void pc_add_device(const PcDeviceHooks& hooks) {
    if (device_count >= DEVICE_MAX) pc_fatal("pc: too many devices");
    devices[device_count++] = hooks;
}

int pc_device_count(void) { return device_count; }
const PcDeviceHooks* pc_device(int i) { return i >= 0 && i < device_count ? &devices[i] : nullptr; }

void pc_pump(void) {
    line_input_taken = false;
    pump_devices(true);
}

bool pc_line_output;

void pc_line_flush(void) {
    pc_line_output = false;
    for (int i = 0; i < device_count; i++)
        if (devices[i].line && devices[i].flush) devices[i].flush(devices[i].dev);
}

void pc_flush(void) {
    pc_line_output = false;
    for (int i = 0; i < device_count; i++)
        if (devices[i].flush) devices[i].flush(devices[i].dev);
}

void pc_idle_input(void) {
    pc_program_due = PC_NEVER;  // what the program waited for has come
    int grace = (pc_idle_polls < 0 ? pc_idle_polls : 0) - IDLE_GRACE;
    pc_idle_polls = grace < -IDLE_GRACE_MAX ? -IDLE_GRACE_MAX : grace;
    pc_idle_waits = 0;
}

void pc_line_input(void) {
    pc_idle_input();
    line_input_taken = true;
}

void pc_idle_poll(void) {
    // A program that has told the machine when it next has something to do is waiting for
    // input and nothing else: the grace after input and the asking of the ports at each
    // poll would only spin on system calls that find nothing. The wait lets the kernel say
    // when input comes (at once when it is there already).
    if (pc_program_due != PC_NEVER) return pc_idle_release();
    if (++pc_idle_polls < IDLE_POLLS) {
        // Bytes that arrive together are read together: the first poll after a port took
        // some does not ask the ports again (on the host that is a system call that finds
        // nothing, and it delays the program's answer to what it just got).
        if (line_input_taken) {
            line_input_taken = false;
            pump_devices(false);
        } else {
            pc_pump();
        }
        return;
    }
    pc_idle_release();
}

uint64_t pc_next_due(void) {
    uint64_t due = PC_NEVER;
    for (int i = 0; i < device_count; i++) {
        if (!devices[i].next_due) continue;
        uint64_t d = devices[i].next_due(devices[i].dev);
        if (d < due) due = d;
    }
    return due;
}

namespace {
// Blocks until input, the nearest deadline of a device, or `most` microseconds from now.
void wait_for_due(uint64_t now, uint64_t most) {
    uint64_t due = pc_next_due();
    uint64_t left = due <= now ? 0 : due - now;
    pc_host.wait(left < most ? left : most);
}
}  // namespace

namespace {
// The exit handlers are running: the program is ending, not waiting. Its status polls there
// (a carrier check before each byte of its closing lines, after a hang-up) wait a moment
// at most, so a call that ends is over about when its own pauses are; a wait that does go
// on in a handler (for CTS, within its budget) still sees time pass.
bool exiting;
constexpr uint64_t EXIT_WAIT_US = 1000;
}  // namespace

// Gives the rest of the slice away: everything out, then block until input or what is due.
void pc_idle_release(void) {
    pc_idle_polls = 0;
    pc_flush();
    uint64_t most = exiting ? EXIT_WAIT_US
                    : pc_program_due != PC_NEVER ? PC_NEVER
                    : !pc_idle_waits++ ? FIRST_WAIT_US
                                       : IDLE_WAIT_US;
    wait_for_due(pc_host.clock_us(), most);
    pc_pump();
    pc_timer_sync();
}

void pc_delay(unsigned ms) {
    pc_flush();
    uint64_t end = pc_host.clock_us() + (uint64_t)ms * 1000;
    for (uint64_t now = pc_host.clock_us(); now < end; now = pc_host.clock_us()) {
        wait_for_due(now, end - now);
        pc_pump();
    }
    pc_timer_sync();
    // The empty polls before the delay were no loop that goes on after it.
    pc_idle_activity();
}

// ---- exit handlers ----------------------------------------------------------------------
namespace {
void (*exit_handlers[PC_ATEXIT_MAX])(void);
int exit_count;
}  // namespace

int pc_atexit(void (*fn)(void)) {
    if (exit_count >= PC_ATEXIT_MAX) return -1;
    exit_handlers[exit_count++] = fn;
    return 0;
}

void pc_exit(int code) {
    pc_program_due = PC_NEVER;  // whatever it waited for, it waits no more
    exiting = true;
    // Each handler is taken off before it runs, so one that ends the program again
    // (a key wait inside a handler) goes on with the rest instead of starting over.
    while (exit_count > 0) {
        void (*fn)(void) = exit_handlers[--exit_count];
        fn();
    }
    pc_file_replace_end();  // a replace begun on the way out is on the disk before the end
    pc_flush();
    pc_host.exit(code);
    std::_Exit(code);  // a host exit that returned
}

// ---- console (DOS standard input and output) --------------------------------------------
void pc_console_write(const char* s, size_t n) {
    if (pc_console.write) pc_console.write(s, n);
}

void pc_console_puts(const char* s) { pc_console_write(s, std::strlen(s)); }

void pc_console_error(const char* s) {
    if (pc_console.error)
        pc_console.error(s, std::strlen(s));
    else
        pc_console_puts(s);
}

int pc_console_printf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    pc_console_write(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
    return n;
}

size_t pc_console_gets(char* buf, size_t size) {
    if (size == 0) return 0;
    buf[0] = 0;
    return pc_console.read_line ? pc_console.read_line(buf, size) : 0;
}

// ---- boot and fatal errors ----------------------------------------------------------------
void pc_boot(void) {
    // Memory is zero at program load; clearing it again only for a second boot keeps the
    // untouched megabyte out of the resident set.
    static bool booted;
    if (booted) {
        std::memset(pc_mem, 0, sizeof pc_mem);
        std::memset(pc_port_map, 0, sizeof pc_port_map);
    }
    booted = true;
    std::memset(stubs, 0, sizeof stubs);
    stub_count = 0;
    port_dev_count = 1;
    device_count = 0;
    line_input_taken = false;
    exiting = false;
    pc_line_output = false;
    pc_idle_polls = 0;
    pc_idle_waits = 0;
    exit_count = 0;
    pc_cpu_if = true;
    pc_attention = ATTENTION_PERIOD;
    pc_int_line = 0;
    // The BIOS ROM date and machine model bytes, for code that looks.
    std::memcpy(MK_FP(0xF000, 0xFFF5), "12/22/26", 8);
    pc_pokeb(0xF000, 0xFFFE, 0xFC);  // AT class
    pic_init();
    clock_init();
    video_init();
    keyboard_init();
    dos_init();
    mtask_init();
    uart_init();
    fossil_init();
    machine_init();
}

void pc_fatal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::abort();
}
