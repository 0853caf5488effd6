// Fuzz entry over the text coding: the first two bytes pick the code sets to convert from and
// to, the third the system's LANG, the rest is the text. It is judged (ASCII, UTF-8, GBK),
// converted, and converted as a set-configuration line is. Checked: a text judged ASCII is judged
// UTF-8 too, and the judgement is one of the four names.
#include "cfg_check.h"
#include "common.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const code_sets[] = {"ASCII",  "UTF-8",  "GBK", "GB18030",     "ISO-8859-1",
                                 "GB2312", "UTF-16", "",    "no-such-code"};
const char* const langs[] = {nullptr, "zh_CN.GBK", "en_US.UTF-8", "zh_CN", "C", "zh_CN.GB18030"};

const char* pick(const char* const* table, size_t n, uint8_t byte) {
    return table[byte % n];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent_fuzz_set_up();
    fuzz_input in(data, size);
    const std::string from = pick(code_sets, std::size(code_sets), in.byte());
    const std::string to = pick(code_sets, std::size(code_sets), in.byte());
    const char* lang = pick(langs, std::size(langs), in.byte());
    const std::string text = in.rest();

    const bool ascii = isASCII(text.data(), text.size());
    if (ascii && !isUTF8(text.data(), text.size())) {
        agent_fuzz_fail("an ASCII text is not judged UTF-8");
    }
    isGBK(text.data(), text.size());
    const std::string coding = get_coding(text);
    if (coding != "ASCII" && coding != "UTF-8" && coding != "GBK" && coding != "UNKOWN") {
        agent_fuzz_fail("an unknown judgement: " + coding);
    }
    try_coding_conversion(text, to, from);

    if (lang == nullptr) {
        ::unsetenv("LANG");
    } else {
        ::setenv("LANG", lang, 1);
    }
    std::vector<std::string> lines = split(text, '\n');
    coding_conversion(lines);
    return 0;
}
