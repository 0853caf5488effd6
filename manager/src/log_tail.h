// Reads the lines appended to a log file since the last read. The file opened stays the one
// read, also after it has been renamed; when it becomes shorter than what was read (emptied or
// cut), reading starts again at its beginning, so no line written after the cut is lost.
#pragma once

#include <QFile>
#include <QStringList>

class log_tail {
public:
    explicit log_tail(const QString& path) : file(path) {}

    bool exists() const { return file.exists(); }
    bool open() { return file.open(QIODevice::ReadOnly | QIODevice::Text); }
    // From now on only lines written after this call are read.
    void skip_to_end() { file.seek(file.size()); }

    // The lines written since the last call, each decoded one byte per character up to its
    // first NUL byte and without its line break. A line still being written comes back as far
    // as it got; its rest comes with the next call.
    QStringList take_new_lines();

private:
    QFile file;
};
