// The billing message built from an imported encounter, stored as an incoming
// message and imported again: the same charges come back as a new encounter.

#include "../processing/ImportFixture.h"
#include "RecordingPrompt.h"

#include "processing/CreateHL7Message.h"

using namespace importmsg;

class TestBuilderRoundTrip : public QObject {
    Q_OBJECT

    ImportFixture fx;

    // Formats every item of an encounter in line order as one text line, so two encounters compare
    // as plain lists. The date and float8 casts make values print the same whatever their column
    // types. The four modifiers are joined by '/', so an item with none prints "///".
    QStringList Lines(qint64 encounter)
    {
        QStringList out;
        auto db = fx.server->Connect(fx.alias, true);
        QSqlQuery q = db->Run(QStringLiteral("SELECT \"Lookup Code\", \"Date From\"::date::text, \"Quantity\"::float8, "
                                             "\"Units or Minutes\"::float8, \"Charge Amount\"::float8, "
                                             "concat(\"Modifier 1\", '/', \"Modifier 2\", '/', \"Modifier 3\", '/', \"Modifier 4\"), "
                                             "\"Diagnosis Code Pointer\" FROM encounteritems "
                                             "WHERE \"Encounter Number\" = ? ORDER BY \"Line Order\""),
                              {encounter});
        while (q.next())
            out << QStringLiteral("%1 %2 x%3 u%4 $%5 mod %6 dx %7")
                       .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                            q.value(4).toString(), q.value(5).toString(), q.value(6).toString());
        return out;
    }
    // Joins the encounter's header fields with concat_ws, which skips nulls. A null field
    // therefore shifts the later ones instead of leaving an empty slot, and both encounters must
    // have the same fields null to compare equal.
    QString EncounterFields(qint64 encounter)
    {
        return fx.Value(QStringLiteral("SELECT concat_ws('|', \"Patient Code\", \"Diagnosis Code 1\", \"Diagnosis Code 2\", "
                                       "\"Total Charges\"::float8, \"Rendering Provider\", \"Referring Provider\") "
                                       "FROM encounter WHERE \"Number\" = %1")
                            .arg(encounter))
            .toString();
    }

private slots:
    // Qt calls init before each test function and cleanup after it, so each data row works on its
    // own fixture state.
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup() { fx.TearDown(); }

    void builtBillImportsAsTheSameEncounter_data()
    {
        QTest::addColumn<bool>("allowEdit");
        // The three rows cover the option off, the option on, and the option on with a clashing
        // patient added.
        QTest::addColumn<bool>("clash"); // another patient's HL7 ID is our patient's practice code
        QTest::newRow("edit off") << false << false;
        QTest::newRow("edit on") << true << false;
        QTest::newRow("edit on, practice code is another patient's ID") << true << true;
    }

    void builtBillImportsAsTheSameEncounter()
    {
        QFETCH(bool, allowEdit);
        QFETCH(bool, clash);
        RecordingPrompt prompt;
        // Prices 48 and 60 are the ones the expected lines depend on: three units of 97110 at 48
        // give the $144 checked below.
        fx.Exec(QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", \"Price\", \"Sales Tax\", "
                               "\"Type\") VALUES ('97110', '97110', '97110', 48, 0, 'Service'), "
                               "('97140', '97140', '97140', 60, 0, 'Service')"));
        // The encounter to bill, as an import made it.
        const auto first = fx.ImportFile({Msh(QStringLiteral("C1")), Evn(), Pid(Smith(QStringLiteral("19610704"))),
                                          QStringLiteral("PV1|1|O|||||DR100^Hartley^Susan^M^PT|DR200^Okafor^Daniel^^MD"),
                                          Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), QStringLiteral("3"),
                                              QStringLiteral("M54.5~R51"), QStringLiteral("25~59~GP~KX")),
                                          Ft1(QStringLiteral("97140"), QStringLiteral("20240106"), QStringLiteral("1")),
                                          Dg1(QStringLiteral("M54.5")), Dg1(QStringLiteral("R51"))});
        QVERIFY2(!first.error, qPrintable(first.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        const qint64 original = fx.Value(QStringLiteral("SELECT \"Number\" FROM encounter")).toLongLong();
        const QStringList lines = Lines(original);
        // The first item carries all four modifiers from its FT1 and the second none, which shows
        // as "///".
        QCOMPARE(lines, (QStringList{"97110 2024-01-05 x3 u1 $144 mod 25/59/GP/KX dx 12", "97140 2024-01-06 x1 u1 $60 mod /// dx 12"}));
        // The option is set only after the first import, so it affects only the reimport of the
        // built bill.
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        if (clash) {
            // This patient's HL7 ID equals the code the imported patient received, so a lookup by
            // code could mistake one for the other.
            fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", \"Policy 1 Insurance\") "
                                   "VALUES ('KIMLE', 'SMITJO', 'Kim', 'Lee', 'KIMINS')"));
        }

        // The builder lives only inside this block, so it is closed and destroyed before fx.Run
        // imports its message.
        qint64 bar = 0;
        {
            TBillingMessageBuilder builder;
            QVERIFY(fx.link->tblPartner.FindKey({QStringLiteral("SUM")}));
            // On failure the text the prompt recorded becomes the assertion message.
            QVERIFY2(builder.OpenForPartner(fx.link->tblPartner), qPrintable(prompt.all.join(QLatin1Char('\n'))));
            // Building the message as Incoming stores it as a received message, which the next
            // import run picks up like a partner file.
            bar = builder.BuildEncounterMessage(original, TMessageDirection::Incoming);
            builder.CloseEncounters();
        }
        const auto built = fx.Message(bar);
        QCOMPARE(built.status, QStringLiteral("Received"));
        QVERIFY(built.message.startsWith("MSH|"));
        QVERIFY(built.message.contains("BAR^P01"));

        // The run imports the stored bill; it must end Processed without error and add exactly one
        // encounter.
        fx.Run();
        const auto row = fx.Message(bar);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        // The only extra patient allowed is the one the clash row inserted; no patient is made
        // from the bill.
        QCOMPARE(fx.Count(QStringLiteral("patient")), clash ? 2 : 1);
        // The bill names the patient by the partner's ID: nobody is re-tagged or billed instead.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"HL7 ID\" FROM patient WHERE \"Code\" = 'SMITJO'")).toString(), QStringLiteral("A-77"));
        if (clash) {
            // The expected value has three parts, so "Date Modified" must be null, because
            // concat_ws drops nulls; the clashing patient's ID, name and policy are unchanged.
            QCOMPARE(fx.Value(QStringLiteral("SELECT concat_ws('|', \"HL7 ID\", \"Last Name\", \"Policy 1 Insurance\", \"Date Modified\") "
                                             "FROM patient WHERE \"Code\" = 'KIMLE'"))
                         .toString(),
                     QStringLiteral("SMITJO|Kim|KIMINS"));
            QCOMPARE(fx.Count(QStringLiteral("encounter"), QStringLiteral("\"Patient Code\" = 'KIMLE'")), 0);
        }
        // The copy is taken as the highest encounter number, which must differ from the
        // original's.
        const qint64 copy = fx.Value(QStringLiteral("SELECT max(\"Number\") FROM encounter")).toLongLong();
        QVERIFY(copy != original);
        // Same items, amounts and modifiers, and the same header fields, as the encounter the bill
        // was built from.
        QCOMPARE(Lines(copy), lines);
        QCOMPARE(EncounterFields(copy), EncounterFields(original));
        // Nothing the builder or the import did may have reported an error through the prompt.
        QVERIFY2(prompt.errors.isEmpty(), qPrintable(prompt.all.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestBuilderRoundTrip)
#include "tst_builder_roundtrip.moc"
