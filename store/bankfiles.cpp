// The one reader of the time bank's files, shared by the door, its --check and qvbj-bank:
// qvbjcfg.dat, the lines of USERFILE.NDX, and the numbers of MAXLIMIT.DAT and the account
// files, each problem told in plain words with the host path that was looked at.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "store/bank.h"
#include "pc/pc.h"

namespace {
enum { INDEX_POLL_MS = 10 };  // how often a held index is tried again

const char BOM[3] = {'\xEF', '\xBB', '\xBF'};  // UTF-8's byte-order mark

// Opens a text file and steps over a UTF-8 byte-order mark that an editor may have put in
// front of its first line.
FILE* open_text(const char* dos_name, int share) {
    FILE* f = pc_fsopen(dos_name, "rt", share);
    if (!f) return nullptr;
    int a = std::getc(f);
    if (a != 0xEF) {  // the common case: put back, no seek (which would read the file again)
        if (a == EOF) std::clearerr(f);
        else std::ungetc(a, f);
        return f;
    }
    int b = std::getc(f), c = b == 0xBB ? std::getc(f) : EOF;
    if (!(b == 0xBB && c == 0xBF)) std::fseek(f, 0, SEEK_SET);
    return f;
}

// Lines 1 and 2 of qvbjcfg.dat: a folder up to the first byte outside 33-127. A folder
// longer than the field is kept empty and flagged, so that no file is looked for in a
// different place.
void take_dir(const char* line, int line_no, const char* host, char* dir, bool* too_long, BankProblems* p) {
    size_t n = 0;
    while (line[n] && (unsigned char)line[n] >= 33 && (unsigned char)line[n] <= 127) n++;
    *too_long = n > GAME_DIR_MAX;
    size_t keep = *too_long ? 0 : n;
    std::memcpy(dir, line, keep);
    dir[keep] = 0;
    const char* rest = line + n;
    while (*rest == ' ' || *rest == '\t') rest++;
    if (*too_long) {
        bank_problem(p, "qvbjcfg.dat line %d: folder `%.*s` is longer than %d characters: nothing in it can be found (%s)",
                     line_no, (int)n, line, (int)GAME_DIR_MAX, host);
        return;
    }
    if (*rest)
        bank_problem(p, "qvbjcfg.dat line %d: the folder ends at `%s`; `%s` after it is not part of it (%s)", line_no,
                     dir, rest, host);
    char last = n ? dir[n - 1] : 0;
    if (n && last != '\\' && last != '/' && last != ':')
        bank_problem(p, "qvbjcfg.dat line %d: folder `%s` has no trailing backslash (%s)", line_no, dir, host);
}

// Lines 3 and 4 of qvbjcfg.dat.
int16_t take_bet(const char* line, int line_no, const char* host, bool smallest, BankProblems* p) {
    const char* what = smallest ? "smallest bet" : "largest bet";
    const char* used = smallest ? "1 is used" : "no largest bet is used (a caller may stake the whole balance)";
    BankNumber n = bank_number(line);
    if (!n.digits) {
        const char* s = line;
        while (*s == ' ' || *s == '\t') s++;
        if (*s) bank_problem(p, "qvbjcfg.dat line %d: %s `%s` is not a number: %s (%s)", line_no, what, s, used, host);
        return smallest ? 1 : 0;
    }
    if (n.trailing)
        bank_problem(p, "qvbjcfg.dat line %d: %s `%s` has more than a number: %d is used (%s)", line_no, what, line,
                     (int)n.value, host);
    if (!n.in_range) {
        bank_problem(p, "qvbjcfg.dat line %d: %s %s is out of range (%d to %d): %s (%s)", line_no, what, line,
                     (int)BANK_INT16_MIN, (int)BANK_INT16_MAX, smallest ? "1 is used" : "no largest bet is used",
                     host);
        return smallest ? 1 : 0;
    }
    if (smallest && n.value < 0)
        bank_problem(p, "qvbjcfg.dat line %d: smallest bet %d is below 1: 1 is used (%s)", line_no, (int)n.value, host);
    if (smallest && n.value < 1) return 1;
    return (int16_t)n.value;
}

// The first line of each upper-case name of the index, in an open-addressed table of the
// names' hashes: in a bank of many thousand holders a look touches one or two places in
// memory, where a node-based map touches several.
class FirstLines {
  public:
    // The number of name's entry (the same for every line of that name); *first receives
    // the line it was first on, line_no when it is new.
    uint32_t add(const char* name, int32_t line_no, int32_t* first) {
        uint64_t h = hash(name);
        if ((names_.size() + 1) * 2 > slots_.size()) grow();
        size_t mask = slots_.size() - 1, i = h & mask;
        for (; slots_[i]; i = (i + 1) & mask) {
            uint64_t sl = slots_[i];
            const Name& n = names_[(sl & 0xFFFFFFFFu) - 1];
            if ((sl >> 32) == (h >> 32) && std::strcmp(text_.data() + n.at, name) == 0) {
                *first = n.line_no;
                return (uint32_t)(sl & 0xFFFFFFFFu) - 1;
            }
        }
        names_.push_back(Name{h, line_no, text_.size()});
        text_.append(name, std::strlen(name) + 1);
        slots_[i] = (h >> 32 << 32) | names_.size();
        *first = line_no;
        return (uint32_t)names_.size() - 1;
    }

  private:
    struct Name {
        uint64_t hash;
        int32_t line_no;
        size_t at;  // where its text begins in text_
    };
    static uint64_t hash(const char* s) {  // FNV-1a
        uint64_t h = 14695981039346656037ull;
        for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
        return h;
    }
    void grow() {
        slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        size_t mask = slots_.size() - 1;
        for (size_t k = 0; k < names_.size(); k++) {
            size_t i = names_[k].hash & mask;
            while (slots_[i]) i = (i + 1) & mask;
            slots_[i] = (names_[k].hash >> 32 << 32) | (k + 1);
        }
    }
    std::vector<Name> names_;
    std::vector<uint64_t> slots_;  // (the hash's high half << 32) | (name number + 1); 0: free
    std::string text_;             // the names, each ended by a NUL
};
}  // namespace

static void tell(BankProblems* p, const char* fmt, va_list ap) {
    if (!p->report) return;
    char text[BANK_TEXT_MAX];
    std::vsnprintf(text, sizeof text, fmt, ap);
    p->report(p->ctx, text);
}

void bank_problem(BankProblems* p, const char* fmt, ...) {
    if (!p) return;
    p->count++;
    va_list ap;
    va_start(ap, fmt);
    tell(p, fmt, ap);
    va_end(ap);
}

void bank_note(BankProblems* p, const char* fmt, ...) {
    if (!p) return;
    va_list ap;
    va_start(ap, fmt);
    tell(p, fmt, ap);
    va_end(ap);
}

const char* bank_host_path(const char* dos_name, char* out, size_t size) {
    return pc_host_path_text(dos_name, out, size);
}

BankNumber bank_number(const char* s) {
    BankNumber n = {false, true, 0, false};
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        n.digits = true;
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < -INT32_MAX) v = -INT32_MAX;
    n.value = (int32_t)v;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r') || *s == 0x1A) s++;  // blanks, and DOS's end-of-file mark
    n.trailing = n.digits && *s != 0;
    n.in_range = v >= BANK_INT16_MIN && v <= BANK_INT16_MAX;
    return n;
}

const char* const BANK_LINE_ENDS_FILE = "the line is longer than 65536 characters: the door reads nothing after it";

bool bank_read_line(FILE* f, char* buf, size_t size, size_t* len, bool* cut, bool* ended) {
    size_t n = 0, seen = 0;
    bool any = false, dropped = false;
    if (ended) *ended = false;
    int c;
    // The common case first, without the checks of a long line: one that fits in buf.
    bool done = false;
    size_t fits = size ? size - 1 : 0;
    if (fits > BANK_LINE_LIMIT) fits = BANK_LINE_LIMIT;
    while (n < fits) {
        c = pc_getc_unlocked(f);  // one reader a stream: no lock a byte
        if (c == EOF || c == '\n') {
            done = true;
            any = n > 0 || c == '\n';
            break;
        }
        buf[n++] = (char)c;
    }
    if (!done) any = n > 0;
    seen = n;
    while (!done && (c = pc_getc_unlocked(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n + 1 < size)
            buf[n++] = (char)c;
        else
            dropped = true;
        if (++seen > BANK_LINE_LIMIT) {
            // No line of a bank file is this long: the file is not read on to find its end.
            std::fseek(f, 0, SEEK_END);
            (void)std::getc(f);
            if (ended) *ended = true;
            break;
        }
    }
    buf[n] = 0;
    if (len) *len = n;
    if (cut) *cut = dropped;
    return any;
}

bool bank_read_config(const char* dos_name, GameConfig* cfg, BankProblems* p) {
    *cfg = GameConfig();
    cfg->min_bet = 1;
    char host[PC_PATH_MAX];
    bank_host_path(dos_name, host, sizeof host);
    FILE* f = open_text(dos_name, PC_SH_DENYNO);
    if (!f) {
        bank_problem(p, "%s cannot be opened (%s): the folders of the time bank are not known, the current folder is used",
                     host, bank_open_why(dos_name, errno));
        return false;
    }
    char line[4][BANK_CFG_LINE_MAX + 1] = {};
    int lines = 0;
    while (lines < 4 && bank_read_line(f, line[lines], sizeof line[lines])) lines++;
    std::fclose(f);
    if (lines < 2)
        bank_problem(p, "%s holds %d line%s: line 1 names the folder of USERFILE.NDX, line 2 the folder of "
                     "MAXLIMIT.DAT and the account files", host, lines, lines == 1 ? "" : "s");
    if (lines < 3)
        bank_problem(p, "qvbjcfg.dat line 3 (the largest bet) is missing: no largest bet is used (a caller may stake "
                     "the whole balance) (%s)", host);
    if (lines < 4) bank_problem(p, "qvbjcfg.dat line 4 (the smallest bet) is missing: 1 is used (%s)", host);
    cfg->max_bet = take_bet(line[2], 3, host, false, p);
    cfg->min_bet = take_bet(line[3], 4, host, true, p);
    take_dir(line[1], 2, host, cfg->bank_dir, &cfg->bank_dir_long, p);
    take_dir(line[0], 1, host, cfg->index_dir, &cfg->index_dir_long, p);
    return true;
}

bool bank_join(char* out, const char* dir, bool dir_long, const char* name) {
    out[0] = 0;
    if (dir_long) return false;
    size_t d = std::strlen(dir), n = std::strlen(name);
    if (d + n > GAME_DIR_MAX) return false;
    std::memcpy(out, dir, d);
    std::memcpy(out + d, name, n + 1);
    return true;
}

void bank_name_too_long(BankProblems* p, const char* dir, bool dir_long, const char* name, const char* then) {
    if (dir_long) return;
    char joined[2 * PC_PATH_MAX], host[PC_PATH_MAX];
    std::snprintf(joined, sizeof joined, "%s%s", dir, name);
    bank_problem(p, "%s is longer than %d characters, the longest name the door can use: %s (%s)", joined,
                 (int)GAME_DIR_MAX, then, bank_host_path(joined, host, sizeof host));
}

size_t bank_decimal(char* out, int32_t v) {
    char digits[10];
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    size_t k = 0, at = 0;
    do digits[k++] = (char)('0' + u % 10);
    while (u /= 10);
    if (v < 0) out[at++] = '-';
    while (k) out[at++] = digits[--k];
    return at;
}

bool bank_account_path(char* out, const GameConfig& cfg, int32_t account_no) {
    // "%d.dat", written without a format: it is made for every line of the index.
    char name[16];
    std::memcpy(name + bank_decimal(name, account_no), ".dat", 5);
    return bank_join(out, cfg.bank_dir, cfg.bank_dir_long, name);
}

namespace {
BankFileState read_number(const char* dos_name, int share, bool no_link, BankNumber* n) {
    *n = BankNumber{false, true, 0, false};
    // Only the first line counts, and of it the first BANK_NUMBER_LINE_MAX characters after a
    // byte-order mark (stepped over as open_text does): that much of the text is read,
    // without a stream for each account.
    char text[sizeof BOM + BANK_NUMBER_LINE_MAX];
    long got = pc_file_first_line(dos_name, share, no_link, text, sizeof text);
    if (got < 0) {
        int e = errno;
        BankFileState st = pc_file_exists(dos_name) ? BANK_FILE_UNREADABLE : BANK_FILE_MISSING;
        errno = e;
        return st;
    }
    size_t at = (size_t)got >= sizeof BOM && std::memcmp(text, BOM, sizeof BOM) == 0 ? sizeof BOM : 0;
    size_t len = 0;
    char line[BANK_NUMBER_LINE_MAX + 1];
    while (at + len < (size_t)got && len < BANK_NUMBER_LINE_MAX && text[at + len] != '\n') len++;
    std::memcpy(line, text + at, len);
    line[len] = 0;
    *n = bank_number(line);
    return BANK_FILE_READ;
}
}  // namespace

BankFileState bank_read_number_file(const char* dos_name, int share, BankNumber* n) {
    return read_number(dos_name, share, false, n);
}

BankFileState bank_read_account_file(const char* dos_name, BankNumber* n) {
    // The open itself refuses a link, so that a sound account costs one lookup of its name.
    BankFileState st = read_number(dos_name, PC_SH_COMPAT, true, n);
    if (st != BANK_FILE_READ && errno == ELOOP && bank_file_kind(dos_name) == BANK_KIND_LINK) {
        errno = ELOOP;
        return BANK_FILE_LINK;
    }
    return st;
}

void bank_parse_line(const char* line, size_t len, bool cut, int32_t line_no, BankEntry* e) {
    e->line_no = line_no;
    e->why = nullptr;
    e->account = BankNumber{false, true, 0, false};
    if (len > BANK_LINE_MAX) len = BANK_LINE_MAX, cut = true;
    std::memcpy(e->text, line, len);
    e->text[len] = 0;
    for (int i = 0; i < BANK_FIELDS; i++) e->at[i] = (uint16_t)len;
    if (cut) {
        e->why = "the line is longer than 255 characters";
        return;
    }
    if (std::memchr(line, 0, len)) {
        e->why = "the line holds a NUL byte";
        return;
    }
    size_t at = 0;
    for (int i = 0; i < BANK_FIELDS; i++) {
        char* sep = static_cast<char*>(std::memchr(e->text + at, BANK_SEP, len - at));
        if (!sep) {
            e->why = i == 0 ? "the line has no separator (byte 179)" : "the line has fewer than five fields";
            return;
        }
        e->at[i] = (uint16_t)at;
        if ((size_t)(sep - e->text) == at) {
            static const char* empty[BANK_FIELDS] = {"field 1 (the name) is empty", "field 2 is empty",
                                                     "field 3 is empty", "field 4 (the account number) is empty",
                                                     "field 5 is empty"};
            e->why = empty[i];
            return;
        }
        *sep = 0;
        at = (size_t)(sep - e->text) + 1;
    }
    if (std::strlen(bank_field(*e, 0)) > GAME_NAME_MAX) {
        e->why = "the name is longer than 40 characters";
        return;
    }
    const char* number = bank_field(*e, 3);
    const char* s = number;
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '+' || *s == '-') s++;
    e->account = bank_number(number);
    if (!(*s >= '0' && *s <= '9'))
        e->why = "field 4 holds no account number";
    else if (!e->account.in_range)
        e->why = "the account number in field 4 is out of range (-32768 to 32767)";
}

bool bank_index_open(BankIndex* ix, const char* dos_name, unsigned wait_ms) {
    ix->line_no = 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        ix->f = open_text(dos_name, PC_SH_DENYWR);
        if (ix->f) return true;
        // A sharing conflict is qvbj-bank's moment on the index: wait it out, as the door
        // waits for an account. Anything else is the answer. A hold that ended between the
        // refusal and this look is still a conflict, so a refusal of a regular file is
        // tried again until the wait is over.
        int e = errno;
        if (!bank_held_elsewhere(dos_name, e) && !(e == EACCES && pc_file_kind(dos_name, true) == PC_FILE_REGULAR))
            return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= (long)wait_ms) {
            errno = e;
            return false;
        }
        struct timespec pause = {0, INDEX_POLL_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

bool bank_index_next(BankIndex* ix, BankEntry* e) {
    char line[BANK_LINE_MAX + 1];
    size_t len;
    bool cut, ended;
    if (!ix->f || !bank_read_line(ix->f, line, sizeof line, &len, &cut, &ended)) return false;
    bank_parse_line(line, len, cut, ++ix->line_no, e);
    if (ended) e->why = BANK_LINE_ENDS_FILE;
    return true;
}

void bank_index_close(BankIndex* ix) {
    if (ix->f) std::fclose(ix->f);
    ix->f = nullptr;
}

int bank_check(const GameConfig& cfg, BankProblems* p, bool tidy) {
    int before = p->count;
    bank_leftovers(cfg, tidy, p);
    char path[GAME_DIR_MAX + 1], host[PC_PATH_MAX];
    BankNumber limit = {false, true, 0, false};
    if (!bank_join(path, cfg.bank_dir, cfg.bank_dir_long, "MAXLIMIT.DAT")) {
        bank_name_too_long(p, cfg.bank_dir, cfg.bank_dir_long, "MAXLIMIT.DAT", "no limit is used");
    } else {
        BankFileState st = bank_read_number_file(path, PC_SH_DENYNO, &limit);
        const char* why = st == BANK_FILE_UNREADABLE ? bank_open_why(path, errno) : "";
        bank_host_path(path, host, sizeof host);
        if (st == BANK_FILE_UNREADABLE) bank_problem(p, "MAXLIMIT.DAT cannot be read: %s (%s)", why, host);
        if (st == BANK_FILE_READ && !limit.in_range)
            bank_problem(p, "MAXLIMIT.DAT holds %d, out of range (up to %d) (%s)", (int)limit.value, (int)BANK_INT16_MAX, host);
        else if (st == BANK_FILE_READ && !limit.digits)
            bank_problem(p, "MAXLIMIT.DAT holds no number: no limit is used (%s)", host);
        else if (st == BANK_FILE_READ && limit.trailing)
            bank_problem(p, "MAXLIMIT.DAT holds more than a number: %d is used (%s)", (int)limit.value, host);
    }
    BankIndex ix;
    if (!bank_join(path, cfg.index_dir, cfg.index_dir_long, "USERFILE.NDX")) {
        bank_name_too_long(p, cfg.index_dir, cfg.index_dir_long, "USERFILE.NDX", "no caller is found");
        return p->count - before;
    }
    if (!bank_index_open(&ix, path, BANK_HOLD_WAIT_MS)) {
        const char* why = bank_open_why(path, errno);
        bank_problem(p, "USERFILE.NDX cannot be opened: %s (%s)", why, bank_host_path(path, host, sizeof host));
        return p->count - before;
    }
    char index_host[PC_PATH_MAX];
    bank_host_path(path, index_host, sizeof index_host);
    // The first line of each name, looked up by hash, and of each account number, in a
    // table of every number a line can give, so that a bank of any size is checked in one
    // pass.
    struct First {
        int32_t line_no = 0;  // 0: no line yet
        uint32_t name = 0;    // the name on that line (its number in names)
    };
    FirstLines names;
    std::vector<First> accounts((size_t)BANK_INT16_MAX - BANK_INT16_MIN + 1);
    BankEntry e;
    while (bank_index_next(&ix, &e)) {
        if (e.why) {
            bank_problem(p, "%s line %d: %s: it matches no caller", index_host, (int)e.line_no, e.why);
            continue;
        }
        char upper[GAME_NAME_MAX + 10];
        game_upcase(bank_field(e, 0), upper);
        int32_t first;
        uint32_t named = names.add(upper, e.line_no, &first);
        if (first != e.line_no)
            bank_problem(p, "%s line %d: %s is on line %d already: the door uses only the first", index_host,
                         (int)e.line_no, bank_field(e, 0), (int)first);
        First& shared = accounts[(size_t)(e.account.value - BANK_INT16_MIN)];  // in range: the line has no why
        if (!shared.line_no)
            shared = First{e.line_no, named};
        else if (shared.name != named)
            bank_problem(p, "%s line %d: account %d is on line %d already: two holders share one file", index_host,
                         (int)e.line_no, (int)e.account.value, (int)shared.line_no);
        char account[GAME_DIR_MAX + 1];
        if (!bank_account_path(account, cfg, e.account.value)) {
            char name[16], then[GAME_NAME_MAX + 48];
            std::snprintf(name, sizeof name, "%d.dat", (int)e.account.value);
            std::snprintf(then, sizeof then, "the account of %s cannot be used", bank_field(e, 0));
            bank_name_too_long(p, cfg.bank_dir, cfg.bank_dir_long, name, then);
            continue;
        }
        BankNumber n;
        BankFileState st = bank_read_account_file(account, &n);
        const char* why = st == BANK_FILE_UNREADABLE ? bank_open_why(account, errno) : "";
        // The host path is for a problem's text only: a sound account costs no second lookup.
        if (st == BANK_FILE_READ && n.digits && n.in_range && !n.trailing &&
            !(limit.digits && limit.value > 0 && n.value > limit.value))
            continue;
        bank_host_path(account, host, sizeof host);
        if (st == BANK_FILE_MISSING) bank_problem(p, "the account file of %s is missing (%s)", bank_field(e, 0), host);
        if (st == BANK_FILE_UNREADABLE)
            bank_problem(p, "the account file of %s cannot be read: %s (%s)", bank_field(e, 0), why, host);
        if (st == BANK_FILE_LINK)
            bank_problem(p, "the account file of %s is a symbolic link: the door refuses it and writes nothing through it (%s)",
                         bank_field(e, 0), host);
        if (st != BANK_FILE_READ) continue;
        if (!n.digits)
            bank_problem(p, "the account file of %s holds no number (%s)", bank_field(e, 0), host);
        else if (!n.in_range)
            bank_problem(p, "the account file of %s holds %d, out of range (%d to %d) (%s)", bank_field(e, 0), (int)n.value,
                         (int)BANK_INT16_MIN, (int)BANK_INT16_MAX, host);
        else if (n.trailing)
            bank_problem(p, "the account file of %s holds more than a number: %d is used (%s)", bank_field(e, 0),
                         (int)n.value, host);
        else if (limit.digits && limit.value > 0 && n.value > limit.value)
            bank_problem(p, "the account file of %s holds %d, above the limit %d (%s)", bank_field(e, 0), (int)n.value,
                         (int)limit.value, host);
    }
    bank_index_close(&ix);
    return p->count - before;
}
