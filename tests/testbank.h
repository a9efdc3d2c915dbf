// Shared fixture of the time bank's tests: a scratch folder that is drive C: and the working
// directory, the machine booted on it, files written and read there, and USERFILE.NDX lines
// as the bank's tools write them.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/testpc.h"

inline const std::string TB_SEP = "\xb3";  // the index's field separator

inline std::string tb_index_line(const std::string& name, const std::string& number) {
    return name + TB_SEP + "555-0100" + TB_SEP + "1 Quay Street" + TB_SEP + number + TB_SEP + "12/01/26" + TB_SEP;
}

// `scratch`: the name of the scratch folder (tp_scratch_dir).
struct TbBankFolder : ::testing::Test {
    std::string dir;
    std::string old_cwd;
    const char* scratch;

    explicit TbBankFolder(const char* scratch_name) : scratch(scratch_name) {}

    void SetUp() override {
        dir = tp_scratch_dir(scratch);
        ASSERT_FALSE(dir.empty());
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(chdir(dir.c_str()), 0);
        TpOptions o;
        o.drive_c = dir;
        tp_boot(o);
    }
    void TearDown() override {
        if (chdir(old_cwd.c_str()) != 0) std::abort();
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    void write(const std::string& rel, const std::string& bytes) {
        ASSERT_TRUE(tp_write_file(dir + "/" + rel, bytes));
    }
    std::string read(const std::string& rel) { return tp_read_file(dir + "/" + rel); }
};
