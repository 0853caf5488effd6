#include "file_info.h"

#include <QFile>
#include <QtDebug>

const QString combox_value[13] = {
    QStringLiteral("请选择"),         QStringLiteral("IP_WHITELIST"),
    QStringLiteral("PORT_WHITELIST"), QStringLiteral("PORT_BLACKLIST"),
    QStringLiteral("SERVERIP"),       QStringLiteral("SERADDR_TCP"),
    QStringLiteral("MONPATH"),        QStringLiteral("SERPORT_TCP"),
    QStringLiteral("CD_INTERVAL"),    QStringLiteral("NET_INTERVAL"),
    QStringLiteral("PORT_INTERVAL"),  QStringLiteral("UDP_PORT"),
    QStringLiteral("PROCESS"),
};

const QString input_echo[2] = {QStringLiteral("INPUT"), QStringLiteral("ECHO")};
const QString log_monitor[3] = {QStringLiteral("LOGFAIL"), QStringLiteral("LOGIN"),
                                QStringLiteral("LOGOUT")};
const QString usb_monitor[4] = {QStringLiteral("ALL_USB_ALARM"), QStringLiteral("OTHER_USB_ALARM"),
                                QStringLiteral("ONLY_WIRELESS_ALARM"),
                                QStringLiteral("ONLY_STORAGE_ALARM")};
const QString parallel_monitor[2] = {QStringLiteral("PARALLEL_OCCUPY"),
                                     QStringLiteral("PARALLEL_FREE")};
const QString serial_monitor[2] = {QStringLiteral("SERIAL_OCCUPY"), QStringLiteral("SERIAL_FREE")};
const QString cdrom_monitor[3] = {QStringLiteral("CD_LOAD"), QStringLiteral("CD_UNLOAD"),
                                  QStringLiteral("CD_EXIST")};
const QString if_monitor[2] = {QStringLiteral("IF_UP"), QStringLiteral("IF_DOWN")};
const QString only_flag[3] = {QStringLiteral("ONLY_FLAG_REPEAT"),
                              QStringLiteral("BASELINE_ONLY_FLAG"),
                              QStringLiteral("OTHER_ONLY_FLAG")};

const QVector<switch_group> switch_groups = {
    {QStringLiteral("input"), input_echo, {false, false}},
    {QStringLiteral("log"), log_monitor, {false, false, false}},
    {QStringLiteral("usb"), usb_monitor, {false, false, false, false}},
    {QStringLiteral("parallel"), parallel_monitor, {false, false}},
    {QStringLiteral("serial"), serial_monitor, {false, false}},
    {QStringLiteral("cdrom"), cdrom_monitor, {false, false, false}},
    {QStringLiteral("if"), if_monitor, {false, false}},
    {QStringLiteral("only_flag"), only_flag, {false, true, true}},
};

namespace {

// These two start ticked (they act only when "yes"), so reading can only untick them.
bool acts_only_when_yes(const QString& key) {
    return key == QLatin1String("BASELINE_ONLY_FLAG") || key == QLatin1String("OTHER_ONLY_FLAG");
}

int item_of_line(const QString& line) {
    for (int id = 1; id <= 12; ++id) {
        if (cfg_line_belongs_to(line, combox_value[id]))
            return id;
    }
    return 0;
}

} // namespace

bool cfg_line_belongs_to(const QString& line, const QString& key) {
    return line.startsWith(key) && line.size() > key.size() && line.at(key.size()) == u'=';
}

QString cfg_line_value(const QString& line) {
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QString() : line.mid(equals + 1);
}

void FileInfo::get_org_cfg(QVector<QString>& lines, QMap<int, QString>& items) {
    for (QString& line : lines) {
        const int id = item_of_line(line);
        if (id == 0) {
            // The writer puts item lines back with a line break of its own; every other line
            // keeps this one.
            line.append(u'\n');
            continue;
        }
        if (!items.contains(id))
            items.insert(id, cfg_line_value(line));
    }
}

void FileInfo::get_switch_orgsta(QVector<QString>& lines, QMap<QString, QList<bool>>& states,
                                 const QString& plain_copy) {
    QVector<QList<bool>> group_states;
    for (const switch_group& group : switch_groups)
        group_states.append(group.initial_states);

    for (const QString& line : lines) {
        bool found = false;
        for (qsizetype g = 0; g < switch_groups.size() && !found; ++g) {
            const switch_group& group = switch_groups[g];
            for (size_t k = 0; k < group.keys.size() && !found; ++k) {
                const QString& key = group.keys[k];
                if (!cfg_line_belongs_to(line, key))
                    continue;
                found = true;
                const QString value = get_dst_line(plain_copy, key, '=');
                if (acts_only_when_yes(key)) {
                    if (value.contains(QLatin1String("yes")))
                        group_states[g][k] = false;
                } else if (value.contains(QLatin1String("no"))) {
                    group_states[g][k] = true;
                }
            }
        }
    }

    for (qsizetype g = 0; g < switch_groups.size(); ++g)
        states.insert(switch_groups[g].name, group_states[g]);
}

QString get_dst_line(const QString& path, const QString& key, char separator) {
    QFile file(path);
    if (!file.exists())
        return QString();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("get_dst_line: cannot open %s: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return QString();
    }
    const QString prefix = key + QLatin1Char(separator);
    QString result;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        if (raw.isEmpty())
            break; // a read error: nothing more can be had
        const QString line = QString::fromLatin1(raw.constData(), qstrlen(raw.constData()));
        if (line.isEmpty())
            continue;
        if (line.startsWith(prefix)) {
            result = line.mid(line.indexOf(QLatin1Char(separator)) + 1);
            break;
        }
    }
    file.close();
    return result;
}
