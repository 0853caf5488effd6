// The plain copy of the configuration file: de.sh decrypts the stored file into a copy the agent
// has just created itself, and the copy is removed as soon as it has been used. Below the store
// (global_cfg.h) and the single-key access (config_file.h), which both use it under conlock.
#pragma once

#include "own_file.h"

#include <string>
#include <vector>

// The plain copy for one sequence; the caller holds conlock for the object's whole life. It lies
// in the agent's root-only scratch directory, and the agent creates the file itself, exclusively
// and 0600 after removing an old entry, so not even an entry left there by mistake is followed or
// reused; it is read and rewritten through the descriptor kept from that creation, and its name
// is removed when the object goes.
class plain_copy {
public:
    explicit plain_copy(std::string path) : path_(std::move(path)) {}
    ~plain_copy();
    plain_copy(const plain_copy&) = delete;
    plain_copy& operator=(const plain_copy&) = delete;

    // Creates the file and lets de.sh write into it; false when the file could not be made or
    // de.sh failed.
    bool decrypt();
    // The copy's lines as repeated line reads give them: a last line without its line end still
    // counts, an empty copy has none.
    bool read_lines(std::vector<std::string>& lines) const;
    // Replaces the content with the lines, each followed by '\n'.
    bool write_lines(const std::vector<std::string>& lines);
    // Lets en.sh write the stored file from the copy; false when it failed.
    bool encrypt() const;

private:
    std::string path_;
    unique_fd fd_;
};

// Decrypts into `path` and reads it (the caller holds conlock): false when no copy could be made
// or read (a failed decryption leaves an empty or no copy, so `lines` is empty then as well).
bool read_plain_config(const std::string& path, std::vector<std::string>& lines);

// The configuration's lines as the last good decryption into `path` gave them (the caller holds
// conlock). de.sh runs again only when the stored file may have changed since (file_watch.h), after
// a fresh read_plain_config or set_dst_line, or when the last attempt failed; a failed decryption
// (de.sh failed or was killed at its bound) keeps the last good lines, and is not tried again for
// the same stored file (inode, size, times) for 10 seconds, unless forget_config_lines is called.
// Null when no decryption has succeeded yet; the lines stay valid while the caller holds conlock.
const std::vector<std::string>* cached_config_lines(const std::string& path);

// Makes the next cached_config_lines decrypt again (the caller holds conlock).
void forget_config_lines();
