/*
 * Checks the TDateTime serial form, a double whose whole part counts days from 1899-12-30 and
 * whose fraction is the time of day, along with its decoders and the bridge to QDate and
 * QDateTime. Each date row is encoded, decoded back to parts and converted to a QDate, so all
 * three paths must agree on the same serial.
 */
#include "core/TevixDateTime.h"
#include "core/TevixException.h"

#include <QTest>

class TestDateTime : public QObject {
    Q_OBJECT
private slots:
    void encodeDecode_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("d");
        QTest::addColumn<double>("serial");
        QTest::newRow("epoch") << 1899 << 12 << 30 << 0.0;
        QTest::newRow("1900-01-01") << 1900 << 1 << 1 << 2.0;
        // 1900 is not a leap year here, so 1 March follows 28 February directly and lands on
        // serial 61.
        QTest::newRow("1900-03-01") << 1900 << 3 << 1 << 61.0;
        QTest::newRow("2000-02-29") << 2000 << 2 << 29 << 36585.0;
        QTest::newRow("2023-05-09") << 2023 << 5 << 9 << 45055.0;
        QTest::newRow("before epoch") << 1899 << 12 << 29 << -1.0;
        QTest::newRow("year 1") << 1 << 1 << 1 << -693593.0;
        QTest::newRow("year 9999") << 9999 << 12 << 31 << 2958465.0;
    }
    void encodeDecode()
    {
        QFETCH(int, y);
        QFETCH(int, m);
        QFETCH(int, d);
        QFETCH(double, serial);
        QCOMPARE(EncodeDate(y, m, d), serial);
        int yy = 0, mm = 0, dd = 0;
        DecodeDate(serial, yy, mm, dd);
        QCOMPARE(yy, y);
        QCOMPARE(mm, m);
        QCOMPARE(dd, d);
        QCOMPARE(QDateFromDateTime(serial), QDate(y, m, d));
    }

    void invalidParts_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("d");
        QTest::newRow("month 13") << 2023 << 13 << 1;
        QTest::newRow("month 0") << 2023 << 0 << 1;
        QTest::newRow("30 Feb") << 2023 << 2 << 30;
        QTest::newRow("29 Feb non-leap") << 1900 << 2 << 29;
        // Year 0 is rejected, so the valid range starts at year 1, serial -693593.
        QTest::newRow("year 0") << 0 << 1 << 1;
    }
    void invalidParts()
    {
        QFETCH(int, y);
        QFETCH(int, m);
        QFETCH(int, d);
        QVERIFY_THROWS_EXCEPTION(EConvertError, EncodeDate(y, m, d));
    }

    void timeRoundsBeforeSplitting()
    {
        int h, n, s, ms;
        DecodeTime(EncodeTime(12, 34, 56, 789), h, n, s, ms);
        QCOMPARE(QList<int>({h, n, s, ms}), QList<int>({12, 34, 56, 789}));
        // Just under midnight rounds into the next day.
        const TDateTime almost = EncodeDate(2023, 5, 9) + (MSecsPerDay - 0.4) / MSecsPerDay;
        int y, m, d;
        // The time is rounded to whole milliseconds before it is split, so a value 0.4 ms short of
        // midnight carries into the next date as well as the clock.
        DecodeDateTime(almost, y, m, d, h, n, s, ms);
        QCOMPARE(QList<int>({y, m, d, h, n, s, ms}), QList<int>({2023, 5, 10, 0, 0, 0, 0}));
        // Hour 24 and millisecond 1000 are out of range rather than carried into the next unit.
        QVERIFY_THROWS_EXCEPTION(EConvertError, EncodeTime(24, 0, 0, 0));
        QVERIFY_THROWS_EXCEPTION(EConvertError, EncodeTime(0, 0, 0, 1000));
    }

    void negativeValuesCarryTimeAsMagnitude()
    {
        const TDateTime v = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
        // For dates before the epoch the time is taken away from the negative day: day -1 minus
        // 0.25 for six hours gives -1.25, not -0.75.
        QCOMPARE(v, -1.25);
        int y, m, d, h, n, s, ms;
        DecodeDateTime(v, y, m, d, h, n, s, ms);
        QCOMPARE(QList<int>({y, m, d, h}), QList<int>({1899, 12, 29, 6}));
    }

    void qtBridgeRoundTrip()
    {
        const QDateTime qdt(QDate(2024, 2, 29), QTime(23, 59, 58, 7));
        // A leap day and millisecond 7 check that the conversion to and from QDateTime loses no
        // precision in either direction.
        QCOMPARE(QDateTimeFromDateTime(DateTimeFromQDateTime(qdt)), qdt);
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_datetime.moc"
