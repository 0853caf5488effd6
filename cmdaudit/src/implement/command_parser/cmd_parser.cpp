#include "cmd_parser.h"

#include "qmt_common.h"
#include "vesk_log.h"

#include <unistd.h>

namespace {

// The shell's history file: bash's HISTFILE, else ~/.bash_history.
std::string history_file_path() {
    const std::string histfile = qmt_getenv("HISTFILE");
    if (!histfile.empty())
        return histfile;
    const std::string home = qmt_getenv("HOME");
    return home.empty() ? std::string() : home + "/.bash_history";
}

// A pasted block or a quoted line end gives one accepted line that holds several: the shell
// runs each of them, so each is judged.
void append_lines(std::vector<std::string>& out, const std::string& accepted) {
    for (std::string& line : split(accepted, '\n'))
        if (!line.empty())
            out.push_back(std::move(line));
}

} // namespace

cmd_parser* cmd_parser::instance() {
    static cmd_parser parser;
    return &parser;
}

cmd_parser::cmd_parser() : m_history_path(history_file_path()), m_editor(m_history) {
    m_filter[12] = "FF";
    if (!m_history_path.empty())
        qmt_readline::read_history(m_history, m_history_path, ::getuid());
}

bool cmd_parser::parse(const char* buf, unsigned int len, const char* /*screen*/) {
    m_lines.clear();
    if (len == 0 || buf == nullptr)
        return false;
    std::string chunk;
    chunk.reserve(len);
    for (unsigned int i = 0; i < len; ++i)
        if (m_filter.count(static_cast<unsigned char>(buf[i])) == 0)
            chunk.push_back(buf[i]);
    // The keystrokes may hold a password typed at a prompt the terminal did not echo.
    vlog_info("m_cmd_buffer == %zu bytes \n", chunk.size());
    m_cmd_buffer += chunk;

    const std::vector<std::string> accepted = m_editor.feed(chunk);
    if (accepted.empty())
        return false;
    m_cmd_buffer = m_editor.line();
    for (const std::string& line : accepted)
        append_lines(m_lines, line);
    if (!m_lines.empty())
        m_cmd_result = m_lines.back();
    vlog_info("parse cmd finished!\tcmd_result = %zu bytes\n", m_cmd_result.size());
    return !m_lines.empty();
}
