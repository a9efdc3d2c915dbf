// A door launcher as Windows BBS packages have one, for the tests. With a telnet caller: it
// takes one caller on a loopback port, makes the connection's socket inheritable, writes
// DOOR32.SYS (comm type 2, the socket's handle on line 2) and starts the door with it. With
// a serial caller: it opens the COM port, makes the port's handle inheritable, writes
// DOOR32.SYS (comm type 1, the port's handle on line 2) and starts the door with it. Either
// way it waits for the door to end and closes the call.
//   door32-launch [--pid-file FILE] PORTFILE DROPFILE DOOR [ARG...]
//   door32-launch [--pid-file FILE] --serial=COMn[,overlapped] DROPFILE DOOR [ARG...]
// PORTFILE receives the port it listens on (chosen by the system) once it listens; FILE the
// door's process id once it runs. ",overlapped" opens the serial port for overlapped I/O,
// as some packages do.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// The caller's handle as the BBS hands it over: -1 when there is no caller.
long long telnet_caller(const char* port_file, SOCKET* kept) {
    WSADATA wd;
    if (WSAStartup(MAKEWORD(2, 2), &wd) != 0) return -1;
    SOCKET ls = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int alen = sizeof a;
    if (ls == INVALID_SOCKET || bind(ls, (sockaddr*)&a, sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, (sockaddr*)&a, &alen) != 0) {
        std::fprintf(stderr, "door32-launch: cannot listen (%d)\n", WSAGetLastError());
        return -1;
    }
    FILE* pf = std::fopen(port_file, "w");
    if (!pf) return -1;
    std::fprintf(pf, "%d\n", ntohs(a.sin_port));
    std::fclose(pf);
    SOCKET s = accept(ls, nullptr, nullptr);
    closesocket(ls);
    if (s == INVALID_SOCKET) return -1;
    // The BBS's part of the telnet negotiation, done before the door starts.
    static const unsigned char hello[] = {255, 251, 1, 255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0};
    send(s, (const char*)hello, sizeof hello, 0);
    SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    *kept = s;
    return (long long)s;
}

long long serial_caller(const char* spec, HANDLE* kept) {
    std::string name = spec;
    bool overlapped = false;
    size_t comma = name.find(',');
    if (comma != std::string::npos) {
        overlapped = name.substr(comma + 1) == "overlapped";
        name.resize(comma);
    }
    HANDLE h = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "door32-launch: cannot open %s (%lu)\n", name.c_str(), GetLastError());
        return -1;
    }
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    *kept = h;
    return (long long)(uintptr_t)h;
}
}  // namespace

int main(int argc, char** argv) {
    const char* pid_file = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--pid-file") == 0) {
        pid_file = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: door32-launch [--pid-file FILE] PORTFILE|--serial=COMn[,overlapped] DROPFILE DOOR [ARG...]\n");
        return 2;
    }
    SOCKET sock = INVALID_SOCKET;
    HANDLE port = INVALID_HANDLE_VALUE;
    bool serial = std::strncmp(argv[1], "--serial=", 9) == 0;
    long long handle = serial ? serial_caller(argv[1] + 9, &port) : telnet_caller(argv[1], &sock);
    if (handle < 0) return 2;
    FILE* df = std::fopen(argv[2], "wb");
    if (!df) return 2;
    std::fprintf(df, "%d\r\n%llu\r\n%s\r\nLantern Cove BBS 1.0\r\n17\r\nJohn Smith\r\nJohnny\r\n20\r\n60\r\n1\r\n2\r\n",
                 serial ? 1 : 2, handle, serial ? "38400" : "115200");
    std::fclose(df);
    std::string cmd;
    for (int i = 3; i < argc; i++) {
        if (i > 3) cmd += ' ';
        cmd += '"';
        cmd += argv[i];
        cmd += '"';
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "door32-launch: cannot start the door (%lu)\n", GetLastError());
        return 2;
    }
    if (pid_file) {
        FILE* f = std::fopen(pid_file, "w");
        if (!f) return 2;
        std::fprintf(f, "%lu\n", pi.dwProcessId);
        std::fclose(f);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (sock != INVALID_SOCKET) closesocket(sock);
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    return (int)code;
}
