// Billing messages built from encounters of a real practice database and
// stored in the link database: the segment walk and its set IDs, field kinds,
// the failures that must store nothing, and the stored rows.

#include "processing/CreateHL7Message.h"
#include "processing/ElementAccess.h"
#include "builder_fixture.h"
#include "RecordingPrompt.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using namespace BuilderFixture;

namespace {

// Records the steps and runs an action at one of them (a yield of the walk).
class HookProgress : public IBuildProgress {
public:
    // maximum stays -1 until SetMaximum is called. steps counts Step calls. hookAt is the 1-based
    // step at which the hook runs; -1 means never.
    int maximum = -1;
    int steps = 0;
    int hookAt = -1;
    std::function<void()> hook;
    void SetMaximum(int m) override { maximum = m; }
    void Step() override
    {
        // Pre-increment: with hookAt = 2 the hook runs inside the second Step call, while the
        // builder is still in the middle of its walk.
        if (++steps == hookAt && hook)
            hook();
    }
};

// "MSH PID PV1 DG1:1 PR1:1:A:2 ..." for set IDs and line values at a glance.
QString summary(const QByteArray &message)
{
    // DG1, GT1 and IN1 show their set ID (field 1). PR1 shows set ID, the second component of
    // field 3 and field 10, e.g. "PR1:1:L1:2". Every other segment shows only its ID.
    QStringList out;
    for (const QString &s : segmentsOf(message)) {
        const QString id = s.left(3);
        if (id == "DG1" || id == "GT1" || id == "IN1")
            out << id + ':' + fieldOf(s, 1);
        else if (id == "PR1")
            out << id + ':' + fieldOf(s, 1) + ':' + fieldOf(s, 3).section('^', 1, 1) + ':' + fieldOf(s, 10);
        else
            out << id;
    }
    return out.join(' ');
}

} // namespace

class TestBuilder : public QObject {
    Q_OBJECT

    Fixture fx;

    // Builder opened on partner ABC with that definition.
    std::unique_ptr<TBillingMessageBuilder> open(const THL7MessageList &def, const QString &code = "ABC")
    {
        // The partner row added here is the one OpenForPartner reads from tblPartner. If the
        // builder refuses to open, this returns nullptr, so callers check it with QVERIFY(b).
        fx.addPartner(code, defBytes(def));
        auto b = std::make_unique<TBillingMessageBuilder>();
        if (!b->OpenForPartner(fx.link->tblPartner))
            return nullptr;
        return b;
    }

private slots:
    void initTestCase()
    {
        QString why;
        // The server starts once for the whole class; if it fails, why holds the reason shown in
        // the failure.
        QVERIFY2(Fixture::StartServer(why), qPrintable(why));
    }

    void init()
    {
        fx.setUp(QString::fromLatin1(QTest::currentTestFunction()));
    }

    void cleanup() { fx.tearDown(); }

    void segmentWalkAndSetIDs_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("pr1Required");
        QTest::addColumn<QVariantMap>("encounter");
        QTest::addColumn<QString>("expected");

        // Set IDs run 1 to 3 in line order; each line's code is L<n> and its quantity is 2.
        QTest::newRow("three lines") << 3 << false << QVariantMap()
                                     << "MSH PID PV1 DG1:1 PR1:1:L1:2 PR1:2:L2:2 PR1:3:L3:2 GT1:1 IN1:1";
        QTest::newRow("one line") << 1 << false << QVariantMap() << "MSH PID PV1 DG1:1 PR1:1:L1:2 GT1:1 IN1:1";
        QTest::newRow("no lines, optional PR1") << 0 << false << QVariantMap() << "MSH PID PV1 DG1:1 GT1:1 IN1:1";
        // When PR1 is required and there are no lines, one empty PR1 is still emitted: set ID 1,
        // no code, quantity 0.
        QTest::newRow("no lines, required PR1") << 0 << true << QVariantMap()
                                                << "MSH PID PV1 DG1:1 PR1:1::0 GT1:1 IN1:1";
        QTest::newRow("required PR1 with lines") << 2 << true << QVariantMap()
                                                 << "MSH PID PV1 DG1:1 PR1:1:L1:2 PR1:2:L2:2 GT1:1 IN1:1";
        // DG1 set IDs count emitted segments, whatever the diagnosis number.
        QTest::newRow("second diagnosis only")
            << 1 << false << QVariantMap{{"Diagnosis Code 1", ""}, {"Diagnosis Code 2", "R51"}}
            << "MSH PID PV1 DG1:1 PR1:1:L1:2 GT1:1 IN1:1";
        // Adding Diagnosis Code 2 to the encounter's defaults gives a second DG1, numbered 2.
        QTest::newRow("two diagnoses")
            << 1 << false << QVariantMap{{"Diagnosis Code 2", "R51"}} << "MSH PID PV1 DG1:1 DG1:2 PR1:1:L1:2 GT1:1 IN1:1";
        // With no guarantor, no first policy and no first diagnosis, GT1, IN1 and DG1 are left out
        // of the message, not emitted empty.
        QTest::newRow("no guarantor, no policy")
            << 1 << false << QVariantMap{{"Guarantor", ""}, {"Policy 1 Insurance", ""}, {"Diagnosis Code 1", ""}}
            << "MSH PID PV1 PR1:1:L1:2";
    }

    void segmentWalkAndSetIDs()
    {
        QFETCH(int, lines);
        QFETCH(bool, pr1Required);
        QFETCH(QVariantMap, encounter);
        QFETCH(QString, expected);

        RecordingPrompt prompt;
        // The map overrides fields of the fixture's default encounter.
        const qint64 enc = fx.addEncounter(encounter);
        // Lines added out of order: the message follows "Line Order".
        for (int n = lines; n >= 1; --n)
            fx.addItem(enc, n, QStringLiteral("L%1").arg(n), 2);
        // A line with code OTHER and quantity 9 on a different encounter; it must not appear in
        // enc's message.
        fx.addItem(fx.addEncounter(), 1, "OTHER", 9); // another encounter's line stays out

        auto b = open(*walkDefinition(pr1Required));
        QVERIFY(b);
        const qint64 number = b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        const auto rows = fx.messages();
        // One build stores exactly one row, and its number is the value BuildEncounterMessage
        // returns.
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].Number, number);
        QCOMPARE(summary(rows[0].Message), expected);
        // A normal build shows no prompt.
        QVERIFY(prompt.all.isEmpty());
    }

    void fieldKinds_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("function");
        QTest::addColumn<QVariantMap>("encounter");
        QTest::addColumn<QString>("expected");

        // The date is stored as a TDateTime at midnight; the expected text is "20240312".
        const QVariantMap dated{{"Date of Service", EncodeDateTime(2024, 3, 12, 0, 0, 0, 0)}};
        QTest::newRow("date as DT") << "Date of Service" << int(hdtDT) << int(ffuNone) << dated << "20240312";
        QTest::newRow("date as DTM") << "Date of Service" << int(hdtDTM) << int(ffuNone) << dated << "20240312";
        // A date written to an ST element is left empty, not converted to text.
        QTest::newRow("date as ST stays empty") << "Date of Service" << int(hdtST) << int(ffuNone) << dated << "";
        QTest::newRow("empty date") << "Signature Date" << int(hdtDT) << int(ffuNone) << QVariantMap() << "";
        QTest::newRow("money as NM") << "Total Charges" << int(hdtNM) << int(ffuNone)
                                     << QVariantMap{{"Total Charges", 125.5}} << "125.5";
        // An unset money field written as NM is "0", not empty.
        QTest::newRow("empty money as NM is 0") << "Amount Due" << int(hdtNM) << int(ffuNone) << QVariantMap() << "0";
        // 80.0 as text is "80", with no trailing decimals.
        QTest::newRow("money as text") << "Total Charges" << int(hdtST) << int(ffuNone)
                                       << QVariantMap{{"Total Charges", 80.0}} << "80";
        // A number read through a data function still comes out as "15".
        QTest::newRow("number read through a data function")
            << "Policy 1 Copay Amount" << int(hdtST) << int(ffuPhone)
            << QVariantMap{{"Policy 1 Copay Amount", 15.0}} << "15";
        QTest::newRow("Boolean true") << "Outside Lab" << int(hdtST) << int(ffuNone)
                                      << QVariantMap{{"Outside Lab", true}} << "True";
        QTest::newRow("Boolean false") << "Tax Exempt" << int(hdtST) << int(ffuNone)
                                       << QVariantMap{{"Tax Exempt", false}} << "False";
        // The marital status function turns "Married" into "M".
        QTest::newRow("text through marital status") << "Marital Status" << int(hdtIS) << int(ffuMaritalStatus)
                                                     << QVariantMap{{"Marital Status", "Married"}} << "M";
        QTest::newRow("phone area code") << "Phone" << int(hdtSNM) << int(ffuAreaCode)
                                         << QVariantMap{{"Phone", "(555) 123-4567"}} << "555";
        // The reference code is written only when a claim note exists; without one it stays empty.
        QTest::newRow("claim note reference without note")
            << "Claim Note Reference Code" << int(hdtST) << int(ffuNone)
            << QVariantMap{{"Claim Note Reference Code", "ADD"}} << "";
        QTest::newRow("claim note reference with note")
            << "Claim Note Reference Code" << int(hdtST) << int(ffuNone)
            << QVariantMap{{"Claim Note Reference Code", "ADD"}, {"Claim Note", "See attached"}} << "ADD";
        // CRLF, CR and LF each become one space, so the note stays on one segment line.
        QTest::newRow("line breaks inside a note") << "Claim Note" << int(hdtFT) << int(ffuNone)
                                                   << QVariantMap{{"Claim Note", "First line\r\nsecond\rthird\nfourth"}}
                                                   << "First line second third fourth";
        QTest::newRow("escaped delimiters") << "Last Name" << int(hdtST) << int(ffuNone)
                                            << QVariantMap{{"Last Name", "Doe|Smith^Jr"}} << "Doe\\F\\Smith\\S\\Jr";
    }

    void fieldKinds()
    {
        QFETCH(QString, field);
        QFETCH(int, type);
        QFETCH(int, function);
        QFETCH(QVariantMap, encounter);
        QFETCH(QString, expected);

        THL7MessageList def;
        THL7MessageDef *m = addMessage(def, "BAR", "P01");
        addHeader(m);
        // One required ZZ1 segment: the field under test in ZZ1-1 and the constant "end" in ZZ1-2.
        // Checking "end" shows the tested value neither shifted nor swallowed the next field.
        THL7SegmentDef *zz = addSeg(m, "ZZ1", "Values", true);
        addEl(zz, "ZZ1-1", hdsEncounter, field, ThdtDataType(type), TffuDataFunction(function));
        addEl(zz, "ZZ1-2", hdsConstant, "end");

        const qint64 enc = fx.addEncounter(encounter);
        auto b = open(def);
        QVERIFY(b);
        b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        const QString zz1 = segmentText(fx.messages().at(0).Message, "ZZ1");
        QCOMPARE(fieldOf(zz1, 1), expected);
        QCOMPARE(fieldOf(zz1, 2), QStringLiteral("end"));
    }

    void systemValues()
    {
        THL7MessageList def;
        THL7MessageDef *m = addMessage(def, "BAR", "P01");
        addHeader(m);
        THL7SegmentDef *zz = addSeg(m, "ZZ1", "Values", true);
        // "Date" is the build date.
        addEl(zz, "ZZ1-1", hdsSystem, "Date", hdtDT);
        // An unknown system name written as NM gives "0".
        addEl(zz, "ZZ1-2", hdsSystem, "Unknown Name", hdtNM);
        // "Auto Fill" gives nothing on an element that is not a set ID.
        addEl(zz, "ZZ1-3", hdsSystem, "Auto Fill", hdtST); // not a set-ID element
        addEl(zz, "ZZ1-4", hdsHL7Partner, "Name");
        addEl(zz, "ZZ1-5", hdsCompany, "Name");
        // This walk reads no patient record, so the element stays empty.
        addEl(zz, "ZZ1-6", hdsPatient, "Last Name"); // never read

        fx.addRow(PS::Company::TableName, {{PS::Company::Name, "Summit Clinic"}});
        const qint64 enc = fx.addEncounter();
        auto b = open(def);
        QVERIFY(b);
        // Taken before the build, so the date check below also passes if the build runs past
        // midnight.
        const TDateTime before = Now();
        b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        const QByteArray message = fx.messages().at(0).Message;
        const QString zz1 = segmentText(message, "ZZ1");
        const QString today = QDateFromDateTime(before).toString("yyyyMMdd");
        // yyyyMMdd text sorts like the date, so a string comparison is enough.
        QVERIFY2(fieldOf(zz1, 1) == today || fieldOf(zz1, 1) > today, qPrintable(zz1));
        QCOMPARE(fieldOf(zz1, 2), QStringLiteral("0"));
        QCOMPARE(fieldOf(zz1, 3), QString());
        QCOMPARE(fieldOf(zz1, 4), QStringLiteral("ABC Partner"));
        QCOMPARE(fieldOf(zz1, 5), QStringLiteral("Summit Clinic"));
        QCOMPARE(fieldOf(zz1, 6), QString());
        const QString id = fieldOf(segmentText(message, "MSH"), 10);
        // The MSH-10 control ID is "TEVIXABC" followed by 17 digits.
        QVERIFY2(QRegularExpression("^TEVIXABC\\d{17}$").match(id).hasMatch(), qPrintable(id));
    }

    // A value that cannot be read stops the build with nothing stored: a
    // partner must never get part of a bill as if it were whole.
    void failedFillStoresNothing()
    {
        auto def = walkDefinition();
        // Misspells the field of the second element of the second segment, which the error reports
        // as PID-5.1.
        def->MessageDefList[0]->SegmentDefList[1]->ElementDefList[1]->FieldName = "Last Nme";
        const qint64 enc = fx.addEncounter();
        auto b = open(*def);
        QVERIFY(b);
        try {
            b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
            QFAIL("the build should fail");
        } catch (const EBuildError &e) {
            QVERIFY2(e.message().contains("\"PID\"") && e.message().contains("\"PID-5.1\"")
                         && e.message().contains("\"Last Nme\""),
                     qPrintable(e.message()));
        }
        // The failed build stores neither a message row nor a log entry.
        QVERIFY(fx.messages().empty());
        QVERIFY(fx.logEntries().isEmpty());

        // The next build in the same window is whole again.
        def->MessageDefList[0]->SegmentDefList[1]->ElementDefList[1]->FieldName = "Last Name";
        // Writes the corrected definition into the partner row that a new builder reads.
        fx.link->tblPartner.Edit();
        fx.link->tblPartner.FieldByName("Message Definition").SetAsBytes(defBytes(*def));
        fx.link->tblPartner.Post();
        auto again = std::make_unique<TBillingMessageBuilder>();
        // The failed builder is destroyed before the new one opens for the same partner.
        b.reset();
        QVERIFY(again->OpenForPartner(fx.link->tblPartner));
        again->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        QCOMPARE(fx.messages().size(), size_t(1));
    }

    void badSegmentNames_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("field");
        // The error must quote the segment and the field name shown here, odd text included.
        QTest::newRow("DG1 without its number") << "DG1" << "Diagnosis" << "Diagnosis Code is";
        QTest::newRow("IN1 without its number") << "IN1" << "Insurance" << "Policy e Insurance";
        QTest::newRow("DG1 13") << "DG1" << "Diagnosis 13" << "Diagnosis Code 13";
    }

    void badSegmentNames()
    {
        QFETCH(QString, segment);
        QFETCH(QString, name);
        QFETCH(QString, field);
        THL7MessageList def;
        THL7MessageDef *m = addMessage(def, "BAR", "P01");
        addHeader(m);
        // The segment is optional; the failure comes from its name, not from the segment being
        // missing.
        addSeg(m, segment, name, false);
        const qint64 enc = fx.addEncounter();
        auto b = open(def);
        QVERIFY(b);
        try {
            b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
            QFAIL("the build should fail");
        } catch (const EBuildError &e) {
            QVERIFY2(e.message().contains('"' + segment + '"') && e.message().contains('"' + field + '"'),
                     qPrintable(e.message()));
        }
        QVERIFY(fx.messages().empty());
    }

    // Records that are not found leave their elements empty and a note in
    // "Log"; an empty code finds nothing, even a row whose code is empty.
    void recordsNotFound()
    {
        // A staff row whose code is empty; the empty Rendering Provider below must not match it.
        fx.addRow(PS::Staff::TableName, {{PS::Staff::Code, ""}, {PS::Staff::LastName, "Ghost"}});
        const qint64 enc = fx.addEncounter({{"Rendering Provider", ""}, {"Guarantor", "NOPE"}});
        auto b = open(*walkDefinition());
        QVERIFY(b);
        const qint64 number = b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        const auto row = fx.messages().at(0);
        QCOMPARE(row.Number, number);
        const QString pv1 = segmentText(row.Message, "PV1");
        // PV1-7 stays empty because the provider is not found.
        QCOMPARE(fieldOf(pv1, 7), QString());
        QCOMPARE(fieldOf(segmentText(row.Message, "GT1"), 3), QString());
        const QStringList notes{
            QStringLiteral("Rendering Provider \"\" for Encounter %1 is not found.").arg(enc),
            QStringLiteral("Guarantor \"NOPE\" for Encounter %1 is not found.").arg(enc)};
        // One note per record not found, in walk order, with the encounter number.
        QCOMPARE(b->Notes(), notes);
        // The stored Log is the notes joined by CRLF, with a trailing CRLF; the row is not marked
        // as an error.
        QCOMPARE(row.Log, notes.join("\r\n") + "\r\n");
        QVERIFY(!row.Error);
    }

    void storedRows()
    {
        const qint64 first = fx.addEncounter();
        const qint64 second = fx.addEncounter({{"Last Name", "Roe"}});
        auto b = open(*walkDefinition());
        QVERIFY(b);
        const TDateTime before = Now();
        const qint64 n1 = b->BuildEncounterMessage(first, TMessageDirection::Outgoing);
        const qint64 n2 = b->BuildEncounterMessage(second, TMessageDirection::Incoming);
        const TDateTime after = Now();
        // Consecutive builds get consecutive message numbers.
        QCOMPARE(n2, n1 + 1);

        const auto rows = fx.messages();
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0].Direction, QStringLiteral("Outgoing"));
        // The status follows the direction: Outgoing is "Ready to Send", Incoming is "Received".
        QCOMPARE(rows[0].Status, QStringLiteral("Ready to Send"));
        QCOMPARE(rows[1].Direction, QStringLiteral("Incoming"));
        QCOMPARE(rows[1].Status, QStringLiteral("Received"));
        for (const auto &r : rows) {
            QCOMPARE(r.PartnerCode, QStringLiteral("ABC"));
            // The file name is the partner code, a dash and the message number.
            QCOMPARE(r.FileName, QStringLiteral("ABC-%1").arg(r.Number));
            QVERIFY(!r.Error);
            QVERIFY(r.Log.isEmpty());
            // The server's clock on this machine: within the build, give or take a second.
            QVERIFY(r.DateCreated >= before - 1.0 / 86400 && r.DateCreated <= after + 1.0 / 86400);
            // The MSH of each build restarts the set IDs.
            QCOMPARE(summary(r.Message), QStringLiteral("MSH PID PV1 DG1:1 GT1:1 IN1:1"));
        }
        QCOMPARE(fieldOf(segmentText(rows[1].Message, "PID"), 5), QStringLiteral("Roe"));
        // One log entry per build, naming direction and partner, with its message number.
        const QList<QPair<QString, qint64>> log{{"Outgoing message from ABC", n1}, {"Incoming message from ABC", n2}};
        QCOMPARE(fx.logEntries(), log);
    }

    // The partner cursor moves on (passes, viewer, settings): the builder
    // keeps billing the partner it was opened for.
    void partnerCopiedAtOpen()
    {
        const qint64 enc = fx.addEncounter();
        auto b = open(*walkDefinition(), "ABC");
        QVERIFY(b);
        // Adding XYZ leaves the partner cursor on XYZ, as the next line checks.
        fx.addPartner("XYZ", QByteArray("other"));
        QCOMPARE(fx.link->tblPartner.FieldByName("Code").AsString(), QStringLiteral("XYZ"));
        b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        fx.link->tblPartner.First();
        // Moves the cursor again before the second build; neither position may change the partner
        // used.
        fx.link->tblPartner.Next();
        b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        for (const auto &r : fx.messages()) {
            QCOMPARE(r.PartnerCode, QStringLiteral("ABC"));
            QVERIFY(r.FileName.startsWith("ABC-"));
            // The control ID also keeps the partner code given at open.
            QVERIFY(fieldOf(segmentText(r.Message, "MSH"), 10).startsWith("TEVIXABC"));
        }
        QCOMPARE(fx.messages().size(), size_t(2));
    }

    void openRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("box");
        // Kinds: 0 no definition bytes, 1 a definition with only an ACK message, 2 a database name
        // that does not exist, 3 a fresh database that is dropped afterwards, 4 a definition cut
        // to half its bytes.
        QTest::newRow("no definition") << 0 << "The Message Definition has not been set for the HL7 Partner.";
        QTest::newRow("no BAR") << 1 << "The Message Definition of the HL7 Partner \"ABC\" has no \"BAR\" message.";
        QTest::newRow("no practice database") << 2 << "No data is found for \"no such database\".";
        // The expected text is empty, so any text passes the startsWith check.
        QTest::newRow("database without encounters") << 3 << ""; // the engine's own text
        QTest::newRow("damaged definition") << 4 << "The Message Definition of the HL7 Partner \"ABC\"";
    }

    void openRefused()
    {
        QFETCH(int, kind);
        QFETCH(QString, box);
        RecordingPrompt prompt;
        THL7MessageList ackOnly;
        addHeader(addMessage(ackOnly, "ACK", ""));
        QByteArray bytes = kind == 0 ? QByteArray() : kind == 1 ? defBytes(ackOnly) : defBytes(*walkDefinition());
        // Removing the second half of the bytes leaves a definition that cannot be read whole.
        if (kind == 4)
            bytes.chop(bytes.size() / 2);
        QString dataName;
        if (kind == 2)
            dataName = QStringLiteral("no such database");
        else if (kind == 3)
            dataName = fx.server->CreatePracticeDatabase(QString(), {PS::Encounter::TableName});
        fx.addPartner("ABC", bytes, dataName);
        TBillingMessageBuilder b;
        QVERIFY(!b.OpenForPartner(fx.link->tblPartner));
        // One box: the exact text, or the start of a text that carries the engine's.
        QCOMPARE(prompt.all.size(), 1);
        QVERIFY2(prompt.all[0].startsWith(box), qPrintable(prompt.all[0]));
        if (kind == 3)
            fx.server->DropDatabase(dataName);
        // A refused open leaves no practice connection open.
        QVERIFY(!TevixDataService().DataConnection().IsOpen());
        // A builder whose open was refused throws on any build.
        QVERIFY_THROWS_EXCEPTION(EBuildError, b.BuildEncounterMessage(1, TMessageDirection::Outgoing));
    }

    // A session the server refuses raises; the builder shows its text.
    void sessionFailureShown()
    {
        RecordingPrompt prompt;
        fx.addPartner("ABC", defBytes(*walkDefinition()));
        // A copy of the working session settings with only the password changed, so the refusal
        // comes from the password.
        TPracticeSessionSettings wrong = fx.server->SessionSettings();
        wrong.RemotePassword = "wrong password";
        TevixDataService().SetSessionSettings(wrong);
        TBillingMessageBuilder b;
        QVERIFY(!b.OpenForPartner(fx.link->tblPartner));
        QVERIFY(!prompt.all.isEmpty());
        QVERIFY(!TevixDataService().DataConnection().IsOpen());
    }

    // The walk yields: a second build started then is refused, and the first
    // one is stored whole.
    void buildDuringYieldRefused()
    {
        const qint64 enc = fx.addEncounter();
        auto b = open(*walkDefinition());
        QVERIFY(b);
        HookProgress progress;
        QString refusal;
        // At the second step the hook starts a second build on the same builder. Its EBuildError
        // is caught inside the hook, so the outer build keeps walking.
        progress.hookAt = 2;
        progress.hook = [&] {
            try {
                b->BuildEncounterMessage(enc, TMessageDirection::Incoming);
            } catch (const EBuildError &e) {
                refusal = e.message();
            }
        };
        b->SetProgress(&progress);
        b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        QVERIFY(!refusal.isEmpty());
        // Ten steps set and ten taken show the first build walked to the end after the refusal.
        QCOMPARE(progress.maximum, 10);
        QCOMPARE(progress.steps, 10);
        const auto rows = fx.messages();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].Direction, QStringLiteral("Outgoing"));
        // Only the Outgoing build is stored; the refused Incoming one leaves no row.
        QCOMPARE(summary(rows[0].Message), QStringLiteral("MSH PID PV1 DG1:1 GT1:1 IN1:1"));
    }

    // Something closes the practice connection while the walk yields (a
    // polling pass): the build stops and stores nothing.
    void connectionClosedDuringYield()
    {
        const qint64 enc = fx.addEncounter();
        auto b = open(*walkDefinition());
        QVERIFY(b);
        HookProgress progress;
        progress.hookAt = 3;
        // Closes the practice session at the third step, in the middle of the walk.
        progress.hook = [] { TevixDataService().CloseDBSession(); };
        b->SetProgress(&progress);
        QVERIFY_THROWS_EXCEPTION(EBuildError, b->BuildEncounterMessage(enc, TMessageDirection::Outgoing));
        QVERIFY(fx.messages().empty());
        // The builder is no longer building after the exception, so a later build is not refused
        // as overlapping.
        QVERIFY(!b->Building());
    }

    // Naming the row fails after it was appended: the row goes too, so the
    // transfer never meets an unnamed "Ready to Send" row.
    void storeFailureLeavesNoRow()
    {
        const qint64 enc = fx.addEncounter();
        auto b = open(*walkDefinition());
        QVERIFY(b);
        // The naming is an UPDATE of the just-inserted row, so this trigger lets the insert
        // through and makes the naming fail.
        fx.link->HL7Database().ExecText(
            "CREATE TRIGGER refuse_naming BEFORE UPDATE ON Messages BEGIN SELECT RAISE(ABORT, 'naming refused'); END");
        try {
            b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
            QFAIL("the build should fail");
        } catch (const EBuildError &e) {
            QVERIFY2(e.message().contains("naming refused"), qPrintable(e.message()));
        }
        QVERIFY(fx.messages().empty());
        QVERIFY(fx.logEntries().isEmpty());
        // The failure leaves no transaction open in the link database.
        QVERIFY(!fx.link->HL7Database().InTransaction());
    }

    // The sample partner's BAR for a whole encounter: the segments in order,
    // and read back through the same definition the values the importer takes.
    void sampleDefinition()
    {
        THL7MessageList sample;
        sample.LoadDefFromFile(QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR) + "/summit-rehab.hl7");
        fx.addRow(PS::Contact::TableName, {{PS::Contact::Code, "C1"}, {PS::Contact::LastName, "Jones"}});
        fx.addRow(PS::Patient::TableName, {{PS::Patient::Code, "P1"}, {PS::Patient::HL7ID, "EHR-1"}, {PS::Patient::LastName, "Doe"},
                                           {PS::Patient::PrimaryPhone, "(217) 555-1234"},
                                           {PS::Patient::MaritalStatus, "Married"}});
        // The encounter's overrides: a referring contact, Diagnosis Code 3, and patient P1 as
        // guarantor and insured.
        const qint64 enc = fx.addEncounter({{"Referring Provider", "C1"}, {"Diagnosis Code 3", "R51"},
                                            {"Policy 1 Relationship", "18"}, {"Guarantor", "P1"},
                                            {"Policy 1 Insured", "P1"}});
        const auto item = [&](int line, const QString &code, double quantity, const QStringList &modifiers) {
            QVariantMap f{{PS::EncounterItems::EncounterNumber, enc}, {PS::EncounterItems::LineOrder, line},
                          {PS::EncounterItems::LookupCode, code}, {PS::EncounterItems::Quantity, quantity},
                          {PS::EncounterItems::DateFrom, EncodeDate(2024, 3, 12)},
                          {PS::EncounterItems::DiagnosisCodePointer, "12"}};
            for (int n = 0; n < modifiers.size(); ++n)
                f.insert(QStringLiteral("Modifier %1").arg(n + 1), modifiers[n]);
            fx.addRow(PS::EncounterItems::TableName, f);
        };
        item(1, "97110", 3, {"25", "59", "GP", "KX"});
        item(2, "97140", 1, {"", "59"});
        auto b = open(sample);
        QVERIFY(b);
        b->BuildEncounterMessage(enc, TMessageDirection::Incoming);
        const QByteArray message = fx.messages().at(0).Message;
        QCOMPARE(summary(message),
                 QStringLiteral("MSH EVN PID PV1 DG1:1 DG1:2 PR1:1:97110:3 PR1:2:97140:1 GT1:1 IN1:1"));

        THL7MessageList back;
        back.LoadDefFromFile(QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR) + "/summit-rehab.hl7");
        QBuffer buffer;
        buffer.setData(message);
        buffer.open(QIODevice::ReadOnly);
        // Parses the stored message with a fresh copy of the same definition, as the importer
        // would.
        back.LoadDataFromStream(buffer);
        QStringList values;
        for (const THL7SegmentData *seg : back.MessageData()->SegmentDataList) {
            for (const QString id : {"MSH-9.1", "MSH-9.2", "PID-2.1", "PID-3.1", "PID-4.1", "PV1-8.2.1", "DG1-3.1", "PR1-3.2", "PR1-5",
                                     "PR1-10", "GT1-6.6", "GT1-6.7", "GT1-30.1", "IN1-4.1", "IN1-17.1"}) {
                // Only elements that the segment has are listed, so each ID appears once per
                // segment that carries it.
                if (const THL7ElementData *e = seg->ElementByID(id))
                    values << id + '=' + e->AsString();
            }
        }
        QCOMPARE(values, (QStringList{"MSH-9.1=BAR", "MSH-9.2=P01", "PID-2.1=EHR-1", "PID-3.1=EHR-1", "PID-4.1=P1", "PV1-8.2.1=Jones", "DG1-3.1=M54.5",
                                      "DG1-3.1=R51", "PR1-3.2=97110", "PR1-5=20240312", "PR1-10=3",
                                      "PR1-3.2=97140", "PR1-5=20240312", "PR1-10=1", "GT1-6.6=217",
                                      "GT1-6.7=5551234", "GT1-30.1=M", "IN1-4.1=Blue Cross", "IN1-17.1=SEL"}));
        // The partner's ID names the patient where it looks for its own; every
        // modifier of a line goes out as a repetition, in order, and comes back.
        QStringList lines;
        for (const THL7SegmentData *seg : back.MessageData()->SegmentDataList) {
            if (seg->SegmentID() != QLatin1String("PR1"))
                continue;
            QStringList modifiers;
            // Reads repetitions 1 to 4 of PR1-16.1.
            for (int k = 1; k <= 4; ++k)
                modifiers << TElementAccess::GetElementText(*seg, QStringLiteral("PR1-16.1"), k);
            lines << modifiers.join(u'/') + QStringLiteral(" dx ") + TElementAccess::GetElementText(*seg, QStringLiteral("PR1-15.1"));
        }
        // The empty first repetition is kept, so 59 stays in the second slot.
        QCOMPARE(lines, (QStringList{"25/59/GP/KX dx 12", "/59// dx 12"}));
        // The raw text shows the repetitions and no trailing empty ones; here PR1-16 is the last
        // field before the segment's CR.
        QVERIFY2(message.contains("|25~59~GP~KX\r") && message.contains("|~59\r"), message.constData());
    }

    // Nothing to emit for this encounter: no empty row for the transfer.
    void emptyMessageStoresNothing()
    {
        THL7MessageList def;
        THL7MessageDef *m = addMessage(def, "BAR", "P01");
        // The definition has no header and only an optional GT1 whose sole element is an Auto Fill
        // set ID; with the guarantor empty, nothing is emitted.
        addEl(addSeg(m, "GT1", "Guarantor", false), "GT1-1", hdsSystem, "Auto Fill", hdtSI);
        const qint64 enc = fx.addEncounter({{"Guarantor", ""}});
        auto b = open(def);
        QVERIFY(b);
        QVERIFY_THROWS_EXCEPTION(EBuildError, b->BuildEncounterMessage(enc, TMessageDirection::Outgoing));
        QVERIFY(fx.messages().empty());
        QVERIFY(fx.logEntries().isEmpty());
    }

    // The row is stored when the log refuses its entry: the build reports the
    // row (not a failure that would invite a second bill) and warns.
    void logFailureAfterStore()
    {
        RecordingPrompt prompt;
        const qint64 enc = fx.addEncounter();
        auto b = open(*walkDefinition());
        QVERIFY(b);
        // Makes every insert into the log abort after the message row is stored.
        fx.link->HL7Database().ExecText(
            "CREATE TRIGGER refuse_log BEFORE INSERT ON ActivityLog BEGIN SELECT RAISE(ABORT, 'log refused'); END");
        // The build still returns the stored row's number instead of throwing.
        const qint64 number = b->BuildEncounterMessage(enc, TMessageDirection::Outgoing);
        const auto rows = fx.messages();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].Number, number);
        QCOMPARE(rows[0].FileName, QStringLiteral("ABC-%1").arg(number));
        // One warning that carries the database's text.
        QCOMPARE(prompt.warnings.size(), 1);
        QVERIFY2(prompt.warnings[0].contains("log refused"), qPrintable(prompt.warnings[0]));
    }

    void unknownEncounter()
    {
        auto b = open(*walkDefinition());
        QVERIFY(b);
        // No encounter has this number, so the build throws and stores nothing.
        QVERIFY_THROWS_EXCEPTION(EBuildError, b->BuildEncounterMessage(4242, TMessageDirection::Outgoing));
        QVERIFY(fx.messages().empty());
    }

    void encounterList()
    {
        const qint64 a = fx.addEncounter({{"Total Charges", 120.5}});
        const qint64 c = fx.addEncounter({{"Last Name", "Roe"}});
        auto b = open(*walkDefinition());
        QVERIFY(b);
        const TEncounterList list = b->EncounterList();
        // Eleven columns, from Number to Policy 3 Insurance.
        QCOMPARE(list.Columns.size(), 11);
        QCOMPARE(list.Columns.first(), QStringLiteral("Number"));
        QCOMPARE(list.Columns.last(), QStringLiteral("Policy 3 Insurance"));
        QCOMPARE(list.Numbers, (std::vector<qint64>{a, c}));
        // Money is shown with two decimals and dates as MM/dd/yyyy; rows follow the encounter
        // numbers in order.
        QCOMPARE(list.Rows[0][5], QStringLiteral("120.50"));
        QCOMPARE(list.Rows[0][6], QStringLiteral("03/12/2024"));
        QCOMPARE(list.Rows[1][2], QStringLiteral("Roe"));
    }

    // An open builder keeps the practice connection but no transaction, so
    // the server's limit on sessions idle inside a transaction never ends it.
    void openBuilderHoldsNoTransaction()
    {
        const qint64 a = fx.addEncounter();
        auto b = open(*walkDefinition());
        QVERIFY(b);
        b->EncounterList();
        b->BuildEncounterMessage(a, TMessageDirection::Outgoing);
        // The backend process ID of the builder's own practice connection.
        QSqlQuery pid = TevixDataService().DataConnection().Run(QStringLiteral("SELECT pg_backend_pid()"));
        QVERIFY(pid.next());
        const qint64 backend = pid.value(0).toLongLong();
        // Releases the query before its session's state is read.
        pid.finish();
        // Reads that session's state through another connection.
        QSqlQuery state = fx.practice->Run(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = ?"), {backend});
        QVERIFY(state.next());
        // Plain "idle" means the session is idle with no transaction open.
        QCOMPARE(state.value(0).toString(), QStringLiteral("idle"));
    }
};

QTEST_GUILESS_MAIN(TestBuilder)
#include "tst_builder.moc"
