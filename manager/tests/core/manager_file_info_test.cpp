// Reading item values and switch states out of the configuration lines.
#include "file_info.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// "id=value" per entry, ascending ids: a compact form that shows an empty entry as "4=".
QStringList describe(const QMap<int, QString>& items) {
    QStringList out;
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        out << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return out;
}

// One group per word, one digit per switch, 1 for ticked: "input:00 log:010 ...".
QString describe(const QMap<QString, QList<bool>>& states) {
    QStringList groups;
    for (const switch_group& group : switch_groups) {
        QString digits;
        for (bool ticked : states.value(group.name))
            digits += ticked ? u'1' : u'0';
        groups << group.name + u':' + digits;
    }
    return groups.join(u' ');
}

const QString initial_states =
    QStringLiteral("input:00 log:000 usb:0000 parallel:00 serial:00 cdrom:000 if:00 only_flag:011");

} // namespace

class FileInfoTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString write_plain_copy(const QByteArray& content) {
        const QString path = dir.filePath(QStringLiteral("plain_copy"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }

    // What the loader admits from such a copy, for the cases here: its non-empty lines.
    static QVector<QString> lines_of(const QByteArray& content) {
        QVector<QString> lines;
        for (const QByteArray& line : content.split('\n')) {
            if (!line.isEmpty())
                lines << QString::fromUtf8(line);
        }
        return lines;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void item_values_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("lines_after");

        QTest::newRow("one line per item")
            << QStringList{"SERVERIP=10.0.0.1", "PROCESS=sshd;xorg", "[SERVER]"}
            << QStringList{"4=10.0.0.1", "12=sshd;xorg"}
            << QStringList{"SERVERIP=10.0.0.1", "PROCESS=sshd;xorg", "[SERVER]\n"};
        QTest::newRow("the first line of a key wins")
            << QStringList{"SERVERIP=10.0.0.1", "SERVERIP=10.0.0.2"} << QStringList{"4=10.0.0.1"}
            << QStringList{"SERVERIP=10.0.0.1", "SERVERIP=10.0.0.2"};
        QTest::newRow("a value keeps its own equals signs")
            << QStringList{"PROCESS=a=b="} << QStringList{"12=a=b="} << QStringList{"PROCESS=a=b="};
        QTest::newRow("an empty value is an entry; a key without a line has none")
            << QStringList{"SERVERIP="} << QStringList{"4="} << QStringList{"SERVERIP="};
        QTest::newRow("a line naming item keys in its value belongs to no item")
            << QStringList{"PTHREAD_OFF=PROCESS_MSG;M_LOGIN", "PROCESS=sshd"}
            << QStringList{"12=sshd"}
            << QStringList{"PTHREAD_OFF=PROCESS_MSG;M_LOGIN\n", "PROCESS=sshd"};
        QTest::newRow("a key must be followed by the equals sign")
            << QStringList{"PROCESSES=x", "SERVERIP", "UDP_PORT=9999"} << QStringList{"11=9999"}
            << QStringList{"PROCESSES=x\n", "SERVERIP\n", "UDP_PORT=9999"};
        QTest::newRow("all twelve keys")
            << QStringList{"IP_WHITELIST=1",   "PORT_WHITELIST=2", "PORT_BLACKLIST=3",
                           "SERVERIP=4",       "SERADDR_TCP=5",    "MONPATH=6",
                           "SERPORT_TCP=7",    "CD_INTERVAL=8",    "NET_INTERVAL=9",
                           "PORT_INTERVAL=10", "UDP_PORT=11",      "PROCESS=12"}
            << QStringList{"1=1", "2=2", "3=3", "4=4",   "5=5",   "6=6",
                           "7=7", "8=8", "9=9", "10=10", "11=11", "12=12"}
            << QStringList{"IP_WHITELIST=1",   "PORT_WHITELIST=2", "PORT_BLACKLIST=3",
                           "SERVERIP=4",       "SERADDR_TCP=5",    "MONPATH=6",
                           "SERPORT_TCP=7",    "CD_INTERVAL=8",    "NET_INTERVAL=9",
                           "PORT_INTERVAL=10", "UDP_PORT=11",      "PROCESS=12"};
    }

    void item_values() {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, items);
        QFETCH(QStringList, lines_after);

        QVector<QString> cfg_lines(lines.cbegin(), lines.cend());
        QMap<int, QString> d_config;
        FileInfo().get_org_cfg(cfg_lines, d_config);
        QCOMPARE(describe(d_config), items);
        QCOMPARE(QStringList(cfg_lines.cbegin(), cfg_lines.cend()), lines_after);
    }

    void an_entry_present_before_stays() {
        QVector<QString> lines{QStringLiteral("SERVERIP=10.0.0.2"),
                               QStringLiteral("MONPATH=/etc/")};
        QMap<int, QString> items{{4, QStringLiteral("10.0.0.1")}};
        FileInfo().get_org_cfg(lines, items);
        QCOMPARE(describe(items), (QStringList{"4=10.0.0.1", "6=/etc/"}));
    }

    void switch_states_data() {
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QString>("states");

        const auto with = [](const char* groups) { return QString::fromLatin1(groups); };
        QTest::newRow("no switch lines")
            << QByteArray("[SERVER]\nSERVERIP=1.2.3.4\n") << initial_states;
        QTest::newRow("LOGIN=no ticks")
            << QByteArray("LOGIN=no\n")
            << with(
                   "input:00 log:010 usb:0000 parallel:00 serial:00 cdrom:000 if:00 only_flag:011");
        QTest::newRow("yes, NO and empty leave unticked")
            << QByteArray("LOGIN=yes\nLOGOUT=NO\nLOGFAIL=\n") << initial_states;
        // The tool looks for "no" anywhere, the agent takes only exactly "no" as off: the window
        // shows such a switch ticked (off) while the agent keeps it on.
        QTest::newRow("a value containing no ticks")
            << QByteArray("IF_DOWN=nothing\nECHO=yes no\n")
            << with(
                   "input:01 log:000 usb:0000 parallel:00 serial:00 cdrom:000 if:01 only_flag:011");
        QTest::newRow("only flags: yes unticks, no and absent stay ticked")
            << QByteArray("BASELINE_ONLY_FLAG=yes\nOTHER_ONLY_FLAG=no\n")
            << with(
                   "input:00 log:000 usb:0000 parallel:00 serial:00 cdrom:000 if:00 only_flag:001");
        QTest::newRow("only flags: any value containing yes unticks")
            << QByteArray("OTHER_ONLY_FLAG=noyes\n")
            << with(
                   "input:00 log:000 usb:0000 parallel:00 serial:00 cdrom:000 if:00 only_flag:010");
        QTest::newRow("ONLY_FLAG_REPEAT=no ticks the first only flag")
            << QByteArray("ONLY_FLAG_REPEAT=no\n")
            << with(
                   "input:00 log:000 usb:0000 parallel:00 serial:00 cdrom:000 if:00 only_flag:111");
        QTest::newRow("ONLY_FLAG_REPEAT=yes stays unticked")
            << QByteArray("ONLY_FLAG_REPEAT=yes\n") << initial_states;
        QTest::newRow("another key naming switches changes nothing")
            << QByteArray("PTHREAD_OFF=M_LOGIN;LOGIN=no\nSIGN_SM2=no\n") << initial_states;
        QTest::newRow("every group")
            << QByteArray("INPUT=no\nLOGFAIL=no\nONLY_STORAGE_ALARM=no\nPARALLEL_FREE=no\n"
                          "SERIAL_OCCUPY=no\nCD_EXIST=no\nIF_UP=no\n")
            << with(
                   "input:10 log:100 usb:0001 parallel:01 serial:10 cdrom:001 if:10 only_flag:011");
        QTest::newRow("the first line of a switch in the copy counts")
            << QByteArray("CD_LOAD=no\nCD_LOAD=yes\nCD_UNLOAD=yes\nCD_UNLOAD=no\n")
            << with(
                   "input:00 log:000 usb:0000 parallel:00 serial:00 cdrom:100 if:00 only_flag:011");
    }

    void switch_states() {
        QFETCH(QByteArray, copy);
        QFETCH(QString, states);

        const QString path = write_plain_copy(copy);
        QVector<QString> lines = lines_of(copy);
        QMap<QString, QList<bool>> switch_states;
        FileInfo().get_switch_orgsta(lines, switch_states, path);
        QCOMPARE(describe(switch_states), states);
        QCOMPARE(switch_states.size(), 8);
    }

    void an_unreadable_copy_leaves_the_initial_states() {
        QVector<QString> lines{QStringLiteral("LOGIN=no"),
                               QStringLiteral("BASELINE_ONLY_FLAG=yes")};
        QMap<QString, QList<bool>> states{{QStringLiteral("log"), {true, true, true}},
                                          {QStringLiteral("other"), {true}}};
        FileInfo().get_switch_orgsta(lines, states, dir.filePath(QStringLiteral("missing")));
        QCOMPARE(describe(states), initial_states);
        QCOMPARE(states.value(QStringLiteral("other")), QList<bool>{true}); // not ours: kept
    }

    void dst_line_data() {
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        QTest::newRow("value with its line break") << QByteArray("[SERVER]\nLOGIN=no\n") << "LOGIN"
                                                   << "no\n";
        QTest::newRow("last line without a break") << QByteArray("LOGIN=no") << "LOGIN"
                                                   << "no";
        QTest::newRow("first line wins") << QByteArray("A=1\nA=2\n") << "A"
                                         << "1\n";
        QTest::newRow("key at the start only") << QByteArray(" A=1\nXA=2\n") << "A"
                                               << "";
        QTest::newRow("key followed by the separator") << QByteArray("AB=1\nA=2\n") << "A"
                                                       << "2\n";
        QTest::newRow("after the first separator") << QByteArray("A==x=\n") << "A"
                                                   << "=x=\n";
        QTest::newRow("CR LF read as one break") << QByteArray("A=1\r\n") << "A"
                                                 << "1\n";
        QTest::newRow("cut at the first NUL") << QByteArray("A=ye\0no\n", 8) << "A"
                                              << "ye";
        QTest::newRow("one byte per character")
            << QByteArray("A=\xe4\xb8\xad\n") << "A" << QString::fromLatin1("\xe4\xb8\xad\n");
        QTest::newRow("no such key") << QByteArray("B=1\n") << "A"
                                     << "";
    }

    void dst_line() {
        QFETCH(QByteArray, copy);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCOMPARE(get_dst_line(write_plain_copy(copy), key, '='), value);
    }

    void dst_line_of_a_missing_or_unreadable_file() {
        QCOMPARE(get_dst_line(dir.filePath(QStringLiteral("missing")), QStringLiteral("A"), '='),
                 QString());
        QCOMPARE(get_dst_line(dir.path(), QStringLiteral("A"), '='), QString()); // a directory
    }
};

QTEST_GUILESS_MAIN(FileInfoTest)
#include "manager_file_info_test.moc"
