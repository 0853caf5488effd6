// The configuration window against the real de.sh, en.sh and key (installed as the package
// installs them) in a private host: load, edit, save and the stored file decrypted again; the
// key filter and the display of items; the switches; the change watch, also with the real agent
// changing a key on a signed set command from the device simulator; the close.
#include "ccheckbox.h"
#include "ccheckcombox.h"
#include "config.h"
#include "mainwindow.h"
#include "manager_test.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>

#include <sys/stat.h>

namespace {

const QString source_dir = MANAGER_TEST_DIR "/../..";
const QString build_dir = MANAGER_BUILD_DIR;

int sh(const QString& script) {
    return QProcess::execute("bash", {"-c", script});
}

QString sh_out(const QString& script) {
    QProcess p;
    p.start("bash", {"-c", script});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The stored configuration becomes `plain`, encrypted as en.sh does (which some cases replace).
void store(const QString& plain) {
    manager_test::write_text("/run/plain_in", plain);
    QCOMPARE(sh("/usr/share/nqx/vesk-cfgcrypt encrypt --key /etc/vesk_nqx/config.key "
                "/run/plain_in /usr/share/nqx/vesk_config.en && rm /run/plain_in"),
             0);
}

// The stored configuration as de.sh decrypts it.
QString stored() {
    return sh_out("/usr/share/nqx/de.sh /run/peek && cat /run/peek; rm -f /run/peek");
}

const QString base = "[SERVER]\n"
                     "SERVERIP=192.168.1.10\n"
                     "SERADDR_TCP=192.168.22.175;192.168.22.176/192.168.21.175\n"
                     "SERPORT_TCP=8800\n"
                     "IP_WHITELIST=tcp,1.1.1.1,0;udp,2.2.2.2,53\n"
                     "PORT_WHITELIST=22,sshd\n"
                     "CD_INTERVAL=60\n"
                     "NET_INTERVAL=60\n"
                     "PORT_INTERVAL=60\n"
                     "MONPATH=/etc/\n";

QAbstractButton* item_button(Config& w, int id) {
    return w.findChild<QRadioButton*>() ? w.findChild<QRadioButton*>()->group()->button(id)
                                        : nullptr;
}
QTextEdit* editor(Config& w) {
    return w.findChild<QTextEdit*>("config");
}

// Typed key by key; a character beyond ASCII arrives as an input method would give it, as text
// without a key code.
void type_text(QTextEdit* editor, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(editor, c.toLatin1());
        } else {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
    }
}

void select(Config& w, int id) {
    item_button(w, id)->click();
}

// Answers the next modal box with the button captioned `button` (the first when empty) and
// keeps its text.
void answer(QObject* owner, const QString& button, QString* text = nullptr,
            QString* title = nullptr) {
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (text) {
            *text = box->text();
        }
        if (title) {
            *title = box->windowTitle();
        }
        for (QAbstractButton* b : box->buttons()) {
            if (button.isEmpty() || b->text() == button) {
                b->click();
                return;
            }
        }
        box->reject();
    });
    poll->start(20);
}

// Saves and returns the result box's text.
QString save(Config& w) {
    QString text;
    answer(&w, "", &text);
    w.findChild<QPushButton*>("pushButton")->click();
    return text;
}

QStringList lines_of(const QString& text) {
    return text.split('\n', Qt::SkipEmptyParts);
}

} // namespace

class ConfigWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void plain_copy_is_private_and_fixed_names_stay_untouched();
    void save_writes_back_what_it_keeps_data();
    void save_writes_back_what_it_keeps();
    void edits_are_stored_data();
    void edits_are_stored();
    void last_keystrokes_reach_a_save_made_at_once();
    void key_filter_by_item_data();
    void key_filter_by_item();
    void selection_shows_display_form_data();
    void selection_shows_display_form();
    void switches_rewrite_their_lines();
    void combo_lists_are_18_pixels_a_character();
    void checks_stop_the_save_and_mark_the_item();
    void failed_encryption_is_a_failed_save();
    void missing_copy_at_save_keeps_the_program();
    void watch_asks_about_foreign_changes_only();
    void agent_change_on_a_signed_set_command();
    void close_removes_the_copy_and_offers_restart_after_a_change();
    void screenshot_under_xvfb();
};

void ConfigWindowTest::initTestCase() {
    SKIP_UNLESS_PRIVATE_HOST();
    QCOMPARE(sh("'" + source_dir + "/packaging/install-files' --build '" + build_dir +
                "' --root / >/dev/null && ip link set lo up"),
             0);
    QVERIFY(QFile::exists("/usr/share/nqx/de.sh"));
    QVERIFY(QFile::exists("/etc/vesk_nqx/config.key"));
}

void ConfigWindowTest::init() {
    SKIP_UNLESS_PRIVATE_HOST();
    // The service script notes each restart.
    QDir().mkpath("/etc/init.d");
    manager_test::write_text("/etc/init.d/vesk_nqxd",
                             "#!/bin/sh\necho \"$1\" >>/run/service_calls\n");
    QFile::setPermissions("/etc/init.d/vesk_nqxd", QFile::ReadOwner | QFile::ExeOwner);
    QFile::remove("/run/service_calls");
    QCOMPARE(sh("install -m 0755 '" + source_dir + "/agent/scripts/en.sh' /usr/share/nqx/en.sh"),
             0);
    store(base);
    QApplication::setQuitOnLastWindowClosed(false);
    QDir().mkpath("/tmp/用户");
}

void ConfigWindowTest::plain_copy_is_private_and_fixed_names_stay_untouched() {
    // Links planted at the names the copy and the sum files once had point at a file of root.
    manager_test::write_text("/etc/victim", "keep\n");
    for (const char* name : {"/tmp/qt_vesk_config", "/tmp/tmp_md5.txt", "/tmp/en_md5.txt",
                             "/tmp/qt_vesk_config_md5.txt"}) {
        QFile::remove(name);
        QVERIFY(QFile::link("/etc/victim", name));
    }
    QString copy;
    {
        Config w;
        copy = w.plain_copy_path();
        QVERIFY(copy.startsWith("/tmp/qt_vesk_config-"));
        struct stat st;
        QCOMPARE(::stat(QFileInfo(copy).path().toUtf8().constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0700u);
        QCOMPARE(::stat(copy.toUtf8().constData(), &st), 0);
        QCOMPARE(st.st_mode & 077, 0u);
        QCOMPARE(manager_test::read_text(copy), base);
        QCOMPARE(save(w), QString("保存成功"));
        QTest::qWait(3500); // one watch check
        QVERIFY(QFile::exists(copy));
        QCOMPARE(::stat(copy.toUtf8().constData(), &st), 0);
        QCOMPARE(st.st_mode & 077, 0u);
        w.close();
        QVERIFY(!QFile::exists(copy));
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
    }
    QCOMPARE(manager_test::read_text("/etc/victim"), QString("keep\n"));
    QCOMPARE(QDir("/tmp").entryList({"qt_vesk_config-*"}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

void ConfigWindowTest::save_writes_back_what_it_keeps_data() {
    QTest::addColumn<QString>("extra");   // lines after the base
    QTest::addColumn<QString>("written"); // what follows the base lines in the stored file
    QTest::newRow("switch lines off their default stay, defaults go")
        << "LOGIN=no\nLOGOUT=yes\nBASELINE_ONLY_FLAG=yes\nOTHER_ONLY_FLAG=no\nSIGN_SM2=no\n"
           "TIME_CHECK=yes\n"
        << "LOGIN=no\nBASELINE_ONLY_FLAG=yes\nSIGN_SM2=no\n";
    QTest::newRow("kept unchanged whatever their value")
        << "PTHREAD_OFF=M_LOGIN\nDANGEROUS_COM=rm -rf;shutdown\nTCP_INIT_FIRST=no\n"
           "SET_0_END_OF_STR=yes\n"
        << "PTHREAD_OFF=M_LOGIN\nDANGEROUS_COM=rm -rf;shutdown\nTCP_INIT_FIRST=no\n"
           "SET_0_END_OF_STR=yes\n";
    QTest::newRow("dropped keys, second lines, blanks, lower case, unknown keys")
        << "SCRIPT_DEBUG=yes\nNETWORK_WHITELIST=x\nPORT_RANGE=1-2\nOOB_TIMEOUT_TIMES=20\n"
           "SERVERIP=10.0.0.9\n SIGN_SM2=no\nsign_sm2=no\nFOO=bar\n\n"
        << "";
    QTest::newRow("Chinese text, and a PROCESS after PTHREAD_OFF naming PROCESS_MSG")
        << "PTHREAD_OFF=PROCESS_MSG\nPROCESS=sshd;服务\nUDP_PORT=9999\n"
        << "PTHREAD_OFF=PROCESS_MSG\nPROCESS=sshd;服务\nUDP_PORT=9999\n";
}

void ConfigWindowTest::save_writes_back_what_it_keeps() {
    QFETCH(QString, extra);
    QFETCH(QString, written);
    store(base + extra);
    Config w;
    QCOMPARE(save(w), QString("保存成功"));
    const QString text = stored();
    QVERIFY2(text.startsWith("[SERVER]\n"), qPrintable(text));
    QCOMPARE(text, base + written);
}

void ConfigWindowTest::edits_are_stored_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("typed"); // after the editor was emptied; \n is Return
    QTest::addColumn<QString>("line");  // the item's line in the stored file
    QTest::newRow("rules, one a line") << 1 << "tcp,3.3.3.3,80\nudp,4.4.4.4,53"
                                       << "IP_WHITELIST=tcp,3.3.3.3,80;udp,4.4.4.4,53";
    QTest::newRow("two devices") << 5 << "10.0.0.1;10.0.0.2\n10.0.0.3"
                                 << "SERADDR_TCP=10.0.0.1;10.0.0.2/10.0.0.3";
    QTest::newRow("port: letters swallowed") << 7 << "9a9b0"
                                             << "SERPORT_TCP=990";
    QTest::newRow("emptied port gets its default") << 7 << ""
                                                   << "SERPORT_TCP=8800";
    QTest::newRow("an item without a line is appended") << 12 << "sshd\n\nxorg"
                                                        << "PROCESS=sshd;xorg";
    QTest::newRow("Chinese path") << 6 << QString("/tmp/用户/\n/etc/")
                                  << QString("MONPATH=/tmp/用户/;/etc/");
}

void ConfigWindowTest::edits_are_stored() {
    QFETCH(int, id);
    QFETCH(QString, typed);
    QFETCH(QString, line);
    Config w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    select(w, id);
    editor(w)->selectAll();
    QTest::keyClick(editor(w), Qt::Key_Backspace);
    for (const QString& part : typed.split('\n')) {
        if (part != typed.section('\n', 0, 0) || typed.startsWith('\n')) {
            QTest::keyClick(editor(w), Qt::Key_Return);
        }
        type_text(editor(w), part);
    }
    QTest::qWait(50);
    QCOMPARE(save(w), QString("保存成功"));
    QVERIFY2(lines_of(stored()).contains(line), qPrintable(stored()));
}

void ConfigWindowTest::last_keystrokes_reach_a_save_made_at_once() {
    for (int round = 0; round < 20; ++round) {
        Config w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        select(w, 4);
        editor(w)->selectAll();
        // Typed and saved without the event loop running in between: the worker's runs are
        // still pending when the save comes.
        const QString address = QString("10.0.%1.%2").arg(round).arg(200 + round);
        for (QChar c : QString("\b") + address) {
            QKeyEvent press(QEvent::KeyPress, c == '\b' ? int(Qt::Key_Backspace) : c.unicode(),
                            Qt::NoModifier, c == '\b' ? QString() : QString(c));
            QApplication::sendEvent(editor(w), &press);
        }
        QCOMPARE(save(w), QString("保存成功"));
        QVERIFY2(lines_of(stored()).contains("SERVERIP=" + address), qPrintable(stored()));
    }
    // A run still pending when another item is selected and edited keeps its item: neither
    // edit is lost to the other's completion.
    Config w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const auto type_fast = [&](const QString& text) {
        editor(w)->selectAll();
        for (QChar c : QString("\b") + text) {
            QKeyEvent press(QEvent::KeyPress, c == '\b' ? int(Qt::Key_Backspace) : c.unicode(),
                            Qt::NoModifier, c == '\b' ? QString() : QString(c));
            QApplication::sendEvent(editor(w), &press);
        }
    };
    select(w, 4);
    type_fast("10.7.7.7");
    select(w, 7);
    type_fast("7777");
    select(w, 11);
    type_fast("9911");
    QCOMPARE(save(w), QString("保存成功"));
    const QStringList saved = lines_of(stored());
    QVERIFY2(saved.contains("SERVERIP=10.7.7.7") && saved.contains("SERPORT_TCP=7777") &&
                 saved.contains("UDP_PORT=9911"),
             qPrintable(stored()));
}

void ConfigWindowTest::key_filter_by_item_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("keys"); // names, joined by blanks
    QTest::addColumn<QString>("shown");
    QTest::newRow("port") << 7 << "1 space - . delete home end return tab ctrl+v 2 backspace 3"
                          << "13";
    QTest::newRow("address") << 4 << "1 ; return . 2"
                             << "1.2";
    QTest::newRow("devices") << 5 << "1 ; 2 return 3"
                             << "1;2\n3";
    QTest::newRow("blacklist") << 3 << "1 - 2 . return 3 enter 4"
                               << "1-2\n3\n4";
    QTest::newRow("rules: only space swallowed") << 1 << "t space , tab ."
                                                 << "t,\t.";
}

void ConfigWindowTest::key_filter_by_item() {
    QFETCH(int, id);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    const QMap<QString, QPair<int, QString>> named = {
        {"space", {Qt::Key_Space, " "}},
        {"-", {Qt::Key_Minus, "-"}},
        {".", {Qt::Key_Period, "."}},
        {";", {Qt::Key_Semicolon, ";"}},
        {",", {Qt::Key_Comma, ","}},
        {"delete", {Qt::Key_Delete, ""}},
        {"home", {Qt::Key_Home, ""}},
        {"end", {Qt::Key_End, ""}},
        {"return", {Qt::Key_Return, "\r"}},
        {"enter", {Qt::Key_Enter, "\r"}},
        {"tab", {Qt::Key_Tab, "\t"}},
        {"backspace", {Qt::Key_Backspace, ""}},
        {"t", {Qt::Key_T, "t"}},
    };
    Config w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    select(w, id);
    editor(w)->clear();
    for (const QString& name : keys.split(' ')) {
        if (name == "ctrl+v") {
            QApplication::clipboard()->setText("55");
            QTest::keyClick(editor(w), Qt::Key_V, Qt::ControlModifier);
        } else if (named.contains(name)) {
            QTest::keyClick(editor(w), Qt::Key(named[name].first), Qt::NoModifier);
        } else {
            QTest::keyClicks(editor(w), name);
        }
    }
    QCOMPARE(editor(w)->toPlainText(), shown);
    QCOMPARE(editor(w)->testAttribute(Qt::WA_InputMethodEnabled), id == 6 || id == 12);
}

void ConfigWindowTest::selection_shows_display_form_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("shown");
    QTest::newRow("devices") << "SERADDR_TCP=192.168.22.175;192.168.22.176/192.168.21.175" << 5
                             << "192.168.22.175;192.168.22.176\n192.168.21.175";
    QTest::newRow("port") << "SERPORT_TCP=8800" << 7 << "8800";
    QTest::newRow("ports") << "PORT_BLACKLIST=1;100-1024;\n" << 3 << "1\n100-1024\n";
    QTest::newRow("markup shown as text") << "PROCESS=<b>x</b>;&amp;" << 12 << "<b>x</b>\n&amp\n";
    QTest::newRow("no line") << "" << 11 << "";
}

void ConfigWindowTest::selection_shows_display_form() {
    QFETCH(QString, line);
    QFETCH(int, id);
    QFETCH(QString, shown);
    store(base + line + "\n");
    Config w;
    QVERIFY(editor(w)->isReadOnly());
    select(w, id);
    QVERIFY(!editor(w)->isReadOnly());
    QCOMPARE(editor(w)->toPlainText(), shown);
    // A digit typed and taken back stores the value as it was.
    QTest::keyClicks(editor(w), "1");
    QTest::keyClick(editor(w), Qt::Key_Backspace);
    QTest::qWait(50);
    select(w, id == 1 ? 2 : 1);
    select(w, id);
    QCOMPARE(editor(w)->toPlainText(), shown);
}

void ConfigWindowTest::switches_rewrite_their_lines() {
    store(base + "PTHREAD_OFF=M_LOGIN\nLOGIN=yes\nTIME_CHECK=nothing\nLOGFAIL=no\n");
    Config w;
    auto* log = w.findChild<CCheckCombox*>("log_monitor");
    auto* only = w.findChild<CCheckCombox*>("only_flag");
    QCOMPARE(log->count(), 4);
    QCOMPARE(log->itemText(0), QString("登录类开关"));
    QCOMPARE(log->itemText(2), QString("关闭登录成功上报"));
    QCOMPARE(log->itemData(1).toBool(), true);  // LOGFAIL=no
    QCOMPARE(log->itemData(2).toBool(), false); // LOGIN=yes
    QCOMPARE(only->itemData(2).toBool(), true); // no BASELINE_ONLY_FLAG line: ticked
    auto* time_check = w.findChild<CCheckBox*>("time_check");
    QVERIFY(time_check->isChecked()); // "nothing" contains "no"
    QVERIFY(!w.findChild<CCheckBox*>("sign_sm2")->isChecked());

    log->updateIndexStatus(2);  // LOGIN ticked: =no
    log->updateIndexStatus(1);  // LOGFAIL unticked: =yes, dropped by the save
    log->updateIndexStatus(0);  // the title: nothing
    only->updateIndexStatus(2); // BASELINE_ONLY_FLAG unticked: appended =yes, kept
    time_check->setChecked(false);
    w.findChild<CCheckBox*>("sign_sm2")->setChecked(true);
    QCOMPARE(save(w), QString("保存成功"));
    QCOMPARE(stored(),
             base + "PTHREAD_OFF=M_LOGIN\nLOGIN=no\nBASELINE_ONLY_FLAG=yes\nSIGN_SM2=no\n");
}

void ConfigWindowTest::combo_lists_are_18_pixels_a_character() {
    // As the tool runs: the main window's style sheet gives every font in pixels, the
    // application font is 12 points.
    QFont font = QApplication::font();
    const QFont was = font;
    font.setPointSize(12);
    QApplication::setFont(font);
    QWidget parent;
    QFile sheet(":/Image/stylesheet.qss");
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    parent.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    auto* w = new Config(&parent);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto* only = w->findChild<CCheckCombox*>("only_flag");
    QCOMPARE(only->view()->width(), 18 * 12); // "关闭基线核查唯一标识校验": 12 characters
    w->close();
    delete w;
    QApplication::setFont(was);
}

void ConfigWindowTest::checks_stop_the_save_and_mark_the_item() {
    Config w;
    w.show();
    select(w, 4);
    editor(w)->setPlainText("1.2.3");
    QTest::qWait(50);
    QCOMPARE(save(w),
             QString("配置内容有误，请检查红色选项配置信息，具体错误内容已用红色字体标注"));
    QCOMPARE(stored(), base);
    QCOMPARE(item_button(w, 4)->styleSheet(), QString("color:red"));
    QCOMPARE(item_button(w, 1)->styleSheet(), QString("color:white"));
    // Shown again, the offending text is red.
    select(w, 1);
    select(w, 4);
    QTextCursor cursor(editor(w)->document());
    cursor.movePosition(QTextCursor::Right);
    QCOMPARE(cursor.charFormat().foreground().color(), QColor(Qt::red));
    // An emptied required item: the warning, nothing written.
    editor(w)->clear();
    QTest::qWait(50);
    QCOMPARE(save(w), QString("红色选项配置不能为空，请配置"));
    QCOMPARE(stored(), base);
}

void ConfigWindowTest::failed_encryption_is_a_failed_save() {
    manager_test::write_text("/usr/share/nqx/en.sh", "#!/bin/sh\nexit 1\n");
    Config w;
    select(w, 4);
    editor(w)->setPlainText("10.9.9.9");
    QCOMPARE(save(w), QString("保存失败"));
    QCOMPARE(stored(), base);
    QString title;
    answer(&w, "否", nullptr, &title);
    w.close();
    QTest::qWait(300);
    QCOMPARE(title, QString()); // nothing changed: no restart offered
}

void ConfigWindowTest::missing_copy_at_save_keeps_the_program() {
    // As the tool runs: the window over the hidden main window, the quit on the last window's
    // close switched on (as a prompt at opening leaves it). A prompt without parent would end
    // the program when closed; over the window, with the quit off, it does not.
    MainWindow main;
    main.show();
    main.cfg_button_clicked();
    auto* w = main.findChild<Config*>();
    QVERIFY(w);
    QApplication::setQuitOnLastWindowClosed(true);
    QVERIFY(QFile::remove(w->plain_copy_path()));
    QCOMPARE(save(*w), QString("保存失败"));
    QCOMPARE(manager_test::error_box_texts(w), QStringList{"配置文件不存在！！请检查后重试"});
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    for (QErrorMessage* box : w->findChildren<QErrorMessage*>()) {
        QVERIFY(box->isModal());
        box->close();
    }
    QTest::qWait(50);
    QVERIFY(w->isVisible());
    // The opening prompt keeps its quit: without parent, the quit on.
    QVERIFY(QFile::remove("/usr/share/nqx/vesk_config.en"));
    Config empty(&main);
    QVERIFY(QApplication::quitOnLastWindowClosed());
    QErrorMessage* opening = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QErrorMessage*>(top); box && !box->parentWidget()) {
            opening = box;
        }
    }
    QVERIFY(opening);
    QCOMPARE(opening->findChild<QTextEdit*>()->toPlainText(),
             QString("配置文件不存在！！请检查后重试"));
    opening->close();
    QApplication::setQuitOnLastWindowClosed(false);
}

void ConfigWindowTest::watch_asks_about_foreign_changes_only() {
    Config w;
    w.show();
    QSignalSpy taken(&w, &Config::file_synchronoused);
    // Item 1 edited back to its value (its display form differs from the line's); another
    // writer changes item 4, adds a line for item 12 and a switch line.
    select(w, 1);
    QTest::keyClicks(editor(w), "1");
    QTest::keyClick(editor(w), Qt::Key_Backspace);
    QTest::qWait(50);
    QString asked;
    answer(&w, "是", &asked);
    QElapsedTimer clock;
    clock.start();
    store(QString(base).replace("192.168.1.10", "192.168.1.11") + "PROCESS=sshd\nLOGIN=no\n");
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 8000);
    QVERIFY(clock.elapsed() < 4500);
    QCOMPARE(asked, QString("检测到配置文件已被网安平台修改，是否同步更新到编辑框？\n"
                            "注意：同步后可能会覆盖您正在做的设置"));
    QCOMPARE(taken.count(), 1); // item 4 only
    QCOMPARE(editor(w)->toPlainText(), QString("tcp,1.1.1.1,0\nudp,2.2.2.2,53"));
    select(w, 4);
    QCOMPARE(editor(w)->toPlainText(), QString("192.168.1.11"));
    select(w, 12);
    QCOMPARE(editor(w)->toPlainText(), QString());
    QVERIFY(!w.findChild<CCheckCombox*>("log_monitor")->itemData(2).toBool());

    // The window's own saves are not asked about, also when the stored bytes stay as they were.
    // (A question would be taken for the save's result box.)
    QCOMPARE(save(w), QString("保存成功"));
    QTest::qWait(3500);
    manager_test::write_text("/usr/share/nqx/en.sh", "#!/bin/sh\nexit 0\n");
    QCOMPARE(save(w), QString("保存成功"));
    QTest::qWait(3500);
    QString more;
    answer(&w, "否", &more);

    // The next foreign change is asked about; "否" is not asked again.
    store(base);
    QTRY_VERIFY_WITH_TIMEOUT(!more.isEmpty(), 8000);
    select(w, 4);
    QCOMPARE(editor(w)->toPlainText(), QString("192.168.1.11"));
    QString again;
    answer(&w, "否", &again);
    QTest::qWait(3500);
    QCOMPARE(again, QString());
    QVERIFY(!QApplication::activeModalWidget());
}

void ConfigWindowTest::agent_change_on_a_signed_set_command() {
    // The agent, its device at 127.0.0.2 and a certificate the agent trusts.
    store("[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\nSERPORT_TCP=10000\n"
          "TCP_INIT_FIRST=no\nIP_WHITELIST=tcp,1.1.1.1,0\nPORT_WHITELIST=22,ssh\n"
          "MONPATH=/tmp/\nCD_INTERVAL=60\nNET_INTERVAL=60\nPORT_INTERVAL=60\n"
          "PTHREAD_OFF=M_LOGIN;M_LOGFAIL;M_NET;M_PORT;M_USB;M_GET_UDP;M_IF;M_SERIAL;"
          "M_CDROM_EXIST;M_CDROM_CHANGE;M_FILE\n");
    QProcess peers;
    peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peers.start("bash", {"-c", R"sh(
        set -u
        B=$1
        mkdir -p /usr/share/nqx/certs /tmp/agentdir
        openssl genpkey -algorithm SM2 -out /run/dev.key 2>/dev/null
        openssl req -x509 -new -key /run/dev.key -sm3 -sigopt distid:1234567812345678 \
            -subj /CN=device -days 3650 -out /usr/share/nqx/certs/device.cer 2>/dev/null
        rm -f /run/sim.in; mkfifo /run/sim.in
        "$B/testing/device_sim/device_sim" --port 10000 127.0.0.2 <>/run/sim.in >/run/sim.out 2>&1 &
        sim=$!
        (cd /tmp/agentdir && exec "$B/agent/vesk-fenwatch" >/run/agent.out 2>&1) &
        agent=$!
        for i in $(seq 200); do grep -q accepted /run/sim.out && break; sleep 0.05; done
        echo ready
        read -r _
        frame=$("$B/testing/command_signer/command_signer" --key /run/dev.key --type 3 \
            --para 1 --id set-from-device1 --value $'tcp,5.5.5.5,0\nudp,6.6.6.6,53' | od -An -v -tx1 | tr -d ' \n')
        echo "send * $frame" >/run/sim.in
        for i in $(seq 200); do grep -q 'frame type=3 code=0' /run/sim.out && break; sleep 0.05; done
        grep -q 'frame type=3 code=0' /run/sim.out && echo applied || { echo failed; cat /run/sim.out; }
        read -r _
        kill $agent $sim
    )sh",
                         "peers", build_dir});
    QVERIFY(peers.waitForReadyRead(20000));
    QCOMPARE(peers.readLine(), QByteArray("ready\n"));

    Config w;
    w.show();
    QTest::qWait(200);
    select(w, 2);
    const QString ports = editor(w)->toPlainText();
    QString asked;
    answer(&w, "是", &asked);
    QElapsedTimer clock;
    clock.start();
    peers.write("go\n");
    QTRY_VERIFY_WITH_TIMEOUT(peers.canReadLine(), 15000);
    QCOMPARE(peers.readLine(), QByteArray("applied\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 8000);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    select(w, 1);
    QCOMPARE(editor(w)->toPlainText(), QString("tcp,5.5.5.5,0\nudp,6.6.6.6,53"));
    select(w, 2);
    QCOMPARE(editor(w)->toPlainText(), ports);
    // A save keeps the agent's value.
    QCOMPARE(save(w), QString("保存成功"));
    QVERIFY(lines_of(stored()).contains("IP_WHITELIST=tcp,5.5.5.5,0;udp,6.6.6.6,53"));
    peers.write("end\n");
    QVERIFY(peers.waitForFinished(10000));
}

void ConfigWindowTest::close_removes_the_copy_and_offers_restart_after_a_change() {
    {
        // No save: nothing asked, nothing restarted.
        Config w;
        w.show();
        QString title;
        answer(&w, "是", nullptr, &title);
        const QString copy = w.plain_copy_path();
        w.findChild<QPushButton*>("pushButton_3")->click();
        QTest::qWait(300);
        QCOMPARE(title, QString());
        QVERIFY(!QFile::exists(copy));
    }
    {
        // A save that left the copy as it was at opening: nothing asked.
        Config w;
        w.show();
        QCOMPARE(save(w), QString("保存成功"));
        QString title;
        answer(&w, "是", nullptr, &title);
        w.close();
        QTest::qWait(300);
        QCOMPARE(title, QString());
    }
    QVERIFY(!QFile::exists("/run/service_calls"));
    {
        // "重启" restarts through the service script at once.
        Config w;
        w.findChild<QPushButton*>("pushButton_2")->click();
        QCOMPARE(manager_test::read_text("/run/service_calls"), QString("restart\n"));
        QFile::remove("/run/service_calls");
    }
    {
        // A changed save: the restart question; "是" restarts through the service script.
        Config w;
        w.show();
        QSignalSpy closed(&w, &Config::cfg_close);
        select(w, 4);
        editor(w)->setPlainText("10.1.1.1");
        QTest::qWait(50);
        QCOMPARE(save(w), QString("保存成功"));
        QString title, text;
        answer(&w, "是", &text, &title);
        w.close();
        QCOMPARE(title, QString("重启"));
        QCOMPARE(text, QString("是否重启Vesk探针？\n注意：配置修改后需要重启探针才能生效"));
        QCOMPARE(closed.count(), 1);
        QCOMPARE(manager_test::read_text("/run/service_calls"), QString("restart\n"));
    }
}

// Run by its own CTest entry under Xvfb (platform xcb): the window as the tool opens it from the
// main window, with the main window's style sheet and Chinese text, photographed from the screen.
void ConfigWindowTest::screenshot_under_xvfb() {
    const QString shots = qEnvironmentVariable("MANAGER_SCREENSHOT_DIR");
    if (QGuiApplication::platformName() != "xcb" || shots.isEmpty()) {
        QSKIP("only under Xvfb, with MANAGER_SCREENSHOT_DIR set");
    }
    QVERIFY(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
    store(base + "PROCESS=sshd;xorg\nLOGIN=no\nSIGN_SM2=no\n" +
          QString("MONPATH=/home/用户/;/etc/\n"));
    QFont font = QApplication::font();
    font.setPointSize(12);
    QApplication::setFont(font);
    MainWindow main;
    main.show();
    main.cfg_button_clicked();
    auto* w = main.findChild<Config*>();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    select(*w, 5);
    QTest::qWait(1000);
    QDir().mkpath(shots);
    const QString png = shots + "/config_window.png";
    QCOMPARE(QProcess::execute("import", {"-window", "root", png}), 0);
    QVERIFY(QFileInfo(png).size() > 10000);
    QVERIFY(w->grab().save(shots + "/config_window_grab.png"));
    w->close();
}

// The agent's device lives on 127.0.0.2: a network namespace of the test's own, except for the
// screenshot, whose X server is reached on an abstract socket of the host's network namespace.
int main(int argc, char** argv) {
    const bool screenshot = qEnvironmentVariableIsSet("MANAGER_SCREENSHOT_DIR");
    if (::geteuid() == 0 && !screenshot && ::unshare(CLONE_NEWNET) != 0) {
        std::perror("manager test: private network namespace");
    }
    if (!::manager_test::enter_private_host()) {
        std::fprintf(stderr, "manager test: no private host; its cases skip\n");
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("windows"));
    ConfigWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "manager_config_window_test.moc"
