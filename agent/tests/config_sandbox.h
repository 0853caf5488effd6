// A private mount namespace for the calling thread in which the configuration's real paths are
// the test's own: tmpfs over /tmp and /run (with the agent's scratch directory made in it, as the
// service manager makes it), writable overlays over /etc and /usr/share, and the package's files
// (scripts, vesk-cfgcrypt, a fresh key) installed by packaging/install-files. The host's
// /run/vesk_nqx, /usr/share/nqx and /etc are never touched. Needs root.
//
// Only the calling thread (and the children it starts) sees the namespace, so tests that use it
// call the code under test from that thread.
#pragma once

#include "command_runner.h"
#include "vesk_paths.h"
// By its path: some includers (the fuzz and bench programs) do not link vesk_testing.
#include "../../testing/include/ns_sandbox.h"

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

using ns_sandbox::build_dir;
using ns_sandbox::cover_tmp_keeping;
using ns_sandbox::exists;
using ns_sandbox::parent_dir;
using ns_sandbox::read_file;
using ns_sandbox::source_dir;
using ns_sandbox::write_file;

// The sandboxes' own files, on the namespace's tmpfs /run.
inline constexpr const char* state_dir = "/run/.config_sandbox";

inline bool mount_overlay(const std::string& dir, const std::string& name) {
    return ns_sandbox::mount_overlay(dir, std::string(state_dir) + "/" + name);
}

// Installs the package's files by packaging/install-files (over the namespace's overlays of /etc
// and /usr/share); "" on success, else why not.
inline std::string install_package() {
    const run_result r = vesk_run({"/bin/bash", source_dir() + "/packaging/install-files",
                                   "--build", build_dir(), "--root", "/"});
    if (r.status != 0 || ::access(vesk_paths::cfgcrypt_program, X_OK) != 0 ||
        ::access(vesk_paths::config_key, R_OK) != 0) {
        return "packaging/install-files did not install vesk-cfgcrypt and a key";
    }
    return "";
}

// Makes the agent's scratch directory (root, 0700) on the namespace's fresh /run, as the service
// manager does before the agent starts; "" on success, else why not.
inline std::string make_scratch_dir() {
    if (::mkdir(vesk_paths::scratch_dir, 0700) != 0 && errno != EEXIST) {
        return std::string("cannot make ") + vesk_paths::scratch_dir + ": " + std::strerror(errno);
    }
    return "";
}

// Enters the namespace once per process; "" on success, else why it could not.
inline std::string enter_once() {
    static const std::string why = [] {
        if (::geteuid() != 0) {
            return std::string("needs root to make a private mount namespace");
        }
        if (::unshare(CLONE_NEWNS) != 0 || !ns_sandbox::make_mounts_private()) {
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        }
        if (!ns_sandbox::mount_tmpfs("/run", "mode=0755")) {
            return std::string("cannot mount tmpfs: ") + std::strerror(errno);
        }
        if (const std::string made = make_scratch_dir(); !made.empty()) {
            return made;
        }
        if (!mount_overlay("/etc", "etc") || !mount_overlay("/usr/share", "usr_share")) {
            return std::string("cannot mount overlays: ") + std::strerror(errno);
        }
        // Installed before /tmp is covered: the source and build trees may live under /tmp.
        const std::string installed = install_package();
        if (!installed.empty()) {
            return installed;
        }
        if (!cover_tmp_keeping({source_dir(), build_dir()})) {
            return std::string("cannot mount tmpfs: ") + std::strerror(errno);
        }
        return std::string();
    }();
    return why;
}

// Stores `text` as the encrypted configuration through en.sh; en.sh's exit status.
inline int store_config(const std::string& text) {
    const std::string plain = std::string(state_dir) + "/fixture";
    write_file(plain, text);
    const int status = vesk_run({vesk_paths::encrypt_script, plain}).status;
    ::unlink(plain.c_str());
    return status;
}

// Decrypts the stored configuration through de.sh into a copy made as the agent makes its own;
// the copy's text, "" with status != 0 when de.sh failed.
inline std::string stored_text(int* status = nullptr) {
    const std::string plain = std::string(state_dir) + "/check";
    ::unlink(plain.c_str());
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    const int st = vesk_run({vesk_paths::decrypt_script, plain}).status;
    if (status) {
        *status = st;
    }
    std::string text = read_file(plain);
    ::unlink(plain.c_str());
    return text;
}

} // namespace config_sandbox
