#include "log_tail.h"

#include "command_run.h"

QStringList log_tail::take_new_lines() {
    QStringList lines;
    if (!file.isOpen())
        return lines;
    if (file.size() < file.pos() && !file.seek(0)) {
        qWarning("probe_manager: seek in %s failed: %s", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
        return lines;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.isEmpty())
            break;
        if (line.endsWith('\n'))
            line.chop(1);
        lines << latin1_text(line);
    }
    return lines;
}
