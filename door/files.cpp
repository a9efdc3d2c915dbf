// The door's file helpers: line reading that survives any bytes a BBS may leave in a
// file, the DOS existence test, the number conversion used for every value in the door's
// files and on its command line, and the bounded copy into DoorInfo text fields.
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"

// Reads one line of at most size - 1 characters; the newline is dropped. Returns null at
// the end of the stream or when nothing could be read. Bytes are taken one by one so that
// NUL bytes, binary junk or a missing last line end can neither overrun the buffer nor
// hide where the line ended.
char* door_get_line(FILE* stream, char* buffer, int16_t size) {
    if (stream == nullptr || buffer == nullptr || size < 1) return nullptr;
    if (std::feof(stream)) return nullptr;
    int16_t n = 0;
    bool newline = false;
    while (n < size - 1) {
        int c = std::getc(stream);
        if (c == EOF) break;
        if (c == '\n') {
            newline = true;
            n++;
            break;
        }
        buffer[n++] = (char)c;
    }
    if (n == 0) return nullptr;
    buffer[newline ? n - 1 : n] = '\0';
    return buffer;
}

// The next line of cur_file in line_buf; a missing line ends the program.
char* door_read_line(void) {
    if (door_get_line(cur_file, line_buf, (int16_t)sizeof line_buf) == nullptr) {
        if (cur_file != nullptr) std::fclose(cur_file);
        cur_file = nullptr;
        pc_console_printf("\xfe Error reading file: %s!\n\a\a", path_buf);
        pc_exit(1);
    }
    return line_buf;
}

int16_t door_file_exists(const char* path) {
    return pc_file_exists(path) ? 1 : 0;
}

// Accumulates in unsigned 32-bit arithmetic, so an overlong number wraps as the door's
// 32-bit long did instead of overflowing.
int32_t door_atol(const char* s) {
    if (s == nullptr) return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint32_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10u + (uint32_t)(*s++ - '0');
    if (negative) v = 0u - v;
    return (int32_t)v;
}

void door_copy_field(char* field, const char* text) {
    size_t n = std::strlen(text);
    if (n > DOOR_TEXT_MAX) n = DOOR_TEXT_MAX;
    std::memmove(field, text, n);  // field and text may be the same
    field[n] = '\0';
}
