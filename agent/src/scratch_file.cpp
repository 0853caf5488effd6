#include "scratch_file.h"

#include "own_file.h"
#include "vesk_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool read_scratch_lines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        vlog_error("open %s error(%s)\n", path.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        vlog_error("%s is not a file of this agent\n", path.c_str());
        ::close(fd);
        return false;
    }
    FILE* in = ::fdopen(fd, "r");
    if (in == nullptr) {
        ::close(fd);
        return false;
    }
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, in)) >= 0) {
        std::string line(buf, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    std::free(buf);
    std::fclose(in);
    return true;
}

bool read_regular_file(const std::string& path, size_t max, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        vlog_error("%s is not a regular file\n", path.c_str());
        ::close(fd);
        return false;
    }
    read_to_end(fd, text, max);
    ::close(fd);
    return true;
}

bool write_own_file(const std::string& path, const std::string& text) {
    const unique_fd fd = create_own_file(path);
    return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}
