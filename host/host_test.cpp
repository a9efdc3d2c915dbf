// Tests of the Linux host: the DOORPC_ settings (parsed in-process and through the built
// binary's exit), the headless DOS console, the binary's terminal and signal handling on a
// pty, the clock, and the ncurses console. (Code page 437, attributes and keys: cp437_test,
// attr_test and keys_test.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/random.h"
#include "host/settings.h"
#include "tests/testpc.h"

extern char** environ;

namespace {
// Removes every DOORPC_ variable so that each case starts from the defaults.
void clear_doorpc_env() {
    std::vector<std::string> names;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "DOORPC_", 7) == 0) names.emplace_back(*e, std::strchr(*e, '=') - *e);
    for (const std::string& n : names) unsetenv(n.c_str());
}

struct Parsed {
    bool ok;
    std::string err;
    HostSettings hs;
    PcConfig cfg;
};

Parsed parse_with(const std::vector<std::pair<const char*, const char*>>& vars) {
    clear_doorpc_env();
    for (auto& v : vars) setenv(v.first, v.second, 1);
    Parsed p;
    char err[512] = "";
    p.ok = host_settings_read(&p.hs, &p.cfg, err, sizeof err);
    p.err = err;
    clear_doorpc_env();
    return p;
}

bool link_parser_present() {
    HostLinkSpec s;
    char err[64];
    return host_link_parse("stdio", &s, err, sizeof err);
}
}  // namespace

TEST(HostSettings, Defaults) {
    Parsed p = parse_with({});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.hs.com[0].kind, HostLinkSpec::STDIO);
    for (int i = 1; i < 4; i++) EXPECT_EQ(p.hs.com[i].kind, HostLinkSpec::NONE) << "COM" << i + 1;
    EXPECT_EQ(p.hs.console, HOST_CONSOLE_AUTO);
    EXPECT_FALSE(p.cfg.fossil);
    EXPECT_EQ(p.cfg.adapter, PC_ADAPTER_VGA);
    EXPECT_EQ(p.cfg.multitasker, PC_MT_NONE);
    EXPECT_EQ(p.cfg.charset, PC_CHARSET_AUTO);
    for (int d = 0; d < 26; d++) EXPECT_STREQ(p.cfg.drive[d], "") << "drive " << char('A' + d);  // the host's own
    EXPECT_TRUE(p.cfg.host_drives);
    EXPECT_EQ(p.cfg.clock_speed, 1.0);
    EXPECT_EQ(p.cfg.clock_start, -1);
    EXPECT_EQ(p.cfg.seed, -1);
}

TEST(HostSettings, GoodValues) {
    Parsed p = parse_with({{"DOORPC_FOSSIL", "1"},
                           {"DOORPC_CONSOLE", "none"},
                           {"DOORPC_MULTITASKER", "os2-warp"},
                           {"DOORPC_CHARSET", "utf8"},
                           {"DOORPC_ADAPTER", "mda"},
                           {"DOORPC_DRIVE_D", "/tmp"},
                           {"DOORPC_DRIVE_C", "/usr"},
                           {"DOORPC_CLOCK_SPEED", "2.5"},
                           {"DOORPC_CLOCK_START", "23:59:30"},
                           {"DOORPC_SEED", "2096"},
                           {"DOORPC_COM3", ""}});  // empty: the default
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_TRUE(p.cfg.fossil);
    EXPECT_EQ(p.hs.console, HOST_CONSOLE_NONE);
    EXPECT_EQ(p.cfg.multitasker, PC_MT_OS2_WARP);
    EXPECT_EQ(p.cfg.charset, PC_CHARSET_UTF8);
    EXPECT_EQ(p.cfg.adapter, PC_ADAPTER_MDA);
    EXPECT_STREQ(p.cfg.drive[3], "/tmp");
    EXPECT_STREQ(p.cfg.drive[2], "/usr");
    EXPECT_DOUBLE_EQ(p.cfg.clock_speed, 2.5);
    EXPECT_EQ(p.cfg.clock_start, 23 * 3600 + 59 * 60 + 30);
    EXPECT_EQ(p.cfg.seed, 2096);
    EXPECT_EQ(p.hs.com[2].kind, HostLinkSpec::NONE);

    EXPECT_TRUE(parse_with({{"DOORPC_CLOCK_SPEED", "1000"}}).ok);
    EXPECT_TRUE(parse_with({{"DOORPC_CLOCK_SPEED", "1"}}).ok);
    EXPECT_EQ(parse_with({{"DOORPC_CLOCK_START", "0:00:00"}}).cfg.clock_start, 0);
    for (int seed : {0, 7, 3599}) EXPECT_EQ(parse_with({{"DOORPC_SEED", std::to_string(seed).c_str()}}).cfg.seed, seed);
    for (const char* mt : {"none", "desqview", "windows", "os2"})
        EXPECT_TRUE(parse_with({{"DOORPC_MULTITASKER", mt}}).ok) << mt;
    EXPECT_EQ(parse_with({{"DOORPC_CHARSET", "cp437"}}).cfg.charset, PC_CHARSET_CP437);
    EXPECT_EQ(parse_with({{"DOORPC_CHARSET", "auto"}}).cfg.charset, PC_CHARSET_AUTO);
}

TEST(HostSettings, ConsoleDevicePath) {
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    Parsed p = parse_with({{"DOORPC_CONSOLE", name}});
    EXPECT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.hs.console, HOST_CONSOLE_PATH);
    EXPECT_STREQ(p.hs.console_path.c_str(), name);
    close(slave);
    close(master);
}

// Each bad value ends with one line naming the variable, the value and what is accepted.
TEST(HostSettings, BadValues) {
    struct Case {
        const char* var;
        const char* value;
        const char* accepted;  // a part of the accepted values' description
    };
    const Case cases[] = {
        {"DOORPC_FOSSIL", "yes", "0 or 1"},
        {"DOORPC_FOSSIL", "2", "0 or 1"},
        {"DOORPC_CONSOLE", "auto2", "auto, none, tty"},
        {"DOORPC_CONSOLE", "/dev/null", "terminal device"},
        {"DOORPC_CONSOLE", "/no/such/tty", "terminal device"},
        {"DOORPC_CONSOLE", "TTY", "auto, none, tty"},
        {"DOORPC_MULTITASKER", "os2warp", "os2-warp"},
        {"DOORPC_MULTITASKER", "DESQview", "desqview"},
        {"DOORPC_ADAPTER", "xga", "vga, ega, cga or mda"},
        {"DOORPC_CHARSET", "utf-8", "auto, cp437 or utf8"},
        {"DOORPC_CHARSET", "UTF8", "auto, cp437 or utf8"},
        {"DOORPC_CHARSET", "latin1", "auto, cp437 or utf8"},
        {"DOORPC_DRIVE_C", "/no/such/folder", "existing folder"},
        {"DOORPC_DRIVE_Z", "/etc/passwd", "existing folder"},
        {"DOORPC_CLOCK_SPEED", "0", "1 to 1000"},
        {"DOORPC_CLOCK_SPEED", "0.5", "1 to 1000"},
        {"DOORPC_CLOCK_SPEED", "1000.5", "1 to 1000"},
        {"DOORPC_CLOCK_SPEED", "1e3", "1 to 1000"},
        {"DOORPC_CLOCK_SPEED", "-2", "1 to 1000"},
        {"DOORPC_CLOCK_SPEED", "fast", "1 to 1000"},
        {"DOORPC_CLOCK_SPEED", ".", "1 to 1000"},
        {"DOORPC_CLOCK_START", "24:00:00", "HH:MM:SS"},
        {"DOORPC_CLOCK_START", "12:60:00", "HH:MM:SS"},
        {"DOORPC_CLOCK_START", "12:00", "HH:MM:SS"},
        {"DOORPC_CLOCK_START", "12:00:00x", "HH:MM:SS"},
        {"DOORPC_CLOCK_START", "123:00:00", "HH:MM:SS"},
        {"DOORPC_SEED", "3600", "0 to 3599"},
        {"DOORPC_SEED", "-1", "0 to 3599"},
        {"DOORPC_SEED", "12a", "0 to 3599"},
        {"DOORPC_SEED", " 12", "0 to 3599"},
        {"DOORPC_SEED", "65536", "0 to 3599"},
        {"DOORPC_SEED", "0000012", "0 to 3599"},
        {"DOORPC_SEED", "now", "0 to 3599"},
        {"DOORPC_COM2", "carrier-pigeon", ""},
    };
    for (const Case& c : cases) {
        Parsed p = parse_with({{c.var, c.value}});
        EXPECT_FALSE(p.ok) << c.var << "=" << c.value;
        EXPECT_NE(p.err.find(std::string(c.var) + "=" + c.value), std::string::npos) << p.err;
        EXPECT_NE(p.err.find(c.accepted), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find('\n'), std::string::npos) << p.err;
    }
}

TEST(HostSettings, MisspeltSettingIsRefused) {
    Parsed p = parse_with({{"DOORPC_COM", "stdio"}});
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.err.find("DOORPC_COM:"), std::string::npos) << p.err;
    EXPECT_EQ(p.err, "DOORPC_COM: no such setting; the settings are DOORPC_COM1..DOORPC_COM4, DOORPC_FOSSIL, "
                     "DOORPC_CONSOLE, DOORPC_CHARSET, DOORPC_MULTITASKER, DOORPC_ADAPTER, DOORPC_DRIVE_A..DOORPC_DRIVE_Z, "
                     "DOORPC_CLOCK_SPEED, DOORPC_CLOCK_START, DOORPC_SEED");
    EXPECT_FALSE(parse_with({{"DOORPC_DRIVE_CC", "/"}}).ok);
    EXPECT_FALSE(parse_with({{"DOORPC_clock_speed", "2"}}).ok);
}

TEST(HostSettings, ComIrq) {
    if (!link_parser_present()) GTEST_SKIP() << "the link parser is not built yet";
    Parsed p = parse_with({{"DOORPC_COM2", "stdio,irq=5"}, {"DOORPC_COM1", "none"}});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.hs.com[0].kind, HostLinkSpec::NONE);
    EXPECT_EQ(p.hs.com[1].kind, HostLinkSpec::STDIO);
    EXPECT_EQ(p.cfg.com_irq[1], 5);
    EXPECT_EQ(p.cfg.com_irq[0], 4);  // the standard line stays where none is given
}

// ---- the same settings as command-line options ---------------------------------------------
namespace {
struct ParsedArgs : Parsed {
    bool args_ok;
    HostArgs args;
};

// Parses a command line (without the program's name), then the settings with it.
ParsedArgs parse_args(const std::vector<const char*>& words,
                      const std::vector<std::pair<const char*, const char*>>& vars = {}) {
    std::vector<char*> argv{const_cast<char*>("qvbj")};
    for (const char* w : words) argv.push_back(const_cast<char*>(w));
    argv.push_back(nullptr);
    clear_doorpc_env();
    for (auto& v : vars) setenv(v.first, v.second, 1);
    ParsedArgs p;
    char err[512] = "";
    p.args_ok = host_args_parse((int)argv.size() - 1, argv.data(), &p.args, err, sizeof err);
    p.ok = p.args_ok && host_settings_read(&p.hs, &p.cfg, err, sizeof err, &p.args);
    p.err = err;
    clear_doorpc_env();
    return p;
}
}  // namespace

// Each setting has its option: the same value given either way gives the same machine.
TEST(HostOptions, EverySettingAsAnOption) {
    const struct {
        const char* var;
        const char* option;
        const char* value;
    } cases[] = {
        {"DOORPC_COM1", "--com1", "none"},          {"DOORPC_COM2", "--com2", "stdio,irq=5"},
        {"DOORPC_COM3", "--com3", "tcp:127.0.0.1:4000"}, {"DOORPC_COM4", "--com4", "listen:127.0.0.1:0,telnet"},
        {"DOORPC_FOSSIL", "--fossil", "1"},         {"DOORPC_CONSOLE", "--console", "none"},
        {"DOORPC_MULTITASKER", "--multitasker", "os2-warp"}, {"DOORPC_ADAPTER", "--adapter", "cga"},
        {"DOORPC_CHARSET", "--charset", "cp437"}, {"DOORPC_COM1", "--com1", "stdio,telnet=passive"},
        {"DOORPC_DRIVE_A", "--drive-a", "/tmp"},    {"DOORPC_DRIVE_C", "--drive-c", "/usr"},
        {"DOORPC_DRIVE_Z", "--drive-z", "/"},       {"DOORPC_CLOCK_SPEED", "--clock-speed", "7.5"},
        {"DOORPC_CLOCK_START", "--clock-start", "23:59:30"}, {"DOORPC_SEED", "--seed", "59"},
    };
    for (auto& c : cases) {
        Parsed env = parse_with({{c.var, c.value}});
        std::string joined = std::string(c.option) + "=" + c.value;
        for (const std::vector<const char*>& words :
             {std::vector<const char*>{joined.c_str(), "DOOR.CFG"}, {c.option, c.value, "DOOR.CFG"}}) {
            ParsedArgs opt = parse_args(words);
            ASSERT_TRUE(env.ok && opt.ok) << c.option << ": " << env.err << opt.err;
            EXPECT_EQ(opt.args.door_first, (int)words.size()) << c.option;
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(opt.hs.com[i].kind, env.hs.com[i].kind) << c.option;
                EXPECT_STREQ(opt.hs.com[i].port, env.hs.com[i].port) << c.option;
                EXPECT_EQ(opt.hs.com[i].telnet, env.hs.com[i].telnet) << c.option;
                EXPECT_EQ(opt.hs.com[i].telnet_passive, env.hs.com[i].telnet_passive) << c.option;
                EXPECT_EQ(opt.cfg.com_irq[i], env.cfg.com_irq[i]) << c.option;
            }
            EXPECT_EQ(opt.hs.console, env.hs.console) << c.option;
            EXPECT_EQ(opt.cfg.fossil, env.cfg.fossil) << c.option;
            EXPECT_EQ(opt.cfg.multitasker, env.cfg.multitasker) << c.option;
            EXPECT_EQ(opt.cfg.charset, env.cfg.charset) << c.option;
            EXPECT_EQ(opt.cfg.adapter, env.cfg.adapter) << c.option;
            for (int d = 0; d < 26; d++) EXPECT_STREQ(opt.cfg.drive[d], env.cfg.drive[d]) << c.option;
            EXPECT_EQ(opt.cfg.clock_speed, env.cfg.clock_speed) << c.option;
            EXPECT_EQ(opt.cfg.clock_start, env.cfg.clock_start) << c.option;
            EXPECT_EQ(opt.cfg.seed, env.cfg.seed) << c.option;
        }
    }
}

TEST(HostOptions, AnOptionWinsOverTheEnvironment) {
    ParsedArgs p = parse_args({"--com1=tcp:127.0.0.1:4000", "--drive-c", "/tmp", "DOOR.CFG"},
                              {{"DOORPC_COM1", "stdio"}, {"DOORPC_DRIVE_C", "/usr"}, {"DOORPC_ADAPTER", "mda"}});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.hs.com[0].kind, HostLinkSpec::TCP);
    EXPECT_STREQ(p.hs.com[0].port, "4000");
    EXPECT_STREQ(p.cfg.drive[2], "/tmp");
    EXPECT_EQ(p.cfg.adapter, PC_ADAPTER_MDA);  // the environment still counts where no option is
    // The last of two options counts; an empty one keeps the default, as an empty variable does.
    p = parse_args({"--adapter=ega", "--adapter=cga", "--com1=", "X"}, {{"DOORPC_COM1", "none"}});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.cfg.adapter, PC_ADAPTER_CGA);
    EXPECT_EQ(p.hs.com[0].kind, HostLinkSpec::STDIO);
}

// Where the door's own arguments begin: the first word that is not an option, the door's
// --check, or what follows "--".
TEST(HostOptions, TheDoorsArgumentsFollowTheOptions) {
    const struct {
        std::vector<const char*> words;
        int door_first;
    } cases[] = {
        {{"C:\\DOOR.CFG", "LOCAL"}, 1},
        {{"door.cfg", "--com1=none"}, 1},  // after the configuration file: the door's
        {{"--com1=none", "door.cfg", "5"}, 2},
        {{"--com1", "none", "--fossil=1", "door.cfg"}, 4},
        {{"--check", "door.cfg"}, 1},
        {{"--console=none", "--check", "door.cfg"}, 2},
        {{"--", "--odd-name.cfg"}, 2},
        {{"-x.cfg"}, 1},
        {{}, 1},
    };
    for (auto& c : cases) {
        ParsedArgs p = parse_args(c.words);
        EXPECT_TRUE(p.ok) << p.err;
        EXPECT_EQ(p.args.door_first, c.door_first) << (c.words.empty() ? "" : c.words[0]);
    }
    EXPECT_TRUE(parse_args({"--help"}).args.help);
    EXPECT_TRUE(parse_args({"--com1=none", "--version"}).args.version);
}

// A bad option ends the program the way a bad variable does, naming the option.
TEST(HostOptions, BadOptionsAreRefusedByName) {
    const struct {
        std::vector<const char*> words;
        const char* expect;
    } cases[] = {
        {{"--fossil=yes", "X"}, "--fossil=yes: bad value; accepted: 0 or 1"},
        {{"--clock-speed", "0", "X"}, "--clock-speed=0: bad value; accepted: a decimal number from 1 to 1000"},
        {{"--drive-c=/no/such/folder", "X"}, "--drive-c=/no/such/folder: bad value; accepted: the path of an existing folder"},
        {{"--com2=carrier-pigeon", "X"}, "--com2=carrier-pigeon: bad value"},
        {{"--com5=stdio", "X"}, "--com5: no such option"},
        {{"--drive-cc=/", "X"}, "--drive-cc: no such option"},
        {{"--COM1=stdio", "X"}, "--COM1: no such option"},
        {{"--help=1"}, "--help: no such option"},
        {{"--adapter"}, "--adapter: needs a value"},
    };
    for (auto& c : cases) {
        ParsedArgs p = parse_args(c.words);
        EXPECT_FALSE(p.ok) << c.expect;
        EXPECT_NE(p.err.find(c.expect), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find('\n'), std::string::npos) << p.err;
    }
}

// A value of any length keeps what is accepted at the end of its one line; a value too
// long for the message is cut with "..." after the part shown.
TEST(HostOptions, LongBadValuesKeepWhatIsAccepted) {
    for (size_t len : {400u, 470u, 520u, 5000u}) {
        std::string value(len, 'x');
        std::string option = "--adapter=" + value;
        const struct {
            ParsedArgs p;
            std::string name;
        } runs[] = {{parse_args({option.c_str(), "X"}), "--adapter"},
                    {parse_args({"X"}, {{"DOORPC_ADAPTER", value.c_str()}}), "DOORPC_ADAPTER"}};
        for (const auto& r : runs) {
            const std::string& err = r.p.err;
            EXPECT_FALSE(r.p.ok);
            const std::string tail = ": bad value; accepted: vga, ega, cga or mda";
            ASSERT_GE(err.size(), tail.size()) << err;
            EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << r.name << " " << len;
            EXPECT_EQ(err.rfind(r.name + "=xxx", 0), 0u) << err;
            bool whole = err == r.name + "=" + value + tail;
            bool cut = err.size() == 511 && err.find("x..." + tail) != std::string::npos;
            EXPECT_TRUE(whole || cut) << r.name << " " << len << ": " << err.size();
        }
    }
}

// ---- the built binary ---------------------------------------------------------------------
namespace {
const char* binary() {
    const char* b = std::getenv("QVBJ_BINARY");
    return b && *b ? b : nullptr;
}

struct ChildRun {
    int code = -1;
    std::string err;
};

// Runs the binary with extra environment and stdin from /dev/null; collects stderr.
ChildRun run_binary(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        clear_doorpc_env();
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(pipefd[1], 2);
        std::vector<char*> av{const_cast<char*>(binary())};
        for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execv(binary(), av.data());
        _exit(127);
    }
    close(pipefd[1]);
    ChildRun r;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.err.append(buf, (size_t)n);
    close(pipefd[0]);
    int st;
    waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
}  // namespace

TEST(HostBinary, BadSettingEndsBeforeTheDoor) {
    if (!binary()) GTEST_SKIP() << "QVBJ_BINARY not set";
    for (const char* e : {"DOORPC_ADAPTER=hercules", "DOORPC_CLOCK_SPEED=5000", "DOORPC_DRIVE_C=/nonexistent", "DOORPC_SEED=3600"}) {
        ChildRun r = run_binary({e}, {"DOOR.CFG", "LOCAL"});
        EXPECT_EQ(r.code, 1) << e;
        // One line, naming the variable and its value; nothing of the door ran.
        EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.find("\xfe"), std::string::npos) << r.err;
    }
    ChildRun r = run_binary({"DOORPC_CONSOLE=tty"}, {"DOOR.CFG", "LOCAL"});  // stdin is no terminal
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("DOORPC_CONSOLE=tty"), std::string::npos) << r.err;
}

namespace {
std::string run_stdout(const std::string& args) {
    std::string out;
    FILE* p = popen((std::string(binary()) + " " + args).c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// Every word in `text` that begins with `prefix` and goes on in the characters `more`.
std::vector<std::string> words_after(const std::string& text, const std::string& prefix, const char* more) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos;) {
        size_t end = at + prefix.size();
        while (end < text.size() && text[end] && std::strchr(more, text[end])) end++;
        if (end > at + prefix.size()) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string collapse_blanks(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}
}  // namespace

TEST(HostBinary, HelpAndVersion) {
    if (!binary()) GTEST_SKIP() << "QVBJ_BINARY not set";
    std::string help = run_stdout("--help");
    EXPECT_EQ(help.rfind("Usage: qvbj [OPTION]... DOORCFG [LOCAL | IRQ]\n", 0), 0u) << help;
    for (const char* opt : {"--com1=LINK .. --com4=LINK  (DOORPC_COM1 .. DOORPC_COM4)", "--drive-a=FOLDER .. --drive-z=FOLDER",
                            "--clock-start=HH:MM:SS  (DOORPC_CLOCK_START)", "--version"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(run_stdout("--version"), "qvbj 1.0\n");
    // No door configuration, with or without options: the usage line, then the door's message,
    // whose mark the program as built writes in UTF-8 under a UTF-8 locale.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--console=none"}, {"--"}})
        for (const auto& [locale, mark] : {std::pair{"LC_ALL=C", "\xfe"}, std::pair{"LANG=C.UTF-8", "\xe2\x96\xa0"}}) {
            ChildRun r = run_binary({"LC_ALL=", "LC_CTYPE=", locale}, args);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, std::string("Usage: qvbj [OPTION]... DOORCFG [LOCAL | IRQ]   (qvbj --help lists the options)\n") +
                                 mark + " ERROR: Config file name not specified on command line!\a\a\n")
                << locale;
        }
    // Options end at the door's arguments: what follows is the door's, with its own meaning.
    ChildRun r = run_binary({}, {"--adapter=xga", "DOOR.CFG"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qvbj: --adapter=xga: bad value; accepted: vga, ega, cga or mda\n");
    r = run_binary({"DOORPC_ADAPTER=cga"}, {"--adapter=hercules", "DOOR.CFG"});  // the option counts
    EXPECT_NE(r.err.find("--adapter=hercules"), std::string::npos) << r.err;
}

// The manual page names every option and variable that --help prints, with the same values
// and defaults, so the two cannot drift apart.
TEST(HostBinary, ManualPageHasEverySettingOfHelp) {
    if (!binary()) GTEST_SKIP() << "QVBJ_BINARY not set";
    const char* src = std::getenv("QVBJ_SOURCE_DIR");
    if (!src) GTEST_SKIP() << "QVBJ_SOURCE_DIR not set";
    std::ifstream f(std::string(src) + "/docs/qvbj.6");
    std::stringstream ss;
    ss << f.rdbuf();
    // The page's text without roff's escapes: \- is -, \fB..\fP change the font.
    std::string page = ss.str();
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"}) page = replace_all(page, font, "");
    page = collapse_blanks(replace_all(page, "\\-", "-"));
    std::string help = run_stdout("--help");
    ASSERT_FALSE(help.empty());
    int names = 0, values = 0;
    const char* lower = "abcdefghijklmnopqrstuvwxyz0123456789-";
    const char* upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (const auto& [prefix, more] : {std::pair{"--", lower}, std::pair{"DOORPC_", upper}})
        for (const std::string& name : words_after(help, prefix, more)) {
            if (prefix[0] == '-' && !std::islower((unsigned char)name[2])) continue;
            names++;
            EXPECT_NE(page.find(name), std::string::npos) << name << " is not in docs/qvbj.6";
        }
    // Each setting's "values: ...; default: ..." in the help, the default running up to the
    // next option.
    std::string flat = collapse_blanks(help);
    for (size_t at = 0; (at = flat.find("values: ", at)) != std::string::npos;) {
        at += 8;
        size_t semi = flat.find(';', at);
        if (semi == std::string::npos || semi == at || flat.compare(semi, 11, "; default: ") != 0) continue;
        size_t next = flat.find("--", semi + 11);
        if (next == std::string::npos || next < semi + 13 || flat[next - 1] != ' ') continue;
        std::string value = flat.substr(at, semi - at), dflt = flat.substr(semi + 11, next - 1 - (semi + 11));
        values++;
        EXPECT_NE(page.find("Values: " + value + "."), std::string::npos) << value;
        EXPECT_NE(page.find("Default: " + dflt + "."), std::string::npos) << dflt;
    }
    EXPECT_GE(names, 20);
    EXPECT_EQ(values, 10);  // one for each setting of the table
}

// ---- the headless DOS console -----------------------------------------------------------
namespace {
[[noreturn]] void child_exit(int code) { _exit(code); }

// Runs fn in a child with stdin fed from `input` and stderr captured.
ChildRun run_headless(const std::string& input, bool stdin_is_line, void (*fn)()) {
    int in[2], err[2];
    if (pipe(in) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        close(in[1]);
        HostConsoleSpec conf;
        conf.stdin_is_line = stdin_is_line;
        char e[128];
        host_console_open(conf, e, sizeof e);
        host_console_bind();
        pc_host.exit = child_exit;
        fn();
        _exit(99);
    }
    close(in[0]);
    close(err[1]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    ChildRun r;
    char buf[512];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, (size_t)n);
    close(err[0]);
    int st;
    waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

void read_two_lines() {
    char line[8];
    size_t n = pc_console.read_line(line, sizeof line);
    pc_console.write(line, n);  // shows up on stderr between brackets
    pc_console.write("|", 1);
    n = pc_console.read_line(line, sizeof line);
    pc_console.write(line, n);
    pc_console.write("|", 1);
    n = pc_console.read_line(line, sizeof line);  // end of input: ends the program
    _exit(98);
}
}  // namespace

// DOS output on a stderr that is no terminal (a BBS's log) goes as it is, but for the mark
// 254 at the start of a line, which is U+25A0 in UTF-8 when the locale is UTF-8.
TEST(HostHeadless, DosOutputGoesToStderrAsIs) {
    struct {
        const char* locale;
        std::string err;
    } cases[] = {
        {"C.UTF-8", "\xe2\x96\xa0 ERROR: Unable to open file: X!\a\a\n\xe2\x96\xa0 b\xfe\xfe\n\xe2\x96\xa0"},
        {"C", "\xfe ERROR: Unable to open file: X!\a\a\n\xfe b\xfe\xfe\n\xfe"},
        {"POSIX", "\xfe ERROR: Unable to open file: X!\a\a\n\xfe b\xfe\xfe\n\xfe"},
        {"en_GB.utf8@euro", "\xe2\x96\xa0 ERROR: Unable to open file: X!\a\a\n\xe2\x96\xa0 b\xfe\xfe\n\xe2\x96\xa0"},
        {"de_DE.ISO-8859-1", "\xfe ERROR: Unable to open file: X!\a\a\n\xfe b\xfe\xfe\n\xfe"},
    };
    for (const auto& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        ChildRun r = run_headless("", false, [] {
            pc_console.write("\xfe ERROR: Unable to open file: X!\a\a\n", 35);
            pc_console.write("\xfe b\xfe", 4);  // a mark inside a line stays a byte,
            pc_console.write("\xfe\n", 2);      // also at the start of a later write
            pc_console.write("\xfe", 1);
            _exit(0);
        });
        unsetenv("LC_ALL");
        EXPECT_EQ(r.code, 0) << c.locale;
        EXPECT_EQ(r.err, c.err) << c.locale;
    }
}

// A start-up failure on a terminal on stderr: readable (UTF-8) for the sysop's terminal,
// code page 437 as it is when that terminal is the caller's line (raw for the call).
TEST(HostHeadless, DosOutputOnTheCallersTerminalStaysInCodePage437) {
    for (bool callers : {false, true}) {
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(slave, 2);
            HostConsoleSpec conf;
            conf.stderr_is_line = callers;
            char e[128];
            host_console_open(conf, e, sizeof e);
            host_console_bind();
            static const char msg[] = "\xfe Error reading file: X!\n\a\a";
            pc_console.write(msg, sizeof msg - 1);
            _exit(0);
        }
        close(slave);
        int st;
        waitpid(pid, &st, 0);
        std::string got;
        char buf[256];
        pollfd pf = {master, POLLIN, 0};
        while (poll(&pf, 1, 200) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        close(master);
        EXPECT_EQ(got, callers ? std::string("\xfe Error reading file: X!\r\n\a\a") : std::string("\u25a0 Error reading file: X!\r\n\a\a"))
            << callers;
    }
}

TEST(HostHeadless, LinesFromStdinThenEndOfInputEndsTheProgram) {
    // CR LF and LF both end a line; a line too long for the buffer is cut, never overrun.
    ChildRun r = run_headless("Bob\r\nA very long name\n", false, read_two_lines);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.substr(0, 12), "Bob|A very |");
    // A prompt that repeats on an empty answer cannot loop on an empty stdin.
    r = run_headless("", false, read_two_lines);
    EXPECT_EQ(r.code, 1);
    // stdin carries the caller's line: the sysop's console has no input at all.
    r = run_headless("Mallory\n", true, read_two_lines);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.find("Mallory"), std::string::npos);
}

// ---- the binary on a terminal -------------------------------------------------------------
namespace {
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;  // kept open so the terminal's modes can be read after the exit
    std::string out;
};

PtyRun start_on_pty(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    PtyRun p;
    winsize ws{25, 80, 0, 0};
    char name[128];
    if (openpty(&p.master, &p.slave, name, nullptr, &ws) != 0) return p;
    p.pid = fork();
    if (p.pid == 0) {
        setsid();
        int fd = open(name, O_RDWR);
        ioctl(fd, TIOCSCTTY, 0);
        dup2(fd, 0);
        dup2(fd, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        clear_doorpc_env();
        setenv("TERM", "xterm", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> av{const_cast<char*>(binary())};
        for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execv(binary(), av.data());
        _exit(127);
    }
    return p;
}

// Reads the terminal's output until `what` shows up or ms pass.
bool pty_wait_for(PtyRun& p, const std::string& what, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (p.out.find(what) != std::string::npos) return true;
        pollfd f{p.master, POLLIN, 0};
        if (poll(&f, 1, 10) > 0) {
            char buf[4096];
            ssize_t n = read(p.master, buf, sizeof buf);
            if (n > 0) p.out.append(buf, (size_t)n);
        }
    }
    return p.out.find(what) != std::string::npos;
}

// Waits up to ms for the child's end; returns its exit code, or -1 when it went on running.
int pty_wait_exit(PtyRun& p, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        pty_wait_for(p, "\x01never", 10);
        int st;
        if (waitpid(p.pid, &st, WNOHANG) == p.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    kill(p.pid, SIGKILL);
    waitpid(p.pid, nullptr, 0);
    return -1;
}
}  // namespace

// A local call on the sysop's terminal: the screen is taken over and given back with the
// terminal's modes as they were, and SIGTERM at a key wait ends the door as F9 does.
TEST(HostBinary, LocalCallOnATerminalEndsCleanlyOnSigterm) {
    if (!binary()) GTEST_SKIP() << "QVBJ_BINARY not set";
    const std::string dir = tp_scratch_dir("host");
    ASSERT_FALSE(dir.empty());
    std::string cfg = dir + "/door.cfg";
    FILE* f = std::fopen(cfg.c_str(), "w");
    std::fputs("GAP\r\nC:\\\r\nTest BBS\r\nSysop\r\n0\r\n", f);
    std::fclose(f);
    PtyRun p = start_on_pty({"DOORPC_DRIVE_C=" + dir, "DOORPC_CONSOLE=tty"},
                            {"C:\\DOOR.CFG", "LOCAL"});
    ASSERT_GT(p.pid, 0);
    termios before;
    ASSERT_EQ(tcgetattr(p.slave, &before), 0);
    // The logon prompt shows once the screen is drawn; give the door the time to get there
    // either way, then end it as a BBS would.
    pty_wait_for(p, "Please enter your name", 3000);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(pty_wait_exit(p, 3000), 0);
    // The terminal is as it was: alternate screen left, cursor shown, modes restored.
    EXPECT_NE(p.out.find("\x1b[?1049h"), std::string::npos);
    size_t leave = p.out.rfind("\x1b[?1049l");
    EXPECT_NE(leave, std::string::npos);
    EXPECT_NE(p.out.rfind("\x1b[?12l\x1b[?25h"), std::string::npos);
    termios after;
    ASSERT_EQ(tcgetattr(p.slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(after.c_oflag & OPOST, before.c_oflag & OPOST);
    close(p.master);
    close(p.slave);
    unlink(cfg.c_str());
    rmdir(dir.c_str());
}

// ---- the clock and the idle wait ----------------------------------------------------------
#include <chrono>
#include <thread>

#include "host/clock.h"

namespace {
int wait_fd = -1;
int test_poll_fd(void*) { return wait_fd; }

double wall_ms_of(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

// ---- the random source -----------------------------------------------------------------
namespace {
int getrandom_errno;  // what the stand-in for getrandom fails with
int getrandom_interruptions;  // calls interrupted before it answers as the real one
long failing_getrandom(void*, size_t, unsigned) {
    errno = getrandom_errno;
    return -1;
}
long interrupted_getrandom(void* buf, size_t n, unsigned flags) {
    if (getrandom_interruptions > 0) {
        getrandom_interruptions--;
        errno = EINTR;
        return -1;
    }
    return getrandom(buf, n, flags);
}
}  // namespace

// The kernel's numbers through getrandom, /dev/urandom where the call is missing or refused,
// and no start at all when neither gives any.
TEST(HostRandom, KernelThenDeviceThenNothing) {
    const HostRandomSys real = host_random_sys;
    char err[256] = "";
    ASSERT_TRUE(host_random_open(err, sizeof err)) << err;
    uint8_t a[32], b[32];
    ASSERT_TRUE(host_random_bytes(a, sizeof a));
    ASSERT_TRUE(host_random_bytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);

    host_random_sys.getrandom = interrupted_getrandom;  // a signal during the call: asked again
    getrandom_interruptions = 3;
    EXPECT_TRUE(host_random_open(err, sizeof err)) << err;
    EXPECT_EQ(getrandom_interruptions, 0);

    // The device instead, here a file of known bytes: the first 16 prove it at the open.
    std::string dir = tp_scratch_dir("random");
    ASSERT_FALSE(dir.empty());
    std::string bytes;
    for (int i = 0; i < 40; i++) bytes += (char)(i * 7);
    ASSERT_TRUE(tp_write_file(dir + "/urandom", bytes));
    std::string device = dir + "/urandom";
    host_random_sys.getrandom = failing_getrandom;
    host_random_sys.urandom_path = device.c_str();
    for (int why : {ENOSYS, EPERM}) {
        getrandom_errno = why;
        ASSERT_TRUE(host_random_open(err, sizeof err)) << err;
        uint8_t got[24];
        ASSERT_TRUE(host_random_bytes(got, sizeof got));
        EXPECT_EQ(std::string((char*)got, sizeof got), bytes.substr(16)) << why;
        EXPECT_FALSE(host_random_bytes(got, 1)) << "the device ran dry";
    }

    getrandom_errno = ENOSYS;
    std::string missing = dir + "/none";
    host_random_sys.urandom_path = missing.c_str();
    EXPECT_FALSE(host_random_open(err, sizeof err));
    EXPECT_EQ(std::string(err), "no random numbers for the cards: getrandom: " + std::string(std::strerror(ENOSYS)) +
                                    "; " + missing + ": " + std::strerror(ENOENT));
    EXPECT_FALSE(host_random_bytes(a, 1));
    host_random_sys = real;
    EXPECT_TRUE(host_random_open(err, sizeof err)) << err;
}

TEST(HostClock, WaitEndsOnInputAndRunsAtTheClockSpeed) {
    tp_boot();  // a machine with devices; the wait under test is called directly
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    wait_fd = p[0];
    pc_add_device(PcDeviceHooks{nullptr, nullptr, test_poll_fd, nullptr});

    host_clock_start(1);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)!write(p[1], "x", 1);
    });
    double ms = wall_ms_of([] { host_wait(5000000); });  // 5 s, cut short by the byte
    writer.join();
    EXPECT_LT(ms, 2000);
    EXPECT_GE(ms, 20);

    // A machine running 100 times faster sleeps a hundredth of the wall time.
    char c;
    (void)!read(p[0], &c, 1);
    host_clock_start(100);
    ms = wall_ms_of([] { host_wait(2000000); });  // 2 s of machine time
    EXPECT_LT(ms, 1000);
    EXPECT_GE(host_clock_us(), 1500000u);

    // A descriptor that hung up does not turn later waits into a busy loop.
    host_clock_start(1);
    close(p[1]);
    host_wait(100000);
    ms = wall_ms_of([] { host_wait(100000); });
    EXPECT_GE(ms, 50);

    // The same descriptor number, closed and opened again for a live line (a connection
    // made after the old one hung up), is watched again: a byte on it ends the wait.
    int q[2];
    ASSERT_EQ(pipe(q), 0);
    ASSERT_EQ(dup2(q[0], p[0]), p[0]);
    close(q[0]);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)!write(q[1], "y", 1);
    });
    ms = wall_ms_of([] { host_wait(5000000); });
    late.join();
    EXPECT_LT(ms, 2000);
    close(q[1]);
    close(p[0]);
    wait_fd = -1;
}

TEST(HostClock, LocalTimeOfDay) {
    long t = host_local_time_of_day();
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 86400);
}

// ---- the ncurses console on a pseudo-terminal ---------------------------------------------
namespace {
std::string drain(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        pollfd f{fd, POLLIN, 0};
        if (poll(&f, 1, 50) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// A booted machine with the sysop's console open on an 80x25 pseudo-terminal; the test is
// the terminal at *master.
void console_on_pty(int* master, int* slave) {
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(openpty(master, slave, nullptr, nullptr, &ws), 0);
    setenv("TERM", "xterm-256color", 1);
    tp_boot();
    HostConsoleSpec conf;
    conf.in_fd = conf.out_fd = *slave;
    char err[128];
    ASSERT_TRUE(host_console_open(conf, err, sizeof err)) << err;
}
}  // namespace

// Video memory reaches the terminal as glyphs only: control bytes in cells are drawn as
// their code page 437 pictures, and a flush sends only the cells that changed.
TEST(HostConsole, DrawsVideoMemoryAsGlyphsAndOnlyWhatChanged) {
    int master, slave;
    ASSERT_NO_FATAL_FAILURE(console_on_pty(&master, &slave));
    host_console_attach();
    uint8_t* vm = MK_FP(0xB800, 0);
    for (int i = 0; i < 2000; i++) vm[i * 2] = ' ', vm[i * 2 + 1] = 0x07;
    const char evil[] = "\x1b]0;owned\x07\x1b[?1049l\r\n\b";
    for (int i = 0; evil[i]; i++) vm[i * 2] = (uint8_t)evil[i];
    vm[160] = 0x03;  // a heart in yellow on red, blinking
    vm[161] = 0xCE;
    pc_flush();
    std::string first = drain(master);
    EXPECT_NE(first.find("\xe2\x86\x90]0;owned\xe2\x80\xa2"), std::string::npos);  // ← ]0;owned •
    EXPECT_NE(first.find("\xe2\x99\xa5"), std::string::npos);                       // ♥
    EXPECT_EQ(first.find("\x1b]"), std::string::npos);
    EXPECT_EQ(first.find('\a'), std::string::npos);
    // blink, bright yellow (a real 16th-colour), red background, then the glyph
    EXPECT_NE(first.find("5m\x1b[93m\x1b[41m\xe2\x99\xa5"), std::string::npos);

    pc_flush();
    EXPECT_LT(drain(master).size(), 16u);  // nothing changed, (almost) nothing sent
    vm[2 * (10 * 80 + 40)] = 0xDB;
    pc_flush();
    std::string one = drain(master);
    EXPECT_NE(one.find("\xe2\x96\x88"), std::string::npos);  // █
    EXPECT_LT(one.size(), 64u);

    host_console_close(0);
    close(master);
    close(slave);
}

// DOS line input on the sysop's terminal: keys from the terminal, echo on the local screen
// through the BIOS, Backspace editing; DOS output lines start again at column 1.
TEST(HostConsole, LocalLogonLineFromTheTerminal) {
    int master, slave;
    ASSERT_NO_FATAL_FAILURE(console_on_pty(&master, &slave));
    host_console_bind();
    host_console_attach();
    pc_console_write("Name:\nX", 7);
    EXPECT_EQ(tp_row(1).substr(0, 5), "Name:");
    EXPECT_EQ(tp_row(2).substr(0, 1), "X");
    const char typed[] = "Jon\x7fhn \xc3\xa9\r";  // a typo, Backspace (DEL), é as UTF-8
    ASSERT_EQ(write(master, typed, sizeof typed - 1), (ssize_t)(sizeof typed - 1));
    char line[32];
    size_t n = pc_console.read_line(line, sizeof line);
    EXPECT_EQ(std::string(line, n), "John \x82");
    EXPECT_EQ(tp_row(2).substr(0, 7), "XJohn \x82");
    EXPECT_EQ(tp_cursor_row(), 3);
    EXPECT_EQ(tp_cursor_col(), 1);
    host_console_close(0);
    close(master);
    close(slave);
}
