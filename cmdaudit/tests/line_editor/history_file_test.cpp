// Loading a history file that the user may have planted anything at, inside a private mount
// namespace with a tmpfs over /tmp: only a regular file of the given owner is read, and only
// its tail.
#include "line_editor.h"
#include "ns_sandbox.h"
#include "speed_bound.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace {

constexpr uid_t user = 1234, stranger = 4321;

struct load_result {
    bool loaded = false;
    std::vector<std::string> entries;
    double seconds = 0;
};

// Runs `plant` (which makes /tmp/home/.bash_history) and then read_history in a forked child
// inside its own mount namespace; the child reports the outcome as text.
load_result load_planted(const std::function<void(const std::string& path)>& plant,
                         const std::vector<std::string>& before = {}) {
    const ns_sandbox::child_report r = ns_sandbox::fork_and_report([&](std::string& text) {
        if (::unshare(CLONE_NEWNS) != 0 || !ns_sandbox::make_mounts_private() ||
            !ns_sandbox::cover_tmp_keeping({ns_sandbox::source_dir(), ns_sandbox::build_dir()})) {
            text = "setup failed";
            return 3;
        }
        ::mkdir("/tmp/home", 0755);
        const std::string path = "/tmp/home/.bash_history";
        plant(path);
        qmt_readline::history h;
        for (const auto& line : before)
            h.add(line);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = qmt_readline::read_history(h, path, user);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        text = (ok ? "1 " : "0 ") + std::to_string(took) + "\n";
        for (size_t i = 0; i < h.size(); ++i)
            text += h.at(i) + "\n";
        return 0;
    });
    load_result out;
    EXPECT_EQ(r.status, 0) << r.text;
    if (r.text.size() < 2)
        return out;
    out.loaded = r.text[0] == '1';
    size_t at = r.text.find('\n');
    out.seconds = std::stod(r.text.substr(2, at - 2));
    for (size_t next; (next = r.text.find('\n', at + 1)) != std::string::npos; at = next)
        out.entries.push_back(r.text.substr(at + 1, next - at - 1));
    return out;
}

void write_owned(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
    ns_sandbox::write_file(path, text);
    (void)!::chown(path.c_str(), owner, owner);
    ::chmod(path.c_str(), mode);
}

class history_file_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make private namespaces and files of other users";
    }
};

TEST_F(history_file_test, reads_the_lines_of_the_users_file_skipping_time_stamps) {
    const auto r = load_planted([](const std::string& p) {
        write_owned(p, "#1700000000\nls -l\n\n#1700000001\necho #1 not a stamp\n# comment\npwd",
                    user, 0600);
    });
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{"ls -l", "echo #1 not a stamp", "# comment", "pwd"}));
}

TEST_F(history_file_test, refuses_what_is_not_the_users_regular_file) {
    struct planted {
        const char* what;
        std::function<void(const std::string&)> plant;
    };
    const std::vector<planted> rows = {
        {"missing file", [](const std::string&) {}},
        {"link to a root-only file",
         [](const std::string& p) {
             write_owned("/tmp/shadow", "root:secret\n", 0, 0600);
             (void)!::symlink("/tmp/shadow", p.c_str());
             (void)!::lchown(p.c_str(), user, user);
         }},
        {"link to the user's own file",
         [](const std::string& p) {
             write_owned("/tmp/home/real", "ls\n", user, 0600);
             (void)!::symlink("/tmp/home/real", p.c_str());
         }},
        {"FIFO",
         [](const std::string& p) {
             ::mkfifo(p.c_str(), 0600);
             (void)!::chown(p.c_str(), user, user);
         }},
        {"directory",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             (void)!::chown(p.c_str(), user, user);
         }},
        {"another user's file",
         [](const std::string& p) { write_owned(p, "ls\n", stranger, 0600); }},
        {"root's file", [](const std::string& p) { write_owned(p, "ls\n", 0, 0600); }},
        {"file anyone may write", [](const std::string& p) { write_owned(p, "ls\n", user, 0666); }},
    };
    for (const auto& row : rows) {
        const auto r = load_planted(row.plant, {"kept"});
        EXPECT_FALSE(r.loaded) << row.what;
        EXPECT_EQ(r.entries, std::vector<std::string>{"kept"}) << row.what;
        EXPECT_LT(r.seconds, speed_bound::at_most(1.0))
            << row.what; // a FIFO must not hang the shell
    }
}

TEST_F(history_file_test, huge_file_gives_its_newest_lines_only) {
    const auto r = load_planted([](const std::string& p) {
        std::string text;
        for (int i = 0; i < 400000; ++i) // about 6 MB
            text += "command number " + std::to_string(i) + "\n";
        write_owned(p, text, user, 0600);
    });
    EXPECT_TRUE(r.loaded);
    ASSERT_EQ(r.entries.size(), qmt_readline::max_history_entries);
    EXPECT_EQ(r.entries.back(), "command number 399999");
    EXPECT_EQ(r.entries.front(), "command number 399000");
    EXPECT_LT(r.seconds, speed_bound::at_most(1.0));
}

// A cut line at the start of the tail that is read is not taken as a command.
TEST_F(history_file_test, tail_starts_at_a_whole_line) {
    const auto r = load_planted([](const std::string& p) {
        const std::string first(qmt_readline::max_history_file_bytes, 'a');
        write_owned(p, "rm -rf /" + first + "\nls\n", user, 0600);
    });
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.entries, std::vector<std::string>{"ls"});
}

} // namespace
