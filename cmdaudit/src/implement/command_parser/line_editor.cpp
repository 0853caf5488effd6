// The keys follow GNU readline 8.2 in emacs mode as bash sets it up (see line_editor.h); where a
// command's details matter to the line it yields (kill ring appends, the edits of recalled
// entries, the incremental search's quirks), readline's own steps are followed.
#include "line_editor.h"

#include <algorithm>

namespace qmt_readline {

namespace {

constexpr unsigned char ctrl(char c) {
    return static_cast<unsigned char>(c & 0x1f);
}
constexpr unsigned char esc = 0x1b;
constexpr unsigned char del = 0x7f;
constexpr std::string_view paste_end = "\x1b[201~";
constexpr size_t max_sequence_bytes = 32;

// Keys the terminal takes before the shell reads anything: ^C (SIGINT), ^Z (SIGTSTP), ^\ (SIGQUIT)
// and the flow control pair ^S/^Q. They act inside pastes and after ^V too.
bool taken_by_terminal(unsigned char c) {
    return c == ctrl('C') || c == ctrl('Z') || c == ctrl('\\') || c == ctrl('S') || c == ctrl('Q');
}

bool self_inserting(unsigned char c) {
    return (c >= 0x20 && c < del) || c >= 0x80;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_continuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// Continuation bytes a UTF-8 lead byte announces (0 for ASCII and stray bytes).
int continuations_of(unsigned char c) {
    if (c >= 0xc2 && c <= 0xdf)
        return 1;
    if (c >= 0xe0 && c <= 0xef)
        return 2;
    if (c >= 0xf0 && c <= 0xf4)
        return 3;
    return 0;
}

// The length of the character at `pos`: a whole valid UTF-8 sequence, otherwise one byte.
size_t char_length(const std::string& s, size_t pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    const int more = continuations_of(lead);
    if (more == 0 || pos + static_cast<size_t>(more) >= s.size())
        return 1;
    const auto second = static_cast<unsigned char>(s[pos + 1]);
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
        return 1;
    for (int k = 1; k <= more; ++k)
        if (!is_continuation(static_cast<unsigned char>(s[pos + k])))
            return 1;
    return 1 + static_cast<size_t>(more);
}

// Letters and digits make words; any character outside ASCII counts as a letter.
bool word_char(const std::string& s, size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// ---------------------------------------------------------------------------------------------
// history

void history::add(const std::string& line) {
    entries_.push_back({line.substr(0, max_line_bytes), std::nullopt});
    bytes_ += entries_.back().line.size();
    while (entries_.size() > max_entries_ || (bytes_ > max_history_bytes && entries_.size() > 1))
        drop_oldest();
}

void history::drop_oldest() {
    bytes_ -= entries_.front().line.size();
    if (entries_.front().original)
        bytes_ -= entries_.front().original->size();
    entries_.pop_front();
    ++dropped_;
}

void history::replace(size_t i, const std::string& text) {
    entry& e = entries_[i];
    if (e.line == text)
        return;
    if (!e.original) // the text's bytes are now the original's
        e.original = std::move(e.line);
    else
        bytes_ -= e.line.size();
    e.line = text;
    bytes_ += text.size();
    if (e.original && *e.original == e.line) {
        bytes_ -= e.original->size();
        e.original.reset();
    }
}

void history::revert(size_t i) {
    entry& e = entries_[i];
    if (!e.original)
        return;
    bytes_ -= e.line.size();
    e.line = std::move(*e.original);
    e.original.reset();
}

// ---------------------------------------------------------------------------------------------
// the editor: byte intake and key dispatch

line_editor::line_editor(history& h) : history_(h) {}

const std::string& line_editor::line() const {
    return line_;
}

std::vector<std::string> line_editor::feed(std::string_view keys) {
    accepted_.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto c = static_cast<unsigned char>(keys[i]);
        if (taken_by_terminal(c)) {
            if (c == ctrl('C'))
                discard_line();
            continue;
        }
        if (search_escape_pending_) {
            // An ESC that came last in a chunk during a search: the start of a key sequence
            // when the next chunk goes on with one, otherwise a plain ESC that ends the search.
            search_escape_pending_ = false;
            if (mode_ == mode::search_escape && c != '[' && c != 'O') {
                mode_ = mode::normal;
                isearch_finish();
            }
        }
        if (search_.active && mode_ == mode::normal) {
            isearch_key(c, i + 1 < keys.size());
            continue;
        }
        if (search_.active && mode_ == mode::search_escape) {
            isearch_sequence(c);
            continue;
        }
        if (numeric_arg_ && mode_ == mode::normal && numeric_argument_key(c))
            continue;
        if (mode_ == mode::normal && self_inserting(c)) {
            take_self_inserts(keys, i);
            continue;
        }
        dispatch(c);
    }
    return std::move(accepted_);
}

// After M-<digit>: more digits extend the count, and a typed character is inserted that many
// times. Other keys act once (the count applies to typed characters only).
bool line_editor::numeric_argument_key(unsigned char c) {
    if (c >= '0' && c <= '9') {
        numeric_arg_ = std::min(*numeric_arg_ * 10 + (c - '0'), max_numeric_argument);
        return true;
    }
    if (!self_inserting(c) || c >= 0x80) // the command takes the count, ESC goes on with it
        return false;
    const auto count = static_cast<size_t>(*numeric_arg_);
    numeric_arg_.reset();
    // readline inserts the copies as one undo record, or in a group of records of 1024 each.
    constexpr size_t copies_per_record = 1024;
    const bool grouped = count > copies_per_record;
    if (grouped)
        begin_group();
    for (size_t done = 0; done < count; done += copies_per_record)
        insert(std::string(std::min(copies_per_record, count - done), static_cast<char>(c)));
    if (grouped)
        end_group();
    finish_command();
    return true;
}

// The count a command repeats by (M-<digit>): 1 without one; M-0 makes a counted command do
// nothing, as in readline.
size_t line_editor::repeat() const {
    return numeric_arg_ ? static_cast<size_t>(std::max(*numeric_arg_, 0L)) : 1;
}

size_t line_editor::chars_back(size_t n) const {
    size_t p = point_;
    for (; n > 0 && p > 0; --n)
        p = prev_char(p);
    return p;
}

size_t line_editor::chars_forward(size_t n) const {
    size_t p = point_;
    for (; n > 0 && p < line_.size(); --n)
        p = next_char(p);
    return p;
}

size_t line_editor::words_back(size_t n) const {
    size_t p = point_;
    for (; n > 0 && p > 0; --n)
        p = backward_word_start(p);
    return p;
}

size_t line_editor::words_forward(size_t n) const {
    size_t p = point_;
    for (; n > 0 && p < line_.size(); --n)
        p = forward_word_end(p);
    return p;
}

// A run of typed text is inserted at once, so pastes without brackets stay linear.
void line_editor::take_self_inserts(std::string_view keys, size_t& i) {
    size_t end = i;
    while (end < keys.size() && self_inserting(static_cast<unsigned char>(keys[end])))
        ++end;
    self_insert(keys.substr(i, end - i));
    i = end - 1;
    finish_command();
}

void line_editor::finish_command() {
    numeric_arg_.reset();
    last_command_ = this_command_;
    this_command_ = last_command::other;
}

void line_editor::dispatch(unsigned char c) {
    switch (mode_) {
    case mode::normal:
        dispatch_normal(c);
        break;
    case mode::escape:
        mode_ = mode::normal;
        if (c == esc && !meta_prefix_) { // ESC ESC [C and ESC ESC [D move by words
            mode_ = mode::escape;
            meta_prefix_ = true;
        } else if (meta_prefix_ && c != '[') {
            meta_prefix_ = false; // ESC ESC completes (nothing); the key acts on its own
            dispatch(c);
        } else if (c == '[' || c == 'O') {
            mode_ = c == '[' ? mode::csi : mode::ss3;
            sequence_.clear();
            sequence_too_long_ = false;
        } else {
            dispatch_meta(c);
        }
        break;
    case mode::csi:
    case mode::ss3:
        if (c >= 0x20 && c <= 0x3f) { // parameters and intermediates
            if (sequence_.size() < max_sequence_bytes)
                sequence_.push_back(static_cast<char>(c));
            else
                sequence_too_long_ = true;
        } else if (c >= 0x40 && c <= 0x7e) {
            const bool csi = mode_ == mode::csi;
            mode_ = mode::normal;
            if (!sequence_too_long_) {
                if (csi)
                    dispatch_csi(c);
                else
                    dispatch_ss3(c);
            }
            meta_prefix_ = false;
            if (mode_ != mode::quoted) // Insert's count is for the key it quotes
                finish_command();
        } else { // a broken sequence: readline drops it with the byte that broke it
            mode_ = mode::normal;
            meta_prefix_ = false;
            finish_command();
        }
        break;
    case mode::ctrl_x:
        mode_ = mode::normal;
        if (c == del) // ^X^H is not bound
            unix_line_discard();
        else if (c == ctrl('U'))
            undo(repeat());
        finish_command();
        break;
    case mode::quoted:
        mode_ = mode::normal;
        self_insert(std::string(repeat(), static_cast<char>(c)));
        finish_command();
        break;
    case mode::paste:
        paste_byte(c);
        break;
    case mode::search_escape:
        isearch_sequence(c);
        break;
    case mode::char_search:
        sequence_.push_back(static_cast<char>(c));
        if (sequence_.size() == 1 + static_cast<size_t>(continuations_of(sequence_[0])) ||
            (sequence_.size() > 1 && !is_continuation(c))) {
            mode_ = mode::normal;
            char_search(sequence_);
            finish_command();
        }
        break;
    }
}

void line_editor::dispatch_normal(unsigned char c) {
    switch (c) {
    case ctrl('A'):
        point_ = 0;
        break;
    case ctrl('B'):
        point_ = chars_back(repeat());
        break;
    case ctrl('D'):
        // ^D on an empty line ends the input (no line), also right after a ^D that emptied it.
        if (line_.empty()) {
            revert_shown_entry(); // readline leaves the history as Enter does
            start_line();
            return;
        }
        delete_char();
        break;
    case ctrl('E'):
        point_ = line_.size();
        break;
    case ctrl('F'):
        point_ = chars_forward(repeat());
        break;
    case ctrl('H'):
    case del:
        rubout();
        break;
    case ctrl('J'):
    case ctrl('M'):
        accept();
        return;
    case ctrl('O'):
        operate_and_get_next();
        return;
    case ctrl('K'):
        if (point_ < line_.size())
            kill(point_, line_.size());
        break;
    case ctrl('N'):
        next_history(repeat());
        break;
    case ctrl('P'):
        previous_history(repeat());
        break;
    case ctrl('R'):
        numeric_arg_.reset();
        isearch_start();
        return;
    case ctrl('T'):
        transpose_chars();
        break;
    case ctrl('U'):
        unix_line_discard();
        break;
    case ctrl('V'):
        mode_ = mode::quoted;
        return;
    case ctrl('W'):
        unix_word_rubout();
        break;
    case ctrl('X'):
        mode_ = mode::ctrl_x;
        return;
    case ctrl('Y'):
        yank();
        break;
    case ctrl('_'):
        undo(repeat());
        break;
    case esc:
        mode_ = mode::escape;
        return;
    case ctrl(']'):
        mode_ = mode::char_search;
        char_search_backward_ = false;
        sequence_.clear();
        return;
    case ctrl('G'):
        // readline's abort drops the count and forgets an M-., so the next one starts from the
        // newest entry again; it jumps back to its key loop past the step that ends a run of
        // kills, so a kill after it still joins the one before.
        numeric_arg_.reset();
        if (last_command_ == last_command::yank_last_arg)
            last_command_ = last_command::other;
        return;
    default:
        // ^@ (mark), Tab (completion), ^L (redraw), ^_ (undo) and the rest
        // change nothing here.
        if (self_inserting(c))
            self_insert(std::string(1, static_cast<char>(c)));
        break;
    }
    finish_command();
}

void line_editor::dispatch_meta(unsigned char c) {
    if (c >= 'A' && c <= 'Z') // an unbound Alt-capital acts as its small letter
        c = static_cast<unsigned char>(c - 'A' + 'a');
    switch (c) {
    case 'b':
        point_ = words_back(repeat());
        break;
    case 'f':
        point_ = words_forward(repeat());
        break;
    case 'd':
        kill_word();
        break;
    case del:
    case ctrl('H'):
        backward_kill_word();
        break;
    case '<':
        beginning_of_history();
        break;
    case '>':
        end_of_history();
        break;
    case 'y':
        yank_pop();
        break;
    case 'u':
    case 'l':
    case 'c':
        change_word_case(c);
        break;
    case 't':
        transpose_words();
        break;
    case '\\':
        delete_horizontal_space();
        break;
    case 'r':
    case ctrl('R'):
        revert_line();
        break;
    case '.':
    case '_':
        yank_last_arg();
        break;
    case ctrl('Y'): // word 1, or the word the count names
        yank_history_arg(numeric_arg_ ? *numeric_arg_ : 1, 0);
        break;
    case ctrl(']'):
        mode_ = mode::char_search;
        char_search_backward_ = true;
        sequence_.clear();
        return;
    case '#': // insert-comment: the line goes to the shell as a comment
        point_ = 0;
        insert("#");
        accept();
        return;
    default:
        if (c >= '0' && c <= '9') { // a count for the next key
            numeric_arg_ =
                std::min((numeric_arg_ ? *numeric_arg_ * 10 : 0) + (c - '0'), max_numeric_argument);
            return;
        }
        break; // completion and the rest change nothing here
    }
    finish_command();
}

void line_editor::dispatch_csi(unsigned char final_byte) {
    const std::string& p = sequence_;
    if (final_byte == '~') {
        if (p == "1" || p == "7")
            point_ = 0;
        else if (p == "4" || p == "8")
            point_ = line_.size();
        else if (p == "3")
            delete_char();
        else if (p == "3;5")
            kill_word();
        else if (p == "2") // Insert: quoted-insert in the system's inputrc
            mode_ = mode::quoted;
        else if (p == "200") {
            mode_ = mode::paste;
            paste_.clear();
            paste_match_ = 0;
        }
        return;
    }
    if (p.empty() && !meta_prefix_) {
        dispatch_ss3(final_byte);
        return;
    }
    if (p == "1;5" || p == "1;3" || p == "5" || (p.empty() && meta_prefix_)) {
        if (final_byte == 'C')
            point_ = words_forward(repeat());
        else if (final_byte == 'D')
            point_ = words_back(repeat());
    }
}

void line_editor::dispatch_ss3(unsigned char final_byte) {
    if (!sequence_.empty())
        return;
    switch (final_byte) {
    case 'A':
        previous_history(repeat());
        break;
    case 'B':
        next_history(repeat());
        break;
    case 'C':
        point_ = chars_forward(repeat());
        break;
    case 'D':
        point_ = chars_back(repeat());
        break;
    case 'H':
        point_ = 0;
        break;
    case 'F':
        point_ = line_.size();
        break;
    default:
        break;
    }
}

// Bracketed paste: everything up to ESC[201~ is text; CR becomes LF, as readline does, and the
// text ends at a NUL byte, as readline's insertion does.
void line_editor::paste_byte(unsigned char c) {
    if (c == ctrl('M'))
        c = ctrl('J');
    if (static_cast<char>(c) == paste_end[paste_match_]) {
        if (++paste_match_ < paste_end.size())
            return;
        mode_ = mode::normal;
        paste_match_ = 0;
        const size_t nul = paste_.find('\0');
        if (search_.active) { // a paste during a search extends the search text
            search_.text.append(paste_, 0, nul);
            isearch_find();
        } else {
            insert(std::string_view(paste_).substr(0, nul));
        }
        paste_.clear();
        paste_.shrink_to_fit();
        finish_command();
        return;
    }
    if (paste_match_ > 0) {
        const size_t matched = paste_match_;
        paste_match_ = 0;
        if (paste_.size() + matched <= max_line_bytes)
            paste_.append(paste_end.substr(0, matched));
        if (c == esc) {
            paste_match_ = 1;
            return;
        }
    }
    if (paste_.size() < max_line_bytes)
        paste_.push_back(static_cast<char>(c));
}

// ---------------------------------------------------------------------------------------------
// editing

size_t line_editor::next_char(size_t pos) const {
    return pos >= line_.size() ? line_.size() : pos + char_length(line_, pos);
}

size_t line_editor::prev_char(size_t pos) const {
    if (pos == 0)
        return 0;
    for (size_t back = 2; back <= 4 && back <= pos; ++back) {
        if (!is_continuation(static_cast<unsigned char>(line_[pos - back + 1])))
            break;
        const size_t start = pos - back;
        if (continuations_of(static_cast<unsigned char>(line_[start])) != 0)
            return char_length(line_, start) == back ? start : pos - 1;
    }
    return pos - 1;
}

// ---------------------------------------------------------------------------------------------
// undo: readline's list of insertions, deletions and groups, one list per line (the new line and
// every history entry keep their own)

void line_editor::record_undo(undo_record r) {
    if (undoing_)
        return;
    undo_.push_back(std::move(r));
    if (undo_.size() > max_undo_records) // the oldest go: a revert then stops short
        undo_.erase(undo_.begin(), undo_.begin() + static_cast<long>(undo_.size() / 4));
}

// readline joins single-byte insertions that follow each other, up to 20 bytes per record.
void line_editor::record_insert(size_t at, size_t length) {
    if (undoing_)
        return;
    if (length == 1 && !undo_.empty() && undo_.back().what == undo_record::insert &&
        undo_.back().end == at && undo_.back().end - undo_.back().start < 20) {
        ++undo_.back().end;
        // readline grows the record in place, and a shown entry keeps its records, not copies:
        // the entry's newest record grows too, so leaving the entry does not count the
        // character as an edit of its own (the entry keeps its text without it).
        if (history_pos_ && entry_index()) {
            const auto kept = entry_undo_.find(*history_pos_);
            if (kept != entry_undo_.end() && kept->second.size() == undo_.size())
                ++kept->second.back().end;
        }
        return;
    }
    record_undo({undo_record::insert, at, at + length, {}});
}

void line_editor::begin_group() {
    record_undo({undo_record::group_begin, 0, 0, {}});
}
void line_editor::end_group() {
    record_undo({undo_record::group_end, 0, 0, {}});
}

// ^_ and ^X^U: a count undoes that many times (M-0: not at all).
void line_editor::undo(size_t times) {
    for (; times > 0; --times)
        if (!undo_once())
            break;
}

// Undoes one record or one whole group; false when there is nothing to undo.
bool line_editor::undo_once() {
    if (undo_.empty())
        return false;
    const std::optional<size_t> entry = entry_index();
    int waiting_for_begin = 0;
    undoing_ = true;
    do {
        if (undo_.empty())
            break;
        const undo_record r = std::move(undo_.back());
        switch (r.what) {
        case undo_record::erase:
            point_ = std::min(r.start, line_.size());
            insert(r.text);
            break;
        case undo_record::insert:
            erase(std::min(r.start, line_.size()), std::min(r.end, line_.size()));
            break;
        case undo_record::group_end:
            ++waiting_for_begin;
            break;
        case undo_record::group_begin:
            if (waiting_for_begin > 0)
                --waiting_for_begin;
            break;
        }
        // Undoing the edits an entry keeps changes the entry itself.
        if (entry) {
            auto kept = entry_undo_.find(*history_pos_);
            if (kept != entry_undo_.end() && kept->second.size() == undo_.size()) {
                history_.replace(*entry, line_);
                kept->second.pop_back();
            }
        }
        undo_.pop_back();
    } while (waiting_for_begin > 0);
    undoing_ = false;
    return true;
}

void line_editor::revert_line() {
    while (undo_once()) {
    }
}

// ---------------------------------------------------------------------------------------------

void line_editor::insert(std::string_view text) {
    if (line_.size() >= max_line_bytes || text.empty())
        return;
    text = text.substr(0, max_line_bytes - line_.size());
    line_.insert(point_, text);
    record_insert(point_, text.size());
    point_ += text.size();
}

// The bytes before the point that start a character typed text has not completed yet: a UTF-8
// lead byte and fewer continuation bytes than it announces; 0 when there are none.
size_t line_editor::pending_char_bytes() const {
    size_t lead = point_;
    while (lead > 0 && point_ - lead < 3 &&
           is_continuation(static_cast<unsigned char>(line_[lead - 1])))
        --lead;
    if (lead == 0)
        return 0;
    const int more = continuations_of(static_cast<unsigned char>(line_[lead - 1]));
    const size_t before = point_ - lead + 1;
    return more > 0 && before < 1 + static_cast<size_t>(more) ? before : 0;
}

// How many of the first bytes of `typed` complete the pending character into a valid one whose
// bytes the undo list holds as inserts ending at the point (so they can become one record);
// 0 when they do not.
size_t line_editor::completing_bytes(const std::string& typed) const {
    if (undoing_)
        return 0;
    const size_t before = pending_char_bytes();
    if (before == 0)
        return 0;
    const size_t lead = point_ - before;
    const size_t need =
        1 + static_cast<size_t>(continuations_of(static_cast<unsigned char>(line_[lead]))) - before;
    if (typed.size() < need)
        return 0;
    const std::string whole = line_.substr(lead, before) + typed.substr(0, need);
    if (char_length(whole, 0) != whole.size())
        return 0;
    size_t covered = point_;
    for (auto r = undo_.rbegin(); r != undo_.rend() && covered > lead; ++r) {
        if (r->what != undo_record::insert || r->end != covered)
            return 0;
        covered = r->start;
    }
    return covered <= lead ? need : 0;
}

// Takes lead..point off the insert records that end at the point and cover it (completing_bytes
// checked them); records before them stay.
void line_editor::take_back_insert_records(size_t lead) {
    size_t covered = point_;
    while (covered > lead && !undo_.empty() && undo_.back().end == covered) {
        covered = undo_.back().start;
        if (undo_.back().start >= lead)
            undo_.pop_back();
        else
            undo_.back().end = lead;
    }
}

// Typed text: inserted at once, its undo records laid out as readline's, one key at a time.
void line_editor::self_insert(std::string_view text) {
    if (line_.size() >= max_line_bytes || text.empty())
        return;
    text = text.substr(0, max_line_bytes - line_.size());
    const std::string typed(text);
    // A character whose first bytes came in an earlier run of typed text is one record, as
    // readline reads the whole character before inserting it: the records come out as they
    // would have had both runs been typed as one.
    const size_t head = completing_bytes(typed);
    if (head > 0) {
        const size_t lead = point_ - pending_char_bytes();
        take_back_insert_records(lead);
        record_undo({undo_record::insert, lead, point_ + head, {}});
        line_.insert(point_, typed, 0, head);
        point_ += head;
        self_insert(std::string_view(typed).substr(head));
        return;
    }
    for (size_t at = 0; at < typed.size();) {
        const size_t length = char_length(typed, at);
        record_insert(point_ + at, length);
        at += length;
    }
    line_.insert(point_, text);
    point_ += text.size();
}

void line_editor::erase(size_t from, size_t to) {
    if (from < to)
        record_undo({undo_record::erase, from, to, line_.substr(from, to - from)});
    line_.erase(from, to - from);
    point_ = from;
}

// The undo records of a change made in place (readline's rl_modifying).
void line_editor::record_modifying(size_t from, size_t to) {
    if (from == to)
        return;
    begin_group();
    record_undo({undo_record::erase, from, to, line_.substr(from, to - from)});
    record_undo({undo_record::insert, from, to, {}});
    end_group();
}

// Deletes from..to into the kill ring; a kill right after a kill joins it (appended when it
// went forward, prepended when backward), as readline's kill ring does.
void line_editor::kill(size_t from, size_t to) {
    this_command_ = last_command::kill;
    if (from == to)
        return;
    const bool forward = from < to;
    const size_t lo = std::min(from, to), hi = std::max(from, to);
    std::string text = line_.substr(lo, hi - lo);
    erase(lo, hi);
    if (last_command_ != last_command::kill || kill_ring_.empty()) {
        if (kill_ring_.size() == max_kill_ring_entries)
            kill_ring_.pop_front();
        kill_ring_.push_back(std::move(text));
    } else {
        std::string& slot = kill_ring_.back();
        slot = forward ? slot + text : text + slot;
        if (slot.size() > max_line_bytes)
            slot.resize(max_line_bytes);
    }
    kill_index_ = kill_ring_.size() - 1;
}

void line_editor::yank() {
    if (kill_ring_.empty())
        return;
    const size_t at = point_;
    insert(kill_ring_[kill_index_]);
    last_yank_length_ = point_ - at;
    this_command_ = last_command::yank;
}

void line_editor::yank_pop() {
    if (last_command_ != last_command::yank || kill_ring_.empty() || last_yank_length_ > point_) {
        this_command_ = last_command_; // readline aborts, which keeps a run of kills (see ^G)
        return;
    }
    erase(point_ - last_yank_length_, point_);
    kill_index_ = kill_index_ == 0 ? kill_ring_.size() - 1 : kill_index_ - 1;
    yank();
}

// Where the shell operator that begins at `i` ends, as readline's history expansion reads one:
// ( ) and a line break alone; a doubled < > ; & | (and <<- <<<); >& <& with a descriptor and -;
// &> >|; digits right before < or > belong to it. npos when no operator begins there.
static size_t operator_end(const std::string& line, size_t i) {
    const auto at = [&](size_t k) { return k < line.size() ? line[k] : '\0'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (at(i) == '(' || at(i) == ')' || at(i) == '\n')
        return i + 1;
    size_t op = i;
    while (digit(at(op)))
        ++op;
    const char c = at(op), peek = at(op + 1);
    if (op > i && c != '<' && c != '>')
        return std::string::npos;
    if (c == '\0' || std::string_view("<>;&|").find(c) == std::string_view::npos)
        return std::string::npos;
    if (peek == c)
        return op + 2 + (c == '<' && (at(op + 2) == '-' || at(op + 2) == '<') ? 1 : 0);
    if (peek == '&' && (c == '>' || c == '<')) {
        size_t end = op + 2;
        while (digit(at(end)))
            ++end;
        return end + (at(end) == '-' ? 1 : 0);
    }
    if ((c == '&' && peek == '>') || (c == '>' && peek == '|'))
        return op + 2;
    return op + 1;
}

// The words of a history line as readline's history expansion splits them: blanks separate
// words, quotes (' " `) and backslashes keep blanks inside one, and the shell's operators stand
// alone.
static std::vector<std::string> history_words(const std::string& line) {
    static constexpr std::string_view delimiters = " \t\n;&()|<>";
    const auto at = [&](size_t k) { return k < line.size() ? line[k] : '\0'; };
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (blank(line[i]) || line[i] == '\n'))
            ++i;
        if (i == line.size())
            break;
        const size_t start = i;
        // Command and process substitution and the shell's extended patterns ($( <( >( !( @(
        // ?( +( *( ) go to their closing bracket, blanks and brackets nested inside included.
        size_t nesting = 0;
        char quote = 0;
        size_t after_digits = i; // a descriptor before <( or >( stays in the word
        while (at(after_digits) >= '0' && at(after_digits) <= '9')
            ++after_digits;
        if ((at(after_digits) == '<' || at(after_digits) == '>') && at(after_digits + 1) == '(') {
            i = after_digits + 2;
            nesting = 1;
        } else if (const size_t end = operator_end(line, i); end != std::string::npos) {
            words.push_back(line.substr(start, end - start));
            i = end;
            continue;
        }
        for (; i < line.size(); ++i) {
            const char ch = line[i];
            if (nesting) {
                if (ch == '(')
                    ++nesting;
                else if (ch == ')')
                    --nesting;
            } else if (quote) {
                if (ch == quote)
                    quote = 0;
                else if (ch == '\\' && quote != '\'' && i + 1 < line.size())
                    ++i;
            } else if (ch == '\\' && i + 1 < line.size()) {
                ++i;
            } else if (std::string_view("<>$!@?+*").find(ch) != std::string_view::npos &&
                       at(i + 1) == '(') {
                // readline steps over the character after the bracket unread: in $() or $((
                // the bracket there does not count
                i += 2;
                nesting = 1;
            } else if (ch == '\'' || ch == '"' || ch == '`') {
                quote = ch;
            } else if (delimiters.find(ch) != std::string_view::npos) {
                break;
            }
        }
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// M-C-y (word `n`, or the last one when n is -1) of the entry before the current position,
// `skip` entries further back.
bool line_editor::yank_history_arg(long n, size_t skip) {
    const size_t at = history_position();
    if (at < skip + 1)
        return false;
    const std::vector<std::string> words = history_words(history_.at(at - skip - 1));
    if (words.empty() || (n >= 0 && static_cast<size_t>(n) >= words.size()))
        return false;
    const std::string& word = n < 0 ? words.back() : words[static_cast<size_t>(n)];
    if (word.empty())
        return false;
    const size_t before = point_;
    begin_group();
    insert(word);
    end_group();
    last_yank_length_ = point_ - before;
    return true;
}

// M-. inserts the last word of the previous entry (with a count, the word it names); pressed again
// it replaces that with the same word of the entry before.
void line_editor::yank_last_arg() {
    if (last_command_ == last_command::yank_last_arg) {
        if (last_arg_inserted_)
            undo_once();
        ++last_arg_skip_;
    } else {
        last_arg_skip_ = 0;
    }
    last_arg_inserted_ = yank_history_arg(numeric_arg_ ? *numeric_arg_ : -1, last_arg_skip_);
    this_command_ = last_command::yank_last_arg;
}

// bash's C-o: accepts the line; the next line starts with the entry after it. After the newest
// entry that is the copy of the accepted line the caller adds, shown before it is there.
void line_editor::operate_and_get_next() {
    const std::optional<size_t> at = entry_index();
    const std::string accepted = line_;
    accept();
    if (at && *at + 1 < history_.size()) {
        saved_new_line_ = line_;
        show_entry(*at + 1);
    } else if (at && !accepted.empty()) {
        saved_new_line_ = line_;
        history_pos_ = history_.dropped_ + *at + 1;
        line_ = accepted;
        point_ = line_.size();
    }
}

// With a count, DEL and Delete kill what they delete (readline's rule).
void line_editor::rubout() {
    if (point_ == 0)
        return;
    if (numeric_arg_) {
        kill(point_, chars_back(repeat()));
        return;
    }
    const size_t from = prev_char(point_);
    erase(from, point_);
}

void line_editor::delete_char() {
    if (point_ < line_.size() && numeric_arg_)
        kill(point_, chars_forward(repeat()));
    else if (point_ < line_.size())
        erase(point_, next_char(point_));
}

void line_editor::unix_line_discard() {
    if (point_ > 0)
        kill(point_, 0);
}

void line_editor::unix_word_rubout() {
    if (point_ == 0)
        return;
    size_t p = point_;
    for (size_t n = std::max<size_t>(repeat(), 1); n > 0; --n) { // readline: M-0 kills one word
        while (p > 0 && blank(line_[p - 1]))
            --p;
        while (p > 0 && !blank(line_[p - 1]))
            --p;
    }
    kill(point_, p);
}

void line_editor::kill_word() {
    const size_t end = words_forward(repeat());
    if (end != point_)
        kill(point_, end);
}

void line_editor::backward_kill_word() {
    const size_t start = words_back(repeat());
    if (start != point_)
        kill(point_, start);
}

void line_editor::delete_horizontal_space() {
    size_t start = point_;
    while (start > 0 && blank(line_[start - 1]))
        --start;
    size_t end = point_;
    while (end < line_.size() && blank(line_[end]))
        ++end;
    erase(start, end);
}

void line_editor::transpose_chars() {
    if (point_ == 0 || line_.size() < 2)
        return;
    if (point_ == line_.size())
        point_ = prev_char(point_);
    const size_t start = prev_char(point_);
    const std::string moved = line_.substr(start, point_ - start);
    begin_group();
    // On a line of one character of several bytes readline records an empty deletion at 0: the
    // undo of the ^T puts the point there.
    if (start == point_)
        record_undo({undo_record::erase, start, start, {}});
    else
        erase(start, point_);
    point_ = next_char(point_);
    insert(moved);
    end_group();
}

void line_editor::transpose_words() {
    const size_t orig = point_;
    const size_t w2_end = forward_word_end(point_);
    const size_t w2_beg = backward_word_start(w2_end);
    const size_t w1_beg = backward_word_start(w2_beg);
    const size_t w1_end = forward_word_end(w1_beg);
    if (w1_beg == w2_beg || w2_beg < w1_end) {
        point_ = orig;
        return;
    }
    const std::string word1 = line_.substr(w1_beg, w1_end - w1_beg);
    const std::string word2 = line_.substr(w2_beg, w2_end - w2_beg);
    begin_group();
    erase(w2_beg, w2_end);
    insert(word1);
    erase(w1_beg, w1_end);
    insert(word2);
    end_group();
    point_ = w2_end;
}

// M-u, M-l, M-c over the rest of the word (ASCII letters; others stay as they are).
void line_editor::change_word_case(unsigned char how) {
    const size_t end = forward_word_end(point_);
    record_modifying(point_, end);
    bool in_word = false;
    for (size_t p = point_; p < end; p = next_char(p)) {
        if (!word_char(line_, p)) {
            in_word = false;
            continue;
        }
        const bool upper = how == 'u' || (how == 'c' && !in_word);
        in_word = true;
        char& ch = line_[p];
        if (upper && ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        else if (!upper && ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    point_ = end;
}

// ^] (forward) and M-^] (backward): to the count-th next or previous copy of the character; a
// miss keeps the copies found before it.
void line_editor::char_search(const std::string& target) {
    for (size_t n = repeat(); n > 0; --n) {
        size_t found = std::string::npos;
        if (char_search_backward_ && point_ > 0)
            found = line_.rfind(target, prev_char(point_));
        else if (!char_search_backward_ && point_ < line_.size())
            found = line_.find(target, next_char(point_));
        if (found == std::string::npos)
            return;
        point_ = found;
    }
}

size_t line_editor::forward_word_end(size_t p) const {
    while (p < line_.size() && !word_char(line_, p))
        p = next_char(p);
    while (p < line_.size() && word_char(line_, p))
        p = next_char(p);
    return p;
}

size_t line_editor::backward_word_start(size_t p) const {
    while (p > 0 && !word_char(line_, prev_char(p)))
        p = prev_char(p);
    while (p > 0 && word_char(line_, prev_char(p)))
        p = prev_char(p);
    return p;
}

// ---------------------------------------------------------------------------------------------
// history keys: readline's steps (the new line is saved while entries are shown; an edited entry
// keeps its edits when left, and goes back to its text when it is accepted)

std::optional<size_t> line_editor::entry_index() const {
    if (!history_pos_ || *history_pos_ < history_.dropped_)
        return std::nullopt;
    const size_t i = static_cast<size_t>(*history_pos_ - history_.dropped_);
    return i < history_.size() ? std::optional<size_t>(i) : std::nullopt;
}

// Where the history keys stand: the shown entry, 0 when it has gone from the history, and the
// end of the history on the new line and on an entry the caller is still to add (after C-o).
size_t line_editor::history_position() const {
    if (!history_pos_)
        return history_.size();
    if (*history_pos_ < history_.dropped_)
        return 0;
    return entry_index().value_or(history_.size());
}

// Leaving an entry that was edited keeps the edits in it, with their undo records.
void line_editor::save_edits_to_entry() {
    const auto i = entry_index();
    if (!i)
        return;
    auto kept = entry_undo_.find(*history_pos_);
    const size_t kept_size = kept == entry_undo_.end() ? 0 : kept->second.size();
    if (undo_.size() == kept_size)
        return;
    history_.replace(*i, line_);
    entry_undo_[*history_pos_] = undo_;
}

void line_editor::replace_line(const std::string& text) {
    line_ = text;
    point_ = line_.size();
}

void line_editor::show_entry(size_t i) {
    history_pos_ = history_.dropped_ + i;
    replace_line(history_.at(i));
    const auto kept = entry_undo_.find(*history_pos_);
    undo_ = kept == entry_undo_.end() ? std::vector<undo_record>{} : kept->second;
    while (!entry_undo_.empty() && entry_undo_.begin()->first < history_.dropped_)
        entry_undo_.erase(entry_undo_.begin());
}

void line_editor::previous_history(size_t count) {
    if (count == 0) // readline does nothing at all, the saving of edits included
        return;
    const bool had_saved = saved_new_line_.has_value();
    if (!saved_new_line_) {
        saved_new_line_ = line_;
        saved_new_undo_ = undo_;
    }
    save_edits_to_entry();
    size_t at = history_.size();
    if (history_pos_)
        at = history_position();
    if (at == 0) {
        if (!had_saved)
            saved_new_line_.reset();
        return;
    }
    show_entry(at >= count ? at - count : 0);
}

void line_editor::next_history(size_t count) {
    if (count == 0)
        return;
    save_edits_to_entry();
    if (!history_pos_) {
        restore_new_line();
        return;
    }
    const size_t at = history_position();
    if (at + count < history_.size()) {
        show_entry(at + count);
        return;
    }
    history_pos_.reset();
    restore_new_line();
}

void line_editor::restore_new_line() {
    if (!saved_new_line_)
        return;
    replace_line(*saved_new_line_);
    undo_ = std::move(saved_new_undo_);
    saved_new_undo_.clear();
    saved_new_line_.reset();
}

void line_editor::beginning_of_history() {
    const size_t at = history_position();
    previous_history(at + 1);
}

void line_editor::end_of_history() {
    save_edits_to_entry();
    history_pos_.reset();
    restore_new_line();
}

// ---------------------------------------------------------------------------------------------
// incremental reverse search (^R)

const std::string& line_editor::isearch_candidate(uint64_t index) const {
    static const std::string gone;
    if (index == search_.new_line)
        return search_.new_line_text;
    if (index < history_.dropped_ || index - history_.dropped_ >= history_.size())
        return gone;
    return history_.at(static_cast<size_t>(index - history_.dropped_));
}

void line_editor::isearch_start() {
    save_edits_to_entry();
    search_ = search_state{};
    search_.active = true;
    search_.new_line = history_.dropped_ + history_.size();
    search_.new_line_text = saved_new_line_ ? *saved_new_line_ : line_;
    search_.save_line = history_pos_ ? *history_pos_ : search_.new_line;
    search_.save_point = point_;
    search_.pos = search_.sline = search_.last_found = search_.save_line;
    search_.index = static_cast<long>(point_);
}

void line_editor::isearch_key(unsigned char c, bool more_input) {
    search_state& s = search_;
    if (c == esc || c == ctrl('J')) { // terminators: the found line stays for editing
        if (c == esc) { // a key sequence, a paste into the search text, or a plain ESC
            mode_ = mode::search_escape;
            sequence_.assign(1, static_cast<char>(esc));
            search_escape_pending_ = !more_input;
            return;
        }
        isearch_finish();
        return;
    }
    if (c == ctrl('G')) {
        line_ = isearch_candidate(s.save_line);
        point_ = std::min(s.save_point, line_.size());
        search_.active = false;
        return;
    }
    if (c == ctrl('R')) {
        if (s.text.empty()) {
            if (last_search_.empty())
                return;
            s.text = last_search_;
        } else if (s.index >= 0) {
            --s.index;
        }
    } else if (c == ctrl('H') || c == del) {
        if (!s.text.empty()) {
            size_t cut = s.text.size() - 1;
            while (cut > 0 && is_continuation(static_cast<unsigned char>(s.text[cut])))
                --cut;
            if (cut + char_length(s.text, cut) != s.text.size())
                cut = s.text.size() - 1;
            s.text.resize(cut);
        }
    } else if (c == ctrl('W')) { // the word after the match joins the search text
        size_t from = point_ + s.text.size();
        if (from < line_.size() && word_char(line_, from)) {
            size_t to = next_char(from);
            while (to < line_.size() && word_char(line_, to))
                to = next_char(to);
            s.text.append(line_, from, to - from);
        }
    } else if (c == ctrl('Y')) { // the rest of the line joins it
        const size_t from = point_ + s.text.size();
        if (from < line_.size())
            s.text.append(line_, from);
    } else if (c < 0x20 || c == del) {
        // Any other control key ends the search and then acts on the found line.
        isearch_finish();
        dispatch(c);
        return;
    } else {
        s.text.push_back(static_cast<char>(c));
        // readline reads a character of several bytes whole before it searches again
        size_t lead = s.text.size() - 1;
        while (lead > 0 && s.text.size() - lead < 4 &&
               is_continuation(static_cast<unsigned char>(s.text[lead])))
            --lead;
        const int more = continuations_of(static_cast<unsigned char>(s.text[lead]));
        if (more > 0 && s.text.size() - lead < 1 + static_cast<size_t>(more))
            return;
    }
    isearch_find();
}

// readline's search loop: backwards through the current candidate from the match position, then
// through older candidates, passing over copies of the line last found and lines too short.
void line_editor::isearch_find() {
    search_state& s = search_;
    // After a search that found nothing, the same text again (^R) or a longer one with the failed
    // one as its start cannot match any older candidate (each was searched whole), so only the
    // position the search stood at is tried: the outcome is readline's, without a pass over the
    // whole history for every key.
    const bool older_ruled_out = s.failed_text && s.index <= 0 &&
                                 s.failed_dropped == history_.dropped_ &&
                                 s.text.starts_with(*s.failed_text);
    bool found = false;
    while (true) {
        if (s.text.empty())
            break;
        // Until the search moves on, readline searches the line being edited, which a match
        // replaces with the candidate's own text (a shown entry's text leaves out a character
        // that only grew the entry's undo record, see record_insert).
        const std::string& line = s.sline_is_start ? line_ : isearch_candidate(s.sline);
        for (; s.index >= 0; --s.index) {
            const auto at = static_cast<size_t>(s.index);
            if (at + s.text.size() <= line.size() && line.compare(at, s.text.size(), s.text) == 0) {
                found = true;
                break;
            }
        }
        if (found)
            break;
        if (older_ruled_out) {
            s.index = 0;
            break;
        }
        bool failed = false;
        const std::string* next = nullptr;
        do {
            if (s.pos == 0 || s.pos <= history_.dropped_) {
                failed = true;
                break;
            }
            --s.pos;
            s.sline = s.pos;
            s.sline_is_start = false;
            next = &isearch_candidate(s.pos);
        } while ((s.prev_found && *next == *s.prev_found) || s.text.size() > next->size());
        if (failed) {
            if (s.index < 0)
                s.index = 0;
            s.failed_text = s.text;
            s.failed_dropped = history_.dropped_;
            break;
        }
        s.index = static_cast<long>(next->size() - s.text.size());
    }
    if (!found) {
        s.pos = s.last_found;
        return;
    }
    s.failed_text.reset();
    s.prev_found = isearch_candidate(s.pos);
    line_ = *s.prev_found;
    point_ = std::min(static_cast<size_t>(s.index), line_.size());
    s.last_found = s.pos;
}

// After ESC during a search: ESC[200~ pastes into the search text; any other sequence ends the
// search and then acts as the key it is.
void line_editor::isearch_sequence(unsigned char c) {
    static constexpr std::string_view paste_begin = "\x1b[200~";
    sequence_.push_back(static_cast<char>(c));
    if (paste_begin.substr(0, sequence_.size()) == sequence_) {
        if (sequence_.size() == paste_begin.size()) {
            mode_ = mode::paste;
            paste_.clear();
            paste_match_ = 0;
        }
        return;
    }
    const std::string keys = sequence_;
    mode_ = mode::normal;
    isearch_finish();
    for (const char k : keys)
        dispatch(static_cast<unsigned char>(k));
}

void line_editor::isearch_finish() {
    search_state& s = search_;
    search_.active = false;
    line_ = isearch_candidate(s.save_line);
    last_search_ = s.text;
    if (s.last_found < s.save_line)
        previous_history(static_cast<size_t>(s.save_line - s.last_found));
    else if (s.last_found > s.save_line)
        next_history(static_cast<size_t>(s.last_found - s.save_line));
    point_ = std::min(static_cast<size_t>(std::max(s.index, 0L)), line_.size());
}

// ---------------------------------------------------------------------------------------------
// lines

void line_editor::accept() {
    accepted_.push_back(line_);
    revert_shown_entry();
    start_line();
}

// A line that ends (Enter, or ^D ending the input) on an entry takes the entry back to its text.
void line_editor::revert_shown_entry() {
    if (const auto i = entry_index()) {
        history_.revert(*i);
        entry_undo_.erase(*history_pos_);
    }
}

// ^C: the terminal interrupts the shell, which drops the line being edited.
void line_editor::discard_line() {
    start_line();
}

void line_editor::start_line() {
    line_.clear();
    line_.shrink_to_fit();
    point_ = 0;
    mode_ = mode::normal;
    history_pos_.reset();
    saved_new_line_.reset();
    saved_new_undo_.clear();
    undo_.clear();
    search_.active = false;
    search_escape_pending_ = false;
    paste_.clear();
    paste_match_ = 0;
    meta_prefix_ = false;
    numeric_arg_.reset();
    this_command_ = last_command::other;
    finish_command();
}

} // namespace qmt_readline
