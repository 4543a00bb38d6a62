// Two link installations (two workstations, each with its own base folder
// and partner) importing into one practice database at the same moment: the
// same new people, providers and payers reach both, and each is stored once.

#include "E2eFixture.h"
#include "E2eMessages.h"

using namespace e2e;

namespace {

// One round's file: for each person a registration and a charge, with the
// round's own new providers, facility, insurance company, charge and
// diagnosis codes. side 0 and 1 name other people, providers and payers
// (nothing of theirs is shared but the new codes); -1, the same as side 0.
QByteArray RoundFile(int round, int side = -1)
{
    static const char *const lasts[2][4] = {{"Abbott", "Baker", "Carter", "Dalton"}, {"Ellis", "Foster", "Garcia", "Hughes"}};
    static const char *const firsts[] = {"Alice", "Brenda", "Celia"};
    static const char *const rendering[2][3] = {{"Hartley", "Irwin", "Jensen"}, {"Kramer", "Lowell", "Moreno"}};
    static const char *const referring[2][3] = {{"Okafor", "Patel", "Quinn"}, {"Ramos", "Sutton", "Tanaka"}};
    static const char *const insurers[2][3] = {{"Acme Health", "Bolt Health", "Crest Health"},
                                               {"Delta Care", "Echo Care", "Frost Care"}};
    const int k = side < 0 ? 0 : side;
    const QByteArray s = side < 0 ? QByteArray() : "S" + QByteArray::number(side);
    const QByteArray r = QByteArray::number(round);
    const QByteArray pv1 = "PV1|1|O|^^^FAC" + s + r + "||||DRA" + s + r + "^" + rendering[k][round] + "^Susan^^PT|DRB" + s
                           + r + "^" + referring[k][round] + "^Daniel^^MD||||Clinic A|Room 3\r";
    QByteArray file;
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        const Patient p{s + "R" + r + "P" + n, lasts[k][i], firsts[round], "", "1980010" + QByteArray::number(i + 1), "F",
                        "12 Elm Street", "Springfield", "62701", "555010" + n, ""};
        file += Msh("ADT-" + r + n, "ADT^A04") + "EVN|A04|20260312091500\r" + Pid(p) + pv1 + Gt1(p)
                + In1("INS" + s + r, insurers[k][round], p, "SEL", "POL" + r + n);
        file += Msh("DFT-" + r + n, "DFT^P03") + "EVN|P03|20260312100000\r" + Pid(p) + pv1
                + Ft1("20260310", "9711" + r, "1") + Dg1("M54." + r);
    }
    return file;
}

} // namespace

class TestTwoLinks : public QObject {
    Q_OBJECT

    Fixture a, b;

private slots:
    void init()
    {
        a.SetUp();
        b.SetUp(QJsonObject(), a.alias);
    }
    void cleanup()
    {
        b.TearDown();
        a.TearDown();
    }

    void sameNewRecordsAtTheSameMoment_data()
    {
        QTest::addColumn<bool>("samePeople");
        QTest::newRow("same people") << true;
        // Nothing of the two files waits on the other but the codes.
        QTest::newRow("other people, same codes") << false;
    }
    void sameNewRecordsAtTheSameMoment()
    {
        QFETCH(bool, samePeople);
        const int people = samePeople ? 1 : 2; // how many sets of people, providers and payers
        constexpr int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            const QByteArray name = "round-" + QByteArray::number(round) + ".hl7";
            a.Drop(name, RoundFile(round, samePeople ? -1 : 0));
            b.Drop(name, RoundFile(round, samePeople ? -1 : 1));
            // Both passes start together, each a program of its own.
            QProcess passes[2];
            Fixture *links[2] = {&a, &b};
            for (int i = 0; i < 2; ++i) {
                passes[i].setProcessEnvironment(links[i]->env);
                passes[i].start(QStringLiteral(TEVIX_PASS_BINARY), {});
            }
            for (QProcess &p : passes) {
                QVERIFY(p.waitForFinished(180000));
                const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
                QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(out));
            }
        }

        for (Fixture *link : {&a, &b}) {
            const QList<LinkRow> incoming = link->Messages(QStringLiteral("Incoming"));
            QCOMPARE(incoming.size(), rounds);
            for (const LinkRow &row : incoming) {
                QCOMPARE(row.status, QStringLiteral("Processed"));
                QVERIFY2(!row.error, qPrintable(row.log));
            }
            const QList<LinkRow> acks = link->Messages(QStringLiteral("Outgoing"));
            QCOMPARE(acks.size(), rounds);
            for (int i = 0; i < rounds; ++i)
                QVERIFY(acks[i].message.contains("MSA|AA|DFT-" + QByteArray::number(i) + "3|"));
        }
        // Every person, provider, facility, payer, charge and diagnosis code once.
        for (const auto &[table, count] : {std::pair{"patient", 4 * rounds * people}, std::pair{"staff", rounds * people},
                                           std::pair{"contact", 2 * rounds * people}, std::pair{"insurance", rounds * people},
                                           std::pair{"procedure", rounds}, std::pair{"diagnosis", rounds}}) {
            QCOMPARE(a.Rows(QStringLiteral("SELECT count(*), count(DISTINCT upper(\"HL7 ID\")) FROM %1").arg(QLatin1String(table))),
                     QStringList{QStringLiteral("%1|%1").arg(count)});
        }
        QCOMPARE(a.Count(QStringLiteral("flag"), QStringLiteral("\"Table\" <> 'Encounter'")),
                 (4 * rounds + rounds + 2 * rounds + rounds) * people + rounds + rounds);
        // Each installation bills its own file's charges.
        QCOMPARE(a.Count(QStringLiteral("encounter")), 2 * 4 * rounds);
        QCOMPARE(a.Count(QStringLiteral("encounter"), QStringLiteral("\"Patient Code\" NOT IN (SELECT \"Code\" FROM patient)")), 0);
    }
};

QTEST_GUILESS_MAIN(TestTwoLinks)
#include "tst_twolinks.moc"
