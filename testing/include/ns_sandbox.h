// The building blocks of the tests' private namespaces, made from inside the test process: where
// the source and build trees are, tmpfs and overlay mounts, a tmpfs over /tmp that keeps the
// trees at their paths, and a forked child whose text comes back to the parent. The sandboxes of
// the suites put them together; what they install and which namespaces they make is theirs.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace ns_sandbox {

inline std::string parent_dir(std::string path, int levels) {
    while (levels-- > 0) {
        path = path.substr(0, path.rfind('/'));
    }
    return path;
}

// This file lies in <source>/testing/include/; the programs run from <build>/<dir>/<program>.
inline std::string source_dir() {
    char real[PATH_MAX] = {};
    return ::realpath(__FILE__, real) ? parent_dir(real, 3) : std::string();
}
inline std::string build_dir() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? parent_dir(std::string(exe, static_cast<size_t>(n)), 2) : std::string();
}

// Mounts made from here on stay in this mount namespace.
inline bool make_mounts_private() {
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool mount_tmpfs(const char* dir, const char* options) {
    return ::mount("tmpfs", dir, "tmpfs", 0, options) == 0;
}

// A writable overlay over `dir`; its upper and work directories live under `state` (on a tmpfs
// of the namespace), whose parent is made when missing.
inline bool mount_overlay(const std::string& dir, const std::string& state) {
    ::mkdir(parent_dir(state, 1).c_str(), 0700);
    ::mkdir(state.c_str(), 0700);
    ::mkdir((state + "/upper").c_str(), 0755);
    ::mkdir((state + "/work").c_str(), 0700);
    const std::string opts =
        "lowerdir=" + dir + ",upperdir=" + state + "/upper,workdir=" + state + "/work";
    return ::mount("overlay", dir.c_str(), "overlay", 0, opts.c_str()) == 0;
}

// Mounts a tmpfs over /tmp; the trees given (which may live under /tmp) are bound back at their
// paths, so the tests still find their programs and fixtures.
inline bool cover_tmp_keeping(const std::vector<std::string>& trees) {
    std::vector<int> held;
    for (const auto& tree : trees) {
        held.push_back(::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!mount_tmpfs("/tmp", "mode=1777")) {
        return false;
    }
    for (size_t i = 0; i < trees.size(); ++i) {
        struct stat was {
        }, now{};
        if (held[i] < 0 || ::fstat(held[i], &was) != 0) {
            continue;
        }
        if (::stat(trees[i].c_str(), &now) == 0 && now.st_dev == was.st_dev &&
            now.st_ino == was.st_ino) {
            continue;
        }
        std::filesystem::create_directories(trees[i]);
        const std::string fd_path = "/proc/self/fd/" + std::to_string(held[i]);
        if (::mount(fd_path.c_str(), trees[i].c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    for (int fd : held) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return true;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

struct child_report {
    bool exited = false; // the child ended by _exit (not by a signal)
    int status = -1;     // its exit status, 128 + the signal when killed, -1 when none ran
    std::string text;    // what it reported
};

// Forks; the child runs `child`, which fills in its text and returns its exit status. The
// parent reads the text until every holder of the pipe has closed it and reaps the child.
inline child_report fork_and_report(const std::function<int(std::string& text)>& child) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        const int status = child(text);
        write_all(fds[1], text);
        ::_exit(status);
    }
    ::close(fds[1]);
    child_report r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            r.text.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.exited = WIFEXITED(st);
    r.status = r.exited ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

} // namespace ns_sandbox
