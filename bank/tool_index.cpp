// qvbj-bank's index commands: open a holder (a new line in USERFILE.NDX and a new account
// file) and close one (its line and its account file), rewriting the index from its raw
// bytes under its hold, as the door parses it.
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

namespace bank_cmd {
// A field of a new index line: at least one character, no separator, no control character.
static bool field_ok(const char* what, const char* s, size_t max) {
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
static bool read_raw(const char* path, std::string* raw) {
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
static std::vector<BankEntry> parse_raw(const std::string& raw, std::vector<std::pair<size_t, size_t>>* spans) {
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
static int hold_index(char* path, std::string* raw) {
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

static int find_entry(const std::vector<BankEntry>& es, const char* name) {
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

}  // namespace bank_cmd
