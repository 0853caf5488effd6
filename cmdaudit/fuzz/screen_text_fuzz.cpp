// Fuzz entry over the screen-text operations: the input is a switch byte, a length-prefixed
// prompt and the screen text. Every operation runs in process; with bit 0 of the switch byte
// set, each is also held against GNU sed (sed_reference.h) and a difference is a finding; with
// bit 1 too, the last line and the whole directory reading are held against a one-shot
// `sed -n '$p'` (slower: a process per input).
//
// A prompt holding LF or NUL is fuzzed in process only: sed cannot be handed such a script.
#include "fuzz_input.h"
#include "qmt_common.h"
#include "screen_text.h"
#include "sed_model.h"
#include "sed_reference.h"

#include <cstdint>
#include <string>

namespace {

constexpr uint8_t against_sed = 0x01;
constexpr uint8_t with_last_line = 0x02;
const std::string home = "/home/u";

void expect_same(const sed_comparison& c, const std::string& prompt, const std::string& text) {
    if (c.ours != c.theirs)
        fuzz_fail(std::string(c.name) + ": prompt [" + fuzz_printable(prompt) + "] text [" +
                  fuzz_printable(text) + "]\n  ours [" + fuzz_printable(c.ours) + "]\n  sed  [" +
                  fuzz_printable(c.theirs) + "]");
}

void hold_against_sed(const std::string& prompt, const std::string& text, bool last_line) {
    static sed_reference sed;
    for (const auto& c : compare_with_sed(sed, text, prompt, home, last_line))
        expect_same(c, prompt, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const uint8_t switches = in.byte();
    const std::string prompt = in.text();
    const std::string text = in.rest();

    screen_text::escape_bre(prompt);
    screen_text::erase_term_codes(text);
    screen_text::last_line(text);
    screen_text::erase_prompt_head(text, prompt);
    screen_text::erase_prompt_tail(text);
    screen_text::erase_whole_prompt(text, prompt);
    screen_text::erase_cr(text);
    screen_text::real_pwd(text, prompt, home);
    screen_text::clean_echo(text, prompt);

    const bool sed_can_take = prompt.find_first_of(std::string("\n\0", 2)) == std::string::npos;
    if ((switches & against_sed) && sed_can_take)
        hold_against_sed(prompt, text, switches & with_last_line);
    return 0;
}
