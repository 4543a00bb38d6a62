// Driver and library texts as one readable paragraph.

#include "core/ReadableText.h"

#include <QTest>

// Each data row pairs a raw driver or library text with the one paragraph ReadableText is expected
// to make of it; texts() compares the two.
class TestReadableText : public QObject {
    Q_OBJECT
private slots:
    void texts_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one line") << "Connection refused" << "Connection refused";
        // A tab-indented follow-on line that starts with a capital is joined with ". " when the
        // line before has no closing punctuation, and the trailing newline leaves nothing behind.
        QTest::newRow("refused, with its question")
            << "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused\n"
               "\tIs the server running on that host and accepting TCP/IP connections?\n"
            << "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused. Is the server running "
               "on that host and accepting TCP/IP connections?";
        // "unexpectedly" then "This" gets ". ", but "abnormally" then "before" gets only a space,
        // because the next line starts in lower case; the bare "()" on its own line is dropped.
        QTest::newRow("wrapped sentence and empty code")
            << "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n"
               "\tbefore or while processing the request.\n()"
            << "server closed the connection unexpectedly. This probably means the server terminated abnormally "
               "before or while processing the request.";
        QTest::newRow("code slot at the line end") << "no connection to the server\n()" << "no connection to the server";
        QTest::newRow("code slot glued on") << "lost.()" << "lost.";
        // "\r\n" and a lone "\r" both count as line breaks, the blank line between them vanishes,
        // and "Third." keeps its single full stop.
        QTest::newRow("CR LF and blank lines") << "First\r\n\r\nSecond\rThird." << "First. Second. Third.";
        // A line that already ends in punctuation, here a colon, is joined with just a space.
        QTest::newRow("own punctuation kept") << "Failed:\nReason one" << "Failed: Reason one";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only a code slot") << "()" << "";
        // Only an empty "()" is removed; parentheses with content stay as written.
        QTest::newRow("filled code slot kept") << "response reading failed (errno: 115)"
                                               << "response reading failed (errno: 115)";
    }
    void texts()
    {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        QCOMPARE(ReadableText(raw), shown);
    }
};

QTEST_APPLESS_MAIN(TestReadableText)
#include "tst_readabletext.moc"
