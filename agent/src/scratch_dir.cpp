#include "scratch_dir.h"

#include "vesk_log.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr mode_t scratch_mode = 0700;

// A trailing '/' would make lstat follow a link at the name.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// What makes `st` unfit for the scratch files; empty when it is a root-owned directory.
std::string unfit_because(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        return "is a symbolic link";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "is not a directory";
    }
    if (st.st_uid != 0) {
        return "is owned by uid " + std::to_string(st.st_uid) + ", not root";
    }
    return "";
}

} // namespace

bool prepare_scratch_dir(const char* path) {
    const std::string dir = without_trailing_slash(path);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            vlog_error("lstat %s error(%s), vesk-fenwatch does not start\n", path, strerror(errno));
            return false;
        }
        if (::mkdir(dir.c_str(), scratch_mode) != 0) {
            vlog_error("mkdir %s error(%s), vesk-fenwatch does not start\n", path, strerror(errno));
            return false;
        }
        vlog_info("made the scratch directory %s\n", path);
        if (::lstat(dir.c_str(), &st) != 0) {
            vlog_error("lstat %s error(%s), vesk-fenwatch does not start\n", path, strerror(errno));
            return false;
        }
    }
    const std::string unfit = unfit_because(st);
    if (!unfit.empty()) {
        vlog_error("scratch directory %s %s, vesk-fenwatch does not start\n", path, unfit.c_str());
        return false;
    }
    // Also after mkdir: the umask may have taken bits away.
    if ((st.st_mode & 07777) != scratch_mode) {
        if (::chmod(dir.c_str(), scratch_mode) != 0) {
            vlog_error("chmod %s error(%s), vesk-fenwatch does not start\n", path, strerror(errno));
            return false;
        }
        vlog_info("scratch directory %s had mode %04o, set to 0700\n", path,
                  static_cast<unsigned>(st.st_mode & 07777));
    }
    return true;
}
