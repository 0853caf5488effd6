// The real device simulator (testing/device_sim) as a child of a test: commands go to its
// standard input, its lines come back from its standard output.
#pragma once

#include "../config_sandbox.h"
#include "command_runner.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

class device_sim {
public:
    device_sim(int port, const std::vector<std::string>& addresses,
               const std::vector<std::string>& extra = {}) {
        int in[2], out[2];
        if (pipe_above_stdio(in) != 0 || pipe_above_stdio(out) != 0) {
            return;
        }
        const std::string program = config_sandbox::build_dir() + "/testing/device_sim/device_sim";
        std::vector<std::string> args = {program, "--port", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), addresses.begin(), addresses.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        pid_ = spawn_clean(program.c_str(), argv.data(), &fa, false);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        for (const auto& a : addresses) {
            wait_line(a + " listening " + std::to_string(port));
        }
    }
    ~device_sim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(to_);
        ::close(from_);
    }

    // Sends a command and waits for the line that answers it (when one is given).
    bool command(const std::string& cmd, const std::string& answer = "") {
        const std::string line = cmd + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return false;
        }
        return answer.empty() || wait_line(answer);
    }

    // Waits up to `ms` for a line equal to `line`; every line read is kept in lines().
    bool wait_line(const std::string& line, int ms = 5000) {
        return wait_for([&](const std::string& l) { return l == line; }, ms);
    }
    bool wait_for(const std::function<bool(const std::string&)>& match, int ms = 5000) {
        for (size_t i = checked_; i < lines_.size(); ++i) {
            if (match(lines_[i])) {
                checked_ = i + 1;
                return true;
            }
        }
        checked_ = lines_.size();
        do_read(match, ms);
        return found_;
    }

private:
    void do_read(const std::function<bool(const std::string&)>& match, int ms) {
        found_ = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) {
                if (left.count() <= 0) {
                    return;
                }
                continue;
            }
            char buf[65536];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            partial_.append(buf, static_cast<size_t>(n));
            size_t nl;
            bool found = false;
            while ((nl = partial_.find('\n')) != std::string::npos) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
                if (!found && match(lines_.back())) {
                    found = true;
                    checked_ = lines_.size();
                }
            }
            if (found) {
                found_ = true;
                return;
            }
            checked_ = lines_.size();
        }
    }

public:
    // Reads what the simulator has printed without waiting, so that it never blocks on a full
    // pipe while a test keeps it busy.
    void take_output() {
        wait_for([](const std::string&) { return false; }, 0);
    }
    // Everything printed so far, after a round trip that flushes what came before.
    const std::vector<std::string>& lines() {
        command("ping", "pong");
        return lines_;
    }
    // The payloads of the event lines printed for `address`, in order, and anything else
    // (malformed bytes, other frames) for it, after a round trip.
    std::vector<std::string> events(const std::string& address, std::string* other = nullptr) {
        std::vector<std::string> ev;
        const std::string ev_prefix = address + " event ";
        for (const auto& l : lines()) {
            if (l.rfind(ev_prefix, 0) == 0) {
                ev.push_back(l.substr(ev_prefix.size()));
            } else if (other && l.rfind(address + " ", 0) == 0 &&
                       (l.find(" malformed ") != std::string::npos ||
                        l.find(" frame ") != std::string::npos)) {
                *other += l + "\n";
            }
        }
        return ev;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    size_t checked_ = 0;
    bool found_ = false;
};
