// Inside qvbj-bank: what its command line (tool.cpp), its balance commands
// (tool_balance.cpp) and its index commands (tool_index.cpp) share: the options, the
// bank's settings, the messages, and the reads and writes every command makes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "store/bank.h"

namespace bank_cmd {
enum {
    EXIT_OK = 0,
    EXIT_FAIL = 1,   // the command could not be done, or check found problems
    EXIT_USAGE = 2,
    INDEX_MAX = 4 << 20,  // bytes of an index the tool rewrites
    FIELD2_MAX = 20,
    FIELD3_MAX = 40,
    SYSOP_REPL = '?',  // what a control byte in a name becomes on the sysop's terminal
};

struct Options {
    unsigned wait_ms = 10000;
    bool json = false;
    bool all = false;
    const char* field2 = "-";
    const char* field3 = "-";
    const char* field5 = nullptr;  // today's date when not given
    // init's: the folders and bets of the new qvbjcfg.dat, the limit of a new MAXLIMIT.DAT
    const char* bank_dir = nullptr;   // the door's folder when not given
    const char* index_dir = nullptr;  // the bank's folder when not given
    const char* max_bet = nullptr;
    const char* min_bet = nullptr;
    const char* limit = nullptr;      // no MAXLIMIT.DAT when not given
};

extern GameConfig cfg;
extern Options opt;

FILE* out();
FILE* err();
// Says why on stderr ("qvbj-bank: ..."); returns EXIT_FAIL.
__attribute__((format(printf, 1, 2))) int fail(const char* fmt, ...);
const char* host_of(const char* dos_name);  // a DOS path as the host path, for messages
// Text from the bank's files (a holder's name) as the sysop's terminal may show it: every
// control byte, C1 and its UTF-8 form included, made a SYSOP_REPL. A few calls' worth of
// results stay valid at once.
const char* shown(const char* text);
void to_err(void*, const char* text);
void to_out(void*, const char* text);
// A number of minutes from the command line: digits with an optional sign, nothing else.
bool minutes_arg(const char* s, bool sign_required, int32_t* v);
void upper(const char* name, char* out);

// One holder as the index has them.
struct Holder {
    BankEntry e;
    char path[GAME_DIR_MAX + 1];  // the account file's DOS path ("" when it would not fit)
};

bool index_path(char* path);
// Reads the index's well-formed lines as the door reads them.
bool read_holders(std::vector<Holder>* hs, bool quiet_missing = false);
// The first holder of that name, matched as the door matches a caller (upper case).
const Holder* find(const std::vector<Holder>& hs, const char* name);
int32_t read_limit();
// The most an account may hold: the limit, and never more than the door can count.
int32_t ceiling();
// The balance of an account file: -1 (said why) when there is none to show.
bool read_balance(const char* path, BankNumber* n, BankFileState* st);
// Writes an account file (a symbolic link refused) or MAXLIMIT.DAT; says why when it cannot.
bool write_number(const char* path, int32_t v, bool account);
// Holds a file for a change, waiting as long as the options say for the door that plays on it.
int hold(const char* path, const char* who);
void json_string(const char* s);

// The commands (tool_balance.cpp, tool_index.cpp).
int cmd_init(const char* config);
int cmd_list();
int cmd_show(const char* name);
int cmd_set_add(const char* name, const char* minutes, bool set);
int cmd_limit(const char* minutes);
int cmd_check(const char* config);
int cmd_open(const char* name, const char* minutes);
int cmd_close(const char* name);
}  // namespace bank_cmd
