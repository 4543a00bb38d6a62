// FTP listings as servers write them: MLSD facts, Unix LIST lines with a time
// or a year, blanks in names, no group column, and DOS lines.

#include "transfer/FtpListing.h"

#include <QTimeZone>
#include <QtTest>

class TestFtpListing : public QObject {
    Q_OBJECT

private slots:
    // Each row is one listing line and the entry expected from it. Rows that must yield no entry
    // carry an empty name, a zero size and an empty time; only the absence of a value is checked
    // for them.
    void lines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<qint64>("size");
        // The expected instant is written in UTC with milliseconds, so it is compared exactly
        // against the parsed instant formatted in the same pattern.
        QTest::addColumn<QString>("utc"); // yyyy-MM-dd HH:mm:ss.zzz
        // "now" is 2024-03-10 12:00 UTC.
        QTest::newRow("unix, time") << QByteArray("-rw-r--r--   1 lab  users   1234 Mar  9 08:05 a.hl7") << false
                                    << true << QByteArray("a.hl7") << qint64(1234) << "2024-03-09 08:05:00.000";
        // A Unix line with a time carries no year. With now at 2024-03-10, "Dec 30 23:59" in the
        // current year would lie in the future, so the expected year is 2023.
        QTest::newRow("unix, time last year") << QByteArray("-rw-r--r-- 1 lab users 5 Dec 30 23:59 b.hl7") << false
                                              << true << QByteArray("b.hl7") << qint64(5) << "2023-12-30 23:59:00.000";
        // A line with a year and no time gives midnight UTC of that day. The trailing carriage
        // return must not end up in the name.
        QTest::newRow("unix, year") << QByteArray("-rw-r--r-- 1 lab users 77 Jan  5  2022 c.hl7\r") << false << true
                                    << QByteArray("c.hl7") << qint64(77) << "2022-01-05 00:00:00.000";
        // The double blank inside the name and the blank before ".hl7" are kept. The name is the
        // rest of the line after the time, not a whitespace-split field.
        QTest::newRow("unix, blanks in name") << QByteArray("-rw-r--r-- 1 lab users 9 Mar  1 10:00 my  file .hl7")
                                              << false << true << QByteArray("my  file .hl7") << qint64(9)
                                              << "2024-03-01 10:00:00.000";
        // With only an owner and no group column, the line has one field fewer, and the size 42
        // must still be found.
        QTest::newRow("unix, no group") << QByteArray("-rw-r--r-- 1 lab 42 Mar  1 10:00 d.hl7") << false << true
                                        << QByteArray("d.hl7") << qint64(42) << "2024-03-01 10:00:00.000";
        // Feb 29 is valid in 2024. Numeric owner and group, and a backquote in the name, are taken
        // as they stand.
        QTest::newRow("unix, numeric owner") << QByteArray("-rw------- 1 1000 1000 8 Feb 29 01:02 e`f.hl7") << false
                                             << true << QByteArray("e`f.hl7") << qint64(8) << "2024-02-29 01:02:00.000";
        // Folders, links, names starting with a dot and the "total" line all yield no entry.
        QTest::newRow("unix, folder") << QByteArray("drwxr-xr-x 2 lab users 4096 Mar  1 10:00 sub") << false << false
                                      << QByteArray() << qint64(0) << "";
        QTest::newRow("unix, link") << QByteArray("lrwxrwxrwx 1 lab users 5 Mar  1 10:00 l -> a.hl7") << false
                                    << false << QByteArray() << qint64(0) << "";
        QTest::newRow("unix, hidden") << QByteArray("-rw-r--r-- 1 lab users 5 Mar  1 10:00 .x") << false << false
                                      << QByteArray() << qint64(0) << "";
        QTest::newRow("total") << QByteArray("total 24") << false << false << QByteArray() << qint64(0) << "";
        // DOS lines are month-day-two-digit-year. 01:15PM becomes 13:15, and the size column
        // precedes a name that keeps its blank.
        QTest::newRow("dos, PM") << QByteArray("03-09-24  01:15PM              2048 g h.hl7") << false << true
                                 << QByteArray("g h.hl7") << qint64(2048) << "2024-03-09 13:15:00.000";
        // 12:05AM is the hour after midnight, 00:05. The two-digit year 99 maps to 1999 while 24
        // maps to 2024.
        QTest::newRow("dos, 12 AM") << QByteArray("12-31-99  12:05AM                 1 i.hl7") << false << true
                                    << QByteArray("i.hl7") << qint64(1) << "1999-12-31 00:05:00.000";
        // A DOS "<DIR>" in the size column marks a folder, which yields no entry.
        QTest::newRow("dos, folder") << QByteArray("03-09-24  01:15PM       <DIR>          sub") << false << false
                                     << QByteArray() << qint64(0) << "";
        // MLSD facts are semicolon-separated and the name follows a single blank, so "x y.hl7"
        // keeps its inner blank. The fraction ".250" of the modify fact becomes 250 milliseconds.
        QTest::newRow("mlsd, file") << QByteArray("type=file;size=310;modify=20240309080510.250;perm=adfr; x y.hl7\r")
                                    << true << true << QByteArray("x y.hl7") << qint64(310) << "2024-03-09 08:05:10.250";
        // Fact order is free and "Type=File" matches in any case. The name bytes are not valid
        // UTF-8 and must survive unchanged in RawName.
        QTest::newRow("mlsd, bytes not UTF-8")
            << QByteArray("modify=20240309080510;Type=File;size=1; \xe9t\xe9.hl7") << true << true
            << QByteArray("\xe9t\xe9.hl7") << qint64(1) << "2024-03-09 08:05:10.000";
        // MLSD entries whose type is dir or cdir yield no entry.
        QTest::newRow("mlsd, folder") << QByteArray("type=dir;modify=20240309080510; sub") << true << false
                                      << QByteArray() << qint64(0) << "";
        QTest::newRow("mlsd, cdir") << QByteArray("type=cdir;modify=20240309080510; .") << true << false
                                    << QByteArray() << qint64(0) << "";
    }
    void lines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, mlsd);
        QFETCH(bool, isFile);
        QFETCH(QByteArray, name);
        QFETCH(qint64, size);
        QFETCH(QString, utc);
        // A fixed "now" makes the year inference of yearless Unix lines repeatable. ParseMlsdLine
        // takes no such time, since the modify fact carries its year.
        const qint64 now = QDateTime(QDate(2024, 3, 10), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        const std::optional<TTransferEntry> e = mlsd ? ParseMlsdLine(line) : ParseListLine(line, now);
        QCOMPARE(e.has_value(), isFile);
        if (!isFile)
            return;
        QCOMPARE(e->RawName, name);
        // Name must be exactly what NameFromBytes makes of the raw bytes, so both name fields stay
        // consistent for any byte sequence.
        QCOMPARE(e->Name, NameFromBytes(name));
        QCOMPARE(e->Size, size);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(e->Instant, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                 utc);
        // Time must be the local-time view of the same instant, so the two time fields never
        // disagree.
        QCOMPARE(e->Time, DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(e->Instant, Qt::LocalTime)));
    }

    // What a listing leaves out is named with its reason, as the folder
    // transport names it; folders and "." entries are not named.
    void leftOut_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("leftOut");
        // In MLSD, cdir and pdir entries and a plain folder go unnamed. Both the symlink and the
        // slink: forms count as symbolic links. ".git" is named hidden even though it is a folder,
        // and an unknown OS type is "no plain file".
        QTest::newRow("mlsd")
            << QByteArray("type=cdir;modify=20240309080510; /in\r\n"
                          "type=pdir;modify=20240309080510; ..\r\n"
                          "type=file;size=3;modify=20240309080510; a.hl7\r\n"
                          "type=OS.unix=symlink;modify=20240309080510; l.hl7\r\n"
                          "type=OS.unix=slink:/in/a.hl7;modify=20240309080510; s.hl7\r\n"
                          "type=dir;modify=20240309080510; sub\r\n"
                          "type=dir;modify=20240309080510; .git\r\n"
                          "type=file;size=1;modify=20240309080510; .hidden\r\n"
                          "type=OS.unix=socket;modify=20240309080510; sock\r\n")
            << true << QStringList{QStringLiteral("a.hl7")}
            << QStringList{QStringLiteral("l.hl7 (symbolic link)"), QStringLiteral("s.hl7 (symbolic link)"),
                           QStringLiteral(".git (hidden)"), QStringLiteral(".hidden (hidden)"),
                           QStringLiteral("sock (no plain file)")};
        // In LIST output the "total" line goes unnamed. A link is named by the part before " -> ",
        // even with a blank in it. The type letters p, s and c give named pipe, socket and device.
        QTest::newRow("unix list")
            << QByteArray("total 8\r\n"
                          "-rw-r--r-- 1 lab users 3 Mar  9 08:05 a.hl7\r\n"
                          "lrwxrwxrwx 1 lab users 5 Mar  9 08:05 my link.hl7 -> a.hl7\r\n"
                          "prw-r--r-- 1 lab users 0 Mar  9 08:05 fifo\r\n"
                          "srwxr-xr-x 1 lab users 0 Mar  9 08:05 sock\r\n"
                          "crw-r--r-- 1 lab users 0 Mar  9 08:05 tty\r\n"
                          "drwxr-xr-x 2 lab users 4096 Mar  9 08:05 sub\r\n"
                          "-rw-r--r-- 1 lab users 1 Mar  9 08:05 .hidden\r\n")
            << false << QStringList{QStringLiteral("a.hl7")}
            << QStringList{QStringLiteral("my link.hl7 (symbolic link)"), QStringLiteral("fifo (named pipe)"),
                           QStringLiteral("sock (socket)"), QStringLiteral("tty (device)"),
                           QStringLiteral(".hidden (hidden)")};
        // Only the dot-name is reported for a DOS listing, since its folder goes unnamed.
        QTest::newRow("dos list")
            << QByteArray("03-09-24  01:15PM                 3 a.hl7\r\n"
                          "03-09-24  01:15PM       <DIR>          sub\r\n"
                          "03-09-24  01:15PM                 1 .hidden\r\n")
            << false << QStringList{QStringLiteral("a.hl7")} << QStringList{QStringLiteral(".hidden (hidden)")};
    }
    void leftOut()
    {
        QFETCH(QByteArray, listing);
        QFETCH(bool, mlsd);
        QFETCH(QStringList, files);
        QFETCH(QStringList, leftOut);
        QStringList left;
        QStringList names;
        // Any current time will do here, since every row is checked only for names and reasons,
        // not times. The reasons are appended to left in listing order.
        for (const TTransferEntry &e : ParseListing(listing, mlsd, QDateTime::currentMSecsSinceEpoch(), &left))
            names << e.Name;
        QCOMPARE(names, files);
        QCOMPARE(left, leftOut);
    }
};

QTEST_GUILESS_MAIN(TestFtpListing)
#include "tst_ftplisting.moc"
