// Test backends for the PC model (see testpc.h).
#include "tests/testpc.h"


#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>

TpLine tp_line[4];
uint64_t tp_clock;
int tp_waits;
std::string tp_console_out;
std::string tp_console_err;
std::vector<std::string> tp_console_in;
int tp_shell_runs;
std::string tp_note;
std::vector<uint16_t> tp_random_script;
std::string tp_random_given;
bool tp_random_fails;

namespace {
size_t random_next;      // the next byte of the script's words
std::mt19937 random_rest; // after the script

bool t_random_bytes(void* buf, size_t n) {
    if (tp_random_fails) return false;
    uint8_t* b = (uint8_t*)buf;
    for (size_t i = 0; i < n; i++, random_next++) {
        size_t w = random_next / 2;
        if (w < tp_random_script.size())
            b[i] = (uint8_t)(tp_random_script[w] >> (random_next % 2 * 8));
        else
            b[i] = (uint8_t)random_rest();
        tp_random_given += (char)b[i];
    }
    return true;
}

struct KeyStep {
    std::string after;  // empty: now
    std::vector<uint16_t> keys;
};
std::deque<KeyStep> key_steps;
uint8_t last_wait_cells[4000];  // video memory at the program's last wait for input
bool waited;

uint16_t video_seg() {
    return pc_config.adapter == PC_ADAPTER_MDA || pc_peekb(BDA_SEG, BDA_VIDEO_MODE) == 7 ? 0xB000 : 0xB800;
}

// Pushes the keys of every step whose text has shown on the screen, in order.
void run_key_steps() {
    while (!key_steps.empty()) {
        KeyStep& s = key_steps.front();
        if (!s.after.empty() && tp_screen().find(s.after) == std::string::npos) return;
        for (uint16_t k : s.keys) pc_kbd_push(k);
        key_steps.pop_front();
    }
}

// ---- the test host
uint64_t t_clock_us() { return tp_clock; }

void t_wait(uint64_t timeout_us) {
    std::memcpy(last_wait_cells, MK_FP(video_seg(), 0), sizeof last_wait_cells);
    waited = true;
    tp_waits++;
    tp_clock += timeout_us ? timeout_us : 1;
}

[[noreturn]] void t_exit(int code) { throw TpExit{code}; }

long t_local_time() { return 10 * 3600; }

// ---- the test console
void c_write(const char* s, size_t n) { tp_console_out.append(s, n); }
void c_error(const char* s, size_t n) { tp_console_err.append(s, n); }

size_t c_read_line(char* buf, size_t size) {
    std::string line;
    if (!tp_console_in.empty()) {
        line = tp_console_in.front();
        tp_console_in.erase(tp_console_in.begin());
    } else {
        throw TpExit{-2};  // the program asked for more console input than the test gave
    }
    size_t n = line.size() < size - 1 ? line.size() : size - 1;
    std::memcpy(buf, line.data(), n);
    buf[n] = 0;
    return n;
}

int c_shell() {
    tp_shell_runs++;
    return 0;
}

// ---- scripted callers
// Carrier drops at its scheduled time.
void l_timed_drop(TpLine* l) {
    if (l->drop_at_us && tp_clock >= l->drop_at_us) l->dcd = false;
}

size_t l_read(void* p, uint8_t* buf, size_t n) {
    TpLine* l = static_cast<TpLine*>(p);
    l->reads++;
    l_timed_drop(l);
    if (!l->dcd) return 0;
    if (l->in.empty() && !l->later.empty() && tp_clock >= l->next_at) {
        l->in += l->later[0];
        l->later.erase(0, 1);
        l->next_at = tp_clock + l->every_us;
    }
    size_t k = l->in.size() < n ? l->in.size() : n;
    std::memcpy(buf, l->in.data(), k);
    l->in.erase(0, k);
    if (l->in.empty() && l->later.empty() && l->drop_on_empty && l->step >= l->script.size()) l->dcd = false;
    return k;
}

bool l_drop_scripted(const TpLine* l) {
    for (size_t i = l->step; i < l->script.size(); i++)
        if (l->script[i].drop) return true;
    return false;
}

void l_write(void* p, const uint8_t* buf, size_t n) {
    TpLine* l = static_cast<TpLine*>(p);
    l_timed_drop(l);
    if (!l->dcd) return;
    // A scripted hang-up comes at the byte that completes its text, and a line takes
    // nothing once carrier is gone: the rest of a longer write is lost there, as it is when
    // the bytes come one at a time.
    if (n > 1 && l_drop_scripted(l)) {
        for (size_t i = 0; i < n && l->dcd; i++) l_write(p, buf + i, 1);
        return;
    }
    l->out.append(reinterpret_cast<const char*>(buf), n);
    l->out_at.insert(l->out_at.end(), n, tp_clock);
    l->run_script();
}

void l_flush(void* p) { static_cast<TpLine*>(p)->flushes++; }

unsigned l_status(void* p) {
    TpLine* l = static_cast<TpLine*>(p);
    l->status_reads++;
    l_timed_drop(l);
    return (l->dcd ? PC_LINE_DCD | PC_LINE_DSR : 0) | (l->cts ? PC_LINE_CTS : 0);
}

void l_control(void* p, unsigned lines) {
    TpLine* l = static_cast<TpLine*>(p);
    if (l->dtr_hangs_up && !(lines & PC_LINE_DTR)) l->dcd = false;
    l->control = lines;
}

void l_format(void* p, uint32_t baud, int bits, int parity, int stop) {
    TpLine* l = static_cast<TpLine*>(p);
    l->baud = baud;
    l->data_bits = bits;
    l->parity = parity;
    l->stop_bits = stop;
}

int l_fd(void*) { return -1; }

void l_charset(void* p, int charset) { static_cast<TpLine*>(p)->charset = charset; }

const PcLineOps line_ops = {l_read, l_write, l_flush, l_status, l_control, l_format, l_fd, l_charset};

// The harness's own device: runs the key script when the program polls.
void h_pump(void*) {
    run_key_steps();
    for (TpLine& l : tp_line) l.run_script();
}

// What a real line announces on its descriptor happens here at set virtual times: the next
// paced byte and a timed carrier drop. A wait ends there, as it would on a byte or hang-up.
uint64_t h_next_due(void*) {
    // A key the script presses once its text shows ends the wait at once, as a real key
    // ends the host's wait on the console's descriptor.
    if (!key_steps.empty() && (key_steps.front().after.empty() || tp_screen().find(key_steps.front().after) != std::string::npos))
        return 0;
    uint64_t due = PC_NEVER;
    for (const TpLine& l : tp_line) {
        if (!l.later.empty() && l.next_at < due) due = l.next_at;
        if (l.drop_at_us && l.dcd && l.drop_at_us < due) due = l.drop_at_us;
    }
    return due;
}
}  // namespace

// Resets of the layers above the PC, run at every boot (registered by their harness parts).
static std::vector<void (*)(void)>& boot_resets() {
    static std::vector<void (*)(void)> resets;
    return resets;
}

void TpLine::run_script() {
    while (step < script.size()) {
        Step& s = script[step];
        size_t at = s.after.empty() ? match_from : out.find(s.after, match_from);
        if (at == std::string::npos) return;
        match_from = at + s.after.size();
        if (s.drop)
            dcd = false;
        else
            in += s.send;
        step++;
    }
}

void tp_on_boot(void (*reset)(void)) { boot_resets().push_back(reset); }

void tp_boot(const TpOptions& opt) {
    // Each boot starts a new program: what the layers above the PC keep from the previous
    // one is put back to its start first, and no test's system-call override is left.
    pc_sys_reset();
    for (void (*reset)(void) : boot_resets()) reset();
    pc_config = PcConfig();
    pc_config.adapter = opt.adapter;
    pc_config.multitasker = opt.multitasker;
    pc_config.fossil = opt.fossil;
    for (int i = 0; i < 4; i++) pc_config.com_irq[i] = opt.com_irq[i];
    pc_config.clock_start = opt.clock_start;
    pc_config.clock_speed = 1.0;
    pc_config.charset = opt.charset;
    std::string c = opt.drive_c.empty() ? "/" : opt.drive_c;
    std::snprintf(pc_config.drive[2], sizeof pc_config.drive[2], "%s", c.c_str());
    pc_config.host_drives = false;  // the test's drives alone, on every host
    pc_host.clock_us = t_clock_us;
    pc_host.wait = t_wait;
    pc_host.exit = t_exit;
    pc_host.local_time_of_day = t_local_time;
    pc_host.com_attach_handle = nullptr;  // a test that plays a handed-over handle sets it
    pc_host.random_bytes = t_random_bytes;
    tp_random_script.clear();
    tp_random_given.clear();
    tp_random_fails = false;
    random_next = 0;
    random_rest.seed(22);
    pc_console.write = c_write;
    pc_console.read_line = c_read_line;
    pc_console.run_shell = c_shell;
    pc_console.error = c_error;
    tp_clock = 0;
    tp_console_out.clear();
    tp_console_err.clear();
    tp_console_in.clear();
    tp_shell_runs = 0;
    tp_note.clear();
    key_steps.clear();
    waited = false;
    tp_waits = 0;
    for (int i = 0; i < 4; i++) {
        tp_line[i] = TpLine();
        pc_com_attach(i + 1, opt.lines[i] ? PcLine{&line_ops, &tp_line[i]} : PcLine{nullptr, nullptr});
    }
    pc_boot();
    pc_add_device(PcDeviceHooks{h_pump, nullptr, nullptr, nullptr, h_next_due});
}

void tp_advance(uint64_t us) {
    tp_clock += us;
    pc_timer_sync();
}

void tp_key(uint16_t key_word) {
    key_steps.push_back(KeyStep{"", {key_word}});
    run_key_steps();
}

void tp_keys(const std::string& ascii) {
    KeyStep s;
    for (unsigned char c : ascii) s.keys.push_back(c == 13 ? (uint16_t)TP_ENTER : (uint16_t)c);
    key_steps.push_back(s);
    run_key_steps();
}

void tp_key_after(const std::string& after, uint16_t key_word) { key_steps.push_back(KeyStep{after, {key_word}}); }

void tp_keys_after(const std::string& after, const std::string& ascii) {
    KeyStep s{after, {}};
    for (unsigned char c : ascii) s.keys.push_back(c == 13 ? (uint16_t)TP_ENTER : (uint16_t)c);
    key_steps.push_back(s);
}

uint8_t tp_char(int row, int col) { return pc_peekb(video_seg(), (uint16_t)((row - 1) * 160 + (col - 1) * 2)); }
uint8_t tp_attr(int row, int col) { return pc_peekb(video_seg(), (uint16_t)((row - 1) * 160 + (col - 1) * 2 + 1)); }

std::string tp_row(int row) {
    std::string s(80, ' ');
    for (int c = 1; c <= 80; c++) s[c - 1] = (char)tp_char(row, c);
    return s;
}

std::string tp_screen() {
    std::string s;
    for (int r = 1; r <= 25; r++) {
        s += tp_row(r);
        if (r < 25) s += '\n';
    }
    return s;
}

int tp_cursor_row() { return pc_peekb(BDA_SEG, BDA_CURSOR_POS + 1) + 1; }
int tp_cursor_col() { return pc_peekb(BDA_SEG, BDA_CURSOR_POS) + 1; }

bool tp_mkdir(const std::string& path) {
    std::error_code ec;
    return std::filesystem::create_directory(path, ec) && !ec;
}

bool tp_remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

bool tp_write_file(const std::string& path, const std::string& bytes) {
    size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0) {
        std::error_code ec;
        std::filesystem::create_directories(path.substr(0, slash), ec);
        if (ec) return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string tp_read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

int tp_run(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const TpExit& e) {
        return e.code;
    }
    return 256;
}


std::string tp_last_wait_screen() {
    std::string scr;
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) scr += (char)(waited ? last_wait_cells[(r * 80 + c) * 2] : tp_char(r + 1, c + 1));
        if (r < 24) scr += '\n';
    }
    return scr;
}
