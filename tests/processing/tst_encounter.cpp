// The collected encounter on its own: diagnosis numbers, default pointers,
// quantities, the date of service and Clear.

#include "processing/Hl7Encounter.h"

#include <QtTest>

// Qt data-driven tests of Thl7Encounter on its own. Each `_data` slot builds rows that the
// matching slot fetches, and every row works on a fresh encounter, so no numbering or date carries
// over from one row to the next.
class TestEncounter : public QObject {
    Q_OBJECT

private slots:
    void addDiagnosis_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QStringList>("held");
        // A repeated code returns the number it got first: J45 gets 1, E11 gets 2, J45 again gets
        // 1. The held list keeps one entry per distinct code, in the order first seen.
        QTest::newRow("repeat gives its first number") << QStringList{"J45", "E11", "J45"} << QList<int>{1, 2, 1}
                                                        << QStringList{"J45", "E11"};
        // Codes are compared with letter case, so "j45" is a new code and gets number 2.
        QTest::newRow("letter case makes a new code") << QStringList{"J45", "j45"} << QList<int>{1, 2}
                                                       << QStringList{"J45", "j45"};
        // An empty code returns -1 and takes no number, which is why A1 still gets 1 and is the
        // only code held.
        QTest::newRow("empty code") << QStringList{"", "A1", ""} << QList<int>{-1, 1, -1} << QStringList{"A1"};
        QStringList thirteen;
        QList<int> numbers;
        // Builds D1 to D13 with expected numbers 1 to 12, then -1 for D13, because only twelve
        // diagnoses are held. The D5 appended afterwards expects 5, which shows that a repeat
        // still finds its number once the list is full.
        for (int i = 1; i <= 13; ++i) {
            thirteen << QStringLiteral("D%1").arg(i);
            numbers << (i <= 12 ? i : -1);
        }
        QTest::newRow("thirteenth is left out") << (thirteen + QStringList{"D5"}) << (numbers + QList<int>{5})
                                                << thirteen.mid(0, 12);
    }

    void addDiagnosis()
    {
        QFETCH(QStringList, codes);
        QFETCH(QList<int>, numbers);
        QFETCH(QStringList, held);
        // A new encounter per row keeps the numbering starting at 1.
        Thl7Encounter e;
        QList<int> got;
        for (const QString &c : codes)
            got << e.AddDiagnosis(c);
        QCOMPARE(got, numbers);
        QStringList list;
        for (const auto &d : e.DiagnosisList())
            list << d->Code;
        QCOMPARE(list, held);
    }

    void procedureDefaults_data()
    {
        QTest::addColumn<int>("diagnoses");
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("units");
        QTest::addColumn<QString>("expectedPointer");
        QTest::addColumn<double>("expectedQuantity");
        QTest::addColumn<double>("expectedUnits");
        // With no diagnoses the default pointer stays empty. A quantity or units of 0 is stored as
        // 1.
        QTest::newRow("no diagnoses, zeros become 1") << 0 << "" << 0.0 << 0.0 << "" << 1.0 << 1.0;
        // With no received pointer, the pointer is built from the numbers of the held diagnoses:
        // two diagnoses give "12". Non-zero quantity and units are stored unchanged.
        QTest::newRow("two diagnoses") << 2 << "" << 3.0 << 2.0 << "12" << 3.0 << 2.0;
        // With six diagnoses the built pointer stops at "1234", so at most four numbers go into a
        // default pointer.
        QTest::newRow("six diagnoses stop at four") << 6 << "" << 1.0 << 1.0 << "1234" << 1.0 << 1.0;
        // A non-empty received pointer is stored as given, even with three diagnoses held that
        // would otherwise give "123".
        QTest::newRow("received pointer kept") << 3 << "2,1" << 1.0 << 1.0 << "2,1" << 1.0 << 1.0;
    }

    void procedureDefaults()
    {
        QFETCH(int, diagnoses);
        QFETCH(QString, pointer);
        QFETCH(double, quantity);
        QFETCH(double, units);
        Thl7Encounter e;
        for (int i = 0; i < diagnoses; ++i)
            e.AddDiagnosis(QStringLiteral("D%1").arg(i));
        // The second argument ends up in LookupCode and the fifth in Modifier3. 45000 is passed in
        // the date position.
        e.AddProcedure(QStringLiteral("97110"), QStringLiteral("PT1"), QStringLiteral("25"), QString(),
                       QStringLiteral("59"), QString(), 45000, pointer, quantity, units);
        QCOMPARE(e.ProcedureList().size(), size_t(1));
        const Thl7Procedure &p = *e.ProcedureList().front();
        QFETCH(QString, expectedPointer);
        QFETCH(double, expectedQuantity);
        QFETCH(double, expectedUnits);
        QCOMPARE(p.DiagPointer, expectedPointer);
        QCOMPARE(p.Quantity, expectedQuantity);
        QCOMPARE(p.UnitsOrMinutes, expectedUnits);
        QCOMPARE(p.LookupCode, QStringLiteral("PT1"));
        QCOMPARE(p.Modifier3, QStringLiteral("59"));
    }

    void dateOfService_data()
    {
        QTest::addColumn<QList<double>>("dates");
        QTest::addColumn<double>("expected");
        // Dates are day numbers, with any fraction standing for the time of day. The earliest
        // whole day wins: 44929 among 44931, 44929 and 44930.
        QTest::newRow("earliest day wins") << QList<double>{44931, 44929, 44930} << 44929.0;
        // A date of 0 counts as undated and leaves the date of service at 44931.
        QTest::newRow("undated line changes nothing") << QList<double>{44931, 0} << 44931.0;
        // 44931.1 falls on the same day as 44931.25, so it does not replace it even though it is
        // smaller. The comparison is by whole day, and the first line seen on that day is kept.
        QTest::newRow("later time on the same day kept out") << QList<double>{44931.25, 44931.1} << 44931.25;
        // When no line has a date, the date of service stays 0.
        QTest::newRow("none dated") << QList<double>{0, 0} << 0.0;
    }

    void dateOfService()
    {
        QFETCH(QList<double>, dates);
        Thl7Encounter e;
        // Each line uses the same code "X"; only the date differs between calls.
        for (double d : dates)
            e.AddProcedure(QStringLiteral("X"), QStringLiteral("X"), {}, {}, {}, {}, d, {}, 1, 1);
        QFETCH(double, expected);
        QCOMPARE(e.DateOfService(), expected);
    }

    void emptyCodeAddsNoLineButItsDate()
    {
        Thl7Encounter e;
        // An empty procedure code adds no line, yet its date still sets the date of service.
        e.AddProcedure(QString(), QString(), {}, {}, {}, {}, 44931, {}, 1, 1);
        QVERIFY(e.ProcedureList().empty());
        QCOMPARE(e.DateOfService(), 44931.0);
    }

    void clearEmptiesEverything()
    {
        Thl7Encounter e;
        // Fills every field that Clear is expected to empty, so each check below starts from a
        // non-empty value.
        e.RenderingProvider = e.ReferringProvider = e.Guarantor = e.Facility = QStringLiteral("X");
        e.RelatedCause1 = e.Custom1 = e.Custom2 = e.Custom3 = e.Custom4 = e.Custom5 = QStringLiteral("Y");
        e.DateOfAccident = 44000;
        e.AddDiagnosis(QStringLiteral("J45"));
        e.AddProcedure(QStringLiteral("X"), QStringLiteral("X"), {}, {}, {}, {}, 44931, {}, 1, 1);
        // Clear must also reset the date of service and both lists, not just the text fields.
        e.Clear();
        QVERIFY(e.RenderingProvider.isEmpty() && e.ReferringProvider.isEmpty() && e.Guarantor.isEmpty());
        QVERIFY(e.Facility.isEmpty() && e.RelatedCause1.isEmpty() && e.Custom1.isEmpty() && e.Custom5.isEmpty());
        QCOMPARE(e.DateOfAccident, 0.0);
        QCOMPARE(e.DateOfService(), 0.0);
        QVERIFY(e.DiagnosisList().empty());
        QVERIFY(e.ProcedureList().empty());
        // The numbering starts again.
        QCOMPARE(e.AddDiagnosis(QStringLiteral("E11")), 1);
    }
};

QTEST_GUILESS_MAIN(TestEncounter)
#include "tst_encounter.moc"
