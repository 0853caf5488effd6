// The main window against the real dpkg with crafted package databases, the real and crafted
// /etc/issue, and the round trip to the status and log window; the plug-in folder's trust.
#include "dbg.h"
#include "host_info.h"
#include "mainwindow.h"
#include "manager_paths.h"
#include "manager_test.h"
#include "plugin_path.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProcess>

#include <sys/stat.h>

namespace {

QString package_stanza(const QString& name, const QString& status, const QString& version) {
    return QString("Package: %1\nStatus: %2\nPriority: optional\nSection: admin\n"
                   "Maintainer: Probe Team <probe@example.org>\nArchitecture: amd64\n"
                   "Version: %3\nDescription: %1 package\n\n")
        .arg(name, status, version);
}

const QString installed = "install ok installed";
const QString config_left = "deinstall ok config-files";

// The package database holds exactly the given stanzas (and no pending updates).
void write_package_database(const QString& stanzas) {
    QDir updates("/var/lib/dpkg/updates");
    for (const QString& name : updates.entryList(QDir::Files))
        updates.remove(name);
    manager_test::write_text("/var/lib/dpkg/status", stanzas);
}

QLabel* label(QWidget& window, const char* name) {
    return window.findChild<QLabel*>(name);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void real_issue_file(); // first: later cases write over the host's file in the overlay
    void version_from_package_database_data();
    void version_from_package_database();
    void issue_label_data();
    void issue_label();
    void word_size_from_getconf_data();
    void word_size_from_getconf();

    void log_button_hides_until_the_window_closes();

    void plugin_folder_trusted_only_when_root_only_data();
    void plugin_folder_trusted_only_when_root_only();
};

void MainWindowTest::init() {
    SKIP_UNLESS_PRIVATE_HOST();
    write_package_database(package_stanza("bash", installed, "5.2.15-2+b2"));
}

void MainWindowTest::version_from_package_database_data() {
    QTest::addColumn<QString>("stanzas");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("configurable");
    const QString tool = package_stanza("probe-manager", installed, "1.0.0");
    QTest::newRow("one installed package")
        << tool + package_stanza("vesk-fenwatch", installed, "2.1.4") << "2.1.4\n"
        << "color:green" << true;
    QTest::newRow("installed and a removed one with its configuration")
        << package_stanza("vesk-fenwatch", installed, "2.1.4") +
               package_stanza("vesk-fenwatch-tools", config_left, "2.0.0")
        << "未知的探针版本"
        << "color:red" << true;
    QTest::newRow("removed, configuration left")
        << tool + package_stanza("vesk-fenwatch", config_left, "2.1.4")
        << "未安装Vesk探针,不可配置!!"
        << "color:red" << false;
    QTest::newRow("not in the database") << tool << "未安装Vesk探针,不可配置!!"
                                         << "color:red" << false;
}

void MainWindowTest::version_from_package_database() {
    QFETCH(QString, stanzas);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(bool, configurable);
    write_package_database(stanzas + package_stanza("bash", installed, "5.2.15-2+b2"));
    MainWindow window;
    QCOMPARE(label(window, "version")->text(), text);
    QCOMPARE(label(window, "version")->styleSheet(), style);
    QCOMPARE(window.findChild<QPushButton*>("cfg_button")->isEnabled(), configurable);
}

void MainWindowTest::issue_label_data() {
    QTest::addColumn<QString>("issue");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Debian's") << "Debian GNU/Linux 12 \\n \\l\n\n"
                              << "Linux 12 \n\tamd64";
    QTest::newRow("no capital L keeps its start") << "Ubuntu 22.04 \\n \\l\n"
                                                  << "Ubuntu 22.04 \tamd64";
    QTest::newRow("no escape loses its last character") << "Welcome to Linux\n"
                                                        << "Linux\tamd64";
    QTest::newRow("empty") << ""
                           << "\tamd64";
}

void MainWindowTest::issue_label() {
    QFETCH(QString, issue);
    QFETCH(QString, shown);
    manager_test::write_text("/etc/issue", issue);
    MainWindow window;
    QCOMPARE(label(window, "issue")->text(), shown);
}

void MainWindowTest::real_issue_file() {
    QFile real("/etc/issue");
    QVERIFY(real.open(QIODevice::ReadOnly));
    const QByteArray text = real.readAll();
    MainWindow window;
    const QString shown = label(window, "issue")->text();
    QCOMPARE(shown, issue_label_text(text, "64"));
    if (text.startsWith("Debian GNU/Linux 12 \\n \\l"))
        QCOMPARE(shown, QString("Linux 12 \n\tamd64"));
}

void MainWindowTest::word_size_from_getconf_data() {
    QTest::addColumn<QString>("prints");
    QTest::addColumn<QString>("arch");
    QTest::newRow("64") << "64\n"
                        << "amd64";
    QTest::newRow("32") << "32\n"
                        << "i386";
    QTest::newRow("nothing") << ""
                             << "i386";
}

void MainWindowTest::word_size_from_getconf() {
    QFETCH(QString, prints);
    QFETCH(QString, arch);
    QDir().mkpath("/tmp/fake_bin");
    manager_test::write_text("/tmp/fake_bin/getconf", "#!/bin/sh\nprintf '" + prints + "'\n");
    QFile::setPermissions("/tmp/fake_bin/getconf", QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/tmp/fake_bin:" + path);
    manager_test::write_text("/etc/issue", "Linux\\n \\l\n");
    MainWindow window;
    qputenv("PATH", path);
    QCOMPARE(label(window, "issue")->text(), "Linux\t" + arch);
}

void MainWindowTest::log_button_hides_until_the_window_closes() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.findChild<QPushButton*>("dbg_button"), Qt::LeftButton);
    QPointer<Dbg> dbg = window.findChild<Dbg*>();
    QVERIFY(dbg);
    QVERIFY(!window.isVisible());
    QVERIFY(dbg->isVisible());
    QVERIFY(dbg->isWindow());
    dbg->close();
    QVERIFY(window.isVisible());
    QTRY_VERIFY(dbg.isNull());
    // A second press makes a new window.
    QTest::mouseClick(window.findChild<QPushButton*>("dbg_button"), Qt::LeftButton);
    QVERIFY(window.findChild<Dbg*>());
}

void MainWindowTest::plugin_folder_trusted_only_when_root_only_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("root's, 0755") << "" << true;
    QTest::newRow("missing") << "rm -r $D" << false;
    QTest::newRow("writable by others") << "chmod 0777 $D" << false;
    QTest::newRow("writable by its group") << "chmod 0775 $D" << false;
    QTest::newRow("owned by another user") << "chown 1000 $D" << false;
    QTest::newRow("a folder above writable by others") << "chmod 0777 $D/../.." << false;
    QTest::newRow("a symbolic link to a root folder")
        << "rm -r $D && mkdir -p /usr/share/nqx/other && ln -s /usr/share/nqx/other $D" << false;
}

void MainWindowTest::plugin_folder_trusted_only_when_root_only() {
    QFETCH(QString, setup);
    QFETCH(bool, trusted);
    const QString dir = manager_paths::plugin_dir;
    const QString script =
        "set -e; rm -rf /usr/share/nqx; D=" + dir + "; install -d -m 0755 $D; " + setup;
    QCOMPARE(QProcess::execute("bash", {"-c", script}), 0);
    QCOMPARE(is_root_only_dir(dir), trusted);
    const QStringList before = QCoreApplication::libraryPaths();
    add_root_only_plugin_dir(dir);
    QCOMPARE(QCoreApplication::libraryPaths().first() == dir, trusted);
    QCoreApplication::setLibraryPaths(before);
}

MANAGER_TEST_MAIN(MainWindowTest, true)
#include "manager_main_window_test.moc"
