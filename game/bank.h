// The time bank's files as the door, its --check and the qvbj-bank tool all read them: one
// reader of qvbjcfg.dat, USERFILE.NDX, MAXLIMIT.DAT and the account files, which tells in
// plain words, with the host path it looked at, what it found wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "game/game.h"

enum {
    BANK_SEP = 179,         // the code-page-437 vertical line between index fields
    BANK_FIELDS = 5,        // fields a well-formed index line holds, each ended by a separator
    BANK_LINE_MAX = 255,    // characters kept of an index line (longer ones never match)
    BANK_CFG_LINE_MAX = 126,// characters kept of a qvbjcfg.dat line
    BANK_NUMBER_LINE_MAX = 128,  // characters read of MAXLIMIT.DAT's or an account's line
    BANK_TEXT_MAX = 512,    // characters of one problem's text
    BANK_LINE_LIMIT = 64 * 1024,  // a line longer than this ends its file: nothing after it is read
    BANK_INT16_MAX = 32767,
    BANK_INT16_MIN = -32768,
};

// Where the readers say what is wrong: one line of text each. count says how many came.
struct BankProblems {
    void (*report)(void* ctx, const char* text);
    void* ctx;
    int count;
};
void bank_problem(BankProblems* p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The host path of a DOS name, for messages; "(no host path for NAME: ...)" naming the host
// folder in which a part is missing, when the drive or a folder on the way does not exist.
const char* bank_host_path(const char* dos_name, char* out, size_t size);

// A decimal number as the bank's files hold it: leading blanks, an optional sign, digits up
// to the first other character. value is exact while the number fits 32 bits and is held
// at the nearest end beyond.
struct BankNumber {
    bool digits;    // at least one digit
    bool in_range;  // fits 16 bits: what the door can hold
    int32_t value;
    bool trailing;  // other characters than blanks follow the number (they are not read)
};
BankNumber bank_number(const char* s);

// Reads qvbjcfg.dat into cfg, as the door does: the folders cut at the first byte outside
// 33-127 (trailing blanks therefore go), numbers beyond 16 bits refused (a largest bet is
// then no limit, a smallest bet 1), a smallest bet below 1 taken as 1. False when the file
// cannot be opened (cfg then holds the current folder and the bets 0 and 1).
bool bank_read_config(const char* dos_name, GameConfig* cfg, BankProblems* p);

// Joins a folder and a file name (GAME_DIR_MAX characters at most). A name that would not
// fit is refused (false, out empty) rather than cut into another file's name.
bool bank_join(char* out, const char* dir, bool dir_long, const char* name);
// Tells that dir + name is over the name limit (unless the folder alone was, which the
// configuration's reader told already), with the host path and what the door does then.
void bank_name_too_long(BankProblems* p, const char* dir, bool dir_long, const char* name, const char* then);
// The DOS path of account `account_no`'s file: bank_dir, the number, ".dat".
bool bank_account_path(char* out, const GameConfig& cfg, int32_t account_no);

// What the first line of MAXLIMIT.DAT or of an account file held.
enum BankFileState {
    BANK_FILE_MISSING,     // no such file
    BANK_FILE_UNREADABLE,  // there, but it cannot be opened (permissions, sharing, a folder)
    BANK_FILE_READ,        // read: the number (digits false when the line held none)
};
BankFileState bank_read_number_file(const char* dos_name, int share, BankNumber* n);

// One line of USERFILE.NDX.
struct BankEntry {
    int32_t line_no;               // from 1
    const char* why;               // null for a well-formed line, else what is wrong with it
    char text[BANK_LINE_MAX + 1];  // the line, each separator replaced by a NUL
    uint16_t at[BANK_FIELDS];      // where each field begins in text
    BankNumber account;            // field 4
};
inline const char* bank_field(const BankEntry& e, int i) { return e.text + e.at[i]; }  // field i + 1
// Splits a line (no line end) at its separators. cut: characters beyond BANK_LINE_MAX were
// dropped. A line that lacks a field, has an empty one, holds a NUL, has a name longer than
// an index name may be or an account number that is not a 16-bit number is malformed and
// matches no caller.
void bank_parse_line(const char* line, size_t len, bool cut, int32_t line_no, BankEntry* e);

// The index read line by line (text, sharing mode deny-write, as the door opens it).
struct BankIndex {
    FILE* f;
    int32_t line_no;
};
bool bank_index_open(BankIndex* ix, const char* dos_name);
bool bank_index_next(BankIndex* ix, BankEntry* e);
void bank_index_close(BankIndex* ix);

// Reads one line of a text stream into buf (at most size - 1 characters kept, NUL bytes
// among them, the rest of the line skipped up to BANK_LINE_LIMIT, the line feed dropped). False at the end of the
// stream with nothing read. *len: the characters kept; *cut: characters were dropped.
bool bank_read_line(FILE* f, char* buf, size_t size, size_t* len = nullptr, bool* cut = nullptr);
// Every problem in the bank the door would trip on: index lines it cannot read, a name
// twice (in any case), an account number twice, account files missing, unreadable, beyond
// 16 bits or above the limit, a limit beyond 16 bits. Returns how many were found.
int bank_check(const GameConfig& cfg, BankProblems* p);

// The sysop's report of a problem the door met in the bank's files while a caller waits:
// the console (kept readable after the door ends), stderr and the sysop log.
void game_report_problem(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Where the door's own reading of the files sends its problems (check mode points it
// elsewhere).
extern BankProblems game_problems;
