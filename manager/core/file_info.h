// Reading the tool's configuration lines: the values of the twelve editable items and the ticked
// states of the switches shown in the check combos. A line belongs to key K when it begins with K
// immediately followed by "="; its value is the text after that first "=".
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <span>

// Item ids 1 to 12 and their keys; entry 0 is the "nothing selected" caption, never a key.
extern const QString combox_value[13];

// The switch keys of the eight check-combo groups, in the order the groups are examined.
extern const QString input_echo[2];
extern const QString log_monitor[3];
extern const QString usb_monitor[4];
extern const QString parallel_monitor[2];
extern const QString serial_monitor[2];
extern const QString cdrom_monitor[3];
extern const QString if_monitor[2];
extern const QString only_flag[3];

// One check-combo group: its name in the state map, its keys and their states before reading
// (true: ticked, that is the switch is off and its key holds "no").
struct switch_group {
    QString name;
    std::span<const QString> keys;
    QList<bool> initial_states;
};
// The eight groups, "input" first and "only_flag" last.
extern const QVector<switch_group> switch_groups;

class FileInfo {
public:
    // Fills `items` (item id to value) from the first line of each item key, keeping entries
    // already there, and appends "\n" in place to every line that belongs to no item.
    void get_org_cfg(QVector<QString>& lines, QMap<int, QString>& items);

    // Stores the eight groups' ticked states, reading each switch found in `lines` from the plain
    // copy at `plain_copy` (a value containing "no" ticks; for BASELINE_ONLY_FLAG and
    // OTHER_ONLY_FLAG, which start ticked, a value containing "yes" unticks).
    void get_switch_orgsta(QVector<QString>& lines, QMap<QString, QList<bool>>& states,
                           const QString& plain_copy);
};

// The value of the first line of the file at `path` that begins with `key` and `separator`, line
// break included, decoded one byte per character up to the line's first NUL; "" when there is no
// such line or the file cannot be read.
QString get_dst_line(const QString& path, const QString& key, char separator);

// True when `line` belongs to `key` (begins with the key immediately followed by "=").
bool cfg_line_belongs_to(const QString& line, const QString& key);

// The text after the first "=" of a line (to its end, possibly empty).
QString cfg_line_value(const QString& line);
