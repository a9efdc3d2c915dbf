// The door's output path, in process: a full table redraw through door_printf, the local
// ANSI interpreter, the UART model and a link that discards; the interpreter alone, a byte
// at a time and in runs; and scr_putc alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "comm/comm.h"
#include "door/door.h"
#include "game/game.h"
#include "pc/pc.h"
#include "screen/screen.h"

namespace {
size_t wire_bytes;
std::string* capture;  // when set, the wire's bytes are kept here

size_t d_read(void*, uint8_t*, size_t) { return 0; }
[[gnu::noinline]] void keep(const uint8_t* b, size_t n) { capture->append(reinterpret_cast<const char*>(b), n); }
void d_write(void*, const uint8_t* b, size_t n) {
    wire_bytes += n;
    if (capture) keep(b, n);
}
void d_flush(void*) {}
unsigned d_status(void*) { return PC_LINE_CTS | PC_LINE_DSR | PC_LINE_DCD; }
void d_control(void*, unsigned) {}
void d_format(void*, uint32_t, int, int, int) {}
int d_fd(void*) { return -1; }
const PcLineOps discard_ops = {d_read, d_write, d_flush, d_status, d_control, d_format, d_fd};

auto t0 = std::chrono::steady_clock::now();
uint64_t h_clock() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
}
void h_wait(uint64_t) {}
[[noreturn]] void h_exit(int code) { std::exit(code); }
long h_tod() { return 12 * 3600; }
void c_write(const char*, size_t) {}

// A machine with the caller on COM1 through the UART, and the door set up for a remote call.
void boot_remote() {
    static bool done = false;
    if (done) return;
    done = true;
    pc_host = PcHost{h_clock, h_wait, h_exit, h_tod, nullptr, nullptr};
    pc_console.write = c_write;
    pc_com_attach(1, PcLine{&discard_ops, nullptr});
    pc_boot();
    scr_init();
    door_info.baud_rate = 38400;
    door_info.com_port = 1;
    door_info.ansi = 1;
    comm_open(1);
    comm_set_port(38400, 8, 0, 1);
}

// A table with a full deal on it: five dealer cards, five in each player's hand.
void arrange_table() {
    game.balance = 120;
    game.bank_limit = 500;
    Hand* hands[3] = {&game.dealer, &game.hand1, &game.hand2};
    for (int h = 0; h < 3; h++) {
        for (int s = 1; s <= 5; s++)
            hands[h]->cards[s] = Card{(int16_t)(s + 8), (int16_t)(h + 1)};
        hands[h]->next_slot = 6;
    }
}

// Decimal megabytes a second and seconds a byte, next to Google Benchmark's binary units.
void per_byte(benchmark::State& st, double bytes) {
    st.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    st.counters["s_per_byte"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void redraw() {
    game_draw_table();
    for (int s = 1; s <= 5; s++) {
        game_draw_card(0, (int16_t)s);
        game_draw_card(1, (int16_t)s);
        game_draw_card(2, (int16_t)s);
    }
    game_show_balance();
}

void BM_TableRedraw(benchmark::State& st) {
    boot_remote();
    arrange_table();
    size_t before = wire_bytes;
    for (auto _ : st) redraw();
    double bytes = (double)(wire_bytes - before);
    st.SetBytesProcessed((int64_t)bytes);
    st.counters["bytes_per_redraw"] = bytes / (double)st.iterations();
    per_byte(st, bytes);
}
BENCHMARK(BM_TableRedraw);

// The same bytes through the local interpreter alone.
std::string captured_table() {
    boot_remote();
    arrange_table();
    static std::string bytes;
    if (bytes.empty()) {
        capture = &bytes;
        redraw();
        pc_flush();
        capture = nullptr;
    }
    return bytes;
}

void BM_Interpreter(benchmark::State& st) {
    std::string bytes = captured_table();
    for (auto _ : st)
        for (unsigned char c : bytes) ansi_local_putc(c);
    st.SetBytesProcessed((int64_t)(bytes.size() * st.iterations()));
    per_byte(st, (double)(bytes.size() * st.iterations()));
}
BENCHMARK(BM_Interpreter);

// The same bytes through the interpreter in runs, as door_write hands them over.
void BM_InterpreterRuns(benchmark::State& st) {
    std::string bytes = captured_table();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (auto _ : st) ansi_local_write(p, bytes.size());
    st.SetBytesProcessed((int64_t)(bytes.size() * st.iterations()));
    per_byte(st, (double)(bytes.size() * st.iterations()));
}
BENCHMARK(BM_InterpreterRuns);

void BM_ScrPutc(benchmark::State& st) {
    boot_remote();
    scr_cursor_move(1, 1);
    const char text[] = "The quick brown fox jumps over the lazy dog. ";
    for (auto _ : st)
        for (const char* p = text; *p; p++) scr_putc(*p);
    st.SetBytesProcessed((int64_t)((sizeof text - 1) * st.iterations()));
    per_byte(st, (double)((sizeof text - 1) * st.iterations()));
}
BENCHMARK(BM_ScrPutc);
}  // namespace

BENCHMARK_MAIN();
