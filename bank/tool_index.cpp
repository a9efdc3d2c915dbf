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
#include <string_view>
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
    if (!f) return false;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && raw->size() < INDEX_MAX) raw->append(buf, n);
    std::fclose(f);
    return raw->size() < INDEX_MAX;
}

// The index's bytes as the door reads them in text mode: a UTF-8 byte-order mark skipped,
// the text ending at the first Ctrl-Z, lines ended by LF (every CR dropped), or in a text
// without any LF by each CR after the first other byte. Its lines are parsed by the door's
// parser; spans gives each line's bytes (its line end included) for an erase, and the
// layout where a new line goes and how it ends.
struct RawIndex {
    std::vector<BankEntry> lines;
    std::vector<std::pair<size_t, size_t>> spans;
    size_t text_end;   // where the text ends: a Ctrl-Z, or the end of the file
    const char* eol;   // the file's own line end: CR LF, LF or CR (CR LF in a file with none)
    bool open_line;    // the text's last line has no line end
};

static RawIndex parse_raw(const std::string& raw) {
    RawIndex r;
    size_t start = raw.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    r.text_end = raw.find('\x1a', start);
    if (r.text_end == std::string::npos) r.text_end = raw.size();
    std::string_view text(raw.data(), r.text_end);
    size_t lf = text.find('\n', start);
    bool cr_lines = lf == std::string::npos && text.find('\r', start) != std::string::npos;
    r.eol = cr_lines ? "\r" : lf == std::string::npos || text.find("\r\n", start) != std::string::npos ? "\r\n" : "\n";
    char end_ch = cr_lines ? '\r' : '\n';
    size_t at = start;
    if (cr_lines)
        while (at < r.text_end && raw[at] == '\r') at++;  // CRs before any text end no line
    int32_t line_no = 0;
    while (at < r.text_end) {
        size_t end = text.find(end_ch, at);
        size_t stop = end == std::string::npos ? r.text_end : end;
        std::string line;
        for (size_t i = at; i < stop; i++)
            if (raw[i] != '\r') line += raw[i];
        BankEntry e;
        bank_parse_line(line.data(), line.size(), line.size() > BANK_LINE_MAX, ++line_no, &e);
        r.lines.push_back(e);
        size_t next = end == std::string::npos ? r.text_end : end + 1;
        r.spans.push_back({at, next});
        at = next;
    }
    r.open_line = r.text_end > start && raw[r.text_end - 1] != end_ch;
    return r;
}

// Holds the index and reads it for a rewrite. A new bank's index is made first, empty, by
// an exclusive create: one that another program made meanwhile is kept and held in turn,
// never replaced, so that no holder it already has is lost.
static int hold_index(char* path, std::string* raw) {
    if (!index_path(path)) {
        fail("the index's folder `%s` is too long", cfg.index_dir);
        return -1;
    }
    if (!pc_file_exists(path) && !bank_create_file(path, "", 0) && errno != EEXIST) {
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

// Refuses an account file that is a symbolic link, naming it.
static bool not_a_link(const char* account, const char* who) {
    if (bank_file_kind(account) != BANK_KIND_LINK) return true;
    return fail("the account file of %s is a symbolic link; it is neither followed nor changed, nothing was changed (%s)",
                who, host_of(account)) == 0;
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
    RawIndex ix = parse_raw(raw);
    const std::vector<BankEntry>& es = ix.lines;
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
    if (!write_number(account, m, true)) {
        pc_file_release(h);
        return EXIT_FAIL;
    }
    // The new line goes where the door's reading ends (before a Ctrl-Z), in the file's own
    // line ends, so that every line the door read before it still reads the same.
    std::string line = std::string(ix.open_line ? ix.eol : "") + name + (char)BANK_SEP + opt.field2 + (char)BANK_SEP +
                       opt.field3 + (char)BANK_SEP + std::to_string(next) + (char)BANK_SEP + opt.field5 + (char)BANK_SEP +
                       ix.eol;
    raw.insert(ix.text_end, line);
    bool ok = pc_file_replace(path, raw.data(), raw.size());
    int e = errno;
    pc_file_release(h);
    if (!ok) {
        pc_sys.unlink(host_of(account));
        return fail("cannot write the index: %s (%s); nothing was changed", std::strerror(e), host_of(path));
    }
    std::fprintf(out(), "%s: account %d, %d minutes (%s)\n", shown(name), (int)next, (int)m, host_of(account));
    return EXIT_OK;
}

int cmd_close(const char* name) {
    char path[GAME_DIR_MAX + 1];
    if (!index_path(path)) return fail("the index's folder `%s` is too long", cfg.index_dir);
    // The holder's account is held first, and the index only once it is: a caller playing
    // on the account keeps this waiting, and the index stays free for every other node.
    std::string raw;
    if (!read_raw(path, &raw)) return fail("cannot read the index: %s (%s)", bank_open_why(path, errno), host_of(path));
    RawIndex ix = parse_raw(raw);
    int i = find_entry(ix.lines, name);
    char account[GAME_DIR_MAX + 1];
    if (i < 0 || !bank_account_path(account, cfg, ix.lines[i].account.value)) return fail("%s is not in the index", name);
    int32_t number = ix.lines[i].account.value;
    std::string who = bank_field(ix.lines[i], 0);
    if (!not_a_link(account, who.c_str())) return EXIT_FAIL;
    int ah = pc_file_exists(account) ? hold(account, who.c_str()) : -2;
    if (ah == -1) return EXIT_FAIL;
    // Under the index's hold, the line is looked for again: the index may have changed
    // while the account was waited for.
    raw.clear();
    int h = hold_index(path, &raw);
    if (h < 0) {
        pc_file_release(ah);
        return EXIT_FAIL;
    }
    ix = parse_raw(raw);
    i = find_entry(ix.lines, name);
    if (i < 0 || ix.lines[i].account.value != number) {
        pc_file_release(h);
        pc_file_release(ah);
        return fail("%s changed in the index meanwhile; nothing was changed", who.c_str());
    }
    raw.erase(ix.spans[i].first, ix.spans[i].second - ix.spans[i].first);
    bool ok = pc_file_replace(path, raw.data(), raw.size());
    int e = errno;
    pc_file_release(h);
    if (ok && ah >= 0) pc_sys.unlink(host_of(account));
    pc_file_release(ah);
    if (!ok) return fail("cannot write the index: %s (%s); nothing was changed", std::strerror(e), host_of(path));
    std::fprintf(out(), "%s: closed, account %d and its file removed\n", shown(who.c_str()), (int)number);
    return EXIT_OK;
}

}  // namespace bank_cmd
