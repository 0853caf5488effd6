// probe_manager: the administrator's window on the agent.
#include "mainwindow.h"
#include "manager_paths.h"
#include "plugin_path.h"
#include "window_util.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    add_root_only_plugin_dir(manager_paths::plugin_dir);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("windows"));
    QApplication::setWindowIcon(QIcon(manager_paths::window_icon));

    MainWindow window;
    window.show();
    // Qt 6 takes local 8-bit text as UTF-8 already: there is no locale codec to set.
    app.setStyleSheet("QPushButton:hover { color: blue }");
    QFont font = QApplication::font();
    font.setPointSize(12);
    QApplication::setFont(font);
    center_on_desktop(window);
    return app.exec();
}
