// The configuration window's lines as the plain copy holds them: which lines the load admits,
// how a switch click rewrites its line, what a save writes back, what a sync takes over, and the
// md5 sums the window compares. A line belongs to key K when it begins with K immediately
// followed by "="; its value is the text after that first "=".
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

class QIODevice;

// The 48 line prefixes the load admits, "[SERVER]" first.
extern const QString all_config[48];
// The 21 message switches of the check combos and the four of the check boxes.
extern const QString msg_switch[21];
extern const QString func_switch[4];
// The keys whose lines a save writes back whatever their value.
extern const QString other_switch[8];

// Appends to `lines` every non-empty line of `text` that begins with a prefix of `all_config`
// not admitted before (the first line of each prefix wins); `prefix_count` counts per prefix.
void admit_lines(const QStringList& text, QVector<QString>& lines, int (&prefix_count)[48]);

// Replaces the line of `key` by key, "=no" (ticked) or "=yes", and "\n"; appends it when the
// key has no line.
void set_switch_line(QVector<QString>& lines, const QString& key, bool ticked);

// True when `value` ticks a function check box (it contains "no").
bool ticks_function_box(const QString& value);

// What a save writes: puts every item value of `s_config` (ids 1 to 12) into its key's line or
// appends one, then keeps only the lines a save writes back (items, switches off their default,
// the keys of `other_switch`). `lines` keeps the result; the text returned is "[SERVER]\n"
// followed by the lines.
QString rewrite_lines(QVector<QString>& lines, const QMap<int, QString>& s_config);

// The lines of a freshly decrypted copy that contain one of the twelve item keys.
void get_base_config(QIODevice& copy, QVector<QString>& lines);

// Item id to the value in `fresh` for every id both maps hold with different values.
QMap<int, QString> get_diff_of_map(QMap<int, QString>& held, QMap<int, QString>& fresh);

// The md5 sum of a file as 32 lower-case hexadecimal digits; empty when it cannot be read.
QString md5_of_file(const QString& path);
