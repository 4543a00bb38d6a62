// Nothing a message bills is left out in silence: its diagnoses (DG1 and
// every FT1-19 repetition) and each line's modifiers are either written whole
// or the message fails with a line naming what does not fit, keeping nothing.

#include "ImportFixture.h"

using namespace importmsg;

namespace {

// Codes D01 ... Dn, or from..to.
QStringList Codes(int from, int to)
{
    // Each code is "D" plus the number padded to at least two digits, so Codes(1, 3) gives D01,
    // D02, D03 and Codes(8, 14) gives D08 to D14; when from is greater than to the list is empty.
    QStringList codes;
    for (int i = from; i <= to; ++i)
        codes << QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0'));
    return codes;
}

// One DG1 segment per code, in the order given, so the position of a code in the list is the order
// in which the importer meets it.
QStringList Dg1s(const QStringList &codes)
{
    QStringList segments;
    for (const QString &c : codes)
        segments << Dg1(c);
    return segments;
}

// Joins the codes with '~', the repetition separator, so that {D01, D02} becomes "D01~D02", two
// repetitions of one field.
QString Tilde(const QStringList &codes)
{
    return codes.join(u'~');
}

// One service date shared by every FT1 and PR1, so rows differ only in diagnoses and modifiers.
const QString Date = QStringLiteral("20240105");

// Builds the exact expected log line, ending in CRLF. The test compares the whole log, so the text
// must match character for character. For example, ("DG1-3.1", "D13", D01..D12) gives the element,
// the rejected code, and the twelve held codes joined by ", ".
QString Thirteenth(const QString &element, const QString &code, const QStringList &held)
{
    return element + QStringLiteral(" \"") + code
           + QStringLiteral("\" is a 13th diagnosis, more than the 12 the practice database holds: ")
           + held.join(QStringLiteral(", ")) + QStringLiteral("\r\n");
}

// n counts every repetition, the empty ones included: "25~~59~GP~KX~XE" splits on '~' into 6, and
// "~59~GP~KX~XE" splits into 5.
QString TooManyModifiers(const QString &element, const QString &modifiers, int n)
{
    return QStringLiteral("%1 \"%2\" holds %3 modifiers, more than the 4 the practice database holds\r\n")
        .arg(element, modifiers)
        .arg(n);
}

} // namespace

class TestBilledLines : public QObject {
    Q_OBJECT

private:
    // Set up again for each test function by init, using the function's name, and torn down by
    // cleanup, so no row carries over from one test to the next.
    ImportFixture fx;

    // Reads the twelve Diagnosis Code columns of the encounter joined by '|'. Only L01 and L03
    // gives "L01|L03||||||||||", which is twelve fields with eleven bars.
    QString Encounter()
    {
        QStringList fields;
        for (int n = 1; n <= 12; ++n)
            fields << QStringLiteral("coalesce(\"Diagnosis Code %1\", '')").arg(n);
        // coalesce is needed because concat_ws skips NULL arguments. Without it, empty positions
        // would disappear and the joined value would no longer show which of the twelve slots a
        // code is in.
        return fx.Value(QStringLiteral("SELECT concat_ws('|', %1) FROM encounter").arg(fields.join(QStringLiteral(", "))))
            .toString();
    }

    // Each line as pointer:modifier1|modifier2|modifier3|modifier4, in line order.
    QStringList Lines()
    {
        QStringList lines;
        // Opens a separate connection to the fixture's database by its alias, so the items are
        // read as stored, not through the importer.
        const auto db = fx.server->Connect(fx.alias);
        // Pointer, then ':', then the four modifiers kept in their slots. A line with no pointer
        // and no modifiers reads ":|||". ORDER BY "Line Order" makes the list comparable to the
        // expected items in order.
        TQuery items(*db, QStringLiteral("SELECT coalesce(\"Diagnosis Code Pointer\", '') || ':' || "
                                         "concat_ws('|', coalesce(\"Modifier 1\", ''), coalesce(\"Modifier 2\", ''), "
                                         "coalesce(\"Modifier 3\", ''), coalesce(\"Modifier 4\", '')) "
                                         "FROM encounteritems ORDER BY \"Line Order\""));
        items.Open();
        for (items.First(); !items.Eof(); items.Next())
            lines << items.Fields(0).AsString();
        return lines;
    }

private slots:
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup() { fx.TearDown(); }

    void diagnosesAndModifiers_data()
    {
        // Segments appended after MSH, EVN, PID and PV1 in diagnosesAndModifiers.
        QTest::addColumn<QStringList>("lines");     // after PV1
        QTest::addColumn<QString>("log");           // empty: imported whole
        QTest::addColumn<QString>("diagnoses");     // the encounter's twelve, joined by |
        QTest::addColumn<QStringList>("items");     // pointer:modifiers of each line

        const QStringList twelve = Codes(1, 12);
        // "D01|D02|...|D12", the form Encounter() returns when all twelve slots are filled.
        const QString twelveFields = twelve.join(u'|');
        // Four empty modifiers joined by '|', the modifier part of a line that has none.
        const QString none = QStringLiteral("|||");

        // Twelve distinct diagnoses fit; a thirteenth fails wherever it comes
        // from. (The partner's DFT sends DG1 after FT1 and PR1.)
        QTest::newRow("12 by DG1") << (QStringList{Ft1("A1", Date)} + Dg1s(twelve)) << "" << twelveFields
                                   << QStringList{":" + none};
        // D01 to D12 fill the twelve slots, and D13, the thirteenth distinct code, fails the
        // message at DG1-3.1.
        QTest::newRow("13 by DG1") << (QStringList{Ft1("A1", Date)} + Dg1s(Codes(1, 13)))
                                   << Thirteenth("DG1-3.1", "D13", twelve) << "" << QStringList{};
        // The line's pointer has one character per diagnosis slot: 1 to 9, then A, B, C for slots
        // 10 to 12.
        QTest::newRow("12 in one FT1-19") << QStringList{Ft1("A1", Date, "", Tilde(twelve))} << ""
                                          << twelveFields << QStringList{"123456789ABC:" + none};
        QTest::newRow("13 in one FT1-19") << QStringList{Ft1("A1", Date, "", Tilde(Codes(1, 13)))}
                                          << Thirteenth("FT1-19.1", "D13", twelve) << "" << QStringList{};
        // The second D03 is already held in slot 3, so there are still twelve distinct codes and
        // the pointer gets no thirteenth character.
        QTest::newRow("13 repetitions, 12 distinct")
            << QStringList{Ft1("A1", Date, "", Tilde(twelve + QStringList{"D03"}))} << "" << twelveFields
            << QStringList{"123456789ABC:" + none};
        // The first line takes D01 to D07 and the second D08 to D14. D13 is the thirteenth
        // distinct code, so the failure names FT1-19.1 and D13, and the held list still stops at
        // D12.
        QTest::newRow("two lines of 7") << QStringList{Ft1("A1", Date, "", Tilde(Codes(1, 7))),
                                                       Ft1("A2", Date, "", Tilde(Codes(8, 14)))}
                                        << Thirteenth("FT1-19.1", "D13", twelve) << "" << QStringList{};
        // DG1 codes take slots 7 to 12 but do not enter the line's pointer, which covers only its
        // own FT1-19 codes: "123456".
        QTest::newRow("6 by FT1-19, 6 by DG1")
            << (QStringList{Ft1("A1", Date, "", Tilde(Codes(1, 6)))} + Dg1s(Codes(7, 12))) << "" << twelveFields
            << QStringList{"123456:" + none};
        // 7 + 6 = 13. The thirteenth code arrives through DG1, so the element named is DG1-3.1.
        QTest::newRow("7 by FT1-19, 6 by DG1")
            << (QStringList{Ft1("A1", Date, "", Tilde(Codes(1, 7)))} + Dg1s(Codes(8, 13)))
            << Thirteenth("DG1-3.1", "D13", twelve) << "" << QStringList{};
        // D05 and D12 are already held, so the second line points to slots 5 and 12 ("5C"), and
        // the trailing DG1 D01 adds nothing.
        QTest::newRow("held codes after twelve")
            << QStringList{Ft1("A1", Date, "", Tilde(twelve)), Ft1("A2", Date, "", "D05~D12"), Dg1("D01")} << ""
            << twelveFields << QStringList{"123456789ABC:" + none, "5C:" + none};

        // An empty repetition neither ends the diagnoses nor moves a modifier.
        QTest::newRow("FT1-19 empty in the middle") << QStringList{Ft1("A1", Date, "", "L01~~L03")} << ""
                                                    << "L01|L03||||||||||" << QStringList{"12:" + none};
        // The leading empty repetition is skipped, so L02 takes slot 1 and the pointer is "1".
        QTest::newRow("FT1-19 empty first") << QStringList{Ft1("A1", Date, "", "~L02")} << ""
                                            << "L02|||||||||||" << QStringList{"1:" + none};
        // Trailing empty repetitions are dropped: only L01 is stored, in slot 1.
        QTest::newRow("FT1-19 empty last") << QStringList{Ft1("A1", Date, "", "L01~~")} << ""
                                           << "L01|||||||||||" << QStringList{"1:" + none};
        // Modifiers keep their slots, unlike diagnoses: "25~~59" stores 25 in Modifier 1, nothing
        // in 2 and 59 in 3. The diagnoses column is empty, so the encounter's diagnoses are not
        // compared.
        QTest::newRow("FT1-26 empty in the middle") << QStringList{Ft1("A1", Date, "", "", "25~~59")} << ""
                                                    << "" << QStringList{":25||59|"};
        // "~25" leaves Modifier 1 empty and puts 25 in Modifier 2.
        QTest::newRow("FT1-26 empty first") << QStringList{Ft1("A1", Date, "", "", "~25")} << "" << ""
                                            << QStringList{":|25||"};
        // Two leading empties put GP and KX in Modifiers 3 and 4.
        QTest::newRow("FT1-26 two empty, then two") << QStringList{Ft1("A1", Date, "", "", "~~GP~KX")} << "" << ""
                                                    << QStringList{":||GP|KX"};
        // PR1-16 follows the same slot rule as FT1-26.
        QTest::newRow("PR1-16 empty in the middle") << QStringList{Pr1("A1", Date, "", "", "", "25~~59")} << "" << ""
                                                    << QStringList{":25||59|"};

        // Five modifiers are refused wherever the empty ones stand.
        QTest::newRow("FT1-26 five behind an empty one")
            << QStringList{Ft1("A1", Date, "", "", "25~~59~GP~KX~XE")}
            << TooManyModifiers("FT1-26.1", "25~~59~GP~KX~XE", 6) << "" << QStringList{};
        // The leading empty counts as a repetition, so XE would be a fifth modifier; the message
        // is refused with a count of 5.
        QTest::newRow("FT1-26 fifth after empty first")
            << QStringList{Ft1("A1", Date, "", "", "~59~GP~KX~XE")} << TooManyModifiers("FT1-26.1", "~59~GP~KX~XE", 5)
            << "" << QStringList{};
        // The four-modifier limit also holds for PR1-16, with the empty repetition counted (6).
        QTest::newRow("PR1-16 five behind an empty one")
            << QStringList{Pr1("A1", Date, "", "", "", "25~~59~GP~KX~XE")}
            << TooManyModifiers("PR1-16.1", "25~~59~GP~KX~XE", 6) << "" << QStringList{};
        // Six repetitions, but the two after the fourth are empty, so nothing exceeds four slots
        // and the message imports whole.
        QTest::newRow("FT1-26 empty ones after four") << QStringList{Ft1("A1", Date, "", "", "25~59~GP~KX~~")} << ""
                                                      << "" << QStringList{":25|59|GP|KX"};
    }

    // Imported whole (the encounter's diagnoses, each line's pointer and
    // modifiers, an acknowledgement) or failed with its line and nothing kept.
    void diagnosesAndModifiers()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, log);
        QFETCH(QString, diagnoses);
        QFETCH(QStringList, items);
        // Every message starts with the same MSH, EVN, PID and PV1, so rows differ only in the
        // segments they append.
        const auto row = fx.ImportFile(QStringList{Msh(QStringLiteral("C1")), Evn(), Pid(Smith()), Pv1()} + lines);
        // The status is "Processed" on both paths; only the error flag and the log tell success
        // from failure.
        QCOMPARE(row.status, QStringLiteral("Processed"));
        if (log.isEmpty()) {
            QVERIFY2(!row.error, qPrintable(row.log));
            // Exactly one outgoing message, the acknowledgement.
            QCOMPARE(fx.Outgoing().size(), 1);
            QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
            // Rows whose lines carry no diagnosis leave this empty and skip the comparison.
            if (!diagnoses.isEmpty())
                QCOMPARE(Encounter(), diagnoses);
            QCOMPARE(Lines(), items);
            return;
        }
        QVERIFY(row.error);
        QCOMPARE(row.log, log);
        QVERIFY(fx.Outgoing().isEmpty());
        // A failed message keeps no row in any of these tables, including the patient from its
        // PID.
        for (const QString &table : QStringList{"encounter", "encounteritems", "patient", "diagnosis", "procedure", "flag"})
            QCOMPARE(fx.Count(table), 0);
    }
};

QTEST_GUILESS_MAIN(TestBilledLines)
#include "tst_billedlines.moc"
