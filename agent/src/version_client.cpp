// The version-management action: a client of the local version-check service.
#include "command_actions.h"

#include "common.h"
#include "own_file.h"
#include "pause.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace command_actions;

namespace {

// A request id that can name a file of the result directory and nothing else.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// One read of the service's answer, after waiting for it up to version_wait_seconds.
int read_answer(int fd, std::string& result) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, version_wait_seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return 0;
    }
    char buf[version_read_max];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return -1;
    }
    result.assign(buf, static_cast<size_t>(n));
    return static_cast<int>(n);
}

// The result file named by the request id, looked for once a second.
int read_result_file(const std::string& flag, std::string& result) {
    if (plain_file_name(flag)) {
        const std::string path = std::string(vesk_paths::version_result_dir) + flag;
        vlog_info("The quorvex file is (%s).\n", path.c_str());
        for (int attempt = 0; attempt < result_file_attempts; ++attempt) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                result = get_file_n_bytes(path, std::min<long>(st.st_size, result_file_max));
                return static_cast<int>(result.size());
            }
            if (attempt + 1 < result_file_attempts) {
                pause_for(std::chrono::seconds(1));
            }
        }
    }
    vlog_error("dont find res file\n");
    return 0;
}

} // namespace

int ver_con(uint16_t para, const std::string& request, const std::string& flag,
            std::string& result) {
    const unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        vlog_error("quorvex socket error");
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(version_port);
    ::inet_pton(AF_INET, version_address, &addr.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        vlog_error("connect quorvex error");
        return 0;
    }
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    int count = 0;
    if (para == 1 || para == 3) {
        count = read_answer(fd.get(), result);
    } else if (para == 2) {
        count = read_result_file(flag, result);
    }
    vlog_info("version check len:%d\tres:%s\n", count, hex_text(result, " ").c_str());
    return count;
}

int do_version_manage(uint16_t para, const std::string& request, const std::string& flag,
                      std::string& result) {
    vlog_debug("start version manage\n");
    int count = -1;
    if (para == 1 || para == 2 || para == 3) {
        result.clear();
        count = ver_con(para, request, flag, result);
        if (count <= 0) {
            result.clear();
        }
    }
    vlog_info("The quorvex result len is (%d).\n", count);
    vlog_debug("end version manage\n");
    return count;
}
