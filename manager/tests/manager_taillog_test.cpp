// The follow window against a writer that appends, cuts and renames the agent's log, and the
// switch description.
#include "dbg.h"
#include "manager_paths.h"
#include "manager_test.h"
#include "taillog.h"

#include <QPointer>

namespace {

const QString log_path = manager_paths::agent_log;

void writer(const QStringList& arguments) {
    QCOMPARE(QProcess::execute("python3", QStringList{MANAGER_TEST_DIR "/log_writer.py", log_path} +
                                              arguments),
             0);
}

QStringList numbered(const QString& prefix, int from, int to) {
    QStringList lines;
    for (int n = from; n < to; ++n)
        lines << prefix + " " + QString::number(n);
    return lines;
}

} // namespace

class TaillogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shows_only_lines_written_after_opening();
    void no_line_lost_while_a_writer_streams();
    void cut_log_is_read_again_from_its_start_data();
    void cut_log_is_read_again_from_its_start();
    void renamed_log_is_still_the_one_followed();
    void partial_last_line_is_two_paragraphs();
    void clear_empties_the_view_and_following_goes_on();
    void lines_are_plain_text();
    void missing_log_shows_the_error_and_closes();
    void switch_description_shows_the_compiled_in_text();

private:
    taillog* open_follow_window();
    QString shown() const { return follow->findChild<QTextEdit*>("textEdit")->toPlainText(); }

    Dbg* dbg = nullptr;
    QPointer<taillog> follow;
};

void TaillogTest::init() {
    SKIP_UNLESS_PRIVATE_HOST();
    QProcess::execute("bash", {"-c", "rm -rf /var/log/*"});
    writer({"append", "before", "3"});
    dbg = new Dbg;
}

void TaillogTest::cleanup() {
    delete dbg;
}

taillog* TaillogTest::open_follow_window() {
    dbg->findChild<QPushButton*>("pushButton")->click();
    follow = dbg->findChild<taillog*>();
    if (follow && follow->isVisible() && !QTest::qWaitForWindowExposed(follow))
        qWarning("follow window not exposed");
    return follow;
}

void TaillogTest::shows_only_lines_written_after_opening() {
    QVERIFY(open_follow_window());
    QCOMPARE(follow->windowTitle(), QString("追踪日志"));
    QCOMPARE(follow->findChild<QPushButton*>("pushButton")->text(), QString("清空"));
    writer({"append", "after", "2"});
    QTRY_COMPARE(shown(), numbered("after", 0, 2).join('\n'));
}

// Lines that arrive while a tick reads are read by the next tick, never skipped: ticks every
// millisecond while a writer appends as fast as it can, so many ticks end while lines arrive.
// A line caught in the middle of its write is shown as two paragraphs, so the text is compared
// without paragraph breaks.
void TaillogTest::no_line_lost_while_a_writer_streams() {
    QVERIFY(open_follow_window());
    QProcess stream;
    stream.start("python3",
                 {MANAGER_TEST_DIR "/log_writer.py", log_path, "stream", "line", "100000"});
    QVERIFY(stream.waitForStarted());
    while (!stream.waitForFinished(1))
        follow->show_log_info();
    QCOMPARE(stream.exitCode(), 0);
    follow->show_log_info();
    QCOMPARE(shown().remove('\n'), numbered("line", 0, 100000).join(""));
}

void TaillogTest::cut_log_is_read_again_from_its_start_data() {
    QTest::addColumn<int>("after_cut");
    QTest::newRow("emptied, nothing written yet") << 0;
    QTest::newRow("cut and written again before the next tick") << 2;
}

void TaillogTest::cut_log_is_read_again_from_its_start() {
    QFETCH(int, after_cut);
    QVERIFY(open_follow_window());
    writer({"append", "old", "5"});
    QTRY_COMPARE(shown(), numbered("old", 0, 5).join('\n'));
    follow->findChild<QPushButton*>("pushButton")->click();
    writer({"truncate"});
    if (after_cut > 0)
        writer({"append", "new", QString::number(after_cut)});
    follow->show_log_info();
    QCOMPARE(shown(), numbered("new", 0, after_cut).join('\n'));
    writer({"append", "later", "1"});
    QTRY_COMPARE(shown(), (numbered("new", 0, after_cut) + QStringList{"later 0"}).join('\n'));
}

// Renamed away and made anew: the window goes on with the file it opened.
void TaillogTest::renamed_log_is_still_the_one_followed() {
    QVERIFY(open_follow_window());
    writer({"rotate"});
    writer({"append", "in the new file", "2"});
    QTest::qWait(700);
    QCOMPARE(shown(), QString());
    QCOMPARE(QProcess::execute("bash", {"-c", "echo 'in the renamed file' >> " + log_path + ".1"}),
             0);
    QTRY_COMPARE(shown(), QString("in the renamed file"));
}

void TaillogTest::partial_last_line_is_two_paragraphs() {
    QVERIFY(open_follow_window());
    writer({"partial", "2026-01-01 10:00:01 INFO half"});
    follow->show_log_info();
    writer({"partial", " and the rest\n"});
    follow->show_log_info();
    QCOMPARE(shown(), QString("2026-01-01 10:00:01 INFO half\n and the rest"));
}

void TaillogTest::clear_empties_the_view_and_following_goes_on() {
    QVERIFY(open_follow_window());
    writer({"append", "first", "2"});
    QTRY_COMPARE(shown(), numbered("first", 0, 2).join('\n'));
    follow->findChild<QPushButton*>("pushButton")->click();
    QCOMPARE(shown(), QString());
    writer({"append", "second", "1"});
    QTRY_COMPARE(shown(), QString("second 0"));
}

void TaillogTest::lines_are_plain_text() {
    QVERIFY(open_follow_window());
    const QString line = "user typed <b>bold</b> <img src=\"/etc/passwd\"> &amp;";
    QCOMPARE(QProcess::execute("bash", {"-c", "printf '%s\\n\\n' '" + line + "' >> " + log_path}),
             0);
    QTRY_COMPARE(shown(), line + "\n");
}

void TaillogTest::missing_log_shows_the_error_and_closes() {
    QFile::remove(log_path);
    QVERIFY(open_follow_window());
    QVERIFY(!follow->isVisible());
    QCOMPARE(manager_test::error_box_texts(follow),
             QStringList{"文件/var/log/vesk_nqx.log不存在！！请检查后重试"});
    for (QErrorMessage* box : follow->findChildren<QErrorMessage*>())
        box->close();
}

void TaillogTest::switch_description_shows_the_compiled_in_text() {
    taillog description(dbg);
    description.show();
    description.do_switch_description();
    QFile source(MANAGER_TEST_DIR "/../resources/switch_info.txt");
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(description.findChild<QTextEdit*>("textEdit")->toPlainText(),
             QString::fromUtf8(source.readAll()));
    QCOMPARE(description.windowTitle(), QString("Vesk探针开关说明"));
    auto* button = description.findChild<QPushButton*>("pushButton");
    QCOMPARE(button->text(), QString("确定"));
    button->click();
    QVERIFY(!description.isVisible());
}

MANAGER_TEST_MAIN(TaillogTest, true)
#include "manager_taillog_test.moc"
