// GNU readline as the line editor's reference, kept running: the fork server
// (readline_fork_server.c) started once with the key table's start history and the reference
// inputrc, then asked once per input.
#pragma once

#include "editor_run.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

class readline_server {
public:
    // `program` is the fork server; an empty path means GNU readline was not found at build time.
    explicit readline_server(const std::string& program);
    ~readline_server();
    readline_server(const readline_server&) = delete;
    readline_server& operator=(const readline_server&) = delete;

    bool available() const { return pid_ > 0; }
    const std::string& why_not() const { return why_not_; }

    // What readline accepted and left being edited after the keys, from the start history;
    // nothing when that run failed (the reason goes to `failure`).
    std::optional<editor_outcome> run(std::string_view keys, std::string& failure);

private:
    pid_t pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
    std::string dir_;
    std::string why_not_;
};
