// GNU sed as the screen-text operations' reference, run as the library once ran it (LC_ALL=C,
// the script "s,PATTERN,,g" with each ',' of the pattern written "\,"), but kept running: one
// `sed -u` per script, fed through pipes.
//
// No delimiter is needed in the stream: a script that is one s command (no -n, no address)
// prints exactly one line for every line it reads, so a text of n lines gets n lines back.
// A text whose last line has no LF is sent with one and the LF taken off the answer again, which
// is what sed itself does at the end of a file (it keeps a missing final LF missing); an empty
// text gets nothing back, as an empty file does. `sed -n '$p'` needs the end of its input, so
// it runs once per text.
#pragma once

#include <sys/types.h>

#include <list>
#include <memory>
#include <string>

class sed_process {
public:
    explicit sed_process(const std::string& script);
    ~sed_process();
    sed_process(const sed_process&) = delete;
    sed_process& operator=(const sed_process&) = delete;

    // The text as `sed SCRIPT FILE` gives it for a FILE that holds it.
    std::string substitute(const std::string& text);

private:
    pid_t pid_ = -1;
    int to_sed_ = -1;
    int from_sed_ = -1;
    std::string script_;
};

class sed_reference {
public:
    // `sed 's,PATTERN,,g'` over the text (a persistent process per pattern, the last few kept).
    std::string substitute(const std::string& text, const std::string& pattern);
    // `sed -n '$p'` over the text (one process).
    static std::string last_line(const std::string& text);

private:
    static constexpr size_t kept = 16;
    std::list<std::pair<std::string, std::unique_ptr<sed_process>>> running_; // newest first
};
