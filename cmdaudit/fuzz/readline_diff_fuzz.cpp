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

#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr unsigned char esc = 0x1b;
// M-999 at most: keeps both editors' lines small, and below readline's 1024 copies per undo
// record
constexpr size_t max_count_digits = 3;
constexpr size_t max_compared_bytes = 1u << 20;

// The terminal takes ^C (SIGINT: bash drops the line), ^Z, ^\ and the flow control pair ^S/^Q
// before the shell reads anything; readline without a terminal would see them as keys.
bool taken_by_terminal(unsigned char c) {
    return c == 0x03 || c == 0x1a || c == 0x1c || c == 0x13 || c == 0x11;
}

// ^@ (NUL) sets readline's mark, which our editor does not follow (^@, M-space and ^X^X are left
// out); inside a search readline also takes ^@ into the search text.

// The escape sequences both editors bind (the inputrc of the pty comparison, readline's own
// defaults and xterm's terminfo keys). Any other sequence, or one broken off by a byte that
// cannot go on with it, is one no terminal sends: readline takes it apart by the prefixes its
// keymaps hold (inserting the rest as text, or running what a prefix shadows), our editor drops
// it whole.
constexpr std::string_view known_sequences[] = {
    "\x1b[A",    "\x1b[B",    "\x1b[C",    "\x1b[D",    "\x1b[H",  "\x1b[F",     "\x1bOA",
    "\x1bOB",    "\x1bOC",    "\x1bOD",    "\x1bOH",    "\x1bOF",  "\x1b[1~",    "\x1b[7~",
    "\x1b[4~",   "\x1b[8~",   "\x1b[3~",   "\x1b[3;5~", "\x1b[2~", "\x1b[200~",  "\x1b[1;5C",
    "\x1b[1;5D", "\x1b[1;3C", "\x1b[1;3D", "\x1b[5C",   "\x1b[5D", "\x1b\x1b[C", "\x1b\x1b[D",
};
constexpr std::string_view paste_begin = "\x1b[200~";
constexpr std::string_view insert_key = "\x1b[2~";

// The meta keys (after ESC) both editors bind, capitals of letters included (readline runs an
// unbound M-<capital> as its small letter).
constexpr char meta_keys[] = "bfdyultr\\._<>#BFDYULTR\x7f\x08\x12\x19\x1d";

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

wchar_t code_point(std::string_view utf8) {
    auto cp = static_cast<wchar_t>(static_cast<unsigned char>(utf8[0]) & (0x7f >> utf8.size()));
    for (size_t k = 1; k < utf8.size(); ++k)
        cp = static_cast<wchar_t>((cp << 6) | (static_cast<unsigned char>(utf8[k]) & 0x3f));
    return cp;
}

// Characters outside ASCII where the two must agree: letters and digits of some width.
// readline moves over and deletes a character of zero or no width (a combining mark, a control
// past ASCII) together with the character before it, by the locale's wcwidth, and takes only
// letters and digits (iswalnum) into words; our editor takes every character alone and every
// character outside ASCII as a letter.
bool agreed_character(std::string_view utf8) {
    const wchar_t cp = code_point(utf8);
    return ::wcwidth(cp) > 0 && ::iswalnum(static_cast<wint_t>(cp));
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
            if (n == 0 || (n > 1 && !agreed_character(raw.substr(i, n))))
                i += std::max<size_t>(n, 1);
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
        if (count_digits_ > 0 && !is_digit(c) && !(c == esc && is_digit(peek(1))) &&
            !counted_key()) {
            out_.resize(count_start_);
            count_digits_ = 0;
        }
        // Roughly where a ^R search runs: from ^R to the first key that ends it.
        const bool was_in_search = in_search_;
        if (c == 0x12)
            in_search_ = true;
        else if (c < 0x20 && c != 0x08 && c != 0x17 && c != 0x19 && c != esc)
            in_search_ = false;
        if (search_reads_past_line(c, was_in_search)) {
            ++at_;
            return;
        }
        if (!is_digit(c))
            count_digits_ = c == esc && is_digit(peek(1)) ? count_digits_ : 0;
        if (c == '\t') { // bash completes; readline alone completes file names
            ++at_;
        } else if (c == 0x16 || c == 0x1d) { // ^V and ^]: the next key is taken as it is
            literal_after(1, c == 0x1d);
        } else if (c == 0x18 && peek(1) != 0x7f && peek(1) != 0x15) {
            // ^X with a key other than DEL and ^U: the mark (^X^X, see ^@), keyboard macros
            // (^X( ^X) ^Xe), re-reading the inputrc, or a key readline's ^X map does not bind;
            // not followed by our editor.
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
        if (is_digit(next) && search_escape_) {
            // A count typed during a search: readline ends the search with the ESC and takes the
            // count for the next key; not followed by our editor.
            at_ += 2;
            return;
        }
        if (is_digit(next)) { // M-<digit>: a count, bounded
            if (count_digits_ == 0)
                count_start_ = out_.size();
            if (++count_digits_ <= max_count_digits)
                emit(std::string_view(keys_).substr(at_, 2));
            at_ += 2;
            return;
        }
        if (next == '&' || next == '~') {
            // Tilde expansion: readline puts the home directory in for ~; bash's users get it
            // from bash once the line is accepted, and our editor leaves ~ as it is.
            at_ += 2;
            return;
        }
        if (std::string_view("cluCLU").find(static_cast<char>(next)) != std::string_view::npos &&
            std::any_of(out_.begin(), out_.end(), [](char b) { return b & 0x80; })) {
            // Case changes of letters outside ASCII: readline changes them by the locale
            // (towupper), our editor changes ASCII letters only.
            at_ += 2;
            return;
        }
        if (next == '-') { // a negative count: not followed by our editor
            at_ += 2;
            return;
        }
        if (search_escape_ && next != '[' && next != 'O') {
            // An ESC in a search that starts no key sequence: readline reads it with the key after
            // it as one meta key of the search, our editor ends the search with it; and an ESC
            // that ends the keys in a search is a plain ESC to our editor, while readline waits for
            // more. Neither is followed.
            ++at_;
            return;
        }
        const bool meta = next == esc && peek(2) == '[';
        const size_t intro = meta ? 3 : 2;
        if (next == '[' || next == 'O' || meta) {
            escape_sequence(intro);
            return;
        }
        if (next == esc || next == '*' || next == '?' || next == '=') {
            // Completion (M-ESC, M-*, M-?, M-=): bash completes; readline alone completes file
            // names, our editor ignores the keys.
            at_ += 2;
            return;
        }
        if (next == 'p' || next == 'n' || next == 'P' || next == 'N') {
            // readline's non-incremental history search reads its search text in a line of its
            // own, edited with most editing keys: not followed by our editor.
            at_ += 2;
            return;
        }
        if (next == ' ') { // M-space sets the mark: not followed (see ^@)
            at_ += 2;
            return;
        }
        if (next == 0x1d) { // M-^]: a backward character search
            literal_after(2, true);
            return;
        }
        if (next >= 0x80) {
            // ESC before a character outside ASCII (Alt with a letter of a UTF-8 keyboard):
            // readline takes ESC with the character's first byte as one meta key and inserts
            // the rest as broken bytes; our editor does not follow that.
            ++at_;
            return;
        }
        if (next != 0 && next != '\r' && next != '\n' &&
            std::string_view(meta_keys).find(static_cast<char>(next)) == std::string_view::npos) {
            // Other meta keys: readline binds some to commands our editor does not follow
            // (M-C-g, M-C-i, ...) and rings the bell for the rest, which ends a run of kills
            // its own way.
            at_ += 2;
            return;
        }
        emit(std::string_view(keys_).substr(at_++, 1), true);
    }

    // A character typed into a recalled entry right after the one before it only grows the undo
    // record the entry keeps (readline shares the records between the line and the entry), so
    // the entry's text lacks it. A search begun then matches in the line as typed but shows the
    // entry's text with the point where the match was, past its end; ^W and ^Y there take the
    // bytes after the point from what is left in readline's buffer beyond the line. Our editor
    // has no such bytes: ^W and ^Y are left out of a search begun on a recalled entry after any
    // key other than a history move.
    bool search_reads_past_line(unsigned char c, bool was_in_search) {
        const bool searching = in_search_ && c != esc; // an ESC ends a search (escape_key)
        if (searching) {
            if (!was_in_search)
                search_on_edited_entry_ = on_entry_ && edited_entry_;
            return was_in_search && search_on_edited_entry_ && (c == 0x17 || c == 0x19);
        }
        if (c == '\r' || c == '\n') {
            on_entry_ = edited_entry_ = false;
        } else if (history_key()) {
            on_entry_ = true;
            edited_entry_ = false;
        } else {
            on_entry_ = on_entry_ || was_in_search; // a search ends on an entry or near one
            edited_entry_ = true;
        }
        return false;
    }

    bool history_key() const {
        const unsigned char c = peek(0);
        if (c == 0x10 || c == 0x0e || c == 0x0f)
            return true;
        const std::string_view rest = std::string_view(keys_).substr(at_);
        for (const std::string_view move :
             {"\x1b[A", "\x1b[B", "\x1bOA", "\x1bOB", "\x1b<", "\x1b>"})
            if (rest.starts_with(move))
                return true;
        return false;
    }

    // The keys a count (M-<digit>) is kept for: typed ASCII characters and the moves by
    // characters, words and history entries. Before any other key the count is left out:
    // readline's rules for counted kills, deletions, yanks and undos (which kills join, what one
    // undo takes back, C-o taking the count as the entry to show next, a character outside
    // ASCII repeated) are not followed by our editor.
    bool counted_key() const {
        const unsigned char c = peek(0);
        if ((c >= 0x20 && c < 0x7f) || c == 0x02 || c == 0x06 || c == 0x0e || c == 0x10)
            return true;
        if (c != esc)
            return false;
        const std::string_view rest = std::string_view(keys_).substr(at_);
        for (const std::string_view move :
             {"\x1b"
              "b",
              "\x1b"
              "f",
              "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD"})
            if (rest.starts_with(move))
                return true;
        return false;
    }

    // A key that takes the next one as it is (`prefix` bytes), and that next key. An ESC as the
    // character to search for is left out: readline reads the key after ^] as it reads a key
    // sequence (a paste begin there is a paste), so it takes an ESC with what follows.
    void literal_after(size_t prefix, bool char_search) {
        emit(std::string_view(keys_).substr(at_, std::min(prefix, keys_.size() - at_)));
        at_ += prefix;
        if (at_ >= keys_.size())
            return;
        if (char_search && peek(0) == esc) {
            ++at_;
            return;
        }
        emit(std::string_view(keys_).substr(at_++, 1));
    }

    // ESC [, ESC O or ESC ESC [ and what follows (`intro` bytes of it).
    void escape_sequence(size_t intro) {
        const std::string_view rest = std::string_view(keys_).substr(at_);
        if (rest.starts_with(insert_key)) { // quoted-insert: the next byte is taken as it is
            literal_after(insert_key.size(), false);
            return;
        }
        for (const std::string_view known : known_sequences) {
            if (rest.starts_with(known)) {
                at_ += known.size();
                // A paste into a search: readline fed from a buffer ends the search and pastes
                // into the line, where on a terminal it extends the search text as ours does
                // (the pty comparison holds that row, isearch_paste_extends).
                if (known == paste_begin && search_escape_)
                    return;
                emit(known);
                in_paste_ = known == paste_begin;
                return;
            }
            if (known.starts_with(rest)) { // cut short by the end of the input: both wait
                // In a search readline has ended the search at the ESC already and shows the
                // line the search began on as the history holds it, which can lack what was
                // typed into a shown entry (see search_reads_past_line); ours still shows the
                // line as typed while it waits. Left out.
                if (!search_escape_)
                    emit(rest);
                at_ = keys_.size();
                return;
            }
        }
        size_t end = at_ + intro; // the parameters, and the final byte when one comes
        while (end < keys_.size() && peek(end - at_) >= 0x20 && peek(end - at_) <= 0x3f)
            ++end;
        if (end < keys_.size() && peek(end - at_) >= 0x40 && peek(end - at_) <= 0x7e)
            ++end;
        at_ = end;
    }

    std::string keys_, out_;
    size_t at_ = 0;
    bool in_paste_ = false;
    bool in_search_ = false, search_escape_ = false;
    bool on_entry_ = false, edited_entry_ = false, search_on_edited_entry_ = false;
    size_t count_digits_ = 0;
    size_t count_start_ = 0; // where the count being typed begins in out_
    size_t trailing_command_escapes_ = 0;
};

// Leaving a key out can bring the keys around it together into one left out too: restricted
// again until nothing changes.
std::string agreed_keys(std::string_view raw) {
    std::string keys = key_restriction().run(raw);
    for (int pass = 0; pass < 16; ++pass) {
        std::string again = key_restriction().run(keys);
        if (again == keys)
            break;
        keys = std::move(again);
    }
    return keys;
}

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

// readline's history words step over the byte after a backslash, so for a line that ends in an
// unpaired backslash they run past the line's end and take whatever memory follows (the words
// differ from run to run). No such word is worth comparing: inputs that take history words (M-.
// M-_ M-C-y) after such a line was accepted are not compared.
bool reads_past_history_line(const std::string& keys, const editor_outcome& ours) {
    const auto odd_backslash_end = [](const std::string& line) {
        size_t n = 0;
        while (n < line.size() && line[line.size() - 1 - n] == '\\')
            ++n;
        return n % 2 == 1;
    };
    if (std::none_of(ours.lines.begin(), ours.lines.end(), odd_backslash_end))
        return false;
    for (const std::string_view key : {"\x1b.", "\x1b_", "\x1b\x19"})
        if (keys.find(key) != std::string::npos)
            return true;
    return false;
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
    // The width and class of characters (agreed_character) are the locale's, as readline's are.
    static const bool utf8_locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    if (!utf8_locale)
        fuzz_fail("setlocale C.UTF-8 failed");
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
        agreed_keys(std::string_view(reinterpret_cast<const char*>(data), size));
    const editor_outcome ours = run_editor(key_by_key(keys));
    if (total_bytes(ours) > max_compared_bytes)
        return 0; // yanks of yanks: readline has no bound, ours stops at its own
    if (reads_past_history_line(keys, ours))
        return 0;
    std::string failure;
    const auto theirs = server.run(keys, failure);
    if (!theirs)
        fuzz_fail("keys [" + fuzz_printable(keys) + "]: readline: " + failure);
    if (ours.lines != theirs->lines || ours.final_line != theirs->final_line)
        fuzz_fail("keys [" + fuzz_printable(keys) + "]\n  ours:     " + shown(ours) +
                  "\n  readline: " + shown(*theirs));
    return 0;
}
