// Holds each in-process screen-text operation against GNU sed run as the library once ran it:
// the text written to a file, then `sed 's,PATTERN,,g' 'FILE'` (or `sed -n '$p' 'FILE'`) through
// /bin/sh with the script and the file name single-quoted, a ',' of the pattern written "\,",
// under LC_ALL=C. Random texts (CR, LF, terminal codes, high bytes, no final line end) and random
// prompts (. * [ ] ^ $ \ ' and commas); the seed is printed with every difference
// (QMT_SED_SEED=<seed> replays a run, QMT_SED_CASES=<n> sets its size).
#include "qmt_common.h"
#include "screen_text.h"
#include "sed_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run_shell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "<popen failed>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// The real sed over one scratch file of its own.
class sed_runner {
public:
    explicit sed_runner(std::string file) : file_(std::move(file)) {}

    std::string substitute(const std::string& text, const std::string& pattern) {
        std::string escaped;
        for (char c : pattern)
            escaped += c == ',' ? std::string("\\,") : std::string(1, c);
        return run("sed " + shell_quote("s," + escaped + ",,g"), text);
    }
    std::string last_line(const std::string& text) { return run("sed -n '$p'", text); }

private:
    std::string run(const std::string& sed, const std::string& text) {
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
        return run_shell(sed + " " + shell_quote(file_) + " 2>/dev/null");
    }
    std::string file_;
};

std::string printable(const std::string& text) {
    std::ostringstream out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out << c;
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out << hex;
        }
    }
    return out.str();
}

struct generator {
    std::mt19937_64 rng;

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    char pick(const std::string& from) { return from[below(from.size())]; }

    std::string prompt() {
        static const std::string bytes = "abcxyz@-_ .*[]^$\\',:#%>~/\x80\xe4\xff\t\r{}()|+?&";
        std::string p;
        const size_t n = below(4) == 0 ? 0 : below(12) + 1;
        while (p.size() < n)
            p += below(3) == 0 ? pick(bytes) : pick("abcuser@host-");
        return p;
    }

    std::string text(const std::string& prompt) {
        static const std::string bytes =
            std::string("ab/~.:$#>% \t\v\f\r\n\x1b[];?0123456789hlmH") + "\x07\\*^'," +
            "\x80\xa0\xc3\xff";
        const std::vector<std::string> pieces = {prompt + ":",
                                                 prompt + ":~$ ",
                                                 prompt + ":/etc# ",
                                                 "\r\n",
                                                 "\n",
                                                 "\x1b[?2004h",
                                                 "\x1b[?2004l\r",
                                                 "\x1b[01;32m",
                                                 "\x1b[0m",
                                                 "\x1b[K",
                                                 "\x1b]0;" + prompt + ": ~\x07",
                                                 "\x1b]2;t\x1b\\",
                                                 "\x1b[",
                                                 "\x1b]0;open",
                                                 "$ ",
                                                 "# ",
                                                 " \t\r",
                                                 "\xe4\xb8\xad"};
        std::string t;
        const size_t n = below(40);
        for (size_t i = 0; i < n; ++i)
            t += below(3) == 0 ? pieces[below(pieces.size())] : std::string(1, pick(bytes));
        return t;
    }
};

struct difference {
    std::string operation, prompt, text, ours, sed;
};

using operation = std::function<std::string(const std::string&, const std::string&)>;

// Every operation on one case; the differences found.
std::vector<difference> compare_case(sed_runner& sed, const std::string& text,
                                     const std::string& prompt) {
    const std::string home = "/home/u";
    const auto results = compare_with_sed(sed, text, prompt, home);
    std::vector<difference> found;
    for (const auto& r : results)
        if (r.ours != r.theirs)
            found.push_back({r.name, prompt, text, r.ours, r.theirs});
    return found;
}

class sed_diff : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LC_ALL", "C", 1);
        char dir_template[] = "/tmp/qmt_sed_diff.XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        ASSERT_EQ(run_shell("sed --version | head -n1").rfind("sed (GNU sed)", 0), 0u)
            << "GNU sed is needed as the reference";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string report(const std::vector<difference>& found, unsigned long long seed) {
        std::ostringstream out;
        out << found.size() << " differences; seed " << seed << " (QMT_SED_SEED=" << seed
            << " replays)\n";
        for (size_t i = 0; i < found.size() && i < 5; ++i)
            out << found[i].operation << ": prompt [" << printable(found[i].prompt) << "] text ["
                << printable(found[i].text) << "]\n  ours [" << printable(found[i].ours)
                << "]\n  sed  [" << printable(found[i].sed) << "]\n";
        return out.str();
    }

    std::string dir_;
};

TEST_F(sed_diff, ChosenCases) {
    sed_runner sed(dir_ + "/chosen");
    const auto& cases = chosen_screens();
    std::vector<difference> found;
    for (const auto& [text, prompt] : cases)
        for (auto& d : compare_case(sed, text, prompt))
            found.push_back(std::move(d));
    EXPECT_TRUE(found.empty()) << report(found, 0);
}

TEST_F(sed_diff, RandomCases) {
    const char* seed_text = std::getenv("QMT_SED_SEED");
    const unsigned long long seed =
        seed_text ? std::strtoull(seed_text, nullptr, 10)
                  : static_cast<unsigned long long>(
                        std::chrono::steady_clock::now().time_since_epoch().count());
    const char* cases_text = std::getenv("QMT_SED_CASES");
    const size_t cases = cases_text ? std::strtoul(cases_text, nullptr, 10) : 2000;
    const unsigned workers = 6;

    std::vector<std::vector<difference>> found(workers);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            sed_runner sed(dir_ + "/case" + std::to_string(w));
            generator gen{std::mt19937_64(seed + w)};
            for (size_t i = w; i < cases; i += workers) {
                const std::string prompt = gen.prompt();
                const std::string text = gen.text(prompt);
                for (auto& d : compare_case(sed, text, prompt))
                    found[w].push_back(std::move(d));
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<difference> all;
    for (auto& f : found)
        all.insert(all.end(), f.begin(), f.end());
    EXPECT_TRUE(all.empty()) << report(all, seed);
}

} // namespace
