// Failures of the moment against the real practice server: another session
// holds the code a new patient needs longer than the lock wait, or a file's
// failure log is longer than its row may hold. The file is never failed for
// it: it stays "Received" (its committed steps kept) and a later pass imports
// each message once; a result too large for its row is stored with its log cut.

#include "../processing/ImportFixture.h"

#include "data/dmHL7Server.h"
#include "processing/ImportJournal.h"
#include "transfer/Transport.h"

#include <QSqlQuery>

using namespace importmsg;

namespace {

QByteArray Dft(const QString &control, const Person &p)
{
    return File({Msh(control), Evn(), Pid(p), Pv1(), Ft1(QStringLiteral("97110"), QStringLiteral("20240105"),
                                                          QStringLiteral("1"))});
}

Person Numbered(int n)
{
    // Last names of four letters and first names of two give codes that are the key itself.
    const QString last = QStringLiteral("ro") + QChar(u'a' + n) + QChar(u'a' + n);
    return {QStringLiteral("P-%1").arg(n), last, QStringLiteral("jo"), QString(), QString(), QString(), QString()};
}

QString CodeOf(const Person &p)
{
    return (p.last.left(4) + p.first.left(2)).toUpper();
}

} // namespace

class TestMoment : public QObject {
    Q_OBJECT

    ImportFixture fx;

    // Another session of the practice: inserts a patient with that code and
    // holds it uncommitted until it commits or rolls back.
    std::unique_ptr<TDatabase> HoldCode(const QString &code)
    {
        auto other = fx.server->Connect(fx.alias);
        other->StartTransaction();
        other->Run(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\") VALUES (?, 'HELD')"), {code}).finish();
        return other;
    }

    qint64 JournalEntries()
    {
        QSqlQuery q = fx.link->HL7Database().Run(QStringLiteral("SELECT count(*) FROM ImportJournal"));
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    QStringList Waits()
    {
        QStringList lines;
        for (const QString &line : fx.ActivityLog())
            if (line.contains(QStringLiteral(" paused at message ")))
                lines << line;
        return lines;
    }

private slots:
    void init()
    {
        fx.SetUp(QString::fromLatin1(QTest::currentTestFunction()));
        // A short wait for another session's lock keeps the tests quick.
        TevixDataService().SessionSettings().LockTimeoutSeconds = 1;
    }
    void cleanup()
    {
        SetImportStepMessages(0);
        fx.TearDown();
    }

    // The code the new patient needs is held by another session longer than
    // the lock wait: the file stays "Received" with one line naming the index,
    // the partner's later file waits behind it, and once the other session
    // ends a later pass imports both, each once, with one AA each.
    void heldCodeWaitsForALaterPass_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::newRow("the other session commits") << true;
        QTest::newRow("the other session rolls back") << false;
    }
    void heldCodeWaitsForALaterPass()
    {
        QFETCH(bool, commit);
        const Person smith = Smith();
        const QString code = CodeOf(smith);
        auto other = HoldCode(code);
        const qint64 n = fx.AddMessage(Dft(QStringLiteral("C1"), smith), 45296);
        const qint64 later = fx.AddMessage(Dft(QStringLiteral("C2"), Numbered(1)), 45297);

        QVERIFY(fx.link->tblPartner.FindKey({QStringLiteral("SUM")}));
        QVERIFY(!ProcessPartnerMessages(fx.link->tblPartner, nullptr)); // no exception: no box
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(fx.Message(later).status, QStringLiteral("Received"));
        QVERIFY(fx.Outgoing().isEmpty());
        const QStringList waits = Waits();
        QVERIFY2(!waits.isEmpty(), qPrintable(fx.ActivityLog().join(u'\n')));
        QCOMPARE(waits.last(), QStringLiteral("Import of partner SUM paused at message %1 (no file name): \"Patient By Code\" "
                                              "is held by another session (the lock wait ran out); the file stays "
                                              "Received for a later pass").arg(n));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);

        if (commit)
            other->Commit();
        else
            other->Rollback();
        other.reset();
        fx.Run();
        for (qint64 file : {n, later}) {
            const auto row = fx.Message(file);
            QCOMPARE(row.status, QStringLiteral("Processed"));
            QVERIFY2(!row.error, qPrintable(row.log));
        }
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'A-77'")), 1);
        // The held code went to the other session's row when it committed.
        const QString smithCode = fx.Value(QStringLiteral("SELECT \"Code\" FROM patient WHERE \"HL7 ID\" = 'A-77'")).toString();
        QVERIFY2(commit ? smithCode != code : smithCode == code, qPrintable(smithCode));
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 2);
        QVERIFY(acks[0].message.contains("MSA|AA|C1|"));
        QVERIFY(acks[1].message.contains("MSA|AA|C2|"));
        QCOMPARE(JournalEntries(), 0);
    }

    // A batch whose fifth message meets a held code: the steps committed
    // before it stay, the rest is imported by a later pass, each message once.
    // A message of an unknown type in a committed step still marks the file,
    // and the file's log names the messages imported across the passes.
    void batchStepMeetsAHeldCode_data()
    {
        QTest::addColumn<bool>("unknownFirst");
        QTest::newRow("all known") << false;
        QTest::newRow("first message of an unknown type") << true;
    }
    void batchStepMeetsAHeldCode()
    {
        QFETCH(bool, unknownFirst);
        SetImportStepMessages(2);
        QByteArray batch;
        for (int i = 1; i <= 6; ++i)
            batch += Dft(QStringLiteral("B%1").arg(i), Numbered(i));
        if (unknownFirst)
            batch.replace("|DFT^P03|B1|", "|ZZZ^Z01|B1|");
        const int imported = unknownFirst ? 5 : 6;
        auto other = HoldCode(CodeOf(Numbered(5)));
        const qint64 n = fx.AddMessage(batch);
        fx.Run();
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), imported - 2);
        QCOMPARE(JournalEntries(), 1);
        QVERIFY2(Waits().size() == 1, qPrintable(fx.ActivityLog().join(u'\n')));

        // Still held: the next pass waits again, stores nothing twice, and
        // does not tell the same hold again.
        fx.Run();
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), imported - 2);
        QCOMPARE(Waits().size(), 1);
        QCOMPARE(ImportRunFailure(), Waits().constLast());

        other->Rollback();
        other.reset();
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, unknownFirst);
        QCOMPARE(row.log, unknownFirst ? ImportText::UnknownMessageType.arg(QStringLiteral("ZZZ^Z01")) + QStringLiteral("\r\n")
                                             + ImportText::ImportedFromFile
                                             + QStringLiteral("messages 2 to 6 (\"B2\" to \"B6\"); the acknowledgement answers \"B6\"\r\n")
                                       : QString());
        QCOMPARE(fx.Count(QStringLiteral("encounter")), imported);
        QCOMPARE(fx.Count(QStringLiteral("patient")), imported);
        for (int i = unknownFirst ? 2 : 1; i <= 6; ++i)
            QCOMPARE(fx.Count(QStringLiteral("encounter"), QStringLiteral("\"Patient Code\" = '%1'").arg(CodeOf(Numbered(i)))), 1);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|B6|"));
        QCOMPARE(JournalEntries(), 0);
    }

    // A file close to the most the link database holds in a row, whose
    // failure log is longer than the room left: it settles with its log cut
    // and the partner's newer file imports in the same pass.
    void longFailureLogIsCutToItsRow()
    {
        constexpr int limit = 300000;
        SetLinkLengthLimit(fx.link->HL7Database(), limit);
        // A patient ID far longer than its field is quoted whole in the failure
        // line; unknown Z segments make up the rest of the file.
        Person longId = Smith();
        longId.id = QString(80000, u'7');
        QStringList segments{Msh(QStringLiteral("L1")), Evn()};
        for (int i = 0; i < 150; ++i)
            segments << QStringLiteral("ZXX|") + QString(1000, u'x');
        segments << Pid(longId) << Pv1();
        const QByteArray big = File(segments);
        // The transfer takes it, and its whole log would not fit beside it.
        QVERIFY(big.size() < limit - 4096 && big.size() + 80000 > limit);
        const qint64 n = fx.AddMessage(big, 45296);
        const qint64 newer = fx.AddMessage(Dft(QStringLiteral("N1"), Smith()), 45297);
        fx.Run();

        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(row.error);
        QVERIFY2(row.log.contains(QStringLiteral("bytes of this log are left out")), qPrintable(row.log.left(300)));
        QVERIFY(row.log.startsWith(QStringLiteral("PID-3.1 \"7777")));
        QVERIFY(row.log.endsWith(QStringLiteral(" characters the practice database holds\r\n")));
        QVERIFY(row.log.toUtf8().size() + big.size() < limit);
        QCOMPARE(fx.Message(newer).status, QStringLiteral("Processed"));
        QVERIFY(!fx.Message(newer).error);
        QCOMPARE(fx.Outgoing().size(), 1);
        QCOMPARE(JournalEntries(), 0);
    }

    // The practice connection asks the server to end a session of ours whose
    // client is gone or that idles inside a transaction within about a minute.
    void deadSessionsEndSoon()
    {
        TdcTevixDataServices &dm = TevixDataService();
        QVERIFY(dm.OpenDataConnection(fx.alias));
        QSqlQuery q(dm.DataConnection().Connection());
        auto show = [&q](const char *name) {
            if (!q.exec(QStringLiteral("SHOW ") + QLatin1String(name)) || !q.next())
                return QString();
            const QString value = q.value(0).toString();
            q.finish();
            return value;
        };
        QCOMPARE(show("idle_in_transaction_session_timeout"), QStringLiteral("1min"));
        QCOMPARE(show("client_connection_check_interval"), QStringLiteral("10s"));
        QCOMPARE(show("lock_timeout"), QStringLiteral("1s"));
        const QString options = dm.SessionSettings().ParamsFor(fx.alias).ConnectOptions;
        for (const char *setting : {"tcp_keepalives_idle=20", "tcp_keepalives_interval=10", "tcp_keepalives_count=3"})
            QVERIFY2(options.contains(QLatin1String(setting)), qPrintable(options));
        dm.CloseDBSession();
    }
};

QTEST_GUILESS_MAIN(TestMoment)
#include "tst_moment.moc"
