// qvbj-bank's balance commands: list and show holders with their balances, set or add to
// a balance under the account's hold (each at most to the limit), show or set the limit,
// and check the bank as the door would read it.
#include "bank/tool.h"
#include "bank/tool_impl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/bank.h"
#include "pc/pc.h"

namespace bank_cmd {
namespace {
// A holder's line of the list as "%-40s %7d %s\n" writes it, made without a format: a big
// bank lists many thousand.
void put_holder(FILE* f, const char* name, int32_t account, const char* balance) {
    char line[BANK_TEXT_MAX + 64];
    size_t n = strnlen(name, BANK_TEXT_MAX);
    std::memcpy(line, name, n);
    while (n < 40) line[n++] = ' ';
    line[n++] = ' ';
    char number[12];
    size_t k = bank_decimal(number, account);
    for (size_t pad = k; pad < 7; pad++) line[n++] = ' ';
    std::memcpy(line + n, number, k);
    n += k;
    line[n++] = ' ';
    size_t b = strnlen(balance, 16);
    std::memcpy(line + n, balance, b);
    n += b;
    line[n++] = '\n';
    std::fwrite(line, 1, n, f);
}
}  // namespace

// ---- commands -----------------------------------------------------------------------------
int cmd_list() {
    std::vector<Holder> hs;
    if (!read_holders(&hs)) return EXIT_FAIL;
    int32_t lim = read_limit();
    if (opt.json) std::fprintf(out(), "{\"limit\":%d,\"holders\":[", (int)lim);
    else std::fprintf(out(), "limit: %s\n%-40s %7s %s\n", lim > 0 ? (std::to_string(lim) + " minutes").c_str() : "none",
                      "NAME", "ACCOUNT", "BALANCE");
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
            char balance[12];
            balance[have ? bank_decimal(balance, n.value) : 0] = 0;
            put_holder(out(), shown(bank_field(h.e, 0)), h.e.account.value, have ? balance : "(no balance)");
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
    std::fprintf(out(), "name:    %s\naccount: %d (the number in the index that names the account file)\nfile:    %s\n",
                 shown(bank_field(h->e, 0)), (int)h->e.account.value,
                 h->path[0] ? host_of(h->path) : "(its name would be too long)");
    if (h->path[0] && read_balance(h->path, &n, &st) && n.digits)
        std::fprintf(out(), "balance: %d minutes\n", (int)n.value);
    else
        std::fprintf(out(), "balance: none (%s)\n", st == BANK_FILE_MISSING ? "no account file"
                                                   : st == BANK_FILE_LINK  ? "the account file is a symbolic link"
                                                                           : "unreadable");
    int32_t lim = read_limit();
    std::fprintf(out(), "limit:   %s\n", lim > 0 ? (std::to_string(lim) + " minutes").c_str() : "none");
    return EXIT_OK;
}

// Whether the index, read again now, still gives the holder the account it had. *unread:
// the index could not be read again (said why).
static bool still_holds(const Holder& hd, bool* unread) {
    std::vector<Holder> now;
    *unread = !read_holders(&now);
    if (*unread) return true;
    const Holder* h = find(now, bank_field(hd.e, 0));
    return h && h->e.account.value == hd.e.account.value;
}

// Changes one holder's balance under the account's hold: set (to) or add (by). all: one of
// add --all's, for which a holder closed meanwhile is no failure.
static int change(const Holder& hd, bool set, int32_t v, bool all = false) {
    const char* who = bank_field(hd.e, 0);
    if (!hd.path[0]) return fail("the account file of %s would be named beyond %d characters", who, (int)GAME_DIR_MAX);
    if (bank_file_kind(hd.path) == BANK_KIND_LINK)
        return fail("the account file of %s is a symbolic link; it is neither followed nor changed (%s)", who,
                    host_of(hd.path));
    int h = pc_file_hold(hd.path, opt.wait_ms);
    int held_err = errno;
    // While the change waited, the holder may have been closed, and the number given to a
    // new holder: the account is changed only when the index still names it the holder's.
    // (add --all, which reads its holders once for a whole run, looks again only when an
    // account is gone: a number given anew belongs to a holder, who gets the minutes.)
    bool unread = false;
    bool gone = h < 0 ? held_err == ENOENT && !still_holds(hd, &unread) : !all && !still_holds(hd, &unread);
    if (unread) {
        pc_file_release(h);
        return EXIT_FAIL;
    }
    if (gone) {
        pc_file_release(h);
        if (all) {
            std::fprintf(out(), "%s was closed while the change waited for the account: nothing to add\n", shown(who));
            return EXIT_OK;
        }
        return fail("%s was closed while the change waited for the account; nothing was changed", who);
    }
    if (h < 0 && held_err == ENOENT)
        return fail("the account file of %s is missing; nothing was changed (%s)", who, host_of(hd.path));
    if (h < 0) {
        hold_failed(hd.path, who, held_err);
        return EXIT_FAIL;
    }
    bool quiet_clamp = all;
    BankNumber n;
    BankFileState st = BANK_FILE_MISSING;
    int rc = EXIT_OK;
    if (!read_balance(hd.path, &n, &st) && !(set && st == BANK_FILE_MISSING)) {
        rc = fail("the account file of %s %s (%s)", who,
                  st == BANK_FILE_MISSING ? "is missing"
                  : st == BANK_FILE_LINK  ? "is a symbolic link; it is neither followed nor changed"
                                          : "cannot be read",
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
        } else if (write_number(hd.path, now, true)) {
            std::fprintf(out(), "%s: %d -> %d minutes", shown(who), (int)n.value, (int)now);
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
        // Each account file once: holders whose lines name the same account share its file,
        // and the first of them stands for all.
        int rc = EXIT_OK;
        std::unordered_map<int32_t, size_t> first;  // account number -> its first holder
        std::vector<std::vector<size_t>> sharing(hs.size());
        std::vector<bool> changed(hs.size());
        for (size_t i = 0; i < hs.size(); i++) {
            auto [at, fresh] = first.emplace(hs[i].e.account.value, i);
            if (!fresh) {
                sharing[at->second].push_back(i);
                continue;
            }
            changed[i] = change(hs[i], false, v, true) == EXIT_OK;
            if (!changed[i]) rc = EXIT_FAIL;
        }
        for (size_t i = 0; i < hs.size(); i++) {
            if (sharing[i].empty()) continue;
            std::string names = bank_field(hs[i].e, 0);
            for (size_t j : sharing[i]) names += std::string(", ") + bank_field(hs[j].e, 0);
            std::fprintf(out(), "%s share account %d: its file was %s (%s)\n", shown(names.c_str()),
                         (int)hs[i].e.account.value, changed[i] ? "changed once" : "not changed",
                         hs[i].path[0] ? host_of(hs[i].path) : "its name would be too long");
        }
        return rc;
    }
    const Holder* h = find(hs, name);
    if (!h) return fail("%s is not in the index", name);
    return change(*h, set, v);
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
    if (!write_number(path, v, false)) return EXIT_FAIL;
    std::fprintf(out(), "limit: %s\n", v ? std::to_string(v).c_str() : "none");
    return EXIT_OK;
}

int cmd_check(const char* config) {
    BankProblems p = {to_out, nullptr, 0};
    bank_read_config(config, &cfg, &p);
    bank_check(cfg, &p, true);
    if (p.count == 0) std::fprintf(out(), "the bank is sound\n");
    return p.count ? EXIT_FAIL : EXIT_OK;
}

}  // namespace bank_cmd
