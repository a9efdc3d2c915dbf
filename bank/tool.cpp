// qvbj-bank's commands: a time bank kept in the files the door reads (USERFILE.NDX, one
// account file per holder, MAXLIMIT.DAT), through the door's own reader of them, the PC's
// DOS paths and sharing modes, its safe replace, and the account hold the door takes for
// a call, so that a change made while a caller plays is never lost.
#include "bank/tool.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "game/bank.h"
#include "game/game.h"
#include "pc/pc.h"

FILE* bank_out;
FILE* bank_err;
uint32_t (*bank_unicode)(uint8_t ch);

namespace {
enum {
    EXIT_OK = 0,
    EXIT_FAIL = 1,   // the command could not be done, or check found problems
    EXIT_USAGE = 2,
    INDEX_MAX = 4 << 20,  // bytes of an index the tool rewrites
    FIELD2_MAX = 20,
    FIELD3_MAX = 40,
};

struct Options {
    unsigned wait_ms = 10000;
    bool json = false;
    bool all = false;
    const char* field2 = "-";
    const char* field3 = "-";
    const char* field5 = nullptr;  // today's date when not given
};

GameConfig cfg;
Options opt;

FILE* out() { return bank_out ? bank_out : stdout; }
FILE* err() { return bank_err ? bank_err : stderr; }

__attribute__((format(printf, 1, 2))) int fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("qvbj-bank: ", err());
    std::vfprintf(err(), fmt, ap);
    std::fputc('\n', err());
    va_end(ap);
    return EXIT_FAIL;
}

const char* host_of(const char* dos_name) {
    static char host[PC_PATH_MAX];
    return bank_host_path(dos_name, host, sizeof host);
}

void to_err(void*, const char* text) { std::fprintf(err(), "qvbj-bank: %s\n", text); }
void to_out(void*, const char* text) { std::fprintf(out(), "%s\n", text); }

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

// One holder as the index has them.
struct Holder {
    BankEntry e;
    char path[GAME_DIR_MAX + 1];  // the account file's DOS path ("" when it would not fit)
};

bool index_path(char* path) { return bank_join(path, cfg.index_dir, cfg.index_dir_long, "USERFILE.NDX"); }

// Reads the index's well-formed lines as the door reads them.
bool read_holders(std::vector<Holder>* hs, bool quiet_missing = false) {
    char path[GAME_DIR_MAX + 1];
    BankIndex ix;
    if (!index_path(path) || !bank_index_open(&ix, path)) {
        if (quiet_missing && errno == ENOENT) return true;
        return fail("USERFILE.NDX cannot be opened: %s (%s)", std::strerror(errno), host_of(path)) == 0;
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
    *st = bank_read_number_file(path, PC_SH_COMPAT, n);
    return *st == BANK_FILE_READ;
}

bool write_number(const char* path, int32_t v) {
    char data[16];
    int n = std::snprintf(data, sizeof data, "%d\r\n", (int)v);
    if (pc_file_replace(path, data, (size_t)n)) return true;
    return fail("cannot write %s: %s; it keeps what it held", host_of(path), std::strerror(errno)) == 0;
}

// Holds a file for a change, waiting as long as the options say for the door that plays on it.
int hold(const char* path, const char* who) {
    int h = pc_file_hold(path, opt.wait_ms);
    if (h >= 0) return h;
    if (errno == EWOULDBLOCK)
        fail("%s is in use (a caller is playing on it, or another program holds it); nothing was changed (%s)", who,
             host_of(path));
    else
        fail("%s cannot be held: %s (%s)", who, std::strerror(errno), host_of(path));
    return -1;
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

// ---- commands -----------------------------------------------------------------------------
int cmd_list() {
    std::vector<Holder> hs;
    if (!read_holders(&hs)) return EXIT_FAIL;
    int32_t lim = read_limit();
    if (opt.json) std::fprintf(out(), "{\"limit\":%d,\"holders\":[", (int)lim);
    else std::fprintf(out(), "limit: %s\n", lim > 0 ? std::to_string(lim).c_str() : "none");
    bool first = true;
    for (const Holder& h : hs) {
        BankNumber n;
        BankFileState st;
        bool have = h.path[0] && read_balance(h.path, &n, &st) && n.digits;
        if (opt.json) {
            std::fputs(first ? "" : ",", out());
            std::fputs("{\"name\":", out());
            json_string(bank_field(h.e, 0));
            std::fprintf(out(), ",\"account\":%d,\"balance\":", (int)h.e.account.value);
            if (have) std::fprintf(out(), "%d", (int)n.value);
            else std::fputs("null", out());
            std::fputs("}", out());
        } else {
            std::fprintf(out(), "%-40s %6d %s\n", bank_field(h.e, 0), (int)h.e.account.value,
                         have ? std::to_string(n.value).c_str() : "(no balance)");
        }
        first = false;
    }
    if (opt.json) std::fputs("]}\n", out());
    return EXIT_OK;
}

int cmd_show(const char* name) {
    std::vector<Holder> hs;
    if (!read_holders(&hs)) return EXIT_FAIL;
    const Holder* h = find(hs, name);
    if (!h) return fail("%s is not in the index", name);
    BankNumber n;
    BankFileState st = BANK_FILE_MISSING;
    std::fprintf(out(), "name:    %s\naccount: %d\nfile:    %s\n", bank_field(h->e, 0), (int)h->e.account.value,
                 h->path[0] ? host_of(h->path) : "(its name would be too long)");
    if (h->path[0] && read_balance(h->path, &n, &st) && n.digits)
        std::fprintf(out(), "balance: %d\n", (int)n.value);
    else
        std::fprintf(out(), "balance: none (%s)\n", st == BANK_FILE_MISSING ? "no account file" : "unreadable");
    int32_t lim = read_limit();
    std::fprintf(out(), "limit:   %s\n", lim > 0 ? std::to_string(lim).c_str() : "none");
    return EXIT_OK;
}

// A field of a new index line: at least one character, no separator, no control character.
bool field_ok(const char* what, const char* s, size_t max) {
    if (!*s) return fail("%s is empty; every field of the index holds at least one character", what) == 0;
    if (std::strlen(s) > max) return fail("%s is longer than %zu characters", what, max) == 0;
    for (const char* p = s; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == BANK_SEP) return fail("%s holds the byte 179, which separates the index's fields", what) == 0;
        if (c < 0x20 || c == 0x7F) return fail("%s holds a control character", what) == 0;
    }
    return true;
}

// Reads the whole index for a rewrite, as bytes.
bool read_raw(const char* path, std::string* raw) {
    FILE* f = pc_fsopen(path, "rb", PC_SH_COMPAT);
    if (!f) return errno == ENOENT;  // a new bank starts with an empty index
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && raw->size() < INDEX_MAX) raw->append(buf, n);
    std::fclose(f);
    return raw->size() < INDEX_MAX;
}

// The index's lines parsed by the door's parser, from the bytes of a rewrite: text mode
// as the door reads it (CRs dropped, a Ctrl-Z ends it).
std::vector<BankEntry> parse_raw(const std::string& raw, std::vector<std::pair<size_t, size_t>>* spans) {
    std::vector<BankEntry> es;
    size_t at = 0;
    int32_t line_no = 0;
    while (at < raw.size()) {
        size_t end = raw.find('\n', at);
        size_t next = end == std::string::npos ? raw.size() : end + 1;
        std::string line;
        bool eof = false;
        for (size_t i = at; i < (end == std::string::npos ? raw.size() : end); i++) {
            if (raw[i] == 26) {
                eof = true;
                break;
            }
            if (raw[i] != '\r') line += raw[i];
        }
        if (eof && line.empty()) break;
        BankEntry e;
        bank_parse_line(line.data(), line.size(), line.size() > BANK_LINE_MAX, ++line_no, &e);
        es.push_back(e);
        spans->push_back({at, next});
        if (eof) break;
        at = next;
    }
    return es;
}

// Holds the index and reads it for a rewrite; creates an empty one for a new bank.
int hold_index(char* path, std::string* raw) {
    if (!index_path(path)) {
        fail("the index's folder `%s` is too long", cfg.index_dir);
        return -1;
    }
    if (!pc_file_exists(path) && !pc_file_replace(path, "", 0)) {
        fail("cannot make the index: %s (%s)", std::strerror(errno), host_of(path));
        return -1;
    }
    int h = hold(path, "the index");
    if (h >= 0 && !read_raw(path, raw)) {
        fail("cannot read the index (%s)", host_of(path));
        pc_file_release(h);
        return -1;
    }
    return h;
}

int find_entry(const std::vector<BankEntry>& es, const char* name) {
    char want[64], have[64];
    upper(name, want);
    for (size_t i = 0; i < es.size(); i++) {
        if (es[i].why) continue;
        upper(bank_field(es[i], 0), have);
        if (std::strcmp(want, have) == 0) return (int)i;
    }
    return -1;
}

int cmd_open(const char* name, const char* minutes) {
    int32_t m = 0;
    if (minutes && (!minutes_arg(minutes, false, &m) || m < 0)) return fail("%s is not a number of minutes (0 to 32767)", minutes);
    if (!field_ok("the name", name, GAME_NAME_MAX) || !field_ok("--phone", opt.field2, FIELD2_MAX) ||
        !field_ok("--address", opt.field3, FIELD3_MAX))
        return EXIT_FAIL;
    char date[16];
    if (!opt.field5) {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        std::strftime(date, sizeof date, "%m/%d/%y", &tm);
        opt.field5 = date;
    }
    if (!field_ok("--field5", opt.field5, 64)) return EXIT_FAIL;
    if (m > ceiling()) return fail("%d minutes is above the limit %d", (int)m, (int)ceiling());
    char path[GAME_DIR_MAX + 1];
    std::string raw;
    // The index is rewritten under a hold, so that no other change to it is lost; a door
    // opening it in that moment is refused as a DOS sharing conflict is.
    int h = hold_index(path, &raw);
    if (h < 0) return EXIT_FAIL;
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<BankEntry> es = parse_raw(raw, &spans);
    if (find_entry(es, name) >= 0) {
        pc_file_release(h);
        return fail("%s is in the index already", name);
    }
    // The next free number: above every number in use, and with no account file left over.
    int32_t next = 1;
    for (const BankEntry& e : es)
        if (!e.why && e.account.value >= next) next = e.account.value + 1;
    char account[GAME_DIR_MAX + 1];
    for (; next <= BANK_INT16_MAX; next++)
        if (bank_account_path(account, cfg, next) && !pc_file_exists(account)) break;
    if (next > BANK_INT16_MAX) {
        pc_file_release(h);
        return fail("no account number is free");
    }
    if (!write_number(account, m)) {
        pc_file_release(h);
        return EXIT_FAIL;
    }
    std::string line = std::string(name) + (char)BANK_SEP + opt.field2 + (char)BANK_SEP + opt.field3 + (char)BANK_SEP +
                       std::to_string(next) + (char)BANK_SEP + opt.field5 + (char)BANK_SEP + "\r\n";
    if (!raw.empty() && raw.back() != '\n') raw += "\r\n";
    raw += line;
    bool ok = pc_file_replace(path, raw.data(), raw.size());
    int e = errno;
    pc_file_release(h);
    if (!ok) {
        pc_sys.unlink(host_of(account));
        return fail("cannot write the index: %s (%s); nothing was changed", std::strerror(e), host_of(path));
    }
    std::fprintf(out(), "%s: account %d, %d minutes (%s)\n", name, (int)next, (int)m, host_of(account));
    return EXIT_OK;
}

// Changes one holder's balance under the account's hold: set (to) or add (by).
int change(const Holder& hd, bool set, int32_t v, bool quiet_clamp = false) {
    const char* who = bank_field(hd.e, 0);
    if (!hd.path[0]) return fail("the account file of %s would be named beyond %d characters", who, (int)GAME_DIR_MAX);
    int h = hold(hd.path, who);
    if (h < 0) return EXIT_FAIL;
    BankNumber n;
    BankFileState st = BANK_FILE_MISSING;
    int rc = EXIT_OK;
    if (!read_balance(hd.path, &n, &st) && !(set && st == BANK_FILE_MISSING)) {
        rc = fail("the account file of %s %s (%s)", who, st == BANK_FILE_MISSING ? "is missing" : "cannot be read",
                  host_of(hd.path));
    } else if (!set && !n.in_range) {
        rc = fail("the account file of %s holds %d, beyond what the door can hold; set it first (%s)", who, (int)n.value,
                  host_of(hd.path));
    } else {
        int32_t want = set ? v : n.value + v, top = ceiling(), now = want;
        if (now < 0) now = 0;
        if (now > top) now = top;
        if (set && now != want) {
            rc = fail("%d minutes is not between 0 and %d", (int)want, (int)top);
        } else if (write_number(hd.path, now)) {
            std::fprintf(out(), "%s: %d -> %d minutes", who, (int)n.value, (int)now);
            if (now != want && !quiet_clamp) std::fprintf(out(), " (%s)", now == 0 ? "never below 0" : "the limit");
            std::fputc('\n', out());
        } else {
            rc = EXIT_FAIL;
        }
    }
    pc_file_release(h);
    return rc;
}

int cmd_set_add(const char* name, const char* minutes, bool set) {
    int32_t v;
    if (!minutes_arg(minutes, !set, &v))
        return fail(set ? "%s is not a number of minutes" : "%s is not +N or -N minutes", minutes);
    std::vector<Holder> hs;
    if (!read_holders(&hs)) return EXIT_FAIL;
    if (!name) {
        int rc = EXIT_OK;
        for (const Holder& h : hs)
            if (change(h, false, v, true) != EXIT_OK) rc = EXIT_FAIL;
        return rc;
    }
    const Holder* h = find(hs, name);
    if (!h) return fail("%s is not in the index", name);
    return change(*h, set, v);
}

int cmd_close(const char* name) {
    char path[GAME_DIR_MAX + 1];
    std::string raw;
    int h = hold_index(path, &raw);
    if (h < 0) return EXIT_FAIL;
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<BankEntry> es = parse_raw(raw, &spans);
    int i = find_entry(es, name);
    char account[GAME_DIR_MAX + 1];
    if (i < 0 || !bank_account_path(account, cfg, es[i].account.value)) {
        pc_file_release(h);
        return fail("%s is not in the index", name);
    }
    // Not while a caller plays on it.
    int ah = pc_file_exists(account) ? hold(account, bank_field(es[i], 0)) : -2;
    if (ah == -1) {
        pc_file_release(h);
        return EXIT_FAIL;
    }
    raw.erase(spans[i].first, spans[i].second - spans[i].first);
    bool ok = pc_file_replace(path, raw.data(), raw.size());
    int e = errno;
    pc_file_release(h);
    if (ok && ah >= 0) pc_sys.unlink(host_of(account));
    pc_file_release(ah);
    if (!ok) return fail("cannot write the index: %s (%s); nothing was changed", std::strerror(e), host_of(path));
    std::fprintf(out(), "%s: closed, account %d and its file removed\n", bank_field(es[i], 0), (int)es[i].account.value);
    return EXIT_OK;
}

int cmd_limit(const char* minutes) {
    char path[GAME_DIR_MAX + 1];
    if (!bank_join(path, cfg.bank_dir, cfg.bank_dir_long, "MAXLIMIT.DAT")) return fail("the bank's folder is too long");
    if (!minutes) {
        int32_t lim = read_limit();
        std::fprintf(out(), "%s\n", lim > 0 ? std::to_string(lim).c_str() : "none");
        return EXIT_OK;
    }
    int32_t v;
    if (!minutes_arg(minutes, false, &v) || v < 0) return fail("%s is not a number of minutes (0 to 32767)", minutes);
    if (!write_number(path, v)) return EXIT_FAIL;
    std::fprintf(out(), "limit: %s\n", v ? minutes : "none");
    return EXIT_OK;
}

int cmd_check(const char* config) {
    BankProblems p = {to_out, nullptr, 0};
    bank_read_config(config, &cfg, &p);
    bank_check(cfg, &p);
    if (p.count == 0) std::fprintf(out(), "the bank is sound\n");
    return p.count ? EXIT_FAIL : EXIT_OK;
}

int usage() {
    std::fputs("usage: qvbj-bank [--config FILE] [--wait SECONDS] COMMAND\n"
               "  list [--json]             holders, account numbers, balances, the limit\n"
               "  show NAME                 one holder\n"
               "  open NAME [MINUTES]       a new holder (--phone, --address, --field5 fill the index line)\n"
               "  set NAME MINUTES          a balance\n"
               "  add NAME +N|-N            a deposit or a withdrawal\n"
               "  add --all N               N minutes more for every holder, each at most to the limit\n"
               "  close NAME                a holder and the account file\n"
               "  limit [MINUTES]           show or set MAXLIMIT.DAT (0: no limit)\n"
               "  check                     every problem the door would trip on\n",
               err());
    return EXIT_USAGE;
}

}  // namespace

int bank_tool(int argc, char** argv) {
    opt = Options();
    const char* config = "qvbjcfg.dat";
    std::vector<const char*> args;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        auto value = [&](const char** v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (std::strcmp(a, "--json") == 0) opt.json = true;
        else if (std::strcmp(a, "--all") == 0) opt.all = true;
        else if (std::strcmp(a, "--config") == 0) { if (!value(&config)) return usage(); }
        else if (std::strcmp(a, "--phone") == 0) { if (!value(&opt.field2)) return usage(); }
        else if (std::strcmp(a, "--address") == 0) { if (!value(&opt.field3)) return usage(); }
        else if (std::strcmp(a, "--field5") == 0) { if (!value(&opt.field5)) return usage(); }
        else if (std::strcmp(a, "--wait") == 0) {
            int32_t s;
            if (!value(&v) || !minutes_arg(v, false, &s) || s < 0) return usage();
            opt.wait_ms = (unsigned)s * 1000u;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage();
            return EXIT_OK;
        } else if (a[0] == '-' && a[1] == '-') {
            return usage();
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return usage();
    std::string cmd = args[0];
    size_t n = args.size();
    if (cmd == "check") return n == 1 ? cmd_check(config) : usage();
    BankProblems p = {to_err, nullptr, 0};
    if (!bank_read_config(config, &cfg, &p)) return EXIT_FAIL;
    if (cmd == "list" && n == 1) return cmd_list();
    if (cmd == "show" && n == 2) return cmd_show(args[1]);
    if (cmd == "open" && (n == 2 || n == 3)) return cmd_open(args[1], n == 3 ? args[2] : nullptr);
    if (cmd == "set" && n == 3) return cmd_set_add(args[1], args[2], true);
    if (cmd == "add" && opt.all && n == 2) {
        std::string plus = args[1][0] == '+' || args[1][0] == '-' ? args[1] : std::string("+") + args[1];
        return cmd_set_add(nullptr, plus.c_str(), false);
    }
    if (cmd == "add" && !opt.all && n == 3) return cmd_set_add(args[1], args[2], false);
    if (cmd == "close" && n == 2) return cmd_close(args[1]);
    if (cmd == "limit" && n <= 2) return cmd_limit(n == 2 ? args[1] : nullptr);
    return usage();
}
