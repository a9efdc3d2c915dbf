// The machine's clock and idle wait on Windows. Machine time is the performance counter
// since boot times the clock speed; the idle wait is one WaitForMultipleObjects over every
// device's handle (a socket's event, the console's input) and the wake event, for no longer
// than the machine's next deadline.
#include "host/clock.h"

#include "pc/pc.h"
#include "winhost/winhost.h"

namespace {
LARGE_INTEGER origin, freq;
double clock_speed = 1.0;

enum { SLOT_MAX = 24 };
HANDLE slots[SLOT_MAX];
}  // namespace

int winhost_wait_slot(HANDLE h) {
    for (int i = 0; i < SLOT_MAX; i++)
        if (!slots[i]) {
            slots[i] = h;
            return i;
        }
    return -1;
}

void winhost_wait_drop(int slot) {
    if (slot >= 0 && slot < SLOT_MAX) slots[slot] = nullptr;
}

HANDLE winhost_wait_handle(int slot) { return slot >= 0 && slot < SLOT_MAX ? slots[slot] : nullptr; }

HANDLE winhost_wake_event(void) {
    static HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return ev;
}

void host_clock_start(double speed) {
    clock_speed = speed >= 1 ? speed : 1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&origin);
}

uint64_t host_clock_us(void) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    double us = (double)(now.QuadPart - origin.QuadPart) * 1e6 / (double)freq.QuadPart;
    return (uint64_t)(us * clock_speed);
}

long host_local_time_of_day(void) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return t.wHour * 3600L + t.wMinute * 60L + t.wSecond;
}

void host_wait(uint64_t timeout_us) {
    HANDLE hs[SLOT_MAX + 1];
    DWORD n = 0;
    hs[n++] = winhost_wake_event();
    for (int i = 0; i < pc_device_count() && n < SLOT_MAX + 1; i++) {
        const PcDeviceHooks* d = pc_device(i);
        HANDLE h = winhost_wait_handle(d->poll_fd ? d->poll_fd(d->dev) : -1);
        bool seen = !h;
        for (DWORD j = 0; j < n && !seen; j++) seen = hs[j] == h;
        if (!seen) hs[n++] = h;
    }
    // Rounded up: a wait that ends a little early only comes back to wait again.
    uint64_t wall_us = (uint64_t)((double)timeout_us / clock_speed);
    uint64_t ms = (wall_us + 999) / 1000;
    WaitForMultipleObjects(n, hs, FALSE, ms >= INFINITE ? INFINITE - 1 : (DWORD)ms);
}
