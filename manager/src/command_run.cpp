#include "command_run.h"

#include <QProcess>
#include <QSet>
#include <QtGlobal>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The program gets a process group of its own, so the children it leaves behind can be killed
// with it when the wait runs out.
void own_process_group() {
    ::setpgid(0, 0);
}

void kill_group(QProcess& process) {
    const qint64 pid = process.processId();
    if (pid > 0 && ::kill(-static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
        qWarning("probe_manager: kill of process group %lld failed: %s",
                 static_cast<long long>(pid), std::strerror(errno));
    process.kill();
    process.waitForFinished(-1);
}

} // namespace

command_result run_command(const QString& program, const QStringList& arguments, int wait_ms,
                           command_output output) {
    command_result result;
    QProcess process;
    process.setChildProcessModifier(own_process_group);
    if (output == command_output::inherited)
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(wait_ms)) {
        // The status query fails the same way every second while the agent is not installed:
        // say so once per program.
        static QSet<QString> reported;
        if (!reported.contains(program)) {
            reported.insert(program);
            qWarning("probe_manager: starting %s failed: %s", qPrintable(program),
                     qPrintable(process.errorString()));
        }
        return result;
    }
    result.started = true;
    result.finished = process.waitForFinished(wait_ms);
    if (!result.finished) {
        qWarning("probe_manager: %s did not finish within %d ms; killed", qPrintable(program),
                 wait_ms);
        kill_group(process);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exit_code = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString latin1_text(const QByteArray& bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
}
