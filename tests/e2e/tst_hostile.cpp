// Hostile files among good ones, through one pass of the pass runner: each bad
// file fails alone and visibly, the good ones beside it import.

#include "E2eFixture.h"
#include "E2eMessages.h"

#include "transfer/Transport.h"

using namespace e2e;

namespace {
enum class Outcome { Imported, Failed, Nothing };

// One dropped file: its name on disk, its content, what the pass must make of it and, for Failed,
// a piece of text its row's log must hold.
struct Case {
    QByteArray name;
    QByteArray bytes;
    Outcome outcome;
    QString logContains; // for Failed
};

// One charge message for procedure 97110; the quantity is a parameter so a case can send one too
// large for the money fields or one that is not a number.
QByteArray Good(const QByteArray &control, const Patient &p, const QByteArray &quantity = "1")
{
    return Charges(control, p, {{"20260310", "97110", quantity}}, "M54.5");
}

Patient Named(const QByteArray &id, const QByteArray &last, const QByteArray &first)
{
    // Starting from Jane() keeps the other patient fields valid, so each case varies only the ID
    // and names.
    Patient p = Jane();
    p.id = id;
    p.last = last;
    p.first = first;
    return p;
}
} // namespace

class TestHostile : public QObject {
    Q_OBJECT

    Fixture fx;

private slots:
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void badFilesFailAloneGoodFilesImport()
    {
        // Prices 97110 at 48, so each imported charge of quantity 1 totals 48, the value checked
        // at the end.
        fx.server->Exec(fx.alias, QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", "
                                                 "\"Price\", \"Sales Tax\", \"Type\") VALUES ('97110', '97110', '97110', 48, 0, 'Service')"));
        QByteArray withNul = Good("NUL-1", Named("H1", "Nul", "Nora"));
        // The NUL goes in just before the first name, so the file is otherwise a valid message and
        // only the NUL check can fail it.
        withNul.insert(withNul.indexOf("Nora"), '\0');
        QByteArray garbage;
        // The multiplier is odd, so i runs through all 256 residues every 256 steps: each byte
        // value, NUL included, appears 16 times in the 4096 bytes.
        for (int i = 0; i < 4096; ++i)
            garbage += char((i * 7919 + 13) % 256);
        QByteArray garbageNoNul = garbage;
        // With every NUL turned into a carriage return, the NUL check cannot fire and the file
        // must fail as holding no message.
        garbageNoNul.replace('\0', '\r');
        // A 4 MiB last name: the case expects it to import.
        const QByteArray huge(4 * 1024 * 1024, 'A');
        Patient hugeName = Named("H4", huge, "Hugo");
        // 61 characters, one past the 60 the practice database holds; both messages in that file
        // carry it.
        const QByteArray longId(61, '7');
        Patient badDate = Named("H6", "Late", "Lena");
        // Month 13 does not exist, so the PID segment fails.
        badDate.birth = "20261345";

        const QList<Case> cases{
            {"good-1.hl7", Good("G-1", Named("G1", "Good", "Gina")), Outcome::Imported, {}},
            {"nul.hl7", withNul, Outcome::Failed, QStringLiteral("NUL")},
            {"garbage.bin", garbage, Outcome::Failed, QStringLiteral("NUL")},
            {"garbage-no-nul.bin", garbageNoNul, Outcome::Failed, QStringLiteral("no HL7 message")},
            {"\xff\xfe-not-utf8.hl7", Good("G-2", Named("G2", "Latin", "Lars")), Outcome::Imported, {}},
            {"huge-field.hl7", Good("H-4", hugeName), Outcome::Imported, {}},
            // An ID the practice database would store cut could never be found again.
            {"long-id.hl7", Good("H-5", Named(longId, "Long", "Lou")) + Good("H-5B", Named(longId, "Long", "Lou")),
             Outcome::Failed, QStringLiteral("is longer than the 60 characters the practice database holds")},
            {"bad-date.hl7", Good("H-6", badDate), Outcome::Failed, QStringLiteral("PID")},
            {"money-overflow.hl7", Good("H-7", Named("H7", "Much", "Max"), "99999999999999999999"), Outcome::Failed,
             QStringLiteral("out of range")},
            {"apostrophe's.hl7", Good("H-8", Named("O'B-1", "O'Brien", "D'Arcy")), Outcome::Imported, {}},
            {"escapes.hl7", Good("H-9", Named("H9", "Smith\\T\\Jones", "Ann\\S\\Marie")), Outcome::Imported, {}},
            {"bad-charge-date.hl7", Charges("H-10", Named("H10", "Feb", "Fay"), {{"20260230", "97110", "1"}}, "M54.5"),
             Outcome::Failed, QStringLiteral("FT1")},
            {"bad-quantity.hl7", Good("H-11", Named("H11", "Word", "Walt"), "two"), Outcome::Failed, QStringLiteral("FT1")},
            {"long-control-id.hl7", Good(QByteArray(61, 'C'), Named("H12", "Control", "Carl")), Outcome::Imported, {}},
            {QByteArray(200, 'n') + ".hl7", Good("H-13", Named("H13", "Name", "Nell")), Outcome::Imported, {}},
            {"line\nbreak.hl7", Good("H-14", Named("H14", "Break", "Bea")), Outcome::Imported, {}},
            {"good-2.hl7", Good("G-3", Named("G3", "Fine", "Fiona")), Outcome::Imported, {}},
        };
        QMap<QString, Case> byName;
        for (const Case &c : cases) {
            fx.Drop(c.name, c.bytes);
            // Rows are looked up by the name they show, so the 200-character name is keyed by its
            // first 100 characters.
            byName.insert(NameFromBytes(c.name).left(100), c); // the name a row shows, cut to its field
        }

        // An empty file waits at its source for its bytes (a server may
        // hold an upload empty until it ends).
        fx.Drop("empty.hl7", QByteArray());

        const RunResult r = fx.Pass();
        // Files failed, so the pass says so; every other file went through.
        QVERIFY2(r.code == 1, qPrintable(r.all()));
        // Every dropped file but the empty one left the inbound folder, the failed ones included.
        QVERIFY2(fx.InboundFiles() == QStringList{QStringLiteral("empty.hl7")},
                 qPrintable(fx.InboundFiles().join(QLatin1Char(','))));

        const QList<LinkRow> rows = fx.Messages(QStringLiteral("Incoming"));
        // One Incoming row per case; the empty file has none.
        QCOMPARE(rows.size(), cases.size());
        QSet<QByteArray> acknowledged;
        for (const LinkRow &ack : fx.Messages(QStringLiteral("Outgoing"))) {
            // Seven is the length of "MSA|AA|"; the control ID runs to the next '|', so
            // "MSA|AA|G-1|" yields G-1.
            const int at = ack.message.indexOf("MSA|AA|") + 7;
            acknowledged.insert(ack.message.mid(at, ack.message.indexOf('|', at) - at));
        }
        for (const LinkRow &row : rows) {
            QVERIFY2(byName.contains(row.fileName), qPrintable(row.fileName));
            const Case &c = byName[row.fileName];
            const QByteArray what = c.name + ": " + row.log.toUtf8();
            // Each row keeps the bytes exactly as dropped and ends Processed, whether it failed or
            // not.
            QCOMPARE(row.message, c.bytes);
            QCOMPARE(row.status, QStringLiteral("Processed"));
            switch (c.outcome) {
            case Outcome::Imported:
                QVERIFY2(!row.error, what.constData());
                break;
            case Outcome::Failed:
                QVERIFY2(row.error, what.constData());
                QVERIFY2(row.log.contains(c.logContains), what.constData());
                break;
            case Outcome::Nothing:
                QVERIFY2(!row.error, what.constData());
                break;
            }
        }
        // The eight imported cases with short control IDs; the long one is checked next.
        for (const char *control : {"G-1", "G-2", "H-4", "H-8", "H-9", "H-13", "H-14", "G-3"})
            QVERIFY2(acknowledged.contains(control), control);
        // A control ID longer than its definition allows is echoed whole: the partner matches on it.
        QVERIFY(acknowledged.contains(QByteArray(61, 'C')));
        // Nine answers, the imported files only: no failed file was acknowledged.
        QCOMPARE(acknowledged.size(), 9);

        // The good patients, each once, with their values as sent.
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" IN ('G1', 'G2', 'G3')")), 3);
        // Doubled quotes are SQL's escape for the apostrophes the names arrived with.
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"Last Name\" = 'O''Brien' AND \"First Name\" = 'D''Arcy'")), 1);
        // Neither long-ID message stored a patient.
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"Last Name\" = 'Long'")), 0);
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"Last Name\" = 'Smith&Jones' AND \"First Name\" = 'Ann^Marie'")), 1);
        // Nothing of the failed files reached the practice.
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" IN ('H1', 'H6', 'H7', 'H10', 'H11')")), 0);
        // One encounter for each of the nine imported files.
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 9);
        // 48 is one unit at the price set above; the overflowing quantity left no larger total
        // behind.
        QCOMPARE(fx.Value(QStringLiteral("SELECT max(\"Total Charges\")::float8 FROM encounter")).toDouble(), 48.0);
    }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
