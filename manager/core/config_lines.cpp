#include "config_lines.h"

#include "file_info.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTextStream>

const QString all_config[48] = {
    "[SERVER]",
    "SIGN_SM2=",
    "SCRIPT_DEBUG=",
    "SERVERIP=",
    "SERADDR_TCP=",
    "SERPORT_TCP=",
    "NETWORK_WHITELIST=",
    "IP_WHITELIST=",
    "PORT_WHITELIST=",
    "PORT_RANGE=",
    "PORT_BLACKLIST=",
    "PORT_INTERVAL=",
    "NET_INTERVAL=",
    "CD_INTERVAL=",
    "UDP_PORT=",
    "MONPATH=",
    "INPUT=",
    "ECHO=",
    "DANGEROUS_COM=",
    "TIME_CHECK=",
    "ILL_CON_PERMIT=",
    "PROCESS=",
    "BASELINE_ONLY_FLAG=",
    "OTHER_ONLY_FLAG=",
    "ONLY_FLAG_REPEAT=",
    "TCP_INIT_FIRST=",
    "PTHREAD_OFF=",
    "CHECKNET_PING=",
    "FORMAT_CHECK=",
    "PLATFORM_CODE=",
    "SET_0_END_OF_STR=",
    "ALL_USB_ALARM=",
    "OTHER_USB_ALARM=",
    "ONLY_WIRELESS_ALARM=",
    "ONLY_STORAGE_ALARM=",
    "LOGFAIL=",
    "LOGIN=",
    "LOGOUT=",
    "SERIAL_OCCUPY=",
    "SERIAL_FREE=",
    "PARALLEL_OCCUPY=",
    "PARALLEL_FREE=",
    "CD_LOAD=",
    "CD_UNLOAD=",
    "CD_EXIST=",
    "IF_UP=",
    "IF_DOWN=",
    "PERMISSION_CHANGE=",
};

const QString msg_switch[21] = {
    "INPUT",
    "ECHO",
    "LOGFAIL",
    "LOGIN",
    "LOGOUT",
    "ALL_USB_ALARM",
    "OTHER_USB_ALARM",
    "ONLY_WIRELESS_ALARM",
    "ONLY_STORAGE_ALARM",
    "PARALLEL_OCCUPY",
    "PARALLEL_FREE",
    "SERIAL_OCCUPY",
    "SERIAL_FREE",
    "CD_LOAD",
    "CD_UNLOAD",
    "CD_EXIST",
    "IF_UP",
    "IF_DOWN",
    "ONLY_FLAG_REPEAT",
    "BASELINE_ONLY_FLAG",
    "OTHER_ONLY_FLAG",
};

const QString func_switch[4] = {"SIGN_SM2", "TIME_CHECK", "ILL_CON_PERMIT", "PERMISSION_CHANGE"};

const QString other_switch[8] = {"SCRIPT_TYPE",    "PTHREAD_OFF",   "CHECKNET_PING",
                                 "FORMAT_CHECK",   "PLATFORM_CODE", "SET_0_END_OF_STR",
                                 "TCP_INIT_FIRST", "DANGEROUS_COM"};

namespace {

bool belongs_to_any(const QString& line, const QString* keys, int count) {
    for (int i = 0; i < count; ++i) {
        if (cfg_line_belongs_to(line, keys[i])) {
            return true;
        }
    }
    return false;
}

// Lines of a switch are written back only when they differ from the agent's default.
bool is_written_back(const QString& line, const QMap<int, QString>& s_config) {
    for (auto it = s_config.begin(); it != s_config.end(); ++it) {
        if (it.key() >= 1 && it.key() <= 12 && cfg_line_belongs_to(line, combox_value[it.key()])) {
            return true;
        }
    }
    const bool says_no = cfg_line_value(line).contains(QLatin1String("no"));
    if (cfg_line_belongs_to(line, "BASELINE_ONLY_FLAG") ||
        cfg_line_belongs_to(line, "OTHER_ONLY_FLAG")) {
        return !says_no;
    }
    if (belongs_to_any(line, msg_switch, 21) || belongs_to_any(line, func_switch, 4)) {
        return says_no;
    }
    return belongs_to_any(line, other_switch, 8);
}

} // namespace

void admit_lines(const QStringList& text, QVector<QString>& lines, int (&prefix_count)[48]) {
    for (const QString& line : text) {
        if (line.isEmpty()) {
            continue;
        }
        for (int p = 0; p < 48; ++p) {
            if (prefix_count[p] == 0 && line.startsWith(all_config[p])) {
                lines.append(line);
                prefix_count[p] = 1;
                break;
            }
        }
    }
}

void set_switch_line(QVector<QString>& lines, const QString& key, bool ticked) {
    const QString line = key + (ticked ? "=no" : "=yes") + "\n";
    for (QString& held : lines) {
        if (cfg_line_belongs_to(held, key)) {
            held = line;
            return;
        }
    }
    lines.append(line);
}

bool ticks_function_box(const QString& value) {
    return value.contains(QLatin1String("no"));
}

QString rewrite_lines(QVector<QString>& lines, const QMap<int, QString>& s_config) {
    for (auto it = s_config.begin(); it != s_config.end(); ++it) {
        if (it.key() < 1 || it.key() > 12) {
            continue;
        }
        const QString& key = combox_value[it.key()];
        bool found = false;
        for (QString& line : lines) {
            if (cfg_line_belongs_to(line, key)) {
                line = line.left(line.indexOf(u'=') + 1) + it.value();
                found = true;
                break;
            }
        }
        if (!found) {
            lines.append(key + "=" + it.value());
        }
    }
    QVector<QString> kept;
    for (const QString& line : lines) {
        if (is_written_back(line, s_config)) {
            kept.append(line);
        }
    }
    lines = kept;
    QString text = QStringLiteral("[SERVER]\n");
    for (const QString& line : lines) {
        text += line;
    }
    return text;
}

void get_base_config(QIODevice& copy, QVector<QString>& lines) {
    QTextStream in(&copy);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty()) {
            continue;
        }
        for (int id = 1; id <= 12; ++id) {
            if (line.contains(combox_value[id])) {
                lines.append(line);
                break;
            }
        }
    }
    copy.close();
}

QMap<int, QString> get_diff_of_map(QMap<int, QString>& held, QMap<int, QString>& fresh) {
    QMap<int, QString> diff;
    for (auto it = held.begin(); it != held.end(); ++it) {
        const auto other = fresh.constFind(it.key());
        if (other != fresh.constEnd() && other.value() != it.value()) {
            diff.insert(it.key(), other.value());
        }
    }
    return diff;
}

QString md5_of_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists()) {
            qWarning("probe_manager: opening %s for its sum failed: %s", qUtf8Printable(path),
                     qUtf8Printable(file.errorString()));
        }
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        qWarning("probe_manager: reading %s for its sum failed: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}
