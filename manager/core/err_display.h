// Showing the errors a save found: red marking in the value editor and the error box.
#pragma once

#include "save_check.h"

class QString;
class QTextEdit;
class QWidget;

// Colours red every whole-word, case-insensitive occurrence of `text` in `editor`; the cursor is
// left at the start of the document. An empty text marks nothing.
void set_err_str_color(QTextEdit* editor, const QString& text);

// The modal error box over `parent`, with a "详细信息" button that shows err_detail_text(errors).
// Turns the application's quit on last window closed off first.
void do_err_tip(save_errors& errors, QWidget* parent);
