// What the test against GNU sed and the screen-text fuzz target share: the directory computed as
// the library once computed it, every cleaning step done by a sed reference.
#pragma once

#include "chosen_screens.h"
#include "qmt_common.h"
#include "screen_text.h"

#include <string>
#include <vector>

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

// One screen-text operation on one text: the library's result beside the sed reference's.
struct sed_comparison {
    const char* name;
    std::string ours, theirs;
};

// Every screen-text operation on `text`, ours beside sed's. Without `with_whole_screen`, the last
// line and the directory (one more sed run each) are left out.
template <class Sed>
std::vector<sed_comparison> compare_with_sed(Sed& sed, const std::string& text,
                                             const std::string& prompt, const std::string& home,
                                             bool with_whole_screen = true) {
    const std::string whole_by_sed =
        sed.substitute(text, screen_text::whole_prompt_pattern(prompt));
    std::vector<sed_comparison> out;
    out.push_back({"terminal codes", get_deal_term_code_str(text),
                   sed.substitute(text, screen_text::term_code_pattern())});
    if (with_whole_screen)
        out.push_back({"last line", get_pwd_end_line(text), sed.last_line(text)});
    out.push_back({"prompt head", screen_text::erase_prompt_head(text, prompt),
                   sed.substitute(text, screen_text::prompt_head_pattern(prompt))});
    out.push_back({"prompt tail", screen_text::erase_prompt_tail(text),
                   sed.substitute(text, screen_text::prompt_tail_pattern())});
    out.push_back({"whole prompt", screen_text::erase_whole_prompt(text, prompt), whole_by_sed});
    out.push_back({"carriage returns", screen_text::erase_cr(text),
                   sed.substitute(text, screen_text::cr_pattern())});
    out.push_back({"clean_echo_text", screen_text::clean_echo(text, prompt),
                   sed.substitute(whole_by_sed, screen_text::cr_pattern())});
    if (with_whole_screen)
        out.push_back({"get_real_pwd", screen_text::real_pwd(text, prompt, home),
                       real_pwd_by_sed(sed, text, prompt, home)});
    return out;
}
