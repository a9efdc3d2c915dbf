// Fuzz target: the game's files: qvbjcfg.dat, USERFILE.NDX, MAXLIMIT.DAT and the account
// file, cut from one input at 0x00 0x00 separators, read as the game reads them at start,
// then as qvbj-bank reads them (check, list, show) through the same reader.
#include "bank/tool.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_reset();
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string part[4];
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        size_t cut = i < 3 ? in.find(std::string("\0\0", 2), at) : std::string::npos;
        part[i] = in.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
        at = cut == std::string::npos ? in.size() : cut + 2;
    }
    // A configuration that points at the scratch folder unless the input says otherwise.
    std::string cfg = part[0].empty() ? "C:\\\r\nC:\\\r\n25\r\n1\r\n" : part[0];
    fuzz_write("qvbjcfg.dat", reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size());
    fuzz_write("USERFILE.NDX", reinterpret_cast<const uint8_t*>(part[1].data()), part[1].size());
    fuzz_write("MAXLIMIT.DAT", reinterpret_cast<const uint8_t*>(part[2].data()), part[2].size());
    for (int acct : {0, 1, 17, 255})
        fuzz_write(std::to_string(acct) + ".dat", reinterpret_cast<const uint8_t*>(part[3].data()), part[3].size());
    std::strcpy(door_info.user_name, size % 3 ? "John Smith" : "JOHN SMITH ");
    tp_run([] {
        game_read_config();
        if (game_find_account()) game_read_account();
    });
    // Numbers beyond 16 bits are never taken wrapped.
    if (game.config.min_bet < 1 || (game.balance < 0 && game.account_state == GAME_ACCOUNT_OUT_OF_RANGE)) std::abort();
    static FILE* sink = std::fopen("/dev/null", "w");
    bank_out = bank_err = sink;
    const char* commands[][3] = {{"qvbj-bank", "check"}, {"qvbj-bank", "list", "--json"}, {"qvbj-bank", "show", "John Smith"}};
    for (auto& c : commands) {
        char* argv[3] = {const_cast<char*>(c[0]), const_cast<char*>(c[1]), const_cast<char*>(c[2])};
        tp_run([&] { bank_tool(c[2] ? 3 : 2, argv); });
    }
    if (std::strlen(game.config.index_dir) > GAME_DIR_MAX || std::strlen(game.config.bank_dir) > GAME_DIR_MAX ||
        std::strlen(game.account_path) > GAME_DIR_MAX || game.config.min_bet == 0)
        std::abort();
    return 0;
}
