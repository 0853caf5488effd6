#include "service_control.h"

#include "command_run.h"
#include "manager_paths.h"

namespace {

// A restart stops the agent and starts it again; give it longer than a status query.
constexpr int restart_wait_ms = 2 * manager_paths::command_wait_ms;

} // namespace

status_view status_view_of(const QString& status_output) {
    if (status_output.contains("not"))
        return {"vesk_nqx has been stopped!!!", "color:red"};
    if (status_output.isEmpty())
        return {"vesk_nqx has been uninstall!!!", "color:red"};
    return {"vesk_nqx is running", "color:green"};
}

status_view query_service_status() {
    const command_result r =
        run_command(manager_paths::service_script, {"status"}, manager_paths::command_wait_ms);
    return status_view_of(latin1_text(r.out));
}

void restart_agent() {
    // The script starts the agent, which must not inherit a pipe that closes when we stop
    // reading: the script writes where the tool writes.
    run_command(manager_paths::service_script, {"restart"}, restart_wait_ms,
                command_output::inherited);
}
