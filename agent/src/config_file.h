// Single keys of the configuration file, read and rewritten through its plain copy
// (plain_config.h). Every function here holds conlock for its whole sequence.
#pragma once

#include <string>
#include <vector>

// The rest of the first line that begins with `key` (callers include the '='), or "" when no line
// does or no copy could be read.
std::string get_dst_line(const std::string& path, std::string key);

// Every line that begins with `key` becomes `key` followed by `value` (cut before its first zero
// byte when SET_0_END_OF_STR is "yes"), and the file is encrypted again. A key without a line is
// not added. Nothing is written or encrypted unless the copy was read and held a line, so a failed
// decryption never stores an empty configuration.
void set_dst_line(std::string path, std::string key, std::string value);
