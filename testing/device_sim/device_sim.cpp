// device_sim: a management device for tests and the demo. It listens on one or more addresses at
// one port, accepts the agent's connections, decodes the frames they carry and prints one line
// for each; commands on standard input make it stop reading, close, reset, go down and come back,
// or send a command frame.
//
// usage: device_sim --port PORT [--rcvbuf BYTES] ADDRESS...
//
// Output, one line each, flushed at once (ADDRESS is the listening address):
//   ADDRESS listening PORT          ADDRESS accepted PEER:PORT        ADDRESS closed PEER:PORT
//   ADDRESS event LINE              an event frame (type 1); bytes below 0x20, 0x7f and '\' as \xHH
//   ADDRESS frame type=T code=C len=N payload=HEX     any other frame (a reply)
//   ADDRESS malformed HEX           bytes that do not start a valid frame (up to 16 shown); the
//                                   stream is searched for the next head byte
//   ADDRESS urgent N                N urgent bytes taken so far (printed for every 100th, and on
//                                   the "urgent" command)
// Commands, one per line; ADDRESS may be "*" for every address; each is answered by one line:
//   stop ADDRESS      stop reading its connections       -> ADDRESS stopped
//   resume ADDRESS    read again                          -> ADDRESS resumed
//   close ADDRESS     close its connections               -> ADDRESS closed-all N
//   reset ADDRESS     close them with a reset (linger 0)  -> ADDRESS reset-all N
//   down ADDRESS      reset them and stop listening       -> ADDRESS down
//   up ADDRESS        listen again                        -> ADDRESS up | ADDRESS up-failed
//   send ADDRESS HEX  write these bytes on its connections-> ADDRESS sent N
//   sendfile ADDRESS PATH   the same with the hex text of a file
//   count ADDRESS     frames decoded so far               -> ADDRESS count N
//   urgent ADDRESS    urgent bytes taken so far           -> ADDRESS urgent N
//   ping                                                   -> pong
//   quit
#include "device_frame.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct connection {
    int fd = -1;
    std::string peer;
    std::string pending; // bytes received, not yet a whole frame
    bool hung = false;   // the peer ended it while reading was stopped: not polled until resumed
};

struct device {
    std::string address;
    int listener = -1;
    bool reading = true;
    long frames = 0;
    long urgent = 0;
    std::vector<connection> conns;
};

int port = 0;
int rcvbuf = 0;
std::vector<device> devices;
std::string command_line;

void out(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

bool unhex(const std::string& text, std::string& bytes) {
    std::string digits;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') {
            return false;
        }
        bytes += static_cast<char>(v);
    }
    return true;
}

std::string escaped(std::string_view text) {
    std::string e;
    char buf[5];
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            e += buf;
        } else {
            e += static_cast<char>(c);
        }
    }
    return e;
}

int listen_on(const std::string& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        return -1;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (rcvbuf > 0) {
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void drop(device& d, size_t i, bool reset) {
    connection& c = d.conns[i];
    if (reset) {
        const linger l{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(c.fd);
    d.conns.erase(d.conns.begin() + static_cast<long>(i));
}

void print_frames(device& d, connection& c) {
    for (;;) {
        device_frame::frame f;
        size_t used = 0;
        const auto status = device_frame::decode(c.pending, f, used);
        if (status == device_frame::decode_status::incomplete) {
            return;
        }
        if (status == device_frame::decode_status::malformed) {
            size_t next = c.pending.find(static_cast<char>(device_frame::head), 1);
            if (next == std::string::npos) {
                next = c.pending.size();
            }
            out(d.address + " malformed " + hex(std::string_view(c.pending).substr(0, 16)));
            c.pending.erase(0, next);
            continue;
        }
        ++d.frames;
        if (f.type == 1) {
            out(d.address + " event " + escaped(f.payload));
        } else {
            out(d.address + " frame type=" + std::to_string(f.type) +
                " code=" + std::to_string(f.code) + " len=" + std::to_string(f.payload.size()) +
                " payload=" + hex(f.payload));
        }
        c.pending.erase(0, used);
    }
}

void take_urgent(device& d, connection& c) {
    char byte = 0;
    if (::recv(c.fd, &byte, 1, MSG_OOB | MSG_DONTWAIT) == 1 && ++d.urgent % 100 == 0) {
        out(d.address + " urgent " + std::to_string(d.urgent));
    }
}

// False when the connection has ended.
bool read_from(device& d, connection& c) {
    char buf[65536];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        c.pending.append(buf, static_cast<size_t>(n));
        print_frames(d, c);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void accept_from(device& d) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(d.listener, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    connection c;
    c.fd = fd;
    c.peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
    out(d.address + " accepted " + c.peer);
    d.conns.push_back(std::move(c));
}

void send_bytes(device& d, const std::string& bytes) {
    long sent = 0;
    for (auto& c : d.conns) {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            off += static_cast<size_t>(n);
        }
        sent += static_cast<long>(off);
    }
    out(d.address + " sent " + std::to_string(sent));
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb, target, rest;
    in >> verb >> target;
    std::getline(in, rest);
    if (verb.empty()) {
        return;
    }
    if (verb == "ping") {
        out("pong");
        return;
    }
    if (verb == "quit") {
        std::exit(0);
    }
    for (auto& d : devices) {
        if (target != "*" && target != d.address) {
            continue;
        }
        if (verb == "stop") {
            d.reading = false;
            out(d.address + " stopped");
        } else if (verb == "resume") {
            d.reading = true;
            for (auto& c : d.conns) {
                c.hung = false;
            }
            out(d.address + " resumed");
        } else if (verb == "close" || verb == "reset" || verb == "down") {
            const size_t n = d.conns.size();
            while (!d.conns.empty()) {
                drop(d, 0, verb != "close");
            }
            if (verb == "down") {
                if (d.listener >= 0) {
                    ::close(d.listener);
                }
                d.listener = -1;
                out(d.address + " down");
            } else {
                out(d.address + (verb == "close" ? " closed-all " : " reset-all ") +
                    std::to_string(n));
            }
        } else if (verb == "up") {
            if (d.listener < 0) {
                d.listener = listen_on(d.address);
            }
            out(d.address + (d.listener >= 0 ? " up" : " up-failed"));
        } else if (verb == "send" || verb == "sendfile") {
            std::string text = rest, bytes;
            if (verb == "sendfile") {
                std::ifstream f(rest.substr(rest.find_first_not_of(' ')));
                std::stringstream ss;
                ss << f.rdbuf();
                text = ss.str();
            }
            if (!unhex(text, bytes)) {
                out(d.address + " bad-hex");
            } else {
                send_bytes(d, bytes);
            }
        } else if (verb == "count") {
            out(d.address + " count " + std::to_string(d.frames));
        } else if (verb == "urgent") {
            out(d.address + " urgent " + std::to_string(d.urgent));
        } else {
            out("unknown command " + verb);
            return;
        }
    }
}

bool read_commands() {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    command_line.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = command_line.find('\n')) != std::string::npos) {
        const std::string line = command_line.substr(0, nl);
        command_line.erase(0, nl + 1);
        command(line);
    }
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: device_sim --port PORT [--rcvbuf BYTES] ADDRESS...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> addresses;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--rcvbuf" && i + 1 < argc) {
            rcvbuf = std::atoi(argv[++i]);
        } else {
            addresses.push_back(a);
        }
    }
    if (port <= 0 || port > 65535 || addresses.empty()) {
        return usage();
    }
    for (const auto& a : addresses) {
        device d;
        d.address = a;
        d.listener = listen_on(a);
        if (d.listener < 0) {
            std::fprintf(stderr, "device_sim: cannot listen on %s:%d: %s\n", a.c_str(), port,
                         std::strerror(errno));
            return 1;
        }
        out(a + " listening " + std::to_string(port));
        devices.push_back(std::move(d));
    }
    bool stdin_open = true;
    for (;;) {
        // Entries: stdin, then per device its listener and its connections, in that order.
        std::vector<pollfd> fds;
        fds.push_back({stdin_open ? STDIN_FILENO : -1, POLLIN, 0});
        for (auto& d : devices) {
            fds.push_back({d.listener, POLLIN, 0});
            for (auto& c : d.conns) {
                fds.push_back({c.hung && !d.reading ? -1 : c.fd,
                               static_cast<short>(POLLPRI | (d.reading ? POLLIN : 0)), 0});
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return 1;
        }
        size_t at = 0;
        if (fds[at++].revents != 0) {
            stdin_open = read_commands();
        }
        for (auto& d : devices) {
            const bool can_accept = fds[at++].revents & POLLIN;
            std::vector<bool> ended(d.conns.size(), false);
            for (size_t i = 0; i < d.conns.size(); ++i) {
                const short ev = fds[at++].revents;
                if (ev & POLLPRI) {
                    take_urgent(d, d.conns[i]);
                }
                if ((ev & (POLLIN | POLLHUP | POLLERR)) && d.reading) {
                    ended[i] = !read_from(d, d.conns[i]);
                } else if (ev & (POLLHUP | POLLERR)) {
                    d.conns[i].hung = true; // kept until reading resumes, like a hung device
                }
            }
            for (size_t i = d.conns.size(); i-- > 0;) {
                if (ended[i]) {
                    out(d.address + " closed " + d.conns[i].peer);
                    drop(d, i, false);
                }
            }
            if (can_accept) {
                accept_from(d);
            }
        }
    }
}
