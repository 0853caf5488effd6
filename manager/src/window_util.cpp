#include "window_util.h"

#include <QApplication>
#include <QErrorMessage>
#include <QScreen>
#include <QWidget>

void center_on_desktop(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    window.move((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

void show_error_box(QWidget* parent, const QString& message) {
    QApplication::setQuitOnLastWindowClosed(false);
    auto* box = new QErrorMessage(parent);
    box->setStyleSheet("color:red");
    box->setModal(true);
    box->setWindowTitle("错误提示");
    box->showMessage(message);
}
