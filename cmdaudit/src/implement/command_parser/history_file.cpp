// Loading the user's history file. The file lies in the user's home, so it may be anything the
// user planted: a link to a file only root may read, a FIFO that never delivers, a file of
// someone else, or a huge file. Only a regular file of the session's user is read, and only its
// tail.
#include "line_editor.h"
#include "planted_file.h"

#include <cctype>

namespace qmt_readline {

namespace {

// bash writes "#" and the time before each line when HISTTIMEFORMAT is set; it reads such lines
// back as time stamps, not as commands.
bool time_stamp_line(std::string_view line) {
    return line.size() >= 2 && line[0] == '#' && std::isdigit(static_cast<unsigned char>(line[1]));
}

} // namespace

bool read_history(history& h, const std::string& path, uid_t owner) {
    const planted_file f =
        read_planted_file(path, {owner}, max_history_file_bytes, planted_part::tail);
    if (!f.read)
        return false; // missing, a link, foreign or unreadable: the history stays as it is
    std::string_view rest(f.text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && !time_stamp_line(line))
            h.add(std::string(line));
    }
    return true;
}

} // namespace qmt_readline
