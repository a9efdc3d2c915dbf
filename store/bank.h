// The time bank store: the files of the time bank as the door, its --check and the
// qvbj-bank tool all read and write them (qvbjcfg.dat, USERFILE.NDX, MAXLIMIT.DAT and the
// account files), over the PC's DOS files alone. Its readers tell in plain words, with the
// host path they looked at, what they found wrong; they print nothing and end nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum { GAME_DIR_MAX = 49, GAME_NAME_MAX = 40 };

// The settings of qvbjcfg.dat.
struct GameConfig {
    char index_dir[GAME_DIR_MAX + 1];  // folder of USERFILE.NDX, ends in a backslash or empty
    char bank_dir[GAME_DIR_MAX + 1];   // folder of MAXLIMIT.DAT and the account files
    int16_t max_bet;                   // 0: no maximum besides the balance
    int16_t min_bet;                   // never 0
    bool index_dir_long;               // the folder did not fit: nothing in it can be opened
    bool bank_dir_long;                // likewise for bank_dir
};

// The caller's line of the index, as the door keeps it.
struct IndexEntry {
    char name[GAME_NAME_MAX + 1];
    int16_t account_no;
};

// Copies a name into a 50-byte target, a to z made upper case, every other byte unchanged.
void game_upcase(const char* source, char* target);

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
    BANK_HOLD_WAIT_MS = 500,  // how long the door waits for a file qvbj-bank holds for a moment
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
// v in decimal as "%d" writes it, into out (12 characters at least, no NUL added); its length.
size_t bank_decimal(char* out, int32_t v);

// What the first line of MAXLIMIT.DAT or of an account file held.
enum BankFileState {
    BANK_FILE_MISSING,     // no such file
    BANK_FILE_UNREADABLE,  // there, but it cannot be opened (permissions, sharing, a folder)
    BANK_FILE_READ,        // read: the number (digits false when the line held none)
    BANK_FILE_LINK,        // an account file that is a symbolic link: refused, never followed
};
BankFileState bank_read_number_file(const char* dos_name, int share, BankNumber* n);
// An account file's number, as bank_read_number_file reads it; a symbolic link in the
// account file's place is BANK_FILE_LINK and is not read: its target is another holder's
// file or no account file at all.
BankFileState bank_read_account_file(const char* dos_name, BankNumber* n);

// What is at a DOS name, looked at without following a symbolic link.
enum BankFileKind {
    BANK_KIND_NONE,   // nothing (or a folder on the way is missing)
    BANK_KIND_FILE,   // a regular file
    BANK_KIND_LINK,   // a symbolic link
    BANK_KIND_OTHER,  // a folder, a FIFO, a device, a socket
};
BankFileKind bank_file_kind(const char* dos_name);
// Why a file of the bank could not be opened (err: the errno of the failure), in words for
// the sysop: "not a regular file", "a symbolic link", "held by another program" (a sharing
// conflict), else the system's text for err.
const char* bank_open_why(const char* dos_name, int err);
// Whether an open that failed with err was refused because another program holds the file.
bool bank_held_elsewhere(const char* dos_name, int err);

// Writes a number file (an account file, MAXLIMIT.DAT) as one line, the number and CR LF,
// by the PC's safe replace, so that a failure keeps the old content. account: the file is
// an account file, and a symbolic link in its place is refused (false, errno ELOOP) rather
// than followed into another file.
bool bank_write_number(const char* dos_name, int32_t v, bool account);
// The same write for a program on its way out: its sync to the disk goes on beside the
// program's closing lines and pauses, and `done` gets the result once the program's exit
// handlers have run (pc_file_replace_begin). False when it could not be begun (errno).
bool bank_write_number_begin(const char* dos_name, int32_t v, bool account, void (*done)(bool ok));
// Creates a file that does not exist yet with the given content; a file that exists by then
// is never touched (false, errno EEXIST). So two programs that make the same new file at
// once cannot replace each other's.
bool bank_create_file(const char* dos_name, const void* data, size_t len);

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
// wait_ms: how long to wait while another program holds the index for a change (qvbj-bank
// rewriting it), as the door waits for an account; 0 tries once.
bool bank_index_open(BankIndex* ix, const char* dos_name, unsigned wait_ms = 0);
bool bank_index_next(BankIndex* ix, BankEntry* e);
void bank_index_close(BankIndex* ix);

// Reads one line of a text stream into buf (at most size - 1 characters kept, NUL bytes
// among them, the rest of the line skipped up to BANK_LINE_LIMIT, the line feed dropped). False at the end of the
// stream with nothing read. *len: the characters kept; *cut: characters were dropped;
// *ended: the line was longer than BANK_LINE_LIMIT, and the stream is at its end.
bool bank_read_line(FILE* f, char* buf, size_t size, size_t* len = nullptr, bool* cut = nullptr, bool* ended = nullptr);
// What a line of the index longer than BANK_LINE_LIMIT is: the last the door reads.
extern const char* const BANK_LINE_ENDS_FILE;
// Every problem in the bank the door would trip on: index lines it cannot read, a name
// twice (in any case), an account number twice, account files missing, unreadable, beyond
// 16 bits or above the limit, a limit beyond 16 bits. Returns how many were found.
// tidy: a temporary file that a replace cut off (a killed program) left in the bank's or the
// index's folder, which no process holds any longer, is removed and the removal told; without
// it, such a file is named as a problem.
int bank_check(const GameConfig& cfg, BankProblems* p, bool tidy = false);
// The leftovers of cut-off replaces of the bank's files (".NAME.PID.N.tmp" beside NAME) in
// the bank's and the index's folders, as bank_check finds them; those whose writer is still
// running are a replace in progress and are left alone.
void bank_leftovers(const GameConfig& cfg, bool tidy, BankProblems* p);
// Tells a line without counting it as a problem (what was done, not what is wrong).
void bank_note(BankProblems* p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

