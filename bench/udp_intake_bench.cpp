// Audit datagrams (1 KB results) through M_GET_UDP's receiver onto the origin list: records per
// second at several sending rates, and the datagrams the kernel dropped for a full receive buffer
// (UDP RcvbufErrors of /proc/net/snmp). Run inside the namespace runner, which gives it its own
// network namespace, /tmp and /usr/share/nqx:
//   testing/nsrun -- build/bench/udp_intake_bench
#include "global_cfg.h"
#include "msg_queue.h"
#include "udp_intake.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

long rcvbuf_errors() {
    std::ifstream in("/proc/net/snmp");
    std::string header, values;
    while (std::getline(in, header) && std::getline(in, values)) {
        if (header.rfind("Udp:", 0) != 0) {
            continue;
        }
        std::istringstream h(header), v(values);
        std::string name, value;
        while (h >> name && v >> value) {
            if (name == "RcvbufErrors") {
                return std::stol(value);
            }
        }
    }
    return -1;
}

std::string datagram() {
    const std::string result(1024, 'x');
    return std::string(1, '\x92') +
           "{\n   \"dir\" : \"/root\",\n   \"dst_ip\" : \"127.0.0.1\",\n"
           "   \"pid\" : \"1234\",\n   \"pts\" : \"pts/1\",\n   \"result\" : \"" +
           result +
           "\",\n   \"src_ip\" : \"10.0.0.9\",\n   \"src_port\" : \"40000\",\n"
           "   \"username\" : \"root\"\n}\n";
}

std::atomic<long> records{0};

} // namespace

int main() {
    global_cfg::Instance()->parse(KEY_UDP_PORT, "9999");
    auto* receiver = new get_udp_msg;
    std::thread([receiver] { receiver->run(); }).detach();
    std::thread([] {
        for (;;) {
            if (msg_queue::instance()->org_pop().type != EV_QUEUE_EMPTY) {
                records.fetch_add(1);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }).detach();

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9999);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string d = datagram();
    std::printf("%-12s %8s %8s %10s %12s\n", "rate/s", "sent", "records", "records/s",
                "RcvbufErrors");
    for (const long rate : {10000L, 20000L, 40000L, 60000L, 80000L, 0L}) {
        const long count = 100000;
        const long drops0 = rcvbuf_errors();
        records = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            if (rate > 0) {
                const auto due = start + std::chrono::nanoseconds(i * 1000000000L / rate);
                while (std::chrono::steady_clock::now() < due) {
                }
            }
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        // Wait until the receiver has drained what arrived.
        long last = -1;
        while (records.load() != last) {
            last = records.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start -
                                                          std::chrono::milliseconds(200))
                                .count();
        std::printf("%-12s %8ld %8ld %10.0f %12ld\n",
                    rate ? std::to_string(rate).c_str() : "unlimited", count, last, last / secs,
                    rcvbuf_errors() - drops0);
    }
    std::fflush(stdout);
    ::_exit(0);
}
