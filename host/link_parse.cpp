// The caller's links: parsing a DOORPC_COMn value (stdio, fd:, tcp:, listen:, tty:, none,
// with ,telnet or ,telnet=passive and ,irq=N) into a HostLinkSpec.
#include <cstdio>
#include <cstring>

#include "host/link.h"

static const char link_accepted[] =
    "expected stdio, fd:N, tcp:HOST:PORT, listen:[ADDR:]PORT, tty:PATH or none, "
    "optionally followed by ,telnet (or ,telnet=passive) and ,irq=N (N 1-15)";

// ---------------------------------------------------------------------------------------
// Parsing.
// ---------------------------------------------------------------------------------------

// A decimal number of 1 to 9 digits, nothing else; -1 when it is not one.
static long link_number(const char* s, size_t len) {
    if (len == 0 || len > 9) return -1;
    long v = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Splits HOST:PORT at the last colon; a host may be an IPv6 address in brackets (or, since
// the port is always last, a bare one). An empty host is allowed only when `host_optional`.
static bool link_host_port(const char* s, size_t len, bool host_optional, long min_port,
                           HostLinkSpec* conf) {
    const char* colon = nullptr;
    for (size_t i = 0; i < len; i++)
        if (s[i] == ':') colon = s + i;
    const char* port = s;
    size_t host_len = 0;
    if (colon) {
        port = colon + 1;
        host_len = (size_t)(colon - s);
    } else if (!host_optional) {
        return false;
    }
    size_t port_len = len - (size_t)(port - s);
    long p = link_number(port, port_len);
    if (p < min_port || p > 65535) return false;
    const char* host = s;
    if (host_len >= 2 && host[0] == '[' && host[host_len - 1] == ']') {
        host++;
        host_len -= 2;
    } else if (colon && memchr(host, '[', host_len)) {
        return false;
    }
    if (host_len == 0 && (colon || !host_optional)) return false;  // "tcp::23", "listen::23"
    if (host_len >= HostLinkSpec::HOST_MAX || port_len >= sizeof conf->port) return false;
    conf->host.assign(host, host_len);
    memcpy(conf->port, port, port_len);
    conf->port[port_len] = 0;
    return true;
}

static bool link_prefix(const char* s, size_t len, const char* word) {
    size_t n = strlen(word);
    return len >= n && strncasecmp(s, word, n) == 0;
}

bool host_link_parse(const char* value, HostLinkSpec* conf, char* err, size_t err_size) {
    HostLinkSpec r;
    if (!value) value = "";
    const char* comma = strchr(value, ',');
    size_t len = comma ? (size_t)(comma - value) : strlen(value);
    bool ok = true;
    if (len == 5 && strncasecmp(value, "stdio", 5) == 0) {
        r.kind = HostLinkSpec::STDIO;
    } else if (len == 4 && strncasecmp(value, "none", 4) == 0) {
        r.kind = HostLinkSpec::NONE;
    } else if (link_prefix(value, len, "fd:")) {
        r.kind = HostLinkSpec::FD;
        long fd = link_number(value + 3, len - 3);
        ok = fd >= 0;
        r.fd = (int)fd;
    } else if (link_prefix(value, len, "tcp:")) {
        r.kind = HostLinkSpec::TCP;
        ok = link_host_port(value + 4, len - 4, false, 1, &r);
    } else if (link_prefix(value, len, "listen:")) {
        r.kind = HostLinkSpec::LISTEN;
        // Port 0 lets the kernel choose (tests learn it with host_link_listen_port).
        ok = link_host_port(value + 7, len - 7, true, 0, &r);
    } else if (link_prefix(value, len, "tty:")) {
        r.kind = HostLinkSpec::TTY;
        ok = len > 4 && len - 4 < HostLinkSpec::PATH_MAX_LEN;
        if (ok) r.path.assign(value + 4, len - 4);
    } else {
        ok = false;
    }
    while (ok && comma) {
        const char* opt = comma + 1;
        comma = strchr(opt, ',');
        size_t olen = comma ? (size_t)(comma - opt) : strlen(opt);
        if (olen == 6 && strncasecmp(opt, "telnet", 6) == 0) {
            r.telnet = true;
        } else if (olen == 14 && strncasecmp(opt, "telnet=passive", 14) == 0) {
            r.telnet = r.telnet_passive = true;
        } else if (link_prefix(opt, olen, "irq=")) {
            long irq = link_number(opt + 4, olen - 4);
            ok = irq >= 1 && irq <= 15;
            r.irq = (int)irq;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        if (err_size) std::snprintf(err, err_size, "%s", link_accepted);
        return false;
    }
    *conf = r;
    return true;
}
