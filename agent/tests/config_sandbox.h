// A private mount namespace for the calling thread in which the configuration's real paths are
// the test's own: tmpfs over /tmp and /run, writable overlays over /etc and /usr/share, and the
// package's files (scripts, vesk-cfgcrypt, a fresh key) installed by packaging/install-files.
// The host's /tmp/vesk_config, /usr/share/nqx and /etc are never touched. Needs root.
//
// Only the calling thread (and the children it starts) sees the namespace, so tests that use it
// call the code under test from that thread.
#pragma once

#include "command_runner.h"
#include "vesk_paths.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace config_sandbox {

inline std::string parent_dir(std::string path, int levels) {
    while (levels-- > 0)
        path = path.substr(0, path.rfind('/'));
    return path;
}

// This file lies in <source>/agent/tests/; the programs run from <build>/<dir>/<program>.
inline std::string source_dir() {
    char real[PATH_MAX] = {};
    return ::realpath(__FILE__, real) ? parent_dir(real, 3) : std::string();
}
inline std::string build_dir() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? parent_dir(std::string(exe, static_cast<size_t>(n)), 2) : std::string();
}

inline bool mount_overlay(const std::string& dir, const std::string& name) {
    const std::string base = "/run/.config_sandbox/" + name;
    ::mkdir("/run/.config_sandbox", 0700);
    ::mkdir(base.c_str(), 0700);
    ::mkdir((base + "/upper").c_str(), 0755);
    ::mkdir((base + "/work").c_str(), 0700);
    const std::string opts =
        "lowerdir=" + dir + ",upperdir=" + base + "/upper,workdir=" + base + "/work";
    return ::mount("overlay", dir.c_str(), "overlay", 0, opts.c_str()) == 0;
}

// Mounts a tmpfs over /tmp; the trees given (which may live under /tmp) are bound back at their
// paths, so the tests still find their programs and fixtures.
inline bool cover_tmp_keeping(const std::vector<std::string>& trees) {
    std::vector<int> held;
    for (const auto& tree : trees)
        held.push_back(::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return false;
    for (size_t i = 0; i < trees.size(); ++i) {
        struct stat was {}, now {};
        if (held[i] < 0 || ::fstat(held[i], &was) != 0)
            continue;
        if (::stat(trees[i].c_str(), &now) == 0 && now.st_dev == was.st_dev &&
            now.st_ino == was.st_ino)
            continue;
        std::filesystem::create_directories(trees[i]);
        const std::string fd_path = "/proc/self/fd/" + std::to_string(held[i]);
        if (::mount(fd_path.c_str(), trees[i].c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    for (int fd : held)
        if (fd >= 0)
            ::close(fd);
    return true;
}

// Enters the namespace once per process; "" on success, else why it could not.
inline std::string enter_once() {
    static const std::string why = [] {
        if (::geteuid() != 0)
            return std::string("needs root to make a private mount namespace");
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            return std::string("cannot mount tmpfs: ") + std::strerror(errno);
        if (!mount_overlay("/etc", "etc") || !mount_overlay("/usr/share", "usr_share"))
            return std::string("cannot mount overlays: ") + std::strerror(errno);
        // Installed before /tmp is covered: the source and build trees may live under /tmp.
        const run_result r = vesk_run({"/bin/bash", source_dir() + "/packaging/install-files",
                                       "--build", build_dir(), "--root", "/"});
        if (r.status != 0 || ::access(vesk_paths::cfgcrypt_program, X_OK) != 0 ||
            ::access(vesk_paths::config_key, R_OK) != 0)
            return std::string("packaging/install-files did not install vesk-cfgcrypt and a key");
        if (!cover_tmp_keeping({source_dir(), build_dir()}))
            return std::string("cannot mount tmpfs: ") + std::strerror(errno);
        return std::string();
    }();
    return why;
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

// Stores `text` as the encrypted configuration through en.sh; en.sh's exit status.
inline int store_config(const std::string& text) {
    const std::string plain = "/run/.config_sandbox/fixture";
    write_file(plain, text);
    const int status = vesk_run({vesk_paths::encrypt_script, plain}).status;
    ::unlink(plain.c_str());
    return status;
}

// Decrypts the stored configuration through de.sh into a copy made as the agent makes its own;
// the copy's text, "" with status != 0 when de.sh failed.
inline std::string stored_text(int* status = nullptr) {
    const std::string plain = "/run/.config_sandbox/check";
    ::unlink(plain.c_str());
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    const int st = vesk_run({vesk_paths::decrypt_script, plain}).status;
    if (status)
        *status = st;
    std::string text = read_file(plain);
    ::unlink(plain.c_str());
    return text;
}

} // namespace config_sandbox
