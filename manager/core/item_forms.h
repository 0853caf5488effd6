// The two forms of an item value. The stored form is the text after the key and its "=" in the
// configuration file, followed by a line break: list elements joined by ";" (the devices of item 5
// by "/", the two addresses of one device by ";"), single values as they are. The display form is
// what the value editor shows: one list element per line.
#pragma once

#include <QString>

#include <optional>

// The display form of an item's value as held for display (read from its line, or last edited),
// for the item selected as `id` (-1 when none is selected).
QString display_form(int id, const QString& value);

// The display form kept for an edit: each run of white space becomes one line break, and a
// leading line break is dropped.
QString edited_display_form(const QString& editor_text);

// The stored form of an edit of item `id`: white-space runs become separators, with no leading or
// trailing one, followed by "\n"; an empty editor text stays empty. No value when `id` selects no
// item.
std::optional<QString> stored_form(int id, const QString& editor_text);

// The stored form of a value read from the item's line (at opening, and when another writer's
// change is taken over): the value followed by "\n".
QString stored_form_of_line_value(const QString& line_value);
