// The sender against a real socket on the loopback: what arrives, what is logged, and how each
// failure ends (a thrown text for the socket, 0 and log lines for a send).
#include "log_capture.h"
#include "ns_sandbox.h"
#include "udp_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

namespace {

// A socket bound to 127.0.0.1 at a port the kernel picks.
class loopback_receiver {
public:
    loopback_receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "cannot bind a loopback socket";
        port_ = ntohs(a.sin_port);
        timeval tv = {2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~loopback_receiver() { ::close(fd_); }
    int port() const { return port_; }
    std::string receive() {
        std::string buf(70000, '\0');
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        return n < 0 ? "<nothing>" : buf.substr(0, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// From here on socket(2) fails with `error` in this process (a seccomp filter: the descriptors
// stay free for everything else, the sanitizers' runtime included).
bool refuse_sockets(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class UdpSender : public log_capture {};

TEST_F(UdpSender, SendsTheBytesAsOneDatagram) {
    loopback_receiver receiver;
    const std::string datagram = std::string("\x95{\"a\":\"b\"}\0x", 12);
    take_log();
    {
        udp_sender sender(receiver.port(), ""); // no address: 127.0.0.1
        EXPECT_EQ(sender.send(datagram.data(), static_cast<unsigned>(datagram.size())), 1);
    }
    EXPECT_EQ(receiver.receive(), datagram);
    EXPECT_TRUE(logged_once(
        "INFO", "udp_sender:start send to 127.0.0.1:" + std::to_string(receiver.port()) + "\n"));
}

TEST_F(UdpSender, AFailedSendIsLoggedAndGivesZero) {
    loopback_receiver receiver;
    udp_sender sender(receiver.port(), "127.0.0.1");
    take_log();
    EXPECT_EQ(sender.send(nullptr, 3), 0);
    std::string log = take_log();
    EXPECT_NE(log.find(" INFO ["), std::string::npos) << log;
    EXPECT_NE(log.find("] parameter error:msg == nullptr\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] udp_sender error:parameter error:msg == nullptr\n"), std::string::npos)
        << log;
    const std::string too_big(70000, 'x'); // more than UDP carries
    EXPECT_EQ(sender.send(too_big.data(), static_cast<unsigned>(too_big.size())), 0);
    log = take_log();
    EXPECT_NE(log.find("] fail to sendto:Message too long\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] udp_sender error:fail to sendto:Message too long\n"), std::string::npos)
        << log;
}

TEST_F(UdpSender, AnAddressThatIsNoAddressIsLoggedAndNotSent) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private network namespace";
    take_log();
    // In a network namespace of its own, so that nothing can leave the host whatever happens.
    const auto r = ns_sandbox::fork_and_report([](std::string& text) {
        if (::unshare(CLONE_NEWNET) != 0) {
            text = "setup: cannot make a network namespace";
            return 0;
        }
        udp_sender sender(9999, "not.an.address");
        text = std::to_string(sender.send("x", 1));
        return 0;
    });
    if (r.text.rfind("setup: ", 0) == 0)
        GTEST_SKIP() << r.text;
    EXPECT_EQ(r.text, "0");
    const std::string log = take_log();
    EXPECT_NE(log.find("ERROR ["), std::string::npos) << log;
    EXPECT_NE(log.find("] udp address not.an.address is not a dotted IPv4 address\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] udp_sender error:fail to sendto:"), std::string::npos) << log;
}

TEST_F(UdpSender, NoSocketThrowsItsTextAndEverySocketIsCloseOnExec) {
    take_log();
    const auto r = ns_sandbox::fork_and_report([](std::string& text) {
        if (!refuse_sockets(EMFILE))
            return 1;
        try {
            udp_sender sender(9999, "127.0.0.1");
            text = "no exception";
        } catch (const std::string& why) {
            text = why;
        }
        return 0;
    });
    EXPECT_EQ(r.text, "fail to socket:Too many open files") << "child status " << r.status;
    EXPECT_TRUE(logged_once("INFO", "fail to socket:Too many open files\n"));

    // The sender's socket is the newest descriptor.
    udp_sender sender(9999, "127.0.0.1");
    int newest = -1;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::filesystem::is_symlink(e) &&
            std::filesystem::read_symlink(e).string().rfind("socket:", 0) == 0)
            newest = std::max(newest, std::stoi(e.path().filename().string()));
    ASSERT_GE(newest, 0);
    EXPECT_NE(::fcntl(newest, F_GETFD) & FD_CLOEXEC, 0);
}

} // namespace
