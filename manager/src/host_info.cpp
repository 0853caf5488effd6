#include "host_info.h"

#include "command_run.h"
#include "manager_paths.h"

#include <QStringList>

namespace {

QByteArray bash_output(const QString& command_line) {
    return run_command("bash", {"-c", command_line}, manager_paths::command_wait_ms).out;
}

} // namespace

QString issue_label_text(const QByteArray& issue_output, const QByteArray& long_bit_output) {
    QString issue = latin1_text(issue_output);
    const qsizetype system_name = issue.indexOf('L');
    if (system_name > 0)
        issue.remove(0, system_name);
    // The issue file carries getty escapes such as "\n \l": drop the first one with what
    // follows it on the line.
    const qsizetype escape = issue.indexOf("\\n");
    if (escape >= 0)
        issue.remove(escape, 6);
    else
        issue.chop(1);
    const QString arch = latin1_text(long_bit_output).contains("64") ? "amd64" : "i386";
    return issue + "\t" + arch;
}

version_view version_view_of(const QByteArray& query_output) {
    const QString text = latin1_text(query_output);
    const QStringList parts = text.split('#', Qt::KeepEmptyParts);
    if (text.isEmpty() || parts.first() != "ii")
        return {"未安装Vesk探针,不可配置!!", "color:red", false};
    if (parts.size() == 2)
        return {parts[1], "color:green", true};
    return {"未知的探针版本", "color:red", true};
}

QByteArray query_issue() {
    return bash_output("cat /etc/issue");
}

QByteArray query_long_bit() {
    return bash_output("getconf LONG_BIT");
}

QByteArray query_agent_package() {
    return bash_output("dpkg -l |grep vesk-fen |awk '{print $1\"#\"$3}'");
}
