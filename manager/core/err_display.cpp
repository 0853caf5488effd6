#include "err_display.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void set_err_str_color(QTextEdit* editor, const QString& text) {
    editor->moveCursor(QTextCursor::Start);
    if (!text.isEmpty()) {
        while (editor->find(text, QTextDocument::FindWholeWords))
            editor->setTextColor(Qt::red); // colours the occurrence find() selected
    }
    editor->moveCursor(QTextCursor::Start);
}

void do_err_tip(save_errors& errors, QWidget* parent) {
    // The box must not end the program when it closes while the main window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QMessageBox box(
        QMessageBox::Information, QStringLiteral("错误提示"),
        QStringLiteral("配置内容有误，请检查红色选项配置信息，具体错误内容已用红色字体标注"),
        QMessageBox::NoButton, parent);
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* details = box.addButton(QStringLiteral("详细信息"), QMessageBox::AcceptRole);
    box.exec();
    if (box.clickedButton() == details)
        QMessageBox::about(&box, QStringLiteral("详细信息"), err_detail_text(errors));
}
