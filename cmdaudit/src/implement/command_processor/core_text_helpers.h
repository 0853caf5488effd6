// Two text helpers that the library core also provides (common/), copied here with the same
// behaviour so that the rule matching and the datagram pieces build on their own. They live in a
// namespace of their own so they never clash with the core's or the agent's global functions;
// once the core's helpers are linked in, drop these two files and the using-declarations that
// name `qmt_core_copy`.
#pragma once

#include <string>

namespace qmt_core_copy {

// True when every byte is an ASCII letter or a byte of 0x80 and above (a word in a non-ASCII
// script); digits, blanks, punctuation and control bytes make it false. Empty text is true.
bool check_str_asci(const std::string& text);

// The decimal number at the start of the text (leading white space and a sign allowed, anything
// after the digits ignored); 0 when there is none or it does not fit an int, after logging
// "stoi error (str_int = %s) \n" at ERROR.
int vesk_stoi(const std::string& text);

} // namespace qmt_core_copy
