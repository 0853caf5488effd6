// Single keys of the configuration file, read and rewritten through its plain copy
// (plain_config.h). Every function here holds conlock for its whole sequence.
#pragma once

#include <string>
#include <vector>

// The rest of the first line that begins with `key` (callers include the '='), or "" when no line
// does or no copy could ever be read. The lines come from cached_config_lines: the stored file is
// decrypted again only when it may have changed, so a set command, a rewrite by en.sh or an edit by
// hand is seen by the next read, and a failed decryption keeps the last good value.
std::string get_dst_line(const std::string& path, std::string key);

// What set_dst_line did.
enum class line_set {
    stored,     // the key's lines hold the value, and the stored file was encrypted again
    no_line,    // the copy holds no line of the key: nothing changed
    not_stored, // no copy could be read, written or encrypted: the stored file is as it was
};

// Every line that begins with `key` becomes `key` followed by `value` (cut before its first zero
// byte when SET_0_END_OF_STR is "yes"), and the file is encrypted again. A key without a line is
// not added, and the stored file is then not touched. Nothing is written or encrypted unless the
// copy was read and held a line of the key, so a failed decryption never stores an empty
// configuration.
line_set set_dst_line(std::string path, std::string key, std::string value);
