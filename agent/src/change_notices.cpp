#include "change_notices.h"

#include "pause.h"
#include "vesk_log.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr unsigned kernel_uevent_group = 1;

unique_fd open_uevents() {
    unique_fd fd(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!fd) {
        vlog_error("socket NETLINK_KOBJECT_UEVENT error(%s)\n", std::strerror(errno));
        return fd;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = kernel_uevent_group;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        vlog_error("bind NETLINK_KOBJECT_UEVENT error(%s)\n", std::strerror(errno));
        fd.reset();
    }
    return fd;
}

} // namespace

bool uevent_of(std::string_view message, const std::vector<std::string>& subsystems) {
    constexpr std::string_view key = "SUBSYSTEM=";
    for (size_t at = 0; at < message.size();) {
        size_t end = message.find('\0', at);
        if (end == std::string_view::npos) {
            end = message.size();
        }
        const std::string_view field = message.substr(at, end - at);
        if (field.starts_with(key)) {
            const std::string_view name = field.substr(key.size());
            for (const auto& s : subsystems) {
                if (name == s) {
                    return true;
                }
            }
            return false;
        }
        at = end + 1;
    }
    return false;
}

change_notices::change_notices(bool mounts, std::vector<std::string> subsystems)
    : subsystems_(std::move(subsystems)), watch_mounts_(mounts) {
    if (watch_mounts_) {
        mounts_.reset(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC));
        if (!mounts_) {
            vlog_error("open /proc/self/mounts error(%s)\n", std::strerror(errno));
            blind_ = true;
        }
    }
    if (!subsystems_.empty()) {
        uevents_ = open_uevents();
        blind_ = blind_ || !uevents_;
    }
}

bool change_notices::mount_table_changed() {
    if (!mounts_) {
        return false;
    }
    // A poll of the mount table takes its notice: one that `wait` took is remembered.
    pollfd p{mounts_.get(), POLLPRI, 0};
    const bool now = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
    return std::exchange(mounts_seen_, false) || now;
}

bool change_notices::uevent_came() {
    if (!uevents_) {
        return false;
    }
    bool came = false;
    std::array<char, 8192> buf;
    for (;;) {
        const ssize_t n = ::recv(uevents_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Notices were lost while the buffer was full: any of them may have been ours.
            return came || errno == ENOBUFS;
        }
        came = came || uevent_of(std::string_view(buf.data(), static_cast<size_t>(n)), subsystems_);
    }
}

bool change_notices::changed() {
    // Both are taken each time, so that an old notice never counts for a later pass.
    const bool mounts = mount_table_changed();
    const bool uevent = uevent_came();
    const bool file = file_event_came();
    const bool first = first_;
    first_ = false;
    return first || blind_ || mounts || uevent || file;
}

// ---- files, by inotify ----

namespace {

constexpr uint32_t file_events =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

void change_notices::watch_file(const std::string& path) {
    if (!inotify_) {
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!inotify_) {
            vlog_error("inotify_init1 error(%s)\n", std::strerror(errno));
            blind_ = true;
            return;
        }
    }
    const size_t slash = path.rfind('/');
    watched_file file{path, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
    file.folder_wd = ::inotify_add_watch(inotify_.get(), file.folder.c_str(), folder_events);
    if (file.folder_wd < 0) {
        vlog_error("inotify_add_watch %s error(%s)\n", file.folder.c_str(), std::strerror(errno));
        blind_ = true;
        return;
    }
    watch_again(file);
    files_.push_back(std::move(file));
}

void change_notices::watch_again(watched_file& file) {
    const int wd = ::inotify_add_watch(inotify_.get(), file.path.c_str(), file_events);
    if (wd < 0 && errno != ENOENT) {
        // Without the file's own watch its writes would go unseen.
        vlog_error("inotify_add_watch %s error(%s)\n", file.path.c_str(), std::strerror(errno));
        blind_ = true;
    }
    if (file.file_wd >= 0 && file.file_wd != wd) {
        // The name now stands for another file (or none): the old one is no longer ours.
        ::inotify_rm_watch(inotify_.get(), file.file_wd);
    }
    file.file_wd = wd;
}

bool change_notices::file_event_came() {
    if (!inotify_) {
        return false;
    }
    bool came = false;
    alignas(inotify_event) std::array<char, 4096> buf;
    for (;;) {
        const ssize_t n = ::read(inotify_.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return came;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                came = true; // notices were lost: any of them may have been ours
                for (auto& f : files_) {
                    watch_again(f);
                }
                continue;
            }
            for (auto& f : files_) {
                if (e->wd == f.file_wd) {
                    came = true;
                    if (e->mask & IN_IGNORED) {
                        f.file_wd = -1; // removed: its folder tells when the name is back
                    }
                } else if (e->wd == f.folder_wd && e->len > 0 && f.name == e->name) {
                    came = true;
                    watch_again(f);
                }
            }
        }
    }
}

bool change_notices::wait(std::chrono::milliseconds most) {
    std::vector<pollfd> fds;
    for (const unique_fd* fd : {&mounts_, &uevents_, &inotify_}) {
        if (*fd) {
            fds.push_back({fd->get(), static_cast<short>(fd == &mounts_ ? POLLPRI : POLLIN), 0});
        }
    }
    if (!blind_ && !first_ && !fds.empty()) {
        const int64_t until = now_ms() + most.count();
        for (int64_t left = most.count(); left > 0; left = until - now_ms()) {
            if (::poll(fds.data(), fds.size(), static_cast<int>(left)) >= 0 || errno != EINTR) {
                break;
            }
        }
        mounts_seen_ = mounts_ && (fds.front().revents & (POLLPRI | POLLERR)) != 0;
    }
    return changed();
}

// ---- one file ----

notified_file::notified_file(std::string path, std::chrono::milliseconds fallback,
                             std::chrono::nanoseconds settle)
    : notices_(false, {}), look_(path, settle), fallback_(fallback) {
    notices_.watch_file(path);
}

bool notified_file::due() {
    if (notices_.blind()) {
        return look_.changed();
    }
    const bool retry = std::exchange(retry_, false);
    const bool notice = retry ? notices_.changed() : notices_.wait(fallback_);
    // The look is taken also after a notice, so that `read` records what was read.
    const bool looked = look_.changed();
    return retry || notice || looked;
}

void notified_file::read() {
    look_.read();
}

void notified_file::forget() {
    look_.forget();
    retry_ = true;
}
