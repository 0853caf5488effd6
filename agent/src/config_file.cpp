#include "config_file.h"

#include "command_runner.h"
#include "global_cfg.h"
#include "lock_guards.h"
#include "pthread_switch.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// A configuration is a few kilobytes; a larger copy is not one of ours.
constexpr size_t max_plain_size = 4 * 1024 * 1024;

std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

// The plain copy for one sequence. The agent creates the file itself, exclusively and 0600 after
// removing an old entry, so in the sticky /tmp nobody else can have placed or replaced it; it is
// read and rewritten through the descriptor kept from that creation, and its name is removed when
// the object goes.
class plain_copy {
public:
    explicit plain_copy(std::string path) : path_(std::move(path)) {}
    ~plain_copy() {
        if (fd_ >= 0)
            ::close(fd_);
        ::unlink(path_.c_str());
    }
    plain_copy(const plain_copy&) = delete;
    plain_copy& operator=(const plain_copy&) = delete;

    // Creates the file and lets de.sh write into it; false when the file could not be made.
    bool decrypt() {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            vlog_error("remove %s error(%s)\n", path_.c_str(), errno_text().c_str());
            return false;
        }
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            vlog_error("create %s error(%s)\n", path_.c_str(), errno_text().c_str());
            return false;
        }
        vesk_run({vesk_paths::decrypt_script, path_});
        return true;
    }

    // The copy's lines as repeated line reads give them: a last line without its line end still
    // counts, an empty copy has none.
    bool read_lines(std::vector<std::string>& lines) const {
        std::string text;
        if (!read_all(text))
            return false;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return true;
    }

    // Replaces the content with the lines, each followed by '\n'.
    bool write_lines(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines)
            text.append(line).push_back('\n');
        if (::ftruncate(fd_, 0) != 0)
            return false;
        for (size_t done = 0; done < text.size();) {
            const ssize_t n =
                ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                vlog_error("write %s error(%s)\n", path_.c_str(), errno_text().c_str());
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void encrypt() const { vesk_run({vesk_paths::encrypt_script, path_}); }

private:
    bool read_all(std::string& text) const {
        char buf[65536];
        for (off_t off = 0;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, off);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || text.size() + static_cast<size_t>(n) > max_plain_size)
                return false;
            if (n == 0)
                return true;
            text.append(buf, static_cast<size_t>(n));
            off += n;
        }
    }

    std::string path_;
    int fd_ = -1;
};

bool begins_with(const std::string& line, const std::string& key) {
    return line.compare(0, key.size(), key) == 0;
}

} // namespace

bool read_plain_config(const std::string& path, std::vector<std::string>& lines) {
    const mutex_guard lock(conlock);
    plain_copy copy(path);
    return copy.decrypt() && copy.read_lines(lines);
}

std::string get_dst_line(const std::string& path, std::string key) {
    vlog_debug("start get_dst_line\n");
    std::string value;
    {
        const mutex_guard lock(conlock);
        plain_copy copy(path);
        std::vector<std::string> lines;
        if (copy.decrypt() && copy.read_lines(lines)) {
            for (const auto& line : lines) {
                if (begins_with(line, key)) {
                    value = line.substr(key.size());
                    break;
                }
            }
        }
    }
    vlog_debug("end get_dst_line\n");
    return value;
}

void set_dst_line(std::string path, std::string key, std::string value) {
    vlog_debug("start set_dst_line\n");
    // Copied before conlock is taken: a load takes the store's lock and then conlock, so taking
    // them the other way round here could deadlock the day a second thread edits.
    if (global_cfg::Instance()->set_0_end_of_str() == "yes")
        value = value.substr(0, value.find('\0'));
    const mutex_guard lock(conlock);
    plain_copy copy(path);
    std::vector<std::string> lines;
    if (copy.decrypt() && copy.read_lines(lines) && !lines.empty()) {
        for (auto& line : lines) {
            if (begins_with(line, key))
                line = key + value;
        }
        const bool written = copy.write_lines(lines);
        vlog_debug("end set_dst_line\n");
        if (written)
            copy.encrypt();
        return;
    }
    vlog_debug("end set_dst_line\n");
}
