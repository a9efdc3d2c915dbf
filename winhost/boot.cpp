// host_main on Windows: reads the machine's settings, attaches the caller's links and the
// sysop's console window, binds the PC's clock, idle wait and exit to Windows, turns the
// console's control events and the end of the parent (the BBS) into a hang-up or the
// sysop's quit key, boots the PC and runs the program (the door) on it.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "host/clock.h"
#include "host/host.h"
#include "host/link.h"
#include "host/settings.h"
#include "pc/pc.h"
#include "winhost/console.h"
#include "winhost/winhost.h"

int host_link_listen_port(void);

namespace {
constexpr uint16_t KEY_F9 = 0x4300;  // the sysop's quit key
enum { CLOSE_GRACE_MS = 4500 };      // Windows ends a process 5 s after a close event

const HostProgramInfo* program_info;  // the program the host runs, for its messages
bool local_call;
const HostSettings* settings;
volatile LONG running;     // the machine runs
volatile LONG quit_keys;   // quit events not yet turned into F9
HANDLE ended;              // set once the program has ended (the close handler waits for it)
HANDLE parent = nullptr;   // the process that started us, while it runs
int parent_slot = -1;

// A close, Ctrl+Break, logoff or shutdown: a remote call loses its caller, a local one
// gets the quit key, and the door ends through its exit handlers with the balance written.
// For a close the system ends the process when this returns: it waits for the door's end.
BOOL WINAPI on_control(DWORD type) {
    if (!running) {
        host_link_hangup_all();
        ExitProcess(1);
    }
    pc_request_stop();
    if (local_call)
        InterlockedIncrement(&quit_keys);
    else
        host_link_hangup_all();
    SetEvent(winhost_wake_event());
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(ended, CLOSE_GRACE_MS);
    return TRUE;
}

// The device that turns quit events and the parent's end into what the door sees.
void signal_pump(void*) {
    if (parent && WaitForSingleObject(parent, 0) == WAIT_OBJECT_0) {
        // The BBS is gone: nobody is left on the line, or at the console of a local call.
        winhost_wait_drop(parent_slot);
        CloseHandle(parent);
        parent = nullptr;
        parent_slot = -1;
        if (local_call)
            InterlockedIncrement(&quit_keys);
        else
            host_link_hangup_all();
    }
    while (quit_keys > 0 && pc_kbd_push(KEY_F9)) InterlockedDecrement(&quit_keys);
}

int signal_poll(void*) { return parent_slot; }

uint64_t modem_next_due(void*) {
    if (!host_links_watch_modem()) return PC_NEVER;
    return pc_host.clock_us() + (uint64_t)(1000000.0 * pc_config.clock_speed);
}

// The process that started this one, to be watched while it runs (null when it has gone).
HANDLE open_parent() {
    DWORD me = GetCurrentProcessId(), ppid = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
        if (pe.th32ProcessID == me) ppid = pe.th32ParentProcessID;
    CloseHandle(snap);
    return ppid ? OpenProcess(SYNCHRONIZE, FALSE, ppid) : nullptr;
}

[[noreturn]] void host_exit(int code) {
    host_link_close_all();
    winhost_console_close(code);
    std::fflush(nullptr);
    SetEvent(ended);
    std::exit(code);
}

// The machine's service that binds a COM port to a handle the BBS handed over (a socket
// or an open serial port in DOOR32.SYS), by the links' policy.
int attach_handle(int com, int kind, int32_t handle) {
    return host_link_attach_handed_over(settings->com[com - 1], pc_com_line[com - 1], kind, handle, local_call);
}

int open_links(HostSettings& hs) {
    for (int i = 0; i < 4; i++) {
        if (hs.com[i].kind == HostLinkSpec::NONE) continue;
        PcLine line{};
        char why[256] = "";
        if (hs.com[i].kind == HostLinkSpec::LISTEN)
            std::fprintf(stderr, "%s: COM%d waiting for a call on %s:%s; Ctrl+C stops waiting\n", program_info->name, i + 1,
                         !hs.com[i].host.empty() ? hs.com[i].host.c_str() : "*", hs.com[i].port);
        if (!host_link_open(hs.com[i], &line, why, sizeof why)) {
            host_link_close_all();
            std::fprintf(stderr, "%s: COM%d: %s\n", program_info->name, i + 1, why[0] ? why : "cannot open the link");
            return 1;
        }
        pc_com_attach(i + 1, line);
    }
    return -1;
}
}  // namespace

int host_main(int argc, char** argv, const HostProgramInfo& info, HostProgram program) {
    static HostSettings hs;
    program_info = &info;
    char err[512];
    if (int code = host_start(&argc, &argv, &hs, info); code >= 0) return code;
    // Started by hand with nothing to run: the usage line, then the door's own complaint.
    if (argc < 2) std::fprintf(stderr, "Usage: %s [OPTION]... DOORCFG [LOCAL | IRQ]   (%s --help lists the options)\n", info.name, info.name);
    bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    if (check) hs.console = HOST_CONSOLE_NONE;
    settings = &hs;
    bool any_link = false;
    for (const HostLinkSpec& s : hs.com) any_link |= s.kind != HostLinkSpec::NONE;
    local_call = (argc > 2 && strcasecmp(argv[2], "LOCAL") == 0) || !any_link || check;

    // The cards come from the system's random numbers; without them no call may start (a
    // reproducible game from a seed needs none).
    bool have_random = winhost_random_open(err, sizeof err);
    if (!have_random && pc_config.seed < 0) {
        std::fprintf(stderr, "%s: %s\n", program_info->name, err);
        return 1;
    }
    ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_control, TRUE);
    if (!local_call) {
        if (int code = open_links(hs); code >= 0) return code;
    }
    // The console window: the door's screen unless the settings say none. A console the
    // settings ask for and the process lacks ends the start.
    if (hs.console != HOST_CONSOLE_NONE && !winhost_console_open(err, sizeof err) && hs.console != HOST_CONSOLE_AUTO) {
        host_link_close_all();
        std::fprintf(stderr, "%s: DOORPC_CONSOLE: %s\n", program_info->name, err);
        return 1;
    }
    pc_host.clock_us = host_clock_us;
    pc_host.wait = host_wait;
    pc_host.exit = host_exit;
    pc_host.local_time_of_day = host_local_time_of_day;
    pc_host.com_attach_handle = attach_handle;
    pc_host.random_bytes = have_random ? winhost_random_bytes : nullptr;
    winhost_console_bind();
    host_clock_start(pc_config.clock_speed);
    pc_boot();
    winhost_console_attach();
    parent = open_parent();
    if (parent) parent_slot = winhost_wait_slot(parent);
    pc_add_device(PcDeviceHooks{signal_pump, nullptr, signal_poll, nullptr, modem_next_due});
    InterlockedExchange(&running, 1);
    pc_exit(program(argc, argv));
}

bool host_console_device_ok(const char*) { return false; }  // a console window has no device path

const HostSystemTexts host_system_texts = {
    "where the caller on that serial port really is: the socket or serial port a BBS hands over "
    "in DOOR32.SYS, or a caller on the door's stdin and stdout when both are pipes (stdio, or fd:N "
    "for a socket's handle given here), a TCP connection out, one call accepted on a port, a serial "
    "port (tty:COM1); ,telnet speaks telnet on the stream, ,irq=N wires the UART to IRQ N",
    "auto, none or tty",
    "the sysop's console: auto (the console window, when the door has one), none (messages to "
    "stderr), tty (the console window, which the door must have)",
    "each drive Windows has as itself",
    "none, the cards come from the system's random numbers",
};
