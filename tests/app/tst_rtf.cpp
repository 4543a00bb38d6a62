// The rich-text writer: what a word processor reads back is the lines given,
// character for character. A small reader of the subset the writer uses
// checks it, and one golden file pins the exact bytes.

#include "app/ViewerRules.h"

#include <QFile>
#include <QTest>

namespace {
// Reads text, \par, \tab, \uN with its one fallback character, escaped
// symbols; skips the font table and other control words.
QStringList ReadRtf(const QString &rtf)
{
    QStringList lines{QString()};
    int depth = 0;
    int skipDepth = -1; // inside a group that is not text
    qsizetype i = 0;
    const qsizetype n = rtf.size();
    while (i < n) {
        const QChar c = rtf[i];
        if (c == QLatin1Char('{')) {
            ++depth;
            ++i;
            continue;
        }
        if (c == QLatin1Char('}')) {
            if (depth == skipDepth)
                skipDepth = -1;
            --depth;
            ++i;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            ++i;
            if (i < n && !rtf[i].isLetter()) { // control symbol
                if (skipDepth < 0)
                    lines.last() += rtf[i];
                ++i;
                continue;
            }
            QString word;
            while (i < n && rtf[i].isLetter())
                word += rtf[i++];
            QString number;
            if (i < n && (rtf[i] == QLatin1Char('-') || rtf[i].isDigit()))
                number += rtf[i++];
            while (i < n && rtf[i].isDigit())
                number += rtf[i++];
            if (i < n && rtf[i] == QLatin1Char(' '))
                ++i; // the delimiter
            if (word == QLatin1String("fonttbl"))
                skipDepth = depth;
            if (skipDepth >= 0)
                continue;
            if (word == QLatin1String("par"))
                lines << QString();
            else if (word == QLatin1String("tab"))
                lines.last() += QLatin1Char('\t');
            else if (word == QLatin1String("u")) {
                lines.last() += QChar(static_cast<ushort>(number.toShort()));
                ++i; // the fallback character
            }
            continue;
        }
        if (skipDepth < 0 && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            lines.last() += c;
        ++i;
    }
    return lines;
}
} // namespace

class TestRtf : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty line") << QStringList{QString()};
        QTest::newRow("leading blanks") << QStringList{QStringLiteral("first"), QStringLiteral("  two blanks")};
        QTest::newRow("backslash and braces") << QStringList{QStringLiteral("a\\b{c}")};
        QTest::newRow("tab then digit") << QStringList{QStringLiteral("\t1\t 2")};
        QTest::newRow("accents and euro") << QStringList{QStringLiteral("café €")};
        QTest::newRow("emoji") << QStringList{QStringLiteral("ok \U0001F600 done")};
        QTest::newRow("digits after a break") << QStringList{QStringLiteral("x"), QStringLiteral("12 after a break")};
        QTest::newRow("line ending in backslash")
            << QStringList{QStringLiteral("C:\\"), QStringLiteral("par"), QStringLiteral("\\par")};
        QTest::newRow("blank lines between") << QStringList{QStringLiteral("a"), QString(), QString(), QStringLiteral("b")};
    }
    void roundTrip()
    {
        QFETCH(QStringList, lines);
        const QString rtf = RtfFromLines(lines);
        // Plain 7-bit text: nothing depends on the file's code page.
        for (const QChar c : rtf)
            QVERIFY2(c.unicode() < 128, qPrintable(rtf));
        QCOMPARE(ReadRtf(rtf), lines);
    }

    void headerAndSignedUnicode()
    {
        const QString rtf = RtfFromLines({QStringLiteral("€\U0001F600")});
        QVERIFY(rtf.startsWith(
            QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss DejaVu Sans;}}\\f0\\fs20 ")));
        QVERIFY(rtf.endsWith(QLatin1Char('}')));
        // Units above 32767 are written as negative numbers.
        QVERIFY2(rtf.contains(QStringLiteral("\\u8364?\\u-10179?\\u-8704?")), qPrintable(rtf));
    }

    void golden()
    {
        const QStringList lines{QStringLiteral("Import warnings"), QStringLiteral("  PID-5: name cut to 30"),
                                QStringLiteral("Path C:\\in\\{x}\t2 files"), QStringLiteral("Müller €5")};
        QFile file(qEnvironmentVariable("TEVIX_SOURCE_DIR") + QStringLiteral("/tests/app/golden/report.rtf"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(RtfFromLines(lines).toLatin1(), file.readAll());
    }
};

QTEST_GUILESS_MAIN(TestRtf)
#include "tst_rtf.moc"
