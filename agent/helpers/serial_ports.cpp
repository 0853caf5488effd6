// vesk-serial-ports: the host's serial and parallel ports and the processes holding them open,
// for serial.sh (which execs it every 500 ms). One line per port, "name#pids": the device's name
// under /dev (ttyS0, ttyUSB0, ttyACM0, ttyAMA0, lp0, parport0), then the pids of the processes
// with a descriptor on exactly that path, in the order /proc lists them, joined by ',', or NULL
// when none has. Ports come by kind in that order, by name within a kind.
//
// One pass over /proc/*/fd, the links read in place (no process per process or per link): the
// scan runs twice a second on every host, so it costs what the kernel's readdir and readlink
// cost and nothing more. Processes come and go during it; those that vanish are passed over.
// Exit status 1, and nothing printed, when /dev or /proc cannot be read (without the scan every
// port would read as free).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct port {
    std::string path; // "/dev/ttyS0"
    std::string holders;
};

constexpr const char* port_kinds[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "lp", "parport"};

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Character devices under /dev named a kind followed by one or more digits (a link to one counts).
bool list_ports(std::vector<port>& ports) {
    DIR* dev = ::opendir("/dev");
    if (dev == nullptr) {
        std::fprintf(stderr, "vesk-serial-ports: opendir /dev: %s\n", std::strerror(errno));
        return false;
    }
    std::vector<std::string> names[std::size(port_kinds)];
    while (const dirent* e = ::readdir(dev)) {
        const std::string_view name = e->d_name;
        for (size_t k = 0; k < std::size(port_kinds); ++k) {
            const std::string_view kind = port_kinds[k];
            if (name.size() > kind.size() && name.substr(0, kind.size()) == kind &&
                all_digits(name.substr(kind.size()))) {
                struct stat st;
                if (::fstatat(::dirfd(dev), e->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode)) {
                    names[k].emplace_back(name);
                }
                break;
            }
        }
    }
    ::closedir(dev);
    for (auto& kind : names) {
        std::sort(kind.begin(), kind.end());
        for (const auto& name : kind) {
            ports.push_back({"/dev/" + name, ""});
        }
    }
    return true;
}

void add_holder(port& p, std::string_view pid) {
    const std::string list = "," + p.holders + ",";
    if (list.find("," + std::string(pid) + ",") != std::string::npos) {
        return;
    }
    if (!p.holders.empty()) {
        p.holders += ',';
    }
    p.holders += pid;
}

// The descriptors of one process: every link that names a port exactly makes it a holder.
void scan_process(int proc_fd, const char* pid, std::vector<port>& ports, size_t longest) {
    const std::string fd_dir = std::string(pid) + "/fd";
    const int dir_fd = ::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        return; // gone, or a kernel thread's fd folder we may not read
    }
    DIR* fds = ::fdopendir(dir_fd);
    if (fds == nullptr) {
        ::close(dir_fd);
        return;
    }
    char target[512]; // above any port path: "/dev/" and a name of at most 255 bytes
    while (const dirent* e = ::readdir(fds)) {
        const ssize_t n = ::readlinkat(dir_fd, e->d_name, target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) > longest) {
            continue; // not a link, gone, or longer than any port's path
        }
        const std::string_view link(target, static_cast<size_t>(n));
        for (auto& p : ports) {
            if (link == p.path) {
                add_holder(p, pid);
                break;
            }
        }
    }
    ::closedir(fds);
}

bool scan_holders(std::vector<port>& ports) {
    const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* proc = proc_fd < 0 ? nullptr : ::fdopendir(proc_fd);
    if (proc == nullptr) {
        std::fprintf(stderr, "vesk-serial-ports: opendir /proc: %s\n", std::strerror(errno));
        if (proc_fd >= 0) {
            ::close(proc_fd);
        }
        return false;
    }
    size_t longest = 0;
    for (const auto& p : ports) {
        longest = std::max(longest, p.path.size());
    }
    while (const dirent* e = ::readdir(proc)) {
        if (all_digits(e->d_name)) {
            scan_process(proc_fd, e->d_name, ports, longest);
        }
    }
    ::closedir(proc);
    return true;
}

bool is_directory(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int main() {
    if (!is_directory("/dev") || !is_directory("/proc/self/fd")) {
        return 1;
    }
    std::vector<port> ports;
    if (!list_ports(ports)) {
        return 1;
    }
    if (ports.empty()) {
        return 0;
    }
    if (!scan_holders(ports)) {
        return 1;
    }
    std::string out;
    for (const auto& p : ports) {
        out += p.path.substr(5) + "#" + (p.holders.empty() ? "NULL" : p.holders) + "\n";
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "vesk-serial-ports: write: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
