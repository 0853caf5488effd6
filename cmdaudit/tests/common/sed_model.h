// What the test against GNU sed and the screen-text fuzz target share: the directory computed as
// the library once computed it, every cleaning step done by a sed reference.
#pragma once

#include "chosen_screens.h"
#include "qmt_common.h"
#include "screen_text.h"

#include <string>

// `Sed` runs one substitution and the last-line print through the real sed.
template <class Sed>
std::string real_pwd_by_sed(Sed& sed, const std::string& screen, const std::string& prompt,
                            const std::string& home) {
    std::string text = sed.substitute(screen, screen_text::term_code_pattern());
    clean_string(text);
    text = sed.last_line(text);
    text = sed.substitute(text, screen_text::prompt_head_pattern(prompt));
    text = sed.substitute(text, screen_text::prompt_tail_pattern());
    clean_string(text);
    str_erase_empty(text);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    const size_t tilde = text.find('~');
    if (text == "~" ||
        (tilde != std::string::npos && tilde + 1 < text.size() && text[tilde + 1] == '/'))
        return home + text.substr(tilde + 1);
    return text;
}
