// Format checks of the values a device's set-configuration command carries.
#include "../config_sandbox.h"
#include "cfg_check.h"
#include "global_cfg.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct value_case {
    short para;
    std::string value;
    bool legal;
};

// Every key but MONPATH: nothing of the configuration is read.
TEST(JudgeSetcontent, ValuesByKey) {
    const value_case cases[] = {
        {1, "tcp,10.0.0.1-10.0.0.9,0-3000\nudp,10.1.1.1,53", true},
        {1, "tcp,10.0.0.1", false},
        {1, "tcp,10.0.0.1-10.0.0.2-10.0.0.3,80", false},
        {1, ",10.0.0.1,80", true},
        {1, "any text,10.0.0.1,80", true},
        {1, "tcp,10.0.0.1,0", true},
        {1, "tcp,10.0.0.1,65536", false},
        {1, "tcp,10.0.0.300,80", false},
        {1, "tcp,10.0.0.1,80,x", false},
        {1, "tcp,10.0.0.1,80\n\nudp,10.0.0.2,53", true}, // an empty line is an empty item
        {1, "tcp,10.0.0.1,80\nbad", false},
        {1, "", true},
        {2, "22,sshd\n1024-65535", true},
        {2, "80", false},
        {2, "80-80", true},
        {2, "80,x", true},
        {2, "1024-65536", false},
        {2, "x,sshd", false},
        {2, "", true},
        {4, "", false},
        {4, "5", true},
        {4, "+30", true},
        {4, "0", false},
        {4, "-5", false},
        {4, "x", false},
        {4, "5 ", false},
        {4, "5\n", false},
        {4, "2147483647", true},
        {4, "2147483648", false},
        {4,
         std::string("5\0"
                     "9",
                     3),
         false},
        {5, "60", true},
        {5, "", false},
        {6, "", true},
        {6, "rm -rf\nshutdown", true},
        {0, "", false},
        {7, "5", false},
    };
    for (auto c : cases) {
        EXPECT_EQ(judge_setcontent(c.para, c.value), c.legal)
            << "para " << c.para << " value \"" << c.value << "\"";
    }
}

class IpWhitelistLog : public log_capture {};

TEST_F(IpWhitelistLog, EmptyItemPassesButIsLogged) {
    EXPECT_TRUE(cfg_check::islegal_ipwhitelist(""));
    EXPECT_TRUE(logged_once("ERROR", "ipwhitelisr() format err!!\n"));
    start_log_afresh(); // the line is limited to one a second
    EXPECT_FALSE(cfg_check::islegal_ipwhitelist("tcp,1.1.1.1"));
    EXPECT_TRUE(logged_once("ERROR", "ipwhitelisr(tcp,1.1.1.1) format err!!\n"));
}

// ---- watched paths ----

class WatchedPath : public log_capture {
protected:
    void SetUp() override {
        log_capture::SetUp();
        root_ = dir_ / "tree";
        std::filesystem::create_directories(root_ / "dir");
        config_sandbox::write_file((root_ / "file").string(), "x");
        std::filesystem::create_directory_symlink(root_ / "dir", root_ / "link");
        take_log();
    }
    std::string at(const char* rel) const { return (root_ / rel).string(); }
    std::filesystem::path root_;
};

TEST_F(WatchedPath, FileFormatCheck) {
    struct path_case {
        std::string path;
        bool legal;
        const char* error; // the ERROR line's start, or null
    };
    const path_case cases[] = {
        {at("dir") + "/", true, nullptr},
        {at("file"), true, nullptr},
        {at("link"), true, nullptr}, // judged as the link, not as the directory it names
        {at("dir"), false, "file("},
        {at("missing"), false, "filename("},
        {at("file") + "/below", false, "filename("}, // a component is not a directory
        {at("dir") + std::string("/\0", 2) + "x", false, "filename("},
    };
    for (const auto& c : cases) {
        start_log_afresh(); // each case sees its own line, though they are one a second
        EXPECT_EQ(file_format_check(c.path), c.legal) << c.path;
        const std::string log = take_log();
        const bool error_logged = c.error != nullptr &&
                                  log.find(std::string("] ") + c.error) != std::string::npos &&
                                  log.find("ERROR [") != std::string::npos;
        EXPECT_EQ(error_logged, c.error != nullptr) << c.path << "\n" << log;
        if (c.legal) {
            EXPECT_EQ(log, "") << c.path;
        }
        EXPECT_EQ(log.find(std::string("] ") + (c.error ? c.error : "@")) != std::string::npos,
                  c.error != nullptr)
            << c.path << "\n"
            << log;
    }
    start_log_afresh();
    file_format_check(at("dir"));
    const std::string log = take_log();
    const std::string path = at("dir");
    EXPECT_NE(log.find("] len=" + std::to_string(path.size()) + "  end with " +
                       std::to_string(path.back()) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] file(" + path + ") is a dir,but the end is not '/'!!\n"),
              std::string::npos);
    start_log_afresh();
    file_format_check(at("missing"));
    EXPECT_TRUE(
        logged_once("ERROR", "filename(" + at("missing") + "),file or directory not exist!!\n"));
}

// A path that lstat may not examine passes: only its absence is an error.
TEST_F(WatchedPath, DeniedSearchPermissionPasses) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to an unprivileged user";
    }
    std::filesystem::create_directories(root_ / "locked" / "inner");
    ::chmod(at("locked").c_str(), 0700);
    ::chmod(dir_.c_str(), 0755);
    ::chmod(root_.c_str(), 0755);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        ::_exit(file_format_check(at("locked/inner")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(logged_once("ERROR", "get file information err,filename:" + at("locked/inner") +
                                         ", errstr:Permission denied\n"));
}

// ---- code set conversion of watched paths ----

class CodingConversion : public log_capture {
protected:
    void SetUp() override {
        log_capture::SetUp();
        const char* lang = std::getenv("LANG");
        had_lang_ = lang != nullptr;
        old_lang_ = lang ? lang : "";
    }
    void TearDown() override {
        if (had_lang_) {
            ::setenv("LANG", old_lang_.c_str(), 1);
        } else {
            ::unsetenv("LANG");
        }
        log_capture::TearDown();
    }
    bool had_lang_ = false;
    std::string old_lang_;
};

TEST_F(CodingConversion, ToTheSystemCodeSet) {
    const std::string utf8 = "/home/\xe4\xb8\xad\xe6\x96\x87/";
    const std::string gbk = "/home/\xd6\xd0\xce\xc4/";
    struct conv_case {
        const char* lang; // null: unset
        std::string in;
        std::string out;
    };
    const conv_case cases[] = {
        {nullptr, utf8, utf8},       {"zh_CN.GBK", utf8, gbk}, {"zh_CN.GBK", "/etc/", "/etc/"},
        {"en_US.UTF-8", utf8, utf8}, {"zh_CN.GBK", gbk, gbk},  {"zh_CN.UTF-8", gbk, utf8},
    };
    for (const auto& c : cases) {
        if (c.lang) {
            ::setenv("LANG", c.lang, 1);
        } else {
            ::unsetenv("LANG");
        }
        std::vector<std::string> lines = {c.in};
        coding_conversion(lines);
        EXPECT_EQ(lines[0], c.out) << (c.lang ? c.lang : "(no LANG)") << " " << c.in;
    }
    ::setenv("LANG", "zh_CN.GBK", 1);
    std::vector<std::string> lines = {"/etc/"};
    take_log();
    coding_conversion(lines);
    EXPECT_TRUE(logged_once("INFO", "set_content(/etc/) coding is:ASCII  system coding is:GBK\n"));
}

// ---- MONPATH reads FORMAT_CHECK from the configuration: inside the sandbox ----

class MonpathValue : public log_capture {
protected:
    void SetUp() override {
        const std::string why = config_sandbox::enter_once();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        log_capture::SetUp();
        std::filesystem::create_directories(dir_ / "watched");
    }
    void TearDown() override {
        if (IsSkipped()) {
            return;
        }
        global_cfg::Instance()->parse(KEY_FORMAT_CHECK, "");
        log_capture::TearDown();
    }
};

TEST_F(MonpathValue, ByFormatCheckSwitch) {
    const std::string dir = (dir_ / "watched").string();
    struct monpath_case {
        const char* format_check;
        std::string value;
        bool legal;
    };
    const monpath_case cases[] = {
        {"", dir + "/", true},
        {"", dir, false},
        {"yes", dir, false},
        {"No", dir, false},
        {"no", dir, true},
        {"no", dir + "/missing", true},
        {"", dir + "/missing", false},
        {"", "", true},
        {"", dir + "/\n\n/etc/hosts", true},
        {"", dir + "/\n" + dir, false},
    };
    for (auto c : cases) {
        global_cfg::Instance()->parse(KEY_FORMAT_CHECK, c.format_check);
        EXPECT_EQ(judge_setcontent(3, c.value), c.legal)
            << "FORMAT_CHECK=" << c.format_check << " value " << c.value;
    }
}

} // namespace
