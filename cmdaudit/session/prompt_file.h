// The prompt file "/tmp/hostname_<terminal suffix>.txt" that the audit library reads at load:
// its first line is the prompt text. /tmp is open to every user, so the file is made by us,
// exclusively, and only an entry we made is ever removed.
#pragma once

#include <sys/types.h>

#include <string>

namespace qmt_session {

constexpr const char* prompt_file_prefix = "/tmp/hostname_";
constexpr const char* prompt_file_suffix = ".txt";

std::string prompt_file_path(const std::string& terminal_suffix);

class prompt_file {
public:
    // Makes the file: an old entry of `owner` (left by a session that did not end cleanly) is
    // removed first; anything else at the name is left alone and the file is not made (see
    // error()).
    prompt_file(std::string path, const std::string& prompt, uid_t owner, gid_t group);
    ~prompt_file(); // removes the file, when the entry at the name is still the one we made
    prompt_file(const prompt_file&) = delete;
    prompt_file& operator=(const prompt_file&) = delete;

    bool made() const { return made_; }
    const std::string& error() const { return error_; }
    // Async-signal-safe form of the removal, for a session ended by a fatal signal.
    void remove_now() noexcept;

private:
    bool remove_stale(uid_t owner);
    bool create(const std::string& prompt, uid_t owner, gid_t group);

    std::string path_;
    std::string error_;
    bool made_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace qmt_session
