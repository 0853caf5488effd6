// A stand-in for the audit library, for the session tests only: it appends every call to the
// file named by QMT_TEST_CALLS (one line each, bytes in hex) and, like the real library,
// judges typed bytes by the line they complete: a line holding "FORBIDDEN" is flagged (-1), a
// line holding "ODDRESULT" gets 7 (a value the session must treat as a pass), and a line
// holding "CRASHNOW" dies of SIGSEGV inside the call, as a faulty library would.
// At load it records the environment and the prompt file it finds, as the real one reads them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string typed_line;

std::string hex(const char* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void record(const std::string& line) {
    const char* path = std::getenv("QMT_TEST_CALLS");
    if (path == nullptr)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? hex(v, std::strlen(v)) : "-";
}

__attribute__((constructor)) void on_load() {
    const char* pts = std::getenv("OLD_PTS");
    std::string suffix = pts ? pts : "";
    suffix = suffix.substr(suffix.rfind('/') + 1);
    std::string prompt = "-";
    std::ifstream in("/tmp/hostname_" + suffix + ".txt");
    if (std::getline(in, prompt))
        prompt = hex(prompt.data(), prompt.size());
    record("load USER=" + env("USER") + " HOME=" + env("HOME") + " OLD_PTS=" + env("OLD_PTS") +
           " LOG_TYPE=" + env("LOG_TYPE") + " LOGINPID=" + env("LOGINPID") +
           " SRC_IP=" + env("SRC_IP") + " PORT=" + env("PORT") + " prompt=" + prompt);
}

int judge_typed(const char* data, unsigned int len) {
    int result = 0;
    for (unsigned int i = 0; i < len; ++i) {
        if (data[i] != '\r' && data[i] != '\n') {
            typed_line += data[i];
            continue;
        }
        if (typed_line.find("CRASHNOW") != std::string::npos)
            ::raise(SIGSEGV);
        if (typed_line.find("FORBIDDEN") != std::string::npos)
            result = -1;
        else if (typed_line.find("ODDRESULT") != std::string::npos && result == 0)
            result = 7;
        typed_line.clear();
    }
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
monitor_cmd(const char* data, unsigned int len, const char* screen, int mode) {
    const std::string screen_text = screen ? screen : "";
    const std::string tail =
        screen_text.size() > 256 ? screen_text.substr(screen_text.size() - 256) : screen_text;
    // Mode 2 is read as a C string, as the real library reads it.
    const size_t n = mode == 2 ? std::strlen(data) : len;
    record("call mode=" + std::to_string(mode) + " len=" + std::to_string(len) +
           " data=" + hex(data, n) + " screen=" + hex(tail.data(), tail.size()) +
           " screen_len=" + std::to_string(screen_text.size()));
    return mode == 1 ? judge_typed(data, len) : 0;
}
