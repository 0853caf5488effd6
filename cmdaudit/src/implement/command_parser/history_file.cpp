// Loading the user's history file. The file lies in the user's home, so it may be anything the
// user planted: a link to a file only root may read, a FIFO that never delivers, a file of
// someone else, or a huge file. Only a regular file of the session's user is read, and only its
// tail.
#include "line_editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace qmt_readline {

namespace {

// The last `max_history_file_bytes` of the file, or nothing when a read fails.
bool read_tail(int fd, off_t size, std::string& text) {
    const off_t start = size > static_cast<off_t>(max_history_file_bytes)
                            ? size - static_cast<off_t>(max_history_file_bytes)
                            : 0;
    text.resize(max_history_file_bytes);
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd, text.data() + got, text.size() - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (start > 0) { // the first line was cut: it starts before what was read
        const size_t first_end = text.find('\n');
        text.erase(0, first_end == std::string::npos ? text.size() : first_end + 1);
    }
    return true;
}

// bash writes "#" and the time before each line when HISTTIMEFORMAT is set; it reads such lines
// back as time stamps, not as commands.
bool time_stamp_line(std::string_view line) {
    return line.size() >= 2 && line[0] == '#' && std::isdigit(static_cast<unsigned char>(line[1]));
}

} // namespace

bool read_history(history& h, const std::string& path, uid_t owner) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false; // missing, a link, or unreadable: the history stays as it is
    struct stat st {};
    std::string text;
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
                        (st.st_mode & S_IWOTH) == 0 && read_tail(fd, st.st_size, text);
    ::close(fd);
    if (!usable)
        return false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && !time_stamp_line(line))
            h.add(std::string(line));
    }
    return true;
}

} // namespace qmt_readline
