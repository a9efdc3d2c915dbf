// The Windows links: a tcp: connection, a handed-over socket, and a handed-over stream
// handle that Winsock refuses (what Wine gives a door for an inherited socket), which a
// duplex named pipe stands for here; what a hand-over refuses, a serial one among them;
// a handle above FFFFh; DTR's hang-up; a programmed format as the port's. (A serial port
// itself is tried end to end, tests/e2e/windows.test.js: here there is none to open.)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/link.h"
#include "pc/pc.h"
#include "tests/testpc.h"
#include "winhost/winhost.h"

namespace {
struct WinLinkTest : ::testing::Test {
    HANDLE std_in = nullptr, std_out = nullptr, nul = nullptr;
    // Stdio is no caller here whatever the test was started with (stdin on NUL), until a
    // test puts pipes there.
    void SetUp() override {
        char err[128];
        ASSERT_TRUE(winhost_winsock(err, sizeof err)) << err;
        std_in = GetStdHandle(STD_INPUT_HANDLE);
        std_out = GetStdHandle(STD_OUTPUT_HANDLE);
        nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetStdHandle(STD_INPUT_HANDLE, nul);
    }
    void TearDown() override {
        host_link_close_all();
        SetStdHandle(STD_INPUT_HANDLE, std_in);
        SetStdHandle(STD_OUTPUT_HANDLE, std_out);
        CloseHandle(nul);
    }

    // A loopback listener on a port the system picks.
    SOCKET listener(int* port) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        EXPECT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0);
        EXPECT_EQ(listen(s, 1), 0);
        EXPECT_EQ(getsockname(s, (sockaddr*)&a, &len), 0);
        *port = ntohs(a.sin_port);
        return s;
    }
    // A connected pair: *door's end and the peer's.
    void pair(SOCKET* door, SOCKET* peer) {
        int port;
        SOCKET ls = listener(&port);
        *peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((u_short)port);
        ASSERT_EQ(connect(*peer, (sockaddr*)&a, sizeof a), 0);
        *door = accept(ls, nullptr, nullptr);
        closesocket(ls);
    }
    // A line on COM1's default (no caller until one is handed over).
    PcLine stdio_line() {
        HostLinkSpec spec;
        PcLine line{};
        char err[256] = "";
        EXPECT_TRUE(host_link_open(spec, &line, err, sizeof err)) << err;
        return line;
    }
    // What the door reads within a second.
    std::string read_some(const PcLine& line, size_t want) {
        std::string got;
        for (int i = 0; i < 100 && got.size() < want; i++) {
            uint8_t buf[64];
            size_t n = line.ops->read(line.p, buf, sizeof buf);
            got.append((const char*)buf, n);
            if (!n) Sleep(10);
        }
        return got;
    }
    bool carrier(const PcLine& line) { return line.ops->status(line.p) & PC_LINE_DCD; }
    void send_to_door(const PcLine& line, const std::string& s) {
        line.ops->write(line.p, (const uint8_t*)s.data(), s.size());
        line.ops->flush(line.p);
    }
};

std::string recv_some(SOCKET s, size_t want) {
    std::string got;
    DWORD t = 2000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&t, sizeof t);
    while (got.size() < want) {
        char buf[64];
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

TEST_F(WinLinkTest, TcpConnectsOutAndLosesCarrierWhenThePeerCloses) {
    int port;
    SOCKET ls = listener(&port);
    HostLinkSpec spec;
    char err[256] = "";
    ASSERT_TRUE(host_link_parse(("tcp:127.0.0.1:" + std::to_string(port)).c_str(), &spec, err, sizeof err)) << err;
    PcLine line{};
    ASSERT_TRUE(host_link_open(spec, &line, err, sizeof err)) << err;
    SOCKET peer = accept(ls, nullptr, nullptr);
    closesocket(ls);
    EXPECT_TRUE(carrier(line));
    send_to_door(line, "\xff" "door");
    EXPECT_EQ(recv_some(peer, 5), "\xff" "door") << "no telnet without ,telnet";
    send(peer, "key", 3, 0);
    EXPECT_EQ(read_some(line, 3), "key");
    closesocket(peer);
    EXPECT_EQ(read_some(line, 1), "");
    EXPECT_FALSE(carrier(line));
}

TEST_F(WinLinkTest, HandedOverSocketSpeaksTelnetAsNegotiated) {
    SOCKET door, peer;
    pair(&door, &peer);
    PcLine line = stdio_line();
    EXPECT_FALSE(carrier(line)) << "nobody is on the default line before the hand-over";
    ASSERT_TRUE(host_link_take_socket(line, (int)door));
    EXPECT_TRUE(carrier(line));
    send(peer, "hi\xff\xff\r\n", 6, 0);
    EXPECT_EQ(read_some(line, 4), "hi\xff\r");
    send_to_door(line, "\xff");
    EXPECT_EQ(recv_some(peer, 2), "\xff\xff") << "nothing negotiated, 255 doubled";
    closesocket(peer);
    read_some(line, 1);
    EXPECT_FALSE(carrier(line));
}

// The duplex named pipe is a stream handle Winsock does not know, as Wine's inherited
// socket is in the door.
TEST_F(WinLinkTest, HandedOverStreamHandleWinsockRefusesIsTakenAsAHandle) {
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\qvbj-link-%lu", GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE door = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(door, INVALID_HANDLE_VALUE);
    int type = 0, len = sizeof type;
    ASSERT_NE(getsockopt((SOCKET)door, SOL_SOCKET, SO_TYPE, (char*)&type, &len), 0);
    ASSERT_EQ(WSAGetLastError(), WSAENOTSOCK);
    PcLine line = stdio_line();
    ASSERT_TRUE(host_link_take_socket(line, (int)(uintptr_t)door));
    EXPECT_TRUE(carrier(line));
    auto server_write = [&](const std::string& s) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        if (!WriteFile(server, s.data(), (DWORD)s.size(), nullptr, &ov)) GetOverlappedResult(server, &ov, &n, TRUE);
        CloseHandle(ov.hEvent);
    };
    auto server_read = [&](size_t want) {
        std::string got;
        while (got.size() < want) {
            char buf[64];
            OVERLAPPED ov{};
            ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            DWORD n = 0;
            BOOL ok = ReadFile(server, buf, sizeof buf, nullptr, &ov);
            if (!ok && GetLastError() == ERROR_IO_PENDING &&
                WaitForSingleObject(ov.hEvent, 2000) != WAIT_OBJECT_0) {
                CancelIoEx(server, &ov);
            }
            ok = GetOverlappedResult(server, &ov, &n, TRUE);
            CloseHandle(ov.hEvent);
            if (!ok || n == 0) break;
            got.append(buf, n);
        }
        return got;
    };
    // The caller types while the door writes: neither gets in the other's way.
    server_write("ab");
    send_to_door(line, "screen");
    EXPECT_EQ(server_read(6), "screen");
    EXPECT_EQ(read_some(line, 2), "ab");
    server_write("\xff\xfb\x1f" "c\r\n");  // a client's WILL NAWS, then c and Enter
    EXPECT_EQ(read_some(line, 2), "c\r");
    EXPECT_EQ(server_read(3), "\xff\xfe\x1f") << "DONT NAWS";
    DisconnectNamedPipe(server);
    CloseHandle(server);
    read_some(line, 1);
    EXPECT_FALSE(carrier(line));
}

TEST_F(WinLinkTest, HandOverRefusesWhatIsNoConnectedStream) {
    int port;
    SOCKET listening = listener(&port);
    SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKET datagram = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    char path[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    GetTempFileNameA(dir, "qvb", 0, path);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    struct Case {
        const char* name;
        int handle;
    } cases[] = {
        {"a listening socket", (int)listening},
        {"a socket with no peer", (int)unconnected},
        {"a datagram socket", (int)datagram},
        {"a file on the disk", (int)(uintptr_t)file},
        {"no handle at all", 0x7FF0},
        {"a negative number", -1},
    };
    for (const Case& c : cases) {
        PcLine line = stdio_line();
        EXPECT_FALSE(host_link_take_socket(line, c.handle)) << c.name;
        EXPECT_FALSE(carrier(line)) << c.name;
        host_link_close_all();
    }
    closesocket(listening);
    closesocket(unconnected);
    closesocket(datagram);
    CloseHandle(file);
}

TEST_F(WinLinkTest, AUtf8CallerGetsGlyphsAndSendsKeysInUtf8) {
    SOCKET door, peer;
    pair(&door, &peer);
    PcLine line = stdio_line();
    ASSERT_TRUE(host_link_take_socket(line, (int)door));
    ASSERT_NE(line.ops->set_charset, nullptr);
    line.ops->set_charset(line.p, PC_CHARSET_UTF8);
    send_to_door(line, "\xc9\x03" "A\xff");
    EXPECT_EQ(recv_some(peer, 10), "\xe2\x95\x94\xe2\x99\xa5" "A\xc2\xa0") << "box corner, heart, A, the last glyph";
    send(peer, "\xc3", 1, 0);  // a key's first byte alone, then the rest and Enter as CR LF
    EXPECT_EQ(read_some(line, 1), "");
    send(peer, "\xa9z\r\n", 4, 0);
    EXPECT_EQ(read_some(line, 3), "\x82z\r");
    line.ops->set_charset(line.p, PC_CHARSET_CP437);
    send_to_door(line, "\xc9");
    EXPECT_EQ(recv_some(peer, 1), "\xc9");
    closesocket(peer);
}

TEST_F(WinLinkTest, PassiveTelnetNegotiatesNothing) {
    int port;
    SOCKET ls = listener(&port);
    HostLinkSpec spec;
    char err[256] = "";
    ASSERT_TRUE(host_link_parse(("tcp:127.0.0.1:" + std::to_string(port) + ",telnet=passive").c_str(), &spec, err,
                                sizeof err)) << err;
    PcLine line{};
    ASSERT_TRUE(host_link_open(spec, &line, err, sizeof err)) << err;
    SOCKET peer = accept(ls, nullptr, nullptr);
    closesocket(ls);
    send_to_door(line, "hi");
    EXPECT_EQ(recv_some(peer, 2), "hi") << "no request of the door's own before its text";
    send(peer, "\xff\xfd\x01k", 4, 0);  // DO ECHO, then a key
    EXPECT_EQ(read_some(line, 1), "k");
    closesocket(peer);
}

TEST_F(WinLinkTest, DtrDroppedAfterItWasRaisedHangsUp) {
    SOCKET door, peer;
    pair(&door, &peer);
    PcLine line = stdio_line();
    ASSERT_TRUE(host_link_take_socket(line, (int)door));
    line.ops->control(line.p, 0);  // DTR low before the door ever raised it: nothing
    EXPECT_TRUE(carrier(line));
    line.ops->control(line.p, PC_LINE_DTR | PC_LINE_RTS);
    send_to_door(line, "bye");
    line.ops->control(line.p, PC_LINE_RTS);
    EXPECT_FALSE(carrier(line));
    EXPECT_EQ(recv_some(peer, 4), "bye") << "what was sent before arrives, then the end";
    closesocket(peer);
}
}  // namespace

namespace {
// The rate and format a program programs, as the port's DCB: the UART's parity 1 is even.
TEST(WinComFormat, DcbFromTheProgrammedFormat) {
    struct Case {
        uint32_t baud;
        int bits, parity, stop;
        bool applied;
        DWORD want_baud;
        BYTE want_bits, want_parity, want_stop;
    } cases[] = {
        {38400, 8, 0, 1, true, 38400, 8, NOPARITY, ONESTOPBIT},
        {2400, 7, 1, 1, true, 2400, 7, EVENPARITY, ONESTOPBIT},
        {1200, 7, 2, 2, true, 1200, 7, ODDPARITY, TWOSTOPBITS},
        {0, 8, 0, 1, false, 0, 0, 0, 0},      // no rate: the port keeps what it has
        {9600, 9, 0, 1, false, 0, 0, 0, 0},   // formats out of range change nothing
        {9600, 8, 3, 1, false, 0, 0, 0, 0},
        {9600, 8, 0, 3, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DCB dcb{};
        std::string what = std::to_string(c.baud) + " " + std::to_string(c.bits) + "/" + std::to_string(c.parity) +
                           "/" + std::to_string(c.stop);
        EXPECT_EQ(winhost_com_format(&dcb, c.baud, c.bits, c.parity, c.stop), c.applied) << what;
        EXPECT_EQ(dcb.BaudRate, c.want_baud) << what;
        EXPECT_EQ(dcb.ByteSize, c.want_bits) << what;
        EXPECT_EQ(dcb.Parity, c.want_parity) << what;
        EXPECT_EQ(dcb.StopBits, c.want_stop) << what;
    }
}

// The machine's hand-over service: the sysop's setting and a local call refuse it; a
// serial hand-over takes a serial port only (no pipe, socket, file or console).
TEST_F(WinLinkTest, SerialHandOverRefusesWhatIsNoPort) {
    SOCKET door, peer;
    pair(&door, &peer);
    char path[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    GetTempFileNameA(dir, "qvb", 0, path);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE rd, wr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    struct Case {
        const char* name;
        bool given, local;
        int kind;
        intptr_t handle;
        int result;
    } cases[] = {
        {"the sysop's setting wins", true, false, PC_HANDOVER_SOCKET, (intptr_t)door, PC_ATTACH_REFUSED},
        {"a local call keeps its ports", false, true, PC_HANDOVER_SERIAL, (intptr_t)door, PC_ATTACH_REFUSED},
        {"a socket is no serial port", false, false, PC_HANDOVER_SERIAL, (intptr_t)door, PC_ATTACH_NOT_SOCKET},
        {"a pipe", false, false, PC_HANDOVER_SERIAL, (intptr_t)rd, PC_ATTACH_NOT_SOCKET},
        {"a file on the disk", false, false, PC_HANDOVER_SERIAL, (intptr_t)file, PC_ATTACH_NOT_SOCKET},
        {"a character device that is no port", false, false, PC_HANDOVER_SERIAL, (intptr_t)nul, PC_ATTACH_NOT_SOCKET},
        {"no handle", false, false, PC_HANDOVER_SERIAL, 0, PC_ATTACH_NOT_SOCKET},
    };
    for (const Case& c : cases) {
        PcLine line = stdio_line();
        HostLinkSpec conf;
        conf.given = c.given;
        EXPECT_EQ(host_link_attach_handed_over(conf, line, c.kind, (int32_t)c.handle, c.local), c.result) << c.name;
        EXPECT_FALSE(carrier(line)) << c.name;
        host_link_close_all();
    }
    // The socket taken after all: nothing above left it taken.
    PcLine line = stdio_line();
    EXPECT_EQ(host_link_attach_handed_over(HostLinkSpec{}, line, PC_HANDOVER_SOCKET, (int32_t)door, false), PC_ATTACH_OK);
    EXPECT_TRUE(carrier(line));
    for (HANDLE h : {file, rd, wr, nul}) CloseHandle(h);
    closesocket(peer);
}

// A handle above FFFFh (a BBS that has many handles open) passes whole through the
// machine's service and carries the call.
TEST_F(WinLinkTest, HandleAboveFFFFhIsTakenWhole) {
    std::vector<HANDLE> filler;
    HANDLE server = INVALID_HANDLE_VALUE, door = nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\qvbj-wide-%lu", GetCurrentProcessId());
    server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                              4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE low = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(low, INVALID_HANDLE_VALUE);
    // Handles are handed out from the lowest free one: with enough taken, the next is high.
    while (filler.size() < 40000) {
        HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(e, nullptr);
        filler.push_back(e);
        if ((uintptr_t)e > 0x10000) break;
    }
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), low, GetCurrentProcess(), &door, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(low);
    ASSERT_GT((uintptr_t)door, 0xFFFFu);
    PcLine line = stdio_line();
    tp_boot(TpOptions{});
    static PcLine com1;
    com1 = line;
    pc_host.com_attach_handle = [](int, int kind, int32_t handle) {
        return host_link_attach_handed_over(HostLinkSpec{}, com1, kind, handle, false);
    };
    PcRegs r{};
    r.h.ah = 0x02;
    r.h.al = 1;
    r.h.dl = PC_HANDOVER_SOCKET;
    r.x.bx = (uint16_t)(uintptr_t)door;
    r.x.cx = (uint16_t)((uintptr_t)door >> 16);
    pc_int(PC_INT_MACHINE, &r);
    EXPECT_EQ(r.x.cflag, 0);
    EXPECT_EQ(r.x.ax, PC_ATTACH_OK);
    EXPECT_TRUE(carrier(line));
    send_to_door(line, "wide");
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char buf[8] = {};
    DWORD n = 0;
    if (!ReadFile(server, buf, 4, nullptr, &ov) && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(ov.hEvent, 2000) != WAIT_OBJECT_0)
        CancelIoEx(server, &ov);
    GetOverlappedResult(server, &ov, &n, TRUE);
    EXPECT_EQ(std::string(buf, n), "wide");
    CloseHandle(ov.hEvent);
    pc_host.com_attach_handle = nullptr;
    host_link_close_all();
    CloseHandle(server);
    for (HANDLE e : filler) CloseHandle(e);
}
}  // namespace

namespace {
// Stdio on pipes is a caller, as on Linux: keys from stdin, the screen to stdout, no
// telnet; stdin's end is the caller's hang-up; a socket handed over later takes the line
// in place, and stdin is read no more.
TEST_F(WinLinkTest, StdioOnPipesIsACaller) {
    HANDLE in_r, in_w, out_r, out_w;
    ASSERT_TRUE(CreatePipe(&in_r, &in_w, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&out_r, &out_w, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, in_r);
    SetStdHandle(STD_OUTPUT_HANDLE, out_w);
    auto to_door = [](HANDLE h, const std::string& s) {
        DWORD n = 0;
        return WriteFile(h, s.data(), (DWORD)s.size(), &n, nullptr) && n == s.size();
    };
    auto from_door = [](HANDLE h, size_t want) {
        std::string got;
        while (got.size() < want) {
            char buf[64];
            DWORD n = 0;
            if (!ReadFile(h, buf, (DWORD)std::min(sizeof buf, want - got.size()), &n, nullptr) || n == 0) break;
            got.append(buf, n);
        }
        return got;
    };
    for (bool hand_over : {false, true}) {
        PcLine line = stdio_line();
        EXPECT_TRUE(carrier(line)) << hand_over;
        ASSERT_TRUE(to_door(in_w, "\xff" "k\r\n"));
        EXPECT_EQ(read_some(line, 3), "\xff" "k\r") << "raw bytes, Enter as one CR";
        send_to_door(line, "\xff" "table");
        EXPECT_EQ(from_door(out_r, 6), "\xff" "table");
        if (!hand_over) {
            CloseHandle(in_w);
            EXPECT_EQ(read_some(line, 1), "");
            EXPECT_FALSE(carrier(line)) << "stdin ended: the caller has gone";
        } else {
            SOCKET door, peer;
            pair(&door, &peer);
            ASSERT_TRUE(host_link_take_socket(line, (int)door));
            ASSERT_TRUE(to_door(in_w, "late"));
            send(peer, "s", 1, 0);
            EXPECT_EQ(read_some(line, 5), "s") << "stdin is no longer the caller's";
            EXPECT_TRUE(carrier(line));
            closesocket(peer);
        }
        host_link_close_all();
        if (!hand_over) {
            ASSERT_TRUE(CreatePipe(&in_r, &in_w, nullptr, 0));
        }
        SetStdHandle(STD_INPUT_HANDLE, in_r);
    }
    for (HANDLE h : {in_r, in_w, out_r, out_w}) CloseHandle(h);
}
}  // namespace
