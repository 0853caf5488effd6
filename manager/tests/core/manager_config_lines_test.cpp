// The window's line rules that need no window: admission, switch lines, the write-back, the
// sync's item lines and differences, and the md5 sums against the md5sum command.
#include "config_lines.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class ConfigLinesTest : public QObject {
    Q_OBJECT

private slots:
    void first_line_of_each_prefix_is_admitted() {
        int counts[48] = {};
        QVector<QString> lines;
        admit_lines({"[SERVER]", "SERVERIP=1.1.1.1", "", "SERVERIP=2.2.2.2", " LOGIN=no",
                     "login=no", "OOB_TIMEOUT_TIMES=20", "FOO=1", "LOGIN=no"},
                    lines, counts);
        QCOMPARE(lines, (QVector<QString>{"[SERVER]", "SERVERIP=1.1.1.1", "LOGIN=no"}));
    }

    void switch_line_replaced_whole_or_appended() {
        QVector<QString> lines{"PTHREAD_OFF=M_LOGIN\n", "TIME_CHECK=nothing\n"};
        set_switch_line(lines, "TIME_CHECK", false);
        set_switch_line(lines, "LOGIN", true);
        QCOMPARE(lines,
                 (QVector<QString>{"PTHREAD_OFF=M_LOGIN\n", "TIME_CHECK=yes\n", "LOGIN=no\n"}));
    }

    void rewrite_puts_items_in_their_lines_and_appends_the_others() {
        QVector<QString> lines{"[SERVER]\n", "PTHREAD_OFF=PROCESS_MSG\n", "PROCESS=a",
                               "LOGIN=yes\n"};
        const QString text = rewrite_lines(lines, {{12, "sshd;xorg\n"}, {4, "10.0.0.1\n"}});
        QCOMPARE(text, QString("[SERVER]\nPTHREAD_OFF=PROCESS_MSG\nPROCESS=sshd;xorg\n"
                               "SERVERIP=10.0.0.1\n"));
        QCOMPARE(lines.size(), 3);
    }

    void sync_reads_item_lines_and_takes_only_differences() {
        QBuffer copy;
        copy.setData("[SERVER]\nSERVERIP=1\n\nLOGIN=no\nPTHREAD_OFF=PROCESS_MSG\n");
        QVERIFY(copy.open(QIODevice::ReadOnly | QIODevice::Text));
        QVector<QString> lines;
        get_base_config(copy, lines);
        QCOMPARE(lines, (QVector<QString>{"SERVERIP=1", "PTHREAD_OFF=PROCESS_MSG"}));
        QMap<int, QString> held{{1, "a\n"}, {2, "b\n"}, {3, "c\n"}};
        QMap<int, QString> fresh{{1, "a\n"}, {2, "x\n"}, {4, "d\n"}};
        QCOMPARE(get_diff_of_map(held, fresh), (QMap<int, QString>{{2, "x\n"}}));
    }

    void sums_equal_md5sum_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("configuration") << QByteArray("[SERVER]\nSERVERIP=1.2.3.4\n");
        QTest::newRow("UTF-8") << QString("MONPATH=/home/用户/\n").toUtf8();
        QByteArray big(1 << 20, '\0');
        for (int i = 0; i < big.size(); ++i) {
            big[i] = static_cast<char>(i * 7 + i / 251);
        }
        QTest::newRow("a megabyte of bytes") << big;
    }

    void sums_equal_md5sum() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QProcess md5sum;
        md5sum.start("md5sum", {"-b", path});
        QVERIFY(md5sum.waitForFinished());
        QCOMPARE(md5_of_file(path), QString::fromLatin1(md5sum.readAllStandardOutput().left(32)));
        QCOMPARE(md5_of_file(dir.filePath("missing")), QString());
    }
};

QTEST_GUILESS_MAIN(ConfigLinesTest)
#include "manager_config_lines_test.moc"
