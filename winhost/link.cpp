// The caller's links on Windows: the line side of a COM port bound to a Winsock stream (a
// tcp: connection out, the one call a listen: port takes, a socket a BBS handed over), to a
// serial port (tty:COM1, or \\.\COM10, or the open port a BBS handed over), or to nothing.
// Telnet as on Linux (host/telnet.cpp), output gathered until the machine flushes, carrier
// lost for good on the socket's close, a write error or DCD falling.
//
// A serial port is read without waiting, every COM_POLL_MS while one is open: an overlapped
// read of a port never completes under Wine (8.0, a pseudo-terminal behind COMn) and
// WaitCommEvent fails there (ERROR_NOT_SUPPORTED), so the one wait cannot watch a port.
// A port opened for overlapped I/O (a BBS may hand one over) is read and written through an
// OVERLAPPED, a read that does not complete at once staying outstanding until a later
// poll; any other plainly (Wine leaves an OVERLAPPED given with a synchronous port's read
// incomplete although the read is done). A port whose modem lines cannot be
// read (a pseudo-terminal) has carrier while it reads and writes; one with modem lines has
// it while DCD is up.
//
// A handed-over handle that Winsock refuses although it is a stream (Wine gives a child the
// inherited socket as a handle its Winsock does not know: WSAENOTSOCK) is read and written
// as the file handle a socket also is: ReadFile on a thread of its own, which sets an event
// the wait watches, and WriteFile, both overlapped as a socket's handle is (Wine breaks off
// a plain read that waits when the same handle is written to: ERROR_IO_PENDING).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/cp437.h"
#include "host/link.h"
#include "host/telnet.h"
#include "pc/pc.h"
#include "winhost/winhost.h"

namespace {
enum {
    LINK_MAX = 4,
    LINK_OUT_SIZE = 4096,    // output gathered before a send
    LINK_IN_CHUNK = 512,     // bytes taken per read
    LINK_STALL_MS = 120000,  // a caller that takes no byte for this long has gone
    COM_POLL_MS = 20,        // how often a serial port is looked at for input
    RX_SIZE = 4096,          // what a handle's reader keeps until the door takes it
};

// The reader of a handle stream: what it has read and whether the stream has ended. The
// thread knows only this record, which outlives the link (a reader inside a read that
// nothing cancels runs on after the link is closed).
struct HandleRx {
    HANDLE file;              // the stream it reads
    bool plain;               // read with plain blocking reads (a synchronous pipe), else overlapped
    CRITICAL_SECTION lock;
    HANDLE thread = nullptr;
    HANDLE ready = nullptr;   // set when bytes or the end came
    uint8_t buf[RX_SIZE];
    size_t len;
    bool ended;               // the other side closed, or a read failed
    volatile LONG stop;       // the link lets go of the stream
};

struct WinLink {
    bool used;
    HostLinkSpec::Kind kind;
    SOCKET sock = INVALID_SOCKET;  // a stream link
    WSAEVENT ev = WSA_INVALID_EVENT;  // set when the socket has input or closed
    HANDLE com = INVALID_HANDLE_VALUE;  // a serial port
    bool com_handed;          // the BBS's open port: its timeouts go back to it at the end
    COMMTIMEOUTS com_saved;   // ... as they were
    bool com_modem;           // its modem lines can be read: DCD is carrier
    DWORD com_last;           // the modem lines as last read (MS_ bits)
    bool com_overlapped;      // opened for overlapped I/O (a BBS's port may be)
    OVERLAPPED com_rd;        // its read, while one is outstanding
    bool com_reading;
    HANDLE com_ev = nullptr;  // the read's event
    HANDLE com_tick = nullptr;  // a timer that ends the wait every COM_POLL_MS: the port's slot
    uint8_t com_in[LINK_IN_CHUNK];
    HANDLE file = INVALID_HANDLE_VALUE; // a handed-over stream Winsock does not know, or stdin
    HANDLE file_out = INVALID_HANDLE_VALUE;  // where it is written: the same, or stdout
    bool file_plain;          // written with plain WriteFile (a synchronous pipe)
    HandleRx* rx = nullptr;   // its reader
    int slot = -1;            // the wait's slot for ev
    bool dead;                // carrier gone for good
    bool armed;               // the door has raised DTR once: from then on DTR low hangs up
    unsigned lines;           // DTR/RTS as last programmed
    bool telnet;
    Telnet tn;
    bool cr;                  // not telnet: the last byte was CR (an Enter's LF or NUL follows)
    bool utf8;                // the caller's terminal speaks UTF-8: translated both ways
    HostUtf8Keys keys;        // a UTF-8 key's first bytes
    uint8_t pend[LINK_IN_CHUNK + 3];  // keys decoded that the reader had no room for
    size_t pend_len;
    uint8_t out[LINK_OUT_SIZE];
    size_t out_len;
};
WinLink links[LINK_MAX];
volatile LONG hangup_all;  // set from the console's control handler

void link_err(char* err, size_t size, const char* what, int code) {
    std::snprintf(err, size, "%s: %s", what, winhost_wsa_text(code));
}

// Lets go of a handle stream's reader: it ends at its next read's end (its record stays, so
// a reader inside a read that nothing cancels may still finish it). The stream stays open.
void rx_stop(WinLink* l) {
    InterlockedExchange(&l->rx->stop, 1);
    CancelIoEx(l->file, nullptr);
    if (l->rx->thread) CancelSynchronousIo(l->rx->thread);
}

void link_drop(WinLink* l) {
    if (l->dead) return;
    l->dead = true;
    if (l->sock != INVALID_SOCKET) shutdown(l->sock, SD_BOTH);
    if (l->rx) rx_stop(l);
}

// One read or write on a handle stream, waited for; the bytes moved, 0 at the end of the
// stream or on a failure.
DWORD handle_io(HANDLE h, bool write, void* buf, DWORD n) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return 0;
    DWORD done = 0;
    BOOL ok = write ? WriteFile(h, buf, n, nullptr, &ov) : ReadFile(h, buf, n, nullptr, &ov);
    if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &done, TRUE);
    CloseHandle(ov.hEvent);
    return ok ? done : 0;
}

// The reader thread of a handle stream: blocking reads into the buffer while it has room.
DWORD WINAPI rx_thread(void* p) {
    HandleRx* rx = (HandleRx*)p;
    uint8_t chunk[LINK_IN_CHUNK];
    while (!rx->stop) {
        EnterCriticalSection(&rx->lock);
        size_t room = RX_SIZE - rx->len;
        LeaveCriticalSection(&rx->lock);
        if (room == 0) {
            Sleep(5);  // the door takes what came first
            continue;
        }
        DWORD want = (DWORD)(room < sizeof chunk ? room : sizeof chunk), got = 0;
        if (!rx->plain)
            got = handle_io(rx->file, false, chunk, want);
        else if (!ReadFile(rx->file, chunk, want, &got, nullptr))
            got = 0;
        EnterCriticalSection(&rx->lock);
        if (got) {
            std::memcpy(rx->buf + rx->len, chunk, got);
            rx->len += got;
        } else {
            rx->ended = true;
        }
        bool ended = rx->ended;
        LeaveCriticalSection(&rx->lock);
        SetEvent(rx->ready);
        if (ended) break;
    }
    return 0;
}

// Takes what the reader has, up to n bytes; at the end of the stream the caller has gone.
long rx_take(WinLink* l, uint8_t* out, size_t n) {
    HandleRx* rx = l->rx;
    EnterCriticalSection(&rx->lock);
    size_t k = rx->len < n ? rx->len : n;
    std::memcpy(out, rx->buf, k);
    std::memmove(rx->buf, rx->buf + k, rx->len - k);
    rx->len -= k;
    bool ended = rx->ended && rx->len == 0 && k == 0;
    LeaveCriticalSection(&rx->lock);
    return ended ? -1 : (long)k;
}

bool link_dead(WinLink* l) {
    if (hangup_all && !l->dead) link_drop(l);
    return l->dead;
}

// Sends n bytes, waiting while the socket's buffer is full; a caller that takes nothing
// for LINK_STALL_MS has gone.
void raw_send(WinLink* l, const uint8_t* p, size_t n) {
    if (l->com != INVALID_HANDLE_VALUE) {
        // The port's write timeout is LINK_STALL_MS: a port that takes nothing has gone.
        DWORD done = 0;
        if (l->com_overlapped)
            done = handle_io(l->com, true, (void*)p, (DWORD)n);
        else if (!WriteFile(l->com, p, (DWORD)n, &done, nullptr))
            done = 0;
        if (done != n) link_drop(l);
        return;
    }
    if (l->file_out != INVALID_HANDLE_VALUE) {
        while (n && !link_dead(l)) {
            DWORD done = 0;
            if (!l->file_plain)
                done = handle_io(l->file_out, true, (void*)p, (DWORD)n);
            else if (!WriteFile(l->file_out, p, (DWORD)n, &done, nullptr))
                done = 0;
            if (done == 0) {
                link_drop(l);
                return;
            }
            p += done;
            n -= done;
        }
        return;
    }
    while (n && !link_dead(l)) {
        int k = send(l->sock, (const char*)p, (int)(n > 65536 ? 65536 : n), 0);
        if (k > 0) {
            p += k;
            n -= (size_t)k;
            continue;
        }
        if (k < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set w;
            FD_ZERO(&w);
            FD_SET(l->sock, &w);
            timeval tv{LINK_STALL_MS / 1000, 0};
            if (select(0, nullptr, &w, nullptr, &tv) > 0) continue;
        }
        link_drop(l);
    }
}

void send_replies(WinLink* l) {
    if (!l->telnet || l->tn.reply_len == 0) return;
    raw_send(l, l->tn.reply, l->tn.reply_len);
    l->tn.reply_len = 0;
}

void line_flush(void* p) {
    WinLink* l = (WinLink*)p;
    if (l->out_len && !link_dead(l)) raw_send(l, l->out, l->out_len);
    l->out_len = 0;
}

// Hands keys to the reader, keeping what does not fit for its next read.
size_t hand_keys(WinLink* l, const uint8_t* keys, size_t m, uint8_t* buf, size_t n) {
    size_t k = m < n ? m : n;
    std::memcpy(buf, keys, k);
    l->pend_len = m - k;
    std::memmove(l->pend, keys + k, l->pend_len);
    return k;
}

// What came from the caller, in place: telnet commands out (answers sent) on a telnet link;
// on any other the LF or NUL of an Enter sent as CR LF or CR NUL. Returns the bytes left.
size_t decode(WinLink* l, uint8_t* in, size_t n) {
    if (l->telnet) {
        size_t k = telnet_rx(&l->tn, in, n, in);
        send_replies(l);
        return k;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        if (!telnet_enter_tail(&l->cr, in[i])) in[k++] = in[i];
    return k;
}

// Whether the port is still there: a port whose status cannot be read has gone (a
// pseudo-terminal's other side closed under Wine: ERROR_NOT_READY, while its reads go on
// returning nothing; a USB adapter pulled out).
bool com_alive(WinLink* l) {
    DWORD errors = 0;
    COMSTAT st{};
    return ClearCommError(l->com, &errors, &st) != 0;
}

// What the port has, up to `want` bytes (LINK_IN_CHUNK at most), without waiting; -1 when
// the port fails or has gone.
long com_read(WinLink* l, uint8_t* in, size_t want) {
    DWORD got = 0;
    if (!l->com_overlapped) {
        if (!ReadFile(l->com, in, (DWORD)want, &got, nullptr)) return -1;
    } else if (!l->com_reading) {
        l->com_rd = OVERLAPPED{};
        l->com_rd.hEvent = l->com_ev;
        ResetEvent(l->com_ev);
        if (ReadFile(l->com, l->com_in, (DWORD)want, nullptr, &l->com_rd)) {
            if (!GetOverlappedResult(l->com, &l->com_rd, &got, FALSE)) return -1;
        } else if (GetLastError() == ERROR_IO_PENDING) {
            l->com_reading = true;
        } else {
            return -1;
        }
    } else if (HasOverlappedIoCompleted(&l->com_rd)) {
        l->com_reading = false;
        if (!GetOverlappedResult(l->com, &l->com_rd, &got, FALSE)) return -1;
    }
    if (got == 0) return com_alive(l) ? 0 : -1;
    if (l->com_overlapped) std::memcpy(in, l->com_in, got);
    return (long)got;
}

size_t line_read(void* p, uint8_t* buf, size_t n) {
    WinLink* l = (WinLink*)p;
    if (link_dead(l) || n == 0) return 0;
    if (l->pend_len) {
        uint8_t keys[sizeof l->pend];
        size_t m = l->pend_len;
        std::memcpy(keys, l->pend, m);
        return hand_keys(l, keys, m, buf, n);
    }
    uint8_t in[LINK_IN_CHUNK];
    size_t want = n < sizeof in ? n : sizeof in;

    for (;;) {
        long got;
        if (l->rx) {
            got = rx_take(l, in, want);
            if (got < 0) {
                link_drop(l);
                return 0;
            }
        } else if (l->com != INVALID_HANDLE_VALUE) {
            got = com_read(l, in, want);
            if (got < 0) {
                link_drop(l);
                return 0;
            }
        } else {
            // The event is reset first, so that input arriving after this read sets it again.
            WSANETWORKEVENTS ne;
            WSAEnumNetworkEvents(l->sock, l->ev, &ne);
            got = recv(l->sock, (char*)in, (int)want, 0);
            if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
                link_drop(l);
                return 0;
            }
            if (got < 0) got = 0;
        }
        if (got == 0) {
            // Nothing more has come in: the program is waiting again, so what it wrote in
            // answer (an echo) leaves now instead of at the next idle wait.
            if (l->out_len) line_flush(l);
            return 0;
        }
        size_t k = decode(l, in, (size_t)got);
        if (l->utf8 && k > 0) {
            uint8_t keys[LINK_IN_CHUNK + 3];
            k = hand_keys(l, keys, host_utf8_keys(&l->keys, in, k, keys), buf, n);
        } else {
            k = hand_keys(l, in, k, buf, n);  // a port's late read may bring more than n
        }
        if (k) return k;  // only commands, or a character's first bytes: read on
    }
}

// Gathers the wire's bytes: telnet's escaping on a telnet link.
void gather(WinLink* l, const uint8_t* buf, size_t n) {
    while (n && !link_dead(l)) {
        if (!l->telnet) {
            size_t k = LINK_OUT_SIZE - l->out_len < n ? LINK_OUT_SIZE - l->out_len : n;
            std::memcpy(l->out + l->out_len, buf, k);
            l->out_len += k;
            buf += k;
            n -= k;
        } else {
            size_t taken = 0;
            l->out_len += telnet_tx(&l->tn, buf, n, l->out + l->out_len, LINK_OUT_SIZE - l->out_len, &taken);
            buf += taken;
            n -= taken;
        }
        if (n) line_flush(l);
    }
}

// The door's bytes are code page 437; a UTF-8 terminal is sent each glyph's UTF-8, below
// the door and above telnet.
void line_write(void* p, const uint8_t* buf, size_t n) {
    WinLink* l = (WinLink*)p;
    if (!l->utf8) {
        gather(l, buf, n);
        return;
    }
    uint8_t wide[3 * 128];
    while (n > 0 && !link_dead(l)) {
        size_t k = 0, m = 0;
        for (; k < n && m + 3 <= sizeof wide; k++) m += host_cp437_line_utf8(buf[k], wide + m);
        gather(l, wide, m);
        buf += k;
        n -= k;
    }
}

unsigned line_status(void* p) {
    WinLink* l = (WinLink*)p;
    if (l->com != INVALID_HANDLE_VALUE && l->com_modem) {
        DWORD ms = 0;
        if (!link_dead(l) && GetCommModemStatus(l->com, &ms)) l->com_last = ms;  // a failure changes nothing
        ms = l->com_last;
        return (ms & MS_CTS_ON ? PC_LINE_CTS : 0) | (ms & MS_DSR_ON ? PC_LINE_DSR : 0) |
               (ms & MS_RING_ON ? PC_LINE_RI : 0) | (ms & MS_RLSD_ON && !link_dead(l) ? PC_LINE_DCD : 0);
    }
    if (l->com != INVALID_HANDLE_VALUE) return PC_LINE_CTS | PC_LINE_DSR | (link_dead(l) ? 0 : PC_LINE_DCD);
    bool open = l->sock != INVALID_SOCKET || l->file_out != INVALID_HANDLE_VALUE;
    return PC_LINE_CTS | PC_LINE_DSR | (link_dead(l) || !open ? 0 : PC_LINE_DCD);
}

// DTR dropped after the door raised it hangs up: a stream is closed, a serial port has its
// DTR lowered.
void line_control(void* p, unsigned lines) {
    WinLink* l = (WinLink*)p;
    unsigned was = l->lines;
    l->lines = lines;
    if (lines & PC_LINE_DTR) l->armed = true;
    if (l->com != INVALID_HANDLE_VALUE) {
        if ((was ^ lines) & PC_LINE_DTR) EscapeCommFunction(l->com, lines & PC_LINE_DTR ? SETDTR : CLRDTR);
        if ((was ^ lines) & PC_LINE_RTS) EscapeCommFunction(l->com, lines & PC_LINE_RTS ? SETRTS : CLRRTS);
        return;
    }
    if (l->armed && (was & PC_LINE_DTR) && !(lines & PC_LINE_DTR)) {
        line_flush(l);
        link_drop(l);
    }
}

// The program's own programming of the port's rate and format (the machine's start tells
// the line nothing, so a port the BBS handed over keeps the BBS's settings until then).
void line_format(void* p, uint32_t baud, int data_bits, int parity, int stop_bits) {
    WinLink* l = (WinLink*)p;
    if (l->com == INVALID_HANDLE_VALUE) return;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(l->com, &dcb) && winhost_com_format(&dcb, baud, data_bits, parity, stop_bits))
        SetCommState(l->com, &dcb);
}

int line_poll(void* p) {
    WinLink* l = (WinLink*)p;
    return l->dead ? -1 : l->slot;
}

void line_charset(void* p, int charset) {
    WinLink* l = (WinLink*)p;
    l->utf8 = charset == PC_CHARSET_UTF8;
    l->keys = HostUtf8Keys{};
}

const PcLineOps link_ops = {line_read, line_write, line_flush, line_status, line_control, line_format, line_poll,
                            line_charset};

// What the link was on before a hand-over puts it on something else: its slot in the wait,
// its event, the reader of a stream (the descriptors and handles stay open: stdio and the
// BBS's own are not the door's to close).
void link_release(WinLink* l) {
    line_flush(l);
    if (l->slot >= 0) winhost_wait_drop(l->slot);
    l->slot = -1;
    if (l->ev != WSA_INVALID_EVENT) WSACloseEvent(l->ev);
    l->ev = WSA_INVALID_EVENT;
    if (l->rx) rx_stop(l);
    l->rx = nullptr;
    l->file = l->file_out = INVALID_HANDLE_VALUE;
    l->file_plain = false;
    l->sock = INVALID_SOCKET;
    l->kind = HostLinkSpec::FD;
    l->dead = false;
    l->out_len = 0;
}

WinLink* link_new() {
    for (WinLink& l : links)
        if (!l.used) {
            l = WinLink{};
            l.used = true;
            return &l;
        }
    return nullptr;
}

// Puts a connected socket behind the link: non-blocking, its event in the wait.
bool link_socket(WinLink* l, SOCKET s) {
    l->sock = s;
    l->ev = WSACreateEvent();
    if (l->ev == WSA_INVALID_EVENT || WSAEventSelect(s, l->ev, FD_READ | FD_CLOSE) != 0) return false;
    SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);  // stays out of the sysop's shell
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
    l->slot = winhost_wait_slot(l->ev);
    return true;
}

SOCKET tcp_connect(const char* host, const char* port, char* err, size_t size) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(host, port, &hints, &res);
    if (rc != 0) {
        link_err(err, size, "cannot resolve the host", rc);
        return INVALID_SOCKET;
    }
    SOCKET s = INVALID_SOCKET;
    int last = 0;
    for (addrinfo* a = res; a && s == INVALID_SOCKET; a = a->ai_next) {
        s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, 0);
        if (s == INVALID_SOCKET) continue;
        if (connect(s, a->ai_addr, (int)a->ai_addrlen) != 0) {
            last = WSAGetLastError();
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(res);
    if (s == INVALID_SOCKET) link_err(err, size, "cannot connect", last);
    return s;
}

volatile int listen_port;  // the port a listen: link bound, once bound

SOCKET tcp_accept(const char* addr, const char* port, char* err, size_t size) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    int rc = getaddrinfo(addr[0] ? addr : nullptr, port, &hints, &res);
    if (rc != 0) {
        link_err(err, size, "cannot resolve the address", rc);
        return INVALID_SOCKET;
    }
    SOCKET ls = WSASocketW(res->ai_family, res->ai_socktype, res->ai_protocol, nullptr, 0, 0);
    BOOL excl = TRUE;
    if (ls != INVALID_SOCKET) setsockopt(ls, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&excl, sizeof excl);
    if (ls == INVALID_SOCKET || bind(ls, res->ai_addr, (int)res->ai_addrlen) != 0 || listen(ls, 1) != 0) {
        link_err(err, size, "cannot listen", WSAGetLastError());
        freeaddrinfo(res);
        if (ls != INVALID_SOCKET) closesocket(ls);
        return INVALID_SOCKET;
    }
    freeaddrinfo(res);
    sockaddr_storage bound;
    int blen = sizeof bound;
    if (getsockname(ls, (sockaddr*)&bound, &blen) == 0)
        listen_port = ntohs(bound.ss_family == AF_INET6 ? ((sockaddr_in6*)&bound)->sin6_port
                                                        : ((sockaddr_in*)&bound)->sin_port);
    SOCKET s = accept(ls, nullptr, nullptr);
    if (s == INVALID_SOCKET) link_err(err, size, "no call was taken", WSAGetLastError());
    closesocket(ls);
    return s;
}

}  // namespace

// Whether a handle was opened for overlapped I/O: its file object is not synchronous.
static bool com_is_overlapped(HANDLE h) {
    typedef LONG(WINAPI * QueryFile)(HANDLE, void* iosb, void* info, ULONG size, int cls);
    static QueryFile query = (QueryFile)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile");
    enum { FILE_MODE_INFORMATION = 16, SYNCHRONOUS_IO = 0x30 };  // FILE_SYNCHRONOUS_IO_(NON)ALERT
    struct {
        void* status;
        ULONG_PTR information;
    } iosb{};
    ULONG mode = SYNCHRONOUS_IO;
    if (!query || query(h, &iosb, &mode, sizeof mode, FILE_MODE_INFORMATION) != 0) return false;
    return (mode & SYNCHRONOUS_IO) == 0;
}

// Sets a serial port up for the link: reads that return at once, writes that give up after
// LINK_STALL_MS, its modem lines read once to know whether it has any, and a periodic timer
// in the wait so that the machine looks at it every COM_POLL_MS. Rate, format and flow
// control stay as they are.
static bool com_start(WinLink* l, HANDLE h) {
    l->com_ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    l->com_tick = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    LARGE_INTEGER first;
    first.QuadPart = -10000LL * COM_POLL_MS;  // relative, in 100 ns
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, LINK_STALL_MS};
    if (!l->com_ev || !l->com_tick || !SetWaitableTimer(l->com_tick, &first, COM_POLL_MS, nullptr, nullptr, FALSE) ||
        !SetCommTimeouts(h, &t)) {
        for (HANDLE* e : {&l->com_ev, &l->com_tick})
            if (*e) CloseHandle(*e);
        l->com_ev = l->com_tick = nullptr;
        return false;
    }
    l->slot = winhost_wait_slot(l->com_tick);
    l->com = h;
    l->com_overlapped = com_is_overlapped(h);
    DWORD ms = 0;
    l->com_modem = GetCommModemStatus(h, &ms) != 0;  // Wine's pseudo-terminal: ERROR_NOT_SUPPORTED
    l->com_last = ms;
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);  // stays out of the sysop's shell
    return true;
}

// tty:NAME: COM1, or \\.\COM10 as Windows spells ports above 9.
static bool com_open(WinLink* l, const char* name, char* err, size_t size) {
    char path[PC_PATH_MAX];
    std::snprintf(path, sizeof path, "%s%s", std::strncmp(name, "\\\\.\\", 4) == 0 ? "" : "\\\\.\\", name);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::snprintf(err, size, "%s: cannot open the serial port (error %lu)", name, GetLastError());
        return false;
    }
    if (!com_start(l, h)) {
        std::snprintf(err, size, "%s: is no serial port (error %lu)", name, GetLastError());
        CloseHandle(h);
        l->com = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

// The end of the call: a port opened by name is closed; the BBS's port stays open for the
// BBS, with its timeouts as they were and DTR as the door left it (up, unless the door hung up).
static void com_close(WinLink* l) {
    if (l->com_reading) {
        CancelIoEx(l->com, &l->com_rd);
        DWORD got;
        GetOverlappedResult(l->com, &l->com_rd, &got, TRUE);
    }
    if (l->com_handed)
        SetCommTimeouts(l->com, &l->com_saved);
    else
        CloseHandle(l->com);
    if (l->com_ev) CloseHandle(l->com_ev);
    if (l->com_tick) {
        CancelWaitableTimer(l->com_tick);
        CloseHandle(l->com_tick);
    }
}

// Puts the open serial port a BBS handed over behind the link: a character device whose
// port settings can be read, that no other link uses.
static bool take_port(WinLink* l, HANDLE h) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS saved{};
    if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb) || !GetCommTimeouts(h, &saved)) return false;
    for (WinLink& o : links)
        if (o.used && &o != l && o.com == h) return false;
    link_release(l);
    if (!com_start(l, h)) {
        l->com = INVALID_HANDLE_VALUE;
        return false;
    }
    l->com_handed = true;
    l->com_saved = saved;
    l->telnet = false;  // a serial caller's bytes are their own
    return true;
}

// Puts a stream behind the link: `in` read by a thread of its own, whose event is the
// link's slot in the wait, `out` written; `plain`: both are synchronous pipes, read and
// written with plain calls (a reader blocked in one is no obstacle to the other).
static bool stream_start(WinLink* l, HANDLE in, HANDLE out, bool plain) {
    l->file = in;
    l->file_out = out;
    l->file_plain = plain;
    l->rx = new HandleRx();
    l->rx->file = in;
    l->rx->plain = plain;
    InitializeCriticalSection(&l->rx->lock);
    l->rx->ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    l->slot = winhost_wait_slot(l->rx->ready);
    l->rx->thread = CreateThread(nullptr, 0, rx_thread, l->rx, 0, nullptr);
    return l->rx->thread != nullptr;
}

// Stdio on pipes (a BBS or a test that starts the door with its caller on pipes): a caller
// there, as on Linux. Anything else (the console, NUL, nothing) is no caller: a Windows BBS
// hands its caller over in DOOR32.SYS.
static bool stdio_pipes(WinLink* l) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !in || !out) return false;
    if (GetFileType(in) != FILE_TYPE_PIPE || GetFileType(out) != FILE_TYPE_PIPE) return false;
    bool overlapped = com_is_overlapped(in) || com_is_overlapped(out);
    return stream_start(l, in, out, !overlapped);
}

// Puts a handed-over stream handle behind the link, read by a thread of its own.
static bool take_handle(WinLink* l, HANDLE h) {
    DWORD flags = 0;
    if (GetFileType(h) != FILE_TYPE_PIPE || !GetHandleInformation(h, &flags)) return false;
    for (WinLink& o : links)
        if (o.used && &o != l && (o.file == h || o.file_out == h)) return false;
    link_release(l);
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);  // stays out of the sysop's shell
    if (!stream_start(l, h, h, false)) return false;
    l->telnet = true;
    telnet_assume(&l->tn);
    return true;
}

// The port a listen: link bound (0 until then).
int host_link_listen_port(void) { return listen_port; }

bool host_link_open(const HostLinkSpec& conf, PcLine* line, char* err, size_t err_size) {
    *line = PcLine{};
    if (conf.kind == HostLinkSpec::NONE) return true;
    if (!winhost_winsock(err, err_size)) return false;
    WinLink* l = link_new();
    if (!l) {
        std::snprintf(err, err_size, "too many links");
        return false;
    }
    l->kind = conf.kind;
    bool ok = true;
    switch (conf.kind) {
    case HostLinkSpec::STDIO:
        // A caller on pipes; otherwise the line has no caller until a BBS hands one over.
        stdio_pipes(l);
        break;
    case HostLinkSpec::FD:
        ok = host_link_take_socket(PcLine{&link_ops, l}, conf.fd);
        if (!ok) std::snprintf(err, err_size, "fd:%d: not a connected socket this process inherited", conf.fd);
        l->kind = HostLinkSpec::FD;
        break;
    case HostLinkSpec::TCP: {
        SOCKET s = tcp_connect(conf.host.c_str(), conf.port, err, err_size);
        ok = s != INVALID_SOCKET && link_socket(l, s);
        break;
    }
    case HostLinkSpec::LISTEN: {
        SOCKET s = tcp_accept(conf.host.c_str(), conf.port, err, err_size);
        ok = s != INVALID_SOCKET && link_socket(l, s);
        break;
    }
    case HostLinkSpec::TTY:
        ok = com_open(l, conf.path.c_str(), err, err_size);
        break;
    case HostLinkSpec::NONE:
        break;
    }
    if (!ok) {
        if (l->sock != INVALID_SOCKET) closesocket(l->sock);
        l->used = false;
        return false;
    }
    // A handle given in the setting is spoken to as the setting says, ",telnet" negotiating
    // from the start as on every other stream.
    // ,telnet=passive: decoded, the negotiation left to the BBS, which has done it.
    l->telnet = conf.telnet;
    if (l->telnet && conf.telnet_passive) {
        telnet_assume(&l->tn);
    } else if (l->telnet) {
        telnet_start(&l->tn);
        send_replies(l);
    }
    *line = PcLine{&link_ops, l};
    return true;
}

bool host_link_uses_stdio(const HostLinkSpec& conf) { return conf.kind == HostLinkSpec::STDIO; }

// A handle a BBS handed over (DOOR32.SYS, made inheritable before it started the door):
// it must be a connected stream socket here that no other link uses.
bool host_link_take_socket(const PcLine& line, int fd) {
    if (line.ops != &link_ops || fd <= 0) return false;
    char err[128];
    if (!winhost_winsock(err, sizeof err)) return false;
    SOCKET s = (SOCKET)(uintptr_t)fd;
    int type = 0, len = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, (char*)&type, &len) != 0) {
        // Not a socket to Winsock: a stream handle all the same (what the file system
        // calls a socket's handle) is taken as one.
        return WSAGetLastError() == WSAENOTSOCK && take_handle((WinLink*)line.p, (HANDLE)(uintptr_t)fd);
    }
    if (type != SOCK_STREAM) return false;
    BOOL listening = FALSE;
    len = sizeof listening;
    if (getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, (char*)&listening, &len) == 0 && listening) return false;
    sockaddr_storage peer;
    len = sizeof peer;
    if (getpeername(s, (sockaddr*)&peer, &len) != 0) return false;
    WinLink* l = (WinLink*)line.p;
    for (WinLink& o : links)
        if (o.used && &o != l && o.sock == s) return false;
    link_release(l);
    if (!link_socket(l, s)) return false;
    l->telnet = true;
    telnet_assume(&l->tn);
    return true;
}

int host_link_attach_handed_over(const HostLinkSpec& conf, const PcLine& line, int kind, int32_t handle,
                                 bool local_call) {
    if (local_call || conf.given) return PC_ATTACH_REFUSED;
    if (kind == PC_HANDOVER_SERIAL)
        return line.ops == &link_ops && handle > 0 && take_port((WinLink*)line.p, (HANDLE)(intptr_t)handle)
                   ? PC_ATTACH_OK
                   : PC_ATTACH_NOT_SOCKET;
    return host_link_take_socket(line, handle) ? PC_ATTACH_OK : PC_ATTACH_NOT_SOCKET;
}

bool winhost_com_format(DCB* dcb, uint32_t baud, int data_bits, int parity, int stop_bits) {
    if (baud == 0 || data_bits < 5 || data_bits > 8 || parity < 0 || parity > 2 || stop_bits < 1 || stop_bits > 2)
        return false;
    dcb->BaudRate = baud;
    dcb->ByteSize = (BYTE)data_bits;
    dcb->Parity = parity == 1 ? EVENPARITY : parity == 2 ? ODDPARITY : NOPARITY;  // the UART's 1 is even
    dcb->StopBits = stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    return true;
}

void host_link_hangup_all(void) {
    InterlockedExchange(&hangup_all, 1);
    SetEvent(winhost_wake_event());
}

bool host_links_watch_modem(void) {
    if (hangup_all) return false;
    for (const WinLink& l : links)
        if (l.used && !l.dead && l.com != INVALID_HANDLE_VALUE && l.com_modem) return true;
    return false;
}

void host_link_close_all(void) {
    for (WinLink& l : links) {
        if (!l.used) continue;
        line_flush(&l);
        if (l.slot >= 0) winhost_wait_drop(l.slot);
        if (l.ev != WSA_INVALID_EVENT) WSACloseEvent(l.ev);
        // The BBS's socket stays open for the BBS, as it is on Linux: it was handed over.
        if (l.sock != INVALID_SOCKET && l.kind != HostLinkSpec::FD) closesocket(l.sock);
        if (l.com != INVALID_HANDLE_VALUE) com_close(&l);
        // The reader may be inside a read that nothing cancels: it is left to the end of the
        // process, which comes next; the stream stays open for the BBS.
        if (l.rx) rx_stop(&l);
        l = WinLink{};
    }
}

bool winhost_winsock(char* err, size_t err_size) {
    static int started;  // 0 not yet, 1 running, -1 failed
    if (started == 0) {
        WSADATA wd;
        int rc = WSAStartup(MAKEWORD(2, 2), &wd);
        started = rc == 0 ? 1 : -1;
        if (rc != 0) std::snprintf(err, err_size, "Winsock does not start: %s", winhost_wsa_text(rc));
    }
    return started == 1;
}

const char* winhost_wsa_text(int code) {
    static char text[64];
    const char* name = code == WSAENOTSOCK ? "WSAENOTSOCK" : code == WSAECONNREFUSED ? "WSAECONNREFUSED"
                     : code == WSAEADDRINUSE ? "WSAEADDRINUSE" : code == WSAETIMEDOUT ? "WSAETIMEDOUT"
                     : code == WSAHOST_NOT_FOUND ? "WSAHOST_NOT_FOUND" : "error";
    std::snprintf(text, sizeof text, "%s (%d)", name, code);
    return text;
}
