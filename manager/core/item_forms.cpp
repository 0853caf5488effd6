#include "item_forms.h"

#include <QRegularExpression>

namespace {

// The stored form is made on the window's worker thread while the GUI thread may show another
// item: each thread keeps its own expressions.

// White space as QChar::isSpace() knows it, ideographic and no-break spaces included. PCRE's \s
// also takes U+180E, which Unicode no longer counts as a space.
const QRegularExpression& white_space_run() {
    thread_local const QRegularExpression run(QStringLiteral("[^\\S\\x{180e}]{1,}"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    return run;
}

// A line break with an optional ";" directly before it, taken as one match.
const QRegularExpression& line_break_with_separator() {
    thread_local const QRegularExpression line_break(QStringLiteral(";?\n"));
    return line_break;
}

// A ";" or a line break, a ";" directly before a line break being taken with it.
const QRegularExpression& element_separator() {
    thread_local const QRegularExpression separator(QStringLiteral(";?\n|;"));
    return separator;
}

// A "/" with the line break directly after it, if any.
const QRegularExpression& device_separator() {
    thread_local const QRegularExpression separator(QStringLiteral("/\n?"));
    return separator;
}

bool is_list_item(int id) {
    return (id >= 1 && id <= 6) || id == 12;
}

} // namespace

QString display_form(int id, const QString& value) {
    QString shown = value;
    if (id == 5)
        return shown.replace(device_separator(), QStringLiteral("\n"));
    if (is_list_item(id))
        return shown.replace(element_separator(), QStringLiteral("\n"));
    return shown.replace(line_break_with_separator(), QString());
}

QString edited_display_form(const QString& editor_text) {
    QString shown = editor_text;
    shown.replace(white_space_run(), QStringLiteral("\n"));
    if (shown.startsWith(u'\n'))
        shown.remove(0, 1);
    return shown;
}

std::optional<QString> stored_form(int id, const QString& editor_text) {
    if (static_cast<unsigned>(id) > 12)
        return std::nullopt;
    QString stored = editor_text;
    if (stored.isEmpty())
        return stored;
    stored.replace(white_space_run(), QStringLiteral("\n"));
    if (stored.endsWith(u'\n'))
        stored.chop(1);
    if (stored.startsWith(u'\n'))
        stored.remove(0, 1);
    if (is_list_item(id))
        stored.replace(line_break_with_separator(),
                       id == 5 ? QStringLiteral("/") : QStringLiteral(";"));
    stored.append(u'\n');
    return stored;
}

QString stored_form_of_line_value(const QString& line_value) {
    return line_value + u'\n';
}
