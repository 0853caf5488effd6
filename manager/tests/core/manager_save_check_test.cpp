// The checks a save runs on the item values: required items, defaults, and the syntax of each.
#include "save_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// "type=text" per offending text, types ascending, texts in the order found.
QStringList describe(const item_errors& errors) {
    QStringList out;
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        for (const QString& text : it.value())
            out << QStringLiteral("%1=%2").arg(it.key()).arg(text);
    }
    return out;
}

// The errors the format check records for one item given in stored form without its break.
QStringList format_errors(int id, const QString& value) {
    save_errors errors;
    check_saveinfo_format({{id, value + u'\n'}}, errors);
    if (!errors.isEmpty() && !errors.contains(id))
        return {QStringLiteral("errors filed under another item")};
    return describe(errors.value(id));
}

using value_map = QMap<int, QString>;

// Item ids.
constexpr int ip_whitelist = 1, port_whitelist = 2, port_blacklist = 3, serverip = 4, seraddr = 5,
              monpath = 6, serport = 7, cd_interval = 8, net_interval = 9, port_interval = 10,
              udp_port = 11, process = 12;

} // namespace

class SaveCheckTest : public QObject {
    Q_OBJECT

    QTemporaryDir tree;

    // {dir} in a value stands for the temporary tree.
    QString in_tree(QString value) const {
        return value.replace(QStringLiteral("{dir}"), tree.path());
    }

private slots:
    void initTestCase() {
        QVERIFY(tree.isValid());
        const QDir dir(tree.path());
        QVERIFY(dir.mkdir(QStringLiteral("folder")));
        QVERIFY(dir.mkdir(QString::fromUtf8("目录")));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder")),
                            dir.filePath(QStringLiteral("link_to_folder"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("file")),
                            dir.filePath(QStringLiteral("link_to_file"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")),
                            dir.filePath(QStringLiteral("dangling"))));
    }

    void required_and_defaults_data() {
        QTest::addColumn<value_map>("values");
        QTest::addColumn<QVector<int>>("missing");
        QTest::addColumn<value_map>("after");

        QTest::newRow("an address of only a break is missing")
            << value_map{{serverip, "\n"}} << QVector<int>{serverip} << value_map{{serverip, "\n"}};
        QTest::newRow("required items, ascending")
            << value_map{{port_interval, ""}, {serverip, ""},     {cd_interval, "\n"},
                         {seraddr, "\n"},     {net_interval, ""}, {process, "sshd\n"}}
            << QVector<int>{serverip, seraddr, cd_interval, net_interval, port_interval}
            << value_map{{port_interval, ""}, {serverip, ""},     {cd_interval, "\n"},
                         {seraddr, "\n"},     {net_interval, ""}, {process, "sshd\n"}};
        QTest::newRow("the device port defaults to 8800")
            << value_map{{serport, "\n"}, {udp_port, ""}} << QVector<int>{}
            << value_map{{serport, "8800\n"}, {udp_port, "\n"}};
        QTest::newRow("an emptied optional item gets a break")
            << value_map{{ip_whitelist, ""}, {port_whitelist, ""}, {port_blacklist, ""},
                         {monpath, ""},      {process, ""},        {serport, ""}}
            << QVector<int>{}
            << value_map{{ip_whitelist, "\n"}, {port_whitelist, "\n"}, {port_blacklist, "\n"},
                         {monpath, "\n"},      {process, "\n"},        {serport, "8800\n"}};
        QTest::newRow("intervals are not examined")
            << value_map{{cd_interval, "abc\n"}} << QVector<int>{}
            << value_map{{cd_interval, "abc\n"}};
        QTest::newRow("an item without an entry is not examined")
            << value_map{} << QVector<int>{} << value_map{};
    }

    void required_and_defaults() {
        QFETCH(value_map, values);
        QFETCH(QVector<int>, missing);
        QFETCH(value_map, after);
        QCOMPARE(check_saveinfo(values), missing);
        QCOMPARE(values, after);
        save_errors errors;
        check_saveinfo_format(values, errors);
        QVERIFY2(errors.isEmpty(), "values that passed or got defaults are well formed");
    }

    void format_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("errors");

        const QStringList none;
        QTest::newRow("rule with ranges")
            << ip_whitelist << "tcp,192.168.1.1-192.168.2.2,0-3000" << none;
        QTest::newRow("address range downwards") << ip_whitelist << "tcp,192.168.2.2-192.168.1.1,80"
                                                 << QStringList{"1=192.168.2.2-192.168.1.1"};
        QTest::newRow("rule of four parts")
            << ip_whitelist << "tcp,192.168.1.1,80,90" << QStringList{"8=tcp,192.168.1.1,80,90"};
        QTest::newRow("address part over 255")
            << ip_whitelist << "udp,1.2.3.256,80" << QStringList{"0=1.2.3.256"};
        QTest::newRow("protocol not examined") << ip_whitelist << "xyz,1.2.3.4,80" << none;
        QTest::newRow("range downwards in the first part")
            << ip_whitelist << "tcp,10.0.0.1-9.0.0.1,80" << QStringList{"1=10.0.0.1-9.0.0.1"};
        QTest::newRow("unsigned comparison") << ip_whitelist << "tcp,128.0.0.1-127.255.255.255,80"
                                             << QStringList{"1=128.0.0.1-127.255.255.255"};
        QTest::newRow("leading zeros are decimal, not octal")
            << ip_whitelist << "tcp,10.0.0.010-10.0.0.9,80" << QStringList{"1=10.0.0.010-10.0.0.9"};
        QTest::newRow("08 is eight") << ip_whitelist << "tcp,10.0.0.08-10.0.0.9,80" << none;
        QTest::newRow("port range downwards in a rule")
            << ip_whitelist << "tcp,1.2.3.4,3000-0" << QStringList{"3=3000-0"};
        QTest::newRow("bad address and bad port in one rule")
            << ip_whitelist << "tcp,1.2.3.256-1.2.3.4,80-x" << QStringList{"0=1.2.3.256", "2=x"};
        QTest::newRow("range of three parts shares the parts list")
            << ip_whitelist << "tcp,1.1.1.1-2.2.2.2-3.3.3.3,1-2-3;a,b"
            << QStringList{"8=1.1.1.1-2.2.2.2-3.3.3.3", "8=1-2-3", "8=a,b"};
        QTest::newRow("empty rule after a final ;")
            << ip_whitelist << "tcp,1.2.3.4,80;" << QStringList{"8="};

        QTest::newRow("services and a range")
            << port_whitelist << "22,sshd;1024,x;1024-65535" << none;
        QTest::newRow("empty service name") << port_whitelist << "22," << none;
        QTest::newRow("port over 65535") << port_whitelist << "65536,x" << QStringList{"2=65536"};
        QTest::newRow("range before the comma")
            << port_whitelist << "1-2,x" << QStringList{"2=1-2"};
        QTest::newRow("three parts") << port_whitelist << "22,ssh,x" << QStringList{"8=22,ssh,x"};
        QTest::newRow("bare range downwards")
            << port_whitelist << "90-80" << QStringList{"3=90-80"};

        QTest::newRow("ports and ranges") << port_blacklist << "1;100-1024;1500" << none;
        QTest::newRow("range downwards")
            << port_blacklist << "1024-100" << QStringList{"3=1024-100"};
        QTest::newRow("equal ends") << port_blacklist << "80-80" << none;
        QTest::newRow("three ends") << port_blacklist << "1-2-3" << QStringList{"8=1-2-3"};
        QTest::newRow("empty entry after ;") << port_blacklist << "80;" << QStringList{"2="};
        QTest::newRow("eleven nines")
            << port_blacklist << "99999999999" << QStringList{"2=99999999999"};
        QTest::newRow("eleven nines as a range end")
            << port_blacklist << "1-99999999999" << QStringList{"2=99999999999"};
        QTest::newRow("leading zeros")
            << port_blacklist << "0000080;00000000065535-000065535" << none;
        QTest::newRow("leading zeros over the limit")
            << port_blacklist << "000065536" << QStringList{"2=000065536"};
        QTest::newRow("sign or blank in a list port")
            << port_blacklist << "+80; 80" << QStringList{"2=+80", "2= 80"};
        QTest::newRow("bad ports accumulate in order")
            << port_blacklist << "x;1-y;70000" << QStringList{"2=x", "2=y", "2=70000"};

        QTest::newRow("zero-padded address") << serverip << "001.002.003.004" << none;
        QTest::newRow("three parts") << serverip << "1.2.3" << QStringList{"0=1.2.3"};
        QTest::newRow("five parts") << serverip << "1.2.3.4.5" << QStringList{"0=1.2.3.4.5"};
        QTest::newRow("four digits") << serverip << "1.2.3.0004" << QStringList{"0=1.2.3.0004"};

        QTest::newRow("two devices, one with two addresses")
            << seraddr << "192.168.22.175;192.168.22.176/192.168.21.175" << none;
        QTest::newRow("three addresses of one device")
            << seraddr << "1.1.1.1;2.2.2.2;3.3.3.3" << QStringList{"8=1.1.1.1;2.2.2.2;3.3.3.3"};
        QTest::newRow("final /") << seraddr << "1.2.3.4/" << QStringList{"0="};
        QTest::newRow("bad second address") << seraddr << "1.2.3.4;x" << QStringList{"0=x"};

        QTest::newRow("highest port") << serport << "65535" << none;
        QTest::newRow("port over the limit") << serport << "65536" << QStringList{"2=65536"};
        QTest::newRow("letters") << serport << "abc" << QStringList{"2=abc"};
        QTest::newRow("eleven nines as the port")
            << serport << "99999999999" << QStringList{"2=99999999999"};
        QTest::newRow("sign, blanks and zeros") << serport << " +00080 " << none;
        QTest::newRow("sign alone") << serport << "+" << QStringList{"2=+"};
        QTest::newRow("digits of another script")
            << serport << QString::fromUtf8("٨٠") << QStringList{QString::fromUtf8("2=٨٠")};
        QTest::newRow("port zero") << udp_port << "0" << none;
        QTest::newRow("negative port") << udp_port << "-1" << QStringList{"2=-1"};

        QTest::newRow("intervals not examined") << cd_interval << "abc" << none;
        QTest::newRow("services not examined") << process << "sshd;;" << none;

        // A break inside a value would become a line, and a key, of its own in the file.
        QTest::newRow("break in an interval")
            << cd_interval << "30\nSIGN_SM2=no" << QStringList{"8=30\nSIGN_SM2=no"};
        QTest::newRow("break in a port") << serport << "80\n90" << QStringList{"8=80\n90"};
        QTest::newRow("break in the services")
            << process << "sshd\nTIME_CHECK=no" << QStringList{"8=sshd\nTIME_CHECK=no"};
        QTest::newRow("carriage return") << net_interval << "30\rX=1" << QStringList{"8=30\rX=1"};
        QTest::newRow("one final break only is the closing one") << port_interval << "30\n"
                                                                 << QStringList{"8=30\n"};
    }

    void format() {
        QFETCH(int, id);
        QFETCH(QString, value);
        QFETCH(QStringList, errors);
        QCOMPARE(format_errors(id, value), errors);
    }

    void watched_paths_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("errors");

        const QStringList none;
        QTest::newRow("directories with / and the root") << "/etc/;/;//;{dir}/folder/" << none;
        QTest::newRow("a file without /") << "/etc/passwd;{dir}/file" << none;
        QTest::newRow("a directory without /") << "/etc" << QStringList{"6=/etc"};
        QTest::newRow("a file with /")
            << "/etc/passwd/;{dir}/file/" << QStringList{"5=/etc/passwd/", "5={dir}/file/"};
        QTest::newRow("relative path") << "etc/" << QStringList{"4=etc/"};
        QTest::newRow("missing path")
            << "{dir}/missing;{dir}/missing/" << QStringList{"7={dir}/missing", "7={dir}/missing/"};
        QTest::newRow("links are followed")
            << "{dir}/link_to_folder/;{dir}/link_to_file;{dir}/link_to_folder;{dir}/link_to_file/"
            << QStringList{"5={dir}/link_to_file/", "6={dir}/link_to_folder"};
        QTest::newRow("dangling link") << "{dir}/dangling" << QStringList{"7={dir}/dangling"};
        QTest::newRow("empty entry") << "{dir}/file;;{dir}/folder/" << QStringList{"4="};
        QTest::newRow("Chinese directory name") << QString::fromUtf8("{dir}/目录/") << none;
    }

    void watched_paths() {
        QFETCH(QString, value);
        QFETCH(QStringList, errors);
        QStringList expected;
        for (const QString& error : errors)
            expected << in_tree(error);
        QCOMPARE(format_errors(monpath, in_tree(value)), expected);
        item_errors direct;
        QCOMPARE(is_right_monpath(in_tree(value), direct), errors.isEmpty());
    }

    void an_empty_value_is_never_a_format_error() {
        save_errors errors;
        check_saveinfo_format({{serverip, ""}, {seraddr, "\n"}, {monpath, "\n"}, {serport, ""}},
                              errors);
        QVERIFY(errors.isEmpty());
    }

    void only_faulty_items_get_entries() {
        save_errors errors;
        check_saveinfo_format({{ip_whitelist, "tcp,1.2.3.4,80\n"},
                               {port_blacklist, "x;70000\n"},
                               {serverip, "1.2.3\n"}},
                              errors);
        QCOMPARE(errors.keys(), (QList<int>{port_blacklist, serverip}));
    }

    void the_check_of_a_list_sets_the_entry_of_a_type_to_its_list() {
        QList<QString> format, parts, order;
        item_errors errors{{2, {QStringLiteral("from before")}}};
        format << QStringLiteral("earlier");
        check_port_of_saveinfo(QStringLiteral("x"), format, parts, order, errors);
        QCOMPARE(errors.value(2), (QList<QString>{"earlier", "x"}));
        check_ip_of_saveinfo(QStringLiteral("2.0.0.0-1.0.0.0"), format, parts, order, errors);
        QCOMPARE(errors.value(1), QList<QString>{"2.0.0.0-1.0.0.0"});
    }

    void address_to_number_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("number");

        QTest::newRow("zero") << "0.0.0.0" << 0u;
        QTest::newRow("highest") << "255.255.255.255" << 0xffffffffu;
        QTest::newRow("order of parts") << "1.2.3.4" << 0x01020304u;
        QTest::newRow("decimal with leading zeros") << "010.0.0.010" << 0x0a00000au;
        QTest::newRow("not four parts") << "1.2.3" << 0u;
    }

    void address_to_number() {
        QFETCH(QString, text);
        QFETCH(quint32, number);
        QCOMPARE(IPV4StringToInteger(text), number);
    }

    void detail_text() {
        save_errors errors;
        check_saveinfo_format({{port_blacklist, "x;70000\n"}}, errors);
        QCOMPARE(err_detail_text(errors), err_msg[2] + QStringLiteral("x    70000    \n"));

        errors.clear();
        check_saveinfo_format(
            {{serverip, "1.2.3\n"}, {ip_whitelist, "tcp,9.0.0.0-8.0.0.0,80;tcp,1.2.3.256,80\n"}},
            errors);
        QCOMPARE(err_detail_text(errors), err_msg[0] + QStringLiteral("1.2.3.256    \n") +
                                              err_msg[1] + QStringLiteral("9.0.0.0-8.0.0.0    \n") +
                                              err_msg[0] + QStringLiteral("1.2.3    \n"));
        QCOMPARE(err_texts_of_item(errors, ip_whitelist),
                 (QList<QString>{"1.2.3.256", "9.0.0.0-8.0.0.0"}));
        QCOMPARE(err_texts_of_item(errors, port_blacklist), QList<QString>{});
    }
};

QTEST_GUILESS_MAIN(SaveCheckTest)
#include "manager_save_check_test.moc"
