// The system's random numbers for the machine's random source (int E6h AH=04h): the
// system-preferred generator of Windows' cryptography API.
#include "winhost/winhost.h"

#include <bcrypt.h>

#include <cstdint>
#include <cstdio>

bool winhost_random_bytes(void* buf, size_t n) {
    uint8_t* p = (uint8_t*)buf;
    while (n > 0) {
        ULONG k = n > 0x10000 ? 0x10000 : (ULONG)n;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, k, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += k;
        n -= k;
    }
    return true;
}

bool winhost_random_open(char* err, size_t err_size) {
    uint8_t probe[16];
    if (winhost_random_bytes(probe, sizeof probe)) return true;
    std::snprintf(err, err_size, "no random numbers for the cards: BCryptGenRandom failed");
    return false;
}
