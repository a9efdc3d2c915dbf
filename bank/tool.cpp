// qvbj-bank's command line: its options and the dispatch of one command, on the helpers
// every command shares: a time bank kept in the files the door reads (USERFILE.NDX, one
// account file per holder, MAXLIMIT.DAT), through the door's own reader of them and the
// PC's DOS paths, sharing modes, safe replace and holds. The commands are tool_balance.cpp
// and tool_index.cpp.
#include "bank/tool.h"
#include "bank/tool_impl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "store/bank.h"
#include "pc/pc.h"

FILE* bank_out;
FILE* bank_err;
uint32_t (*bank_unicode)(uint8_t ch);

namespace bank_cmd {
GameConfig cfg;
Options opt;

FILE* out() { return bank_out ? bank_out : stdout; }
FILE* err() { return bank_err ? bank_err : stderr; }

__attribute__((format(printf, 1, 2))) int fail(const char* fmt, ...) {
    char text[(int)BANK_TEXT_MAX + (int)PC_PATH_MAX];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    to_err(nullptr, text);
    return EXIT_FAIL;
}

const char* shown(const char* text) {
    static char keep[4][BANK_TEXT_MAX];
    static int next;
    char* s = keep[next++ % 4];
    size_t n = strnlen(text, BANK_TEXT_MAX - 1);
    std::memcpy(s, text, n);
    s[n] = 0;
    pc_sysop_text(s, SYSOP_REPL);
    return s;
}

const char* host_of(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return bank_host_path(dos_name, host, sizeof host);
}

// A line for the sysop's terminal, whatever bytes of the bank's files or the command line
// it quotes.
static void sysop_line(FILE* f, const char* prefix, const char* text) {
    std::string line = text;
    line.resize(pc_sysop_text(line.data(), SYSOP_REPL));
    std::fprintf(f, "%s%s\n", prefix, line.c_str());
}
void to_err(void*, const char* text) { sysop_line(err(), "qvbj-bank: ", text); }
void to_out(void*, const char* text) { sysop_line(out(), "", text); }

// A number of minutes from the command line: digits with an optional sign, nothing else.
bool minutes_arg(const char* s, bool sign_required, int32_t* v) {
    const char* p = s;
    if (sign_required && *p != '+' && *p != '-') return false;
    if (*p == '+' || *p == '-') p++;
    if (!*p || std::strspn(p, "0123456789") != std::strlen(p)) return false;
    BankNumber n = bank_number(s);
    *v = n.value;
    return n.in_range;
}

void upper(const char* name, char* out) { game_upcase(name, out); }

bool index_path(char* path) { return bank_join(path, cfg.index_dir, cfg.index_dir_long, "USERFILE.NDX"); }

// Reads the index's well-formed lines as the door reads them.
bool read_holders(std::vector<Holder>* hs, bool quiet_missing) {
    char path[GAME_DIR_MAX + 1];
    BankIndex ix;
    if (!index_path(path) || !bank_index_open(&ix, path, BANK_HOLD_WAIT_MS)) {
        if (quiet_missing && errno == ENOENT) return true;
        return fail("USERFILE.NDX cannot be opened: %s (%s)", bank_open_why(path, errno), host_of(path)) == 0;
    }
    Holder h;
    while (bank_index_next(&ix, &h.e)) {
        if (h.e.why) continue;
        if (!bank_account_path(h.path, cfg, h.e.account.value)) h.path[0] = 0;
        hs->push_back(h);
    }
    bank_index_close(&ix);
    return true;
}

// The first holder of that name, matched as the door matches a caller (upper case).
const Holder* find(const std::vector<Holder>& hs, const char* name) {
    char want[64], have[64];
    if (std::strlen(name) > GAME_NAME_MAX) return nullptr;
    upper(name, want);
    for (const Holder& h : hs) {
        upper(bank_field(h.e, 0), have);
        if (std::strcmp(want, have) == 0) return &h;
    }
    return nullptr;
}

int32_t read_limit() {
    char path[GAME_DIR_MAX + 1];
    BankNumber n;
    if (!bank_join(path, cfg.bank_dir, cfg.bank_dir_long, "MAXLIMIT.DAT")) return 0;
    if (bank_read_number_file(path, PC_SH_DENYNO, &n) != BANK_FILE_READ || !n.digits) return 0;
    return n.value;
}

// The most an account may hold: the limit, and never more than the door can count.
int32_t ceiling() {
    int32_t lim = read_limit();
    return lim > 0 && lim < BANK_INT16_MAX ? lim : BANK_INT16_MAX;
}

// The balance of an account file: -1 (said why) when there is none to show.
bool read_balance(const char* path, BankNumber* n, BankFileState* st) {
    *st = bank_read_account_file(path, n);
    return *st == BANK_FILE_READ;
}

bool write_number(const char* path, int32_t v, bool account) {
    if (bank_write_number(path, v, account)) return true;
    const char* why = account && errno == ELOOP ? "it is a symbolic link" : bank_open_why(path, errno);
    return fail("cannot write %s: %s; it keeps what it held", host_of(path), why) == 0;
}

// Holds a file for a change, waiting as long as the options say for the door that plays on it.
int hold(const char* path, const char* who) {
    int h = pc_file_hold(path, opt.wait_ms);
    if (h < 0) hold_failed(path, who, errno);
    return h;
}

void hold_failed(const char* path, const char* who, int err) {
    errno = err;
    if (errno == EWOULDBLOCK)
        fail("%s is in use (a caller is playing on it, or another program holds it); nothing was changed (%s)", who,
             host_of(path));
    else
        fail("%s cannot be held: %s (%s)", who, bank_open_why(path, errno), host_of(path));
}

void json_string(const char* s) {
    std::fputc('"', out());
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\')
            std::fprintf(out(), "\\%c", c);
        else if (c < 0x20 || c >= 0x7F)
            std::fprintf(out(), "\\u%04x", c >= 0x80 && bank_unicode ? (unsigned)bank_unicode(c) : (unsigned)c);
        else
            std::fputc(c, out());
    }
    std::fputc('"', out());
}

}  // namespace bank_cmd

using namespace bank_cmd;

namespace {
int usage() {
    std::fputs("usage: qvbj-bank [--config FILE] [--wait SECONDS] COMMAND\n"
               "  init                      lay out a new bank: qvbjcfg.dat, an empty USERFILE.NDX\n"
               "      [--bank-dir DIR] [--index-dir DIR] [--max-bet N] [--min-bet N] [--limit N]\n"
               "  list [--json]             holders, account numbers, balances, the limit\n"
               "  show NAME                 one holder\n"
               "  open NAME [MINUTES]       a new holder (--phone, --address, --field5 fill the index line)\n"
               "  set NAME MINUTES          a balance\n"
               "  add NAME +N|-N            a deposit or a withdrawal\n"
               "  add --all N               N minutes more for every holder, each at most to the limit\n"
               "  close NAME                a holder and the account file\n"
               "  limit [MINUTES]           show or set MAXLIMIT.DAT (0: no limit)\n"
               "  check                     every problem the door would trip on\n"
               "--wait (default 10) is how long open, set, add and close wait for a file a door holds;\n"
               "--version prints the version. The machine's settings may be given as options before\n"
               "the command, as to the door (--drive-c=FOLDER and the others of qvbj --help).\n",
               err());
    return EXIT_USAGE;
}

// The options each command takes beside --config; any other is refused, so that a word
// meant for one command never changes what another does.
struct CommandSpec {
    const char* name;
    int min_args, max_args;  // words after the command
    const char* options;     // the options it takes, each followed by a blank
};
const CommandSpec COMMANDS[] = {
    {"init", 0, 0, "--index-dir --bank-dir --max-bet --min-bet --limit "},
    {"list", 0, 0, "--json "},
    {"show", 1, 1, ""},
    {"open", 1, 2, "--phone --address --field5 --wait "},
    {"set", 2, 2, "--wait "},
    {"add", 1, 2, "--all --wait "},
    {"close", 1, 1, "--wait "},
    {"limit", 0, 1, ""},
    {"check", 0, 0, ""},
};

bool takes(const CommandSpec& c, const std::string& option) {
    return std::strstr(c.options, (option + " ").c_str()) != nullptr;
}

// A holder's name from the command line without its outer blanks: the door matches the
// whole name, and no caller's name begins or ends with a blank.
const char* trimmed(const char* s) {
    static std::string keep[2];
    static int next;
    std::string& t = keep[next++ % 2];
    t = s;
    size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    t = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    return t.c_str();
}

}  // namespace

int bank_tool(int argc, char** argv) {
    opt = Options();
    const char* config = "qvbjcfg.dat";
    std::vector<const char*> args;
    std::vector<std::string> given;  // the options given, but --config
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        auto value = [&](const char** v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        bool option = a[0] == '-' && a[1] == '-';
        if (option && std::strcmp(a, "--config") != 0) given.push_back(a);
        if (std::strcmp(a, "--json") == 0) opt.json = true;
        else if (std::strcmp(a, "--all") == 0) opt.all = true;
        else if (std::strcmp(a, "--config") == 0) { if (!value(&config)) return usage(); }
        else if (std::strcmp(a, "--phone") == 0) { if (!value(&opt.field2)) return usage(); }
        else if (std::strcmp(a, "--address") == 0) { if (!value(&opt.field3)) return usage(); }
        else if (std::strcmp(a, "--field5") == 0) { if (!value(&opt.field5)) return usage(); }
        else if (std::strcmp(a, "--index-dir") == 0) { if (!value(&opt.index_dir)) return usage(); }
        else if (std::strcmp(a, "--bank-dir") == 0) { if (!value(&opt.bank_dir)) return usage(); }
        else if (std::strcmp(a, "--max-bet") == 0) { if (!value(&opt.max_bet)) return usage(); }
        else if (std::strcmp(a, "--min-bet") == 0) { if (!value(&opt.min_bet)) return usage(); }
        else if (std::strcmp(a, "--limit") == 0) { if (!value(&opt.limit)) return usage(); }
        else if (std::strcmp(a, "--wait") == 0) {
            int32_t s;
            if (!value(&v) || !minutes_arg(v, false, &s) || s < 0) return usage();
            opt.wait_ms = (unsigned)s * 1000u;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage();
            return EXIT_OK;
        } else if (std::strcmp(a, "--version") == 0) {
            std::fprintf(out(), "qvbj-bank %s\n", QVBJ_VERSION);
            return EXIT_OK;
        } else if (option) {
            return usage();
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return usage();
    std::string cmd = args[0];
    size_t n = args.size() - 1;
    const CommandSpec* spec = nullptr;
    for (const CommandSpec& c : COMMANDS)
        if (cmd == c.name) spec = &c;
    if (!spec) return usage();
    for (const std::string& o : given)
        if (!takes(*spec, o)) {
            std::fprintf(err(), "qvbj-bank: %s does not take %s\n", spec->name, o.c_str());
            return usage();
        }
    bool all = cmd == "add" && opt.all;
    if (all ? n != 1 : (n < (size_t)spec->min_args || n > (size_t)spec->max_args || (cmd == "add" && n != 2)))
        return usage();
    if (cmd == "init") return cmd_init(config);
    if (cmd == "check") return cmd_check(config);
    BankProblems p = {to_err, nullptr, 0};
    if (!bank_read_config(config, &cfg, &p)) return EXIT_FAIL;
    if (cmd == "list") return cmd_list();
    if (cmd == "show") return cmd_show(trimmed(args[1]));
    if (cmd == "open") return cmd_open(trimmed(args[1]), n == 2 ? args[2] : nullptr);
    if (cmd == "set") return cmd_set_add(trimmed(args[1]), args[2], true);
    if (all) {
        std::string plus = args[1][0] == '+' || args[1][0] == '-' ? args[1] : std::string("+") + args[1];
        return cmd_set_add(nullptr, plus.c_str(), false);
    }
    if (cmd == "add") return cmd_set_add(trimmed(args[1]), args[2], false);
    if (cmd == "close") return cmd_close(trimmed(args[1]));
    return cmd_limit(n == 1 ? args[1] : nullptr);
}
