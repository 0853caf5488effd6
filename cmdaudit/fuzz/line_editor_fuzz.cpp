// Fuzz entry over the keystroke line editor: the input is one cut byte and a typed byte stream.
// The stream is fed three ways from the same start history: in one chunk, byte by byte, and in
// chunks of 1 to 64 bytes drawn from the cut byte. With no line added to the history between
// chunks, where the stream is cut must not change the accepted lines or the line left being
// edited, with one exception the editor means: an ESC that ends a chunk during a ^R search is a
// plain ESC (readline waits a moment for the rest of a sequence and then takes ESC alone), so the
// compared cuts never fall right after an ESC. A fourth run cuts anywhere and adds each accepted
// line as the audit library does (crashes and bounds only, since history keys then depend on the
// cut).
#include "fuzz_input.h"
#include "key_table.h"
#include "line_editor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct outcome {
    std::vector<std::string> lines;
    std::string final_line;
    bool operator==(const outcome&) const = default;
};

using cutter = std::vector<std::string_view> (*)(std::string_view, uint8_t);

std::vector<std::string_view> one_chunk(std::string_view keys, uint8_t) {
    return {keys};
}

// A chunk of `n` bytes from `at`, made longer while it would end in an ESC (when `whole_escapes`).
std::string_view chunk_at(std::string_view keys, size_t at, size_t n, bool whole_escapes) {
    while (whole_escapes && at + n < keys.size() && keys[at + n - 1] == '\x1b')
        ++n;
    return keys.substr(at, n);
}

std::vector<std::string_view> byte_by_byte(std::string_view keys, uint8_t) {
    std::vector<std::string_view> out;
    for (size_t at = 0; at < keys.size(); at += out.back().size())
        out.push_back(chunk_at(keys, at, 1, true));
    return out;
}

std::vector<std::string_view> cuts(std::string_view keys, uint8_t seed, bool whole_escapes) {
    uint32_t state = 0x9e3779b9u ^ seed;
    std::vector<std::string_view> out;
    for (size_t at = 0; at < keys.size(); at += out.back().size()) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.push_back(chunk_at(keys, at, 1 + state % 64, whole_escapes));
    }
    return out;
}

std::vector<std::string_view> drawn_cuts(std::string_view keys, uint8_t seed) {
    return cuts(keys, seed, true);
}

void check_bounds(const std::string& line) {
    if (line.size() > qmt_readline::max_line_bytes)
        fuzz_fail("a line of " + std::to_string(line.size()) + " bytes passed the bound");
}

outcome run(const std::vector<std::string_view>& chunks, bool add_accepted) {
    qmt_readline::history h;
    for (const auto& line : key_table::start_history())
        h.add(line);
    qmt_readline::line_editor editor(h);
    outcome out;
    for (const auto chunk : chunks)
        for (auto& line : editor.feed(chunk)) {
            check_bounds(line);
            if (add_accepted && !line.empty())
                h.add(line);
            out.lines.push_back(std::move(line));
        }
    out.final_line = editor.line();
    check_bounds(out.final_line);
    if (h.size() > qmt_readline::max_history_entries)
        fuzz_fail("the history passed its bound");
    return out;
}

std::string shown(const outcome& o) {
    std::string out;
    for (const auto& l : o.lines)
        out += "[" + fuzz_printable(l) + "] ";
    return out + "editing [" + fuzz_printable(o.final_line) + "]";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const uint8_t seed = in.byte();
    const std::string keys = in.rest();
    const outcome whole = run(one_chunk(keys, seed), false);
    const struct {
        const char* name;
        cutter cut;
    } others[] = {{"byte by byte", byte_by_byte}, {"drawn cuts", drawn_cuts}};
    for (const auto& other : others) {
        const outcome o = run(other.cut(keys, seed), false);
        if (!(o == whole))
            fuzz_fail(std::string("keys [") + fuzz_printable(keys) +
                      "]\n  one chunk: " + shown(whole) + "\n  " + other.name + ": " + shown(o));
    }
    run(cuts(keys, seed, false), true);
    return 0;
}
