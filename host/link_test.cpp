// The caller's links on real loopback sockets, socket pairs, pipes and pseudo-terminals:
// bytes both ways, carrier, DTR hang-up, raw terminals, telnet, slow callers, parsing.
#include "host/link.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/link_impl.h"
#include "tests/testpc.h"

namespace {

// Every test starts and ends with the real system calls, whatever the one before it did.
const bool link_sys_registered = (tp_on_boot(host_link_sys_reset), true);

std::string all_bytes() {
    std::string s;
    for (int b = 0; b < 256; b++) s.push_back((char)b);
    return s;
}

std::string S(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back((char)b);
    return s;
}

// Reads from the link until `want` bytes came, carrier went, or `ms` passed.
std::string line_read(const PcLine& ln, size_t want, int ms = 2000) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (s.size() < want && std::chrono::steady_clock::now() < end) {
        uint8_t buf[700];
        size_t n = ln.ops->read(ln.p, buf, sizeof buf);
        if (n) {
            s.append((const char*)buf, n);
            continue;
        }
        int fd = ln.ops->poll_fd(ln.p);
        if (fd < 0) break;
        pollfd pf = {fd, POLLIN, 0};
        poll(&pf, 1, 50);
    }
    return s;
}

// Reads from a raw descriptor until `want` bytes came, end of input, or two seconds passed.
std::string fd_read(int fd, size_t want, int ms = 2000) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (s.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, (size_t)n);
    }
    return s;
}

void fd_write(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size()); }

void line_send(const PcLine& ln, const std::string& s) {
    ln.ops->write(ln.p, (const uint8_t*)s.data(), s.size());
    ln.ops->flush(ln.p);
}

bool carrier(const PcLine& ln) { return ln.ops->status(ln.p) & PC_LINE_DCD; }

PcLine open_link(const char* value) {
    HostLinkSpec conf;
    char err[200] = "";
    EXPECT_TRUE(host_link_parse(value, &conf, err, sizeof err)) << value << ": " << err;
    PcLine ln{};
    EXPECT_TRUE(host_link_open(conf, &ln, err, sizeof err)) << value << ": " << err;
    return ln;
}

// The stdio link on two pipes: the door reads in[0] and writes out[1].
void stdio_on_pipes(int in[2], int out[2]) {
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    link_stdio_in = in[0];
    link_stdio_out = out[1];
}

class Link : public ::testing::Test {
protected:
    void SetUp() override { host_link_sys_reset(); }
    void TearDown() override {
        host_link_close_all();
        host_link_sys_reset();
        link_stdio_in = 0;
        link_stdio_out = 1;
    }
};

// Bytes both ways, every value, and carrier while the peer is there.
void check_both_ways(const PcLine& ln, int peer) {
    ASSERT_NE(ln.ops, nullptr);
    EXPECT_EQ(ln.ops->status(ln.p), unsigned(PC_LINE_CTS | PC_LINE_DSR | PC_LINE_DCD));
    std::string bytes = all_bytes() + all_bytes();
    fd_write(peer, bytes);
    EXPECT_EQ(line_read(ln, bytes.size()), bytes);
    line_send(ln, bytes);
    EXPECT_EQ(fd_read(peer, bytes.size()), bytes);
}

// ---------------------------------------------------------------------------------------

TEST(LinkParse, Table) {
    struct Good {
        const char* value;
        HostLinkSpec::Kind kind;
        const char* host;
        const char* port;
        int fd, irq;
        bool telnet, passive;
    } good[] = {
        {"stdio", HostLinkSpec::STDIO, "", "", -1, 0, false, false},
        {"STDIO,telnet", HostLinkSpec::STDIO, "", "", -1, 0, true, false},
        {"stdio,telnet=passive", HostLinkSpec::STDIO, "", "", -1, 0, true, true},
        {"stdio,TELNET=Passive,irq=3", HostLinkSpec::STDIO, "", "", -1, 3, true, true},
        {"none", HostLinkSpec::NONE, "", "", -1, 0, false, false},
        {"none,irq=5", HostLinkSpec::NONE, "", "", -1, 5, false, false},
        {"fd:0", HostLinkSpec::FD, "", "", 0, 0, false, false},
        {"fd:17,irq=15,telnet", HostLinkSpec::FD, "", "", 17, 15, true, false},
        {"tcp:bbs.example.net:2323", HostLinkSpec::TCP, "bbs.example.net", "2323", -1, 0, false, false},
        {"tcp:127.0.0.1:23,telnet", HostLinkSpec::TCP, "127.0.0.1", "23", -1, 0, true, false},
        {"tcp:[::1]:23", HostLinkSpec::TCP, "::1", "23", -1, 0, false, false},
        {"tcp:::1:23", HostLinkSpec::TCP, "::1", "23", -1, 0, false, false},
        {"listen:2323", HostLinkSpec::LISTEN, "", "2323", -1, 0, false, false},
        {"listen:0", HostLinkSpec::LISTEN, "", "0", -1, 0, false, false},
        {"listen:127.0.0.1:2323,telnet,irq=1", HostLinkSpec::LISTEN, "127.0.0.1", "2323", -1, 1, true, false},
        {"listen:[::]:65535", HostLinkSpec::LISTEN, "::", "65535", -1, 0, false, false},
        {"tty:/dev/ttyS0,irq=4", HostLinkSpec::TTY, "", "", -1, 4, false, false},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.value);
        HostLinkSpec conf;
        char err[200] = "";
        ASSERT_TRUE(host_link_parse(g.value, &conf, err, sizeof err)) << err;
        EXPECT_EQ(conf.kind, g.kind);
        EXPECT_STREQ(conf.host.c_str(), g.host);
        EXPECT_STREQ(conf.port, g.port);
        if (g.kind == HostLinkSpec::FD) {
            EXPECT_EQ(conf.fd, g.fd);
        }
        EXPECT_EQ(conf.irq, g.irq);
        EXPECT_EQ(conf.telnet, g.telnet);
        EXPECT_EQ(conf.telnet_passive, g.passive);
    }
    HostLinkSpec tty;
    ASSERT_TRUE(host_link_parse("tty:/dev/ttyUSB0,telnet", &tty, nullptr, 0));
    EXPECT_STREQ(tty.path.c_str(), "/dev/ttyUSB0");

    const char* bad[] = {
        "", "std", "stdio2", "stdio,", "stdio,telnett", "stdio,telnet=", "stdio,telnet=active",
        "stdio,telnet=passivee", "stdio,irq=0", "stdio,irq=16", "stdio,irq=",
        "stdio,irq=x", "stdio,irq=-1", "fd:", "fd:-1", "fd:x", "fd:1x", "fd:99999999999", "tcp:",
        "tcp:host", "tcp:host:", "tcp::23", "tcp:host:0", "tcp:host:65536", "tcp:host:telnet",
        "tcp:[::1:23", "listen:", "listen:x", "listen::23", "listen:1.2.3.4:", "tty:", "serial:/dev/ttyS0",
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        HostLinkSpec conf;
        conf.kind = HostLinkSpec::TTY;
        char err[200] = "";
        EXPECT_FALSE(host_link_parse(b, &conf, err, sizeof err));
        EXPECT_STREQ(err,
                     "expected stdio, fd:N, tcp:HOST:PORT, listen:[ADDR:]PORT, tty:PATH or none, "
                     "optionally followed by ,telnet (or ,telnet=passive) and ,irq=N (N 1-15)");
        EXPECT_EQ(conf.kind, HostLinkSpec::TTY);  // untouched
    }
}

// A host name of up to 255 characters and a tty path of up to 4095 are taken whole; one
// more is refused.
TEST(LinkParse, LongestNames) {
    const struct {
        const char *prefix, *suffix;
        size_t len;
        bool ok;
    } cases[] = {
        {"tcp:", ":23", 255, true}, {"tcp:", ":23", 256, false}, {"listen:", ":23", 255, true},
        {"listen:", ":23", 256, false}, {"tty:", "", 4095, true}, {"tty:", "", 4096, false},
    };
    for (const auto& c : cases) {
        bool tty = std::strcmp(c.prefix, "tty:") == 0;
        std::string name = tty ? "/" + std::string(c.len - 1, 'd') : std::string(c.len, 'h');
        SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.len));
        HostLinkSpec conf;
        ASSERT_EQ(host_link_parse((c.prefix + name + c.suffix).c_str(), &conf, nullptr, 0), c.ok);
        if (c.ok) {
            EXPECT_EQ(tty ? conf.path : conf.host, name);
        }
    }
}

TEST_F(Link, NoneGivesNullLine) {
    PcLine ln = open_link("none");
    EXPECT_EQ(ln.ops, nullptr);
    EXPECT_EQ(ln.p, nullptr);
}

TEST_F(Link, FdMustBeOpenForReadingAndWriting) {
    HostLinkSpec conf;
    char err[200];
    PcLine ln;
    ASSERT_TRUE(host_link_parse("fd:987", &conf, err, sizeof err));
    EXPECT_FALSE(host_link_open(conf, &ln, err, sizeof err));
    EXPECT_STREQ(err, "descriptor 987 is not open");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    conf.fd = p[0];
    EXPECT_FALSE(host_link_open(conf, &ln, err, sizeof err));
    EXPECT_NE(strstr(err, "reading and writing"), nullptr) << err;
    close(p[0]);
    close(p[1]);
}

TEST_F(Link, TcpConnectsOut) {
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(srv, 1), 0);
    socklen_t len = sizeof a;
    getsockname(srv, (sockaddr*)&a, &len);
    std::string value = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    PcLine ln = open_link(value.c_str());
    int peer = accept(srv, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(srv);
    check_both_ways(ln, peer);
    // The caller hangs up: end of input drops carrier for good.
    close(peer);
    EXPECT_EQ(line_read(ln, 1), "");
    EXPECT_FALSE(carrier(ln));
    EXPECT_EQ(ln.ops->poll_fd(ln.p), -1);
    line_send(ln, "gone");  // nowhere to go, and no SIGPIPE
}

TEST_F(Link, TcpRefusedIsReported) {
    // A port just released by the kernel: nobody listens there.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    HostLinkSpec conf;
    char err[200];
    std::string value = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ASSERT_TRUE(host_link_parse(value.c_str(), &conf, err, sizeof err));
    PcLine ln;
    EXPECT_FALSE(host_link_open(conf, &ln, err, sizeof err));
    EXPECT_NE(strstr(err, "cannot connect"), nullptr) << err;
}

// Opens a listen: link in a thread and calls it; returns the caller's socket.
int call_listener(const char* value, PcLine* ln) {
    std::thread t([&] { *ln = open_link(value); });
    int port = 0;
    for (int i = 0; i < 400 && (port = host_link_listen_port()) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int c = -1;
    if (port) {
        c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        if (connect(c, (sockaddr*)&a, sizeof a) != 0) {
            close(c);
            c = -1;
        }
    }
    t.join();
    return c;
}

TEST_F(Link, ListenAcceptsOneCall) {
    PcLine ln{};
    int c = call_listener("listen:0", &ln);
    ASSERT_GE(c, 0);
    EXPECT_EQ(host_link_listen_port(), 0);  // the listening socket is gone
    check_both_ways(ln, c);
    shutdown(c, SHUT_WR);
    EXPECT_EQ(line_read(ln, 1), "");
    EXPECT_FALSE(carrier(ln));
    close(c);
}

TEST_F(Link, ListenOnLoopbackAddress) {
    PcLine ln{};
    int c = call_listener("listen:127.0.0.1:0", &ln);
    ASSERT_GE(c, 0);
    check_both_ways(ln, c);
    close(c);
}

TEST_F(Link, WriteToVanishedCallerDropsCarrier) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string value = "fd:" + std::to_string(sv[0]);
    PcLine ln = open_link(value.c_str());
    close(sv[1]);
    line_send(ln, "hello");  // EPIPE, not a signal
    EXPECT_FALSE(carrier(ln));
    EXPECT_EQ(ln.ops->status(ln.p) & PC_LINE_CTS, unsigned(PC_LINE_CTS));
}

TEST_F(Link, DtrDropClosesStream) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string value = "fd:" + std::to_string(sv[0]);
    PcLine ln = open_link(value.c_str());
    // The machine boots with the modem control register clear: that is no hang-up.
    ln.ops->control(ln.p, 0);
    ln.ops->control(ln.p, PC_LINE_RTS);
    EXPECT_TRUE(carrier(ln));
    ln.ops->control(ln.p, PC_LINE_DTR | PC_LINE_RTS);
    ln.ops->control(ln.p, PC_LINE_DTR);  // RTS alone changes nothing on a stream
    EXPECT_TRUE(carrier(ln));
    ln.ops->write(ln.p, (const uint8_t*)"bye", 3);  // gathered, not yet flushed
    ln.ops->control(ln.p, 0);
    EXPECT_FALSE(carrier(ln));
    EXPECT_EQ(ln.ops->poll_fd(ln.p), -1);
    EXPECT_EQ(fd_read(sv[1], 100), "bye");  // sent before the line closed, then end of input
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);   // our descriptor is closed
    ln.ops->control(ln.p, PC_LINE_DTR);     // raising it again brings nothing back
    EXPECT_FALSE(carrier(ln));
    close(sv[1]);
}

TEST_F(Link, SlowCallerLosesNothing) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string value = "fd:" + std::to_string(sv[0]);
    PcLine ln = open_link(value.c_str());
    std::string sent;
    for (int i = 0; i < 300000; i++) sent.push_back((char)(i * 7 + i / 256));
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer finds it full
        while (got.size() < sent.size()) {
            pollfd pf = {sv[1], POLLIN, 0};
            if (poll(&pf, 1, 2000) <= 0) break;  // nothing more is coming
            char buf[1500];
            ssize_t n = read(sv[1], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
            if (got.size() % 20 < 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The door writes byte by byte and in pieces, as the UART hands them over.
    size_t i = 0;
    for (; i < 5000; i++) ln.ops->write(ln.p, (const uint8_t*)&sent[i], 1);
    ln.ops->write(ln.p, (const uint8_t*)sent.data() + i, sent.size() - i);
    ln.ops->flush(ln.p);
    reader.join();
    EXPECT_TRUE(carrier(ln));
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    close(sv[1]);
}

TEST_F(Link, CallerThatTakesNothingIsDropped) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string value = "fd:" + std::to_string(sv[0]);
    PcLine ln = open_link(value.c_str());
    link_stall_ms = 100;
    std::string lots(100000, 'z');
    auto start = std::chrono::steady_clock::now();
    line_send(ln, lots);
    link_stall_ms = LINK_STALL_MS;
    EXPECT_FALSE(carrier(ln));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    close(sv[1]);
}

TEST_F(Link, OutputIsGatheredUntilFlush) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string value = "fd:" + std::to_string(sv[0]);
    PcLine ln = open_link(value.c_str());
    for (char c : std::string("gathered")) ln.ops->write(ln.p, (const uint8_t*)&c, 1);
    EXPECT_EQ(fd_read(sv[1], 1, 50), "");
    ln.ops->flush(ln.p);
    EXPECT_EQ(fd_read(sv[1], 8), "gathered");
    close(sv[1]);
}

TEST_F(Link, TelnetOnStream) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string value = "fd:" + std::to_string(sv[0]) + ",telnet";
    PcLine ln = open_link(value.c_str());
    const int IAC = 255;
    // Our requests arrive at once.
    EXPECT_EQ(fd_read(sv[1], 15), S({IAC, 251, 1, IAC, 251, 3, IAC, 253, 3, IAC, 251, 0, IAC, 253, 0}));
    // A client's answers and Enter, split across writes (IAC alone at the end of one).
    fd_write(sv[1], S({IAC, 253, 1, IAC, 251, 3, IAC, 253, 3, IAC, 251, 0, IAC, 253, 0, IAC}));
    EXPECT_EQ(line_read(ln, 1, 50), "");
    fd_write(sv[1], S({251, 31, 'h', 'i', '\r'}));
    EXPECT_EQ(line_read(ln, 3), "hi\r");
    fd_write(sv[1], S({'\n', 'x', '\r', 0, IAC, IAC}));
    EXPECT_EQ(line_read(ln, 3), S({'x', '\r', 255}));
    // The refusal of NAWS goes out with the next flush, 255 is doubled, CR is bare in binary.
    line_send(ln, S({'a', 255, '\r', '\n'}));
    EXPECT_EQ(fd_read(sv[1], 8), S({IAC, 254, 31, 'a', 255, 255, '\r', '\n'}));
    // All 256 values through telnet both ways.
    std::string wire;
    for (char c : all_bytes()) {
        wire.push_back(c);
        if ((uint8_t)c == 255) wire.push_back(c);
    }
    fd_write(sv[1], wire);
    EXPECT_EQ(line_read(ln, 256), all_bytes());
    line_send(ln, all_bytes());
    EXPECT_EQ(fd_read(sv[1], wire.size()), wire);
    close(sv[1]);
}

TEST_F(Link, StdioOnPipesKeepsTheirFlags) {
    int in[2], out[2];
    ASSERT_NO_FATAL_FAILURE(stdio_on_pipes(in, out));
    int in_fl = fcntl(in[0], F_GETFL), out_fl = fcntl(out[1], F_GETFL);
    PcLine ln = open_link("stdio");
    fd_write(in[1], all_bytes());
    EXPECT_EQ(line_read(ln, 256), all_bytes());
    line_send(ln, all_bytes());
    EXPECT_EQ(fd_read(out[0], 256), all_bytes());
    EXPECT_EQ(line_read(ln, 1, 50), "");
    EXPECT_TRUE(carrier(ln));  // nothing waiting is not the end
    host_link_close_all();
    EXPECT_EQ(fcntl(in[0], F_GETFL), in_fl);
    EXPECT_EQ(fcntl(out[1], F_GETFL), out_fl);
    EXPECT_GE(fcntl(in[0], F_GETFD), 0);  // stdio is not closed at exit
    // The BBS closes its end: end of input.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

TEST_F(Link, StdioPipeWithoutReaderDropsCarrierNotTheProcess) {
    int in[2], out[2];
    ASSERT_NO_FATAL_FAILURE(stdio_on_pipes(in, out));
    PcLine ln = open_link("stdio");
    close(out[0]);
    line_send(ln, "anyone?");  // EPIPE; SIGPIPE (default: end the process) is taken away
    EXPECT_FALSE(carrier(ln));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    for (int fd : {in[0], in[1], out[1]}) close(fd);
}

// The real descriptors 0 and 1, as a BBS hands a socket to a door (in a child).
TEST_F(Link, StdioIsDescriptorsZeroAndOne) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(sv[0], 0);
        dup2(sv[0], 1);
        close(sv[0]);
        close(sv[1]);
        PcLine ln = open_link("stdio");
        std::string got = line_read(ln, 3);
        line_send(ln, got + "!");
        ln.ops->control(ln.p, PC_LINE_DTR);
        ln.ops->control(ln.p, 0);  // hang up: the socket is shut down, 0 and 1 stay taken
        bool ok = got == "abc" && !carrier(ln) && fcntl(0, F_GETFD) >= 0 && fcntl(1, F_GETFD) >= 0;
        _exit(ok ? 0 : 1);
    }
    close(sv[0]);
    fd_write(sv[1], "abc");
    EXPECT_EQ(fd_read(sv[1], 100), "abc!");  // then end of input: the line was closed
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(sv[1]);
}

TEST_F(Link, StdioEndOfInputDropsCarrier) {
    int in[2], out[2];
    ASSERT_NO_FATAL_FAILURE(stdio_on_pipes(in, out));
    PcLine ln = open_link("stdio");
    fd_write(in[1], "k");
    close(in[1]);
    EXPECT_EQ(line_read(ln, 5), "k");
    EXPECT_FALSE(carrier(ln));
    EXPECT_EQ(ln.ops->poll_fd(ln.p), -1);
    for (int fd : {in[0], out[0], out[1]}) close(fd);
}

// A BBS's pseudo-terminal on stdio: raw for the call, as it was afterwards.
TEST_F(Link, StdioTerminalIsRawForTheCall) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before;
    tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(before.c_iflag & ICRNL);
    link_stdio_in = link_stdio_out = slave;
    PcLine ln = open_link("stdio");
    termios raw;
    tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(raw.c_cflag & CSIZE, (tcflag_t)CS8);
    // The caller's CR arrives as CR, Ctrl-C and Ctrl-S as bytes, and nothing is echoed.
    fd_write(master, S({'a', '\r', 3, 19, 17, 0, 255}));
    EXPECT_EQ(line_read(ln, 7), S({'a', '\r', 3, 19, 17, 0, 255}));
    EXPECT_EQ(fd_read(master, 1, 100), "");
    // "\n" goes out as LF, not CR LF.
    line_send(ln, "\n\r");
    EXPECT_EQ(fd_read(master, 2), "\n\r");
    host_link_close_all();
    termios after;
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    close(master);
    close(slave);
}

TEST_F(Link, FdTerminalTelnetEnterAndCarrierLoss) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string value = "fd:" + std::to_string(slave) + ",telnet";
    PcLine ln = open_link(value.c_str());
    EXPECT_EQ(fd_read(master, 15).size(), 15u);
    fd_write(master, "y\r\n");
    EXPECT_EQ(line_read(ln, 2), "y\r");
    // The BBS closes its side: the read says so (EIO) and carrier is gone.
    close(master);
    EXPECT_EQ(line_read(ln, 1), "");
    EXPECT_FALSE(carrier(ln));
    host_link_close_all();  // restores what it can without complaint
}

// The caller's Enter as CR LF or CR NUL is one CR on links without telnet too (a terminal
// program, or a BBS that relays a telnet client's bytes unchanged); a bare LF or NUL is a key.
TEST_F(Link, EnterIsOneCrWithoutTelnet) {
    const struct {
        std::vector<std::string> writes;
        std::string keys;
    } cases[] = {
        {{S({'a', '\r', 0, 'b'})}, "a\rb"},
        {{"c\r\nd"}, "c\rd"},
        {{"e\r", S({0}), "f"}, "e\rf"},  // split across reads
        {{"\r\r\n\n"}, "\r\r\n"},
        {{S({'x', '\n', 0, 'y'})}, S({'x', '\n', 0, 'y'})},
    };
    int in[2], out[2];
    stdio_on_pipes(in, out);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string fd_value = "fd:" + std::to_string(sv[0]), tty_value = "tty:" + std::string(ttyname(slave));
    struct {
        PcLine ln;
        int peer;
    } links[] = {{open_link("stdio"), in[1]}, {open_link(fd_value.c_str()), sv[1]}, {open_link(tty_value.c_str()), master}};
    for (auto& l : links)
        for (const auto& c : cases) {
            for (const std::string& w : c.writes) {
                fd_write(l.peer, w);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(line_read(l.ln, c.keys.size()), c.keys) << l.peer;
        }
    close(master);
    close(slave);
    close(sv[1]);
    for (int fd : {in[1], out[0]}) close(fd);
}

// ,telnet=passive: a stream whose negotiation the BBS did is decoded (commands out, 255 255
// one byte, Enter one CR) and nothing is asked of the client.
TEST_F(Link, PassiveTelnetDecodesWithoutNegotiating) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string value = "fd:" + std::to_string(sv[0]) + ",telnet=passive";
    PcLine ln = open_link(value.c_str());
    const int IAC = 255;
    line_send(ln, "");
    EXPECT_EQ(fd_read(sv[1], 1, 100), "") << "no request went out";
    fd_write(sv[1], S({'n', IAC, IAC, IAC, 241, '\r', 0, 'o', '\r', '\n', IAC, 250, 24, 0, 'x', IAC, 240, 'k'}));
    EXPECT_EQ(line_read(ln, 6), S({'n', 255, '\r', 'o', '\r', 'k'}));
    line_send(ln, S({'a', 255, '\r', '\n'}));
    EXPECT_EQ(fd_read(sv[1], 5), S({'a', IAC, IAC, '\r', '\n'}));
    close(sv[1]);
}

// A caller's terminal set to UTF-8: the door's glyphs leave as UTF-8 below telnet's escaping,
// and keys come back as code page 437 after telnet's decoding, however the reads fall.
TEST_F(Link, Utf8TerminalBothWays) {
    for (const char* option : {"", ",telnet=passive"}) {
        SCOPED_TRACE(option);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string value = "fd:" + std::to_string(sv[0]) + option;
        PcLine ln = open_link(value.c_str());
        ASSERT_NE(ln.ops->set_charset, nullptr);
        line_send(ln, "\x03\xff");
        EXPECT_EQ(fd_read(sv[1], 2), "\x03\xff" + std::string(*option ? "\xff" : "")) << "code page 437 as it is";
        ln.ops->set_charset(ln.p, PC_CHARSET_UTF8);
        line_send(ln, "\x1b[1;31m\x03\xc9\xcd\r\n\xff");
        EXPECT_EQ(fd_read(sv[1], 20), "\x1b[1;31m\u2665\u2554\u2550\r\n\u00a0");
        fd_write(sv[1], "\u00e9\x1b[A\r\n\xe2\x95");
        EXPECT_EQ(line_read(ln, 5), "\x82\x1b[A\r");
        fd_write(sv[1], "\x90");
        EXPECT_EQ(line_read(ln, 1), "\xcd") << "the rest of a character in the next read";
        // A reader with room for one key at a time gets every key, in order.
        fd_write(sv[1], "\xc3(\xc3\xa9");
        std::string got;
        for (int i = 0; i < 100 && got.size() < 3; i++) {
            uint8_t b;
            if (ln.ops->read(ln.p, &b, 1)) got.push_back((char)b);
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(got, "\xc3(\x82");
        ln.ops->set_charset(ln.p, PC_CHARSET_CP437);
        line_send(ln, "\xcd");
        EXPECT_EQ(fd_read(sv[1], 1), "\xcd");
        close(sv[1]);
        host_link_close_all();
    }
}

// What the door sends reaches the caller the same whether the port hands it over a byte at
// a time or in blocks of any size (past the gathering buffer, past the UTF-8 translation's
// own steps), on each character set, with and without telnet's escaping.
TEST_F(Link, BlocksAndSingleBytesLeaveAlike) {
    std::string text;
    for (int i = 0; i < 40; i++)
        for (int c = 0; c < 256; c++) text += (char)((c * 7 + i) & 0xFF);
    for (const char* option : {"", ",telnet=passive"}) {
        for (int charset : {PC_CHARSET_CP437, PC_CHARSET_UTF8}) {
            std::string first;
            for (size_t piece : {(size_t)1, (size_t)16, (size_t)333, text.size()}) {
                SCOPED_TRACE(std::string(option) + (charset == PC_CHARSET_UTF8 ? " utf8" : " cp437") + ", pieces of " +
                             std::to_string(piece));
                int sv[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
                std::string value = "fd:" + std::to_string(sv[0]) + option;
                PcLine ln = open_link(value.c_str());
                ln.ops->set_charset(ln.p, charset);
                for (size_t at = 0; at < text.size(); at += piece)
                    ln.ops->write(ln.p, (const uint8_t*)text.data() + at, std::min(piece, text.size() - at));
                ln.ops->flush(ln.p);
                host_link_close_all();  // the caller's side then reads to its end
                std::string got = fd_read(sv[1], 1 << 20, 2000);
                if (first.empty()) {
                    first = got;
                    if (!*option && charset == PC_CHARSET_CP437)
                        EXPECT_TRUE(got == text) << "code page 437 as it is";
                    else
                        EXPECT_GT(got.size(), text.size()) << "escaped or translated";
                } else {
                    EXPECT_TRUE(got == first) << got.size() << " bytes against " << first.size();
                }
                close(sv[1]);
            }
        }
    }
}

TEST_F(Link, TtyDevice) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string value = std::string("tty:") + ttyname(slave);
    close(slave);
    PcLine ln = open_link(value.c_str());
    check_both_ways(ln, master);
    // The rate the door programs reaches the device (a pseudo-terminal keeps 8N, so the
    // format is checked on the settings themselves below).
    ln.ops->set_format(ln.p, 38400, 8, 0, 2);
    HostLink* l = (HostLink*)ln.p;
    termios t;
    ASSERT_EQ(tcgetattr(l->in_fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B38400);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B38400);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & (HUPCL | CRTSCTS));
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
    // The other side closes: carrier drops, even before a read.
    close(master);
    EXPECT_FALSE(carrier(ln));
    EXPECT_EQ(ln.ops->poll_fd(ln.p), -1);
}

TEST(LinkTtyFormat, ProgrammedFormatToTermios) {
    termios t = {};
    cfmakeraw(&t);
    cfsetospeed(&t, B2400);
    link_tty_termios(&t, 19200, 7, 1, 2);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B19200);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), (tcflag_t)(CS7 | PARENB | CSTOPB));
    link_tty_termios(&t, 0, 5, 2, 1);  // rate 0 keeps the rate (B0 would hang up)
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), (tcflag_t)(CS5 | PARENB | PARODD));
    link_tty_termios(&t, 9600, 9, 7, 3);  // nothing a UART can do: only the rate changes
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), (tcflag_t)(CS5 | PARENB | PARODD));
    link_tty_termios(&t, 9600, 8, 0, 1);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), (tcflag_t)CS8);
    struct {
        uint32_t baud;
        speed_t speed;
    } rates[] = {{1, B50},         {300, B300},       {1200, B1200},     {2400, B2400},
                 {14000, B9600},   {16000, B19200},   {30000, B38400},   {57600, B57600},
                 {115200, B115200}, {4000000, B921600}};
    for (const auto& r : rates) {
        link_tty_termios(&t, r.baud, 8, 0, 1);
        EXPECT_EQ(cfgetospeed(&t), r.speed) << r.baud;
    }
}

// A serial device with modem lines, played on a pseudo-terminal by a fake TIOCM* ioctl.
int fake_lines;
std::string fake_calls;
int fake_modem_ioctl(int, unsigned long request, int* lines) {
    if (request == TIOCMGET) {
        *lines = fake_lines;
        return 0;
    }
    if (request == TIOCMBIS) fake_lines |= *lines;
    if (request == TIOCMBIC) fake_lines &= ~*lines;
    fake_calls += request == TIOCMBIS ? "+" : "-";
    if (*lines & TIOCM_DTR) fake_calls += "dtr";
    if (*lines & TIOCM_RTS) fake_calls += "rts";
    fake_calls += " ";
    return 0;
}

TEST_F(Link, TtyModemLinesFollowTheDoor) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string value = std::string("tty:") + ttyname(slave);
    close(slave);
    fake_lines = TIOCM_DTR | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;  // as the BBS left it
    fake_calls.clear();
    auto real_ioctl = link_sys.ioctl;
    link_sys.ioctl = fake_modem_ioctl;
    PcLine ln = open_link(value.c_str());
    EXPECT_EQ(ln.ops->status(ln.p), unsigned(PC_LINE_CTS | PC_LINE_DSR | PC_LINE_DCD));
    EXPECT_TRUE(host_links_watch_modem());  // no descriptor tells of a change in them
    fake_lines |= TIOCM_RI;
    fake_lines &= ~TIOCM_CTS;
    EXPECT_EQ(ln.ops->status(ln.p), unsigned(PC_LINE_RI | PC_LINE_DSR | PC_LINE_DCD));
    fake_lines |= TIOCM_CTS;
    // The register clear at boot leaves the lines alone; then the door opens the port.
    ln.ops->control(ln.p, 0);
    EXPECT_EQ(fake_calls, "");
    ln.ops->control(ln.p, PC_LINE_DTR | PC_LINE_RTS);
    EXPECT_EQ(fake_calls, "+dtrrts ");
    ln.ops->control(ln.p, PC_LINE_DTR | PC_LINE_RTS);  // no change, no call
    // The door hangs up: DTR low (after what it sent has left), the modem drops carrier.
    line_send(ln, "+++");
    EXPECT_EQ(fd_read(master, 3), "+++");
    fake_calls.clear();
    ln.ops->control(ln.p, PC_LINE_RTS);
    EXPECT_EQ(fake_calls, "-dtr ");
    EXPECT_FALSE(fake_lines & TIOCM_DTR);
    EXPECT_TRUE(carrier(ln));  // a tty's carrier is its DCD line
    fake_lines &= ~TIOCM_CD;
    EXPECT_FALSE(carrier(ln));
    ln.ops->control(ln.p, PC_LINE_DTR | PC_LINE_RTS);
    ln.ops->control(ln.p, PC_LINE_DTR);  // closing the port turns RTS off
    EXPECT_EQ(fake_calls, "-dtr +dtr -rts ");
    fake_lines |= TIOCM_CD;
    EXPECT_TRUE(carrier(ln));  // the line is still open: a new carrier counts
    link_sys.ioctl = real_ioctl;
    close(master);
}

TEST_F(Link, TtyWithoutModemLinesHangsUpByClosing) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string value = std::string("tty:") + ttyname(slave);
    close(slave);
    PcLine ln = open_link(value.c_str());
    EXPECT_FALSE(host_links_watch_modem());  // its hang-up shows on its descriptor
    ln.ops->control(ln.p, PC_LINE_DTR | PC_LINE_RTS);
    line_send(ln, "x");
    EXPECT_EQ(fd_read(master, 1), "x");
    ln.ops->control(ln.p, PC_LINE_RTS);
    EXPECT_FALSE(carrier(ln));
    // Our side is closed: the master sees the slave go away.
    char c;
    EXPECT_LE(read(master, &c, 1), 0);
    close(master);
}

// A pseudo-terminal's other side closes after a status read has found it open: the next
// read, write or wait of the line is followed by a status read that sees the hang-up.
TEST_F(Link, TtyHangUpAfterAStatusReadShowsAfterTheNextUseOfTheLine) {
    const struct {
        const char* use;
        void (*act)(const PcLine&);
    } uses[] = {
        {"a read", [](const PcLine& ln) {
             uint8_t b;
             ln.ops->read(ln.p, &b, 1);
         }},
        {"a write", [](const PcLine& ln) { line_send(ln, "x"); }},
        {"a wait that is told of the hang-up",
         [](const PcLine& ln) {
             pollfd pf{ln.ops->poll_fd(ln.p), POLLIN, 0};
             ASSERT_EQ(poll(&pf, 1, 1000), 1);
             host_link_waited(pf.fd, pf.revents);
         }},
        {"a wait whose answer is not known", [](const PcLine& ln) { ln.ops->poll_fd(ln.p); }},
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(u.use);
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::string value = std::string("tty:") + ttyname(slave);
        close(slave);
        PcLine ln = open_link(value.c_str());
        EXPECT_TRUE(carrier(ln));
        close(master);
        u.act(ln);
        EXPECT_FALSE(carrier(ln));
        host_link_close_all();
    }
}

TEST_F(Link, TtyOpenErrors) {
    HostLinkSpec conf;
    char err[200];
    PcLine ln;
    ASSERT_TRUE(host_link_parse("tty:/nonexistent/ttyS9", &conf, err, sizeof err));
    EXPECT_FALSE(host_link_open(conf, &ln, err, sizeof err));
    EXPECT_NE(strstr(err, "cannot open /nonexistent/ttyS9"), nullptr) << err;
    ASSERT_TRUE(host_link_parse("tty:/dev/null", &conf, err, sizeof err));
    EXPECT_FALSE(host_link_open(conf, &ln, err, sizeof err));
    EXPECT_STREQ(err, "/dev/null is not a terminal");
}

// A hang-up signal drops carrier on every link for good. The flag is process-wide, so
// this runs in a child.
TEST_F(Link, HangupAllDropsCarrierEverywhere) {
    int sv[2], sv2[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv2), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string v1 = "fd:" + std::to_string(sv[0]), v2 = "fd:" + std::to_string(sv2[0]) + ",telnet";
        PcLine a = open_link(v1.c_str()), b = open_link(v2.c_str());
        int bad = 0;
        if (!carrier(a) || !carrier(b)) bad |= 1;
        write(sv[1], "late", 4);
        host_link_hangup_all();
        if (carrier(a) || carrier(b)) bad |= 2;
        uint8_t buf[8];
        if (a.ops->read(a.p, buf, sizeof buf) != 0) bad |= 4;
        if (a.ops->poll_fd(a.p) != -1) bad |= 8;
        a.ops->write(a.p, (const uint8_t*)"no", 2);
        a.ops->flush(a.p);
        host_link_close_all();
        _exit(bad);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(sv[0]);
    close(sv2[0]);
    EXPECT_EQ(fd_read(sv[1], 2, 100), "");  // nothing sent after the hang-up
    close(sv[1]);
    close(sv2[1]);
}

// A descriptor the BBS hands over (fd:N, a DOOR32.SYS handle) comes without close-on-exec;
// the door sets it, so nothing it runs keeps the call open.
TEST_F(Link, HandedDescriptorsAreCloseOnExec) {
    int sv[2], door32[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, door32), 0);
    ASSERT_FALSE(fcntl(sv[0], F_GETFD) & FD_CLOEXEC);
    PcLine ln = open_link(("fd:" + std::to_string(sv[0])).c_str());
    EXPECT_TRUE(fcntl(sv[0], F_GETFD) & FD_CLOEXEC);
    ASSERT_TRUE(host_link_take_socket(ln, door32[0]));
    EXPECT_TRUE(fcntl(door32[0], F_GETFD) & FD_CLOEXEC);
    close(sv[0]);  // the link it was leaves its descriptor open
    close(sv[1]);
    close(door32[1]);
}

TEST_F(Link, UsesStdio) {
    HostLinkSpec conf;
    ASSERT_TRUE(host_link_parse("stdio", &conf, nullptr, 0));
    EXPECT_TRUE(host_link_uses_stdio(conf));
    ASSERT_TRUE(host_link_parse("tcp:localhost:23", &conf, nullptr, 0));
    EXPECT_FALSE(host_link_uses_stdio(conf));
    ASSERT_TRUE(host_link_parse("none", &conf, nullptr, 0));
    EXPECT_FALSE(host_link_uses_stdio(conf));
}

// ---------------------------------------------------------------------------------------
// A failing kernel: the links' system calls through a fake that makes every other call of
// the chosen kinds fail, cuts writes short, resets the connection after so many bytes or
// adds to what poll reports. Each transport must carry the call through all of it.
// ---------------------------------------------------------------------------------------

enum : unsigned {
    K_READ = 1, K_RECV = 2, K_WRITE = 4, K_SEND = 8, K_POLL = 16, K_ACCEPT = 32, K_CONNECT = 64,
    K_IOCTL = 128, K_ALL = 255, K_KINDS = 8,
};

struct Kernel {
    int err = 0;             // errno of the failing calls
    unsigned kinds = 0;      // which calls fail (every other one of each kind, the first too)
    size_t write_max = 0;    // writes and sends take at most this many bytes (0: all)
    long reset_after = -1;   // writes and sends fail with `reset_err` once this many bytes went
    int reset_err = ECONNRESET;
    short poll_add = 0;      // revents added to every answer of poll
    unsigned calls[K_KINDS] = {};
    unsigned failed = 0;
    long written = 0;
};
Kernel kern;
HostLinkSyscalls kern_real;

bool k_fails(unsigned kind) {
    unsigned& n = kern.calls[__builtin_ctz(kind)];
    if (!(kern.kinds & kind) || n++ % 2 != 0) return false;
    kern.failed++;
    errno = kern.err;
    return true;
}

long k_out(unsigned kind, int fd, const void* buf, size_t n, int flags) {
    if (k_fails(kind)) return -1;
    if (kern.write_max && n > kern.write_max) n = kern.write_max;
    if (kern.reset_after >= 0 && kern.written + (long)n > kern.reset_after) n = (size_t)(kern.reset_after - kern.written);
    if (kern.reset_after >= 0 && n == 0) {
        errno = kern.reset_err;
        return -1;
    }
    long r = kind == K_SEND ? kern_real.send(fd, buf, n, flags) : kern_real.write(fd, buf, n);
    if (r > 0) kern.written += r;
    return r;
}

// Installs the fake over the calls the links use now (the real ones, or a test's modem).
void kernel_install(const Kernel& k) {
    kern = k;
    kern_real = link_sys;
    link_sys.read = [](int fd, void* b, size_t n) -> long { return k_fails(K_READ) ? -1 : kern_real.read(fd, b, n); };
    link_sys.recv = [](int fd, void* b, size_t n, int fl) -> long {
        return k_fails(K_RECV) ? -1 : kern_real.recv(fd, b, n, fl);
    };
    link_sys.write = [](int fd, const void* b, size_t n) { return k_out(K_WRITE, fd, b, n, 0); };
    link_sys.send = [](int fd, const void* b, size_t n, int fl) { return k_out(K_SEND, fd, b, n, fl); };
    link_sys.poll = [](pollfd* f, nfds_t n, int ms) -> int {
        if (k_fails(K_POLL)) return -1;
        int r = kern_real.poll(f, n, ms);
        if (kern.poll_add && r >= 0) {
            for (nfds_t i = 0; i < n; i++) f[i].revents |= kern.poll_add;
            r = (int)n;
        }
        return r;
    };
    link_sys.accept = [](int fd, int fl) { return k_fails(K_ACCEPT) ? -1 : kern_real.accept(fd, fl); };
    link_sys.connect = [](int fd, const sockaddr* a, socklen_t len) -> int {
        if (!k_fails(K_CONNECT)) return kern_real.connect(fd, a, len);
        if (kern.err == EINTR) {
            // A blocking connect interrupted by a signal: the kernel goes on connecting, and
            // here it is through before the program looks again.
            int fl = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, fl | O_NONBLOCK);
            kern_real.connect(fd, a, len);
            pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 1000);
            fcntl(fd, F_SETFL, fl);
            errno = EINTR;
        }
        return -1;
    };
    link_sys.ioctl = [](int fd, unsigned long req, int* arg) { return k_fails(K_IOCTL) ? -1 : kern_real.ioctl(fd, req, arg); };
}

// One call on a transport: the door's line and the caller's ends.
struct Call {
    PcLine ln{};
    int to_door = -1, from_door = -1;  // the same descriptor except on stdio
    bool telnet = false;
    bool tty = false;
};

int loopback_listener(int* port) {
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(srv, (sockaddr*)&a, sizeof a);
    listen(srv, 1);
    socklen_t len = sizeof a;
    getsockname(srv, (sockaddr*)&a, &len);
    *port = ntohs(a.sin_port);
    return srv;
}

const char* const transports[] = {"stdio", "stdio,telnet", "fd:", "fd:,telnet", "tcp:", "tcp:,telnet",
                                  "listen:", "listen:,telnet", "tty:"};

// Opens a transport by the name in `transports`, with the caller on the other end.
Call open_call(const std::string& name) {
    Call c;
    c.telnet = name.find(",telnet") != std::string::npos;
    std::string opt = c.telnet ? ",telnet" : "";
    if (name.rfind("stdio", 0) == 0) {
        int in[2], out[2];
        stdio_on_pipes(in, out);
        c.to_door = in[1];
        c.from_door = out[0];
        c.ln = open_link(("stdio" + opt).c_str());
    } else if (name.rfind("fd:", 0) == 0) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        c.to_door = c.from_door = sv[1];
        c.ln = open_link(("fd:" + std::to_string(sv[0]) + opt).c_str());
    } else if (name.rfind("tcp:", 0) == 0) {
        int port;
        int srv = loopback_listener(&port);
        c.ln = open_link(("tcp:127.0.0.1:" + std::to_string(port) + opt).c_str());
        c.to_door = c.from_door = accept(srv, nullptr, nullptr);
        close(srv);
    } else if (name.rfind("listen:", 0) == 0) {
        c.to_door = c.from_door = call_listener(("listen:127.0.0.1:0" + opt).c_str(), &c.ln);
    } else {
        int master, slave;
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        std::string path = std::string("tty:") + ttyname(slave);
        close(slave);
        c.tty = true;
        c.to_door = c.from_door = master;
        c.ln = open_link(path.c_str());
    }
    return c;
}

void close_call(Call& c) {
    if (c.from_door != c.to_door) close(c.from_door);
    close(c.to_door);
    c.to_door = c.from_door = -1;
}

const std::string telnet_asks = S({255, 251, 1, 255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0});

// The door's bytes as they leave on a telnet line not (yet) in binary: 255 doubled, CR NUL.
std::string telnet_wire(const std::string& s) {
    std::string w;
    for (char ch : s) {
        w.push_back(ch);
        if ((uint8_t)ch == 255) w.push_back(ch);
        if (ch == '\r') w.push_back(0);
    }
    return w;
}

// A test pattern of n bytes with every value in it.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s.push_back((char)(i * 37 + i / 256));
    return s;
}

// What the caller reads while the door sends `door`, read in a thread (the door waits for
// room as a full line makes it).
std::string send_and_collect(Call& c, const std::string& door, size_t want, int ms = 4000) {
    std::string got;
    std::thread reader([&] { got = fd_read(c.from_door, want, ms); });
    for (size_t at = 0; at < door.size(); at += 1000) {
        // In pieces, as the UART hands them over.
        c.ln.ops->write(c.ln.p, (const uint8_t*)door.data() + at, std::min<size_t>(1000, door.size() - at));
    }
    c.ln.ops->flush(c.ln.p);
    reader.join();
    return got;
}

TEST_F(Link, EveryTransportCarriesTheCallThroughAFailingKernel) {
    const struct {
        const char* what;
        Kernel k;
    } kernels[] = {
        {"EINTR at every call", [] { Kernel k; k.err = EINTR; k.kinds = K_ALL; return k; }()},
        {"EAGAIN at every call", [] { Kernel k; k.err = EAGAIN; k.kinds = K_ALL & ~K_CONNECT; return k; }()},
        {"writes of one byte", [] { Kernel k; k.write_max = 1; return k; }()},
        {"EINTR and writes of 7 bytes", [] { Kernel k; k.err = EINTR; k.kinds = K_ALL; k.write_max = 7; return k; }()},
    };
    const std::string up = pattern(600), down = pattern(9000);  // down: more than one gathering
    for (const char* tr : transports)
        for (const auto& kk : kernels) {
            SCOPED_TRACE(std::string(tr) + ", " + kk.what);
            host_link_sys_reset();
            kernel_install(kk.k);
            Call c = open_call(tr);
            ASSERT_NE(c.ln.ops, nullptr);
            ASSERT_GE(c.to_door, 0);
            EXPECT_TRUE(carrier(c.ln));
            // The caller to the door (on telnet: with a command between, CR sent as CR NUL).
            std::string sent = c.telnet ? telnet_wire(up.substr(0, 300)) + S({255, 241}) + telnet_wire(up.substr(300)) : up;
            fd_write(c.to_door, sent);
            EXPECT_TRUE(line_read(c.ln, up.size()) == up);
            EXPECT_TRUE(carrier(c.ln));
            // The door to the caller.
            std::string wire = c.telnet ? telnet_asks + telnet_wire(down) : down;
            std::string got = send_and_collect(c, down, wire.size());
            EXPECT_EQ(got.size(), wire.size());
            EXPECT_TRUE(got == wire);
            EXPECT_TRUE(carrier(c.ln));
            if (kk.k.kinds) {
                EXPECT_GT(kern.failed, 0u);
            }
            if (kk.k.err == EINTR && std::string(tr).rfind("tcp:", 0) == 0) {
                EXPECT_GT(kern.calls[6], 0u) << "connect";
            }
            if (kk.k.kinds && std::string(tr).rfind("listen:", 0) == 0) {
                EXPECT_GT(kern.calls[5], 1u) << "accept again";
            }
            // The caller hangs up: carrier drops, after at most one read.
            close_call(c);
            line_read(c.ln, 1, 500);
            EXPECT_FALSE(carrier(c.ln));
            host_link_close_all();
        }
}

// A call that went wrong on its way in makes accept fail with its network error: the
// listener waits for the next try instead of giving up the call.
TEST_F(Link, ListenTakesTheCallAfterAcceptFails) {
    for (int err : {ECONNABORTED, EPROTO, ENETDOWN, EHOSTUNREACH, EINTR}) {
        SCOPED_TRACE(err);
        host_link_sys_reset();
        Kernel k;
        k.err = err;
        k.kinds = K_ACCEPT;
        kernel_install(k);
        PcLine ln{};
        int c = call_listener("listen:127.0.0.1:0", &ln);
        ASSERT_NE(ln.ops, nullptr);
        EXPECT_EQ(kern.calls[5], 2u);
        fd_write(c, "ok");
        EXPECT_EQ(line_read(ln, 2), "ok");
        close(c);
        host_link_close_all();
    }
}

// The connection is reset in the middle of the door's output (on a pipe: EPIPE; on a
// terminal: EIO): what went before it arrives whole, carrier drops, nothing more is
// written, and the program carries on.
TEST_F(Link, ResetMidOutputDropsCarrierAndStopsWriting) {
    for (const char* tr : transports) {
        SCOPED_TRACE(tr);
        host_link_sys_reset();
        Kernel k;
        k.reset_after = 5000;
        std::string name = tr;
        k.reset_err = name.rfind("stdio", 0) == 0 ? EPIPE : name == "tty:" ? EIO : ECONNRESET;
        kernel_install(k);
        Call c = open_call(tr);
        ASSERT_NE(c.ln.ops, nullptr);
        std::string down = pattern(12000);
        std::string wire = c.telnet ? telnet_asks + telnet_wire(down) : down;
        std::string got = send_and_collect(c, down, 5000, 500);
        EXPECT_TRUE(got == wire.substr(0, 5000)) << got.size();
        EXPECT_FALSE(carrier(c.ln));
        unsigned writes = kern.calls[2] + kern.calls[3];
        line_send(c.ln, "more");
        EXPECT_EQ(kern.calls[2] + kern.calls[3], writes);
        EXPECT_EQ(line_read(c.ln, 1, 50), "");
        EXPECT_EQ(c.ln.ops->poll_fd(c.ln.p), -1);
        close_call(c);
        host_link_close_all();
    }
}

// A reset seen by a read instead: carrier drops at once.
TEST_F(Link, ResetOnReadDropsCarrier) {
    for (const char* tr : {"fd:", "tcp:", "listen:,telnet"}) {
        SCOPED_TRACE(tr);
        host_link_sys_reset();
        Kernel k;
        k.err = ECONNRESET;
        k.kinds = K_RECV;
        kernel_install(k);
        Call c = open_call(tr);
        fd_write(c.to_door, "lost");
        EXPECT_EQ(line_read(c.ln, 4, 200), "");
        EXPECT_FALSE(carrier(c.ln));
        close_call(c);
        host_link_close_all();
    }
}

// The caller sends a bet and hangs up at once: poll reports the hang-up while the bet still
// waits to be read. The door reads it before carrier drops. (On streams the caller really
// closes; a pseudo-terminal's kernel may drop the input with the hang-up, so there the
// caller stays and the fake reports POLLHUP.)
TEST_F(Link, HangupReportedWithInputWaitingLetsTheInputBeRead) {
    for (const char* tr : transports) {
        SCOPED_TRACE(tr);
        host_link_sys_reset();
        Kernel k;
        k.poll_add = POLLHUP;
        kernel_install(k);
        Call c = open_call(tr);
        ASSERT_NE(c.ln.ops, nullptr);
        fd_write(c.to_door, "7\r");
        if (!c.tty) close_call(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(carrier(c.ln)) << "carrier dropped with the bet unread";
        EXPECT_EQ(line_read(c.ln, 2), "7\r");
        line_read(c.ln, 1, 300);
        EXPECT_FALSE(carrier(c.ln));
        EXPECT_EQ(c.ln.ops->poll_fd(c.ln.p), -1);
        if (c.tty) close_call(c);
        host_link_close_all();
    }
}

// A serial device with modem lines: an interrupted or failing TIOCMGET is no carrier
// loss, and an interrupted TIOCMBIC still lowers DTR (the caller is hung up).
TEST_F(Link, TtyModemLinesThroughAFailingKernel) {
    for (int err : {EINTR, EAGAIN}) {
        SCOPED_TRACE(err);
        host_link_sys_reset();
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::string value = std::string("tty:") + ttyname(slave);
        close(slave);
        fake_lines = TIOCM_DTR | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
        link_sys.ioctl = fake_modem_ioctl;
        Kernel k;
        k.err = err;
        k.kinds = K_IOCTL;
        if (err == EAGAIN) k.kinds = 0;  // the open's TIOCMGET must succeed to find the lines
        kernel_install(k);
        PcLine ln = open_link(value.c_str());
        kern.kinds = K_IOCTL;
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(ln.ops->status(ln.p), unsigned(PC_LINE_CTS | PC_LINE_DSR | PC_LINE_DCD)) << i;
        EXPECT_GT(kern.failed, 0u);
        ln.ops->control(ln.p, PC_LINE_DTR | PC_LINE_RTS);
        ln.ops->control(ln.p, PC_LINE_RTS);
        if (err == EINTR) {
            EXPECT_FALSE(fake_lines & TIOCM_DTR) << "DTR stayed up";
        }
        host_link_close_all();
        close(master);
    }
}

}  // namespace

namespace {
// A DOOR32.SYS hand-over: the stdio link becomes the socket in place, speaking telnet
// without asking for anything (the BBS negotiated), and only a connected stream socket
// that no other link uses is taken.
TEST_F(Link, TakeSocketHandedOver) {
    int in[2], out[2];
    stdio_on_pipes(in, out);
    PcLine ln = open_link("stdio");
    int sv[2], other[2], dgram[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
    std::string used = "fd:" + std::to_string(other[0]);
    PcLine ln2 = open_link(used.c_str());
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    for (int fd : {in[0], out[1], dgram[0], listener, unconnected, other[0], -1, 999})
        EXPECT_FALSE(host_link_take_socket(ln, fd)) << fd;
    EXPECT_FALSE(host_link_take_socket(PcLine{nullptr, nullptr}, sv[0]));
    // Nothing changed: the stdio link still carries the call.
    fd_write(in[1], "s");
    EXPECT_EQ(line_read(ln, 1), "s");

    ASSERT_TRUE(host_link_take_socket(ln, sv[0]));
    EXPECT_TRUE(carrier(ln));
    EXPECT_EQ(ln.ops->poll_fd(ln.p), sv[0]);
    const int IAC = 255;
    EXPECT_EQ(fd_read(sv[1], 1, 100), "");  // no negotiation of our own
    // What the client sends is stripped; agreeing again to what the BBS set up is not
    // answered; Enter is one CR.
    fd_write(sv[1], S({IAC, 253, 1, IAC, 251, 0, 'h', 'i', '\r', 0, IAC, IAC}));
    EXPECT_EQ(line_read(ln, 4), S({'h', 'i', '\r', 255}));
    line_send(ln, S({'a', 255, '\r', '\n'}));
    EXPECT_EQ(fd_read(sv[1], 5), S({'a', 255, 255, '\r', '\n'}));
    // The pipes of stdio are left open, and get nothing more.
    fd_write(in[1], "late");
    EXPECT_EQ(line_read(ln, 4, 100), "");
    EXPECT_GE(fcntl(in[0], F_GETFL), 0);
    close(sv[1]);
    EXPECT_EQ(line_read(ln, 1, 500), "");
    EXPECT_FALSE(carrier(ln));
    (void)ln2;
    for (int fd : {in[1], out[0], dgram[0], dgram[1], listener, unconnected, other[1]}) close(fd);
}
}  // namespace

namespace {
// The machine's hand-over service: the sysop's setting and a local call refuse it, a serial
// port's handle is no Linux hand-over, and a socket's descriptor is taken whole, above
// FFFFh too (a BBS with many nodes open) where the system lets this process have one.
TEST_F(Link, AttachHandedOverByPolicyAndWidth) {
    int in[2], out[2];
    stdio_on_pipes(in, out);
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const int high = 0x10000 + 7;
    // Raised as far as needed (the hard limit too, where the process may).
    rlimit raised = lim;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur <= (rlim_t)high) raised.rlim_cur = high + 1;
    if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
    bool wide = setrlimit(RLIMIT_NOFILE, &raised) == 0;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int fd = sv[0];
    if (wide) {
        ASSERT_EQ(dup2(sv[0], high), high);
        close(sv[0]);
        fd = high;
    }
    struct Case {
        const char* what;
        bool given, local;
        int kind;
        int result;
    } cases[] = {
        {"the sysop's setting wins", true, false, PC_HANDOVER_SOCKET, PC_ATTACH_REFUSED},
        {"a local call keeps its ports", false, true, PC_HANDOVER_SOCKET, PC_ATTACH_REFUSED},
        {"no serial port is handed over here", false, false, PC_HANDOVER_SERIAL, PC_ATTACH_UNSUPPORTED},
        {"a socket", false, false, PC_HANDOVER_SOCKET, PC_ATTACH_OK},
    };
    for (const Case& c : cases) {
        PcLine ln = open_link("stdio");
        HostLinkSpec conf;
        conf.given = c.given;
        EXPECT_EQ(host_link_attach_handed_over(conf, ln, c.kind, fd, c.local), c.result) << c.what;
        EXPECT_EQ(ln.ops->poll_fd(ln.p) == fd, c.result == PC_ATTACH_OK) << c.what;
        host_link_close_all();
    }
    close(fd);
    close(sv[1]);
    for (int f : {in[0], in[1], out[0], out[1]}) close(f);
    setrlimit(RLIMIT_NOFILE, &lim);
    if (!wide) GTEST_SKIP() << "the policy holds; no descriptor above FFFFh can be had here (limit " << lim.rlim_max << ")";
}
}  // namespace
