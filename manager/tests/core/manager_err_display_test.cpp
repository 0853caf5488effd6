// The red marking in the value editor and the error box of a save.
#include "err_display.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Which characters of the editor are red: '^' under each red one, ' ' under the others.
QString red_marks(QTextEdit& editor) {
    QString marks(editor.toPlainText().size(), u' ');
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.hasProperty(QTextFormat::ForegroundBrush) &&
                format.foreground().color() == QColor(Qt::red))
                marks.replace(fragment.position(), fragment.length(),
                              QString(fragment.length(), u'^'));
        }
    }
    return marks;
}

// Runs `act` on each modal box that comes up, in turn, while the code under test waits in it.
class modal_boxes : public QObject {
public:
    explicit modal_boxes(QList<std::function<void(QMessageBox*)>> acts) : acts_(std::move(acts)) {
        connect(&poll_, &QTimer::timeout, this, [this] { look(); });
        poll_.start(10);
        // A box the acts do not close would block the test for good: close it (done(), as a
        // message box without an Escape button ignores close()); the counts show the fault.
        connect(&give_up_, &QTimer::timeout, this, [] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                box->done(QDialog::Rejected);
        });
        give_up_.start(5000);
    }
    int handled() const { return handled_; }

private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last_)
            return;
        last_ = box;
        ++handled_;
        if (acts_.isEmpty())
            box->done(QDialog::Rejected); // not expected: counted, and closed
        else
            acts_.takeFirst()(box);
    }

    QTimer poll_;
    QTimer give_up_;
    QList<std::function<void(QMessageBox*)>> acts_;
    QMessageBox* last_ = nullptr;
    int handled_ = 0;
};

QPushButton* button_with_text(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

void check_error_box(QMessageBox* box, QWidget* parent) {
    QCOMPARE(box->windowTitle(), QString::fromUtf8("错误提示"));
    QCOMPARE(box->text(), QString::fromUtf8("配置内容有误，请检查红色选项配置信息"
                                            "，具体错误内容已用红色字体标注"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->parentWidget(), parent);
    QCOMPARE(box->buttons().size(), 2);
    for (const char* text : {"确定", "详细信息"}) {
        QPushButton* button = button_with_text(box, QString::fromUtf8(text));
        QVERIFY2(button, text);
        QCOMPARE(box->buttonRole(button), QMessageBox::AcceptRole);
    }
}

} // namespace

class ErrDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void marking_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("offending");
        QTest::addColumn<QString>("marks");

        QTest::newRow("whole words, any case") << "x xy X;x-1 ax"
                                               << "x"
                                               << "^    ^ ^     ";
        QTest::newRow("a port inside others") << "80\n8080\n180\n80"
                                              << "80"
                                              << "^^          ^^";
        QTest::newRow("a range") << "1-2;11-2"
                                 << "1-2"
                                 << "^^^     ";
        QTest::newRow("Chinese letters are letters") << QString::fromUtf8("中a a") << "a"
                                                     << "   ^";
        QTest::newRow("an empty text marks nothing") << "a  b"
                                                     << ""
                                                     << "    ";
        QTest::newRow("a text not there") << "abc"
                                          << "d"
                                          << "   ";
    }

    void marking() {
        QFETCH(QString, text);
        QFETCH(QString, offending);
        QFETCH(QString, marks);

        QTextEdit editor;
        editor.setPlainText(text);
        editor.moveCursor(QTextCursor::End);
        set_err_str_color(&editor, offending);
        QCOMPARE(red_marks(editor), marks);
        QCOMPARE(editor.textCursor().position(), 0);
        QVERIFY(!editor.textCursor().hasSelection());
        QCOMPARE(editor.toPlainText(), text);
    }

    void marks_accumulate() {
        QTextEdit editor;
        editor.setPlainText(QStringLiteral("x;70000;80"));
        set_err_str_color(&editor, QStringLiteral("x"));
        set_err_str_color(&editor, QStringLiteral("70000"));
        QCOMPARE(red_marks(editor), QStringLiteral("^ ^^^^^   "));
    }

    void error_box_closed_with_ok() {
        QApplication::setQuitOnLastWindowClosed(true);
        QWidget parent;
        save_errors errors{{3, {{2, {QStringLiteral("x")}}}}};
        modal_boxes boxes({[&](QMessageBox* box) {
            check_error_box(box, &parent);
            button_with_text(box, QString::fromUtf8("确定"))->click();
        }});
        do_err_tip(errors, &parent);
        QCOMPARE(boxes.handled(), 1);
        QVERIFY(!QApplication::quitOnLastWindowClosed());
    }

    void error_box_with_details() {
        QApplication::setQuitOnLastWindowClosed(true);
        QWidget parent;
        save_errors errors;
        check_saveinfo_format({{3, QStringLiteral("x;70000\n")}, {4, QStringLiteral("1.2.3\n")}},
                              errors);
        QMessageBox* first = nullptr;
        modal_boxes boxes({[&](QMessageBox* box) {
                               check_error_box(box, &parent);
                               first = box;
                               button_with_text(box, QString::fromUtf8("详细信息"))->click();
                           },
                           [&](QMessageBox* box) {
                               QCOMPARE(box->windowTitle(), QString::fromUtf8("详细信息"));
                               QCOMPARE(box->parentWidget(), first);
                               QCOMPARE(box->text(),
                                        QString::fromUtf8("端口相关配置格式有误，请输入大小在0到655"
                                                          "35之间的正确端口信息，错误内容:"
                                                          "x    70000    \n"
                                                          "IP相关配置格式有误，请输入正确的IP格式，"
                                                          "错误内容:1.2.3    \n"));
                               box->accept();
                           }});
        do_err_tip(errors, &parent);
        QCOMPARE(boxes.handled(), 2);
    }

    // The nine texts of the detail box, by error type, exactly as the tool shows them.
    void error_texts_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("type 0") << 0
                                << QByteArray("IP相关配置格式有误，请输入正确的IP格式，错误内容:");
        QTest::newRow("type 1") << 1
                                << QByteArray("IP相关配置顺序有误，请按照由小到的顺序配置,如192."
                                              "168.1.1-192.168.1.254，错误内容:");
        QTest::newRow("type 2") << 2
                                << QByteArray(
                                       "端口相关配置格式有误，请输入大小在0到65535之间的正确端口"
                                       "信息，错误内容:");
        QTest::newRow("type 3") << 3
                                << QByteArray("端口相关配置顺序有误,请按照由小到的顺序配置,如100-"
                                              "1024，错误内容:");
        QTest::newRow("type 4") << 4
                                << QByteArray("文件相关配置路劲有误，请输入文件或目"
                                              "录的绝对路径(以'/'开头)，错误内容:");
        QTest::newRow("type 5") << 5
                                << QByteArray(
                                       "文件相关配置文件名有误，该文件可能是个普通文件，请不要用"
                                       "'/'结尾，错误内容:");
        QTest::newRow("type 6") << 6
                                << QByteArray("文件相关配置文件名有误，该文件可能是"
                                              "个目录文件，请用'/'结尾，错误内容:");
        QTest::newRow("type 7") << 7
                                << QByteArray("文件相关配置文件名有误,"
                                              "该文件或目录可能不存在，请检查，错误内容:");
        QTest::newRow("type 8") << 8
                                << QByteArray("配置有误，请参照配置帮助说明框内容配置，错误内容:");
    }

    void error_texts() {
        QFETCH(int, type);
        QFETCH(QByteArray, utf8);
        QCOMPARE(err_msg[type].toUtf8(), utf8);
    }
};

QTEST_MAIN(ErrDisplayTest)
#include "manager_err_display_test.moc"
