/*
 * Checks the fixed-point Currency value, which holds a signed 64-bit count of ten-thousandths,
 * against conversion from doubles and text, exact arithmetic, formatting and overflow. Each data
 * function feeds rows to the test slot of the same name through QTest's data-driven mechanism, so
 * every row runs as its own case. The rounding rows fix which way ties go in each conversion, and
 * the limit rows tie the accepted range to the qint64 bounds.
 */
#include "core/Currency.h"
#include "core/TevixException.h"

#include <QTest>

#include <limits>

class TestCurrency : public QObject {
    Q_OBJECT
private slots:
    void fromDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("units");
        // One unit is 0.0001, so 216.5 scales to 2165000 units.
        QTest::newRow("plain") << 216.5 << qint64(2165000);
        QTest::newRow("four decimals") << 0.0825 << qint64(825);
        QTest::newRow("negative") << -2.345 << qint64(-23450);
        // Exact binary halves of a unit: ties go to the even unit.
        QTest::newRow("tie to even down") << 0.03125 << qint64(312);
        QTest::newRow("tie to even up") << 0.09375 << qint64(938);
        QTest::newRow("negative tie") << -0.03125 << qint64(-312);
        // 0.00004 is 0.4 units, below the halfway mark, so it drops to zero.
        QTest::newRow("below half a unit") << 0.00004 << qint64(0);
    }
    void fromDouble()
    {
        QFETCH(double, value);
        QFETCH(qint64, units);
        QCOMPARE(Currency::fromDouble(value).units(), units);
    }

    void sumsAreExact()
    {
        Currency total;
        for (int i = 0; i < 10; ++i)
            total += Currency::fromDouble(0.1);
        // Ten additions of 0.1 give exactly 10000 units because each term is the whole number
        // 1000, so no binary fraction error builds up.
        QCOMPARE(total, Currency::fromUnits(10000));
        // 0.1 + 0.2 is not 0.3 in double arithmetic, but 1000 + 2000 units converts back to the
        // same double as the literal 0.3.
        QCOMPARE((Currency::fromDouble(0.1) + Currency::fromDouble(0.2)).toDouble(), 0.3);
        QCOMPARE((Currency::fromDouble(1) - Currency::fromDouble(2.5)).units(), qint64(-15000));
    }

    void fromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("units");
        QTest::newRow("integer") << "12" << qint64(120000);
        QTest::newRow("two decimals") << "216.50" << qint64(2165000);
        QTest::newRow("negative") << "-2.35" << qint64(-23500);
        QTest::newRow("plus sign and blanks") << "  +1.5 " << qint64(15000);
        QTest::newRow("no integer part") << ".5" << qint64(5000);
        QTest::newRow("no fraction digits") << "7." << qint64(70000);
        QTest::newRow("fifth decimal below half") << "0.00004" << qint64(0);
        // Text is rounded once, at the fifth decimal: 2.5 units ties to the even 2, while 3.5 in
        // the next row goes to 4.
        QTest::newRow("fifth decimal half, tie to even down") << "0.00025" << qint64(2);
        QTest::newRow("fifth decimal half, tie to even up") << "0.00035" << qint64(4);
        // Any digit past the fifth breaks the tie, so 2.51 units rounds up to 3.
        QTest::newRow("half and more rounds up") << "0.000251" << qint64(3);
        QTest::newRow("negative rounds the magnitude") << "-0.00036" << qint64(-4);
        // Text exactly at the qint64 bounds is accepted, and the negative side reaches one unit
        // further, as two's complement does.
        QTest::newRow("largest") << "922337203685477.5807" << std::numeric_limits<qint64>::max();
        QTest::newRow("most negative") << "-922337203685477.5808" << std::numeric_limits<qint64>::min();
    }
    void fromString()
    {
        QFETCH(QString, text);
        QFETCH(qint64, units);
        QCOMPARE(Currency::fromString(text).units(), units);
    }

    void fromStringRejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("sign only") << "-";
        QTest::newRow("point only") << ".";
        QTest::newRow("letters") << "12a";
        QTest::newRow("two points") << "1.2.3";
        QTest::newRow("inner blank") << "1 000";
        QTest::newRow("comma") << "1,5";
        QTest::newRow("exponent") << "1e2";
        // This is one unit past the positive bound, while the same digits with a minus sign are
        // accepted in fromString_data.
        QTest::newRow("too large") << "922337203685477.5808";
        QTest::newRow("far too large") << "99999999999999999999";
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("\xD9\xA3");
    }
    void fromStringRejects()
    {
        QFETCH(QString, text);
        Currency c = Currency::fromUnits(77);
        // A failed tryFromString must leave its output argument untouched, which the starting
        // value 77 makes visible.
        QVERIFY(!Currency::tryFromString(text, c));
        QCOMPARE(c.units(), qint64(77));
        QVERIFY_THROWS_EXCEPTION(EConvertError, Currency::fromString(text));
    }

    void toText_data()
    {
        QTest::addColumn<qint64>("units");
        QTest::addColumn<QString>("shortest");
        QTest::addColumn<QString>("twoDecimals");
        QTest::newRow("zero") << qint64(0) << "0" << "0.00";
        QTest::newRow("half") << qint64(2165000) << "216.5" << "216.50";
        // Two-decimal output rounds the tie -2.345 away from zero to -2.35, unlike the
        // ties-to-even rule of fromString.
        QTest::newRow("negative") << qint64(-23450) << "-2.345" << "-2.35";
        QTest::newRow("four decimals") << qint64(825) << "0.0825" << "0.08";
        // A negative value that rounds to zero prints without a sign rather than as -0.00.
        QTest::newRow("negative rounding to zero") << qint64(-40) << "-0.004" << "0.00";
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << "-922337203685477.5808"
                                       << "-922337203685477.58";
    }
    void toText()
    {
        QFETCH(qint64, units);
        QFETCH(QString, shortest);
        QFETCH(QString, twoDecimals);
        const Currency c = Currency::fromUnits(units);
        QCOMPARE(c.toString(), shortest);
        QCOMPARE(c.toString(2), twoDecimals);
        // The shortest form must parse back to the identical value, so it may drop trailing zeros
        // but never significant digits.
        QCOMPARE(Currency::fromString(shortest), c);
    }

    void overflowIsAnError()
    {
        const Currency top = Currency::fromUnits(std::numeric_limits<qint64>::max());
        QVERIFY_THROWS_EXCEPTION(Exception, top + Currency::fromUnits(1));
        // -top - 1 is exactly the minimum, so subtracting 2 is the first step past it.
        QVERIFY_THROWS_EXCEPTION(Exception, -top - Currency::fromUnits(2));
        QVERIFY_THROWS_EXCEPTION(Exception, -Currency::fromUnits(std::numeric_limits<qint64>::min()));
        // 1e15 is 1e19 units, beyond the qint64 maximum of about 9.22e18.
        QVERIFY_THROWS_EXCEPTION(Exception, Currency::fromDouble(1e15));
        QVERIFY_THROWS_EXCEPTION(EConvertError, Currency::fromDouble(std::numeric_limits<double>::quiet_NaN()));
    }
};

QTEST_GUILESS_MAIN(TestCurrency)
#include "tst_currency.moc"
