// Two link installations (two workstations, each with its own base folder
// and partner) importing into one practice database at the same moment: the
// same new people, providers and payers reach both, and each is stored once.

#include "E2eFixture.h"
#include "E2eMessages.h"

using namespace e2e;

namespace {

// One round's file: for each person a registration and a charge, with the
// round's own new providers, facility and insurance company.
QByteArray RoundFile(int round)
{
    static const char *const lasts[] = {"Abbott", "Baker", "Carter", "Dalton"};
    static const char *const firsts[] = {"Alice", "Brenda", "Celia"};
    static const char *const rendering[] = {"Hartley", "Irwin", "Jensen"};
    static const char *const referring[] = {"Okafor", "Patel", "Quinn"};
    static const char *const insurers[] = {"Acme Health", "Bolt Health", "Crest Health"};
    const QByteArray r = QByteArray::number(round);
    const QByteArray pv1 = "PV1|1|O|^^^FAC" + r + "||||DRA" + r + "^" + rendering[round] + "^Susan^^PT|DRB" + r + "^"
                           + referring[round] + "^Daniel^^MD||||Clinic A|Room 3\r";
    QByteArray file;
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        const Patient p{"R" + r + "P" + n, lasts[i], firsts[round], "", "1980010" + QByteArray::number(i + 1), "F",
                        "12 Elm Street", "Springfield", "62701", "555010" + n, ""};
        file += Msh("ADT-" + r + n, "ADT^A04") + "EVN|A04|20260312091500\r" + Pid(p) + pv1 + Gt1(p)
                + In1("INS" + r, insurers[round], p, "SEL", "POL" + r + n);
        file += Msh("DFT-" + r + n, "DFT^P03") + "EVN|P03|20260312100000\r" + Pid(p) + pv1
                + Ft1("20260310", "97110", "1") + Dg1("M54.5");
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

    void sameNewRecordsAtTheSameMoment()
    {
        // The practice's own catalogue: charges and diagnoses are found, not made.
        a.server->Exec(a.alias, QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", "
                                               "\"Price\", \"Sales Tax\", \"Type\") VALUES ('97110', '97110', '97110', 48, 0, 'Service')"));
        a.server->Exec(a.alias, QStringLiteral("INSERT INTO diagnosis (\"Code\", \"HL7 ID\", \"Is ICD10\") VALUES ('M54.5', 'M54.5', true)"));
        constexpr int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            const QByteArray file = RoundFile(round);
            const QByteArray name = "round-" + QByteArray::number(round) + ".hl7";
            a.Drop(name, file);
            b.Drop(name, file);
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
        // Every person, provider, facility and payer once.
        for (const auto &[table, count] : {std::pair{"patient", 4 * rounds}, std::pair{"staff", rounds},
                                           std::pair{"contact", 2 * rounds}, std::pair{"insurance", rounds}}) {
            QCOMPARE(a.Rows(QStringLiteral("SELECT count(*), count(DISTINCT upper(\"HL7 ID\")) FROM %1").arg(QLatin1String(table))),
                     QStringList{QStringLiteral("%1|%1").arg(count)});
        }
        QCOMPARE(a.Count(QStringLiteral("flag"), QStringLiteral("\"Table\" <> 'Encounter'")), 4 * rounds + rounds + 2 * rounds + rounds);
        // Each installation bills its own file's charges.
        QCOMPARE(a.Count(QStringLiteral("encounter")), 2 * 4 * rounds);
        QCOMPARE(a.Count(QStringLiteral("encounter"), QStringLiteral("\"Patient Code\" NOT IN (SELECT \"Code\" FROM patient)")), 0);
    }
};

QTEST_GUILESS_MAIN(TestTwoLinks)
#include "tst_twolinks.moc"
