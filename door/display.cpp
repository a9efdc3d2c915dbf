// File display: shows a text or ANSI screen file on both screens, pausing every 22 lines
// with a "more" prompt; the stoppable variant also lets the caller break off the listing.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "pc/pc.h"

namespace {
enum { PAGE_LINES = 22 };

const char plain_prompt[] = "<N>onstop or <ENTER> for more? ";
const char plain_eraser[] = "\r                               \r";
const char stop_prompt[] = "<S>top, <N>onstop or <ENTER> for more? ";
const char stop_eraser[] = "\r                                       \r";

static_assert(sizeof plain_eraser == sizeof plain_prompt + 2, "eraser covers the prompt");
static_assert(sizeof stop_eraser == sizeof stop_prompt + 2, "eraser covers the prompt");

// A key as the prompts compare it: the letters a to z in upper case, everything else as is.
inline int16_t upper_key(int16_t k) { return k >= 'a' && k <= 'z' ? (int16_t)(k - 32) : k; }

// The caller's answer at a prompt: 13 (go on), 'N' (nonstop) or, if allowed, 'S' (stop).
int16_t prompt_answer(bool stoppable) {
    for (;;) {
        int16_t k = upper_key(door_getch());
        if (k == 13 || k == 'N' || (stoppable && k == 'S')) return k;
    }
}

// The prompt after a full page; false when the caller chose to stop.
bool page_prompt(bool stoppable, bool* nonstop) {
    door_puts(stoppable ? stop_prompt : plain_prompt);
    int16_t answer = prompt_answer(stoppable);
    door_puts(stoppable ? stop_eraser : plain_eraser);
    if (answer == 'N') *nonstop = true;
    return answer != 'S';
}

// The stoppable listing, a byte at a time: the caller's Space is looked for after each.
void display_stoppable(FILE* f) {
    int16_t lines = 0;
    bool nonstop = false;
    for (;;) {
        int c = pc_getc_unlocked(f);  // the listing's own stream: no lock a byte
        if (c != EOF) door_putch((int16_t)c);
        if (door_key_pressed() && door_getch() == 32) {
            door_putch(10);
            door_set_color(7, 0);
            break;
        }
        if (c == EOF) break;
        if (c != 10 || nonstop || ++lines < PAGE_LINES) continue;
        lines = 0;
        if (!page_prompt(true, &nonstop)) break;
    }
}

// The plain listing, nothing to look for between its bytes: it goes out in runs up to the
// end of each page.
void display_plain(FILE* f) {
    char buf[2048];
    int16_t lines = 0;
    bool nonstop = false;
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        const char* p = buf;
        const char* end = buf + got;
        while (p < end) {
            const char* run_end = end;
            bool page_done = false;
            if (!nonstop) {
                for (const char* q = p; q < end; q++) {
                    q = static_cast<const char*>(std::memchr(q, 10, (size_t)(end - q)));
                    if (!q) break;
                    if (++lines == PAGE_LINES) {
                        run_end = q + 1;
                        page_done = true;
                        break;
                    }
                }
            }
            door_write(p, (size_t)(run_end - p));
            p = run_end;
            if (page_done) {
                lines = 0;
                page_prompt(false, &nonstop);
            }
        }
    }
}

// The whole listing. DOS text mode ("rt") drops the CRs and ends the file at a Ctrl-Z.
void display(const char* path, bool stoppable) {
    FILE* f = pc_fopen(path, "rt");
    if (!f) return;
    if (stoppable)
        display_stoppable(f);
    else
        display_plain(f);
    std::fclose(f);
}
}  // namespace

void door_display_file(const char* path) { display(path, false); }

void door_display_file_stoppable(const char* path) { display(path, true); }
