// Telnet receiver and sender for the caller's link: IAC commands never reach the door,
// option negotiation is answered without loops, and the caller's Enter becomes one CR.
#include "host/telnet.h"

#include <cstring>

// Receiver states.
enum : uint8_t {
    TN_DATA,    // plain data
    TN_IAC,     // after IAC
    TN_WILL,    // after IAC WILL: option follows
    TN_WONT,
    TN_DO,
    TN_DONT,
    TN_SB,      // inside IAC SB ... IAC SE
    TN_SB_IAC,  // IAC inside a subnegotiation
};

// Index of an option we speak, or -1.
static int tn_index(uint8_t opt) {
    switch (opt) {
    case TELNET_OPT_BINARY: return 0;
    case TELNET_OPT_ECHO: return 1;
    case TELNET_OPT_SGA: return 2;
    default: return -1;
    }
}

// The caller may turn on binary and suppress go-ahead on its side; it must not echo
// (we echo, and two echoing ends loop).
static bool tn_him_ok(int i) { return i == 0 || i == 2; }

static void tn_reply(Telnet* t, uint8_t verb, uint8_t opt) {
    if (t->reply_len + 3 > sizeof t->reply) return;  // a flood of requests: drop the answer
    t->reply[t->reply_len++] = TELNET_IAC;
    t->reply[t->reply_len++] = verb;
    t->reply[t->reply_len++] = opt;
}

void telnet_start(Telnet* t) {
    std::memset(t, 0, sizeof *t);
    t->state = TN_DATA;
    static const uint8_t asks[][2] = {
        {TELNET_WILL, TELNET_OPT_ECHO}, {TELNET_WILL, TELNET_OPT_SGA}, {TELNET_DO, TELNET_OPT_SGA},
        {TELNET_WILL, TELNET_OPT_BINARY}, {TELNET_DO, TELNET_OPT_BINARY},
    };
    for (const auto& a : asks) {
        int i = tn_index(a[1]);
        if (a[0] == TELNET_WILL) t->us[i] = TELNET_Q_WANTYES;
        else t->him[i] = TELNET_Q_WANTYES;
        tn_reply(t, a[0], a[1]);
    }
}

void telnet_assume(Telnet* t) {
    telnet_start(t);
    t->reply_len = 0;
    for (int i = 0; i < TELNET_OPTS; i++) {
        if (t->us[i] == TELNET_Q_WANTYES) t->us[i] = TELNET_Q_YES;
        if (t->him[i] == TELNET_Q_WANTYES) t->him[i] = TELNET_Q_YES;
    }
}

// WILL/WONT from the caller (about its side) or DO/DONT (about ours): one step of the
// RFC 1143 state machine. `yes` is WILL or DO; `ok` whether we agree to the option.
static void tn_negotiate(uint8_t* q, bool yes, bool ok, uint8_t agree, uint8_t refuse, uint8_t opt,
                         Telnet* t) {
    if (yes) {
        switch (*q) {
        case TELNET_Q_NO:
            if (ok) { *q = TELNET_Q_YES; tn_reply(t, agree, opt); }
            else tn_reply(t, refuse, opt);
            break;
        case TELNET_Q_YES: break;
        case TELNET_Q_WANTNO: *q = TELNET_Q_NO; break;  // it answered our refusal with yes
        case TELNET_Q_WANTYES: *q = TELNET_Q_YES; break;
        }
    } else {
        switch (*q) {
        case TELNET_Q_NO: break;
        case TELNET_Q_YES: *q = TELNET_Q_NO; tn_reply(t, refuse, opt); break;
        case TELNET_Q_WANTNO:
        case TELNET_Q_WANTYES: *q = TELNET_Q_NO; break;
        }
    }
}

static void tn_option(Telnet* t, uint8_t verb, uint8_t opt) {
    int i = tn_index(opt);
    bool him_side = verb == TN_WILL || verb == TN_WONT;
    bool yes = verb == TN_WILL || verb == TN_DO;
    if (i < 0) {
        // Options we do not speak are refused; their "no" needs no answer.
        if (yes) tn_reply(t, him_side ? TELNET_DONT : TELNET_WONT, opt);
        return;
    }
    if (him_side) tn_negotiate(&t->him[i], yes, tn_him_ok(i), TELNET_DO, TELNET_DONT, opt, t);
    else tn_negotiate(&t->us[i], yes, true, TELNET_WILL, TELNET_WONT, opt, t);
}

// The byte after IAC, outside or at the end of a subnegotiation.
static void tn_command(Telnet* t, uint8_t b) {
    switch (b) {
    case TELNET_WILL: t->state = TN_WILL; break;
    case TELNET_WONT: t->state = TN_WONT; break;
    case TELNET_DO: t->state = TN_DO; break;
    case TELNET_DONT: t->state = TN_DONT; break;
    case TELNET_SB: t->state = TN_SB; t->sb_len = 0; break;
    default: t->state = TN_DATA; break;  // NOP, GA, AYT, BRK, IP, ... and stray bytes: dropped
    }
}

size_t telnet_rx(Telnet* t, const uint8_t* in, size_t n, uint8_t* out) {
    size_t o = 0;
    for (size_t k = 0; k < n; k++) {
        uint8_t b = in[k];
        switch (t->state) {
        case TN_DATA:
            if (b == TELNET_IAC) { t->state = TN_IAC; continue; }
            break;
        case TN_IAC:
            if (b == TELNET_IAC) { t->state = TN_DATA; break; }  // escaped 255: data
            tn_command(t, b);
            continue;
        case TN_WILL:
        case TN_WONT:
        case TN_DO:
        case TN_DONT:
            tn_option(t, t->state, b);
            t->state = TN_DATA;
            continue;
        case TN_SB:
            if (b == TELNET_IAC) t->state = TN_SB_IAC;
            else if (++t->sb_len >= TELNET_SB_MAX) t->state = TN_DATA;  // never ended: give up
            continue;
        case TN_SB_IAC:
            if (b == TELNET_SE) t->state = TN_DATA;
            else if (b == TELNET_IAC)  // escaped 255 inside it, counted towards the bound
                t->state = ++t->sb_len >= TELNET_SB_MAX ? TN_DATA : TN_SB;
            else tn_command(t, b);  // a command without SE ends the subnegotiation
            continue;
        }
        if (telnet_enter_tail(&t->cr, b)) continue;
        out[o++] = b;
    }
    return o;
}

size_t telnet_tx(const Telnet* t, const uint8_t* in, size_t n, uint8_t* out, size_t out_size,
                 size_t* taken) {
    bool binary = t->us[0] == TELNET_Q_YES;
    size_t o = 0, k = 0;
    for (; k < n && o + 2 <= out_size; k++) {
        uint8_t b = in[k];
        out[o++] = b;
        if (b == TELNET_IAC) out[o++] = TELNET_IAC;
        else if (b == '\r' && !binary) out[o++] = 0;  // NVT: a bare CR is CR NUL
    }
    *taken = k;
    return o;
}

bool telnet_us(const Telnet* t, int opt) {
    int i = tn_index((uint8_t)opt);
    return i >= 0 && t->us[i] == TELNET_Q_YES;
}

bool telnet_him(const Telnet* t, int opt) {
    int i = tn_index((uint8_t)opt);
    return i >= 0 && t->him[i] == TELNET_Q_YES;
}
