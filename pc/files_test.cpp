// Tests of DOS names on the host, text mode, sharing modes and safe replacement, in a
// scratch folder mapped as drive C:.
#include <gtest/gtest.h>
#include <thread>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/testpc.h"

namespace {
class Files : public ::testing::Test {
  protected:
    std::string root;

    void SetUp() override {
        root = tp_scratch_dir("files");
        ASSERT_FALSE(root.empty());
        TpOptions o;
        o.drive_c = root;
        tp_boot(o);
        saved_sys = pc_sys;
    }
    void TearDown() override {
        pc_sys = saved_sys;
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    void mkdir_(const std::string& rel) { ASSERT_EQ(::mkdir((root + "/" + rel).c_str(), 0755), 0) << rel; }
    void put(const std::string& rel, const std::string& data) {
        std::ofstream f(root + "/" + rel, std::ios::binary);
        f << data;
    }
    std::string get(const std::string& rel) {
        std::ifstream f(root + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::vector<std::string> names() {
        std::vector<std::string> v;
        DIR* d = opendir(root.c_str());
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) v.push_back(e->d_name);
        closedir(d);
        std::sort(v.begin(), v.end());
        return v;
    }
    // The host path of a DOS name, or "-" when it does not translate.
    std::string host(const char* dos, bool create = false) {
        char buf[PC_PATH_MAX];
        if (!pc_dos_to_host(dos, buf, sizeof buf, create)) return "-";
        std::string s = buf;
        return s.compare(0, root.size(), root) == 0 ? s.substr(root.size()) : s;
    }
    std::string read_all(FILE* f) {
        std::string s;
        int c;
        while ((c = std::fgetc(f)) != EOF) s += (char)c;
        return s;
    }
    PcSyscalls saved_sys;
};

TEST_F(Files, Translation) {
    mkdir_("BBS");
    mkdir_("BBS/Node1");
    put("BBS/Node1/door.sys", "x");
    put("Foo.txt", "a");
    put("FOO.TXT", "b");
    struct Case {
        const char* dos;
        bool create;
        const char* want;
    } cases[] = {
        {"C:\\BBS\\NODE1\\DOOR.SYS", false, "/BBS/Node1/door.sys"},
        {"c:/bbs/node1\\DOOR.SYS", false, "/BBS/Node1/door.sys"},
        {"\\bbs\\node1\\door.sys", false, "/BBS/Node1/door.sys"},
        {"C:\\BBS\\\\.\\NODE1\\..\\NODE1\\DOOR.SYS", false, "/BBS/Node1/door.sys"},
        {"C:\\..\\..\\BBS", false, "/BBS"},          // ".." stops at the drive's root
        {"C:\\", false, ""},
        {"FOO.TXT", false, "/FOO.TXT"},              // the exact name first
        {"Foo.txt", false, "/Foo.txt"},
        {"foo.TXT", false, "/FOO.TXT"},              // otherwise the smallest match
        {"C:\\BBS\\NODE1\\NEW.DAT", false, "-"},
        {"C:\\BBS\\NODE1\\NEW.DAT", true, "/BBS/Node1/NEW.DAT"},  // created as given
        {"C:\\BBS\\NODE1\\Door.Sys", true, "/BBS/Node1/door.sys"}, // but an existing one wins
        {"C:\\BBS\\NODE2\\NEW.DAT", true, "-"},      // a missing folder is never created
        {"C:\\BBS\\NODE1\\DOOR.SYS\\X", true, "-"},
        {"D:\\BBS", false, "-"},                     // no folder behind D:
        {"", false, "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(host(c.dos, c.create), c.want) << c.dos;
    char buf[PC_PATH_MAX];
    EXPECT_FALSE(pc_dos_to_host(nullptr, buf, sizeof buf, false));
    EXPECT_FALSE(pc_dos_to_host("C:\\BBS", buf, 4, false)) << "a result that does not fit";
    std::string longname = "C:\\" + std::string(PC_PATH_MAX + 10, 'A');
    EXPECT_FALSE(pc_dos_to_host(longname.c_str(), buf, sizeof buf, true));
    std::string deep = "C:";
    while (deep.size() < PC_PATH_MAX - 10) deep += "\\BBS\\..";
    deep += "\\BBS";
    EXPECT_EQ(host(deep.c_str()), "/BBS");
    EXPECT_EQ(pc_file_exists("c:\\bbs\\node1\\door.sys"), 1);
    EXPECT_EQ(pc_file_exists("c:\\bbs\\node1\\doors.sys"), 0);
}

// A name not found as spelled is looked for in a listing of its folder that is kept while
// the folder is unchanged: what another program adds, renames or removes is seen at the
// next lookup, both while the folder's last change is recent (the same timestamp tick as
// the listing) and once it lies back far enough for the listing to be kept.
TEST_F(Files, CaseLookupSeesWhatAnotherProgramChanges) {
    struct Step {
        const char* what;  // host change: "+name" creates, "-name" removes, "name>new" renames
        const char* dos;   // then looked up
        const char* want;  // host path below the drive, "-" for none
    };
    const std::vector<Step> steps = {
        {"", "A.TXT", "/a.txt"},
        {"", "NEW.DAT", "-"},
        {"+new.dat", "NEW.DAT", "/new.dat"},
        {"new.dat>Renamed.Dat", "NEW.DAT", "-"},
        {"", "RENAMED.DAT", "/Renamed.Dat"},
        {"+RENAMED.DAT", "renamed.dat", "/RENAMED.DAT"},  // a smaller name comes first
        {"", "Renamed.Dat", "/Renamed.Dat"},              // but the exact name wins
        {"-RENAMED.DAT", "renamed.dat", "/Renamed.Dat"},
        {"-Renamed.Dat", "renamed.dat", "-"},
        {"-a.txt", "A.TXT", "-"},
    };
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "listing kept" : "folder changed just now");
        std::string cmd = "rm -rf '" + root + "'/*";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        put("a.txt", "");
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.what) + " then " + s.dos);
            std::string w = s.what;
            size_t arrow = w.find('>');
            if (w[0] == '+') put(w.substr(1), "");
            if (w[0] == '-') {
                ASSERT_EQ(::unlink((root + "/" + w.substr(1)).c_str()), 0);
            }
            if (arrow != std::string::npos) {
                ASSERT_EQ(::rename((root + "/" + w.substr(0, arrow)).c_str(), (root + "/" + w.substr(arrow + 1)).c_str()), 0);
            }
            EXPECT_EQ(host(s.dos), s.want);
            EXPECT_EQ(pc_file_exists(s.dos), s.want[0] != '-');
            if (kept) {
                // Once the change lies further back than a timestamp tick, the listing
                // taken now is kept: the next step's change must show through it.
                usleep(60000);
                host("NO-SUCH.NAME");
            }
        }
    }
}

// Names the program creates, folders beyond the few whose listings are kept, and folders
// that go or change.
TEST_F(Files, CaseLookupFindsCreatedNamesInEveryFolder) {
    for (const char* d : {"f1", "f2", "f3", "f4", "f5", "f6"}) {
        mkdir_(d);
        put(std::string(d) + "/acct.dat", d);
    }
    for (int round = 0; round < 3; round++)
        for (const char* d : {"f1", "f2", "f3", "f4", "f5", "f6"}) {
            std::string dos = std::string("C:\\") + d + "\\ACCT.DAT";
            EXPECT_EQ(host(dos.c_str()), std::string("/") + d + "/acct.dat") << round;
        }
    // A folder found as spelled is gone back to at once, until it is not there any more.
    mkdir_("Sub");
    put("Sub/acct.dat", "");
    EXPECT_EQ(host("C:\\Sub\\acct.dat"), "/Sub/acct.dat");
    ASSERT_EQ(::rename((root + "/Sub").c_str(), (root + "/Old").c_str()), 0);
    mkdir_("SUB");
    put("SUB/acct.dat", "");
    EXPECT_EQ(host("C:\\Sub\\acct.dat"), "/SUB/acct.dat");
    EXPECT_EQ(host("C:\\Sub\\new.dat", true), "/SUB/new.dat");
    ASSERT_EQ(std::system(("rm -r '" + root + "/SUB'").c_str()), 0);
    put("Sub", "");
    EXPECT_EQ(host("C:\\Sub\\acct.dat"), "-");
    EXPECT_EQ(host("C:\\Sub\\new.dat", true), "-");
    // A host path outside the drive's folder leaves no folder behind for DOS names below
    // the drive that spell the same components.
    mkdir_("Sub2");
    put("Sub2/f.txt", "");
    EXPECT_EQ(host((root + "/Sub2/f.txt").c_str()), "/Sub2/f.txt");
    std::string below = "C:" + root + "/Sub2/f.txt";
    EXPECT_EQ(host(below.c_str()), "-");
    EXPECT_EQ(host("C:\\F1\\OUT.DAT"), "-");
    FILE* f = pc_fsopen("C:\\F1\\out.dat", "wt", PC_SH_DENYNO);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(host("C:\\F1\\OUT.DAT"), "/f1/out.dat");
    EXPECT_EQ(host("C:\\F2\\NEW.DAT"), "-");
    ASSERT_TRUE(pc_file_replace("C:\\F2\\new.dat", "1\r\n", 3));
    EXPECT_EQ(host("C:\\F2\\NEW.DAT"), "/f2/new.dat");
    EXPECT_EQ(host("C:\\F3\\LOG.TXT"), "-");
    ASSERT_TRUE(pc_file_append("C:\\F3\\log.txt", "x", 1));
    EXPECT_EQ(host("C:\\F3\\LOG.TXT"), "/f3/log.txt");
}

TEST_F(Files, ArbitraryNamesStayInsideTheDrive) {
    mkdir_("a");
    mkdir_("a/B");
    put("a/B/c", "");
    // Names built from separators, dots, drive letters and a few real components: every
    // translation either fails or lands inside C:'s folder.
    const char* parts[] = {"\\", "/", ".", "..", "...", "a", "A", "b", "C", "c:", "C:", "d:", "\x01", " "};
    uint32_t seed = 12345;
    char buf[PC_PATH_MAX];
    int translated = 0;
    for (int i = 0; i < 5000; i++) {
        std::string name;
        int n = (int)((seed = seed * 1103515245 + 12345) >> 16) % 12;
        for (int k = 0; k < n; k++) name += parts[((seed = seed * 1103515245 + 12345) >> 16) % 14];
        bool create = seed & 0x100;
        if (pc_dos_to_host(name.c_str(), buf, sizeof buf, create)) {
            std::string h = buf;
            translated++;
            EXPECT_EQ(h.compare(0, root.size(), root), 0) << name << " -> " << h;
            EXPECT_EQ(h.find("/../"), std::string::npos) << name;
        }
    }
    EXPECT_GT(translated, 500) << "the names reach real folders often enough to mean something";
}

TEST_F(Files, CurrentDirectoryAndDrives) {
    mkdir_("BBS");
    mkdir_("BBS/Doors");
    put("BBS/Doors/qvbjcfg.dat", "cfg");
    mkdir_("other");
    // Map D: (with a trailing slash, as a sysop may write it) and start DOS again.
    snprintf(pc_config.drive[3], PC_PATH_MAX, "%s/other/", root.c_str());
    dos_init();
    PcRegs r{};
    const uint16_t seg = 0x2000;
    auto set_str = [&](const char* s) {
        for (size_t i = 0; i <= strlen(s); i++) pc_pokeb(seg, (uint16_t)i, (uint8_t)s[i]);
        r = PcRegs{};
        r.x.ds = seg;
        r.x.dx = 0;
    };
    auto getdir = [&](int drive) {
        r = PcRegs{};
        r.h.ah = 0x47;
        r.h.dl = (uint8_t)drive;
        r.x.ds = seg;
        r.x.si = 0x100;
        pc_int(0x21, &r);
        if (r.x.cflag) return std::string("error");
        return std::string((const char*)MK_FP(seg, 0x100));
    };
    // Host's working directory is not under the scratch folder: both drives at the root.
    EXPECT_EQ(getdir(0), "");
    set_str("bbs\\doors");
    r.h.ah = 0x3B;
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 0);
    EXPECT_EQ(getdir(0), "BBS\\Doors");
    EXPECT_EQ(getdir(3), "BBS\\Doors");
    EXPECT_EQ(host("QVBJCFG.DAT"), "/BBS/Doors/qvbjcfg.dat") << "relative names start at the current directory";
    EXPECT_EQ(host("..\\DOORS\\QVBJCFG.DAT"), "/BBS/Doors/qvbjcfg.dat");
    set_str("\\nowhere");
    r.h.ah = 0x3B;
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 1);
    EXPECT_EQ(r.x.ax, 3);
    EXPECT_EQ(getdir(0), "BBS\\Doors") << "a failed change leaves the directory";
    set_str("D:\\");
    r.h.ah = 0x3B;
    pc_int(0x21, &r);
    EXPECT_EQ(r.x.cflag, 0) << "the root of another drive";
    // Select D:, then an unmapped drive (ignored).
    r = PcRegs{};
    r.h.ah = 0x0E;
    r.h.dl = 3;
    pc_int(0x21, &r);
    r = PcRegs{};
    r.h.ah = 0x19;
    pc_int(0x21, &r);
    EXPECT_EQ(r.h.al, 3);
    r = PcRegs{};
    r.h.ah = 0x0E;
    r.h.dl = 7;
    pc_int(0x21, &r);
    r.h.ah = 0x19;
    pc_int(0x21, &r);
    EXPECT_EQ(r.h.al, 3);
    EXPECT_EQ(getdir(8), "error");
    EXPECT_EQ(host("C:QVBJCFG.DAT"), "/BBS/Doors/qvbjcfg.dat") << "C: keeps its own directory";
    EXPECT_EQ(host("\\"), "/other");
}

TEST_F(Files, StartsInTheHostsWorkingDirectory) {
    mkdir_("bbs");
    mkdir_("bbs/doors");
    mkdir_("bbs/doors/qvbj");
    char saved[PC_PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((root + "/bbs/doors/qvbj").c_str()), 0);
    snprintf(pc_config.drive[3], PC_PATH_MAX, "%s/bbs", root.c_str());
    dos_init();
    ASSERT_EQ(chdir(saved), 0);
    PcRegs r{};
    r.h.ah = 0x19;
    pc_int(0x21, &r);
    EXPECT_EQ(r.h.al, 3) << "the drive whose folder holds the working directory most closely";
    r = PcRegs{};
    r.h.ah = 0x47;
    r.x.ds = 0x2000;
    pc_int(0x21, &r);
    EXPECT_EQ(std::string((const char*)MK_FP(0x2000, 0)), "doors\\qvbj");
    r = PcRegs{};
    r.h.ah = 0x47;
    r.h.dl = 3;  // C:
    r.x.ds = 0x2000;
    pc_int(0x21, &r);
    EXPECT_EQ(std::string((const char*)MK_FP(0x2000, 0)), "bbs\\doors\\qvbj");
    EXPECT_EQ(host("X.DAT", true), "/bbs/doors/qvbj/X.DAT");
}

TEST_F(Files, TextModeReading) {
    put("t.txt", std::string("one\r\ntwo\rthree\n\r\r\nend\x1a" "after"));
    FILE* f = pc_fopen("C:\\T.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "one\ntwothree\n\nend");
    EXPECT_EQ(std::fgetc(f), EOF);
    std::fclose(f);
    f = pc_fopen("C:\\T.TXT", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), std::string("one\r\ntwo\rthree\n\r\r\nend\x1a" "after"));
    std::fclose(f);
    // A buffer's worth of nothing but CRs is not the end of the file.
    put("cr.txt", std::string(20000, '\r') + "x");
    f = pc_fopen("CR.TXT", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "x");
    std::fclose(f);
}

// What careless editors leave: a UTF-8 byte-order mark is skipped in text mode (kept in
// binary), and a file without any LF has its lines ended by CR alone. A file that has an LF
// anywhere keeps the DOS rule (every CR dropped), and CRs before a CR-only file's first
// text are dropped as before.
TEST_F(Files, TextModeByteOrderMarkAndCrOnlyLines) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"mark", "\xef\xbb\xbfGAP\r\nC:\\BBS\r\n", "GAP\nC:\\BBS\n"},
        {"mark alone", "\xef\xbb\xbf", ""},
        {"mark in the middle stays", "A\xef\xbb\xbf\r\n", "A\xef\xbb\xbf\n"},
        {"CR only", "GAP\rC:\\BBS\rName\r0", "GAP\nC:\\BBS\nName\n0"},
        {"CR only, empty lines kept", "A\r\rB\r", "A\n\nB\n"},
        {"CR only after a mark", "\xef\xbb\xbf" "100\r", "100\n"},
        {"CR only, Ctrl-Z still ends it", "A\rB\x1a\rC\r", "A\nB"},
        {"CR only, an LF after the Ctrl-Z is no text", "A\rB\r\x1a\n", "A\nB\n"},
        {"one LF anywhere: the DOS rule", "A\rB\rC\n", "ABC\n"},
        {"leading CRs dropped", "\r\r\rx\ry", "x\ny"},
        {"an LF beyond the first read", "A\rB\r" + std::string(9000, 'x') + "\n", "AB" + std::string(9000, 'x') + "\n"},
        {"CR only beyond the first read", "A\r" + std::string(9000, 'x') + "\rB", "A\n" + std::string(9000, 'x') + "\nB"},
    };
    for (const Case& c : cases) {
        put("t.txt", c.bytes);
        for (bool unbuffered : {false, true}) {  // unbuffered: a byte a read
            FILE* f = pc_fopen("T.TXT", "rt");
            ASSERT_NE(f, nullptr) << c.what;
            if (unbuffered) std::setvbuf(f, nullptr, _IONBF, 0);
            EXPECT_EQ(read_all(f), c.text) << c.what << (unbuffered ? " unbuffered" : "");
            std::rewind(f);  // from the start again: the same text
            EXPECT_EQ(read_all(f), c.text) << c.what << " after a rewind" << (unbuffered ? " unbuffered" : "");
            std::fclose(f);
        }
        FILE* f;
        f = pc_fopen("T.TXT", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), c.bytes) << c.what << " in binary";
        std::fclose(f);
        // The first line read without a stream is the stream's, to the size asked for.
        size_t lf = c.text.find('\n');
        std::string line = c.text.substr(0, lf == std::string::npos ? lf : lf + 1);
        for (size_t size : {1, 2, 3, 5, 131, 20000}) {
            std::vector<char> buf(size);
            long got = pc_file_first_line("T.TXT", PC_SH_COMPAT, false, buf.data(), size);
            EXPECT_EQ(std::string(buf.data(), got < 0 ? 0 : (size_t)got), line.substr(0, size))
                << c.what << ", " << size << " bytes";
        }
    }
    // An LF far beyond the first megabyte is not looked for: the file reads as CR-only.
    put("big.txt", "A\r" + std::string(1100000, 'x') + "\n");
    FILE* f = pc_fopen("BIG.TXT", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f).substr(0, 3), "A\nx");
    std::fclose(f);
}

// FIFOs, devices and folders are refused at once in every mode: an open of a FIFO would
// wait for a writer for good, and a device such as /dev/zero never ends.
TEST_F(Files, OnlyRegularFilesOpen) {
    ASSERT_EQ(mkfifo((root + "/fifo.dat").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (root + "/zero.dat").c_str()), 0);
    ASSERT_EQ(symlink((root + "/fifo.dat").c_str(), (root + "/tofifo.dat").c_str()), 0);
    mkdir_("DIR.DAT");
    put("real.dat", "100\r\n");
    ASSERT_EQ(symlink((root + "/real.dat").c_str(), (root + "/link.dat").c_str()), 0);
    alarm(10);  // a blocked open ends the test binary instead of hanging it
    for (const char* name : {"FIFO.DAT", "ZERO.DAT", "TOFIFO.DAT", "DIR.DAT"})
        for (const char* mode : {"r", "rt", "rb", "r+", "w", "a"}) {
            errno = 0;
            EXPECT_EQ(pc_fsopen(name, mode, PC_SH_DENYNO), nullptr) << name << " " << mode;
            EXPECT_EQ(errno, EACCES) << name << " " << mode;
        }
    alarm(0);
    for (const char* name : {"REAL.DAT", "LINK.DAT"}) {
        FILE* f = pc_fsopen(name, "rt", PC_SH_DENYWR);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(read_all(f), "100\n");
        std::fclose(f);
    }
    errno = 0;
    EXPECT_EQ(pc_fsopen("NONE.DAT", "r", PC_SH_DENYNO), nullptr);
    EXPECT_EQ(errno, ENOENT);  // a missing file is still told apart from a refused one
    EXPECT_EQ(get("real.dat"), "100\r\n");
}

// pc_fsopen_nolink refuses a symbolic link at the name, whatever it leads to, and opens
// what pc_fsopen opens; both refuse the same non-files. What is at the name is told alike
// whether it is found as spelled, in a listing taken just now, or in a kept listing.
TEST_F(Files, NoLinkOpensRefuseLinks) {
    ASSERT_EQ(mkfifo((root + "/fifo.dat").c_str(), 0644), 0);
    ASSERT_EQ(symlink((root + "/fifo.dat").c_str(), (root + "/tofifo.dat").c_str()), 0);
    mkdir_("dir.dat");
    put("real.dat", "100\r\n");
    ASSERT_EQ(symlink((root + "/real.dat").c_str(), (root + "/link.dat").c_str()), 0);
    ASSERT_EQ(symlink((root + "/gone.dat").c_str(), (root + "/dangling.dat").c_str()), 0);
    struct Case {
        const char* name;
        int plain, nolink;  // errno of pc_fsopen and of pc_fsopen_nolink; 0: opens
    } cases[] = {
        {"REAL.DAT", 0, 0},           {"real.dat", 0, 0},          {"LINK.DAT", 0, ELOOP},
        {"link.dat", 0, ELOOP},       {"DANGLING.DAT", ENOENT, ELOOP}, {"dangling.dat", ENOENT, ELOOP},
        {"TOFIFO.DAT", EACCES, ELOOP}, {"FIFO.DAT", EACCES, EACCES}, {"fifo.dat", EACCES, EACCES},
        {"DIR.DAT", EACCES, EACCES},  {"NONE.DAT", ENOENT, ENOENT},
    };
    alarm(10);  // a blocked open ends the test binary instead of hanging it
    for (bool kept : {false, true}) {
        if (kept) {
            usleep(60000);
            host("NO-SUCH.NAME");  // the folder's listing, taken now, is kept
        }
        for (const Case& c : cases)
            for (bool nolink : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (nolink ? " nolink" : " plain") + (kept ? ", listing kept" : ""));
                errno = 0;
                FILE* f = nolink ? pc_fsopen_nolink(c.name, "rt", PC_SH_COMPAT) : pc_fsopen(c.name, "rt", PC_SH_COMPAT);
                int want = nolink ? c.nolink : c.plain;
                if (!want) {
                    ASSERT_NE(f, nullptr) << std::strerror(errno);
                    EXPECT_EQ(read_all(f), "100\n");
                    std::fclose(f);
                } else {
                    EXPECT_EQ(f, nullptr);
                    EXPECT_EQ(errno, want) << std::strerror(errno);
                }
                char buf[16];
                errno = 0;
                long got = pc_file_first_line(c.name, PC_SH_COMPAT, nolink, buf, sizeof buf);
                EXPECT_EQ(got, want ? -1 : 4);
                if (want) EXPECT_EQ(errno, want) << std::strerror(errno);
                else EXPECT_EQ(std::string(buf, 4), "100\n");
            }
    }
    alarm(0);
    // Writing through pc_fsopen_nolink leaves the link's target alone.
    EXPECT_EQ(pc_fsopen_nolink("LINK.DAT", "w", PC_SH_DENYNO), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(get("real.dat"), "100\r\n");
}

// Appending (the sysop log) opens what every other open does: a FIFO, with or without a
// reader, a device and a folder are refused without waiting and get nothing; a link to a
// regular file is appended to.
TEST_F(Files, AppendOnlyToRegularFiles) {
    ASSERT_EQ(mkfifo((root + "/lonely.log").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((root + "/read.log").c_str(), 0644), 0);
    int reader = ::open((root + "/read.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(symlink("/dev/null", (root + "/null.log").c_str()), 0);
    mkdir_("DIR.LOG");
    put("real.log", "a\n");
    ASSERT_EQ(symlink((root + "/real.log").c_str(), (root + "/link.log").c_str()), 0);
    alarm(10);  // a blocked open ends the test binary instead of hanging it
    for (const char* name : {"LONELY.LOG", "READ.LOG", "NULL.LOG", "DIR.LOG"}) {
        errno = 0;
        EXPECT_FALSE(pc_file_append(name, "x\n", 2)) << name;
        EXPECT_EQ(errno, EACCES) << name;
    }
    alarm(0);
    char buf[8];
    EXPECT_EQ(::read(reader, buf, sizeof buf), 0) << "the FIFO's reader was sent the line";
    ::close(reader);
    EXPECT_TRUE(pc_file_append("LINK.LOG", "b\n", 2));
    EXPECT_EQ(get("real.log"), "a\nb\n");
}
// Once the machine is being stopped a stream reads its first 64 KiB and no more; a new boot
// reads whole again.
TEST_F(Files, AStoppedMachineEndsLongReads) {
    put("small.dat", "GAP\r\nC:\\BBS\r\n");
    put("long.dat", std::string(4 << 20, 'x'));
    pc_request_stop();
    FILE* f = pc_fopen("SMALL.DAT", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "GAP\nC:\\BBS\n");
    std::fclose(f);
    for (const char* mode : {"rt", "rb"}) {
        f = pc_fopen("LONG.DAT", mode);
        ASSERT_NE(f, nullptr);
        size_t n = read_all(f).size();
        EXPECT_GE(n, 65536u) << mode;
        EXPECT_LT(n, 1u << 20) << mode;
        EXPECT_TRUE(std::ferror(f)) << mode;
        std::fclose(f);
    }
    TpOptions o;
    o.drive_c = root;
    tp_boot(o);
    EXPECT_FALSE(pc_stop_requested());
    f = pc_fopen("LONG.DAT", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f).size(), 4u << 20);
    std::fclose(f);
}

TEST_F(Files, TextModeWritingAndAppend) {
    FILE* f = pc_fopen("C:\\OUT.DAT", "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "120\n");
    std::fclose(f);
    EXPECT_EQ(get("OUT.DAT"), "120\r\n");
    f = pc_fopen("c:\\out.dat", "a");
    ASSERT_NE(f, nullptr);
    std::string big(5000, '\n');
    std::fwrite(big.data(), 1, big.size(), f);
    std::fclose(f);
    std::string want = "120\r\n";
    for (int i = 0; i < 5000; i++) want += "\r\n";
    EXPECT_EQ(get("OUT.DAT"), want);
    f = pc_fopen("OUT.DAT", "wb");
    std::fputs("a\nb", f);
    std::fclose(f);
    EXPECT_EQ(get("OUT.DAT"), "a\nb");
    EXPECT_EQ(names(), std::vector<std::string>{"OUT.DAT"});
}

TEST_F(Files, BadModesAndNames) {
    put("a.txt", "a");
    for (const char* m : {"", "x", "rr", "rtb", "r++", "wq"}) EXPECT_EQ(pc_fsopen("A.TXT", m, PC_SH_DENYNO), nullptr) << m;
    EXPECT_EQ(pc_fsopen("A.TXT", nullptr, PC_SH_DENYNO), nullptr);
    EXPECT_EQ(pc_fsopen("A.TXT", "r", 0x50), nullptr);
    EXPECT_EQ(pc_fsopen(nullptr, "r", PC_SH_DENYNO), nullptr);
    EXPECT_EQ(pc_fopen("C:\\", "r"), nullptr) << "a folder is not a file";
    EXPECT_EQ(pc_fopen("MISSING.TXT", "r"), nullptr);
    FILE* f = pc_fsopen("A.TXT", "r+b", PC_SH_DENYNO);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST_F(Files, SharingModes) {
    put("ndx", "index");
    FILE* a = pc_fsopen("NDX", "r", PC_SH_DENYWR);
    ASSERT_NE(a, nullptr);
    FILE* b = pc_fsopen("NDX", "r", PC_SH_DENYWR);
    EXPECT_NE(b, nullptr) << "two readers that deny writing";
    if (b) std::fclose(b);
    b = pc_fsopen("NDX", "r", PC_SH_DENYNO);
    EXPECT_NE(b, nullptr);
    if (b) std::fclose(b);
    errno = 0;
    EXPECT_EQ(pc_fsopen("NDX", "w", PC_SH_DENYNO), nullptr) << "a writer while writing is denied";
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(get("ndx"), "index") << "the refused open did not empty the file";
    EXPECT_EQ(pc_fsopen("NDX", "r+", PC_SH_DENYWR), nullptr);
    EXPECT_EQ(pc_fsopen("NDX", "r", PC_SH_DENYRW), nullptr);
    std::fclose(a);
    a = pc_fsopen("NDX", "w", PC_SH_DENYNO);
    ASSERT_NE(a, nullptr) << "free again";
    std::fclose(a);
    a = pc_fsopen("NDX", "r", PC_SH_DENYRW);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pc_fsopen("NDX", "r", PC_SH_DENYWR), nullptr);
    EXPECT_EQ(pc_fsopen("NDX", "a", PC_SH_COMPAT), nullptr);
    std::fclose(a);
}

// ---- safe replacement with failing system calls -----------------------------------------
int fail_write_after;  // writes that succeed before the next one fails
long short_write(int fd, const void* b, size_t n) { return ::write(fd, b, n > 3 ? 3 : n); }
long failing_write(int fd, const void* b, size_t n) {
    if (fail_write_after-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, b, n > 4 ? 4 : n);
}
int failing_fsync(int) {
    errno = EIO;
    return -1;
}
int failing_close(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}
int failing_rename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

// What the begun replace told its `done`: -1 not called, 0 failed, 1 done.
int replace_done = -1, replace_done_errno;
void note_replace_done(bool ok) {
    replace_done = ok ? 1 : 0;
    replace_done_errno = errno;
}
// A sync that waits (a few seconds at most) until the test writes a byte to the gate.
int sync_gate[2];
bool sync_gate_timed_out;
int gated_fsync(int fd) {
    pollfd p{sync_gate[0], POLLIN, 0};
    char b;
    if (poll(&p, 1, 5000) == 1)
        (void)!::read(sync_gate[0], &b, 1);
    else
        sync_gate_timed_out = true;
    return ::fsync(fd);
}

TEST_F(Files, ReplaceWritesWholeFile) {
    put("acct.dat", "100\r\n");
    pc_sys.write = short_write;  // short writes are carried on
    EXPECT_TRUE(pc_file_replace("C:\\ACCT.DAT", "123456789\r\n", 11));
    EXPECT_EQ(get("acct.dat"), "123456789\r\n");
    EXPECT_TRUE(pc_file_replace("C:\\NEW.DAT", "", 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"NEW.DAT", "acct.dat"}));
    EXPECT_FALSE(pc_file_replace("C:\\NODIR\\X.DAT", "1", 1));
}

// Lines appended by several processes at once stay whole lines, through the DOS name.
TEST_F(Files, AppendKeepsConcurrentLinesWhole) {
    mkdir_("Logs");
    put("Logs/qvbj.log", "");
    enum { WRITERS = 4, LINES = 200 };
    std::vector<pid_t> kids;
    for (int w = 0; w < WRITERS; w++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string line = "node " + std::to_string(w) + " " + std::string(100 + w * 50, 'a' + w) + "\n";
            for (int i = 0; i < LINES; i++)
                if (!pc_file_append("C:\\LOGS\\QVBJ.LOG", line.data(), line.size())) _exit(1);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::istringstream in(get("Logs/qvbj.log"));
    std::string line;
    int count[WRITERS] = {};
    while (std::getline(in, line)) {
        ASSERT_GT(line.size(), 7u) << line;
        int w = line[5] - '0';
        ASSERT_TRUE(w >= 0 && w < WRITERS) << line;
        EXPECT_EQ(line, "node " + std::to_string(w) + " " + std::string(100 + w * 50, 'a' + w));
        count[w]++;
    }
    for (int w = 0; w < WRITERS; w++) EXPECT_EQ(count[w], LINES);
    // A missing file is created; a folder that does not exist is a plain failure.
    EXPECT_TRUE(pc_file_append("NEW.LOG", "x\n", 2));
    EXPECT_EQ(get("NEW.LOG"), "x\n");
    EXPECT_FALSE(pc_file_append("C:\\NODIR\\X.LOG", "x\n", 2));
}

TEST_F(Files, ReplaceFailureLeavesOldFile) {
    struct Case {
        const char* what;
        void (*arm)();
    } cases[] = {
        {"write at once", [] { fail_write_after = 0, pc_sys.write = failing_write; }},
        {"write midway", [] { fail_write_after = 2, pc_sys.write = failing_write; }},
        {"fsync", [] { pc_sys.fsync = failing_fsync; }},
        {"close", [] { pc_sys.close = failing_close; }},
        {"rename", [] { pc_sys.rename = failing_rename; }},
    };
    for (const Case& c : cases) {
        put("acct.dat", "100\r\n");
        pc_sys = saved_sys;
        c.arm();
        EXPECT_FALSE(pc_file_replace("ACCT.DAT", "999999999999\r\n", 14)) << c.what;
        pc_sys = saved_sys;
        EXPECT_EQ(get("acct.dat"), "100\r\n") << c.what;
        EXPECT_EQ(names(), std::vector<std::string>{"acct.dat"}) << c.what << ": no temporary left";
    }
    // The same through the replace whose sync goes on beside the program: a write that fails
    // is told at once and nothing is begun; a later step's failure reaches `done`.
    for (const Case& c : cases) {
        put("acct.dat", "100\r\n");
        pc_sys = saved_sys;
        c.arm();
        replace_done = -1;
        bool begun = pc_file_replace_begin("ACCT.DAT", "999999999999\r\n", 14, note_replace_done);
        int begin_errno = errno;
        pc_file_replace_end();
        pc_sys = saved_sys;
        bool early = std::strncmp(c.what, "write", 5) == 0;
        EXPECT_EQ(begun, !early) << c.what;
        if (early) {
            EXPECT_EQ(begin_errno, ENOSPC) << c.what;
        }
        EXPECT_EQ(replace_done, early ? -1 : 0) << c.what;
        EXPECT_EQ(get("acct.dat"), "100\r\n") << c.what;
        EXPECT_EQ(names(), std::vector<std::string>{"acct.dat"}) << c.what << ": no temporary left";
    }
    // The errors themselves reach `done`.
    put("acct.dat", "100\r\n");
    pc_sys.fsync = failing_fsync;
    ASSERT_TRUE(pc_file_replace_begin("ACCT.DAT", "7\r\n", 3, note_replace_done));
    pc_file_replace_end();
    EXPECT_EQ(replace_done, 0);
    EXPECT_EQ(replace_done_errno, EIO);
    pc_sys = saved_sys;
    pc_sys.rename = failing_rename;
    ASSERT_TRUE(pc_file_replace_begin("ACCT.DAT", "7\r\n", 3, note_replace_done));
    pc_file_replace_end();
    EXPECT_EQ(replace_done_errno, EXDEV);
}

// The replace for a program on its way out returns while its sync is still under way (a
// sync that waits for the test's word here), and the new content is on the name once the
// program has waited for it. A program that ends waits for it too.
TEST_F(Files, BegunReplaceSyncsBesideTheProgram) {
    put("acct.dat", "100\r\n");
    ASSERT_EQ(pipe(sync_gate), 0);
    pc_sys.fsync = gated_fsync;
    sync_gate_timed_out = false;
    replace_done = -1;
    ASSERT_TRUE(pc_file_replace_begin("C:\\ACCT.DAT", "93\r\n", 4, note_replace_done));
    // The sync has not been let through: nothing is renamed yet, and done is not called.
    EXPECT_EQ(get("acct.dat"), "100\r\n");
    EXPECT_EQ(replace_done, -1);
    ASSERT_EQ(::write(sync_gate[1], "go", 2), 2);  // the file's sync and the folder's
    pc_file_replace_end();
    EXPECT_FALSE(sync_gate_timed_out) << "the sync ran only after begin had returned";
    EXPECT_EQ(replace_done, 1);
    EXPECT_EQ(get("acct.dat"), "93\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"acct.dat"});
    pc_file_replace_end();  // nothing begun: done is not called again
    EXPECT_EQ(replace_done, 1);
    ::close(sync_gate[0]);
    ::close(sync_gate[1]);
    pc_sys = saved_sys;

    // A program that ends with a replace under way: the new content is on file when it is gone.
    TpResult r = tp_fork([] {
        pc_file_replace_begin("C:\\ACCT.DAT", "41\r\n", 4, nullptr);
        pc_exit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(get("acct.dat"), "41\r\n");
}

TEST_F(Files, StreamWriteErrorsReachTheCaller) {
    pc_sys.write = failing_write;
    fail_write_after = 0;
    FILE* f = pc_fopen("OUT.DAT", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("balance\n", f);
    EXPECT_NE(std::fclose(f), 0);
}
// Another program holding a file: a child process that takes the hold, tells the test, and
// then does what the test asks (r: replace the file, q: end) one command at a time.
struct Holder {
    pid_t pid = -1;
    int to[2], from[2];
    bool start(const char* dos_name) {
        if (pipe(to) != 0 || pipe(from) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(to[1]);  // the test's end, however it comes, ends the child too
            char ok = pc_file_hold(dos_name, 0) >= 0 ? 'h' : 'x';
            (void)!write(from[1], &ok, 1);
            char cmd;
            while (read(to[0], &cmd, 1) == 1 && cmd != 'q') {
                ok = pc_file_replace(dos_name, "7\r\n", 3) ? 'r' : 'x';
                (void)!write(from[1], &ok, 1);
            }
            _exit(0);
        }
        char got = 0;
        return read(from[0], &got, 1) == 1 && got == 'h';
    }
    char ask(char cmd) {
        char got = 0;
        (void)!write(to[1], &cmd, 1);
        if (cmd == 'q') {
            waitpid(pid, nullptr, 0);
            return 'q';
        }
        return read(from[0], &got, 1) == 1 ? got : 0;
    }
};

TEST_F(Files, HoldIsSeenByAnotherProgramAndFollowsTheReplace) {
    put("17.dat", "100\r\n");
    Holder other;
    ASSERT_TRUE(other.start("C:\\17.DAT"));
    errno = 0;
    EXPECT_EQ(pc_file_hold("C:\\17.DAT", 0), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Sharing modes meet the hold: deny-write and writers are refused, plain readers not.
    EXPECT_EQ(pc_fsopen("C:\\17.DAT", "rt", PC_SH_DENYWR), nullptr);
    FILE* f = pc_fsopen("C:\\17.DAT", "rt", PC_SH_COMPAT);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The holder's safe replace gives the name a new file, and the hold goes with it.
    EXPECT_EQ(other.ask('r'), 'r');
    EXPECT_EQ(get("17.dat"), "7\r\n");
    EXPECT_EQ(pc_file_hold("C:\\17.DAT", 0), -1);
    // A bounded wait ends when the holder does.
    std::thread quit([&] {
        usleep(100000);
        other.ask('q');
    });
    int h = pc_file_hold("C:\\17.DAT", 5000);
    quit.join();
    EXPECT_GE(h, 0);
    EXPECT_EQ(pc_file_hold("C:\\17.DAT", 0), h) << "asked again, the holder gets its own hold";
    pc_file_release(h);
    errno = 0;
    EXPECT_EQ(pc_file_hold("C:\\NONE.DAT", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(mkfifo((root + "/fifo.dat").c_str(), 0600), 0);
    EXPECT_EQ(pc_file_hold("C:\\FIFO.DAT", 0), -1) << "a FIFO neither blocks the hold nor is held";
    EXPECT_EQ(errno, EACCES);
}

// An open that denies writing holds what the name is while it is open: a holder that
// replaces the file again and again (hold, replace, let go) can never leave it reading a
// file the name no longer gives, so nothing it reads is already replaced.
TEST_F(Files, ADenyWriteOpenNeverReadsAFileTheNameNoLongerGives) {
    put("USERFILE.NDX", "version 0\r\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        (void)!write(ready[1], "r", 1);
        for (unsigned i = 1;; i++) {
            int h = pc_file_hold("C:\\USERFILE.NDX", 1000);
            std::string text = "version " + std::to_string(i) + "\r\n";
            pc_file_replace("C:\\USERFILE.NDX", text.data(), text.size());
            pc_file_release(h);
            usleep(i % 4 * 200);
        }
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    int stale = 0, opened = 0;
    std::string example;
    for (int i = 0; i < 3000; i++) {
        FILE* f = pc_fsopen("C:\\USERFILE.NDX", "rb", PC_SH_DENYWR);
        if (!f) continue;
        opened++;
        std::string mine = read_all(f), now = get("USERFILE.NDX");
        std::fclose(f);
        if (mine != now) stale++, example = mine + " / " + now;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_GT(opened, 0);
    EXPECT_EQ(stale, 0) << "read / the name's file: " << example;
}

TEST_F(Files, ReplaceStepsOverAPlantedTemporaryName) {
    put("acct.dat", "100\r\n");
    // Whatever sits at the next names a replace would try first is not touched.
    for (int serial = 0; serial < 64; serial++) {
        std::string name = ".acct.dat." + std::to_string(getpid()) + "." + std::to_string(serial) + ".tmp";
        put(name, "planted");
        chmod((root + "/" + name).c_str(), 0444);
    }
    EXPECT_TRUE(pc_file_replace("C:\\ACCT.DAT", "55\r\n", 4));
    EXPECT_EQ(get("acct.dat"), "55\r\n");
    EXPECT_EQ(get(".acct.dat." + std::to_string(getpid()) + ".1.tmp"), "planted");
    EXPECT_EQ(names().size(), 65u) << "the planted files and the account, nothing else";
}
}  // namespace

namespace {
// int 21h 4300h: a folder, a file, and names that are neither (path given at 3000:0000).
TEST_F(Files, AttributesTellFoldersFromFiles) {
    mkdir_("NODE2");
    put("NODE2/door32.sys", "x");
    struct Case {
        const char* dos;
        bool ok;
        uint16_t cx_or_error;
    } cases[] = {
        {"C:\\NODE2", true, 0x10},           {"c:\\node2\\", true, 0x10},
        {"C:\\NODE2\\DOOR32.SYS", true, 0x20}, {"/node2/door32.sys", true, 0x20},
        {"C:\\NODE2\\DORINFO2.DEF", false, 2}, {"C:\\NONE\\X", false, 2},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i <= std::strlen(c.dos); i++) pc_pokeb(0x3000, (uint16_t)i, (uint8_t)c.dos[i]);
        PcRegs r{};
        r.x.ax = 0x4300;
        r.x.ds = 0x3000;
        r.x.dx = 0;
        pc_int(0x21, &r);
        EXPECT_EQ(r.x.cflag == 0, c.ok) << c.dos;
        EXPECT_EQ(c.ok ? r.x.cx : r.x.ax, c.cx_or_error) << c.dos;
    }
    // Setting attributes (AL=01h) is not offered.
    PcRegs r{};
    r.x.ax = 0x4301;
    pc_int(0x21, &r);
    EXPECT_NE(r.x.cflag, 0);
}
}  // namespace

namespace {
int dying_rename(const char*, const char*) { _exit(9); }  // killed between the write and the rename

TEST_F(Files, KindHoldsSeenFromOutsideExclusiveCreateAndFolders) {
    put("acct.dat", "5\r\n");
    mkdir_("BANK");
    ASSERT_EQ(mkfifo((root + "/fifo.dat").c_str(), 0600), 0);
    ASSERT_EQ(symlink("acct.dat", (root + "/link.dat").c_str()), 0);
    ASSERT_EQ(symlink("gone.dat", (root + "/dangling.dat").c_str()), 0);
    struct Case {
        const char* dos;
        PcFileKind itself, followed;
    } cases[] = {
        {"C:\\ACCT.DAT", PC_FILE_REGULAR, PC_FILE_REGULAR}, {"C:\\bank", PC_FILE_DIR, PC_FILE_DIR},
        {"C:\\FIFO.DAT", PC_FILE_OTHER, PC_FILE_OTHER},     {"C:\\LINK.DAT", PC_FILE_LINK, PC_FILE_REGULAR},
        {"C:\\DANGLING.DAT", PC_FILE_LINK, PC_FILE_NONE},   {"C:\\NONE.DAT", PC_FILE_NONE, PC_FILE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        EXPECT_EQ(pc_file_kind(c.dos, false), c.itself);
        EXPECT_EQ(pc_file_kind(c.dos, true), c.followed);
    }
    // Held by another program: seen; held by this one, or by nobody: not.
    EXPECT_FALSE(pc_file_held("C:\\ACCT.DAT"));
    Holder other;
    ASSERT_TRUE(other.start("C:\\ACCT.DAT"));
    EXPECT_TRUE(pc_file_held("C:\\ACCT.DAT"));
    other.ask('q');
    EXPECT_FALSE(pc_file_held("C:\\ACCT.DAT"));
    int mine = pc_file_hold("C:\\ACCT.DAT", 0);
    ASSERT_GE(mine, 0);
    EXPECT_FALSE(pc_file_held("C:\\ACCT.DAT"));
    pc_file_release(mine);
    // An exclusive create makes a new file and never touches one that is there.
    EXPECT_TRUE(pc_file_create("C:\\BANK\\NEW.DAT", "1\r\n", 3));
    EXPECT_EQ(get("BANK/NEW.DAT"), "1\r\n");
    errno = 0;
    EXPECT_FALSE(pc_file_create("C:\\bank\\new.dat", "2\r\n", 3));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(get("BANK/NEW.DAT"), "1\r\n");
    EXPECT_FALSE(pc_file_create("C:\\LINK.DAT", "", 0)) << "not even through a link";
    EXPECT_EQ(get("acct.dat"), "5\r\n");
    fail_write_after = 0;
    pc_sys.write = failing_write;
    EXPECT_FALSE(pc_file_create("C:\\BANK\\FULL.DAT", "3\r\n", 3));
    pc_sys = saved_sys;
    EXPECT_EQ(pc_file_kind("C:\\BANK\\FULL.DAT", false), PC_FILE_NONE) << "a failed create leaves nothing";
    // Folders: the last part is made; a missing folder above it is not.
    EXPECT_TRUE(pc_make_dir("C:\\BANK\\NODE1"));
    EXPECT_EQ(pc_file_kind("C:\\BANK\\NODE1", false), PC_FILE_DIR);
    errno = 0;
    EXPECT_FALSE(pc_make_dir("C:\\NONE\\NODE1"));
    EXPECT_EQ(errno, ENOENT);
}

// A replace killed between its write and its rename leaves its temporary file: it is told,
// with the name it was for and its process, once that process is gone; a replace still
// running, or a file that only looks like one, is not.
TEST_F(Files, LeftoversOfAKilledReplaceAreFound) {
    put("17.dat", "5\r\n");
    pid_t child = fork();
    if (child == 0) {
        pc_sys.rename = dying_rename;
        pc_file_replace("C:\\17.DAT", "6\r\n", 3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(get("17.dat"), "5\r\n");
    const std::string dead = std::to_string(child), live = std::to_string(getpid());
    put(".USERFILE.NDX." + dead + ".4.9af0.tmp", "x");   // a second try's name, with its salt
    put(".MAXLIMIT.DAT." + dead + ".5..tmp", "x");       // a second try's, salt 0
    put(".17.dat." + live + ".6.tmp", "x");              // its writer still runs
    put(".17.dat.x" + dead + ".7.tmp", "x");             // not a replace's name
    put(".tmp." + dead + ".8", "x");
    std::vector<std::string> told;
    pc_replace_leftovers(
        "C:\\",
        [](void* ctx, const PcLeftover& l) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(l.name) + " " + std::to_string(l.pid) + " " +
                                                                   l.host);
        },
        &told);
    std::sort(told.begin(), told.end());
    ASSERT_EQ(told.size(), 3u);
    // The killed replace's own file, whatever serial the process had reached.
    const std::string killed = "17.dat " + dead + " " + root + "/.17.dat." + dead + ".";
    EXPECT_EQ(told[0].substr(0, killed.size()), killed) << told[0];
    EXPECT_EQ(told[0].substr(told[0].size() - 4), ".tmp") << told[0];
    EXPECT_EQ(told[1], "MAXLIMIT.DAT " + dead + " " + root + "/.MAXLIMIT.DAT." + dead + ".5..tmp");
    EXPECT_EQ(told[2], "USERFILE.NDX " + dead + " " + root + "/.USERFILE.NDX." + dead + ".4.9af0.tmp");
}
}  // namespace
