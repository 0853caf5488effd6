// What several windows of the tool do alike.
#pragma once

class QString;
class QWidget;

// Moves the window to the middle of the desktop: x = (desktop width - window width) / 2, the
// same for y.
void center_on_desktop(QWidget& window);

// The error box of the tool's windows: a modal, non-blocking message box with `parent` as its
// parent, which lives as long as that parent. Showing it stops the application from quitting
// when its last window closes.
void show_error_box(QWidget* parent, const QString& message);
