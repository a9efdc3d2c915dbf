// The machine's settings as the Windows host reads them: with no drive named, the PC's
// drives are Windows' own, and the door starts in the folder the BBS started it in.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/settings.h"
#include "pc/dos.h"
#include "pc/pc.h"

extern char** environ;

namespace {
void clear_doorpc_env() {
    std::vector<std::string> names;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "DOORPC_", 7) == 0) names.emplace_back(*e, std::strchr(*e, '=') - *e);
    for (const std::string& n : names) _putenv_s(n.c_str(), "");
}

std::string cwd() {
    char buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    return std::string(buf, n);
}

TEST(WinSettings, UnnamedDrivesAreWindowsOwn) {
    clear_doorpc_env();
    HostSettings hs;
    PcConfig cfg;
    char err[256] = "";
    ASSERT_TRUE(host_settings_read(&hs, &cfg, err, sizeof err)) << err;
    PcConfig saved = pc_config;
    pc_config = cfg;
    dos_drives_init();
    std::string here = cwd();
    char host[PC_PATH_MAX];
    struct Case {
        const char* dos;
        std::string host;
    } cases[] = {
        {"NODE1.CFG", here + (here.back() == '\\' ? "" : "\\") + "NODE1.CFG"},
        {"C:\\NEWFILE.DAT", "C:\\NEWFILE.DAT"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(pc_dos_to_host(c.dos, host, sizeof host, true)) << c.dos;
        EXPECT_STREQ(host, c.host.c_str()) << c.dos;
    }
    EXPECT_EQ(dos_current_drive(), (here[0] | 0x20) - 'a') << here;
    pc_config = saved;
    dos_drives_init();
}
}  // namespace
