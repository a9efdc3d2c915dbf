// The door's file helpers: line reading that survives any bytes a BBS may leave in a
// file, the DOS existence test, the number conversions used for every value in the door's
// files and on its command line, the bounded copy into DoorInfo text fields, and the
// start-up reader's list of problems.
#include <cstdarg>
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"

// Reads one line and keeps its first size - 1 characters; the newline is dropped and the
// rest of a longer line skipped, so that every line of the file is one line. Returns null
// at the end of the stream or when nothing could be read. Bytes are taken one by one so
// that NUL bytes, binary junk or a missing last line end can neither overrun the buffer
// nor hide where the line ended. A line longer than DOOR_LINE_LIMIT ends the file: a file
// of a gigabyte without a line end is not read through to find one.
char* door_get_line(FILE* stream, char* buffer, int16_t size) {
    if (stream == nullptr || buffer == nullptr || size < 2) return nullptr;
    if (std::feof(stream)) return nullptr;
    int16_t n = 0;
    int32_t seen = 0;
    bool any = false;
    for (;;) {
        int c = std::getc(stream);
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        if (n < size - 1) buffer[n++] = (char)c;
        if (++seen > DOOR_LINE_LIMIT) {
            // The rest is no line of a door file: the stream ends here.
            std::fseek(stream, 0, SEEK_END);
            (void)std::getc(stream);
            break;
        }
    }
    if (!any) return nullptr;
    buffer[n] = '\0';
    return buffer;
}

void door_problem(DoorProblems* p, DoorProblemKind kind, const char* file, const char* console, const char* fmt, ...) {
    if (!p) return;
    p->count++;
    if (kind != DOOR_PROBLEM_VALUE) p->stops++;
    if (!p->report) return;
    char text[DOOR_PROBLEM_TEXT_MAX];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    p->report(p->ctx, DoorProblem{kind, console ? console : "", text, file ? file : ""});
}

void door_upper_case(char* s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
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

int32_t door_atol_held(const char* s) {
    if (s == nullptr) return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return (int32_t)v;
}

void door_copy_field(char* field, const char* text) {
    size_t n = std::strlen(text);
    if (n > DOOR_TEXT_MAX) n = DOOR_TEXT_MAX;
    std::memmove(field, text, n);  // field and text may be the same
    field[n] = '\0';
}
