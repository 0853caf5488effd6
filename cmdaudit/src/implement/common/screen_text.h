// The screen-text operations behind get_real_pwd and clean_echo_text, each an in-process function
// over bytes that gives exactly what GNU sed gives under LC_ALL=C for the pattern named beside
// it. Like sed, each works line by line (lines end in LF; CR is an ordinary byte) and keeps a
// missing final line end missing. The pattern texts are kept for logs and for the tests that
// hold the functions against the real sed.
#pragma once

#include <string>

namespace screen_text {

// A prompt text with every byte that means something in a basic regular expression (\ . * [ ] ^ $)
// preceded by a backslash, so that it matches only itself.
std::string escape_bre(const std::string& text);

// ESC then "\[[0-9;?]*[a-zA-Z]" (control sequences, private ones such as ESC[?2004h included) or
// "][^BEL ESC]*\(BEL\|ESC\\\)" (operating-system commands: window titles).
std::string term_code_pattern();
std::string erase_term_codes(const std::string& text);

// sed -n '$p': the last line, with its line end when it had one.
std::string last_line(const std::string& text);

// ".*" + prompt + ":": everything up to and including the last "<prompt>:" of each line.
std::string prompt_head_pattern(const std::string& prompt);
std::string erase_prompt_head(const std::string& text, const std::string& prompt);

// "\(#\|\$\|>\|%\)\s*\n*\r*$": a prompt sign and the white space after it at the end of a line.
std::string prompt_tail_pattern();
std::string erase_prompt_tail(const std::string& text);

// prompt + ":.*\(#\|\$\|>\|%\)\s*\($\|\n\)": a whole prompt line, from "<prompt>:" to its end.
std::string whole_prompt_pattern(const std::string& prompt);
std::string erase_whole_prompt(const std::string& text, const std::string& prompt);

// "\(\r\)": every CR.
std::string cr_pattern();
std::string erase_cr(const std::string& text);

// get_real_pwd and clean_echo_text with the prompt text and home directory given.
std::string real_pwd(const std::string& screen, const std::string& prompt, const std::string& home);
std::string clean_echo(const std::string& text, const std::string& prompt);

} // namespace screen_text
