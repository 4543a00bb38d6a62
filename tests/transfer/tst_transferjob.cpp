// The transfer job over an in-memory transport: exactly-once storing, the
// delete outcomes and their recovery, sending, start checks and test mode.

#include "fake_transport.h"
#include "transfer_fixture.h"

#include "FixedClock.h"
#include "ZoneScope.h"
#include "transfer/TransferHL7Message.h"

#include <QtTest>

using namespace transfertest;

// Lets TDeleteOutcome be a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(TDeleteOutcome)

namespace {
const QString kIn = QStringLiteral("/in");
const QString kOut = QStringLiteral("/out");
// File times are given as kBase plus an offset in milliseconds; files with smaller times are
// stored first.
const qint64 kBase = 1704456000000; // 2024-01-05 12:00:00 UTC

// Records what the job reports to its panel: every caption in order, the last maximum and
// position, whether it was hidden and the last busy flag.
class RecordingProgress : public ITransferProgress {
public:
    QStringList captions;
    int maximum = -1, position = -1;
    bool hidden = false, busy = false;
    void SetCaption(const QString &text) override { captions << text; }
    void SetMaximum(int m) override { maximum = m; }
    void SetPosition(int p) override { position = p; }
    void Hide() override { hidden = true; }
    void SetBusy(bool b) override { busy = b; }
};
} // namespace

// Each test gets a fresh LinkDb and FakeTransport with partner LAB on FTP, /out outbound and /in
// inbound; the job's work is observed through the fake's calls, puts and folders.
class TestTransferJob : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkDb> m_db;
    std::unique_ptr<FakeTransport> m_fake;

    bool transfer(bool testMode = false, ITransferProgress *panel = nullptr)
    {
        return TransferPartnerMessages(m_db->dm->tblPartner, panel, testMode);
    }
    QString transmitLog() { return m_db->TransmitLog(); }

private slots:
    // The job looks at files a second time at once, with no settle pause, unless a test sets one.
    void initTestCase() { SetTransferSettleMs(0); }
    void init()
    {
        m_db = std::make_unique<LinkDb>(QString::fromLatin1(QTest::currentTestFunction()));
        m_fake = std::make_unique<FakeTransport>();
        m_db->AddPartner(QStringLiteral("LAB"), QStringLiteral("FTP"), kOut, kIn);
    }
    // The settle hooks are reset before the objects go, because emptyAndRefusedFilesWaitAlone
    // installs a wait that captures a local by reference and it must not outlive that test.
    void cleanup()
    {
        SetTransferSettleWait({});
        SetTransferSettleMs(0);
        m_fake.reset();
        m_db.reset();
    }

    // Each stored file stands on its own: the outcome of one delete settles
    // that file alone, and a file stored before a failure is never fetched again.
    void deleteOutcomes_data()
    {
        // Columns: the delete outcome forced for a.hl7 in the first pass, that pass's result, the
        // statuses in Incoming after it, and how many times a.hl7 is fetched over both passes.
        QTest::addColumn<TDeleteOutcome>("outcome");
        QTest::addColumn<bool>("firstResult");
        QTest::addColumn<QStringList>("afterFirst");
        QTest::addColumn<int>("getsOfA");
        const QString received = QStringLiteral("Received"), receiving = QStringLiteral("Receiving");
        QTest::newRow("deleted") << TDeleteOutcome::Deleted << true << QStringList{received, received} << 1;
        QTest::newRow("gone") << TDeleteOutcome::Gone << true << QStringList{received, received} << 1;
        // Refused: a is taken back and stored later; b, stored with it, stays.
        QTest::newRow("still there") << TDeleteOutcome::StillThere << false << QStringList{received} << 2;
        // Unconfirmed: a and b wait "Receiving" and are settled without a new fetch.
        QTest::newRow("unknown") << TDeleteOutcome::Unknown << false << QStringList{receiving, receiving} << 1;
    }
    // a.hl7 is listed 1000 ms before b.hl7, so it is handled first. After the forced outcome is
    // cleared, a second pass must leave both rows Received, a's bytes stored, /in empty and b
    // fetched once. For "still there": pass 1 stores only b, pass 2 fetches a again, giving 2
    // gets.
    void deleteOutcomes()
    {
        QFETCH(TDeleteOutcome, outcome);
        QFETCH(bool, firstResult);
        QFETCH(QStringList, afterFirst);
        QFETCH(int, getsOfA);
        const QByteArray bytes = Message(QStringLiteral("A1"));
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), bytes, kBase);
        m_fake->AddFile(kIn, QStringLiteral("b.hl7"), Message(QStringLiteral("B1")), kBase + 1000);
        m_fake->deleteOutcome[QStringLiteral("a.hl7")] = outcome;

        QCOMPARE(transfer(), firstResult);
        QStringList statuses;
        for (const Row &r : m_db->Incoming())
            statuses << r.Status;
        QCOMPARE(statuses, afterFirst);

        m_fake->deleteOutcome.clear();
        QVERIFY(transfer());
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 2);
        QMap<QString, QByteArray> stored;
        for (const Row &r : rows) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            stored[r.FileName] = r.Message;
        }
        QCOMPARE(stored.value(QStringLiteral("a.hl7")), bytes);
        QVERIFY(m_fake->folders.value(kIn).isEmpty());
        QCOMPARE(m_fake->calls.count(QStringLiteral("get a.hl7")), getsOfA);
        QCOMPARE(m_fake->calls.count(QStringLiteral("get b.hl7")), 1);
    }

    // The partner puts a file again under a name already read, before its
    // delete: the first version's row stands, the new one is the next file.
    void fileReplacedAfterItsReadIsKept()
    {
        // Two files a commit, so the three files span two batches.
        BatchSize batch(2);
        for (int i = 1; i <= 3; ++i)
            m_fake->AddFile(kIn, QStringLiteral("charges%1.hl7").arg(i), Message(QStringLiteral("V1-%1").arg(i)), kBase + i);
        bool once = false;
        // The hook runs at named points of the job; once limits it to the first time "stored" is
        // reached, where charges1.hl7 is put again with new bytes and a later time.
        OnReach hook([&](const QByteArray &point) {
            if (point == "stored" && !once) {
                once = true;
                m_fake->Replace(kIn, QStringLiteral("charges1.hl7"), Message(QStringLiteral("V2")), kBase + 60000);
            }
        });
        QVERIFY(transfer());
        QVERIFY(transmitLog().contains(QStringLiteral("charges1.hl7 changed after it was read")));
        // After pass 1 only the new charges1.hl7 is left at the source; pass 2 stores it as a
        // fourth row.
        QCOMPARE(m_fake->folders.value(kIn).size(), 1);
        QVERIFY(transfer());
        QMultiMap<QString, QByteArray> stored;
        for (const Row &r : m_db->Incoming()) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            stored.insert(r.FileName, r.Message);
        }
        // QMultiMap::values lists the value inserted last first, so V2, from the later row, comes
        // before V1-1.
        QCOMPARE(stored.values(QStringLiteral("charges1.hl7")),
                 (QList<QByteArray>{Message(QStringLiteral("V2")), Message(QStringLiteral("V1-1"))}));
        QCOMPARE(stored.size(), 4);
        QVERIFY(m_fake->folders.value(kIn).isEmpty());
    }

    // A read that fails at file k of 5 (two files per commit): the files
    // before it are stored and settled, the source keeps k..5, the read's own
    // text is in the log, and the next pass stores the rest once. With the
    // connection lost, the files read before it wait "Receiving" instead and
    // are settled without a new fetch.
    void readFailureAtFileK_data()
    {
        // k is the file whose read fails; connectionLost makes that failure drop the connection as
        // well.
        QTest::addColumn<int>("k");
        QTest::addColumn<bool>("connectionLost");
        QTest::newRow("file 1") << 1 << false;
        QTest::newRow("file 2, in the first commit") << 2 << false;
        QTest::newRow("file 4, in the second commit") << 4 << false;
        QTest::newRow("file 4, connection lost") << 4 << true;
    }
    void readFailureAtFileK()
    {
        QFETCH(int, k);
        QFETCH(bool, connectionLost);
        BatchSize batch(2);
        auto name = [](int i) { return QStringLiteral("m%1.hl7").arg(i); };
        for (int i = 1; i <= 5; ++i)
            m_fake->AddFile(kIn, name(i), Message(QString::number(i)), kBase + i);
        const QString error = QStringLiteral("RETR response: 426 Connection closed; transfer aborted.");
        // Only file k fails, with this text, which must appear in the log as its own line.
        m_fake->getError[name(k)] = error;
        m_fake->getErrorDropsConnection = connectionLost;

        QVERIFY(!transfer());
        const QString log = transmitLog();
        QVERIFY2(log.contains(error + QStringLiteral("\r\n")), qPrintable(log));
        QVERIFY(log.endsWith(QStringLiteral("    Transfer has failed!\r\n")));
        const QVector<Row> first = m_db->Incoming();
        QCOMPARE(first.size(), k - 1);
        // With the connection lost only the files of k's own batch wait.
        const int batchStart = (k - 1) / 2 * 2 + 1;
        for (int i = 1; i < k; ++i) {
            QCOMPARE(first[i - 1].FileName, name(i));
            // For k=4 with the connection lost, m1 and m2 are Received and m3 waits as Receiving.
            QCOMPARE(first[i - 1].Status, connectionLost && i >= batchStart ? QStringLiteral("Receiving") : QStringLiteral("Received"));
        }
        // Files still at the source: k=4 gives 5-3=2 left; with the connection lost only m1 and m2
        // were deleted, so 5-2=3 are left, m3 among them.
        QCOMPARE(m_fake->folders.value(kIn).size(), 5 - (connectionLost ? batchStart - 1 : k - 1));

        m_fake->getError.clear();
        m_fake->deleteOutcome.clear();
        QVERIFY(transfer());
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(rows[i].FileName, name(i + 1));
            QCOMPARE(rows[i].Status, QStringLiteral("Received"));
            // Only file k is fetched twice; in the lost case m3, though still at the source, is
            // settled from its Receiving row without a second get.
            QCOMPARE(m_fake->calls.count(QStringLiteral("get ") + name(i + 1)), i + 1 == k ? 2 : 1);
        }
        QVERIFY(m_fake->folders.value(kIn).isEmpty());
    }

    // An empty file (a server may hold an upload empty until it ends) and
    // a file the source refuses each wait alone, one line a pass, and hold
    // back none of the others; an empty file alone costs no settle wait.
    void emptyAndRefusedFilesWaitAlone()
    {
        int waits = 0;
        SetTransferSettleMs(2000); // passes only in the test's wait
        // Each settle wait is counted instead of slept. Passes 1 and 2 wait once each; pass 3
        // stores b with one wait; pass 4 has only the empty a.hl7 and does not wait, so waits
        // stays 3.
        SetTransferSettleWait([&](qint64) { ++waits; });
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), QByteArray(), kBase + 1);
        m_fake->AddFile(kIn, QStringLiteral("b.hl7"), Message(QStringLiteral("B")), kBase + 2);
        m_fake->AddFile(kIn, QStringLiteral("c.hl7"), Message(QStringLiteral("C")), kBase + 3);
        // b.hl7 is refused with this reply until the map is cleared.
        m_fake->refused[QStringLiteral("b.hl7")] = QStringLiteral("550 Permission denied.");
        const QString empty = QStringLiteral("a.hl7 is left for the next transfer: it is empty.");
        for (int pass = 1; pass <= 2; ++pass) {
            QVERIFY(!transfer());
            const QStringList lines = transmitLog().split(QStringLiteral("\r\n"));
            // Each pass's log has the empty-file line exactly once, so the log checked is that of
            // the latest pass.
            QCOMPARE(lines.count(empty), 1);
            QCOMPARE(lines.count(QStringLiteral("b.hl7 cannot be read: 550 Permission denied.")), 1);
            // The log ends with CRLF, so split leaves an empty last item and the failure line is
            // second from the end.
            QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("    Transfer has failed!"));
            QCOMPARE(m_db->Incoming().size(), 1);
            QCOMPARE(m_db->Incoming()[0].FileName, QStringLiteral("c.hl7"));
            QCOMPARE(waits, pass);
        }
        m_fake->refused.clear();
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QCOMPARE(m_db->Incoming().size(), 2);
        QCOMPARE(waits, 3);
        // Only the empty file is left: a line, no wait.
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QCOMPARE(transmitLog().count(empty), 1);
        QCOMPARE(waits, 3);
        // Its bytes arrive: stored whole, once.
        m_fake->Replace(kIn, QStringLiteral("a.hl7"), Message(QStringLiteral("A")), kBase + 9);
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        // Cleared here, before waits goes out of scope.
        SetTransferSettleWait({});
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 3);
        // a.hl7 is stored last because its row comes only in the fifth pass, after its bytes
        // arrive.
        QCOMPARE(rows[2].FileName, QStringLiteral("a.hl7"));
        QCOMPARE(rows[2].Message, Message(QStringLiteral("A")));
        QVERIFY(m_fake->folders.value(kIn).isEmpty());
    }

    // Pass 1 leaves a.hl7 "Receiving" with its delete unconfirmed; then the source is emptied and
    // the call record cleared, so the next pass must settle the row from the listing alone and
    // send no delete.
    void recoveryMarksVanishedFileReceived()
    {
        // A row left "Receiving" whose file is no longer listed was deleted before the kill.
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), Message(QStringLiteral("A1")), kBase);
        m_fake->deleteOutcome[QStringLiteral("a.hl7")] = TDeleteOutcome::Unknown;
        QVERIFY(!transfer());
        m_fake->folders[kIn].clear();
        m_fake->calls.clear();
        QVERIFY(transfer());
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(m_db->Incoming()[0].Status, QStringLiteral("Received"));
        QVERIFY(!m_fake->calls.contains(QStringLiteral("delete a.hl7")));
    }

    // A file larger than the link database holds (its limit lowered here)
    // stays at its source with a line naming it and the limit; the files
    // before and after it are collected and the transfer ends as failed, so
    // the pass says a file was left. It stays so at every later pass.
    void fileTooLargeForTheLinkDatabaseStays()
    {
        TDatabase &link = m_db->dm->HL7Database();
        // The real limit is kept and set back at the end of the test.
        const qint64 limit = LinkLengthLimit(link);
        QVERIFY(limit > 0);
        // With a limit of 200000, the expected per-file maximum in the line is 200000 - 4096 =
        // 195904 bytes, which the message plus 300000 bytes exceeds.
        SetLinkLengthLimit(link, 200000);
        QByteArray huge = Message(QStringLiteral("H"));
        huge += QByteArray(300000, 'x');
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), Message(QStringLiteral("A")), kBase);
        m_fake->AddFile(kIn, QStringLiteral("huge.hl7"), huge, kBase + 1);
        m_fake->AddFile(kIn, QStringLiteral("c.hl7"), Message(QStringLiteral("C")), kBase + 2);
        // Two passes give the same result: a and c Received, huge.hl7 alone at the source, and the
        // pass failing.
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY(!transfer());
            const QString log = transmitLog();
            QVERIFY2(log.contains(QStringLiteral("huge.hl7 is left at its source: its %1 bytes are more than the link "
                                                 "database can hold (at most %2 bytes a file).")
                                      .arg(huge.size())
                                      .arg(200000 - 4096)),
                     qPrintable(log));
            QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Transfer has failed!"));
            QStringList names;
            for (const Row &r : m_db->Incoming()) {
                QCOMPARE(r.Status, QStringLiteral("Received"));
                names << r.FileName;
            }
            QCOMPARE(names, (QStringList{QStringLiteral("a.hl7"), QStringLiteral("c.hl7")}));
            const QVector<FakeTransport::File> left = m_fake->folders.value(kIn);
            QVERIFY(left.size() == 1 && left[0].entry.Name == QStringLiteral("huge.hl7"));
        }
        SetLinkLengthLimit(link, int(limit));
    }

    // The zone and clock are fixed so the row times can be compared exactly. The files are listed
    // newest first and expected back as z, a, B, c, with a before B at the shared time.
    void storesOldestFirstWithItsFields()
    {
        ZoneScope zone("Europe/Berlin");
        FixedClock clock(EncodeDateTime(2024, 2, 1, 9, 30, 0, 0));
        // Listed newest first; two share a millisecond and differ in letter case.
        m_fake->AddFile(kIn, QStringLiteral("c.hl7"), Message(QStringLiteral("C")), kBase + 5000);
        m_fake->AddFile(kIn, QStringLiteral("B.hl7"), Message(QStringLiteral("B")), kBase + 1);
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), Message(QStringLiteral("A")), kBase + 1);
        m_fake->AddFile(kIn, QStringLiteral("z.hl7"), Message(QStringLiteral("Z")), kBase);
        RecordingProgress progress;
        QVERIFY(transfer(false, &progress));

        const QVector<Row> rows = m_db->Incoming();
        QStringList names;
        for (const Row &r : rows)
            names << r.FileName;
        QCOMPARE(names, (QStringList{QStringLiteral("z.hl7"), QStringLiteral("a.hl7"), QStringLiteral("B.hl7"),
                                     QStringLiteral("c.hl7")}));
        const Row &a = rows[1];
        QCOMPARE(a.PartnerCode, QStringLiteral("LAB"));
        QCOMPARE(a.Status, QStringLiteral("Received"));
        QCOMPARE(a.Message, Message(QStringLiteral("A")));
        QCOMPARE(a.MessageType, QStringLiteral("DFT.P03"));
        QCOMPARE(a.PatientName, QStringLiteral("Doe, John"));
        QCOMPARE(a.DateOfService, EncodeDate(2024, 1, 5));
        // kBase+1 is 12:00:00.001 UTC; Berlin in January is one hour ahead, giving 13:00:00.001.
        QCOMPARE(a.DateCreated, EncodeDateTime(2024, 1, 5, 13, 0, 0, 1)); // Berlin, to the millisecond
        // The transmit time is the fixed clock's now, not the file's time.
        QCOMPARE(a.DateTransmited, clock.Now());

        QCOMPARE(m_db->LogEntries(), (QStringList{QStringLiteral("    Messages Uploaded: 0"),
                                                  QStringLiteral("    Messages Downloaded: 4"),
                                                  QStringLiteral("    Transfer Complete.")}));
        const QString log = transmitLog();
        QVERIFY(log.contains(QStringLiteral("No messages to Upload\r\n")));
        QVERIFY(log.contains(QStringLiteral("Downloading 4 message(s).\r\n")));
        // The panel's maximum and final position are both 6, so the bar ends full before it is
        // hidden.
        QCOMPARE(progress.maximum, 6);
        QCOMPARE(progress.position, 6);
        QVERIFY(progress.hidden);
        QCOMPARE(progress.captions.last(), QStringLiteral("    Transfer Complete."));
    }

    // The row's name is the one the partner sent: a file that declares UTF-8
    // is read as UTF-8, one that declares nothing one byte a character.
    void patientNameAsSent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("patient");
        // The same message with the patient name written as UTF-8 bytes.
        const QByteArray utf8 = Message(QStringLiteral("A")).replace("Doe^John", "Ni\xC3\xB1o^Jos\xC3\xA9");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + utf8 << QStringLiteral("Ni\u00F1o, Jos\u00E9");
        // Six pipes after the version in MSH-12 put "UNICODE UTF-8" in MSH-18.
        QTest::newRow("MSH-18") << QByteArray(utf8).replace("|2.3\r", "|2.3||||||UNICODE UTF-8\r")
                                << QStringLiteral("Ni\u00F1o, Jos\u00E9");
        // With nothing declared, each byte is one character, so every two-byte UTF-8 sequence
        // shows as two characters.
        QTest::newRow("8-bit") << QByteArray(utf8) << QStringLiteral("Ni\u00C3\u00B1o, Jos\u00C3\u00A9");
    }
    void patientNameAsSent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, patient);
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), bytes, kBase);
        QVERIFY(transfer(false));
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 1);
        // The stored bytes are the file's bytes, byte-order mark included.
        QCOMPARE(rows[0].Message, bytes);
        QCOMPARE(rows[0].PatientName, patient);
    }

    void unreadableFieldsStayEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("patient");
        // A null type means type and patient are not checked; aLine asks for a log line naming
        // bad.hl7.
        QTest::addColumn<bool>("aLine");
        // The date passed is month 13, day 32: type and patient are still read, the date stays
        // empty, and a line is logged.
        QTest::newRow("month 13") << Message(QStringLiteral("X"), QStringLiteral("20231332")) << "DFT.P03"
                                  << "Doe, John" << true;
        // With no known segments, the fields come out as their separators with empty parts.
        QTest::newRow("no segments we know") << QByteArray("ZZZ|1|2\r") << "." << ", " << false;
        QByteArray random;
        for (int i = 0; i < 3000; ++i)
            random.append(char((i * 7919 + 13) % 256));
        QTest::newRow("random bytes") << random << QString() << QString() << false;
    }
    // Whatever the bad file holds, it is stored Received with its bytes as they came and no date
    // of service, and good.hl7 after it is collected too.
    void unreadableFieldsStayEmpty()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QFETCH(QString, patient);
        QFETCH(bool, aLine);
        m_fake->AddFile(kIn, QStringLiteral("bad.hl7"), bytes, kBase);
        m_fake->AddFile(kIn, QStringLiteral("good.hl7"), Message(QStringLiteral("G")), kBase + 1);
        QVERIFY(transfer());
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].Message, bytes);
        QCOMPARE(rows[0].Status, QStringLiteral("Received"));
        QCOMPARE(rows[0].DateOfService, 0.0);
        if (!type.isNull()) {
            QCOMPARE(rows[0].MessageType, type);
            QCOMPARE(rows[0].PatientName, patient);
        }
        if (aLine)
            QVERIFY(transmitLog().contains(QStringLiteral("bad.hl7: ")));
        QCOMPARE(rows[1].Status, QStringLiteral("Received"));
    }

    // A batch file is read one message at a time, each value from the first
    // message that holds it; a leading byte-order mark is no part of it.
    void rowValuesOfABatchFile()
    {
        // The first message starts with a byte-order mark and CRLF and has no FT1, so the type and
        // patient come from it and the date of service from the second message.
        const QByteArray first = "\xEF\xBB\xBF\r\nMSH|^~\\&|LAB|X|TVX|Y|20240105120000||DFT^P03|A1|P|2.3\r"
                                 "PID|1||A1||Roe^Ann\r";
        const QByteArray bytes = first + Message(QStringLiteral("B2"), QStringLiteral("20240301"));
        m_fake->AddFile(kIn, QStringLiteral("batch.hl7"), bytes, kBase);
        QVERIFY(transfer());
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].Message, bytes);
        QCOMPARE(rows[0].MessageType, QStringLiteral("DFT.P03"));
        QCOMPARE(rows[0].PatientName, QStringLiteral("Roe, Ann"));
        QCOMPARE(rows[0].DateOfService, EncodeDate(2024, 3, 1));
    }

    // A NUL in any value read for the row, beside good files in one
    // transfer: that column stays empty with a line naming the file and the
    // value, the file is stored with its bytes as they came, and the files
    // after it come too.
    void nulInAnElementReadForTheRow_data()
    {
        // The NUL goes after the marker's second character, so "DFT^" becomes "DF", NUL, "T^", and
        // "||N" puts it just before the N.
        QTest::addColumn<QByteArray>("marker"); // the NUL goes after its second character
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("patient");
        QTest::addColumn<bool>("dateRead");
        QTest::addColumn<QString>("leftEmpty"); // the value named in the line; none: no line
        const QString type = QStringLiteral("DFT.P03"), patient = QStringLiteral("Doe, John");
        // Type and event pick the definition: with a NUL in them nothing else is read.
        QTest::newRow("MSH-9.1") << QByteArray("DFT^") << QString() << QStringLiteral(", ") << false
                                 << QStringLiteral("Message Type");
        QTest::newRow("MSH-9.2") << QByteArray("P03|") << QString() << QStringLiteral(", ") << false
                                 << QStringLiteral("Message Type");
        // A NUL in either part of the name empties only the patient; type and date are still read.
        QTest::newRow("PID-5.1.1") << QByteArray("Doe^") << type << QString() << true << QStringLiteral("Patient Name");
        QTest::newRow("PID-5.2") << QByteArray("John") << type << QString() << true << QStringLiteral("Patient Name");
        // The NUL lands inside the date, so only the date of service stays empty.
        QTest::newRow("FT1-4.1") << QByteArray("|20240105|") << type << patient << false
                                 << QStringLiteral("Date of Service");
        // PID-3 is not read for the row, so all fields are filled and no line is logged.
        QTest::newRow("PID-3, not read") << QByteArray("||N") << type << patient << true << QString();
    }
    void nulInAnElementReadForTheRow()
    {
        QFETCH(QByteArray, marker);
        QFETCH(QString, type);
        QFETCH(QString, patient);
        QFETCH(bool, dateRead);
        QFETCH(QString, leftEmpty);
        // The NUL is inserted into a copy, so the stored message can be compared with these exact
        // bytes.
        QByteArray bytes = Message(QStringLiteral("N"));
        const qsizetype at = bytes.indexOf(marker);
        QVERIFY(at >= 0);
        bytes.insert(at + 2, '\0');
        const QString name = QStringLiteral("nul.hl7");
        m_fake->AddFile(kIn, QStringLiteral("before.hl7"), Message(QStringLiteral("B")), kBase);
        m_fake->AddFile(kIn, name, bytes, kBase + 1);
        m_fake->AddFile(kIn, QStringLiteral("after.hl7"), Message(QStringLiteral("A")), kBase + 2);
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        const QString log = transmitLog();
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 3);
        for (const Row &r : rows) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            // The files before and after keep their own fields, so a NUL in one file changes no
            // other row.
            if (r.FileName != name) {
                QCOMPARE(r.PatientName, QStringLiteral("Doe, John"));
                continue;
            }
            QCOMPARE(r.Message, bytes);
            QCOMPARE(r.MessageType, type);
            QCOMPARE(r.PatientName, patient);
            QCOMPARE(r.DateOfService, dateRead ? EncodeDate(2024, 1, 5) : 0.0);
        }
        // Only lines starting the file's name with a colon are kept; the expected line is empty or
        // a single sentence.
        const QStringList lines = log.split(QStringLiteral("\r\n")).filter(name + QStringLiteral(": "));
        if (leftEmpty.isEmpty())
            QCOMPARE(lines, QStringList());
        else
            QCOMPARE(lines, QStringList{QStringLiteral("%1: %2 left empty: it holds a NUL character").arg(name, leftEmpty)});
        QVERIFY(m_fake->folders.value(kIn).isEmpty());
    }

    // The row's fields of messages too large to read whole for them: the
    // values are those of the whole message, its bytes stored as they came.
    void rowFieldsOfLargeMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("patient");
        QTest::addColumn<TDateTime>("dateOfService");
        const QByteArray msh = "MSH|^~\\&|LAB|X|TVX|Y|20240105120000||DFT^P03|1|P|2.3\r";
        const QByteArray ft1 = "FT1|1|||20240105|\r";
        // A name of a megabyte is cut to its first 50 characters, so "^John" never reaches the
        // row.
        QTest::newRow("a name of a megabyte")
            << msh + "PID|1||1||" + QByteArray(1 << 20, 'x') + "^John\r" + ft1 << QString(50, u'x')
            << EncodeDate(2024, 1, 5);
        QByteArray notes;
        for (int i = 0; i < 300; ++i)
            notes += "NTE|" + QByteArray::number(i) + "|note\r";
        QTest::newRow("the charge after 300 segments")
            << msh + "PID|1||1||Doe^John\r" + notes + ft1 << QStringLiteral("Doe, John") << EncodeDate(2024, 1, 5);
        // A cut that would fall inside a character falls before it.
        QByteArray name = "a";
        for (int i = 0; i < 3000; ++i)
            name += "\xc3\xa9";
        QTest::newRow("UTF-8, a long name")
            << "\xef\xbb\xbf" + msh + "PID|1||1||" + name + "^John\r" + ft1
            << (QStringLiteral("a") + QString(49, QChar(0xe9))) << EncodeDate(2024, 1, 5);
        // Five thousand empty fields after the name leave the name and the later FT1 date
        // readable.
        QTest::newRow("a segment of 5000 fields")
            << msh + "PID|1||1||Doe^John" + QByteArray(5000, '|') + "\r" + ft1 << QStringLiteral("Doe, John")
            << EncodeDate(2024, 1, 5);
    }
    void rowFieldsOfLargeMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, patient);
        QFETCH(TDateTime, dateOfService);
        m_fake->AddFile(kIn, QStringLiteral("big.hl7"), bytes, kBase);
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].Message, bytes);
        QCOMPARE(rows[0].MessageType, QStringLiteral("DFT.P03"));
        QCOMPARE(rows[0].PatientName, patient);
        QCOMPARE(rows[0].DateOfService, dateOfService);
        // No field was left empty for any of these messages.
        QVERIFY2(!transmitLog().contains(QStringLiteral("left empty")), qPrintable(transmitLog()));
    }

    // 2.hl7 fails to read: 1.hl7 is stored, 2.hl7 and 3.hl7 stay at the source, the error line
    // directly precedes the failure line, and the connection is still closed last.
    void failedReadLeavesThatFileAndNewer()
    {
        m_fake->AddFile(kIn, QStringLiteral("1.hl7"), Message(QStringLiteral("1")), kBase);
        m_fake->AddFile(kIn, QStringLiteral("2.hl7"), Message(QStringLiteral("2")), kBase + 1);
        m_fake->AddFile(kIn, QStringLiteral("3.hl7"), Message(QStringLiteral("3")), kBase + 2);
        m_fake->getError[QStringLiteral("2.hl7")] = QStringLiteral("Cannot open file \"2.hl7\". Permission denied");
        QVERIFY(!transfer());
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(m_fake->folders.value(kIn).size(), 2);
        QVERIFY(transmitLog().contains(QStringLiteral("Cannot open file \"2.hl7\". Permission denied\r\n    Transfer has failed!")));
        QVERIFY(m_fake->calls.endsWith(QStringLiteral("close")));
    }

    // A file that changes while being read is left with a line and does not fail the pass; 2.hl7
    // is stored, and 1.hl7 comes in the next pass.
    void changedWhileReadWaitsWithoutFailing()
    {
        m_fake->AddFile(kIn, QStringLiteral("1.hl7"), Message(QStringLiteral("1")), kBase);
        m_fake->AddFile(kIn, QStringLiteral("2.hl7"), Message(QStringLiteral("2")), kBase + 1);
        m_fake->changedWhileRead << QStringLiteral("1.hl7");
        QVERIFY(transfer());
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(m_db->Incoming()[0].FileName, QStringLiteral("2.hl7"));
        QVERIFY(transmitLog().contains(QStringLiteral("1.hl7 is left for the next transfer")));
        m_fake->changedWhileRead.clear();
        QVERIFY(transfer());
        QCOMPARE(m_db->Incoming().size(), 2);
    }

    // An apostrophe in the partner code must survive quoting; the filter doubles it to '' for the
    // query.
    void sendsWaitingRowsOldestFirst()
    {
        FixedClock clock(EncodeDateTime(2024, 3, 1, 8, 0, 0, 0));
        m_db->AddPartner(QStringLiteral("O'Brien"), QStringLiteral("FTP"), kOut, kIn);
        const TDateTime t = EncodeDateTime(2024, 2, 1, 0, 0, 0, 0);
        // late and tie share t+1 and early is at t; they are expected to go out as early, late,
        // tie, with late before tie in the order they were added.
        const qint64 late = m_db->AddOutgoing(QStringLiteral("O'Brien"), QStringLiteral("O'Brien-2"), "late", t + 1);
        const qint64 early = m_db->AddOutgoing(QStringLiteral("O'Brien"), QStringLiteral("O'Brien-3"), "early", t);
        const qint64 tie = m_db->AddOutgoing(QStringLiteral("O'Brien"), QStringLiteral("O'Brien-4"), "tie", t + 1);
        // Already Sent, so it is not sent again.
        m_db->AddOutgoing(QStringLiteral("O'Brien"), QStringLiteral("O'Brien-5"), "sent", t, QStringLiteral("Sent"));
        // LAB's row stays "Ready to Send": only O'Brien's waiting rows are sent in this pass.
        m_db->AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-6"), "other", t);
        QVERIFY(transfer());
        QCOMPARE(m_fake->puts.size(), 3);
        QCOMPARE(m_fake->puts[0], qMakePair(QStringLiteral("O'Brien-3"), QByteArray("early")));
        QCOMPARE(m_fake->puts[1].first, QStringLiteral("O'Brien-2"));
        QCOMPARE(m_fake->puts[2].first, QStringLiteral("O'Brien-4"));
        // The put goes to the outbound folder joined with the row's name.
        QVERIFY(m_fake->calls.contains(QStringLiteral("put /out/O'Brien-3")));
        for (const Row &r : m_db->Rows(QStringLiteral("WHERE \"Partner Code\" = 'O''Brien'"))) {
            QCOMPARE(r.Status, QStringLiteral("Sent"));
            if (r.Number == early || r.Number == late || r.Number == tie)
                QCOMPARE(r.DateTransmited, clock.Now());
        }
        QCOMPARE(m_db->Rows(QStringLiteral("WHERE \"Partner Code\" = 'LAB'"))[0].Status, QStringLiteral("Ready to Send"));
        QCOMPARE(m_db->LogEntries().mid(0, 2), (QStringList{QStringLiteral("    Messages Uploaded: 3"),
                                                            QStringLiteral("    Messages Downloaded: 0")}));
        const QString log = transmitLog();
        QVERIFY(log.contains(QStringLiteral("Upload Message Count: 3\r\nUpload: O'Brien-3\r\n")));
        QVERIFY(log.contains(QStringLiteral("No messages to Download.\r\n")));
    }

    void refusesNamesThatLeaveTheFolder_data()
    {
        // Each name is empty, a dot name, or holds a slash, a backslash or a control character.
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("slash") << QStringLiteral("../x");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("control") << QStringLiteral("a\nb");
    }
    // One such name stops the pass before any transfer: nothing is put, the row stays ready, and
    // a.hl7 is not collected either.
    void refusesNamesThatLeaveTheFolder()
    {
        QFETCH(QString, name);
        m_db->AddOutgoing(QStringLiteral("LAB"), name, "x", 1);
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), Message(QStringLiteral("A")), kBase);
        QVERIFY(!transfer());
        QVERIFY(m_fake->puts.isEmpty());
        QCOMPARE(m_db->Rows()[0].Status, QStringLiteral("Ready to Send"));
        QVERIFY(m_db->Incoming().isEmpty());
        QVERIFY(transmitLog().contains(QStringLiteral("cannot be sent as")));
    }

    void startChecks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("inbound");
        QTest::addColumn<bool>("emptyDefinition");
        QTest::addColumn<QString>("endMessage");
        QTest::addColumn<QString>("line");
        // Columns: transport mode, both folders, whether the message definition is cleared, the
        // expected single log entry, and the transmit-log line (empty for none).
        QTest::newRow("no definition") << "FTP" << kOut << kIn << true
                                       << "The message definition for LAB Lab is not set." << QString();
        // "ftp" in lower case is not accepted as a transport mode.
        QTest::newRow("lower-case ftp") << "ftp" << kOut << kIn << false
                                        << "No message transport is specified in the HL7 Partner record" << QString();
        QTest::newRow("blank inbound") << "SFTP" << kOut << "" << false
                                       << "The Upload and Download folders cannot be blank!" << "The Upload and Download folders cannot be blank!";
        // Folders that differ only in letter case, or by a trailing slash, count as the same
        // folder.
        QTest::newRow("same by case") << "FTP" << "/Box" << "/box" << false
                                      << "The Upload and Download folders cannot be the same folder!" << "The Upload and Download folders cannot be the same folder!";
        QTest::newRow("trailing slash") << "SFTP" << "/box/" << "/box" << false
                                        << "The Upload and Download folders cannot be the same folder!" << "The Upload and Download folders cannot be the same folder!";
        // The Folder mode uses Export and Import in its message.
        QTest::newRow("folder words") << "Folder" << "" << "/x" << false
                                      << "The Export and Import folders cannot be blank!" << "The Export and Import folders cannot be blank!";
    }
    // Every row fails before the transport is touched, so the fake records no call and the log
    // holds only the end message.
    void startChecks()
    {
        QFETCH(QString, mode);
        QFETCH(QString, outbound);
        QFETCH(QString, inbound);
        QFETCH(bool, emptyDefinition);
        QFETCH(QString, endMessage);
        QFETCH(QString, line);
        m_db->SetPartnerText(QStringLiteral("Transport Mode"), mode);
        m_db->SetPartnerText(QStringLiteral("FTP Outbound Folder"), outbound);
        m_db->SetPartnerText(QStringLiteral("FTP Inbound Folder"), inbound);
        if (emptyDefinition) {
            // The definition is cleared by editing and posting the partner record itself.
            TTable &p = m_db->dm->tblPartner;
            p.Edit();
            p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(QByteArray());
            p.Post();
        }
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), Message(QStringLiteral("A")), kBase);
        QVERIFY(!transfer());
        QVERIFY(m_fake->calls.isEmpty());
        QString log;
        QCOMPARE(m_db->LogEntries(&log), QStringList{endMessage});
        QCOMPARE(log, line.isEmpty() ? QString() : line + QStringLiteral("\r\n"));
    }

    // A test pass only opens, lists both folders and closes: nothing is put, fetched or deleted,
    // and the outgoing row stays ready.
    void testModeListsBothFoldersAndWritesNothing()
    {
        m_db->AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-1"), "x", 1);
        m_fake->AddFile(kIn, QStringLiteral("a.hl7"), Message(QStringLiteral("A")), kBase);
        QVERIFY(transfer(true));
        QCOMPARE(m_fake->calls, (QStringList{QStringLiteral("open"), QStringLiteral("list /out 0"),
                                             QStringLiteral("list /in 0"), QStringLiteral("close")}));
        QCOMPARE(m_db->Rows().size(), 1);
        QCOMPARE(m_db->Rows()[0].Status, QStringLiteral("Ready to Send"));
        QString log;
        QCOMPARE(m_db->LogEntries(&log), (QStringList{QStringLiteral("    Messages Uploaded: 0"),
                                                      QStringLiteral("    Messages Downloaded: 0"),
                                                      QStringLiteral("    Test Complete.")}));
        QVERIFY(log.startsWith(QStringLiteral("Test Starting...\r\n")));

        // The log is cleared so the next entries come from the second pass alone.
        m_db->ClearLog();
        // A failing list makes the test pass fail with the test wording.
        m_fake->listError = QStringLiteral("Directory: /in does not exist.");
        QVERIFY(!transfer(true));
        QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Test has failed!"));
    }

    // An open error, here the text of a bad port, ends the pass as an ordinary failure with its
    // text in the log, and close is still called.
    void openFailureIsAnOrdinaryFailure()
    {
        m_fake->openError = QStringLiteral("'abc' is not a valid integer value");
        QVERIFY(!transfer());
        QString log;
        QCOMPARE(m_db->LogEntries(&log).last(), QStringLiteral("    Transfer has failed!"));
        QVERIFY(log.contains(QStringLiteral("'abc' is not a valid integer value\r\n")));
        QVERIFY(m_fake->calls.endsWith(QStringLiteral("close")));
    }
};

QTEST_GUILESS_MAIN(TestTransferJob)
#include "tst_transferjob.moc"
