#include "log_rules.h"
#include "vesk_log.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct rule_case {
    const char* text;
    std::vector<vesk_log::log_rule> expected;
};

TEST(LogRules, ParsesOnlyTheCategoryRulesOfTheRulesSection) {
    const rule_case cases[] = {
        {"[rules]\nvesk_nqx.DEBUG \"/var/log/vesk_nqx.log\"\n", {{20, "/var/log/vesk_nqx.log"}}},
        {"[global]\nvesk_nqx.DEBUG \"/a\"\n[rules]\nvesk_nqx.NOTICE \"/b\"\n", {{60, "/b"}}},
        {"[rules]\nother.DEBUG \"/a\"\n*.ERROR \"/c\"\n", {{100, "/c"}}},
        {"[rules]\n# vesk_nqx.DEBUG \"/a\"\nvesk_nqx.info \"/d\"; simple\n", {{40, "/d"}}},
        {"[rules]\nvesk_nqx.BOGUS \"/a\"\nvesk_nqx.INFO\nvesk_nqx.INFO \"\"\n", {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        auto got = vesk_log::parse_rules(in, "vesk_nqx");
        ASSERT_EQ(got.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].min_level, c.expected[i].min_level) << c.text;
            EXPECT_EQ(got[i].path, c.expected[i].path) << c.text;
        }
    }
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vesk_log_test." + std::to_string(::getpid()));
        fs::create_directories(dir);
        log_path = dir / "out.log";
    }
    void TearDown() override {
        vesk_log::fini();
        fs::remove_all(dir);
    }
    void init_with(const std::string& level) {
        std::ofstream(dir / "zlog.conf") << "[global]\nstrict init = true\n[rules]\nvesk_nqx."
                                         << level << " \"" << log_path.string() << "\"\n";
        ASSERT_EQ(vesk_log::init((dir / "zlog.conf").string(), "vesk_nqx"), 0);
    }
    std::string contents() {
        std::ifstream in(log_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir, log_path;
};

TEST_F(LogFile, LineHasTimeLevelOriginAndMessageAsGiven) {
    init_with("DEBUG");
    vlog_notice("start %s {}%%\n", "run");
    std::string text = contents();
    std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d NOTICE \[(\d+):vesk_log_test\.cpp:)"
                     R"(TestBody:\d+\] start run \{\}%\n$)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_NE(text.find("[" + std::to_string(::getpid()) + ":"), std::string::npos);
}

TEST_F(LogFile, NoNewlineIsAddedAndTheFileIsPrivate) {
    init_with("DEBUG");
    vlog_info("a");
    vlog_info("b\n");
    std::string text = contents();
    EXPECT_NE(text.find(" a20"), std::string::npos) << text; // "a" runs into the next line's date
    struct stat st {};
    ASSERT_EQ(::stat(log_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFile, LevelThresholdOfTheRule) {
    init_with("NOTICE");
    vlog_debug("d\n");
    vlog_info("i\n");
    vlog_notice("n\n");
    vlog_error("e\n");
    std::string text = contents();
    EXPECT_EQ(text.find(" DEBUG "), std::string::npos);
    EXPECT_EQ(text.find(" INFO "), std::string::npos);
    EXPECT_NE(text.find(" NOTICE "), std::string::npos);
    EXPECT_NE(text.find(" ERROR "), std::string::npos);
    EXPECT_FALSE(vesk_log::enabled(vesk_log::level::info));
    EXPECT_TRUE(vesk_log::enabled(vesk_log::level::error));
}

TEST_F(LogFile, MissingConfigurationLogsNothing) {
    EXPECT_EQ(vesk_log::init((dir / "absent.conf").string(), "vesk_nqx"), -1);
    vlog_error("lost\n");
    EXPECT_FALSE(fs::exists(log_path));
}

TEST_F(LogFile, LongMessagesAreWhole) {
    init_with("DEBUG");
    std::string big(5000, 'x');
    vlog_info("%s\n", big.c_str());
    EXPECT_NE(contents().find(big + "\n"), std::string::npos);
}

// Lines from several processes and threads appending to one file never tear.
TEST_F(LogFile, ConcurrentWritersNeverTearLines) {
    init_with("DEBUG");
    const int procs = 4, threads = 4, lines = 500;
    std::string payload(300, 'p');
    for (int p = 0; p < procs; ++p) {
        if (::fork() == 0) {
            std::vector<std::thread> ts;
            for (int t = 0; t < threads; ++t)
                ts.emplace_back([&] {
                    for (int i = 0; i < lines; ++i)
                        vlog_info("<%s>\n", payload.c_str());
                });
            for (auto& t : ts)
                t.join();
            ::_exit(0);
        }
    }
    for (int p = 0; p < procs; ++p)
        ::wait(nullptr);
    std::istringstream in(contents());
    std::string line;
    int count = 0;
    std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO \[\d+:[^\]]+\] <p{300}>$)");
    while (std::getline(in, line)) {
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
        ++count;
    }
    EXPECT_EQ(count, procs * threads * lines);
}

// Rotation as logrotate does it (rename, then a new file at the path): the sink moves to the new
// file within a second, and every line lands whole in one of the files.
TEST_F(LogFile, RotationByRenameLosesNoLineAndMovesToTheNewFile) {
    init_with("DEBUG");
    std::atomic<bool> stop{false};
    int written = 0;
    std::thread writer([&] {
        while (!stop) {
            vlog_info("n=%d\n", written++);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto rotate = [&] {
        if (fs::exists(dir / "out.log.1")) {
            fs::rename(dir / "out.log.1", dir / "out.log.2");
        }
        fs::rename(log_path, dir / "out.log.1");
        std::ofstream{log_path};
        fs::permissions(log_path, fs::perms::owner_read | fs::perms::owner_write);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rotate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    rotate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    stop = true;
    writer.join();

    std::vector<int> seen(static_cast<size_t>(written), 0);
    for (const char* name : {"out.log", "out.log.1", "out.log.2"}) {
        std::ifstream in(dir / name);
        std::string line;
        int in_file = 0;
        while (std::getline(in, line)) {
            const auto at = line.rfind("n=");
            ASSERT_NE(at, std::string::npos) << line;
            ++seen.at(static_cast<size_t>(std::stoi(line.substr(at + 2))));
            ++in_file;
        }
        EXPECT_GT(in_file, 0) << name << " got no line";
    }
    for (int i = 0; i < written; ++i) {
        ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << "line " << i << " of " << written;
    }
}

} // namespace
