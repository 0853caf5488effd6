// What the tool's tests share: a private host made before the application starts (the tool
// works with fixed paths), the answering of modal boxes, and the text of error boxes.
#pragma once

#include "ns_sandbox.h"

#include <QApplication>
#include <QErrorMessage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace manager_test {

inline bool& in_private_host() {
    static bool inside = false;
    return inside;
}

// A mount namespace of the test's own: tmpfs over /run, /tmp and /var/log, writable overlays
// over /etc, /usr/share and /var/lib/dpkg. Must run while the process has one thread only.
inline bool enter_private_host() {
    if (::geteuid() != 0)
        return false;
    if (::unshare(CLONE_NEWNS) != 0 || !ns_sandbox::make_mounts_private()) {
        std::perror("manager test: private mount namespace");
        return false;
    }
    const bool ok = ns_sandbox::mount_tmpfs("/run", "mode=0755") &&
                    ns_sandbox::cover_tmp_keeping({MANAGER_TEST_DIR, MANAGER_BUILD_DIR}) &&
                    ns_sandbox::mount_tmpfs("/var/log", "mode=0755") &&
                    ns_sandbox::mount_overlay("/etc", "/run/.manager_test/etc") &&
                    ns_sandbox::mount_overlay("/usr/share", "/run/.manager_test/usr_share") &&
                    ns_sandbox::mount_overlay("/var/lib/dpkg", "/run/.manager_test/dpkg");
    if (!ok)
        std::perror("manager test: private mounts");
    return in_private_host() = ok;
}

#define SKIP_UNLESS_PRIVATE_HOST()                                                                 \
    do {                                                                                           \
        if (!::manager_test::in_private_host())                                                    \
            QSKIP("needs root to make a private mount namespace");                                 \
    } while (0)

// Waits for the next modal box to come up (it may be blocking the caller inside exec()), hands
// it to `inspect` and closes it with its first button. The wait ends with `owner` at the latest.
inline void answer_next_modal(QObject* owner, std::function<void(QMessageBox*)> inspect) {
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        inspect(box);
        if (!box->buttons().isEmpty())
            box->buttons().first()->click();
        else
            box->accept();
    });
    poll->start(20);
}

// The messages of the error boxes whose parent is `window`, oldest first.
inline QStringList error_box_texts(QWidget* window) {
    QStringList texts;
    for (QErrorMessage* box : window->findChildren<QErrorMessage*>(Qt::FindDirectChildrenOnly))
        if (auto* text = box->findChild<QTextEdit*>())
            texts << text->toPlainText();
    return texts;
}

inline QString read_text(const QString& path) {
    return QString::fromUtf8(ns_sandbox::read_file(path.toStdString()));
}

inline void write_text(const QString& path, const QString& text) {
    ns_sandbox::write_file(path.toStdString(), text.toStdString());
}

} // namespace manager_test

// main() of a tool test: the private host first (when `private_host`), then the application
// with the tool's style.
#define MANAGER_TEST_MAIN(TestClass, private_host)                                                 \
    int main(int argc, char** argv) {                                                              \
        if (private_host && !::manager_test::enter_private_host())                                 \
            std::fprintf(stderr, "manager test: no private host; its cases skip\n");               \
        QApplication app(argc, argv);                                                              \
        QApplication::setStyle(QStyleFactory::create("windows"));                                  \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
