// Frames and pop-up windows: what a window draws, and that closing puts back the cells and
// the cursor it found.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>  // setrlimit
#endif

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "screen/screen.h"
#include "tests/testpc.h"

namespace {
struct Screen {
    uint16_t c[25][80];
};
Screen snapshot() {
    Screen s{};
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) s.c[r - 1][c - 1] = (uint16_t)(tp_attr(r, c) << 8 | tp_char(r, c));
    return s;
}
bool same(const Screen& a, const Screen& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void boot() {
    tp_boot();
    scr_init();
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) scr_fill_one((int16_t)r, (int16_t)c, (int16_t)('a' + (r + c) % 26), (int16_t)(r % 7 + 1));
    scr_cursor_move(20, 33);
    scr_cursor_on();
}

uint16_t shape() { return pc_peek(BDA_SEG, BDA_CURSOR_SHAPE); }

// The frame of rows top-bottom, columns left-right, as text rows.
std::string frame_rows(int top, int left, int bottom, int right) {
    std::string s;
    for (int r = top; r <= bottom; r++) s += tp_row(r).substr(left - 1, right - left + 1) + "\n";
    return s;
}

TEST(Window, OpenFramesBlanksAndHidesTheCursorCloseRestoresAll) {
    boot();
    Screen before = snapshot();
    ScrWindow* w = scr_win_open(5, 10, 15, 70, 0x1F, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->top, 5);
    EXPECT_EQ(w->right, 70);
    EXPECT_EQ(w->attr, 0x1F);
    EXPECT_EQ(w->style, 0);
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) {
            bool inside = r >= 5 && r <= 15 && c >= 10 && c <= 70;
            if (!inside) {
                ASSERT_EQ(tp_attr(r, c) << 8 | tp_char(r, c), before.c[r - 1][c - 1]) << r << "," << c;
                continue;
            }
            ASSERT_EQ(tp_attr(r, c), 0x1F) << r << "," << c;
            bool edge = r == 5 || r == 15 || c == 10 || c == 70;
            if (!edge) {
                ASSERT_EQ(tp_char(r, c), ' ') << r << "," << c;
            }
        }
    EXPECT_EQ(tp_char(5, 10), 0xC9);
    EXPECT_EQ(tp_char(5, 11), 0xCD);
    EXPECT_EQ(tp_char(5, 69), 0xCD);
    EXPECT_EQ(tp_char(5, 70), 0xBB);
    EXPECT_EQ(tp_char(6, 10), 0xBA);
    EXPECT_EQ(tp_char(14, 70), 0xBA);
    EXPECT_EQ(tp_char(15, 10), 0xC8);
    EXPECT_EQ(tp_char(15, 40), 0xCD);
    EXPECT_EQ(tp_char(15, 70), 0xBC);
    EXPECT_EQ(scr_cursor_visible(), 0);
    EXPECT_EQ(tp_cursor_row(), 5);
    EXPECT_EQ(tp_cursor_col(), 10);

    scr_out_str(7, 12, "inside the window");
    scr_cursor_move(9, 9);
    EXPECT_EQ(scr_win_close(w), nullptr);
    EXPECT_TRUE(same(snapshot(), before));
    EXPECT_EQ(tp_cursor_row(), 20);
    EXPECT_EQ(tp_cursor_col(), 33);
    EXPECT_EQ(shape(), 0x0607);
}

TEST(Window, FrameStyles) {
    struct Case {
        int16_t style;
        const char* rows;
    } cases[] = {
        {0, "\xc9\xcd\xcd\xcd\xbb\n\xba   \xba\n\xc8\xcd\xcd\xcd\xbc\n"},
        {1, "\xda\xc4\xc4\xc4\xbf\n\xb3   \xb3\n\xc0\xc4\xc4\xc4\xd9\n"},
        {2, "     \n     \n     \n"},
        {3, "\xda\xc4\xc4\xc4\xbf\n\xb3   \xb3\n\xc0\xc4\xc4\xc4\xd9\n"},
        {6, "     \n     \n     \n"},  // only the low two bits count
        {4, "\xc9\xcd\xcd\xcd\xbb\n\xba   \xba\n\xc8\xcd\xcd\xcd\xbc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        boot();
        ScrWindow* w = scr_win_open(3, 3, 5, 7, 0x4E, c.style);
        EXPECT_EQ(frame_rows(3, 3, 5, 7), c.rows);
        EXPECT_EQ(tp_attr(4, 5), 0x4E);
        EXPECT_EQ(tp_attr(5, 7), 0x4E);
        EXPECT_EQ(tp_char(2, 3), 'a' + (2 + 3) % 26);  // nothing drawn outside
        EXPECT_EQ(tp_char(3, 8), 'a' + (3 + 8) % 26);
        scr_win_close(w);
    }
}

TEST(Window, DrawBoxFramesWithoutBlanking) {
    boot();
    scr_draw_box(10, 20, 12, 22, 5, 0x70);  // any style but 0 is single
    EXPECT_EQ(frame_rows(10, 20, 12, 22), "\xda\xc4\xbf\n\xb3" + std::string(1, (char)('a' + (11 + 21) % 26)) + "\xb3\n\xc0\xc4\xd9\n");
    EXPECT_EQ(tp_attr(11, 21), 11 % 7 + 1);
    EXPECT_EQ(tp_attr(12, 22), 0x70);

    scr_win_draw(1, 1, 3, 80, 0x1F, 1);
    EXPECT_EQ(tp_row(2), "\xb3" + std::string(78, ' ') + "\xb3");
}

TEST(Window, AttributeZeroSavesWithoutDrawing) {
    boot();
    Screen before = snapshot();
    ScrWindow* w = scr_win_open(2, 2, 4, 40, 0);  // no style argument
    EXPECT_TRUE(same(snapshot(), before));
    EXPECT_EQ(w->style, 0);
    EXPECT_EQ(scr_cursor_visible(), 0);
    EXPECT_EQ(tp_cursor_row(), 2);
    EXPECT_EQ(tp_cursor_col(), 2);
    scr_fill(2, 2, 4, 40, '#', 0x0C);
    scr_win_close(w);
    EXPECT_TRUE(same(snapshot(), before));
}

TEST(Window, OverlappingWindowsCloseInReverseOrder) {
    boot();
    Screen before = snapshot();
    ScrWindow* a = scr_win_open(5, 5, 15, 40, 0x1F, 0);
    scr_out_str(6, 6, "first");
    Screen with_a = snapshot();
    ScrWindow* b = scr_win_open(10, 30, 20, 70, 0x4F, 1);
    EXPECT_FALSE(same(snapshot(), with_a));
    EXPECT_EQ(scr_win_close(b), nullptr);
    EXPECT_TRUE(same(snapshot(), with_a));
    EXPECT_EQ(tp_cursor_row(), 5);  // where window a left it
    EXPECT_EQ(tp_cursor_col(), 5);
    EXPECT_EQ(scr_cursor_visible(), 0);  // hidden when b was opened, so it stays hidden
    scr_win_close(a);
    EXPECT_TRUE(same(snapshot(), before));
    EXPECT_EQ(scr_cursor_visible(), 1);
    EXPECT_EQ(tp_cursor_row(), 20);
}

TEST(Window, AHiddenCursorStaysHiddenAfterClose) {
    boot();
    scr_cursor_off();
    ScrWindow* w = scr_win_open(1, 1, 25, 80, 0x07, 2);
    scr_cursor_on();  // shown inside the window
    scr_win_close(w);
    EXPECT_EQ(tp_cursor_row(), 20);
    EXPECT_EQ(tp_cursor_col(), 33);
    EXPECT_EQ(scr_cursor_visible(), 1);  // as the window's user left it: not turned off again

    scr_cursor_off();
    w = scr_win_open(1, 1, 25, 80, 0x07, 2);
    scr_win_close(w);
    EXPECT_EQ(scr_cursor_visible(), 0);
}

TEST(Window, CloseOfNullDoesNothing) {
    boot();
    Screen before = snapshot();
    EXPECT_EQ(scr_win_close(nullptr), nullptr);
    EXPECT_TRUE(same(snapshot(), before));
    EXPECT_EQ(tp_cursor_row(), 20);
}
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// With no memory left, opening a window ends the program with its message and exit code 1.
// The child lowers its address-space limit and uses up the heap first (a bounded amount); an exit handler raises the
// limit again so the harness can report.
struct rlimit saved_limit;
void* volatile hoard;  // keeps the compiler from leaving out the allocations
void restore_limit() { setrlimit(RLIMIT_AS, &saved_limit); }
#endif

// Either allocation may fail: the record (nothing left at all) or the saved cells (a few
// record-sized blocks given back after the heap was used up).
TEST(Window, OpenWithoutMemoryEndsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#elif defined(_WIN32)
    GTEST_SKIP() << "Windows has no address-space limit for a process to lower";
#else
    for (int give_back : {0, 16}) {
        SCOPED_TRACE(give_back);
        TpResult r = tp_fork([give_back] {
            boot();
            tp_console_out.reserve(4096);
            pc_atexit(restore_limit);
            getrlimit(RLIMIT_AS, &saved_limit);
            struct rlimit none = saved_limit;
            none.rlim_cur = 0;
            setrlimit(RLIMIT_AS, &none);
            size_t taken = 0;
            void* last[16] = {};  // the last record-sized blocks taken
            int n = 0;
            for (size_t size : {(size_t)65536, (size_t)4000, (size_t)256, sizeof(ScrWindow)})
                while (taken < (64u << 20)) {
                    void* p = std::malloc(size);
                    if (!p) break;
                    hoard = p;
                    taken += size;
                    if (size == sizeof(ScrWindow)) last[n++ % 16] = p;
                }
            for (int i = 0; i < give_back && i < n; i++) std::free(last[i]);
            scr_win_open(5, 10, 15, 70, 0x1F, 0);
            tp_note = "returned";
        });
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.console_out, "Not enough memory to open window\n");
        EXPECT_EQ(r.note, "");
        std::string row5;  // as boot() painted it: nothing was drawn
        for (int c = 1; c <= 80; c++) row5 += (char)('a' + (5 + c) % 26);
        EXPECT_EQ(r.screen.substr(4 * 81, 80), row5);
    }
#endif
}
}  // namespace
