// The sending path alone: records pushed onto the destination list, the sender's passes 5 ms
// apart (every waiting record filed, one send per device; the SEND_MSG worker itself also wakes
// on a push), frames read and decoded by devices on 127.0.0.x. Needs root: it makes private mount and network namespaces.
//
//   throughput  2000 events pushed at once; events per second until every device has them all
//   latency     events pushed 40 a second; push -> whole frame decoded at the device
//   drain       10240 frames waiting for a device that is down; it comes back (the socket is
//               rebuilt as the reconnector does): time until the last frame has arrived
//
// usage: tcp_send_bench
#include "../agent/tests/config_sandbox.h"
#include "device_frame.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "tcp_sender.h"
#include "vesk_log.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int port = 10000;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               clock_type::now().time_since_epoch())
        .count();
}

// A device: accepts, reads, decodes; keeps the arrival latency of every event (the payload
// starts with its push time).
class device {
public:
    explicit device(const std::string& ip) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { run(); });
    }
    ~device() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    size_t count() const { return count_; }
    std::vector<double> latencies_ms() {
        std::lock_guard<std::mutex> g(m_);
        return lat_;
    }

private:
    void run() {
        std::vector<int> conns;
        std::vector<std::string> pending;
        while (!stop_) {
            std::vector<pollfd> p{{fd_, POLLIN, 0}};
            for (int c : conns) {
                p.push_back({c, POLLIN, 0});
            }
            if (::poll(p.data(), p.size(), 50) <= 0) {
                continue;
            }
            if (p[0].revents & POLLIN) {
                conns.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
                pending.emplace_back();
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & POLLIN)) {
                    continue;
                }
                char buf[65536];
                const ssize_t n = ::recv(conns[i - 1], buf, sizeof buf, 0);
                if (n <= 0) {
                    continue;
                }
                std::string& in = pending[i - 1];
                in.append(buf, static_cast<size_t>(n));
                device_frame::frame f;
                size_t used = 0;
                while (device_frame::decode(in, f, used) == device_frame::decode_status::complete) {
                    const double ms = (now_ns() - std::stoll(f.payload)) / 1e6;
                    {
                        std::lock_guard<std::mutex> g(m_);
                        lat_.push_back(ms);
                    }
                    ++count_;
                    in.erase(0, used);
                }
            }
        }
        for (int c : conns) {
            ::close(c);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> count_{0};
    std::mutex m_;
    std::vector<double> lat_;
    std::thread thread_;
};

std::string devices_text(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        t += (i ? "/127.0.0." : "127.0.0.") + std::to_string(2 + i);
    }
    return t;
}

void push_event(const std::string& pad) {
    dst_msg m;
    m.type = 1;
    m.buf = std::to_string(now_ns()) + " " + pad;
    m.len = static_cast<uint32_t>(m.buf.size());
    msg_queue::instance()->dest_push(m);
}

// The worker's loop on its own thread until `done`.
void run_sender(tcp_sender& sender, const std::function<bool()>& done) {
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sender.pass();
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// An event line of the usual size (about 100 bytes).
const std::string pad(80, 'x');

void throughput(int n) {
    global_cfg::Instance()->parse(KEY_SERADDR_TCP, devices_text(n));
    std::vector<std::unique_ptr<device>> devs;
    for (int i = 0; i < n; ++i) {
        devs.push_back(std::make_unique<device>("127.0.0." + std::to_string(2 + i)));
    }
    Tcp_Info table;
    table.init_sd();
    tcp_sender sender(table);
    const size_t events = 2000;
    for (size_t i = 0; i < events; ++i) {
        push_event(pad);
    }
    const auto t0 = clock_type::now();
    run_sender(sender, [&] {
        return std::all_of(devs.begin(), devs.end(), [&](auto& d) { return d->count() >= events; });
    });
    const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::printf("throughput  devices=%d events=%zu  %.0f events/s per device (%.0f frames/s)\n", n,
                events, events / s, n * events / s);
}

void latency(int n) {
    global_cfg::Instance()->parse(KEY_SERADDR_TCP, devices_text(n));
    std::vector<std::unique_ptr<device>> devs;
    for (int i = 0; i < n; ++i) {
        devs.push_back(std::make_unique<device>("127.0.0." + std::to_string(2 + i)));
    }
    Tcp_Info table;
    table.init_sd();
    tcp_sender sender(table);
    const size_t events = 400;
    std::thread producer([] {
        for (size_t i = 0; i < events; ++i) {
            push_event(pad);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    run_sender(sender, [&] {
        return std::all_of(devs.begin(), devs.end(), [&](auto& d) { return d->count() >= events; });
    });
    producer.join();
    std::vector<double> all;
    for (auto& d : devs) {
        auto l = d->latencies_ms();
        all.insert(all.end(), l.begin(), l.end());
    }
    std::printf("latency     devices=%d events=%zu at 40/s  median %.2f ms  p99 %.2f ms  max %.2f "
                "ms\n",
                n, events, percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0));
}

void drain() {
    global_cfg::Instance()->parse(KEY_SERADDR_TCP, "127.0.0.2");
    Tcp_Info table;
    table.init_sd(); // nobody listens: the device is down
    tcp_sender sender(table);
    for (size_t i = 0; i < tcp_sender::max_backlog; ++i) {
        Send_Result r;
        dst_msg m;
        m.type = 1;
        m.buf = "0 " + pad; // latency not measured here
        m.len = static_cast<uint32_t>(m.buf.size());
        r.buf = fill_send_info_st(m);
        sender.save_send_info(r.buf, r);
    }
    device dev("127.0.0.2");
    const auto t0 = clock_type::now();
    table.rebuild_sd(0, SLOT_A);
    run_sender(sender, [&] { return dev.count() >= tcp_sender::max_backlog; });
    const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::printf("drain       10240 frames after the device returned: %.1f s (%.0f frames/s)\n", s,
                tcp_sender::max_backlog / s);
}

} // namespace

int main() {
    const std::string why = config_sandbox::enter_once();
    if (!why.empty() || ::unshare(CLONE_NEWNET) != 0 ||
        vesk_run({"ip", "link", "set", "lo", "up"}).status != 0) {
        std::fprintf(stderr, "tcp_send_bench: %s\n",
                     why.empty() ? "no network namespace" : why.c_str());
        return 77;
    }
    vesk_log::init("/dev/null", "vesk_nqx"); // the per-pass DEBUG lines stay out of the figures
    global_cfg::Instance()->parse(KEY_SERPORT_TCP, std::to_string(port));
    for (int n : {1, 3}) {
        throughput(n);
    }
    for (int n : {1, 3}) {
        latency(n);
    }
    drain();
    return 0;
}
