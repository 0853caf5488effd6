// The status and log window against service scripts in each state, the log copy into folders
// whose names hold shell characters, and the restart.
#include "dbg.h"
#include "manager_paths.h"
#include "manager_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include <signal.h>

namespace {

const QString script = manager_paths::service_script;
const QString log_path = manager_paths::agent_log;

void install_service_script(const QString& body) {
    QDir().mkpath("/etc/init.d");
    manager_test::write_text(script, "#!/bin/bash\n" + body);
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QLabel* status_label(Dbg& window) {
    return window.findChild<QLabel*>("status");
}

void copy_log_into(Dbg& window, const QString& folder) {
    window.findChild<QLineEdit*>("lineEdit")->setText(folder);
    window.on_pushButton_4_clicked();
}

} // namespace

class DbgTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void status_from_service_script_data();
    void status_from_service_script();
    void status_of_a_hung_script_is_given_up_after_30_seconds();

    void copy_into_folder_named_data();
    void copy_into_folder_named();
    void empty_folder_text_copies_into_tmp();
    void failed_copy_shows_the_error_box();
    void copy_without_a_readable_log_data();
    void copy_without_a_readable_log();

    void restart_runs_the_service_script();

private:
    QString shown_box_text;
};

void DbgTest::init() {
    SKIP_UNLESS_PRIVATE_HOST();
    QFile::remove(script);
    QProcess::execute("bash", {"-c", "rm -rf /var/log/* /tmp/copies /tmp/vesk_nqx.log"});
    manager_test::write_text(log_path, "2026-01-01 10:00:00 INFO [1:main.cpp:main:10] started\n");
    QFile::setPermissions(log_path, QFile::ReadOwner | QFile::WriteOwner);
    shown_box_text.clear();
}

void DbgTest::status_from_service_script_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::newRow("running") << "echo 'vesk_nqxd is running'"
                             << "vesk_nqx is running"
                             << "color:green";
    QTest::newRow("stopped") << "echo 'vesk_nqxd is not running'; exit 3"
                             << "vesk_nqx has been stopped!!!"
                             << "color:red";
    QTest::newRow("not anywhere in the output")
        << "echo 'status: dead (pid file exists, process not found)'"
        << "vesk_nqx has been stopped!!!"
        << "color:red";
    QTest::newRow("silent") << "exit 0"
                            << "vesk_nqx has been uninstall!!!"
                            << "color:red";
    QTest::newRow("silent on standard output") << "echo 'no such service' >&2; exit 1"
                                               << "vesk_nqx has been uninstall!!!"
                                               << "color:red";
    QTest::newRow("output after a NUL byte is not read") << "printf '\\0running'"
                                                         << "vesk_nqx has been uninstall!!!"
                                                         << "color:red";
    QTest::newRow("script missing") << ""
                                    << "vesk_nqx has been uninstall!!!"
                                    << "color:red";
}

void DbgTest::status_from_service_script() {
    QFETCH(QString, body);
    QFETCH(QString, text);
    QFETCH(QString, style);
    if (!body.isEmpty())
        install_service_script("[ \"$1\" = status ] || exit 2\n" + body + "\n");
    Dbg window;
    QVERIFY(status_label(window)->text().isEmpty()); // until the first tick
    window.show_status();
    QCOMPARE(status_label(window)->text(), text);
    QCOMPARE(status_label(window)->styleSheet(), style);
}

// The script and the child it left behind are killed together when the wait runs out.
void DbgTest::status_of_a_hung_script_is_given_up_after_30_seconds() {
    install_service_script("sleep 300 & echo $! > /tmp/hung_child; wait\n");
    Dbg window;
    QElapsedTimer clock;
    clock.start();
    window.show_status();
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= 29500 && waited < 40000, qPrintable(QString::number(waited)));
    QCOMPARE(status_label(window)->text(), QString("vesk_nqx has been uninstall!!!"));
    const pid_t child = manager_test::read_text("/tmp/hung_child").trimmed().toInt();
    QVERIFY(child > 0);
    // Waited for without the event loop: the window's next tick would wait 30 s again.
    for (int i = 0; i < 40 && ::kill(child, 0) == 0; ++i)
        QThread::msleep(50);
    QVERIFY(::kill(child, 0) != 0);
}

void DbgTest::copy_into_folder_named_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "/tmp/copies/plain";
    QTest::newRow("with a blank") << "/tmp/copies/two words";
    QTest::newRow("command substitution") << "/tmp/copies/$(touch /tmp/copies/pwned)";
    QTest::newRow("back quotes") << "/tmp/copies/`touch /tmp/copies/pwned`";
    QTest::newRow("single quote") << "/tmp/copies/it's";
    QTest::newRow("double quote and semicolon") << "/tmp/copies/a\";touch /tmp/copies/pwned;\"";
    QTest::newRow("relative, starting with a dash") << "-rf";
}

void DbgTest::copy_into_folder_named() {
    QFETCH(QString, folder);
    QDir().mkpath("/tmp/copies");
    const QString dir = folder.startsWith('/') ? folder : "/tmp/copies/" + folder;
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir::setCurrent("/tmp/copies"));
    Dbg window;
    manager_test::answer_next_modal(&window,
                                    [this](QMessageBox* box) { shown_box_text = box->text(); });
    copy_log_into(window, folder);
    QCOMPARE(shown_box_text, QString("日志已复制到指定目录（默认/tmp）"));
    QCOMPARE(manager_test::read_text(dir + "/vesk_nqx.log"), manager_test::read_text(log_path));
    QVERIFY(!QFile::exists("/tmp/copies/pwned"));
    QVERIFY(manager_test::error_box_texts(&window).isEmpty());
    QDir::setCurrent("/");
}

void DbgTest::empty_folder_text_copies_into_tmp() {
    Dbg window;
    manager_test::answer_next_modal(&window,
                                    [this](QMessageBox* box) { shown_box_text = box->text(); });
    copy_log_into(window, "");
    QCOMPARE(shown_box_text, QString("日志已复制到指定目录（默认/tmp）"));
    QCOMPARE(manager_test::read_text("/tmp/vesk_nqx.log"), manager_test::read_text(log_path));
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QApplication::setQuitOnLastWindowClosed(true);
}

void DbgTest::failed_copy_shows_the_error_box() {
    Dbg window;
    manager_test::answer_next_modal(&window,
                                    [this](QMessageBox* box) { shown_box_text = box->text(); });
    copy_log_into(window, "/tmp/no/such/folder/");
    QTest::qWait(100);
    QVERIFY(shown_box_text.isEmpty()); // no success box
    const QStringList errors = manager_test::error_box_texts(&window);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].startsWith("日志复制失败！！请检查打包位置后重试"), qPrintable(errors[0]));
    QVERIFY2(errors[0].contains("/tmp/no/such/folder/"), qPrintable(errors[0])); // cp's reason
    // Close the modal box left over, so it does not answer for a later case.
    for (QErrorMessage* box : window.findChildren<QErrorMessage*>())
        box->close();
}

void DbgTest::copy_without_a_readable_log_data() {
    QTest::addColumn<QString>("make_log");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "rm -f /var/log/vesk_nqx.log"
                             << "文件/var/log/vesk_nqx.log不存在！！请检查后重试";
    QTest::newRow("cannot be opened")
        << "rm -f /var/log/vesk_nqx.log && mkdir /var/log/vesk_nqx.log"
        << "文件/var/log/vesk_nqx.log无法打开！！请检查后重试";
}

void DbgTest::copy_without_a_readable_log() {
    QFETCH(QString, make_log);
    QFETCH(QString, message);
    QCOMPARE(QProcess::execute("bash", {"-c", make_log}), 0);
    Dbg window;
    copy_log_into(window, "/tmp");
    QCOMPARE(manager_test::error_box_texts(&window), QStringList{message});
    QErrorMessage* box = window.findChild<QErrorMessage*>();
    QCOMPARE(box->windowTitle(), QString("错误提示"));
    QCOMPARE(box->styleSheet(), QString("color:red"));
    QVERIFY(box->isModal());
    QVERIFY(!QFile::exists("/tmp/vesk_nqx.log"));
    box->close();
}

void DbgTest::restart_runs_the_service_script() {
    install_service_script("echo \"$@\" >> /tmp/service_calls\n");
    Dbg window;
    window.findChild<QPushButton*>("pushButton_2")->click();
    QCOMPARE(manager_test::read_text("/tmp/service_calls"), QString("restart\n"));
}

MANAGER_TEST_MAIN(DbgTest, true)
#include "manager_dbg_test.moc"
