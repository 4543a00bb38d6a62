// The link database shared with another process: a posted row is in the file
// when Post returns (it survives the writer dying at once), and a writer that
// meets another process's lock waits for it instead of failing at once.
// The other process is this test program started again with a helper role.

#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"
#include "core/TevixPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
const char *kRoleVar = "TEVIX_LINKDB_HELPER";

void postMessage(TDatabase &db, const QString &partner, const QString &fileName)
{
    TTable t(db, QStringLiteral("Messages"), QStringLiteral("By Number"));
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("Partner Code")).SetAsString(partner);
    t.FieldByName(QStringLiteral("Direction")).SetAsString(QStringLiteral("Incoming"));
    t.FieldByName(QStringLiteral("Status")).SetAsString(QStringLiteral("Received"));
    t.FieldByName(QStringLiteral("File Name")).SetAsString(fileName);
    t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(EncodeDateTime(2024, 1, 2, 3, 4, 5, 6));
    t.FieldByName(QStringLiteral("Message")).SetAsBytes(QByteArray("MSH|^~\\&|\r"));
    t.Post();
}

// Milliseconds on the monotonic clock, the same in every process.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

qint64 countRows(TDatabase &db, const QString &where = QString(), const QVariantList &binds = {})
{
    QSqlQuery q = db.Run(QStringLiteral("SELECT COUNT(*) FROM ActivityLog ") + where, binds);
    const qint64 n = q.next() ? q.value(0).toLongLong() : -1;
    q.finish();
    return n;
}

// Appends count entries under cap; after each one the log holds at most the
// cap and the entry just written. Then, when told on stdin, five more, which
// must all stay.
int appendLog(const QStringList &args)
{
    TDataServicesHL7 dm;
    dm.SetDirectory(args.value(0));
    dm.OpenTables();
    const int cap = args.value(1).toInt();
    dm.SetActivityLogCap(cap);
    const QString tag = args.value(3);
    auto append = [&](const QString &text) {
        dm.AddToLog(text, 0);
        if (countRows(dm.HL7Database()) > cap) {
            std::fprintf(stderr, "%s: the log passed its cap\n", qPrintable(text));
            std::exit(4);
        }
    };
    for (int i = 0; i < args.value(2).toInt(); ++i) {
        const QString text = QStringLiteral("%1 %2").arg(tag).arg(i);
        append(text);
        if (args.value(4) != QLatin1String("cleared") && countRows(dm.HL7Database(), QStringLiteral("WHERE \"Description\" = ?"), {text}) != 1) {
            std::fprintf(stderr, "%s: the entry just written is gone\n", qPrintable(text));
            std::exit(5);
        }
    }
    std::fputs("appended\n", stdout);
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 6;
    for (int i = 0; i < 5; ++i)
        append(QStringLiteral("%1 tail %2").arg(tag).arg(i));
    if (countRows(dm.HL7Database(), QStringLiteral("WHERE \"Description\" LIKE ?"), {tag + QStringLiteral(" tail %")}) != 5) {
        std::fputs("an entry after the clear was deleted\n", stderr);
        return 7;
    }
    return 0;
}

int clearLog(const QStringList &args)
{
    TDataServicesHL7 dm;
    dm.SetDirectory(args.value(0));
    dm.OpenTables();
    for (int i = 0; i < args.value(1).toInt(); ++i) {
        dm.ClearActivityLog();
        QThread::msleep(3);
    }
    return 0;
}

// Helper roles, run in the child process.
int runHelper(const QString &role, const QStringList &args)
{
    try {
        if (role == QLatin1String("append-log"))
            return appendLog(args);
        if (role == QLatin1String("clear-log"))
            return clearLog(args);
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(args.value(0)));
        RegisterLinkTables(*db);
        if (role == QLatin1String("post-and-die")) {
            postMessage(*db, args.value(1), args.value(2));
            std::fputs("posted\n", stdout);
            std::fflush(stdout);
            std::_Exit(0); // no close, no destructors: only what Post wrote counts
        }
        // Holds the write lock for the given milliseconds, or until a line
        // comes on stdin when told "told"; then says when it let go (on the
        // monotonic clock every process shares).
        if (role == QLatin1String("hold-lock")) {
            db->ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
            postMessage(*db, QStringLiteral("HOLD"), QStringLiteral("held"));
            std::fputs("locked\n", stdout);
            std::fflush(stdout);
            if (args.value(1) == QLatin1String("told")) {
                char line[16];
                if (!std::fgets(line, sizeof line, stdin))
                    return 6;
            } else {
                QThread::msleep(static_cast<unsigned long>(args.value(1).toInt()));
            }
            db->ExecSQL(QStringLiteral("COMMIT"));
            std::printf("released %lld\n", static_cast<long long>(monotonicMs()));
            std::fflush(stdout);
            return 0;
        }
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 3;
}

QProcess *startHelper(QObject *parent, const QString &role, const QStringList &args)
{
    auto *p = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRoleVar), role);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationFilePath(), args);
    return p;
}

// Waits for a line that starts with line; rest gets what follows it.
bool waitForLine(QProcess *p, const QByteArray &line, QByteArray *rest = nullptr)
{
    QElapsedTimer t;
    t.start();
    QByteArray seen;
    auto found = [&] {
        for (const QByteArray &l : seen.split('\n'))
            if (l.startsWith(line) && seen.contains(l + '\n')) {
                if (rest)
                    *rest = l.mid(line.size()).trimmed();
                return true;
            }
        return false;
    };
    while (t.elapsed() < 60000) {
        p->waitForReadyRead(200);
        seen += p->readAllStandardOutput();
        if (found())
            return true;
        if (p->state() == QProcess::NotRunning && !p->bytesAvailable())
            return found();
    }
    return false;
}
} // namespace

class TestLinkDbProcess : public QObject {
    Q_OBJECT

private:
    QString m_folder;

private slots:
    void init()
    {
        m_folder = DataFolder() + u'/' + QString::fromLatin1(QTest::currentTestFunction());
        QDir(m_folder).removeRecursively();
        QVERIFY(ForceFolder(m_folder));
        CreateHL7Tables(m_folder);
    }
    // A helper a failed check left running goes with its test.
    void cleanup() { qDeleteAll(findChildren<QProcess *>(QString(), Qt::FindDirectChildrenOnly)); }

    void postedRowSurvivesWriterDying()
    {
        // Partner code with an apostrophe, found again through bound values.
        QProcess *p = startHelper(this, QStringLiteral("post-and-die"),
                                  {m_folder, QStringLiteral("O'HARA"), QStringLiteral("O'HARA-file.hl7")});
        QVERIFY(waitForLine(p, "posted"));
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);

        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(m_folder));
        RegisterLinkTables(*db);
        TQuery q(*db);
        q.AddSQL(QStringLiteral("SELECT * FROM Messages"));
        q.AddSQL(QStringLiteral("WHERE \"Partner Code\" = ?"));
        q.AddSQL(QStringLiteral("AND (\"Status\" = 'Received') AND (\"Direction\" = 'Incoming')"));
        q.AddSQL(QStringLiteral("ORDER BY \"Date Created\""));
        q.AddBindValue(QStringLiteral("O'HARA"));
        q.Open();
        QCOMPARE(q.RecordCount(), 1);
        QCOMPARE(q.FieldByName(QStringLiteral("Number")).AsInteger(), 1);
        QCOMPARE(q.FieldByName(QStringLiteral("File Name")).AsString(), QStringLiteral("O'HARA-file.hl7"));
        QCOMPARE(q.FieldByName(QStringLiteral("Date Created")).AsDateTime(), EncodeDateTime(2024, 1, 2, 3, 4, 5, 6));
        QCOMPARE(q.FieldByName(QStringLiteral("Message")).AsBytes(), QByteArray("MSH|^~\\&|\r"));

        // Every commit is synced to disk.
        QSqlQuery s = db->Run(QStringLiteral("PRAGMA synchronous"));
        QVERIFY(s.next());
        QCOMPARE(s.value(0).toInt(), 2); // FULL
        s.finish();
    }

    void writerWaitsForOtherProcessLock()
    {
        QProcess *p = startHelper(this, QStringLiteral("hold-lock"), {m_folder, QStringLiteral("1500")});
        QVERIFY(waitForLine(p, "locked"));
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(m_folder));
        RegisterLinkTables(*db);
        postMessage(*db, QStringLiteral("MINE"), QStringLiteral("mine"));
        const qint64 posted = monotonicMs();
        // However late this post began, it cannot have ended before the lock went.
        QByteArray released;
        QVERIFY(waitForLine(p, "released ", &released));
        QVERIFY2(posted >= released.toLongLong(), "the post did not wait for the lock");
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);
        TQuery q(*db, QStringLiteral("SELECT \"Partner Code\" FROM Messages ORDER BY \"Number\""));
        q.Open();
        QCOMPARE(q.RecordCount(), 2);
        QCOMPARE(q.FieldByName(QStringLiteral("Partner Code")).AsString(), QStringLiteral("HOLD"));
    }

    void transactionWaitsAtItsStart()
    {
        QProcess *p = startHelper(this, QStringLiteral("hold-lock"), {m_folder, QStringLiteral("1500")});
        QVERIFY(waitForLine(p, "locked"));
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(m_folder));
        RegisterLinkTables(*db);
        // Read, then write, in one transaction: the other writer's commit in
        // between must not make the write fail.
        db->StartTransaction();
        TQuery count(*db, QStringLiteral("SELECT COUNT(*) AS N FROM Messages"));
        count.Open();
        QCOMPARE(count.FieldByName(QStringLiteral("N")).AsInteger(), 1); // the helper's row
        postMessage(*db, QStringLiteral("MINE"), QStringLiteral("mine"));
        db->Commit();
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);
    }

    // Any number of processes keep at most the cap, and none loses the entry
    // it has just written.
    void logCapAcrossProcesses()
    {
        QProcess *a = startHelper(this, QStringLiteral("append-log"),
                                  {m_folder, QStringLiteral("15"), QStringLiteral("120"), QStringLiteral("A")});
        QProcess *b = startHelper(this, QStringLiteral("append-log"),
                                  {m_folder, QStringLiteral("15"), QStringLiteral("120"), QStringLiteral("B")});
        QVERIFY(waitForLine(a, "appended"));
        QVERIFY(waitForLine(b, "appended"));
        a->write("go\n");
        b->write("go\n");
        QVERIFY(a->waitForFinished(60000));
        QVERIFY(b->waitForFinished(60000));
        QCOMPARE(a->exitCode(), 0);
        QCOMPARE(b->exitCode(), 0);
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(m_folder));
        QCOMPARE(countRows(*db), qint64(15));
    }

    // A log cleared by another process: the appender's count follows, and
    // what it writes afterwards stays.
    void logClearedByAnotherProcess()
    {
        QProcess *a = startHelper(this, QStringLiteral("append-log"),
                                  {m_folder, QStringLiteral("10"), QStringLiteral("150"), QStringLiteral("A"),
                                   QStringLiteral("cleared")});
        QProcess *c = startHelper(this, QStringLiteral("clear-log"), {m_folder, QStringLiteral("40")});
        QVERIFY(c->waitForFinished(60000));
        QCOMPARE(c->exitCode(), 0);
        QVERIFY(waitForLine(a, "appended"));
        a->write("go\n");
        QVERIFY(a->waitForFinished(60000));
        QCOMPARE(a->exitCode(), 0);
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(m_folder));
        QVERIFY(countRows(*db) <= 10);
    }

    void shortWaitReportsLockedRecord()
    {
        QProcess *p = startHelper(this, QStringLiteral("hold-lock"), {m_folder, QStringLiteral("told")});
        QVERIFY(waitForLine(p, "locked"));
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(m_folder), 100);
        RegisterLinkTables(*db);
        try {
            postMessage(*db, QStringLiteral("MINE"), QStringLiteral("mine"));
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.isRecordLocked(), qPrintable(e.message()));
        }
        p->write("release\n");
        QVERIFY(p->waitForFinished(60000));
        // Nothing half-written is left behind, and the next post works.
        postMessage(*db, QStringLiteral("MINE"), QStringLiteral("mine"));
        TQuery q(*db, QStringLiteral("SELECT COUNT(*) AS N FROM Messages"));
        q.Open();
        QCOMPARE(q.FieldByName(QStringLiteral("N")).AsInteger(), 2);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString role = qEnvironmentVariable(kRoleVar);
    if (!role.isEmpty())
        return runHelper(role, app.arguments().mid(1));
    TestLinkDbProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linkdbprocess.moc"
