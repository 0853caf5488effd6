// The agent's service as the tool sees it through the service script: its state, and a restart.
#pragma once

#include <QString>

struct status_view {
    QString text;
    QString style; // the label's style sheet
};

// The status label made from the output of the service script's "status".
status_view status_view_of(const QString& status_output);

// Asks the service script for the state and maps its output (waits a bounded time).
status_view query_service_status();

// Restarts the agent through the service script and waits for the script to end (bounded);
// its outcome is not reported.
void restart_agent();
