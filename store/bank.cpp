// The store's small shared pieces: the upper-case copy of a name by which the door matches
// a caller and the tool a holder.
#include "store/bank.h"

#include <cstddef>

namespace {
enum { UPCASE_SIZE = 50 };  // the upper-case copy of a name: 49 characters and its NUL
}  // namespace

void game_upcase(const char* source, char* target) {
    size_t i = 0;
    for (; source[i] && i < UPCASE_SIZE - 1; i++) {
        char c = source[i];
        target[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    target[i] = 0;
}
