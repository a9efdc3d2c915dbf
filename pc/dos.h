// What the DOS pieces share: the drives with their current directories (pc/files.cpp)
// and the day count behind DOS's date (pc/clock.cpp). Not for use outside pc/.
#pragma once
#include <cstddef>

enum { DOS_DRIVES = 26, DOS_DIR_MAX = 64 };  // 47h's buffer: 63 characters and the NUL

// Builds the drive table from pc_config.drive (C: defaults to "/") and points each
// drive's current directory at the host's working directory when it lies under that
// drive's folder; the current drive is the one whose folder holds it most closely.
void dos_drives_init(void);
int dos_current_drive(void);          // 0 = A:
bool dos_drive_valid(int drive);      // a folder is mapped to it
bool dos_select_drive(int drive);     // false (and nothing changed) for an unmapped drive
// The current directory of a drive, without drive letter and leading backslash, with
// backslashes; false when the drive is unmapped or the text does not fit `size`.
bool dos_get_dir(int drive, char* buf, size_t size);
// Changes the current directory of the drive the path names (or the current drive).
// Returns 0, or the DOS error code (3: path not found).
int dos_chdir(const char* dos_path);
// 43h AL=00h: the attributes of a file or folder (0x10 folder, 0x20 file), or the DOS
// error code, negated (2: not found, 3: path not found).
int dos_get_attributes(const char* dos_path);
// The host folder of the current drive's current directory.
bool dos_current_host_dir(char* host, size_t size);

// Ends every hold of pc_file_hold: a machine that boots holds no file.
void dos_holds_release(void);

long clock_days_since_boot(void);
