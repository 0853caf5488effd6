#include "repeat_limiter.h"
#include "repeated_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vesk_log::repeat_limiter;

class Repeats : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("repeat_limiter_test." + std::to_string(::getpid()));
        fs::create_directories(dir_);
        open_log();
    }
    void TearDown() override {
        vesk_log::fini();
        fs::remove_all(dir_);
    }
    // A fresh log file (and so fresh streams): what was pending goes to the one before.
    void open_log() {
        log_path_ = dir_ / ("out" + std::to_string(logs_++) + ".log");
        std::ofstream(dir_ / "zlog.conf")
            << "[rules]\nvesk_nqx.INFO \"" << log_path_.string() << "\"\n";
        ASSERT_EQ(vesk_log::init((dir_ / "zlog.conf").string(), "vesk_nqx"), 0);
    }
    std::vector<std::string> lines() {
        std::ifstream in(log_path_);
        std::vector<std::string> all;
        for (std::string l; std::getline(in, l);) {
            all.push_back(l);
        }
        return all;
    }
    std::string contents() {
        std::ifstream in(log_path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The messages of the lines: what follows the logger's "] ".
    std::vector<std::string> messages() {
        std::vector<std::string> all;
        for (const auto& l : lines()) {
            all.push_back(l.substr(l.find("] ") + 2));
        }
        return all;
    }

    fs::path dir_, log_path_;
    int logs_ = 0;
};

// Limiters are never destroyed (the flushes walk them all), as the call sites' are.
repeat_limiter& new_limiter(int line) {
    return *new repeat_limiter(vesk_log::level::error, "site.cpp", "fn", line);
}

struct step {
    char what; // 'a', 'b': a line of that stream; 't': flush_due_repeats; '|': where we look
    int at;    // milliseconds after the start
};

struct sequence_case {
    const char* name;
    std::vector<step> steps;
    // The messages in order; "|" where the log was looked at. The log is closed at the end.
    std::vector<std::string> want;
};

std::vector<step> every(char what, int from, int to, int gap) {
    std::vector<step> s;
    for (int t = from; t <= to; t += gap) {
        s.push_back({what, t});
    }
    return s;
}

std::vector<step> operator+(std::vector<step> a, const std::vector<step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Repeats, SequencesOfLines) {
    const sequence_case cases[] = {
        {"one line", {{'a', 0}, {'|', 0}, {'t', 5000}}, {"A 0", "|"}},
        {"a burst within a second, summarised by the next call after it",
         every('a', 0, 900, 100) + std::vector<step>{{'t', 999}, {'|', 0}, {'t', 1000}},
         {"A 0", "|", "A 0 ... 9 more times"}},
        {"a burst over three seconds: one line a second",
         every('a', 0, 2900, 100) + std::vector<step>{{'|', 0}, {'t', 3999}, {'|', 0}},
         {"A 0", "A 1000 ... 10 more times", "A 2000 ... 10 more times", "|",
          "A 2000 ... 9 more times", "|"}},
        {"two lines interleaved are two streams",
         {{'a', 0}, {'b', 0}, {'a', 10}, {'b', 20}, {'a', 500}, {'b', 1000}, {'|', 0}},
         {"A 0", "B 0", "B 1000 ... 2 more times", "A 0 ... 2 more times", "|"}},
        {"a line that stops: its count comes with any other line, then it starts afresh",
         {{'a', 0}, {'a', 200}, {'b', 1500}, {'|', 0}, {'a', 5000}, {'|', 0}},
         {"A 0", "B 1500", "A 0 ... 1 more times", "|", "A 5000", "|"}},
        {"a count still pending when the log closes is written",
         {{'a', 0}, {'a', 10}, {'|', 0}},
         {"A 0", "|", "A 0 ... 1 more times"}},
    };
    int site = 1;
    for (const auto& c : cases) {
        open_log();
        repeat_limiter& a = new_limiter(site++);
        repeat_limiter& b = new_limiter(site++);
        const int64_t start = vesk_log::repeat_clock_ms() + 1000000; // past any real pending
        std::vector<std::string> got;
        size_t looked = 0;
        for (const auto& s : c.steps) {
            if (s.what == 'a') {
                a.log_at(start + s.at, "A %d\n", s.at);
            } else if (s.what == 'b') {
                b.log_at(start + s.at, "B %d\n", s.at);
            } else if (s.what == 't') {
                vesk_log::flush_due_repeats(start + s.at);
            } else {
                const auto now = messages();
                got.insert(got.end(), now.begin() + static_cast<long>(looked), now.end());
                looked = now.size();
                got.push_back("|");
            }
        }
        const fs::path path = log_path_;
        vesk_log::fini();
        std::ifstream in(path);
        std::vector<std::string> all;
        for (std::string l; std::getline(in, l);) {
            all.push_back(l.substr(l.find("] ") + 2));
        }
        got.insert(got.end(), all.begin() + static_cast<long>(looked), all.end());
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST_F(Repeats, SummaryText) {
    EXPECT_EQ(vesk_log::repeat_summary("push origin msg error\n", 3),
              "push origin msg error ... 3 more times\n");
    EXPECT_EQ(vesk_log::repeat_summary("dont send echo info", 1),
              "dont send echo info ... 1 more times");
    EXPECT_EQ(vesk_log::repeat_summary("", 2), " ... 2 more times");

    // The summary is a line of the call site, at its level.
    repeat_limiter& site = *new repeat_limiter(vesk_log::level::info, "udp.cpp", "send_msg", 77);
    const int64_t t = vesk_log::repeat_clock_ms() + 1000000;
    site.log_at(t, "push origin msg error\n");
    site.log_at(t + 1, "push origin msg error\n");
    site.log_at(t + 1000, "push origin msg error\n");
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO \[\d+:udp\.cpp:send_msg:77\] )"
                           R"(push origin msg error \.\.\. 2 more times)");
    EXPECT_TRUE(std::regex_match(all[1], shape)) << all[1];
}

// A line below the log's level is neither written nor counted.
TEST_F(Repeats, LinesBelowTheLevelAreNotCounted) {
    repeat_limiter& site = *new repeat_limiter(vesk_log::level::debug, "d.cpp", "fn", 1);
    const int64_t t = vesk_log::repeat_clock_ms() + 1000000;
    for (int i = 0; i < 5; ++i) {
        site.log_at(t + i, "debug\n");
    }
    vesk_log::flush_all_repeats();
    EXPECT_TRUE(lines().empty());
}

TEST_F(Repeats, ArgumentsOfALineNotWrittenAreNotEvaluated) {
    int made = 0;
    const auto text = [&made] {
        ++made;
        return "text";
    };
    for (int i = 0; i < 1000; ++i) {
        vlog_error_limited("made %s\n", text());
    }
    EXPECT_LE(made, 2); // the first, and one more should a second have passed meanwhile
    vesk_log::flush_all_repeats();
    EXPECT_EQ(vesk_testing::occurrences(std::string_view(contents()), "] made text"), 1000u);
}

// Several threads on the same lines: every occurrence is written or counted exactly once, and
// the lines stay few.
TEST_F(Repeats, ThreadsShareOneStreamPerCallSite) {
    constexpr int threads = 8, calls = 20000;
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    const int64_t began = vesk_log::repeat_clock_ms();
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            while (!go) {
            }
            for (int n = 0; n < calls; ++n) {
                if (n % 2 == 0) {
                    vlog_error_limited("even from %d: %d\n", i, n);
                } else {
                    vlog_error_limited("odd from %d: %d\n", i, n);
                }
            }
        });
    }
    go = true;
    for (auto& t : pool) {
        t.join();
    }
    vesk_log::flush_all_repeats();
    const int64_t seconds = (vesk_log::repeat_clock_ms() - began) / 1000 + 1;

    const std::regex shape(R"((even|odd) from \d: \d+( \.\.\. (\d+) more times)?)");
    uint64_t seen[2] = {0, 0};
    size_t lines_of[2] = {0, 0};
    for (const auto& m : messages()) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(m, parts, shape)) << m;
        const int kind = parts[1] == "even" ? 0 : 1;
        seen[kind] += parts[3].matched ? std::stoull(parts[3]) : 1;
        ++lines_of[kind];
    }
    for (int kind = 0; kind < 2; ++kind) {
        EXPECT_EQ(seen[kind], uint64_t{threads} * calls / 2) << kind;
        EXPECT_LE(lines_of[kind], static_cast<size_t>(seconds + 2)) << kind;
    }
}

} // namespace
