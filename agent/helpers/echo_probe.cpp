// vesk-ping: does a device address answer an ICMP echo? What checknet.sh runs for the agent's
// ping liveness probe, several times a second with one device: one process of ours in place of
// bash and ping, with ping's own output (LC_ALL=C ping -n -q -c 1 -W 1 ADDRESS): one echo
// request, up to one second for the reply, then ping's summary on standard output, whose
// "N% packet loss" the agent reads ("100" before the '%' means unreachable).
//
// Status 0 when the reply came, 1 when it did not (also when an ICMP error came back for the
// request), 2 with nothing on standard output for an argument that is not one dotted IPv4 quad
// or when no echo can be sent (no route, no socket); the reason goes to standard error.
#include "script_args.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

constexpr size_t payload_size = 56; // ping's default: 56(84) bytes
constexpr std::chrono::milliseconds reply_wait{1000};
constexpr uint16_t sequence = 1;

// A dotted quad without leading zeros, as ping's callers pass it: four numbers of 0 to 255,
// written with one to three digits, the first not 0 unless it stands alone. (Checked by hand: the
// program starts several times a second, and building a std::regex was a third of its start.)
bool dotted_quad(const char* text) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') {
            return false;
        }
        int value = 0, digits = 0;
        for (; *text >= '0' && *text <= '9' && digits < 4; ++text, ++digits) {
            value = value * 10 + (*text - '0');
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[-digits] == '0')) {
            return false;
        }
    }
    return *text == '\0';
}

uint16_t checksum(const unsigned char* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return htons(static_cast<uint16_t>(~sum));
}

// An echo socket connected to the address: an unprivileged ICMP socket where the host allows
// one, else a raw one (root). -1 with the reason on standard error.
int echo_socket(const sockaddr_in& to, bool& raw) {
    raw = false;
    int sd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sd < 0) {
        raw = true;
        sd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (sd < 0) {
        std::fprintf(stderr, "vesk-ping: socket: %s\n", std::strerror(errno));
        return -1;
    }
    if (::connect(sd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "vesk-ping: connect: %s\n", std::strerror(errno));
        ::close(sd);
        return -1;
    }
    return sd;
}

enum class answer { reply, error, other };

// One received datagram: our echo's reply, an ICMP error about our echo, or anything else.
answer classify(const unsigned char* data, size_t size, bool raw, uint16_t id) {
    if (raw) { // a raw socket sees every ICMP message, behind its IP header
        if (size < sizeof(iphdr)) {
            return answer::other;
        }
        const size_t header = (data[0] & 0x0f) * 4u;
        if (header > size) {
            return answer::other;
        }
        data += header;
        size -= header;
    }
    if (size < ICMP_MINLEN) {
        return answer::other;
    }
    icmphdr h;
    std::memcpy(&h, data, sizeof h);
    if (h.type == ICMP_ECHOREPLY) {
        const bool ours = ntohs(h.un.echo.sequence) == sequence && (!raw || h.un.echo.id == id);
        return ours ? answer::reply : answer::other;
    }
    if (!raw || (h.type != ICMP_DEST_UNREACH && h.type != ICMP_TIME_EXCEEDED &&
                 h.type != ICMP_PARAMETERPROB && h.type != ICMP_SOURCE_QUENCH)) {
        return answer::other;
    }
    // The error quotes the request: its IP header, then our echo header.
    const unsigned char* quoted = data + ICMP_MINLEN;
    const size_t left = size - ICMP_MINLEN;
    if (left < sizeof(iphdr)) {
        return answer::other;
    }
    const size_t inner = (quoted[0] & 0x0f) * 4u;
    if (left < inner + ICMP_MINLEN) {
        return answer::other;
    }
    icmphdr request;
    std::memcpy(&request, quoted + inner, sizeof request);
    const bool ours = request.type == ICMP_ECHO && request.un.echo.id == id &&
                      ntohs(request.un.echo.sequence) == sequence;
    return ours ? answer::error : answer::other;
}

// Sends the echo and waits for its answer: reply, error, or other when none came in time.
answer echo_once(int sd, bool raw, steady::duration& rtt) {
    const uint16_t id = htons(static_cast<uint16_t>(::getpid()));
    unsigned char packet[ICMP_MINLEN + payload_size] = {};
    icmphdr h{};
    h.type = ICMP_ECHO;
    h.un.echo.id = id;
    h.un.echo.sequence = htons(sequence);
    std::memcpy(packet, &h, sizeof h);
    for (size_t i = ICMP_MINLEN; i < sizeof packet; ++i) {
        packet[i] = static_cast<unsigned char>(i);
    }
    const uint16_t sum = checksum(packet, sizeof packet);
    std::memcpy(packet + 2, &sum, sizeof sum);
    const steady::time_point sent = steady::now();
    if (::send(sd, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) {
        std::fprintf(stderr, "vesk-ping: send: %s\n", std::strerror(errno));
        return answer::other;
    }
    const steady::time_point deadline = sent + reply_wait;
    unsigned char in[1500];
    for (steady::time_point now = sent; now < deadline; now = steady::now()) {
        pollfd p{sd, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "vesk-ping: poll: %s\n", std::strerror(errno));
            return answer::other;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::recv(sd, in, sizeof in, MSG_DONTWAIT);
        if (n < 0) {
            continue; // an error queued on the socket, or nothing after all
        }
        const answer a = classify(in, static_cast<size_t>(n), raw, id);
        if (a != answer::other) {
            rtt = steady::now() - sent;
            return a;
        }
    }
    return answer::other;
}

} // namespace

int main(int argc, char** argv) {
    const int first = host_helper::first_argument(argc, argv);
    if (first > 1 && !std::freopen("/dev/null", "w", stderr)) {
        return 2; // as checknet.sh, whose caller reads standard output only
    }
    if (argc != first + 1 || !dotted_quad(argv[first])) {
        std::fprintf(stderr, "usage: vesk-ping ADDRESS   (a dotted IPv4 quad)\n");
        return 2;
    }
    const char* address = argv[first];
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        return 2;
    }
    bool raw = false;
    const int sd = echo_socket(to, raw);
    if (sd < 0) {
        return 2;
    }
    std::printf("PING %s (%s) %zu(%zu) bytes of data.\n", address, address, payload_size,
                payload_size + ICMP_MINLEN + sizeof(iphdr));
    steady::duration rtt{};
    const answer a = echo_once(sd, raw, rtt);
    ::close(sd);
    std::printf("\n--- %s ping statistics ---\n", address);
    if (a == answer::reply) {
        const double ms = std::chrono::duration<double, std::milli>(rtt).count();
        std::printf("1 packets transmitted, 1 received, 0%% packet loss, time 0ms\n"
                    "rtt min/avg/max/mdev = %.3f/%.3f/%.3f/0.000 ms\n",
                    ms, ms, ms);
    } else {
        std::printf("1 packets transmitted, 0 received, %s100%% packet loss, time 0ms\n\n",
                    a == answer::error ? "+1 errors, " : "");
    }
    return std::fflush(stdout) == 0 && a == answer::reply ? 0 : 1;
}
