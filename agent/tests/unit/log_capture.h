// A test fixture that sends the agent's log to a private file and reads it back.
#pragma once

#include "vesk_log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

class log_capture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vesk_unit." + std::to_string(::getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "zlog.conf")
            << "[rules]\nvesk_nqx.DEBUG \"" << (dir_ / "log").string() << "\"\n";
        start_log_afresh();
    }
    // Opens the log again, as a new start of the agent would: a line limited to one a second
    // is written at its next call again (table cases each see their own lines).
    void start_log_afresh() {
        ASSERT_EQ(vesk_log::init((dir_ / "zlog.conf").string(), "vesk_nqx"), 0);
    }
    void TearDown() override {
        vesk_log::fini();
        std::filesystem::remove_all(dir_);
    }

    // Everything logged since the last call, then forgets it.
    std::string take_log() {
        std::ifstream in(dir_ / "log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }

    // True when the fresh log is exactly one line of this level carrying this message (which
    // brings its own newline).
    bool logged_once(const char* level, const std::string& message) {
        const std::string log = take_log();
        const std::string tail = "] " + message;
        return std::count(log.begin(), log.end(), '\n') ==
                   std::count(message.begin(), message.end(), '\n') &&
               log.size() >= tail.size() &&
               log.compare(log.size() - tail.size(), tail.size(), tail) == 0 &&
               log.find(std::string(" ") + level + " [") != std::string::npos;
    }

    std::filesystem::path dir_;

private:
    size_t seen_ = 0;
};
