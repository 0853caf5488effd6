// The two forms of an item value. The stored form is the text after the key and its "=" in the
// configuration file, followed by a line break: list elements joined by ";" (the devices of item 5
// by "/", the two addresses of one device by ";"), single values as they are. The display form is
// what the value editor shows: one list element per line.
#pragma once

#include <QString>

#include <optional>

// What the editor shows for item `id` from its d_config value (radio_checked).
QString display_form(int id, const QString& value);

// The d_config value of an edit: white-space runs become one "\n", a leading one goes (get_info).
QString edited_display_form(const QString& editor_text);

// The s_config value of an edit of item `id`, closed by "\n" unless empty; none for no item (run).
std::optional<QString> stored_form(int id, const QString& editor_text);

// The s_config value of a value read from an item's line (opening load, sync): value and "\n".
QString stored_form_of_line_value(const QString& line_value);
