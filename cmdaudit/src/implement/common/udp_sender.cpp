#include "udp_sender.h"

#include "vesk_log.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int default_port = 9999;
constexpr int highest_port = 65535;
const char* const default_ip = "127.0.0.1";

} // namespace

int udp_port_or_default(int port) {
    if (port < 1)
        return default_port;
    if (port > highest_port) {
        vlog_error("udp port %d is above %d, using %d\n", port, highest_port, default_port);
        return default_port;
    }
    return port;
}

udp_sender::udp_sender(int port_number, const std::string& ip_text)
    : port(udp_port_or_default(port_number)), ip(ip_text.empty() ? default_ip : ip_text) {
    sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        const char* error = std::strerror(errno);
        vlog_info("fail to socket:%s\n", error);
        throw std::string("fail to socket:") + error;
    }
    dest_addr.sin_family = AF_INET;
    dest_addr.sin_port = htons(static_cast<uint16_t>(port));
    dest_addr.sin_addr.s_addr = inet_addr(ip.c_str());
    // Such an address reads as the broadcast address, which the send is then refused.
    if (dest_addr.sin_addr.s_addr == INADDR_NONE && ip != "255.255.255.255")
        vlog_error("udp address %s is not a dotted IPv4 address\n", ip.c_str());
}

udp_sender::~udp_sender() {
    if (::close(sock) != 0)
        vlog_error("close udp socket error:%s\n", std::strerror(errno));
}

int udp_sender::send(const void* msg, unsigned len) {
    std::string failure;
    if (msg == nullptr) {
        vlog_info("parameter error:msg == nullptr\n");
        failure = "parameter error:msg == nullptr";
    } else {
        vlog_info("udp_sender:start send to %s:%d\n", ip.c_str(), port);
        ssize_t sent;
        do {
            sent = ::sendto(sock, msg, len, 0, reinterpret_cast<const sockaddr*>(&dest_addr),
                            sizeof dest_addr);
        } while (sent < 0 && errno == EINTR);
        const char* error = sent < 0                           ? std::strerror(errno)
                            : static_cast<size_t>(sent) != len ? "short datagram"
                                                               : nullptr;
        if (error != nullptr) {
            vlog_info("fail to sendto:%s\n", error);
            failure = std::string("fail to sendto:") + error;
        }
    }
    if (failure.empty())
        return 1;
    vlog_info("udp_sender error:%s\n", failure.c_str());
    return 0;
}
