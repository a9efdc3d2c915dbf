// The DOS files on Windows: sharing modes as share modes, DOS device names and folders
// refused, holds against another program, the safe replace moving a hold with it, appending,
// and text mode, in a scratch folder mapped as drive C:. Another program is a handle of its
// own here: Windows checks share modes between handles, in one process or in two.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/testpc.h"

namespace {
struct WinFiles : ::testing::Test {
    std::string root;
    PcSyscalls saved;
    void SetUp() override {
        root = tp_scratch_dir("winfiles");
        ASSERT_FALSE(root.empty());
        TpOptions o;
        o.drive_c = root;
        tp_boot(o);
        saved = pc_sys;
    }
    void TearDown() override {
        pc_sys = saved;
        for (int h = 0; h < 8; h++) pc_file_release(h);
        _fcloseall();
        EXPECT_TRUE(tp_remove_tree(root));
    }
    std::string path(const std::string& name) { return root + "\\" + name; }
    void put(const std::string& name, const std::string& data) { ASSERT_TRUE(tp_write_file(path(name), data)); }
    std::string get(const std::string& name) { return tp_read_file(path(name)); }
    // Another program's open of the file.
    HANDLE other(const std::string& name, DWORD access, DWORD share) {
        return CreateFileA(path(name).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    std::string read_all(FILE* f) {
        std::string s;
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        return s;
    }
};

TEST_F(WinFiles, SharingModesBetweenTwoOpens) {
    struct Case {
        const char* first_mode;
        int first_share;
        const char* second_mode;
        int second_share;
        bool second_opens;
    } cases[] = {
        {"rb", PC_SH_DENYNO, "rb", PC_SH_DENYNO, true},
        {"rb", PC_SH_DENYNO, "r+b", PC_SH_DENYNO, true},
        {"rb", PC_SH_DENYWR, "rb", PC_SH_DENYWR, true},
        {"rb", PC_SH_DENYWR, "r+b", PC_SH_DENYNO, false},
        {"rb", PC_SH_DENYWR, "ab", PC_SH_COMPAT, false},
        {"r+b", PC_SH_DENYWR, "rb", PC_SH_DENYWR, false},  // it writes: a deny-write open conflicts
        {"rb", PC_SH_DENYRW, "rb", PC_SH_DENYNO, false},
        {"rb", PC_SH_DENYRD, "rb", PC_SH_DENYNO, false},
        {"rb", PC_SH_DENYRD, "r+b", PC_SH_DENYNO, false},  // it reads too
        {"rb", PC_SH_COMPAT, "wb", PC_SH_COMPAT, true},
        {"r+b", PC_SH_COMPAT, "rb", PC_SH_DENYWR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first_mode) + "/" + std::to_string(c.first_share) + " then " + c.second_mode + "/" +
                     std::to_string(c.second_share));
        put("SHARE.DAT", "data");
        FILE* a = pc_fsopen("C:\\SHARE.DAT", c.first_mode, c.first_share);
        ASSERT_NE(a, nullptr);
        FILE* b = pc_fsopen("C:\\share.dat", c.second_mode, c.second_share);
        EXPECT_EQ(b != nullptr, c.second_opens);
        if (b) {
            std::fclose(b);
        } else {
            EXPECT_EQ(errno, EACCES);
        }
        std::fclose(a);
    }
}

TEST_F(WinFiles, OnlyRegularFilesOpen) {
    ASSERT_TRUE(tp_mkdir(path("FOLDER")));
    for (const char* name : {"C:\\FOLDER", "C:\\NUL", "C:\\nul.txt", "C:\\COM1", "C:\\CON", "C:\\lpt1.dat", "C:\\AUX"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(pc_fsopen(name, "rb", PC_SH_DENYNO), nullptr);
        EXPECT_EQ(pc_fsopen(name, "wb", PC_SH_DENYNO), nullptr);
        EXPECT_EQ(errno, EACCES);
        errno = 0;
        EXPECT_EQ(pc_fsopen_nolink(name, "rt", PC_SH_COMPAT), nullptr);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(pc_file_hold(name, 0), -1);
        EXPECT_FALSE(pc_file_replace(name, "x", 1));
    }
    put("COMMON.TXT", "a file whose name begins like a device's\r\n");
    FILE* f = pc_fsopen("C:\\COMMON.TXT", "rb", PC_SH_DENYNO);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A file that is no link opens alike without following links; a missing one is missing.
    f = pc_fsopen_nolink("C:\\common.txt", "rt", PC_SH_COMPAT);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "a file whose name begins like a device's\n");
    std::fclose(f);
    errno = 0;
    EXPECT_EQ(pc_fsopen_nolink("C:\\NONE.TXT", "rt", PC_SH_COMPAT), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WinFiles, AHoldRefusesAnotherProgramsHoldAndWritersNotReaders) {
    put("17.DAT", "250\r\n");
    int h = pc_file_hold("C:\\17.DAT", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(pc_file_hold("C:\\17.dat", 0), h) << "asked again, the same hold";
    // Another program: its hold, its writer and its deny-write reader are refused.
    HANDLE o = other("17.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_EQ(o, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    o = other("17.DAT", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(o, INVALID_HANDLE_VALUE) << "a deny-write reader";
    o = other("17.DAT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_NE(o, INVALID_HANDLE_VALUE) << "a plain reader goes on";
    CloseHandle(o);
    pc_file_release(h);
    o = other("17.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_NE(o, INVALID_HANDLE_VALUE) << "let go";
    // Held by the other program now: this one's hold waits out its budget and fails.
    errno = 0;
    EXPECT_EQ(pc_file_hold("C:\\17.DAT", 60), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(pc_fsopen("C:\\17.DAT", "wb", PC_SH_DENYNO), nullptr);
    FILE* r = pc_fsopen("C:\\17.DAT", "rb", PC_SH_DENYNO);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(read_all(r), "250\r\n");
    std::fclose(r);
    CloseHandle(o);
    errno = 0;
    EXPECT_EQ(pc_file_hold("C:\\MISSING.DAT", 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WinFiles, ReplaceMovesTheHoldToTheNewContent) {
    put("17.DAT", "250\r\n");
    int h = pc_file_hold("C:\\17.DAT", 0);
    ASSERT_GE(h, 0);
    HANDLE reader = other("17.DAT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(pc_file_replace("C:\\17.DAT", "300\r\n", 5));
    EXPECT_EQ(get("17.DAT"), "300\r\n");
    HANDLE o = other("17.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_EQ(o, INVALID_HANDLE_VALUE) << "the new content is held";
    EXPECT_EQ(pc_file_hold("C:\\17.DAT", 0), h) << "by the same hold";
    CloseHandle(reader);
    pc_file_release(h);
    o = other("17.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_NE(o, INVALID_HANDLE_VALUE);
    CloseHandle(o);
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(path("*.tmp").c_str(), &fd);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "no temporary file left: " << fd.cFileName;
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(WinFiles, AFailedReplaceKeepsTheOldFileAndItsHold) {
    struct Case {
        const char* name;
        void (*fail)();
    } cases[] = {
        {"the write", [] { pc_sys.write = [](int, const void*, size_t) -> long { errno = ENOSPC; return -1; }; }},
        {"the flush", [] { pc_sys.fsync = [](int) -> int { errno = EIO; return -1; }; }},
        {"the move", [] { pc_sys.rename = [](const char*, const char*) -> int { errno = EIO; return -1; }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("17.DAT", "250\r\n");
        int h = pc_file_hold("C:\\17.DAT", 0);
        ASSERT_GE(h, 0);
        c.fail();
        EXPECT_FALSE(pc_file_replace("C:\\17.DAT", "300\r\n", 5));
        pc_sys = saved;
        EXPECT_EQ(get("17.DAT"), "250\r\n");
        HANDLE o = other("17.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
        EXPECT_EQ(o, INVALID_HANDLE_VALUE) << "still held";
        if (o != INVALID_HANDLE_VALUE) CloseHandle(o);
        pc_file_release(h);
        WIN32_FIND_DATAA fd;
        HANDLE find = FindFirstFileA(path("*.tmp").c_str(), &fd);
        EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "temporary file left: " << fd.cFileName;
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
    }
}

TEST_F(WinFiles, AppendWritesWholeLinesAtTheEnd) {
    put("LOG.TXT", "first\r\n");
    HANDLE writer = other("LOG.TXT", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(pc_file_append("C:\\LOG.TXT", "second\r\n", 8));
    DWORD n = 0;
    SetFilePointer(writer, 0, nullptr, FILE_END);
    WriteFile(writer, "third\r\n", 7, &n, nullptr);  // another door's line, at the end as well
    CloseHandle(writer);
    ASSERT_TRUE(pc_file_append("C:\\LOG.TXT", "fourth\r\n", 8));
    ASSERT_TRUE(pc_file_append("C:\\NEW.TXT", "made\r\n", 6));
    EXPECT_EQ(get("LOG.TXT"), "first\r\nsecond\r\nthird\r\nfourth\r\n");
    EXPECT_EQ(get("NEW.TXT"), "made\r\n");
}

TEST_F(WinFiles, TextMode) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"CR LF", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"LF alone", "one\ntwo\n", "one\ntwo\n"},
        {"Ctrl-Z ends the text", "one\r\n\x1atwo\r\n", "one\n"},
        {"a byte-order mark is skipped", "\xef\xbb\xbfone\r\n", "one\n"},
        {"CR alone ends lines", "GAP\rC:\\BBS\rB\r", "GAP\nC:\\BBS\nB\n"},
        {"CR alone, leading CRs dropped", "\r\rone\rtwo", "one\ntwo"},
        {"CR alone up to a Ctrl-Z", "one\rtwo\x1a\r\nthree\n", "one\ntwo"},
        {"binary bytes stay", std::string("a\0b\xff", 4), std::string("a\0b\xff", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("T.TXT", c.bytes);
        FILE* f = pc_fsopen("C:\\T.TXT", "rt", PC_SH_DENYWR);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), c.text);
        std::fclose(f);
    }
    FILE* w = pc_fsopen("C:\\W.TXT", "wt", PC_SH_DENYWR);
    ASSERT_NE(w, nullptr);
    std::fputs("one\ntwo\n", w);
    std::fclose(w);
    EXPECT_EQ(get("W.TXT"), "one\r\ntwo\r\n");
}
}  // namespace

namespace {
TEST_F(WinFiles, KindsHeldCreateAndFolders) {
    put("A.DAT", "a");
    ASSERT_TRUE(tp_mkdir(path("SUB")));
    EXPECT_EQ(pc_file_kind("C:\\A.DAT", true), PC_FILE_REGULAR);
    EXPECT_EQ(pc_file_kind("C:\\sub", false), PC_FILE_DIR);
    EXPECT_EQ(pc_file_kind("C:\\NUL", true), PC_FILE_OTHER);
    EXPECT_EQ(pc_file_kind("C:\\NONE.DAT", true), PC_FILE_NONE);
    // Held: by another program's hold or deny-write open, not by this program's own hold.
    EXPECT_FALSE(pc_file_held("C:\\A.DAT"));
    int h = pc_file_hold("C:\\A.DAT", 0);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(pc_file_held("C:\\A.DAT")) << "our own hold";
    pc_file_release(h);
    struct Other {
        const char* name;
        DWORD access, share;
        bool held;  // an open that denies writing is refused now
    } others[] = {
        {"another program's hold", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        {"a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"a deny-read/write open", GENERIC_READ, 0, true},
        {"a plain reader", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
        {"a deny-write reader, which another deny-write open goes along with", GENERIC_READ, FILE_SHARE_READ, false},
    };
    for (const Other& c : others) {
        HANDLE o = other("A.DAT", c.access, c.share);
        ASSERT_NE(o, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(pc_file_held("C:\\A.DAT"), c.held) << c.name;
        CloseHandle(o);
    }
    // Exclusive creation: a new file with its content; an existing one untouched.
    EXPECT_TRUE(pc_file_create("C:\\SUB\\NEW.DAT", "new\r\n", 5));
    EXPECT_EQ(get("SUB\\NEW.DAT"), "new\r\n");
    errno = 0;
    EXPECT_FALSE(pc_file_create("C:\\A.DAT", "x", 1));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(get("A.DAT"), "a");
    pc_sys.write = [](int, const void*, size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_FALSE(pc_file_create("C:\\FULL.DAT", "x", 1));
    pc_sys = saved;
    EXPECT_EQ(pc_file_kind("C:\\FULL.DAT", true), PC_FILE_NONE) << "a failed creation leaves nothing";
    EXPECT_TRUE(pc_make_dir("C:\\SUB\\DEEPER"));
    EXPECT_EQ(pc_file_kind("C:\\SUB\\DEEPER", true), PC_FILE_DIR);
    EXPECT_FALSE(pc_make_dir("C:\\SUB\\DEEPER"));
}

TEST_F(WinFiles, LeftoversOfAKilledReplace) {
    put("17.DAT", "250\r\n");
    put(".17.DAT.999999.3.tmp", "300\r\n");       // its writer is gone
    put(".17.DAT.999998.4.1f2e.tmp", "310\r\n");  // with a salt
    put(".17.DAT." + std::to_string(GetCurrentProcessId()) + ".5.tmp", "320\r\n");  // its writer runs
    put(".17.DAT.x.5.tmp", "");                  // no process number: no leftover of ours
    put("17.DAT.999999.3.tmp", "");              // no leading dot
    put(".NOTE.tmp", "");
    put(".18.DAT.999997.6.tmp", "");             // open by another program
    HANDLE o = other(".18.DAT.999997.6.tmp", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(o, INVALID_HANDLE_VALUE);
    std::vector<std::string> seen;
    pc_replace_leftovers("C:\\", [](void* ctx, const PcLeftover& l) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(l.name) + "/" + std::to_string(l.pid));
    }, &seen);
    CloseHandle(o);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"17.DAT/999998", "17.DAT/999999"}));
}
}  // namespace
