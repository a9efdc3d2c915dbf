// The limit a door's key-to-answer time is measured against: a minimal program that reads
// a byte and writes it back, blocking, on the same kind of descriptor the door is given.
//   bench_echo stdio | fd N | tcp HOST PORT | listen PORT | tty PATH
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
int tcp_socket(void) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

sockaddr_in address(const char* host, const char* port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)std::atoi(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int in = 0, out = 1;
    if (!std::strcmp(argv[1], "fd") && argc > 2) {
        in = out = std::atoi(argv[2]);
    } else if (!std::strcmp(argv[1], "tcp") && argc > 3) {
        in = out = tcp_socket();
        sockaddr_in a = address(argv[2], argv[3]);
        if (connect(in, (sockaddr*)&a, sizeof a) != 0) return 1;
    } else if (!std::strcmp(argv[1], "listen") && argc > 2) {
        int l = socket(AF_INET, SOCK_STREAM, 0), one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address("127.0.0.1", argv[2]);
        if (bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 1) != 0) return 1;
        in = out = accept(l, nullptr, nullptr);
        setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        close(l);
    } else if (!std::strcmp(argv[1], "tty") && argc > 2) {
        in = out = open(argv[2], O_RDWR | O_NOCTTY);
    }
    if (isatty(in)) {  // raw, as the door sets a terminal
        termios t;
        tcgetattr(in, &t);
        cfmakeraw(&t);
        tcsetattr(in, TCSANOW, &t);
    }
    char c;
    while (read(in, &c, 1) == 1)
        if (write(out, &c, 1) != 1) break;
    return 0;
}
