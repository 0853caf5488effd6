// The checks a save runs on the twelve item values in their stored form (lists joined by ";", the
// device list by "/", each value closed by one "\n"): required items and defaults first, then the
// syntax of each value. Every text that breaks a rule is collected under its item and error type.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

// Error type to the offending texts of that type, in the order found (one item's errors).
using item_errors = QMap<int, QList<QString>>;
// Item id to that item's errors; an item without errors has no entry.
using save_errors = QMap<int, item_errors>;

// The nine error texts, indexed by error type (0 to 8).
extern const QString err_msg[9];

// The ids of the required items (4, 5, 8, 9, 10) that are empty ("" or "\n"), ascending; fills the
// defaults of the other empty items ("8800\n" for 7, "\n" for 1, 2, 3, 6, 11, 12) into `values`.
QVector<int> check_saveinfo(QMap<int, QString>& values);

// Checks the syntax of every value and adds an entry to `errors` for each faulty item.
void check_saveinfo_format(const QMap<int, QString>& values, save_errors& errors);

// True when the whole text is a dotted IPv4 address (four numbers 0 to 255, one to three digits).
bool check_ip_format(const QString& text);

// a.b.c.d read as decimal numbers, as a x 2^24 + b x 2^16 + c x 2^8 + d; 0 unless four parts.
quint32 IPV4StringToInteger(const QString& text);

// One address or address range: files into `format` (type 0), `parts` (type 8) or `order`
// (type 1), and sets the type's entry of `errors` to its list whenever a text is added to it.
void check_ip_of_saveinfo(const QString& text, QList<QString>& format, QList<QString>& parts,
                          QList<QString>& order, item_errors& errors);

// One port or port range, the same way with types 2, 8 and 3.
void check_port_of_saveinfo(const QString& text, QList<QString>& format, QList<QString>& parts,
                            QList<QString>& order, item_errors& errors);

// Whole values of items 1, 2, 3, 5 and 6 (without their closing "\n"): true when `errors` is
// empty afterwards.
bool is_right_ipwhitelist(const QString& value, item_errors& errors);
bool is_right_portwhitelist(const QString& value, item_errors& errors);
bool is_right_portblackkist(const QString& value, item_errors& errors);
bool is_right_seraddr(const QString& value, item_errors& errors);
bool is_right_monpath(const QString& value, item_errors& errors);

// The detail text of the error box: per item and per type, ascending, the type's text, then each
// offending text followed by four blanks, then "\n".
QString err_detail_text(const save_errors& errors);

// Every offending text recorded for one item, type by type ascending: what the item display
// marks red.
QList<QString> err_texts_of_item(const save_errors& errors, int id);
