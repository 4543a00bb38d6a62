// Failures of the moment against the real practice server: another session
// holds the code a new patient needs longer than the lock wait, or a file's
// failure log is longer than its row may hold. The file is never failed for
// it: it stays "Received" (its committed steps kept) and a later pass imports
// each message once; a result too large for its row is stored with its log cut.

#include "../processing/ImportFixture.h"

#include "data/dmHL7Server.h"
#include "processing/ImportJournal.h"
#include "processing/NewCodes.h"
#include "transfer/Transport.h"

#include <QScopeGuard>
#include <QSqlQuery>
#include <QThread>
#include <QTimeZone>

#include <cmath>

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

    // Another session of the practice (the front desk's): inserts a patient
    // with that code and holds it uncommitted until it commits or rolls back.
    std::unique_ptr<TDatabase> HoldCode(const QString &code)
    {
        auto other = fx.server->Connect(fx.alias);
        other->ExecText(QStringLiteral("SET application_name = 'front desk'"));
        other->StartTransaction();
        other->Run(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\") VALUES (?, 'HELD')"), {code}).finish();
        return other;
    }

    // The session as the import's line names it: its server process, its
    // application and client, and since when its transaction is open.
    static QString Holder(TDatabase &session, const QString &application)
    {
        QSqlQuery q = session.Run(QStringLiteral("SELECT pg_backend_pid(), extract(epoch FROM xact_start)::float8 "
                                                 "FROM pg_stat_activity WHERE pid = pg_backend_pid()"));
        q.next();
        const qint64 pid = q.value(0).toLongLong();
        const QDateTime since =
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(q.value(1).toDouble() * 1000)), QTimeZone::utc()).toLocalTime();
        q.finish();
        return QStringLiteral("server process %1 (application \"%2\", client 127.0.0.1, in a transaction since %3)")
            .arg(pid)
            .arg(application, since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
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
        // It names the session that holds the code, and the code.
        QCOMPARE(waits.last(), QStringLiteral("Import of partner SUM paused at message %1 (no file name): \"Patient By Code\" "
                                              "is held by another session (the lock wait ran out): it waited for the "
                                              "code \"%2\" of a new Patient row, held by %3; the file stays "
                                              "Received for a later pass")
                                   .arg(n)
                                   .arg(code, Holder(*other, QStringLiteral("front desk"))));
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

    // Another installation of the link is making the same patient and holds
    // its record's lock longer than the wait: the line names that session
    // and the record waited for, and a later pass imports the file.
    // Another session making the same patient holds its lock: by the
    // patient's ID, or by its name as the server folds it (its key is the
    // server's own hash, which the holder is looked up by too).
    void heldNewRecordNamesItsHolder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("foldedNames");
        QTest::addRow("id") << QStringList{NewRecordLockName(QStringLiteral("Patient"), QStringLiteral("id"), QStringLiteral("A-77"))}
                            << QStringList();
        QTest::addRow("name") << QStringList() << QStringList{NewRecordNameLock(QStringLiteral("Patient"), QStringLiteral("Smith"))};
    }
    void heldNewRecordNamesItsHolder()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, foldedNames);
        auto other = fx.server->Connect(fx.alias);
        other->ExecText(QStringLiteral("SET application_name = 'Tevix Link at the front desk'"));
        other->StartTransaction();
        other->Dialect().LockNames(*other, names, foldedNames);
        const qint64 n = fx.AddMessage(Dft(QStringLiteral("C1"), Smith()));
        fx.Run();
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        const QStringList waits = Waits();
        QVERIFY2(waits.size() == 1, qPrintable(fx.ActivityLog().join(u'\n')));
        QVERIFY2(waits[0].contains(QStringLiteral("it waited for the new Patient record of ")), qPrintable(waits[0]));
        QVERIFY2(waits[0].contains(QStringLiteral("id \"A-77\", name \"SMITH\"")), qPrintable(waits[0]));
        QVERIFY2(waits[0].contains(QStringLiteral(", held by ") + Holder(*other, QStringLiteral("Tevix Link at the front desk"))
                                   + QStringLiteral("; the file stays")),
                 qPrintable(waits[0]));

        other->Rollback();
        other.reset();
        fx.Run();
        QCOMPARE(fx.Message(n).status, QStringLiteral("Processed"));
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        QCOMPARE(fx.Outgoing().size(), 1);
    }

    // Messages that take longer to read than the server lets a session idle
    // inside a transaction, and than this program waits for an answer: no
    // transaction of the import is open and no limit runs while a message
    // is read, so the file imports in one pass, each message once.
    void slowReadMessagesImportInOnePass()
    {
        TPracticeSessionSettings &settings = TevixDataService().SessionSettings();
        // The reads outlast the server's idle limit and this program's wait
        // for an answer; the import's own gaps leave the limit seconds to spare.
        settings.IdleInTransactionSeconds = 5;
        settings.StatementTimeoutSeconds = 5; // this program cuts a silent server after 6 s
        struct SlowRead : IImportHook {
            int reads = 0;
            void Reached(const char *point) override
            {
                // The first message, and the large one after it.
                if (qstrcmp(point, "message read") == 0 && ++reads <= 2)
                    QThread::msleep(7000);
            }
        } hook;
        SetImportHook(&hook);
        const auto unhook = qScopeGuard([] { SetImportHook(nullptr); });
        QByteArray large = Dft(QStringLiteral("S2"), Numbered(2));
        large.insert(large.indexOf("\rPV1|") + 1, "ZXX|" + QByteArray(3 << 19, 'x') + "\r");
        const qint64 n = fx.AddMessage(Dft(QStringLiteral("S1"), Numbered(1)) + large + Dft(QStringLiteral("S3"), Numbered(3)));
        fx.Run();

        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(hook.reads, 3);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 3);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 3);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|S3|"));
        QCOMPARE(JournalEntries(), 0);
    }

    // A message whose work takes longer than this program waits for one
    // answer, in many quick answers: the limit counts from each segment, so
    // a busy import is never taken for a silent server.
    void longWorkOfOneMessageIsNoSilence()
    {
        TevixDataService().SessionSettings().StatementTimeoutSeconds = 3; // cut after 4 s of silence
        SetSegmentHandlerOverride(QStringLiteral("ZXX"),
                                  [](TProcessHL7Messages &, const THL7SegmentData &) { QThread::msleep(700); });
        const auto restore = qScopeGuard([] { SetSegmentHandlerOverride(QStringLiteral("ZXX"), {}); });
        QByteArray file = Dft(QStringLiteral("W1"), Smith());
        QByteArray busy;
        for (int i = 0; i < 8; ++i)
            busy += "ZXX|" + QByteArray::number(i) + "\r";
        file.insert(file.indexOf("\rPV1|") + 1, busy);
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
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
        QCOMPARE(show("tcp_keepalives_idle"), QStringLiteral("20"));
        QCOMPARE(show("tcp_keepalives_interval"), QStringLiteral("10"));
        QCOMPARE(show("tcp_keepalives_count"), QStringLiteral("3"));
        dm.CloseDBSession();
    }
};

QTEST_GUILESS_MAIN(TestMoment)
#include "tst_moment.moc"
