// Tests of qvbj-bank's commands on scratch banks: what check names in broken index lines,
// names and numbers twice, the limit and the 16-bit bounds, the index kept byte for byte
// by open and close, a failing write, and an account another program holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bank/tool.h"
#include "tests/testpc.h"

namespace {
const std::string SEP = "\xb3";

std::string line(const std::string& name, const std::string& number) {
    return name + SEP + "555-0100" + SEP + "1 Quay Street" + SEP + number + SEP + "12/01/26" + SEP + "\r\n";
}

struct BankTool : ::testing::Test {
    std::string dir, old_cwd;
    std::string out, err;
    PcSyscalls saved_sys = pc_sys;

    void SetUp() override {
        char tmpl[] = "/tmp/qvbj-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(chdir(dir.c_str()), 0);
        tp_boot(TpOptions{.drive_c = dir});
        put("qvbjcfg.dat", "C:\\BANK\\\r\nC:\\BANK\\\r\n25\r\n1\r\n");
    }
    void TearDown() override {
        pc_sys = saved_sys;
        bank_out = bank_err = nullptr;
        if (chdir(old_cwd.c_str()) != 0) std::abort();
        if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::abort();
    }
    void put(const std::string& rel, const std::string& bytes) { ASSERT_TRUE(tp_write_file(dir + "/" + rel, bytes)); }
    std::string get(const std::string& rel) { return tp_read_file(dir + "/" + rel); }

    // Runs one command line; out and err receive what it printed.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "qvbj-bank");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        char *o = nullptr, *e = nullptr;
        size_t ol = 0, el = 0;
        bank_out = open_memstream(&o, &ol);
        bank_err = open_memstream(&e, &el);
        int rc = bank_tool((int)argv.size(), argv.data());
        std::fclose(bank_out);
        std::fclose(bank_err);
        bank_out = bank_err = nullptr;
        out.assign(o, ol);
        err.assign(e, el);
        std::free(o);
        std::free(e);
        return rc;
    }
};

TEST_F(BankTool, CheckNamesEveryBrokenLineAndSaysASoundBankIsSound) {
    struct Case {
        const char* name;
        std::string line;
        const char* says;
    } cases[] = {
        {"no separator", "JOHN SMITH\r\n", "line 2: the line has no separator (byte 179)"},
        {"four fields", "JOHN SMITH" + SEP + "a" + SEP + "b" + SEP + "5" + SEP + "\r\n", "line 2: the line has fewer than five fields"},
        {"empty name", SEP + "a" + SEP + "b" + SEP + "5" + SEP + "c" + SEP + "\r\n", "line 2: field 1 (the name) is empty"},
        {"empty field 3", "JOHN SMITH" + SEP + "a" + SEP + SEP + "5" + SEP + "c" + SEP + "\r\n", "line 2: field 3 is empty"},
        {"no number", line("JOHN SMITH", "abc"), "line 2: field 4 holds no account number"},
        {"number beyond 16 bits", line("JOHN SMITH", "70000"), "line 2: the account number in field 4 is out of range"},
        {"name of 41", line(std::string(41, 'Q'), "5"), "line 2: the name is longer than 40 characters"},
        {"NUL", std::string("JOHN\0SMITH", 10) + SEP + "a" + SEP + "b" + SEP + "5" + SEP + "c" + SEP + "\r\n",
         "line 2: the line holds a NUL byte"},
        {"too long", line("JOHN SMITH", "5").substr(0, 40) + std::string(300, 'x') + "\r\n",
         "line 2: the line is longer than 255 characters"},
        {"same name in another case", line("mary jones", "6"), "line 2: mary jones is on line 1 already"},
        {"same account number", line("JOHN SMITH", "23"), "line 2: account 23 is on line 1 already"},
    };
    put("BANK/23.dat", "40\r\n");
    put("BANK/6.dat", "40\r\n");
    put("BANK/5.dat", "40\r\n");
    put("BANK/USERFILE.NDX", line("Mary Jones", "23"));
    EXPECT_EQ(run({"check"}), 0) << out << err;
    EXPECT_EQ(out, "the bank is sound\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("BANK/USERFILE.NDX", line("Mary Jones", "23") + c.line);
        EXPECT_EQ(run({"check"}), 1);
        EXPECT_NE(out.find(dir + "/BANK/USERFILE.NDX " + c.says), std::string::npos) << out;
    }
    // The account files and the limit.
    put("BANK/USERFILE.NDX", line("Mary Jones", "23") + line("John Smith", "17") + line("Ted Baker", "5"));
    put("BANK/5.dat", "70000\r\n");
    put("BANK/MAXLIMIT.DAT", "30\r\n");
    EXPECT_EQ(run({"check"}), 1);
    EXPECT_NE(out.find("the account file of Mary Jones holds 40, above the limit 30 (" + dir + "/BANK/23.dat)"), std::string::npos) << out;
    EXPECT_NE(out.find("the account file of John Smith is missing (" + dir + "/BANK/17.dat)"), std::string::npos) << out;
    EXPECT_NE(out.find("the account file of Ted Baker holds 70000, out of range"), std::string::npos) << out;
    put("qvbjcfg.dat", "C:\\BANK\r\nC:\\BANK\\\r\n25\r\n1\r\n");
    EXPECT_EQ(run({"check"}), 1);
    EXPECT_NE(out.find("qvbjcfg.dat line 1: folder `C:\\BANK` has no trailing backslash"), std::string::npos) << out;
}

TEST_F(BankTool, OpenAndCloseKeepEveryOtherByteOfTheIndex) {
    const std::string keep = line("Mary Jones", "23") + "a line the door cannot read\r\n" + line("Ted Baker", "5") +
                             std::string(300, 'z') + "\r\n";
    put("BANK/USERFILE.NDX", keep);
    put("BANK/24.dat", "9\r\n");  // left over: the number is not free
    EXPECT_EQ(run({"open", "--phone", "555-0199", "--address", "2 Mill Lane", "--field5", "12/24/26", "John Smith", "120"}), 0)
        << err;
    EXPECT_EQ(get("BANK/USERFILE.NDX"), keep + "John Smith" + SEP + "555-0199" + SEP + "2 Mill Lane" + SEP + "25" + SEP +
                                            "12/24/26" + SEP + "\r\n");
    EXPECT_EQ(get("BANK/25.dat"), "120\r\n");
    EXPECT_EQ(run({"show", "JOHN SMITH"}), 0);
    EXPECT_NE(out.find("balance: 120"), std::string::npos);
    // Names are matched as the door matches them.
    EXPECT_EQ(run({"open", "john SMITH"}), 1);
    EXPECT_NE(err.find("is in the index already"), std::string::npos);
    for (const char* bad : {"", "A\xb3" "B", "tab\there", "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run({"open", bad}), 1);
    }
    EXPECT_EQ(run({"close", "mary jones"}), 0) << err;
    EXPECT_EQ(get("BANK/USERFILE.NDX").find("Mary Jones"), std::string::npos);
    EXPECT_EQ(get("BANK/USERFILE.NDX").substr(0, 29), "a line the door cannot read\r\n");
    EXPECT_EQ(get("BANK/23.dat"), "<missing>");
    EXPECT_EQ(run({"close", "Nobody"}), 1);
}

TEST_F(BankTool, BalancesStayWithinTheLimitAndSixteenBits) {
    put("BANK/USERFILE.NDX", line("Mary Jones", "23") + line("John Smith", "17") + line("Ted Baker", "5"));
    put("BANK/23.dat", "40\r\n");
    put("BANK/17.dat", "95\r\n");
    put("BANK/5.dat", "70000\r\n");
    put("BANK/MAXLIMIT.DAT", "100\r\n");
    EXPECT_EQ(run({"add", "John Smith", "+20"}), 0);
    EXPECT_EQ(get("BANK/17.dat"), "100\r\n");
    EXPECT_EQ(run({"add", "John Smith", "-150"}), 0);
    EXPECT_EQ(get("BANK/17.dat"), "0\r\n");
    EXPECT_EQ(run({"add", "John Smith", "20"}), 1) << "a deposit says its sign";
    EXPECT_EQ(run({"set", "John Smith", "101"}), 1);
    EXPECT_EQ(run({"set", "John Smith", "65537"}), 1);
    EXPECT_EQ(get("BANK/17.dat"), "0\r\n");
    EXPECT_EQ(run({"add", "Ted Baker", "+1"}), 1) << "a balance beyond 16 bits is not changed by adding";
    EXPECT_EQ(get("BANK/5.dat"), "70000\r\n");
    EXPECT_EQ(run({"add", "--all", "70"}), 1) << "one holder could not be changed";
    EXPECT_EQ(get("BANK/23.dat"), "100\r\n");
    EXPECT_EQ(get("BANK/17.dat"), "70\r\n");
    EXPECT_EQ(run({"limit", "70000"}), 1);
    EXPECT_EQ(run({"limit", "0"}), 0);
    EXPECT_EQ(run({"set", "Ted Baker", "32767"}), 0);
    EXPECT_EQ(run({"add", "Ted Baker", "+5"}), 0);
    EXPECT_EQ(get("BANK/5.dat"), "32767\r\n") << "never beyond what the door can hold";
    EXPECT_EQ(run({"list", "--json"}), 0);
    EXPECT_EQ(out, "{\"limit\":0,\"holders\":[{\"name\":\"Mary Jones\",\"account\":23,\"balance\":100},{\"name\":\"John "
                   "Smith\",\"account\":17,\"balance\":70},{\"name\":\"Ted Baker\",\"account\":5,\"balance\":32767}]}\n");
}

long failing_write(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(BankTool, AFailedWriteChangesNothingAndSaysSo) {
    put("BANK/USERFILE.NDX", line("John Smith", "17"));
    put("BANK/17.dat", "95\r\n");
    pc_sys.write = failing_write;
    EXPECT_EQ(run({"set", "John Smith", "10"}), 1);
    EXPECT_NE(err.find("cannot write " + dir + "/BANK/17.dat: No space left on device"), std::string::npos) << err;
    EXPECT_EQ(run({"open", "Mary Jones", "5"}), 1);
    pc_sys = saved_sys;
    EXPECT_EQ(get("BANK/17.dat"), "95\r\n");
    EXPECT_EQ(get("BANK/USERFILE.NDX"), line("John Smith", "17"));
}

TEST_F(BankTool, AnAccountHeldElsewhereIsInUse) {
    put("BANK/USERFILE.NDX", line("John Smith", "17"));
    put("BANK/17.dat", "95\r\n");
    int go[2], held[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(held), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char c = pc_file_hold("C:\\BANK\\17.DAT", 0) >= 0 ? 'h' : 'x';
        (void)!write(held[1], &c, 1);
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    EXPECT_EQ(run({"--wait", "0", "add", "John Smith", "+5"}), 1);
    EXPECT_NE(err.find("John Smith is in use"), std::string::npos) << err;
    EXPECT_EQ(run({"--wait", "0", "close", "John Smith"}), 1);
    (void)!write(go[1], "q", 1);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(get("BANK/17.dat"), "95\r\n");
    EXPECT_EQ(run({"--wait", "0", "add", "John Smith", "+5"}), 0);
    EXPECT_EQ(get("BANK/17.dat"), "100\r\n");
}
}  // namespace
