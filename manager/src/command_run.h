// Runs an outside program from an argument vector (no shell parses what it is given), waits a
// bounded time, and kills the program's whole process group when that time passes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct command_result {
    bool started = false;  // the program could be started
    bool finished = false; // it ended within the wait (not killed)
    int exit_code = -1;    // its exit status when it ended normally, else -1
    QByteArray out;        // its standard output, as far as it got
    QByteArray err;        // its standard error, as far as it got

    bool succeeded() const { return finished && exit_code == 0; }
};

enum class command_output {
    captured,  // standard output and error are collected
    inherited, // the program writes where the tool writes (for programs that start services)
};

command_result run_command(const QString& program, const QStringList& arguments, int wait_ms,
                           command_output output = command_output::captured);

// Command output decoded one byte per character, up to its first NUL byte.
QString latin1_text(const QByteArray& bytes);
