// What the sysop's shell is handed: the environment without settings naming inherited
// descriptors, and no descriptor above 2.
#include "host/shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

TEST(HostShell, EnvironmentLosesOnlyTheSettingsThatNameADescriptor) {
    const struct {
        const char* var;
        bool kept;
    } cases[] = {
        {"DOORPC_COM1=fd:3", false},          {"DOORPC_COM4=FD:17,telnet", false},
        {"DOORPC_COM2=listen:2323", true},    {"DOORPC_COM1=stdio", true},
        {"DOORPC_COM5=fd:3", true},           {"DOORPC_COM1X=fd:3", true},
        {"DOORPC_CONSOLE=/dev/pts/3", true},  {"HOME=/home/sysop", true},
        {"FD=fd:3", true},                    {"DOORPC_COM1=", true},
    };
    std::vector<char*> env;
    for (const auto& c : cases) env.push_back(const_cast<char*>(c.var));
    env.push_back(nullptr);
    std::vector<char*> out = host_shell_environment(env.data());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), nullptr);
    size_t at = 0;
    for (const auto& c : cases) {
        bool kept = at + 1 < out.size() && std::string(out[at]) == c.var;
        EXPECT_EQ(kept, c.kept) << c.var;
        if (kept) at++;
    }
    EXPECT_EQ(at + 1, out.size());
}

TEST(HostShell, ChildKeepsOnlyStandardDescriptors) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);  // without close-on-exec, as a BBS hands a socket over
    int extra = open("/dev/null", O_RDONLY);
    ASSERT_GT(extra, 2);
    int limit = host_fd_limit();
    EXPECT_GT(limit, extra);
    pid_t pid = fork();
    if (pid == 0) {
        host_close_above_stderr(limit);
        bool any = false;
        for (int fd = 3; fd < 1024; fd++) any = any || fcntl(fd, F_GETFD) >= 0;
        _exit(any ? 1 : fcntl(0, F_GETFD) >= 0 || fcntl(2, F_GETFD) >= 0 ? 0 : 2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    close(p[0]);
    close(p[1]);
    close(extra);
}
