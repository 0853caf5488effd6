// The display and stored forms of item values.
#include "item_forms.h"

#include <QtTest>

class ItemFormsTest : public QObject {
    Q_OBJECT

private slots:
    void display_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");

        QTest::newRow("list: each ; a line") << 1 << "a;b;c"
                                             << "a\nb\nc";
        QTest::newRow("list: ; before a break taken with it") << 2 << "a;\nb;"
                                                              << "a\nb\n";
        QTest::newRow("list: breaks stay breaks") << 3 << "1\n100-1024"
                                                  << "1\n100-1024";
        QTest::newRow("address") << 4 << "10.0.0.1"
                                 << "10.0.0.1";
        QTest::newRow("devices: each / a line, ; stays")
            << 5 << "192.168.22.175;192.168.22.176/192.168.21.175"
            << "192.168.22.175;192.168.22.176\n192.168.21.175";
        QTest::newRow("devices: / with its break is one line break") << 5 << "a/\nb"
                                                                     << "a\nb";
        QTest::newRow("paths with Chinese characters")
            << 6 << QString::fromUtf8("/home/用户/;/etc/")
            << QString::fromUtf8("/home/用户/\n/etc/");
        QTest::newRow("single value as stored") << 7 << "8800"
                                                << "8800";
        QTest::newRow("single value: breaks and ; before them go") << 8 << "60;\n0\n"
                                                                   << "600";
        QTest::newRow("single value: a lone ; stays") << 11 << "99;99"
                                                      << "99;99";
        QTest::newRow("services") << 12 << "sshd;xorg"
                                  << "sshd\nxorg";
    }

    void display() {
        QFETCH(int, id);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(display_form(id, value), shown);
    }

    void edited_display_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");

        QTest::newRow("empty line dropped") << "sshd\n\nxorg"
                                            << "sshd\nxorg";
        QTest::newRow("runs of blanks and tabs") << " a  b\t\tc "
                                                 << "a\nb\nc\n";
        QTest::newRow("ideographic and no-break spaces")
            << QString::fromUtf8("\u3000a\u00a0b") << "a\nb";
        QTest::newRow("only breaks") << "\n\n"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void edited_display() {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QCOMPARE(edited_display_form(text), kept);
    }

    void stored_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");

        QTest::newRow("services, empty line between") << 12 << "sshd\n\nxorg"
                                                      << "sshd;xorg\n";
        QTest::newRow("; at a line's end joins once") << 1 << "a;\nb"
                                                      << "a;b\n";
        QTest::newRow("tab becomes a separator") << 2 << "22,sshd\t1024,x"
                                                 << "22,sshd;1024,x\n";
        QTest::newRow("devices joined by /") << 5 << "x;y\nz"
                                             << "x;y/z\n";
        QTest::newRow("leading and trailing white space goes")
            << 1 << QString::fromUtf8(" \u3000tcp,1.2.3.4,80 \n") << "tcp,1.2.3.4,80\n";
        QTest::newRow("single value") << 7 << "8800"
                                      << "8800\n";
        QTest::newRow("single value: runs collapsed, not joined") << 9 << "1  2"
                                                                  << "1\n2\n";
        QTest::newRow("emptied item stays empty") << 3 << ""
                                                  << "";
        QTest::newRow("white space alone") << 3 << "\n \n"
                                           << "\n";
    }

    void stored() {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QCOMPARE(stored_form(id, text), std::optional<QString>(stored));
    }

    void no_item_stores_nothing() {
        QCOMPARE(stored_form(-1, QStringLiteral("x")), std::nullopt);
        QCOMPARE(stored_form(13, QStringLiteral("x")), std::nullopt);
    }

    // Showing a loaded value and handing the shown text back (an edit that changed nothing)
    // stores the loaded value, closed by a line break.
    void shown_value_stores_back_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("value");

        QTest::newRow("devices") << 5 << "192.168.22.175;192.168.22.176/192.168.21.175";
        QTest::newRow("rules") << 1 << "tcp,192.168.1.1,655;tcp,192.168.1.1-192.168.2.2,0-3000";
        QTest::newRow("paths") << 6 << QString::fromUtf8("/etc/;/home/用户/");
        QTest::newRow("port") << 7 << "8800";
    }

    void shown_value_stores_back() {
        QFETCH(int, id);
        QFETCH(QString, value);
        const QString shown = display_form(id, value);
        QCOMPARE(stored_form(id, shown), std::optional<QString>(value + u'\n'));
        QCOMPARE(edited_display_form(shown), shown);
        QCOMPARE(stored_form_of_line_value(value), value + u'\n');
    }
};

QTEST_GUILESS_MAIN(ItemFormsTest)
#include "manager_item_forms_test.moc"
