// The item conversions and the address pattern, written for QRegularExpression, against the
// earlier toolkit's QRegExp with the expressions as first written: on the documented cases and on
// random texts, the results must be the same.
#include "item_forms.h"
#include "save_check.h"

#include <QRandomGenerator>
#include <QRegExp>
#include <QtTest>

namespace {

// The conversions as first written with QRegExp (longest match among alternatives).
QString reference_display_form(int id, QString value) {
    if ((id >= 1 && id <= 4) || id == 6 || id == 12)
        return value =
                   QRegExp(QStringLiteral("(\n)|(;\n)|(;)")).replaceIn(value, QStringLiteral("\n"));
    if (id == 5)
        return value = QRegExp(QStringLiteral("(/)|(/\n)")).replaceIn(value, QStringLiteral("\n"));
    return value = QRegExp(QStringLiteral("(\n)|(;\n)")).replaceIn(value, QString());
}

QString reference_edited_display_form(QString text) {
    text = QRegExp(QStringLiteral("\\s{1,}")).replaceIn(text, QStringLiteral("\n"));
    if (text.startsWith(u'\n'))
        text.remove(0, 1);
    return text;
}

std::optional<QString> reference_stored_form(int id, QString text) {
    if (static_cast<unsigned>(id) > 12)
        return std::nullopt;
    if (!text.isEmpty()) {
        text = QRegExp(QStringLiteral("\\s{1,}")).replaceIn(text, QStringLiteral("\n"));
        if (text.endsWith(u'\n'))
            text.chop(1);
        if (text.startsWith(u'\n'))
            text.remove(0, 1);
        if ((id >= 1 && id <= 6) || id == 12)
            text = QRegExp(QStringLiteral("(\n)|(;\n)"))
                       .replaceIn(text, id == 5 ? QStringLiteral("/") : QStringLiteral(";"));
        text.append(u'\n');
    }
    return text;
}

bool reference_ip_format(const QString& text) {
    QRegExp ipv4(QStringLiteral("\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
                                "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b"));
    return ipv4.exactMatch(text);
}

// Every kind of white space the editor can hold, and characters that are not white space.
const QString spaces = QString::fromUtf8(" \t\n\r\v\f\u00a0\u3000\u2028\u2029\u1680\u2000\u200a"
                                         "\u202f\u205f\u0085");
const QString not_spaces = QString::fromUtf8("a;/,.-1\u200b\ufeff\u4e2d\u180e");

QString random_text(QRandomGenerator& random, const QString& alphabet, int max_length) {
    QString text;
    const int length = random.bounded(max_length + 1);
    for (int i = 0; i < length; ++i)
        text += alphabet.at(random.bounded(alphabet.size()));
    return text;
}

// Dotted texts near the pattern's edges: one to five parts of zero to four digits.
QString random_dotted(QRandomGenerator& random) {
    static const QString edges[] = {"0",   "00",  "000", "1",    "01",  "001", "9",   "09",  "10",
                                    "99",  "099", "100", "199",  "200", "249", "250", "255", "256",
                                    "260", "300", "999", "0255", "",    "a",   " 1"};
    QStringList parts;
    const int count = 1 + random.bounded(5);
    for (int i = 0; i < count; ++i)
        parts << edges[random.bounded(int(std::size(edges)))];
    return parts.join(u'.');
}

const int random_rounds = 20000;
const int item_ids[] = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

} // namespace

class QRegExpDiffTest : public QObject {
    Q_OBJECT

    QRandomGenerator random{20261219};

private slots:
    void address_pattern_on_documented_cases_data() {
        QTest::addColumn<QString>("text");
        for (const char* text :
             {"001.002.003.004", "1.2.3", "1.2.3.4.5", "1.2.3.256", "192.168.1.1",
              "255.255.255.255", "0.0.0.0", "", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4\n", "1..2.3",
              "01.2.3.4", "1.2.3.04", "1.2.3.0004"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void address_pattern_on_documented_cases() {
        QFETCH(QString, text);
        QCOMPARE(check_ip_format(text), reference_ip_format(text));
    }

    void address_pattern_on_random_texts() {
        for (int i = 0; i < random_rounds; ++i) {
            const QString text = i % 2 ? random_dotted(random)
                                       : random_text(random, QStringLiteral("0125.9 a\n-"), 18);
            QVERIFY2(check_ip_format(text) == reference_ip_format(text), qPrintable(text));
        }
    }

    void display_form_on_documented_cases_data() {
        QTest::addColumn<QString>("value");
        for (const char* value :
             {"a;b;c", "a;\nb;", "a/\nb", "a//\n\n/", ";;\n\n;", "8800", "60;\n0\n",
              "192.168.22.175;192.168.22.176/192.168.21.175", "sshd;xorg", ""})
            QTest::newRow(value) << QString::fromLatin1(value);
    }

    void display_form_on_documented_cases() {
        QFETCH(QString, value);
        for (int id : item_ids)
            QCOMPARE(display_form(id, value), reference_display_form(id, value));
    }

    void display_form_on_random_texts() {
        for (int i = 0; i < random_rounds; ++i) {
            const QString value = random_text(random, QStringLiteral(";;//\n\na1"), 12);
            for (int id : item_ids) {
                QVERIFY2(display_form(id, value) == reference_display_form(id, value),
                         qPrintable(QStringLiteral("item %1: %2")
                                        .arg(id)
                                        .arg(value.toUtf8().toPercentEncoding())));
            }
        }
    }

    // Every character of the basic plane on its own, so a difference names the character.
    void white_space_each() {
        for (char32_t code = 0; code <= 0xffff; ++code) {
            if (QChar::isSurrogate(code))
                continue;
            const QString text = QStringLiteral("a") + QChar(code) + QStringLiteral("b");
            const QByteArray name =
                QStringLiteral("U+%1").arg(uint(code), 4, 16, QLatin1Char('0')).toLatin1();
            QVERIFY2(edited_display_form(text) == reference_edited_display_form(text), name);
            QVERIFY2(stored_form(1, text) == reference_stored_form(1, text), name);
        }
    }

    void edit_forms_on_random_texts() {
        const QString alphabet = spaces + not_spaces + QStringLiteral(";;\n\n");
        for (int i = 0; i < random_rounds; ++i) {
            const QString text = random_text(random, alphabet, 12);
            const QByteArray shown = text.toUtf8().toPercentEncoding();
            QVERIFY2(edited_display_form(text) == reference_edited_display_form(text),
                     shown.constData());
            for (int id : item_ids) {
                QVERIFY2(
                    stored_form(id, text) == reference_stored_form(id, text),
                    qPrintable(
                        QStringLiteral("item %1: %2").arg(id).arg(QString::fromLatin1(shown))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(QRegExpDiffTest)
#include "manager_qregexp_diff_test.moc"
