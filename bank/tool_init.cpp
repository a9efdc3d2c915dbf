// qvbj-bank init: lays out a new time bank where there is none: the bank's folders, an
// empty USERFILE.NDX, MAXLIMIT.DAT when a limit is given, and qvbjcfg.dat naming them, each
// made by an exclusive create, so that a bank or a configuration that exists is never
// touched.
#include "bank/tool.h"
#include "bank/tool_impl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "store/bank.h"

namespace bank_cmd {
namespace {
enum {
    // The longest folder of a new qvbjcfg.dat: the folder and "USERFILE.NDX" or
    // "MAXLIMIT.DAT" must fit the door's 49 characters of a name.
    INIT_DIR_MAX = GAME_DIR_MAX - 12,
    DEFAULT_MAX_BET = 25,
    DEFAULT_MIN_BET = 1,
};

// A folder for qvbjcfg.dat as the door reads it: bytes 33 to 127 only, ending in a
// backslash (added when missing), short enough for every name joined to it.
bool folder_arg(const char* what, const char* given, std::string* dir) {
    *dir = given ? given : "";
    for (unsigned char c : *dir)
        if (c < 33 || c > 127)
            return fail("%s `%s` holds a blank, a control character or a byte above 127, where the door ends a folder",
                        what, given) == 0;
    if (!dir->empty() && dir->back() != '\\' && dir->back() != '/' && dir->back() != ':') *dir += '\\';
    if (dir->size() > INIT_DIR_MAX)
        return fail("%s `%s` is longer than %d characters: USERFILE.NDX and MAXLIMIT.DAT in it would not fit the door's "
                    "names of %d", what, dir->c_str(), (int)INIT_DIR_MAX, (int)GAME_DIR_MAX) == 0;
    return true;
}

bool bet_arg(const char* what, const char* given, int32_t fallback, int32_t least, int32_t* v) {
    *v = fallback;
    if (given && (!minutes_arg(given, false, v) || *v < least))
        return fail("%s %s is not a number of minutes (%d to %d)", what, given, (int)least, (int)BANK_INT16_MAX) == 0;
    return true;
}

// The files this run made, taken back when a later step fails (a folder it made stays,
// empty).
struct Made {
    std::vector<std::string> files;  // host paths
    void undo() {
        for (const std::string& f : files) pc_sys.unlink(f.c_str());
    }
};

// Makes the folder (its last part; the one above must be there) unless it exists.
bool make_folder(const std::string& dir) {
    if (dir.empty()) return true;
    std::string name = dir.back() == ':' ? dir + "." : dir;
    switch (pc_file_kind(name.c_str(), true)) {
    case PC_FILE_DIR: return true;
    case PC_FILE_NONE: break;
    default: return fail("`%s` is not a folder (%s)", dir.c_str(), host_of(name.c_str())) == 0;
    }
    if (pc_make_dir(name.c_str())) return true;
    if (errno == ENOENT) return fail("the folder above `%s` does not exist", dir.c_str()) == 0;
    return fail("cannot make the folder `%s`: %s (%s)", dir.c_str(), std::strerror(errno), host_of(name.c_str())) == 0;
}

// Creates one file of the new bank; one that exists is refused and left as it is.
bool make_file(const std::string& dos_name, const std::string& text, Made* made) {
    if (!bank_create_file(dos_name.c_str(), text.data(), text.size()))
        return fail(errno == EEXIST ? "%s exists (%s): init lays out a new bank only, so nothing was changed"
                                    : "cannot make %s: %s", dos_name.c_str(), errno == EEXIST ? host_of(dos_name.c_str())
                                                                                              : std::strerror(errno)) == 0;
    made->files.push_back(host_of(dos_name.c_str()));
    return true;
}
}  // namespace

int cmd_init(const char* config) {
    std::string bank, index;
    int32_t max_bet, min_bet, limit = 0;
    if (!folder_arg("--bank-dir", opt.bank_dir, &bank) ||
        !folder_arg("--index-dir", opt.index_dir ? opt.index_dir : bank.c_str(), &index) ||
        !bet_arg("--max-bet", opt.max_bet, DEFAULT_MAX_BET, 0, &max_bet) ||
        !bet_arg("--min-bet", opt.min_bet, DEFAULT_MIN_BET, 1, &min_bet) || !bet_arg("--limit", opt.limit, 0, 0, &limit))
        return EXIT_FAIL;
    if (max_bet && max_bet < min_bet)
        return fail("the largest bet %d is below the smallest %d", (int)max_bet, (int)min_bet);
    // Every file looked for first, so that a bank that is there in part is reported whole
    // and nothing is made beside it; the creates below refuse again what appears meanwhile.
    const std::string ndx = index + "USERFILE.NDX", lim = bank + "MAXLIMIT.DAT";
    std::vector<std::string> mine = {config, ndx};
    if (opt.limit) mine.push_back(lim);
    bool clash = false;
    for (const std::string& f : mine)
        if (pc_file_exists(f.c_str()) || bank_file_kind(f.c_str()) != BANK_KIND_NONE) {
            fail("%s exists (%s): init lays out a new bank only, so nothing was changed", f.c_str(), host_of(f.c_str()));
            clash = true;
        }
    if (clash) return EXIT_FAIL;
    Made made;
    const std::string cfg_text = index + "\r\n" + bank + "\r\n" + std::to_string(max_bet) + "\r\n" +
                                 std::to_string(min_bet) + "\r\n";
    bool ok = make_folder(bank) && make_folder(index) && make_file(ndx, "", &made) &&
              (!opt.limit || make_file(lim, std::to_string(limit) + "\r\n", &made)) && make_file(config, cfg_text, &made);
    if (!ok) {
        made.undo();
        return EXIT_FAIL;
    }
    auto folder = [](const std::string& dir) { return dir.empty() ? std::string("the door's folder") : dir; };
    std::fprintf(out(), "qvbjcfg.dat: the index in %s, the accounts in %s, bets %d to %s (%s)\n", folder(index).c_str(),
                 folder(bank).c_str(), (int)min_bet, max_bet ? (std::to_string(max_bet) + " minutes").c_str() : "the balance",
                 host_of(config));
    std::fprintf(out(), "USERFILE.NDX: no holders yet (%s)\n", host_of(ndx.c_str()));
    if (opt.limit)
        std::fprintf(out(), "MAXLIMIT.DAT: %s (%s)\n", limit ? (std::to_string(limit) + " minutes").c_str() : "no limit",
                     host_of(lim.c_str()));
    std::fprintf(out(), "next: qvbj-bank open NAME MINUTES for each holder, then qvbj --check DOORCFG\n");
    return EXIT_OK;
}
}  // namespace bank_cmd
