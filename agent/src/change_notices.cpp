#include "change_notices.h"

#include "vesk_log.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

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
    pollfd p{mounts_.get(), POLLPRI, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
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
    const bool first = first_;
    first_ = false;
    return first || blind_ || mounts || uevent;
}
