// What the main window shows about the host: its release text with the architecture, and the
// state of the agent's package as the package database reports it.
#pragma once

#include <QByteArray>
#include <QString>

// The label text made from the output of "cat /etc/issue" and of "getconf LONG_BIT".
QString issue_label_text(const QByteArray& issue_output, const QByteArray& long_bit_output);

struct version_view {
    QString text;
    QString style;     // the label's style sheet
    bool configurable; // whether the configuration window may be opened
};

// The label made from the package query's output: status and version of every package line
// that names the agent, each joined by "#".
version_view version_view_of(const QByteArray& query_output);

// The host queries themselves (each waits a bounded time; a failed one yields empty output).
QByteArray query_issue();
QByteArray query_long_bit();
QByteArray query_agent_package();
