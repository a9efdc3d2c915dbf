// The least work a tool can do to read a whole time bank: the index read once, each line
// split at its separators, and each account file opened once and its number read. The
// bank tools' figures are set beside this program's on the same files.
//   bank_pass INDEX FOLDER SUFFIX   (SUFFIX as the account files are named: .DAT or .dat)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bank_pass INDEX FOLDER SUFFIX\n");
        return 2;
    }
    FILE* ix = std::fopen(argv[1], "rb");
    if (!ix) {
        std::perror(argv[1]);
        return 1;
    }
    std::string folder = argv[2], suffix = argv[3];
    char line[512];
    long holders = 0, files = 0, minutes = 0;
    while (std::fgets(line, sizeof line, ix)) {
        // Field 4 (the account number) follows the third separator, byte 179.
        char* p = line;
        for (int i = 0; i < 3 && p; i++) {
            p = std::strchr(p, '\xb3');
            if (p) p++;
        }
        if (!p) continue;
        holders++;
        std::string path = folder + "/" + std::to_string(std::atoi(p)) + suffix;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char num[32];
        ssize_t n = read(fd, num, sizeof num - 1);
        close(fd);
        if (n <= 0) continue;
        num[n] = 0;
        files++;
        minutes += std::atol(num);
    }
    std::fclose(ix);
    std::printf("%ld holders, %ld account files, %ld minutes\n", holders, files, minutes);
    return 0;
}
