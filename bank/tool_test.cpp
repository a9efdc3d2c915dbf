// Tests of qvbj-bank's commands on scratch banks: what check names in broken index lines,
// names and numbers twice, the limit and the 16-bit bounds, the index kept byte for byte
// by open and close, a failing write, and an account another program holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bank/tool.h"
#include "pc/pc.h"
#include "store/bank.h"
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
    EXPECT_NE(out.find("balance: 120 minutes\n"), std::string::npos);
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
    // What the limit is now is said as the file holds it.
    for (auto [given, said] : {std::pair<const char*, const char*>{"0300", "limit: 300\n"}, {"+20", "limit: 20\n"},
                               {"-0", "limit: none\n"}}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(run({"limit", given}), 0);
        EXPECT_EQ(out, said);
    }
    EXPECT_EQ(get("BANK/MAXLIMIT.DAT"), "0\r\n");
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

int failing_fsync(int) {
    errno = EIO;
    return -1;
}
int failing_rename(const char*, const char*) {
    errno = EIO;
    return -1;
}

// Every file of the scratch folder with its bytes, folders named with a slash.
std::string snapshot(const std::string& dir) {
    std::string cmd = "cd '" + dir + "' && find . -print | sort | while read f; do echo \"$f\"; [ -f \"$f\" ] && cat \"$f\"; done";
    std::string all;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
    if (p) pclose(p);
    return all;
}

// Whatever step of a safe write fails (the data, the sync, the rename), every command
// leaves every file as it was and says what failed.
TEST_F(BankTool, EveryCommandChangesNothingWhenTheDiskFails) {
    struct Failure {
        const char* name;
        void (*set)();
        const char* says;
    } failures[] = {
        {"disk full", [] { pc_sys.write = failing_write; }, "No space left on device"},
        {"sync fails", [] { pc_sys.fsync = failing_fsync; }, "Input/output error"},
        {"rename fails", [] { pc_sys.rename = failing_rename; }, "Input/output error"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"set", "John Smith", "10"}, {"add", "John Smith", "+5"}, {"add", "--all", "5"}, {"open", "Ann Lee", "5"},
        {"close", "Mary Jones"},     {"limit", "300"},            {"init", "--bank-dir", "C:\\NEW\\"},
    };
    for (const Failure& f : failures) {
        for (const std::vector<std::string>& args : commands) {
            if (args[0] == "init" && f.set == failures[2].set) continue;  // init renames nothing: it creates
            SCOPED_TRACE(std::string(f.name) + ": " + args[0] + " " + args[1]);
            put("BANK/USERFILE.NDX", line("John Smith", "17") + line("Mary Jones", "23"));
            put("BANK/17.dat", "95\r\n");
            put("BANK/23.dat", "40\r\n");
            put("BANK/MAXLIMIT.DAT", "500\r\n");
            if (args[0] == "init") unlink((dir + "/qvbjcfg.dat").c_str());
            else put("qvbjcfg.dat", "C:\\BANK\\\r\nC:\\BANK\\\r\n25\r\n1\r\n");
            std::system(("rm -rf '" + dir + "/NEW'").c_str());
            const std::string before = snapshot(dir);
            f.set();
            int rc = run(args);
            pc_sys = saved_sys;
            EXPECT_EQ(rc, 1) << out;
            EXPECT_NE(err.find(f.says), std::string::npos) << err;
            std::string after = snapshot(dir);
            if (args[0] == "init") {  // the folder it made stays, empty
                EXPECT_EQ(get("NEW/USERFILE.NDX"), "<missing>");
                std::system(("rmdir '" + dir + "/NEW'").c_str());
                after = snapshot(dir);
            }
            EXPECT_EQ(after, before) << out;
        }
    }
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

// A change that waits for an account applies to the holder it was asked for: when, during
// the wait, the holder was closed and the number given to another (or the file removed),
// nothing is changed, and add --all names the holder that went without failing for it.
TEST_F(BankTool, AChangeThatWaitedNeverLandsOnAnotherHoldersAccount) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool renumber;      // meanwhile: Ann Lee's line becomes Bob Ray's (with 17); else it goes, with 17.dat
        int rc;
        const char* says;   // on stderr for a refusal, on stdout for add --all
        std::string after;  // 17.dat afterwards
    } cases[] = {
        {"set, number given to another", {"--wait", "10", "set", "Ann Lee", "50"}, true, 1,
         "Ann Lee was closed while the change waited for the account; nothing was changed", "7\r\n"},
        {"add, number given to another", {"--wait", "10", "add", "Ann Lee", "+5"}, true, 1,
         "Ann Lee was closed while the change waited for the account; nothing was changed", "7\r\n"},
        {"add, closed", {"--wait", "10", "add", "Ann Lee", "+5"}, false, 1,
         "Ann Lee was closed while the change waited for the account; nothing was changed", "<missing>"},
        {"add --all, closed", {"--wait", "10", "add", "--all", "5"}, false, 0,
         "Ann Lee was closed while the change waited for the account: nothing to add", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("BANK/USERFILE.NDX", line("Mary Jones", "16") + line("Ann Lee", "17"));
        put("BANK/16.dat", "40\r\n");
        put("BANK/17.dat", "95\r\n");
        int go[2], held[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(held), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // Another program holds Ann Lee's account, and while the change waits for it,
            // Ann Lee is closed (and her number given to Bob Ray, whose new file it still
            // holds: a replace moves the hold along).
            close(go[1]);
            int h = pc_file_hold("C:\\BANK\\17.DAT", 0);
            char ch = h >= 0 ? 'h' : 'x';
            (void)!write(held[1], &ch, 1);
            (void)!read(go[0], &ch, 1);
            std::string ndx = line("Mary Jones", "16") + (c.renumber ? line("Bob Ray", "17") : "");
            bool ok = pc_file_replace("C:\\BANK\\USERFILE.NDX", ndx.data(), ndx.size()) &&
                      (c.renumber ? pc_file_replace("C:\\BANK\\17.DAT", "7\r\n", 3)
                                  : unlink((dir + "/BANK/17.dat").c_str()) == 0);
            usleep(200 * 1000);
            _exit(ok ? 0 : 1);
        }
        close(go[0]);
        char ch = 0;
        ASSERT_EQ(read(held[0], &ch, 1), 1);
        ASSERT_EQ(ch, 'h');
        // The command reads the index, then waits for the account; the index changes then.
        std::thread meanwhile([&] {
            usleep(300 * 1000);
            (void)!write(go[1], "g", 1);
        });
        int rc = run(c.args);
        meanwhile.join();
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_EQ(WEXITSTATUS(status), 0);
        close(go[1]);
        close(held[0]);
        close(held[1]);
        EXPECT_EQ(rc, c.rc) << out << err;
        EXPECT_NE((c.rc ? err : out).find(c.says), std::string::npos) << out << err;
        EXPECT_EQ(get("BANK/17.dat"), c.after);
        EXPECT_EQ(get("BANK/16.dat"), c.args[2] == "add" && c.args[3] == "--all" ? "45\r\n" : "40\r\n");
    }
    // A holder still in the index whose file is missing is told as that.
    put("BANK/USERFILE.NDX", line("Ann Lee", "17"));
    for (std::vector<std::string> args : {std::vector<std::string>{"add", "Ann Lee", "+5"}, {"set", "Ann Lee", "5"}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run(args), 1);
        EXPECT_NE(err.find("the account file of Ann Lee is missing; nothing was changed (" + dir + "/BANK/17.dat)"),
                  std::string::npos) << err;
        EXPECT_EQ(get("BANK/17.dat"), "<missing>");
    }
}
}  // namespace

namespace {
// The index's holders as the door reads them: each well-formed line's name and number.
std::vector<std::pair<std::string, int>> door_reads(const char* index) {
    std::vector<std::pair<std::string, int>> got;
    BankIndex ix;
    if (!bank_index_open(&ix, index)) return got;
    BankEntry e;
    while (bank_index_next(&ix, &e))
        if (!e.why) got.push_back({bank_field(e, 0), (int)e.account.value});
    bank_index_close(&ix);
    return got;
}

TEST_F(BankTool, OpenAppendsInTheIndexsOwnLineEndsBeforeAnEndOfFileMark) {
    const std::string s = SEP;
    auto bare = [&](const std::string& name, const std::string& number) {
        return name + s + "555-0100" + s + "1 Quay Street" + s + number + s + "12/01/26" + s;
    };
    const std::string mary = bare("Mary Jones", "23"), ted = bare("Ted Baker", "5");
    auto ann_as = [&](const char* number) {
        std::string l = bare("Ann Lee", number);
        return l.replace(l.find("555-0100"), 8, "-");
    };
    const std::string ann = ann_as("24");
    struct Case {
        const char* name;
        std::string before, after;  // the index before and after `open "Ann Lee"`
    } cases[] = {
        {"CR LF", mary + "\r\n" + ted + "\r\n", mary + "\r\n" + ted + "\r\n" + ann + "\r\n"},
        {"LF", mary + "\n" + ted + "\n", mary + "\n" + ted + "\n" + ann + "\n"},
        {"CR only", mary + "\r" + ted + "\r", mary + "\r" + ted + "\r" + ann + "\r"},
        {"CR only, last line open", mary + "\r" + ted, mary + "\r" + ted + "\r" + ann + "\r"},
        {"LF, last line open", mary + "\n" + ted, mary + "\n" + ted + "\n" + ann + "\n"},
        {"Ctrl-Z", mary + "\r\n" + ted + "\r\n\x1a", mary + "\r\n" + ted + "\r\n" + ann + "\r\n\x1a"},
        {"Ctrl-Z after an open line, junk after it", mary + "\r\n" + ted + "\x1a" "old junk",
         mary + "\r\n" + ted + "\r\n" + ann + "\r\n\x1a" "old junk"},
        {"empty", "", ann_as("1") + "\r\n"},
        {"byte-order mark, CR only", "\xef\xbb\xbf" + mary + "\r" + ted + "\r", "\xef\xbb\xbf" + mary + "\r" + ted + "\r" + ann + "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("BANK/USERFILE.NDX", c.before);
        std::system(("rm -f '" + dir + "/BANK/'*.dat").c_str());
        ASSERT_EQ(run({"open", "--address", "1 Quay Street", "--phone", "-", "--field5", "12/01/26", "Ann Lee"}), 0) << err;
        EXPECT_EQ(get("BANK/USERFILE.NDX"), c.after);
        std::vector<std::pair<std::string, int>> want;
        if (!c.before.empty()) want = {{"Mary Jones", 23}, {"Ted Baker", 5}};
        want.push_back({"Ann Lee", 24});
        if (c.before.empty()) want.back().second = 1;
        EXPECT_EQ(door_reads("C:\\BANK\\USERFILE.NDX"), want);
        // close finds the lines the same way, and takes only the one it was asked for
        ASSERT_EQ(run({"close", "Ann Lee"}), 0) << err;
        EXPECT_EQ(door_reads("C:\\BANK\\USERFILE.NDX").size(), want.size() - 1);
        if (!c.before.empty()) {
            ASSERT_EQ(run({"close", "Mary Jones"}), 0) << err;
            EXPECT_EQ(door_reads("C:\\BANK\\USERFILE.NDX"), (std::vector<std::pair<std::string, int>>{{"Ted Baker", 5}}));
        }
    }
}

// The door reads nothing of the index after a line longer than 64 KiB: a holder the tool
// opens goes where the door still reads, every command sees the holders the door sees, and
// check says that the rest of the file is not read.
TEST_F(BankTool, AnIndexLineLongerThanTheDoorReadsEndsTheIndexForEveryCommand) {
    const std::string s = SEP;
    const std::string huge(BANK_LINE_LIMIT + 1, 'x');
    auto bare = [&](const std::string& name, const std::string& number) {
        return name + s + "-" + s + "-" + s + number + s + "12/01/26" + s;
    };
    struct Case {
        const char* name;
        std::string before, after;  // the index before and after `open "Ann Lee"`
        std::vector<std::pair<std::string, int>> door;  // what the door reads afterwards
        int long_line;              // the line check names
    } cases[] = {
        {"CR LF, in the middle", bare("Mary Jones", "23") + "\r\n" + huge + "\r\n" + bare("Ted Baker", "5") + "\r\n",
         bare("Mary Jones", "23") + "\r\n" + bare("Ann Lee", "24") + "\r\n" + huge + "\r\n" + bare("Ted Baker", "5") + "\r\n",
         {{"Mary Jones", 23}, {"Ann Lee", 24}}, 3},
        {"CR only, first", huge + "\r" + bare("Ted Baker", "5") + "\r",
         bare("Ann Lee", "6") + "\r" + huge + "\r" + bare("Ted Baker", "5") + "\r", {{"Ann Lee", 6}}, 2},
        {"LF, last without a line end", bare("Mary Jones", "23") + "\n" + huge,
         bare("Mary Jones", "23") + "\n" + bare("Ann Lee", "24") + "\n" + huge, {{"Mary Jones", 23}, {"Ann Lee", 24}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -f '" + dir + "/BANK/'*.dat").c_str());
        put("BANK/23.dat", "40\r\n");
        put("BANK/5.dat", "40\r\n");
        put("BANK/USERFILE.NDX", c.before);
        // Ted Baker's line is beyond the door's reading: no caller is Ted, and neither is
        // any holder the tool shows or changes.
        EXPECT_EQ(run({"show", "Ted Baker"}), 1);
        EXPECT_NE(err.find("Ted Baker is not in the index"), std::string::npos) << err;
        EXPECT_EQ(run({"set", "Ted Baker", "9"}), 1);
        EXPECT_EQ(run({"close", "Ted Baker"}), 1);
        EXPECT_EQ(get("BANK/5.dat"), "40\r\n");
        ASSERT_EQ(run({"open", "--field5", "12/01/26", "Ann Lee"}), 0) << err;
        EXPECT_TRUE(get("BANK/USERFILE.NDX") == c.after) << "the index as written differs";  // 64 KiB: not printed
        EXPECT_EQ(door_reads("C:\\BANK\\USERFILE.NDX"), c.door);
        EXPECT_EQ(run({"show", "Ann Lee"}), 0) << err;
        EXPECT_EQ(run({"check"}), 1);
        EXPECT_NE(out.find(dir + "/BANK/USERFILE.NDX line " + std::to_string(c.long_line) +
                           ": the line is longer than 65536 characters: the door reads nothing after it"),
                  std::string::npos) << out;
    }
}

// Once the highest number is taken, a new holder gets the lowest number that no line names
// and no account file has; only a bank that uses every number has none to give.
TEST_F(BankTool, OpenFindsAFreeNumberBelowTheHighest) {
    put("BANK/USERFILE.NDX", line("Big Top", "32767") + line("Ann Lee", "1"));
    put("BANK/32767.dat", "5\r\n");
    put("BANK/1.dat", "5\r\n");
    put("BANK/2.dat", "5\r\n");  // left over: no holder, but not free
    ASSERT_EQ(run({"open", "Bob Ray", "7"}), 0) << err;
    EXPECT_NE(out.find("Bob Ray: account 3, 7 minutes"), std::string::npos) << out;
    EXPECT_EQ(get("BANK/3.dat"), "7\r\n");
    EXPECT_EQ(get("BANK/2.dat"), "5\r\n");
}

// Closing one of the holders that share an account file takes only that holder's line: the
// file stays for the others, and the sysop is told who still holds it.
TEST_F(BankTool, CloseKeepsAnAccountFileAnotherHolderShares) {
    put("BANK/USERFILE.NDX", line("John Smith", "17") + line("Jon Smith", "17") + line("Mary Jones", "23"));
    put("BANK/17.dat", "300\r\n");
    put("BANK/23.dat", "40\r\n");
    ASSERT_EQ(run({"close", "John Smith"}), 0) << err;
    EXPECT_EQ(out, "John Smith: closed; account 17 and its file stay, as Jon Smith holds them too (" + dir + "/BANK/17.dat)\n");
    EXPECT_EQ(get("BANK/17.dat"), "300\r\n");
    EXPECT_EQ(get("BANK/USERFILE.NDX"), line("Jon Smith", "17") + line("Mary Jones", "23"));
    // The last of them takes the file with it.
    ASSERT_EQ(run({"close", "Jon Smith"}), 0) << err;
    EXPECT_EQ(out, "Jon Smith: closed, account 17 and its file removed\n");
    EXPECT_EQ(get("BANK/17.dat"), "<missing>");
    // A holder without a file is closed without a word of a file removed.
    unlink((dir + "/BANK/23.dat").c_str());
    ASSERT_EQ(run({"close", "Mary Jones"}), 0) << err;
    EXPECT_EQ(out, "Mary Jones: closed, account 23, which had no file\n");
}

// An index larger than any the door's format holds is not rewritten, and the sysop is told
// why in words, by open and by close alike.
TEST_F(BankTool, AnIndexTooLargeToRewriteIsToldAsThat) {
    std::string big;
    while (big.size() <= (size_t)(4 << 20)) big += line("Holder " + std::to_string(big.size()), "17");
    put("BANK/USERFILE.NDX", big);
    put("BANK/17.dat", "5\r\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"open", "Ann Lee", "5"}, {"close", "Holder 0"}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run(args), 1);
        EXPECT_NE(err.find("cannot read the index: it is larger than 4 MiB (32768 lines of 128 characters), more than "
                           "qvbj-bank rewrites (" + dir + "/BANK/USERFILE.NDX)"), std::string::npos) << err;
    }
    EXPECT_TRUE(get("BANK/USERFILE.NDX") == big);
    EXPECT_EQ(get("BANK/17.dat"), "5\r\n");
}

// A limit file whose folder is a loop of links is told as that, not as a link in the
// limit file's place (which MAXLIMIT.DAT may well be).
TEST_F(BankTool, ALimitThatCannotBeWrittenIsToldWhy) {
    put("qvbjcfg.dat", "C:\\BANK\\\r\nC:\\LOOP\\\r\n25\r\n1\r\n");
    ASSERT_EQ(symlink("LOOP", (dir + "/LOOP").c_str()), 0);
    EXPECT_EQ(run({"limit", "5"}), 1);
    EXPECT_NE(err.find("Too many levels of symbolic links"), std::string::npos) << err;
    EXPECT_EQ(err.find("it is a symbolic link"), std::string::npos) << err;
}

TEST_F(BankTool, AddAllChangesASharedAccountFileOnceAndNamesTheSharing) {
    put("BANK/USERFILE.NDX", line("Mary Jones", "23") + line("John Smith", "17") + line("Jon Smith", "17") +
                                 line("Ted Baker", "5") + line("J. Smith", "17"));
    put("BANK/23.dat", "40\r\n");
    put("BANK/17.dat", "95\r\n");
    put("BANK/5.dat", "1\r\n");
    EXPECT_EQ(run({"add", "--all", "10"}), 0) << err;
    EXPECT_EQ(get("BANK/17.dat"), "105\r\n");
    EXPECT_EQ(get("BANK/23.dat"), "50\r\n");
    EXPECT_EQ(get("BANK/5.dat"), "11\r\n");
    EXPECT_NE(out.find("John Smith, Jon Smith, J. Smith share account 17: its file was changed once (" + dir + "/BANK/17.dat)"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("Mary Jones share"), std::string::npos) << out;
    // A shared account that cannot be changed is not said to have been.
    unlink((dir + "/BANK/17.dat").c_str());
    ASSERT_EQ(mkdir((dir + "/BANK/17.dat").c_str(), 0755), 0);
    EXPECT_EQ(run({"add", "--all", "10"}), 1);
    EXPECT_NE(out.find("John Smith, Jon Smith, J. Smith share account 17: its file was not changed (" + dir + "/BANK/17.dat)"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("changed once"), std::string::npos) << out;
    EXPECT_EQ(get("BANK/23.dat"), "60\r\n");
}

TEST_F(BankTool, NamesLoseTheirOuterBlanksAndCommandsRefuseOptionsTheyDoNotTake) {
    put("BANK/USERFILE.NDX", line("Mary Jones", "23"));
    put("BANK/23.dat", "40\r\n");
    EXPECT_EQ(run({"open", "  Ann Lee \t", "30"}), 0) << err;
    EXPECT_EQ(door_reads("C:\\BANK\\USERFILE.NDX"),
              (std::vector<std::pair<std::string, int>>{{"Mary Jones", 23}, {"Ann Lee", 24}}));
    EXPECT_NE(out.find("Ann Lee: account 24"), std::string::npos) << out;
    for (std::vector<std::string> looks : {std::vector<std::string>{"show", " ann lee "}, {"add", "Ann Lee  ", "+1"}}) {
        SCOPED_TRACE(looks[0]);
        EXPECT_EQ(run(looks), 0) << err;
    }
    EXPECT_EQ(run({"open", "   ", "5"}), 1) << "a name of blanks is no name";
    const std::string before = get("BANK/USERFILE.NDX");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"open", "--all", "10"}, "open does not take --all"},
        {{"list", "--phone", "555"}, "list does not take --phone"},
        {{"add", "--all", "--json", "5"}, "add does not take --json"},
        {{"show", "--wait", "3", "Ann Lee"}, "show does not take --wait"},
        {{"set", "--field5", "x", "Ann Lee", "3"}, "set does not take --field5"},
        {{"close", "--limit", "9", "Ann Lee"}, "close does not take --limit"},
        {{"init", "--json"}, "init does not take --json"},
        {{"open", "--bogus", "Bob"}, nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(run(c.args), 2);
        if (c.says) {
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
        }
        EXPECT_NE(err.find("usage:"), std::string::npos);
    }
    EXPECT_EQ(get("BANK/USERFILE.NDX"), before) << "a refused command changes nothing";
    EXPECT_EQ(get("BANK/24.dat"), "31\r\n");
    EXPECT_EQ(get("qvbjcfg.dat"), "C:\\BANK\\\r\nC:\\BANK\\\r\n25\r\n1\r\n");
}

TEST_F(BankTool, AnAccountFileThatIsASymbolicLinkIsRefusedAndItsTargetKept) {
    put("BANK/USERFILE.NDX", line("Mary Jones", "23") + line("John Smith", "17"));
    put("BANK/23.dat", "40\r\n");
    put("notes.txt", "the sysop's notes\r\n");
    struct Case {
        const char* name;
        std::string target;  // what 17.dat points to
        std::string file;    // that file, relative to the scratch folder
        std::string holds;   // what it holds
    } cases[] = {
        {"another holder's file", "23.dat", "BANK/23.dat", "40\r\n"},
        {"a file outside the bank", "../notes.txt", "notes.txt", "the sysop's notes\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/BANK/17.dat").c_str());
        ASSERT_EQ(symlink(c.target.c_str(), (dir + "/BANK/17.dat").c_str()), 0);
        for (std::vector<std::string> change : {std::vector<std::string>{"add", "John Smith", "+30"},
                                                {"set", "John Smith", "60"},
                                                {"close", "John Smith"}}) {
            SCOPED_TRACE(change[0] + " " + change[1]);
            EXPECT_EQ(run(change), 1);
            EXPECT_NE(err.find("the account file of John Smith is a symbolic link"), std::string::npos) << err;
            EXPECT_NE(err.find(dir + "/BANK/17.dat"), std::string::npos) << err;
        }
        EXPECT_EQ(get(c.file), c.holds);
        EXPECT_EQ(run({"show", "John Smith"}), 0);
        EXPECT_NE(out.find("the account file is a symbolic link"), std::string::npos) << out;
        EXPECT_EQ(run({"list", "--json"}), 0);
        EXPECT_NE(out.find("{\"name\":\"John Smith\",\"account\":17,\"balance\":null}"), std::string::npos) << out;
        EXPECT_EQ(run({"check"}), 1);
        EXPECT_NE(out.find("the account file of John Smith is a symbolic link: the door refuses it"), std::string::npos) << out;
        EXPECT_EQ(get("BANK/USERFILE.NDX").find("John Smith") != std::string::npos, true) << "close changed nothing";
    }
    // add --all changes Mary's own file, once, and refuses John's link to it.
    unlink((dir + "/BANK/17.dat").c_str());
    ASSERT_EQ(symlink("23.dat", (dir + "/BANK/17.dat").c_str()), 0);
    EXPECT_EQ(run({"add", "--all", "5"}), 1);
    EXPECT_NE(err.find("the account file of John Smith is a symbolic link"), std::string::npos) << err;
    EXPECT_EQ(get("BANK/23.dat"), "45\r\n");
    EXPECT_EQ(get("notes.txt"), "the sysop's notes\r\n");
}

TEST_F(BankTool, InitLaysOutANewBankAndNeverTouchesOneThatExists) {
    unlink((dir + "/qvbjcfg.dat").c_str());
    EXPECT_EQ(run({"init", "--bank-dir", "C:\\BANKS", "--max-bet", "50", "--min-bet", "2", "--limit", "600"}), 0) << err;
    EXPECT_EQ(get("qvbjcfg.dat"), "C:\\BANKS\\\r\nC:\\BANKS\\\r\n50\r\n2\r\n");
    EXPECT_EQ(get("BANKS/USERFILE.NDX"), "");
    EXPECT_EQ(get("BANKS/MAXLIMIT.DAT"), "600\r\n");
    EXPECT_NE(out.find("bets 2 to 50 minutes"), std::string::npos) << out;
    // The bank it made is one the tool and the door's reader use as they are.
    EXPECT_EQ(run({"open", "Ann Lee", "30"}), 0) << err;
    EXPECT_EQ(run({"check"}), 0) << out;
    GameConfig cfg;
    BankProblems p = {nullptr, nullptr, 0};
    ASSERT_TRUE(bank_read_config("qvbjcfg.dat", &cfg, &p));
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(door_reads("C:\\BANKS\\USERFILE.NDX"), (std::vector<std::pair<std::string, int>>{{"Ann Lee", 1}}));
    // Again: every file that is there is named, and nothing changes.
    const std::string index = get("BANKS/USERFILE.NDX");
    EXPECT_EQ(run({"init", "--bank-dir", "C:\\BANKS", "--limit", "100"}), 1);
    EXPECT_NE(err.find("qvbjcfg.dat exists (" + dir + "/qvbjcfg.dat)"), std::string::npos) << err;
    EXPECT_NE(err.find("USERFILE.NDX exists"), std::string::npos) << err;
    EXPECT_NE(err.find("MAXLIMIT.DAT exists"), std::string::npos) << err;
    EXPECT_EQ(get("qvbjcfg.dat"), "C:\\BANKS\\\r\nC:\\BANKS\\\r\n50\r\n2\r\n");
    EXPECT_EQ(get("BANKS/USERFILE.NDX"), index);
    EXPECT_EQ(get("BANKS/MAXLIMIT.DAT"), "600\r\n");
    // An index that is there without a qvbjcfg.dat: no qvbjcfg.dat is made beside it.
    unlink((dir + "/qvbjcfg.dat").c_str());
    EXPECT_EQ(run({"init", "--bank-dir", "C:\\BANKS"}), 1);
    EXPECT_EQ(get("qvbjcfg.dat"), "<missing>");
    EXPECT_EQ(get("BANKS/USERFILE.NDX"), index);
}

TEST_F(BankTool, InitDefaultsAndRefusals) {
    unlink((dir + "/qvbjcfg.dat").c_str());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {"a blank in a folder", {"init", "--bank-dir", "C:\\MY BANK\\"}, "holds a blank"},
        {"a folder too long for MAXLIMIT.DAT", {"init", "--bank-dir", "C:\\" + std::string(35, 'B') + "\\"}, "longer than 37"},
        {"the folder above missing", {"init", "--bank-dir", "C:\\NONE\\BANK\\"}, "the folder above `C:\\NONE\\BANK\\` does not exist (no host path for C:\\NONE\\BANK\\: "},
        {"a drive without a folder", {"init", "--bank-dir", "Q:\\BANK\\"}, "the folder above `Q:\\BANK\\` does not exist (no host path for Q:\\BANK\\: drive Q: has no host folder)"},
        {"a smallest bet of 0", {"init", "--min-bet", "0"}, "--min-bet 0 is not a number of minutes (1 to 32767)"},
        {"a bet beyond 16 bits", {"init", "--max-bet", "70000"}, "--max-bet 70000 is not a number"},
        {"largest below smallest", {"init", "--max-bet", "3", "--min-bet", "5"}, "the largest bet 3 is below the smallest 5"},
        {"a limit that is a word", {"init", "--limit", "lots"}, "--limit lots is not a number"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.args), 1);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(get("qvbjcfg.dat"), "<missing>");
    }
    EXPECT_EQ(std::system(("test ! -e '" + dir + "/NONE'").c_str()), 0);
    // Nothing given: the door's folder holds the bank, bets 1 to 25, no limit file.
    EXPECT_EQ(run({"init"}), 0) << err;
    EXPECT_EQ(get("qvbjcfg.dat"), "\r\n\r\n25\r\n1\r\n");
    EXPECT_EQ(get("USERFILE.NDX"), "");
    EXPECT_EQ(get("MAXLIMIT.DAT"), "<missing>");
    EXPECT_NE(out.find("the index in the door's folder"), std::string::npos) << out;
    // The index's own folder, the accounts' in another.
    std::system(("rm -f '" + dir + "/qvbjcfg.dat' '" + dir + "/USERFILE.NDX'").c_str());
    EXPECT_EQ(run({"init", "--index-dir", "C:\\TB", "--bank-dir", "C:\\BANK\\"}), 0) << err;
    EXPECT_EQ(get("qvbjcfg.dat"), "C:\\TB\\\r\nC:\\BANK\\\r\n25\r\n1\r\n");
    EXPECT_EQ(get("TB/USERFILE.NDX"), "");
}

TEST_F(BankTool, VersionAndHelp) {
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(out, std::string("qvbj-bank ") + QVBJ_VERSION + "\n");
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(err.find("  init "), std::string::npos);
}
}  // namespace

namespace {
// A control byte on the sysop's terminal: C0 but the line feed, DEL, C1 as a byte or in its
// UTF-8 form.
bool has_control(const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
        if (c == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 && (unsigned char)s[i + 1] <= 0x9F) return true;
    }
    return false;
}

TEST_F(BankTool, NamesFromTheIndexReachTheSysopsTerminalWithoutControlSequences) {
    struct Case {
        const char* name;
        std::string holder;  // as the index holds it
    } cases[] = {
        {"a title sequence", "Eve\x1b]0;owned\x07"},
        {"C1 CSI as a byte", "Eve\x9b" "2J"},
        {"C1 CSI in UTF-8", "Eve\xc2\x9b" "2J"},
        {"DEL and a backspace", "Eve\x7f\x08x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eve's account file is missing, so check names her in a problem too.
        put("BANK/USERFILE.NDX", line(c.holder, "31") + line("Mary Jones", "23"));
        put("BANK/23.dat", "40\r\n");
        for (std::vector<std::string> args : {std::vector<std::string>{"list"}, {"show", c.holder}, {"check"},
                                              {"set", c.holder, "5"}, {"add", "--all", "1"}, {"close", c.holder}}) {
            SCOPED_TRACE(args[0]);
            run(args);
            EXPECT_NE((out + err).find("Eve"), std::string::npos) << out << err;
            EXPECT_FALSE(has_control(out)) << out;
            EXPECT_FALSE(has_control(err)) << err;
        }
    }
}
}  // namespace

namespace {
// Every game file in a FIFO's place is named as what it is, never as a permission problem.
TEST_F(BankTool, AFifoInPlaceOfAGameFileIsNotARegularFile) {
    struct Case {
        const char* name;
        const char* fifo;  // relative to the scratch folder
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"the index, check", "BANK/USERFILE.NDX", {"check"}, "USERFILE.NDX cannot be opened: not a regular file"},
        {"the index, list", "BANK/USERFILE.NDX", {"list"}, "USERFILE.NDX cannot be opened: not a regular file"},
        {"the limit file", "BANK/MAXLIMIT.DAT", {"check"}, "MAXLIMIT.DAT cannot be read: not a regular file"},
        {"an account file, check", "BANK/17.dat", {"check"}, "the account file of John Smith cannot be read: not a regular file"},
        {"an account file, add", "BANK/17.dat", {"add", "John Smith", "+5"}, "John Smith cannot be held: not a regular file"},
        {"qvbjcfg.dat", "qvbjcfg.dat", {"check"}, "qvbjcfg.dat cannot be opened (not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("qvbjcfg.dat", "C:\\BANK\\\r\nC:\\BANK\\\r\n25\r\n1\r\n");
        put("BANK/USERFILE.NDX", line("John Smith", "17"));
        put("BANK/17.dat", "95\r\n");
        put("BANK/MAXLIMIT.DAT", "500\r\n");
        unlink((dir + "/" + c.fifo).c_str());
        ASSERT_EQ(mkfifo((dir + "/" + c.fifo).c_str(), 0666), 0);
        EXPECT_EQ(run(c.args), 1);
        EXPECT_NE((out + err).find(c.says), std::string::npos) << out << err;
        EXPECT_EQ((out + err).find("Permission denied"), std::string::npos) << out << err;
        unlink((dir + "/" + c.fifo).c_str());
    }
}

// A replace killed between writing its temporary file and renaming it leaves the file
// behind; check names it and removes it once its writer is gone, and leaves a replace that
// is still running alone.
TEST_F(BankTool, CheckRemovesWhatAKilledReplaceLeftBehind) {
    put("BANK/USERFILE.NDX", line("John Smith", "17"));
    put("BANK/17.dat", "95\r\n");
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), live = std::to_string(getpid());
    struct Left {
        std::string name;
        bool removed;
    } left[] = {
        {".17.dat." + dead + ".3.tmp", true},
        {".USERFILE.NDX." + dead + ".1.9af0.tmp", true},
        {".maxlimit.dat." + dead + ".12.tmp", true},
        {".17.dat." + live + ".4.tmp", false},       // its writer runs: a replace in progress
        {".notes.txt." + dead + ".1.tmp", false},    // not a file of the bank
        {".17.dat.x" + dead + ".1.tmp", false},      // not a replace's name
    };
    for (const Left& l : left) put("BANK/" + l.name, "12\r\n");
    // The door's own check names them and touches nothing.
    GameConfig cfg;
    ASSERT_TRUE(bank_read_config("qvbjcfg.dat", &cfg, nullptr));
    std::string told;
    BankProblems p = {[](void* ctx, const char* text) { *static_cast<std::string*>(ctx) += std::string(text) + "\n"; }, &told, 0};
    bank_check(cfg, &p);
    EXPECT_EQ(p.count, 3) << told;
    for (const Left& l : left) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(told.find(dir + "/BANK/" + l.name + " is left over") != std::string::npos, l.removed) << told;
        EXPECT_EQ(get("BANK/" + l.name), "12\r\n");
    }
    // qvbj-bank check removes them and says so; the bank is then sound.
    EXPECT_EQ(run({"check"}), 0) << out;
    for (const Left& l : left) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(out.find("removed " + dir + "/BANK/" + l.name) != std::string::npos, l.removed) << out;
        EXPECT_EQ(get("BANK/" + l.name), l.removed ? "<missing>" : "12\r\n");
    }
    EXPECT_EQ(run({"check"}), 0);
    EXPECT_EQ(out, "the bank is sound\n");
}
}  // namespace

namespace {
TEST_F(BankTool, ListHasHeadingsAndShowSaysWhatEachFigureIs) {
    put("BANK/USERFILE.NDX", line("Mary Jones", "23") + line("John Smith", "17"));
    put("BANK/23.dat", "40\r\n");
    put("BANK/MAXLIMIT.DAT", "500\r\n");
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_EQ(out, "limit: 500 minutes\n"
                   "NAME                                     ACCOUNT BALANCE\n"
                   "Mary Jones                                    23 40\n"
                   "John Smith                                    17 (no balance)\n");
    EXPECT_EQ(run({"show", "mary jones"}), 0);
    EXPECT_EQ(out, "name:    Mary Jones\n"
                   "account: 23 (the number in the index that names the account file)\n"
                   "file:    " + dir + "/BANK/23.dat\n"
                   "balance: 40 minutes\n"
                   "limit:   500 minutes\n");
}

// Each line that shares an account or repeats a name is told once, with the first line of it.
TEST_F(BankTool, CheckTellsEachSharedAccountAndRepeatedNameOnce) {
    put("BANK/USERFILE.NDX", line("Mary Jones", "23") + line("Ann Lee", "23") + line("Bob Ray", "23") +
                                 line("MARY JONES", "9") + line("Ted Baker", "5") + line("Ann Low", "-32768") +
                                 line("Bob Low", "-32768") + line("Cy High", "32767") + line("Di High", "32767"));
    for (const char* f : {"23", "9", "5", "-32768", "32767"}) put(std::string("BANK/") + f + ".dat", "40\r\n");
    EXPECT_EQ(run({"check"}), 1);
    const std::string ndx = dir + "/BANK/USERFILE.NDX";
    EXPECT_EQ(out, ndx + " line 2: account 23 is on line 1 already: two holders share one file\n" + ndx +
                       " line 3: account 23 is on line 1 already: two holders share one file\n" + ndx +
                       " line 4: MARY JONES is on line 1 already: the door uses only the first\n" + ndx +
                       " line 7: account -32768 is on line 6 already: two holders share one file\n" + ndx +
                       " line 9: account 32767 is on line 8 already: two holders share one file\n");
}
}  // namespace
