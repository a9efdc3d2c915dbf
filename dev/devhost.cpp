// Weak placeholder for the host's entry while host/ is being written.
#include <cstdio>
#include "host/host.h"
__attribute__((weak)) int host_main(int, char**) {
    std::fputs("qvbj: host not built yet\n", stderr);
    return 1;
}
