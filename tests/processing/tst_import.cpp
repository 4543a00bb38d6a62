// The import driver end to end: selection and order of stored files, message
// boundaries, failure sorting (a bad message fails alone, a broken pass leaves
// nothing half-written), acknowledgements and the run's log lines.

#include "ImportFixture.h"

#include "core/TevixException.h"
#include "data/PracticeFields.h"
#include "processing/ImportJournal.h"
#include "processing/StoredMessageReader.h"
#include "RecordingPrompt.h"

#include <QBuffer>
#include <QFile>
#include <QSqlQuery>

#include <csignal>
#include <new>

#include <functional>

using namespace importmsg;

namespace {

// Segments of an acknowledgement text.
QStringList Segments(const QByteArray &text)
{
    // Splits on the carriage return that ends each segment. SkipEmptyParts drops the empty piece
    // after the final CR, so "MSH|...\rMSA|...\r" gives exactly two entries. The bytes are read as
    // Latin-1, one character per byte.
    QStringList out = QString::fromLatin1(text).split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it. A slot ending
// in _data supplies rows to the slot of the same name without that suffix, and that slot runs once
// per row.
class TestImport : public QObject {
    Q_OBJECT

private:
    // Shared by every slot. SetUp in init and TearDown in cleanup give each test function its own
    // partners, stored messages and practice rows.
    ImportFixture fx;

private slots:
    // The fixture is named after the running test function, so all rows of a data-driven test
    // share one name.
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup()
    {
        // Resets the overrides of the three segments these tests replace, and the piece size,
        // before the fixture goes away. A failing check returns from its slot at once, so without
        // this an override or small piece size would carry into the next test.
        for (const char *id : {"EVN", "PID", "FT1"})
            SetSegmentHandlerOverride(QString::fromLatin1(id), nullptr);
        SetImportPieceBytes(0);
        fx.TearDown();
    }

    // A partner whose stored definition is empty. The run stops before reading its message, which
    // stays Received, and the activity log holds only the two count lines at zero.
    void emptyDefinitionEndsTheRun()
    {
        fx.AddPartner(QStringLiteral("EMPTY"), QStringLiteral("Nobody"), QByteArray());
        const qint64 n = fx.AddMessage(DftFile(QStringLiteral("C1"), Smith()), 45296, QStringLiteral("EMPTY"));
        fx.Run(QStringLiteral("EMPTY"));
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(fx.ActivityLog(), (QStringList{QStringLiteral("    Messages Processed: 0"),
                                                QStringLiteral("    Message Errors: 0")}));
    }

    // An unreadable definition leaves its message Received. The log holds three lines: the reason
    // with the parser's text, then the two count lines.
    void unreadableDefinitionEndsOnlyItsPartner()
    {
        fx.AddPartner(QStringLiteral("BAD"), QStringLiteral("Broken"), QByteArray("not a definition at all", 23));
        const qint64 n = fx.AddMessage(DftFile(QStringLiteral("C1"), Smith()), 45296, QStringLiteral("BAD"));
        fx.Run(QStringLiteral("BAD"));
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        const QStringList log = fx.ActivityLog();
        QCOMPARE(log.size(), 3);
        QVERIFY2(log[0].startsWith(QStringLiteral("The message definition of BAD cannot be read: ")), qPrintable(log[0]));
        QCOMPARE(log[1], QStringLiteral("    Messages Processed: 0"));
        // The other partner still imports.
        const qint64 good = fx.AddMessage(DftFile(QStringLiteral("C2"), Smith()));
        // Run with no partner uses the fixture's default partner, SUM, which still imports: the
        // failure stayed with BAD.
        fx.Run();
        QCOMPARE(fx.Message(good).status, QStringLiteral("Processed"));
    }

    // AddMessage and Run with no partner code use the default partner, whose code SUM shows up in
    // the acknowledgement's MSH and file name.
    void importsAFileAndAcknowledgesIt()
    {
        const qint64 n = fx.AddMessage(DftFile(QStringLiteral("CTRL-1"), Smith()));
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        QCOMPARE(fx.Count(QStringLiteral("encounteritems")), 1);

        // Outgoing lists the acknowledgements the run stored for sending; one imported file gives
        // exactly one.
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QCOMPARE(acks[0].status, QStringLiteral("Ready to Send"));
        const QStringList segs = Segments(acks[0].message);
        QCOMPARE(segs.size(), 2); // ERR is optional
        QVERIFY(segs[0].startsWith(QStringLiteral("MSH|")));
        // In HL7 the field separator itself is MSH-1, so after splitting on '|' index 9 holds
        // MSH-10, the acknowledgement's own control ID.
        const QStringList msh = segs[0].split(QLatin1Char('|'));
        // "TEVIX" + partner code + 17 digits of the server clock.
        QCOMPARE(msh[9], QStringLiteral("TEVIXSUM20240105120000000"));
        // The length pins the layout: 5 letters of "TEVIX", 3 of "SUM" and 17 clock digits make
        // 25.
        QCOMPARE(msh[9].size(), 25);
        // MSA carries AA, then CTRL-1 echoed from the imported message's control ID, then the
        // text.
        QCOMPARE(segs[1], QStringLiteral("MSA|AA|CTRL-1|Message imported"));

        // The file name is the partner code and the row's number.
        TQuery q(fx.link->HL7Database(),
                 QStringLiteral("SELECT \"Number\", \"File Name\" FROM Messages WHERE \"Direction\" = 'Outgoing'"));
        q.Open();
        // Column 0 is Number and column 1 is File Name, so a row numbered 7 must be named SUM-7.
        QCOMPARE(q.Fields(1).AsString(), QStringLiteral("SUM-%1").arg(q.Fields(0).AsLargeInt()));
        // mid(0, 2) keeps only the two count lines, so any lines after them do not affect the
        // check.
        QCOMPARE(fx.ActivityLog().mid(0, 2), (QStringList{QStringLiteral("    Messages Processed: 1"),
                                                          QStringLiteral("    Message Errors: 0")}));
    }

    void selectsByPartnerOldestFirst()
    {
        // The partner's code holds an apostrophe: it goes into the selection bound.
        fx.AddPartner(QStringLiteral("O'K"), QStringLiteral("Apostrophe"), ImportFixture::Definition());
        QStringList seen;
        // The EVN override replaces normal EVN handling and only records each message's control
        // ID, so seen lists the order in which messages were handled.
        SetSegmentHandlerOverride(QStringLiteral("EVN"),
                                  [&seen](TProcessHL7Messages &f, const THL7SegmentData &) { seen << f.FMessageID; });
        // The second argument orders the files. 45290 runs before 45300.5, which runs before the
        // two at 45301. Of those two, "third" was added first and runs first. The file at 45280
        // belongs to the default partner and is left out, though it is the oldest.
        fx.AddMessage(DftFile(QStringLiteral("second"), Smith()), 45300.5, QStringLiteral("O'K"));
        fx.AddMessage(DftFile(QStringLiteral("third"), Smith()), 45301, QStringLiteral("O'K"));
        fx.AddMessage(DftFile(QStringLiteral("first"), Smith()), 45290, QStringLiteral("O'K"));
        fx.AddMessage(DftFile(QStringLiteral("tie"), Smith()), 45301, QStringLiteral("O'K"));
        fx.AddMessage(DftFile(QStringLiteral("other partner"), Smith()), 45280);
        fx.Run(QStringLiteral("O'K"));
        QCOMPARE(seen, (QStringList{"first", "second", "third", "tie"}));
    }

    void progressAndRunLog()
    {
        // Records each call the driver makes through IImportProgress: one SetMaximum per file, a
        // Step per segment handled, and every caption shown.
        struct Progress : IImportProgress {
            QList<int> maxima;
            int steps = 0;
            QStringList captions;
            void SetMaximum(int m) override { maxima << m; }
            void Step() override { ++steps; }
            void SetCaption(const QString &t) override { captions << t; }
        } progress;
        Person blank = Smith();
        // The cleared ID makes the first file fail at its PID with BlankPatientID.
        blank.id.clear();
        // This file has four segments and the DftFile after it five, which gives the maxima {4,
        // 5}.
        fx.AddMessage(File({Msh(QStringLiteral("C1")), Evn(), Pid(blank), Pv1()}));
        fx.AddMessage(DftFile(QStringLiteral("C2"), Smith()), 45297);
        TTable &p = fx.link->tblPartner;
        // FindKey puts tblPartner on the SUM row; ProcessPartnerMessages takes that row as the
        // partner to import.
        QVERIFY(p.FindKey({QStringLiteral("SUM")}));
        // A file failed: the run says so to its caller.
        QVERIFY(!ProcessPartnerMessages(p, &progress));
        QCOMPARE(progress.maxima, (QList<int>{4, 5}));
        QCOMPARE(progress.steps, 3 + 5); // the first file stops after its PID
        // The caption last shown is the failing file's error text.
        QCOMPARE(progress.captions.last(), ImportText::BlankPatientID);
        // ImportRunLog holds the failure texts of the latest run; here only the blank-ID line.
        QCOMPARE(ImportRunLog(), QStringList{ImportText::BlankPatientID});
        // The next run starts a fresh list.
        fx.Run();
        // Nothing fails in the second run, so the list it leaves is empty.
        QVERIFY(ImportRunLog().isEmpty());
    }

    void sampleFilesEndToEnd()
    {
        // The sample files come from the source tree named by TEVIX_SOURCE_DIR. If it is unset,
        // the path starts at "/samples" and the open below fails the test.
        const QString folder = qEnvironmentVariable("TEVIX_SOURCE_DIR") + QStringLiteral("/samples/messages/");
        QList<qint64> rows;
        int day = 0;
        for (const char *name : {"01-register-jane-doe.msg", "02-charge-jane-doe.msg", "03-charge-without-patient-name.msg"}) {
            QFile f(folder + QLatin1String(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // day++ gives 45296, 45297 and 45298, so the files are handled in the order of their
            // names.
            rows << fx.AddMessage(f.readAll(), 45296 + day++);
        }
        fx.Run();
        QVERIFY2(!fx.Message(rows[0]).error, qPrintable(fx.Message(rows[0]).log));
        QVERIFY2(!fx.Message(rows[1]).error, qPrintable(fx.Message(rows[1]).log));
        // The third sample lacks a patient name. Its single log line ends in CRLF, like every log
        // line checked here.
        QCOMPARE(fx.Message(rows[2]).error, true);
        QCOMPARE(fx.Message(rows[2]).log, QStringLiteral("Patient name is blank\r\n"));

        // The registration: patient, her own guarantor, the policy and the visit's people.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Code\" || '|' || \"HL7 ID\" || '|' || \"Head of Household\" || '|' || "
                                         "\"Policy 1 Insurance\" || '|' || \"Policy 1 Insured\" || '|' || \"Policy 1 Relationship\" "
                                         "|| '|' || \"Policy 1 Subscriber ID\" || '|' || \"Primary Phone\" FROM patient")).toString(),
                 QStringLiteral("DOEJA|SR10001|DOEJA|BLUEC|DOEJA|18|XJH889912345|(217) 555-0143"));
        // The registration and the charge both resolve to the same patient, so only one row
        // exists.
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        // The insurance named by the registration's policy is created with its full name.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Name\" FROM insurance WHERE \"Code\" = 'BLUEC'")).toString(),
                 QStringLiteral("Blue Cross Blue Shield of Illinois"));

        // The charge: one encounter billed to policy 1, with its new procedure and diagnosis.
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        // With PostgreSQL's ||, any NULL column would make the whole string NULL. A full match
        // proves that each of the nine columns is filled.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Patient Code\" || '|' || \"Current Responsibility\" || '|' || \"Current Insurance Code\" "
                                         "|| '|' || \"Rendering Provider\" || '|' || \"Referring Provider\" || '|' || \"Service Facility\" "
                                         "|| '|' || \"Diagnosis Code 1\" || '|' || \"Date of Service\" || '|' || \"Custom 1\" FROM encounter")).toString(),
                 QStringLiteral("DOEJA|Policy 1|BLUEC|SMH|OKAFOR|SRC1|M54.5|2026-03-10|Clinic A"));
        // The trailing '|' with nothing after it shows the pointer is stored as an empty string: a
        // NULL would have turned the whole result NULL.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Lookup Code\" || '|' || \"Modifier 1\" || '|' || \"Diagnosis Code Pointer\" FROM encounteritems")).toString(),
                 QStringLiteral("97110|GP|"));
        // The failed file's patient was not created, its procedure never looked up.
        QCOMPARE(fx.Count(QStringLiteral("procedure"), QStringLiteral("\"Code\" = '97140'")), 0);

        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 2);
        // Only the two imported files are answered, in the order they were handled. The failed
        // third file gets none.
        QCOMPARE(Segments(acks[0].message).last(), QStringLiteral("MSA|AA|SR-0001|Message imported"));
        QCOMPARE(Segments(acks[1].message).last(), QStringLiteral("MSA|AA|SR-0002|Message imported"));
    }

    void workstationsHearOnlyOfProcessedMessages()
    {
        // The notice cannot leave this test's network: its failure box shows it was sent.
        RecordingPrompt prompt;
        // A run with nothing to import shows no prompt.
        fx.Run();
        QVERIFY(prompt.all.isEmpty());
        fx.AddMessage(DftFile(QStringLiteral("C1"), Smith()));
        fx.Run();
        // After a processed message the notice is tried, and its failure box is the only prompt.
        QCOMPARE(prompt.all, QStringList{NoticeFailedText});
        // The practice data connection is closed once the run is over.
        QVERIFY(!TevixDataService().DataConnection().IsOpen());
    }

    void twoMessagesInOneFile()
    {
        // Jane has the ID B-1 and lower-case names. The import stores her under the code DOEJA.
        Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(),
                    QStringLiteral("19700202"), QString(), QString()};
        // Two complete messages joined into one stored file. The second one bills procedure 97112.
        const QByteArray file = DftFile(QStringLiteral("M1"), Smith()) + DftFile(QStringLiteral("M2"), jane, QStringLiteral("97112"));
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        QVERIFY2(!fx.Message(n).error, qPrintable(fx.Message(n).log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        // The encounter with the lowest Number is Smith's (SMITJO), so the messages were imported
        // in file order.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Patient Code\" FROM encounter ORDER BY \"Number\" LIMIT 1")).toString(),
                 QStringLiteral("SMITJO"));
        QCOMPARE(fx.Count(QStringLiteral("encounter"), QStringLiteral("\"Patient Code\" = 'DOEJA'")), 1);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        // A file gets one acknowledgement, answering its last imported message, M2.
        QVERIFY(Segments(acks[0].message).last().contains(QStringLiteral("|M2|")));
    }

    void messageWithoutPatientDoesNotBillTheEarlierOne()
    {
        // The second message's PID has a blank ID: it must not bill Smith.
        // The first one, imported, is still answered.
        Person blank = Smith();
        blank.id.clear();
        const QByteArray file = DftFile(QStringLiteral("M1"), Smith())
                                + File({Msh(QStringLiteral("M2")), Evn(), Pid(blank), Pv1(),
                                        Ft1(QStringLiteral("97112"), QStringLiteral("20240105"))});
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        const auto row = fx.Message(n);
        // The file is flagged in error although its first message stays imported. The log gives
        // the failure, then which messages came in and what the acknowledgement answers.
        QVERIFY(row.error);
        QCOMPARE(row.log, QStringLiteral("The patient ID from the source system is blank\r\n"
                                         "Imported from this file: message 1 (\"M1\"); the acknowledgement answers \"M1\"\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        // No charge line for 97112 reached Smith's encounter.
        QCOMPARE(fx.Count(QStringLiteral("encounteritems"), QStringLiteral("\"Lookup Code\" = '97112'")), 0);
        QCOMPARE(fx.Outgoing().size(), 1);
    }

    void chargesWithoutPatientFailTheMessage()
    {
        // M2 has no PID at all, only charges.
        const QByteArray file = DftFile(QStringLiteral("M1"), Smith())
                                + File({Msh(QStringLiteral("M2")), Evn(), Pv1(),
                                        Ft1(QStringLiteral("97112"), QStringLiteral("20240105"))});
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        const auto row = fx.Message(n);
        QVERIFY(row.error);
        // The log is the failure line, then the ImportedFromFile line naming M1, each ended by
        // CRLF.
        QCOMPARE(row.log, ImportText::NoPatientForCharges + QStringLiteral("\r\n") + ImportText::ImportedFromFile
                              + QStringLiteral("message 1 (\"M1\"); the acknowledgement answers \"M1\"\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1); // the first message's stays
        // The second one's new procedure went with it.
        QCOMPARE(fx.Count(QStringLiteral("procedure"), QStringLiteral("\"Code\" = '97112'")), 0);
        QCOMPARE(fx.Outgoing().size(), 1);
    }

    void skipFlagStopsTheFile()
    {
        int pids = 0;
        // The EVN override logs a line and sets FSkipMessage, which ends the whole file. In a
        // DftFile EVN comes before PID, so the PID override never runs for C1.
        SetSegmentHandlerOverride(QStringLiteral("EVN"), [](TProcessHL7Messages &f, const THL7SegmentData &) {
            f.LogLine(QStringLiteral("stopped"));
            f.FSkipMessage = true;
        });
        // Counts each PID handled, then imports the patient as the normal handler would.
        SetSegmentHandlerOverride(QStringLiteral("PID"), [&pids](TProcessHL7Messages &f, const THL7SegmentData &s) {
            ++pids;
            f.ImportPatient(s);
        });
        const qint64 n = fx.AddMessage(DftFile(QStringLiteral("C1"), Smith()));
        // C2 has only MSH and PID, so its PID goes through the counting override.
        const qint64 next = fx.AddMessage(File({Msh(QStringLiteral("C2")), Pid(Smith())}), 45297);
        fx.Run();
        const auto row = fx.Message(n);
        // A skipped file is Processed yet flagged in error. Its log holds only the override's
        // line, and it gets no acknowledgement.
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(row.error);
        QCOMPARE(row.log, QStringLiteral("stopped\r\n"));
        QCOMPARE(pids, 1); // only the next file's PID
        QVERIFY(!fx.Message(next).error);
        QCOMPARE(fx.Outgoing().size(), 1);
        // Both files count as processed, and one of them as an error.
        QCOMPARE(fx.ActivityLog().mid(0, 2), (QStringList{QStringLiteral("    Messages Processed: 2"),
                                                          QStringLiteral("    Message Errors: 1")}));
    }

    void filesWithoutAcknowledgement_data()
    {
        // Each row is a file that imports without error but must not be answered. In every row the
        // expected log is empty.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("noAck");
        QTest::addColumn<QString>("log");
        // With no control ID, MSA would have nothing to echo.
        QTest::newRow("empty control ID") << DftFile(QString(), Smith()) << false << QString();
        // Only this row sets the partner's "No ACK" option.
        QTest::newRow("No ACK set") << DftFile(QStringLiteral("C1"), Smith()) << true << QString();
        // An empty file is still marked Processed, with no error and no log.
        QTest::newRow("empty file") << QByteArray() << false << QString();
        // An acknowledgement is read against its definition but never answered.
        QTest::newRow("acknowledgement as this program writes it")
            << File({Msh(QStringLiteral("A1"), QStringLiteral("ACK")), QStringLiteral("MSA|AA|C1")}) << false << QString();
        QTest::newRow("acknowledgement with an event")
            << File({Msh(QStringLiteral("A1"), QStringLiteral("ACK^P03")), QStringLiteral("MSA|AA|C1")}) << false << QString();
    }

    void filesWithoutAcknowledgement()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, noAck);
        QFETCH(QString, log);
        // The option is written for every row. It is false in all but one, so only "No ACK set"
        // relies on it.
        fx.SetOption(QStringLiteral("No ACK"), noAck);
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(!row.error);
        QCOMPARE(row.log, log);
        // None of the rows leaves an acknowledgement to send.
        QVERIFY(fx.Outgoing().isEmpty());
    }

    // What the acknowledgement holds follows the partner's ACK definition:
    // required plain segments only, and system values by their names.
    void acknowledgementFollowsItsDefinition()
    {
        // Adds to a segment definition an optional element of the given type and length 20, filled
        // from the system value called name. Its field number is the part of the ID after the
        // dash, so "MSA-4" gives 4.
        const auto system = [](THL7SegmentDef *seg, const QString &id, const QString &name, ThdtDataType type) {
            THL7ElementDef *e = seg->AddElement(id, id, type, 20, hopOptional, false, 0, QString(), QString());
            e->FieldNumber = id.section(u'-', 1).toInt();
            e->ElementType = type;
            e->DataSource = hdsSystem;
            e->FieldName = name;
        };
        // ChangedDefinition returns a definition edited by the callback, as the bytes AddPartner
        // stores for the partner.
        const QByteArray changed = ChangedDefinition([&system](THL7MessageList &defs) {
            THL7MessageDef *ack = defs.MessageDefList.Items(defs.FindMessageTypeByName(QStringLiteral("ACK")));
            // ERR is made required, so it must appear even with nothing to report.
            ack->FindSegmentByID(QStringLiteral("ERR"))->Required = true;
            THL7SegmentDef *msa = ack->FindSegmentByID(QStringLiteral("MSA"));
            system(msa, QStringLiteral("MSA-4"), QStringLiteral("Auto Fill"), hdtST);
            system(msa, QStringLiteral("MSA-5"), QStringLiteral("No Such Value"), hdtNM);
            system(msa, QStringLiteral("MSA-6"), QStringLiteral("No Such Value"), hdtST);
            // NTE is optional, and ZRP is required but repeating. Neither shows up in the output
            // below.
            THL7SegmentDef *optional = ack->AddSegmentDef(QStringLiteral("NTE"), QStringLiteral("Note"), false, false);
            system(optional, QStringLiteral("NTE-1"), QStringLiteral("No Such Value"), hdtNM);
            THL7SegmentDef *repeating = ack->AddSegmentDef(QStringLiteral("ZRP"), QStringLiteral("Repeated"), true, true);
            repeating->SegmentRepeat = mriStart;
            system(repeating, QStringLiteral("ZRP-1"), QStringLiteral("No Such Value"), hdtNM);
        });
        fx.AddPartner(QStringLiteral("ACKS"), QStringLiteral("Acknowledgement rules"), changed);
        fx.AddMessage(DftFile(QStringLiteral("C1"), Smith()), 45296, QStringLiteral("ACKS"));
        fx.Run(QStringLiteral("ACKS"));
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        const QStringList segs = Segments(acks[0].message);
        QStringList ids;
        for (const QString &seg : segs)
            ids << seg.left(3);
        // Only MSH, the MSA and the required ERR are written, in definition order.
        QCOMPARE(ids, (QStringList{"MSH", "MSA", "ERR"}));
        // After splitting on '|', index 0 is "MSA", so index n holds MSA-n. Index 2 is the echoed
        // control ID; 4 to 6 are the added system fields.
        const QStringList fields = segs.at(1).split(u'|');
        QCOMPARE(fields.value(2), QStringLiteral("C1")); // "Auto Fill" in MSA-2 only
        // "Auto Fill" in MSA-4 writes nothing.
        QCOMPARE(fields.value(4), QString());
        // An unknown system value in a numeric field is written as "0". On failure the whole
        // acknowledgement is printed.
        QVERIFY2(fields.value(5) == QStringLiteral("0"), acks[0].message.constData());
        // The same unknown value in a string field stays empty.
        QCOMPARE(fields.value(6), QString());
    }

    void definitionWithoutAckType()
    {
        // The same definition with its ACK message type renamed.
        const QByteArray changed = ChangedDefinition([](THL7MessageList &defs) {
            // After the rename no message type named ACK is left in the definition.
            defs.MessageDefList.Items(defs.FindMessageTypeByName(QStringLiteral("ACK")))->SetMessageType(QStringLiteral("XCK"));
        });
        fx.AddPartner(QStringLiteral("NOACK"), QStringLiteral("No ACK type"), changed);
        const qint64 a = fx.AddMessage(DftFile(QStringLiteral("C1"), Smith()), 45296, QStringLiteral("NOACK"));
        const qint64 b = fx.AddMessage(DftFile(QStringLiteral("C2"), Smith()), 45297, QStringLiteral("NOACK"));
        fx.Run(QStringLiteral("NOACK"));
        // Both messages carry the note, so the missing ACK type is reported for each message and
        // does not stop the partner.
        for (qint64 n : {a, b}) {
            const auto row = fx.Message(n);
            QCOMPARE(row.status, QStringLiteral("Processed"));
            QVERIFY(!row.error);
            QCOMPARE(row.log, ImportText::NoAckDefinition + QStringLiteral("\r\n"));
        }
        QVERIFY(fx.Outgoing().isEmpty());
    }

    // A stored file is read a megabyte at a time: a message boundary may fall
    // anywhere around the end of a piece.
    void messageBoundaryAcrossPieces_data()
    {
        // shift moves the start of the second message from four bytes before the end of the first
        // megabyte to one byte past it.
        QTest::addColumn<int>("shift");
        for (int shift : {-4, -3, -2, -1, 0, 1})
            QTest::addRow("second header at 1 MB %+d", shift) << shift;
    }
    void messageBoundaryAcrossPieces()
    {
        QFETCH(int, shift);
        QByteArray first = DftFile(QStringLiteral("P1"), Smith());
        // For shift -4 and a DftFile of N bytes, fill is 1048576 - 4 - N - 5. Adding "ZZZ|" (4
        // bytes), fill x's and the CR makes 1048572 bytes, so P2's MSH starts 4 bytes before the
        // piece edge.
        const qsizetype fill = (1 << 20) + shift - first.size() - 5; // "ZZZ|" and its CR
        first += "ZZZ|" + QByteArray(fill, 'x') + "\r";
        QCOMPARE(first.size(), (1 << 20) + shift);
        Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        const qint64 n = fx.AddMessage(first + DftFile(QStringLiteral("P2"), jane, QStringLiteral("97112")));
        fx.Run();
        const auto row = fx.Message(n);
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        // Smith comes from P1 and Jane from P2, so the message after the edge was read in full.
        QCOMPARE(fx.Count(QStringLiteral("patient")), 2);
        QCOMPARE(fx.Outgoing().size(), 1);
        // The single acknowledgement answers P2, so P2's header was found wherever it fell against
        // the edge.
        QVERIFY(fx.Outgoing()[0].message.contains("MSA|AA|P2|"));
    }

    // The lead, a byte-order mark and the MSH of every message may be cut by
    // a piece's edge: small pieces read the file as one whole reading does.
    void leadAndHeadersAcrossPieceEdges_data()
    {
        QTest::addColumn<int>("blanks");
        QTest::addColumn<bool>("mark");
        // Leads of 4 to 8 newlines, each with and without a mark, put the mark and P1's MSH at
        // shifting offsets against 8- and 13-byte pieces.
        for (int blanks = 4; blanks <= 8; ++blanks) {
            QTest::addRow("%d blanks, mark", blanks) << blanks << true;
            QTest::addRow("%d blanks", blanks) << blanks << false;
        }
    }
    void leadAndHeadersAcrossPieceEdges()
    {
        QFETCH(int, blanks);
        QFETCH(bool, mark);
        // Newlines first, then the optional byte-order mark just before P1.
        const QByteArray lead = QByteArray(blanks, '\n') + (mark ? QByteArray("\xEF\xBB\xBF") : QByteArray());
        Person jose = Smith();
        jose.first = QStringLiteral("josé");
        Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        // Smith's DftFile is decoded as Latin-1, "^john^" becomes "^josé^", and the text is
        // encoded as UTF-8, so P1's first name has a two-byte é.
        const QByteArray file = lead + QString::fromLatin1(DftFile(QStringLiteral("P1"), Smith())).replace(QStringLiteral("^john^"), QStringLiteral("^josé^")).toUtf8()
                                + DftFile(QStringLiteral("P2"), jane, QStringLiteral("97112"));
        QStringList results;
        // Each piece size gets a fresh fixture, so the three imports never see one another's rows.
        // 0 is the setting cleanup restores.
        for (qint64 piece : {qint64(0), qint64(8), qint64(13)}) {
            SetImportPieceBytes(piece);
            fx.TearDown();
            fx.SetUp(QString::fromLatin1(QTest::currentTestFunction()));
            const qint64 n = fx.AddMessage(file);
            fx.Run();
            SetImportPieceBytes(0);
            const auto row = fx.Message(n);
            QVERIFY2(!row.error, qPrintable(row.log));
            QCOMPARE(fx.Outgoing().size(), 1);
            QVERIFY(fx.Outgoing()[0].message.contains("MSA|AA|P2|"));
            // Each result is the first names in HL7 ID order plus the encounter count, for example
            // "José,Jane/2".
            results << fx.Value(QStringLiteral("SELECT string_agg(\"First Name\", ',' ORDER BY \"HL7 ID\") FROM patient")).toString()
                           + QStringLiteral("/%1").arg(fx.Count(QStringLiteral("encounter")));
        }
        // With the mark the file is read as UTF-8, and the name comes out as José. Without it each
        // byte is a character, so the UTF-8 bytes of josé are stored as Latin-1 text,
        // uncapitalized.
        const QString whole = (mark ? QStringLiteral("José") : QString::fromLatin1(QStringLiteral("josé").toUtf8()))
                              + QStringLiteral(",Jane/2");
        // All three piece sizes must give the result the first reading gives.
        QCOMPARE(results, QStringList({whole, whole, whole}));
    }

    // What precedes the first segment is not part of the message.
    void leadingMarkAndBlanksAreNotTheMessage_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("imported");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") << true;
        QTest::newRow("blank lines") << QByteArray("\r\n\r\n") << true;
        QTest::newRow("spaces and tabs") << QByteArray("  \t ") << true;
        QTest::newRow("mark, then blanks") << QByteArray("\xEF\xBB\xBF\n  ") << true;
        QTest::newRow("blanks, then mark") << QByteArray("\n\xEF\xBB\xBF") << true;
        // Removing the mark here leaves a segment that is not MSH, so the file is refused with
        // NoMessageHeader.
        QTest::newRow("mark before no message") << QByteArray("\xEF\xBB\xBFnot hl7\r") << false;
    }
    void leadingMarkAndBlanksAreNotTheMessage()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, imported);
        // When nothing should import, the body is a bare PID segment with no MSH.
        const QByteArray body = imported ? DftFile(QStringLiteral("BOM-1"), Smith()) : QByteArray("PID|1\r");
        const qint64 n = fx.AddMessage(head + body);
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, !imported);
        // An imported file leaves no log. A refused one leaves only the NoMessageHeader line.
        QCOMPARE(row.log, imported ? QString() : ImportText::NoMessageHeader + QStringLiteral("\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), imported ? 1 : 0);
        QCOMPARE(fx.Outgoing().size(), imported ? 1 : 0);
        if (imported)
            QVERIFY(fx.Outgoing()[0].message.contains("MSA|AA|BOM-1"));
    }

    // A file that declares UTF-8 (byte-order mark or MSH-18) is read as
    // UTF-8: stored as sent, lengths in characters, name case on the real
    // letters. A file that declares nothing is read a byte per character.
    void declaredUtf8IsReadAsUtf8_data()
    {
        QTest::addColumn<bool>("mark");
        // An empty charset leaves MSH-18 out of the header.
        QTest::addColumn<QString>("charset"); // MSH-18
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("badBytes"); // put into the last name
        QTest::addColumn<QString>("stored");      // "Last Name|First Name|HL7 ID", empty when refused
        QTest::addColumn<QString>("log");
        const QString utf8 = QStringLiteral("UNICODE UTF-8");
        const QString muller = QStringLiteral("müller");
        const QString id = QStringLiteral("ID-É");
        // A declared file stores the names capitalized on their real letters, and the ID as sent.
        QTest::newRow("byte-order mark") << true << QString() << muller << id << QByteArray() << "Müller|José|ID-É" << "";
        QTest::newRow("MSH-18") << false << utf8 << muller << id << QByteArray() << "Müller|José|ID-É" << "";
        // The character set name is matched regardless of case.
        QTest::newRow("MSH-18 in lower case") << false << "unicode utf-8" << muller << id << QByteArray() << "Müller|José|ID-É" << "";
        QTest::newRow("both") << true << utf8 << muller << id << QByteArray() << "Müller|José|ID-É" << "";
        // Each byte a character: the garbled capitals keep the name as it came.
        QTest::newRow("neither: a byte per character")
            << false << QString() << muller << id << QByteArray()
            << QString::fromLatin1(QStringLiteral("müller|josé|ID-É").toUtf8()) << "";
        // A character set other than UTF-8 is read like no declaration, a byte per character.
        QTest::newRow("another character set") << false << "8859/1" << muller << id << QByteArray()
            << QString::fromLatin1(QStringLiteral("müller|josé|ID-É").toUtf8()) << "";
        // 60 É are 60 characters but 120 UTF-8 bytes. They are stored, so the limit is counted in
        // characters.
        const QString id60 = QString(60, u'É');
        QTest::newRow("ID of 60 two-byte characters") << false << utf8 << muller << id60 << QByteArray()
                                                     << "Müller|José|" + id60 << "";
        // One more É makes 61 characters, and the message is refused with this text.
        QTest::newRow("ID of 61 two-byte characters")
            << false << utf8 << muller << id60 + u'É' << QByteArray() << QString()
            << "PID-3.1 \"" + id60 + u'É' + "\" is longer than the 60 characters the practice database holds";
        // The server counts a character beyond the basic plane as one.
        const QString id60Wide = QString(59, u'É') + QStringLiteral("\U0001F600");
        // 59 É plus one emoji has a QString size of 61 UTF-16 units but is 60 characters, and it
        // is stored.
        QTest::newRow("ID of 60 characters, one beyond the basic plane")
            << false << utf8 << muller << id60Wide << QByteArray() << "Müller|José|" + id60Wide << "";
        // A descriptive text is cut to its column: never inside a character.
        const QString last40 = u'É' + QString(38, u'x') + u'é';
        QTest::newRow("last name of 40 ending in é") << true << QString() << last40 << id << QByteArray()
                                                   << last40 + "|José|ID-É" << "";
        // Declared UTF-8 with invalid bytes in the last name is refused, and the log names the
        // field PID-5.1.1.
        QTest::newRow("bytes that are not UTF-8") << true << QString() << muller << id << QByteArray("\xE9t\xC3")
                                                << QString() << "PID-5.1.1 holds bytes that are not UTF-8";
        // In an undeclared file the stray byte is just one more character after müller's bytes.
        QTest::newRow("undeclared bytes that are not UTF-8") << false << QString() << muller << id << QByteArray("\xE9")
                                                           << QString::fromLatin1(muller.toUtf8() + "\xE9|" + QStringLiteral("josé|ID-É").toUtf8())
                                                           << "";
    }
    void declaredUtf8IsReadAsUtf8()
    {
        QFETCH(bool, mark);
        QFETCH(QString, charset);
        QFETCH(QString, last);
        QFETCH(QString, id);
        QFETCH(QByteArray, badBytes);
        QFETCH(QString, stored);
        QFETCH(QString, log);
        QString msh = Msh(QStringLiteral("U-1"));
        // The character set is added to the header after six more bars, in the place the data
        // column calls MSH-18.
        if (!charset.isEmpty())
            msh += QStringLiteral("||||||") + charset;
        const Person p{id, last, QStringLiteral("josé"), QString(), QString(), QString(), QString()};
        QByteArray text;
        // Each segment is encoded as UTF-8 and ended with a CR.
        for (const QString &seg : {msh, Evn(), Pid(p), Pv1(), Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), QStringLiteral("1"))})
            text += seg.toUtf8() + '\r';
        if (!badBytes.isEmpty())
            text.replace(last.toUtf8() + '^', last.toUtf8() + badBytes + '^');
        const qint64 n = fx.AddMessage((mark ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text);
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.log, log.isEmpty() ? QString() : log + QStringLiteral("\r\n"));
        // A refused message is flagged in error and writes neither patient nor encounter.
        QCOMPARE(row.error, stored.isEmpty());
        QCOMPARE(fx.Count(QStringLiteral("patient")), stored.isEmpty() ? 0 : 1);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), stored.isEmpty() ? 0 : 1);
        if (!stored.isEmpty())
            QCOMPARE(fx.Value(QStringLiteral("SELECT \"Last Name\" || '|' || \"First Name\" || '|' || \"HL7 ID\" FROM patient"))
                         .toString(),
                     stored);
    }

    // In a file of several messages each MSH-18 that names a character set
    // decides for its message; one left empty follows the file's first.
    void characterSetOfEachMessage()
    {
        // Builds one complete message with the given control ID, optional MSH-18 and HL7 ID, and a
        // last name given as raw bytes.
        auto message = [](const QString &control, const QString &charset, const QString &hl7Id, const QByteArray &last) {
            QString msh = Msh(control);
            if (!charset.isEmpty())
                msh += QStringLiteral("||||||") + charset;
            const Person p{hl7Id, QStringLiteral("@"), QStringLiteral("ana"), QString(), QString(), QString(), QString()};
            QByteArray out;
            for (const QString &seg : {msh, Evn(), Pid(p), Pv1(), Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), QStringLiteral("1"))})
                out += seg.toLatin1() + '\r';
            // The ASCII segments are built first; then the '@' placeholder last name is swapped
            // for the raw bytes. Each message so carries exactly these bytes, whatever character
            // set it declares.
            out.replace("|@^", "|" + last + "^");
            return out;
        };
        // M1 declares UTF-8. M2 declares nothing and follows M1. M3 declares 8859/1 and is read a
        // byte per character.
        const QByteArray file = message(QStringLiteral("M1"), QStringLiteral("UNICODE UTF-8"), QStringLiteral("A-1"), "pe\xC3\xB1" "a")
                                + message(QStringLiteral("M2"), QString(), QStringLiteral("A-2"), "g\xC3\xB3mez")
                                + message(QStringLiteral("M3"), QStringLiteral("8859/1"), QStringLiteral("A-3"), "d\xED" "az");
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        const auto row = fx.Message(n);
        QVERIFY2(!row.error, qPrintable(row.log));
        // All three names are stored whole and capitalized, in HL7 ID order A-1, A-2, A-3.
        QCOMPARE(fx.Value(QStringLiteral("SELECT string_agg(\"Last Name\", ',' ORDER BY \"HL7 ID\") FROM patient")).toString(),
                 QStringLiteral("Peña,Gómez,Díaz"));
    }

    void badFilesFailAlone_data()
    {
        // kind becomes the control ID of the bad message, and the EVN override below reads it to
        // pick the failure.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("conversion") << "convert" << "EVN: 'x' is not a valid integer value";
        QTest::newRow("locked row") << "locked" << "EVN: row held";
        QTest::newRow("key violation") << "key" << "EVN: duplicate key";
        QTest::newRow("money overflow") << "money" << "EVN: Money amount out of range";
        // The server's own wording follows "EVN: ", so these two rows check only how the log
        // starts.
        QTest::newRow("value the server refuses") << "server" << "EVN: ";
        QTest::newRow("rule of the practice database") << "check" << "EVN: ";
        QTest::newRow("out of memory") << "memory" << "EVN: " + ImportText::OutOfMemory;
        QTest::newRow("too many repetitions")
            << "large" << QStringLiteral("The message is too large: it holds more than %1 values "
                                         "(fields, components and repetitions)")
                              .arg(THL7MessageList::MaxValuesPerMessage);
        QTest::newRow("NUL byte") << "nul" << "The message holds a NUL character";
    }

    void badFilesFailAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logLine);
        // Each branch fails the EVN handler in a different way. The good messages' IDs match none
        // of them, so they pass through untouched.
        SetSegmentHandlerOverride(QStringLiteral("EVN"), [](TProcessHL7Messages &f, const THL7SegmentData &) {
            const QString id = f.FMessageID;
            if (id == QLatin1String("convert"))
                throw EConvertError::invalid(QStringLiteral("x"), "integer value");
            if (id == QLatin1String("locked"))
                throw EDatabaseError(QStringLiteral("row held"), EDatabaseError::Kind::RecordLocked);
            if (id == QLatin1String("key"))
                throw EDatabaseError(QStringLiteral("duplicate key"), EDatabaseError::Kind::KeyViolation);
            if (id == QLatin1String("money"))
                throw Exception(QStringLiteral("Money amount out of range"));
            // The server refuses log(0), and its error text mentions the logarithm.
            if (id == QLatin1String("server"))
                TevixDataService().DataConnection().ExecText(QStringLiteral("SELECT log(0)"));
            if (id == QLatin1String("check")) // a practice's own rule on its rows
                TevixDataService().DataConnection().ExecText(
                    QStringLiteral("UPDATE patient SET \"Last Name\" = 'Refused' WHERE \"HL7 ID\" = 'A-77'"));
            // Not a Tevix exception: the driver must also catch the standard library's allocation
            // failure.
            if (id == QLatin1String("memory"))
                throw std::bad_alloc();
        });
        // The constraint is added straight to the practice database, so the update in the check
        // branch fails on the server.
        if (kind == QLatin1String("check"))
            fx.server->Exec(fx.alias, QStringLiteral("ALTER TABLE patient ADD CONSTRAINT practice_rule "
                                                     "CHECK (\"Last Name\" IS DISTINCT FROM 'Refused')"));
        // good1, the bad file and good2 are received at 45296, 45297 and 45298, so they run in
        // that order.
        const qint64 good1 = fx.AddMessage(DftFile(QStringLiteral("good1"), Smith()), 45296);
        // The bad message follows a good one in its own file: the first keeps its rows.
        Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        QByteArray badFile = DftFile(QStringLiteral("first of bad"), jane, QStringLiteral("97112"));
        if (kind == QLatin1String("nul")) {
            // One NUL byte after the first, valid message.
            badFile += QByteArray("\0", 1);
        } else if (kind == QLatin1String("large")) {
            // Millions of empty repetitions: a few bytes each in the file, far more once read.
            Person many = Smith();
            // Each '~' in PID-3 separates a repetition, so MaxValuesPerMessage + 10 of them give
            // more values than the limit.
            many.id = QString(int(THL7MessageList::MaxValuesPerMessage) + 10, u'~');
            badFile += File({Msh(kind), Evn(), Pid(many)});
        } else {
            badFile += File({Msh(kind), Pid(Smith()), Evn()}); // PID first: its rows must go too
        }
        const qint64 bad = fx.AddMessage(badFile, 45297);
        const qint64 good2 = fx.AddMessage(DftFile(QStringLiteral("good2"), Smith()), 45298);
        fx.Run();

        const auto row = fx.Message(bad);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(row.error);
        // The bad file's first message is imported, and answered.
        const bool nul = kind == QLatin1String("nul");
        // With a NUL the whole file fails, so its log has no line about imported messages.
        const QString imported = nul ? QString()
                                     : ImportText::ImportedFromFile + QStringLiteral("message 1 (\"first of bad\"); the "
                                                                                     "acknowledgement answers \"first of bad\"\r\n");
        if (kind == QLatin1String("server")) // the server's own wording follows
            QVERIFY2(row.log.startsWith(logLine) && row.log.contains(QStringLiteral("logarithm")) && row.log.endsWith(imported),
                     qPrintable(row.log));
        else if (kind == QLatin1String("check"))
            QVERIFY2(row.log.startsWith(logLine) && row.log.contains(QStringLiteral("practice_rule")) && row.log.endsWith(imported),
                     qPrintable(row.log));
        else
            QCOMPARE(row.log, logLine + QStringLiteral("\r\n") + imported);
        for (qint64 n : {good1, good2}) {
            QCOMPARE(fx.Message(n).status, QStringLiteral("Processed"));
            QVERIFY(!fx.Message(n).error);
        }
        const auto acks = fx.Outgoing();
        // The acknowledgements belong to good1, the bad file's first message and good2; with a NUL
        // the bad file gets none. Files run in received order, so acks[1] is the bad file's.
        QCOMPARE(acks.size(), nul ? 2 : 3);
        if (!nul)
            QVERIFY(acks[1].message.contains("\rMSA|AA|first of bad|"));
        if (kind == QLatin1String("nul")) {
            // Nothing of a file holding a NUL is imported.
            QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'B-1'")), 0);
        } else {
            QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'B-1'")), 1);
            QCOMPARE(fx.Count(QStringLiteral("encounter"), QStringLiteral("\"Patient Code\" = 'DOEJA'")), 1);
        }
        // One encounter each for good1 and good2, plus Jane's from the bad file's first message,
        // unless the file held a NUL.
        QCOMPARE(fx.Count(QStringLiteral("encounter")), kind == QLatin1String("nul") ? 2 : 3);
    }

    // A practice server that stops answering in the middle of a file is cut
    // off by the statement limit, and the pass says it was the limit.
    void silentServerIsNamedByItsLimit()
    {
        // The practice connection's statement limit is set to one second.
        TevixDataService().SessionSettings().StatementTimeoutSeconds = 1;
        pid_t backend = 0;
        SetSegmentHandlerOverride(QStringLiteral("EVN"), [&](TProcessHL7Messages &, const THL7SegmentData &) {
            TDatabase &db = TevixDataService().DataConnection();
            // The server process that serves this connection. finish releases the query before the
            // connection runs another statement.
            QSqlQuery q = db.Run(QStringLiteral("SELECT pg_backend_pid()"));
            backend = q.next() ? pid_t(q.value(0).toInt()) : 0;
            q.finish();
            if (backend > 0)
                ::kill(backend, SIGSTOP);
            db.ExecText(QStringLiteral("SELECT 1"));
        });
        const qint64 n = fx.AddMessage(DftFile(QStringLiteral("S1"), Smith()));
        QString text;
        // The silent server ends the whole pass, so Run throws. The text is kept for the check
        // below.
        try {
            fx.Run();
        } catch (const std::exception &e) {
            text = QString::fromUtf8(e.what());
        }
        // The server is resumed before any check: a failing QVERIFY returns from the slot at once
        // and would leave the process stopped.
        if (backend > 0)
            ::kill(backend, SIGCONT);
        QVERIFY(backend > 0);
        // The pass's message must end with NoAnswer filled with 2.
        QVERIFY2(text.endsWith(ImportText::NoAnswer.arg(2)), qPrintable(text));
        // The file stays Received, so a later pass takes it up again.
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
    }

    void failingFirstMessageLeavesNothing()
    {
        // The file's only message writes its patient, then fails: the patient
        // goes with it, and the next file imports in a sound transaction.
        SetSegmentHandlerOverride(QStringLiteral("EVN"), [](TProcessHL7Messages &f, const THL7SegmentData &) {
            if (f.FMessageID == QLatin1String("only"))
                throw EConvertError::invalid(QStringLiteral("x"), "integer value");
        });
        Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        // PID comes before EVN, so Jane is written before the EVN handler throws.
        const qint64 bad = fx.AddMessage(File({Msh(QStringLiteral("only")), Pid(jane), Evn()}), 45296);
        const qint64 good = fx.AddMessage(DftFile(QStringLiteral("after"), Smith()), 45297);
        fx.Run();
        QCOMPARE(fx.Message(bad).status, QStringLiteral("Processed"));
        QVERIFY(fx.Message(bad).error);
        // Jane's row went away with the failed message.
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'B-1'")), 0);
        QCOMPARE(fx.Message(good).status, QStringLiteral("Processed"));
        QVERIFY2(!fx.Message(good).error, qPrintable(fx.Message(good).log));
        // Only the "after" file's encounter exists, and only that file is acknowledged.
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        QCOMPARE(fx.Outgoing().size(), 1);
    }

    void passFailureLeavesNothingHalfWritten()
    {
        // The practice connection dies in the middle of the second file.
        const qint64 first = fx.AddMessage(DftFile(QStringLiteral("C1"), Smith()), 45296);
        Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        const qint64 second = fx.AddMessage(File({Msh(QStringLiteral("C2")), Pid(jane), Pv1(),
                                                  Ft1(QStringLiteral("97112"), QStringLiteral("20240105"))}),
                                            45297);
        // The server and alias are copied into the lambda, which captures them by value.
        PracticeTestServer *server = fx.server;
        const QString alias = fx.alias;
        SetSegmentHandlerOverride(QStringLiteral("FT1"), [server, alias](TProcessHL7Messages &f, const THL7SegmentData &s) {
            // Only in C2, before its charge is imported, every backend of the practice database is
            // terminated. The statement runs in the postgres database, so it does not end its own
            // connection.
            if (f.FMessageID == QLatin1String("C2"))
                server->Exec(QStringLiteral("postgres"),
                             QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'")
                                 .arg(alias));
            f.ImportCharge(s);
        });
        try {
            fx.Run();
            // Reached only if Run returns normally.
            QFAIL("the pass went on");
        } catch (const Exception &e) {
            // The exception names the partner SUM and the stored row number of the file being
            // processed.
            QVERIFY2(e.message().contains(QStringLiteral("SUM")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QString::number(second)), qPrintable(e.message()));
        }
        QCOMPARE(fx.Message(first).status, QStringLiteral("Processed"));
        // C2 stays Received, and the patient its PID wrote is gone: the file's writes were rolled
        // back together.
        QCOMPARE(fx.Message(second).status, QStringLiteral("Received"));
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'B-1'")), 0);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        // No count lines for a run that left the pass.
        QVERIFY(fx.ActivityLog().isEmpty());

        // The next pass takes the file up again, once.
        SetSegmentHandlerOverride(QStringLiteral("FT1"), nullptr);
        // With the override removed, the next pass takes up C2 again.
        fx.Run();
        QCOMPARE(fx.Message(second).status, QStringLiteral("Processed"));
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'B-1'")), 1);
        // Jane is imported once, and two encounters in all show C1 was not imported again.
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
    }

    void sortsFailures_data()
    {
        // expected is a TImportFailure value as an int; which picks the thrower at that index in
        // sortsFailures.
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("which");
        // The enumerators are converted to int so the QTest columns can hold them.
        const int message = int(TImportFailure::Message), pass = int(TImportFailure::Pass),
                  moment = int(TImportFailure::Moment);
        QTest::newRow("conversion") << message << 0;
        QTest::newRow("record locked") << message << 1;
        QTest::newRow("record changed") << message << 2;
        QTest::newRow("key violation") << message << 3;
        QTest::newRow("value the server refuses") << message << 4;
        QTest::newRow("lost connection") << pass << 5;
        QTest::newRow("missing field") << pass << 6;
        QTest::newRow("general engine error") << pass << 7;
        QTest::newRow("list index") << pass << 8;
        QTest::newRow("connection lost") << pass << 9;
        // The kind decides, not the server's wording.
        QTest::newRow("data error text without its kind") << pass << 10;
        // Lock timeouts, serialization failures and deadlocks, and codes taken by the time of
        // writing, all sort as Moment.
        QTest::newRow("lock wait ran out") << moment << 11;
        QTest::newRow("serialization failure or deadlock") << moment << 12;
        QTest::newRow("code taken meanwhile") << moment << 13;
        // A duplicate patient or staff code sorts as Moment, going by the constraint named in the
        // text.
        QTest::newRow("duplicate of a made patient code") << moment << 14;
        QTest::newRow("duplicate of a staff code") << moment << 15;
        // A procedure's code comes from the message: a duplicate is its fault.
        QTest::newRow("duplicate of a procedure code") << message << 16;
    }

    void sortsFailures()
    {
        QFETCH(int, expected);
        QFETCH(int, which);
        using K = EDatabaseError::Kind;
        // Each lambda throws one exception, and its position matches the which column of the data
        // rows.
        const std::vector<std::function<void()>> throwers = {
            [] { throw EConvertError(QStringLiteral("x")); },
            [] { throw EDatabaseError(QStringLiteral("x"), K::RecordLocked); },
            [] { throw EDatabaseError(QStringLiteral("x"), K::RecordChanged); },
            [] { throw EDatabaseError(QStringLiteral("x"), K::KeyViolation); },
            [] { throw EDatabaseError(QStringLiteral("x"), K::DataException); },
            [] { throw EDatabaseError(QStringLiteral("server closed the connection"), K::NotOpen); },
            [] { throw EDatabaseError(QStringLiteral("no field"), K::NotFound); },
            [] { throw EDatabaseError(QStringLiteral("relation does not exist"), K::General); },
            [] { throw EListError::indexOutOfBounds(3); },
            [] { throw EDatabaseError(QStringLiteral("x"), K::ConnectionLost); },
            [] { throw EDatabaseError(QStringLiteral("numeric field overflow"), K::General); },
            [] { throw EDatabaseError(QStringLiteral("canceling statement due to lock timeout"), K::LockTimeout); },
            [] { throw EDatabaseError(QStringLiteral("deadlock detected"), K::SerializationFailure); },
            [] { throw EDatabaseError(QStringLiteral("every code of SMITJO was taken"), K::CodeTaken); },
            [] { throw EDatabaseError(QStringLiteral("duplicate key value violates unique constraint \"Patient By Code\""),
                                      K::KeyViolation); },
            [] { throw EDatabaseError(QStringLiteral("duplicate key value violates unique constraint \"Staff By Code\""),
                                      K::KeyViolation); },
            [] { throw EDatabaseError(QStringLiteral("duplicate key value violates unique constraint \"Procedure By Code\""),
                                      K::KeyViolation); },
        };
        try {
            // Each thrower throws, so QFAIL runs only if one of them returns normally.
            throwers[static_cast<size_t>(which)]();
            QFAIL("nothing thrown");
        } catch (const std::exception &e) {
            // SortImportFailure gets the exception through its std::exception base, so every type
            // thrown here must derive from it.
            QCOMPARE(int(SortImportFailure(e)), expected);
        }
    }
};

// Builds main with a QCoreApplication and no GUI. The moc include supplies the Q_OBJECT code for a
// class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
