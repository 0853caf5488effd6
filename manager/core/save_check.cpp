#include "save_check.h"

#include <QFileInfo>
#include <QRegularExpression>

const QString err_msg[9] = {
    QStringLiteral("IP相关配置格式有误，请输入正确的IP格式，错误内容:"),
    QStringLiteral(
        "IP相关配置顺序有误，请按照由小到的顺序配置,如192.168.1.1-192.168.1.254，错误内容:"),
    QStringLiteral("端口相关配置格式有误，请输入大小在0到65535之间的正确端口信息，错误内容:"),
    QStringLiteral("端口相关配置顺序有误,请按照由小到的顺序配置,如100-1024，错误内容:"),
    QStringLiteral("文件相关配置路劲有误，请输入文件或目录的绝对路径(以'/'开头)，错误内容:"),
    QStringLiteral("文件相关配置文件名有误，该文件可能是个普通文件，请不要用'/'结尾，错误内容:"),
    QStringLiteral("文件相关配置文件名有误，该文件可能是个目录文件，请用'/'结尾，错误内容:"),
    QStringLiteral("文件相关配置文件名有误,该文件或目录可能不存在，请检查，错误内容:"),
    QStringLiteral("配置有误，请参照配置帮助说明框内容配置，错误内容:"),
};

namespace {

enum error_type {
    ip_format = 0,
    ip_order = 1,
    port_format = 2,
    port_order = 3,
    path_not_absolute = 4,
    path_is_file = 5,
    path_is_directory = 6,
    path_missing = 7,
    wrong_parts = 8,
};

bool is_empty_value(const QString& value) {
    return value.isEmpty() || value == QLatin1String("\n");
}

void file_error(item_errors& errors, QList<QString>& list, int type, const QString& text) {
    list.append(text);
    errors[type] = list;
}

void file_error(item_errors& errors, int type, const QString& text) {
    errors[type].append(text);
}

// Digits 0 to 9 only, at least one; the value counts, not the number of digits.
bool is_decimal_port(QStringView digits) {
    if (digits.isEmpty())
        return false;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    return digits.size() <= 5 && digits.toUInt() <= 65535;
}

// A port in a list: nothing but its digits.
bool is_list_port(const QString& text) {
    return is_decimal_port(text);
}

// A port as the whole value of items 7 and 11: white space around it and a "+" sign are allowed.
bool is_port_number(const QString& value) {
    QStringView digits = QStringView(value).trimmed();
    if (digits.startsWith(u'+'))
        digits = digits.mid(1);
    return is_decimal_port(digits);
}

// A line break inside a value would be written as a line of its own, which the agent then reads
// as a key ("30\nSIGN_SM2=no" would switch the signature check off).
bool has_line_break(const QString& value) {
    return value.contains(u'\n') || value.contains(u'\r');
}

void check_monpath_entry(const QString& path, item_errors& errors) {
    const bool ends_with_slash = path.endsWith(u'/');
    const QString tested = ends_with_slash && path != QLatin1String("/") ? path.chopped(1) : path;
    if (!tested.startsWith(u'/')) {
        file_error(errors, path_not_absolute, path);
        return;
    }
    const QFileInfo target(tested); // follows symbolic links
    if (!target.exists())
        file_error(errors, path_missing, path);
    else if (ends_with_slash && target.isFile())
        file_error(errors, path_is_file, path);
    else if (!ends_with_slash && target.isDir())
        file_error(errors, path_is_directory, path);
}

} // namespace

QVector<int> check_saveinfo(QMap<int, QString>& values) {
    QVector<int> missing;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const int id = it.key();
        QString& value = it.value();
        if (is_empty_value(value) && (id == 4 || id == 5 || id == 8 || id == 9 || id == 10))
            missing.append(id);
        else if (id == 7 && is_empty_value(value))
            value = QStringLiteral("8800\n");
        else if (value.isEmpty() &&
                 (id == 1 || id == 2 || id == 3 || id == 6 || id == 11 || id == 12))
            value = QStringLiteral("\n");
    }
    return missing;
}

void check_saveinfo_format(const QMap<int, QString>& values, save_errors& errors) {
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int id = it.key();
        QString value = it.value();
        if (value.endsWith(u'\n'))
            value.chop(1);
        if (value.isEmpty())
            continue;

        item_errors found;
        if (has_line_break(value)) {
            file_error(found, wrong_parts, value);
        } else {
            switch (id) {
            case 1:
                is_right_ipwhitelist(value, found);
                break;
            case 2:
                is_right_portwhitelist(value, found);
                break;
            case 3:
                is_right_portblackkist(value, found);
                break;
            case 4:
                if (!check_ip_format(value))
                    file_error(found, ip_format, value);
                break;
            case 5:
                is_right_seraddr(value, found);
                break;
            case 6:
                is_right_monpath(value, found);
                break;
            case 7:
            case 11:
                if (!is_port_number(value))
                    file_error(found, port_format, value);
                break;
            default:
                break; // the intervals and the service list are not examined
            }
        }
        if (!found.isEmpty())
            errors.insert(id, found);
    }
}

bool check_ip_format(const QString& text) {
    static const QRegularExpression ipv4(QRegularExpression::anchoredPattern(
        QStringLiteral("\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
                       "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b")));
    return ipv4.match(text).hasMatch();
}

quint32 IPV4StringToInteger(const QString& text) {
    const QStringList parts = text.split(u'.', Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return 0;
    quint32 result = 0;
    for (const QString& part : parts)
        result = (result << 8) + part.toUInt(nullptr, 10); // decimal: "010" is ten, not eight
    return result;
}

void check_ip_of_saveinfo(const QString& text, QList<QString>& format, QList<QString>& parts,
                          QList<QString>& order, item_errors& errors) {
    if (!text.contains(u'-')) {
        if (!check_ip_format(text))
            file_error(errors, format, ip_format, text);
        return;
    }
    const QStringList ends = text.split(u'-', Qt::KeepEmptyParts);
    if (ends.size() != 2) {
        file_error(errors, parts, wrong_parts, text);
        return;
    }
    const bool first_ok = check_ip_format(ends[0]);
    const bool second_ok = check_ip_format(ends[1]);
    if (!first_ok)
        file_error(errors, format, ip_format, ends[0]);
    if (!second_ok)
        file_error(errors, format, ip_format, ends[1]);
    if (first_ok && second_ok && IPV4StringToInteger(ends[1]) < IPV4StringToInteger(ends[0]))
        file_error(errors, order, ip_order, text);
}

void check_port_of_saveinfo(const QString& text, QList<QString>& format, QList<QString>& parts,
                            QList<QString>& order, item_errors& errors) {
    if (!text.contains(u'-')) {
        if (!is_list_port(text))
            file_error(errors, format, port_format, text);
        return;
    }
    const QStringList ends = text.split(u'-', Qt::KeepEmptyParts);
    if (ends.size() != 2) {
        file_error(errors, parts, wrong_parts, text);
        return;
    }
    const bool first_ok = is_list_port(ends[0]);
    const bool second_ok = is_list_port(ends[1]);
    if (!first_ok)
        file_error(errors, format, port_format, ends[0]);
    if (!second_ok)
        file_error(errors, format, port_format, ends[1]);
    if (first_ok && second_ok && ends[1].toUInt() < ends[0].toUInt())
        file_error(errors, order, port_order, text);
}

bool is_right_ipwhitelist(const QString& value, item_errors& errors) {
    QList<QString> ip_format_list, ip_order_list, port_format_list, port_order_list, parts_list;
    for (const QString& rule : value.split(u';', Qt::KeepEmptyParts)) {
        const QStringList fields = rule.split(u',', Qt::KeepEmptyParts);
        if (fields.size() != 3) {
            file_error(errors, parts_list, wrong_parts, rule);
            continue;
        }
        // fields[0], the protocol, is not examined.
        check_ip_of_saveinfo(fields[1], ip_format_list, parts_list, ip_order_list, errors);
        check_port_of_saveinfo(fields[2], port_format_list, parts_list, port_order_list, errors);
    }
    return errors.isEmpty();
}

bool is_right_portwhitelist(const QString& value, item_errors& errors) {
    QList<QString> format_list, parts_list, order_list;
    for (const QString& entry : value.split(u';', Qt::KeepEmptyParts)) {
        if (!entry.contains(u',')) {
            check_port_of_saveinfo(entry, format_list, parts_list, order_list, errors);
            continue;
        }
        const QStringList fields = entry.split(u',', Qt::KeepEmptyParts);
        if (fields.size() != 2)
            file_error(errors, parts_list, wrong_parts, entry);
        else if (!is_list_port(fields[0])) // the service name after the comma is free
            file_error(errors, format_list, port_format, fields[0]);
    }
    return errors.isEmpty();
}

bool is_right_portblackkist(const QString& value, item_errors& errors) {
    QList<QString> format_list, parts_list, order_list;
    for (const QString& entry : value.split(u';', Qt::KeepEmptyParts))
        check_port_of_saveinfo(entry, format_list, parts_list, order_list, errors);
    return errors.isEmpty();
}

bool is_right_seraddr(const QString& value, item_errors& errors) {
    for (const QString& device : value.split(u'/', Qt::KeepEmptyParts)) {
        if (!device.contains(u';')) {
            if (!check_ip_format(device))
                file_error(errors, ip_format, device);
            continue;
        }
        const QStringList addresses = device.split(u';', Qt::KeepEmptyParts);
        if (addresses.size() != 2) {
            file_error(errors, wrong_parts, device);
            continue;
        }
        for (const QString& address : addresses) {
            if (!check_ip_format(address))
                file_error(errors, ip_format, address);
        }
    }
    return errors.isEmpty();
}

bool is_right_monpath(const QString& value, item_errors& errors) {
    for (const QString& path : value.split(u';', Qt::KeepEmptyParts))
        check_monpath_entry(path, errors);
    return errors.isEmpty();
}

QString err_detail_text(const save_errors& errors) {
    QString detail;
    for (const item_errors& item : errors) {
        for (auto it = item.cbegin(); it != item.cend(); ++it) {
            detail += err_msg[it.key()];
            for (const QString& text : it.value())
                detail += text + QLatin1String("    ");
            detail += u'\n';
        }
    }
    return detail;
}

QList<QString> err_texts_of_item(const save_errors& errors, int id) {
    QList<QString> texts;
    for (const QList<QString>& of_type : errors.value(id))
        texts += of_type;
    return texts;
}
