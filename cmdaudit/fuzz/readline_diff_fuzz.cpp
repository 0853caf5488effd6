// Fuzz entry holding the keystroke line editor against GNU readline 8.2 itself: the same typed
// bytes go to our editor and to readline (a fork server, readline_server.h), both from the key
// table's start history, and the accepted lines and the line left being edited must be equal.
//
// Our editor is fed one key at a time (a chunk never ends in an ESC, which the editor would take
// as a plain ESC in a search) and every accepted non-empty line joins its history at once, as
// readline adds it before it reads the next key.
//
// The bytes are first restricted to the keys where the two must agree (agreed_keys); each key
// left out is one where bash, the terminal or our editor differ from readline alone on purpose.
#include "fuzz_input.h"
#include "readline_server.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr unsigned char esc = 0x1b;
constexpr size_t max_count_digits = 4; // M-9999 at most: keeps both editors' lines small
constexpr size_t max_compared_bytes = 1u << 20;

// The terminal takes ^C (SIGINT: bash drops the line), ^Z, ^\ and the flow control pair ^S/^Q
// before the shell reads anything; readline without a terminal would see them as keys.
bool taken_by_terminal(unsigned char c) {
    return c == 0x03 || c == 0x1a || c == 0x1c || c == 0x13 || c == 0x11;
}

// ^@ (NUL) sets readline's mark, which our editor does not follow (the mark and ^X^X change no
// line); inside a search readline takes it into the search text instead of ending the search.

// The escape sequences both editors bind (the inputrc of the pty comparison, readline's own
// defaults and xterm's terminfo keys); readline inserts the rest of any other sequence as text,
// which bash users never see as text because their terminals send only sequences they bind.
bool known_csi(std::string_view s, bool meta) {
    if (meta) // ESC ESC [C and ESC ESC [D: words
        return s == "C" || s == "D";
    for (const std::string_view k :
         {"A",  "B",    "C",  "D",    "H",    "F",    "1~",   "7~",   "4~", "8~",
          "3~", "3;5~", "2~", "200~", "1;5C", "1;5D", "1;3C", "1;3D", "5C", "5D"})
        if (s == k)
            return true;
    return false;
}

bool known_ss3(std::string_view s) {
    return s.size() == 1 && std::string_view("ABCDHF").find(s[0]) != std::string_view::npos;
}

// The length of the whole UTF-8 character at `at`, or 0 when the bytes there are not one.
size_t utf8_length(std::string_view s, size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const size_t n = lead < 0x80                    ? 1
                     : lead >= 0xc2 && lead <= 0xdf ? 2
                     : lead >= 0xe0 && lead <= 0xef ? 3
                     : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                    : 0;
    if (n <= 1 || at + n > s.size())
        return n == 1 ? 1 : 0;
    const auto second = static_cast<unsigned char>(s[at + 1]);
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[at + k]) & 0xc0) != 0x80)
            return 0;
    return n;
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

class key_restriction {
public:
    std::string run(std::string_view raw) {
        for (size_t i = 0; i < raw.size();) {
            const auto c = static_cast<unsigned char>(raw[i]);
            // Bytes that make no UTF-8 character: a terminal in a UTF-8 locale sends whole
            // characters, and readline's search reads broken ones its own way (a stray byte ends
            // the search and is inserted; a lone lead byte swallows the key after it, control
            // keys included), which our editor does not follow.
            const size_t n = utf8_length(raw, i);
            if (n == 0)
                ++i;
            else if (taken_by_terminal(c) || c == 0) // ^@: see below
                ++i;
            else {
                keys_.append(raw.substr(i, n));
                i += n;
            }
        }
        while (at_ < keys_.size()) {
            if (in_paste_)
                paste_byte();
            else
                normal_key();
        }
        return out_;
    }

private:
    unsigned char peek(size_t ahead) const {
        return at_ + ahead < keys_.size() ? static_cast<unsigned char>(keys_[at_ + ahead]) : 0;
    }

    void emit(std::string_view bytes, bool command_escape = false) {
        out_.append(bytes);
        trailing_command_escapes_ = command_escape ? trailing_command_escapes_ + 1 : 0;
    }

    void paste_byte() { // a paste is text up to its end marker, Tab and sequences included
        emit(std::string_view(keys_).substr(at_++, 1));
        if (out_.size() >= 6 && out_.compare(out_.size() - 6, 6, "\x1b[201~") == 0)
            in_paste_ = false;
    }

    void normal_key() {
        const unsigned char c = peek(0);
        // Roughly where a ^R search runs: from ^R to the first key that ends it.
        if (c == 0x12)
            in_search_ = true;
        else if (c < 0x20 && c != 0x08 && c != 0x17 && c != 0x19 && c != esc)
            in_search_ = false;
        if (!is_digit(c))
            count_digits_ = c == esc && is_digit(peek(1)) ? count_digits_ : 0;
        if (c == '\t') { // bash completes; readline alone completes file names
            ++at_;
        } else if (c == 0x16 || c == 0x1d) { // ^V and ^]: the next key is taken as it is
            emit(std::string_view(keys_).substr(at_, std::min<size_t>(2, keys_.size() - at_)));
            at_ += 2;
        } else if (c == '\r' || c == '\n') {
            // ESC Enter (M-C-m, M-C-j): readline switches to vi mode; bash's users stay in emacs.
            out_.resize(out_.size() - trailing_command_escapes_);
            emit(std::string_view(keys_).substr(at_++, 1));
        } else if (is_digit(c) && count_digits_ > 0) {
            if (++count_digits_ <= max_count_digits)
                emit(std::string_view(keys_).substr(at_, 1));
            ++at_;
        } else if (c == esc) {
            escape_key();
        } else {
            emit(std::string_view(keys_).substr(at_++, 1));
        }
    }

    void escape_key() {
        const unsigned char next = peek(1);
        search_escape_ = in_search_;
        in_search_ = false;
        if (is_digit(next)) { // M-<digit>: a count, bounded
            if (++count_digits_ <= max_count_digits)
                emit(std::string_view(keys_).substr(at_, 2));
            at_ += 2;
            return;
        }
        if (next == '-') { // a negative count: not followed by our editor
            at_ += 2;
            return;
        }
        const bool meta = next == esc && peek(2) == '[';
        const size_t intro = meta ? 3 : 2;
        if (next == '[' || next == 'O' || meta) {
            escape_sequence(intro, next == 'O');
            return;
        }
        if (next == esc) { // M-ESC completes in readline; our editor ignores the pair
            at_ += 2;
            return;
        }
        emit(std::string_view(keys_).substr(at_++, 1), true);
    }

    // ESC [ or ESC O (ESC ESC [ with `intro` 3), parameters, a final byte.
    void escape_sequence(size_t intro, bool ss3) {
        size_t end = at_ + intro;
        while (end < keys_.size() && peek(end - at_) >= 0x20 && peek(end - at_) <= 0x3f)
            ++end;
        const std::string_view whole = std::string_view(keys_).substr(at_, end - at_);
        if (end >= keys_.size() || peek(end - at_) < 0x40 || peek(end - at_) > 0x7e) {
            emit(whole); // broken or cut short: both editors drop it alike
            at_ = end;
            return;
        }
        const std::string_view sequence =
            std::string_view(keys_).substr(at_ + intro, end + 1 - at_ - intro);
        // A paste into a search: readline fed from a buffer ends the search and pastes into the
        // line, where on a terminal it extends the search text as ours does (the pty comparison
        // holds that row, isearch_paste_extends).
        const bool search_paste = search_escape_ && sequence == "200~";
        const bool known =
            !search_paste && (ss3 ? known_ss3(sequence) : known_csi(sequence, intro == 3));
        if (known) {
            emit(std::string_view(keys_).substr(at_, end + 1 - at_));
            in_paste_ = !ss3 && intro == 2 && sequence == "200~";
        }
        at_ = end + 1;
    }

    std::string keys_, out_;
    size_t at_ = 0;
    bool in_paste_ = false;
    bool in_search_ = false, search_escape_ = false;
    size_t count_digits_ = 0;
    size_t trailing_command_escapes_ = 0;
};

// The keys one at a time, as a fast typist's terminal hands them over.
std::vector<std::string> key_by_key(const std::string& keys) {
    std::vector<std::string> chunks;
    for (size_t at = 0; at < keys.size();) {
        size_t n = 1;
        while (at + n < keys.size() && keys[at + n - 1] == '\x1b')
            ++n;
        chunks.push_back(keys.substr(at, n));
        at += n;
    }
    return chunks;
}

size_t total_bytes(const editor_outcome& o) {
    size_t n = o.final_line.size();
    for (const auto& l : o.lines)
        n += l.size();
    return n;
}

std::string shown(const editor_outcome& o) {
    std::string out;
    for (const auto& l : o.lines)
        out += "[" + fuzz_printable(l) + "] ";
    return out + "editing [" + fuzz_printable(o.final_line) + "]";
}

readline_server& reference() {
    static readline_server server(QMT_READLINE_FORK_SERVER);
    if (!server.available()) {
        std::fprintf(stderr, "skipped: %s\n", server.why_not().c_str());
        std::exit(77);
    }
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readline_server& server = reference();
    const std::string keys =
        key_restriction().run(std::string_view(reinterpret_cast<const char*>(data), size));
    const editor_outcome ours = run_editor(key_by_key(keys));
    if (total_bytes(ours) > max_compared_bytes)
        return 0; // yanks of yanks: readline has no bound, ours stops at its own
    std::string failure;
    const auto theirs = server.run(keys, failure);
    if (!theirs)
        fuzz_fail("keys [" + fuzz_printable(keys) + "]: readline: " + failure);
    if (ours.lines != theirs->lines || ours.final_line != theirs->final_line)
        fuzz_fail("keys [" + fuzz_printable(keys) + "]\n  ours:     " + shown(ours) +
                  "\n  readline: " + shown(*theirs));
    return 0;
}
