// The running program through an outage of its practice server: a folder
// partner polled every second, the server stopped at once (as a crash would)
// while files arrive, and started again. Run offscreen and, as
// app_tst_outage_wm, under a real window manager.

#include "AppFixture.h"
#include "FreePort.h"
#include "PracticeTestServer.h"

#include "../e2e/E2eMessages.h"
#include "../transfer/ftp_server.h"

#include "app/ElidedLabel.h"
#include "app/FormMain.h"
#include "app/MessageBoxPrompt.h"
#include "data/NetworkNotices.h"
#include "data/TevixDataServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlQuery>

#include <functional>

#include <sys/stat.h>
#include <utime.h>

namespace {
// The program's own boxes, counted; a box that waits for its answer would
// hold the test, so those are only recorded.
class CountingPrompt : public TMessageBoxPrompt {
public:
    CountingPrompt() { SetUserPrompt(this); }
    ~CountingPrompt() override { SetUserPrompt(nullptr); }
    CountingPrompt(const CountingPrompt &) = delete;
    CountingPrompt &operator=(const CountingPrompt &) = delete;

    void ErrorNotice(const QString &text) override
    {
        notices << text;
        TMessageBoxPrompt::ErrorNotice(text);
    }
    void WarningNotice(const QString &text) override
    {
        notices << text;
        TMessageBoxPrompt::WarningNotice(text);
    }
    void InformationNotice(const QString &text) override
    {
        notices << text;
        TMessageBoxPrompt::InformationNotice(text);
    }
    void Information(const QString &text) override { waiting << text; }
    void Warning(const QString &text) override { waiting << text; }
    void Error(const QString &text) override { waiting << text; }
    bool Confirm(const QString &text) override
    {
        waiting << text;
        return false;
    }

    QStringList notices; // shown, not waited for
    QStringList waiting; // boxes that would have held the program
};

constexpr int kLong = 90000; // a loaded machine; the intervals are one second
} // namespace

class TestOutage : public QObject {
    Q_OBJECT

    PracticeTestServer *server = nullptr;
    std::unique_ptr<LinkFixture> link;
    std::unique_ptr<CountingPrompt> prompt;
    std::unique_ptr<FakeDialogs> dialogs;
    QString alias, inbound, outbound;
    bool serverDown = false;

    void Drop(const QByteArray &name, const QByteArray &bytes)
    {
        const QByteArray path = QFile::encodeName(inbound) + '/' + name;
        QFile f(QString::fromLocal8Bit(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
        f.close();
        // Written a while ago: the partner is done with it.
        const time_t past = time(nullptr) - 120;
        struct utimbuf times{past, past};
        QCOMPARE(::utime(path.constData(), &times), 0);
    }

    // "Status" of the incoming row stored from that file, or empty.
    QString RowStatus(const QString &file)
    {
        QSqlQuery q(link->dm->HL7Database().Connection());
        q.prepare(QStringLiteral("SELECT \"Status\" FROM Messages WHERE \"Direction\" = 'Incoming' AND \"File Name\" = ?"));
        q.addBindValue(file);
        if (!q.exec() || !q.next())
            return QString();
        return q.value(0).toString();
    }

    int Outgoing()
    {
        QSqlQuery q(link->dm->HL7Database().Connection());
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM Messages WHERE \"Direction\" = 'Outgoing'")) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    qint64 Patients(const QByteArray &id)
    {
        return server->Value(alias, QStringLiteral("SELECT COUNT(*) FROM patient WHERE \"HL7 ID\" = '%1'")
                                        .arg(QString::fromLatin1(id)))
            .toLongLong();
    }

    static QByteArray Message(const QByteArray &control, const e2e::Patient &p)
    {
        return e2e::Registration(control, p, p, "SEL", "BCBS01", "Blue Cross", "POL" + control);
    }

    void StopServer()
    {
        server->StopImmediately();
        serverDown = true;
    }
    void StartServer()
    {
        server->StartAgain();
        serverDown = false;
    }

    // The partner "Ftp Lab" (FTPLAB) on an FTP server at that port.
    void AddFtpPartner(int port)
    {
        TTable &p = link->dm->tblPartner;
        QVERIFY(p.FindKey({QStringLiteral("SUM")}));
        const QByteArray definition = p.FieldByName(QStringLiteral("Message Definition")).AsBytes();
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("FTPLAB"));
        p.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Ftp Lab"));
        p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(QStringLiteral("FTP"));
        p.FieldByName(QStringLiteral("FTP URL")).SetAsString(QStringLiteral("127.0.0.1"));
        p.FieldByName(QStringLiteral("FTP Login Name")).SetAsString(QStringLiteral("lab"));
        p.FieldByName(QStringLiteral("FTP Password")).SetAsString(QStringLiteral("s3cret"));
        p.FieldByName(QStringLiteral("FTP Port")).SetAsString(QString::number(port));
        p.FieldByName(QStringLiteral("Use TLS")).SetAsString(QStringLiteral("None"));
        p.FieldByName(QStringLiteral("Passive Mode")).SetAsBoolean(true);
        p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(QStringLiteral("/in"));
        p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(QStringLiteral("/out"));
        p.FieldByName(QStringLiteral("Data Name")).SetAsString(alias);
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(definition);
        p.Post();
    }

    static QString Status(TformMain &w) { return w.findChild<QLabel *>(QStringLiteral("labStatus"))->text(); }
    static QPushButton *StartStop(TformMain &w) { return w.findChild<QPushButton *>(QStringLiteral("btnStart")); }

    // The notice box on screen, if any.
    static QMessageBox *Box()
    {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                return box;
        return nullptr;
    }

    // With TEVIX_SCREENSHOT_DIR set: the window and the box as they are now
    // (under a window manager the whole screen, frames and all).
    static void Shot(TformMain &w, const QString &name)
    {
        const QString dir = qEnvironmentVariable("TEVIX_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QApplication::processEvents();
        w.grab().save(dir + QStringLiteral("/outage-") + name + QStringLiteral("-window.png"));
        if (QMessageBox *box = Box())
            box->grab().save(dir + QStringLiteral("/outage-") + name + QStringLiteral("-box.png"));
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            w.screen()->grabWindow(0).save(dir + QStringLiteral("/outage-") + name + QStringLiteral("-screen.png"));
    }

    static int VisibleBoxes()
    {
        int n = 0;
        for (QWidget *w : QApplication::allWidgets())
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                ++n;
        return n;
    }

    // The window on screen, the server started by its button.
    static void ShowAndStart(TformMain &w)
    {
        w.resize(900, 560);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        StartStop(w)->click();
        QCOMPARE(Status(w), QStringLiteral("Server is running"));
    }

    // Waits for `passes` more passes (one "Message Errors" entry each
    // partner's import), checking after each that the status says `shown`.
    void EveryPassShows(TformMain &w, int passes, const std::function<bool()> &shown, int entriesPerPass = 1)
    {
        auto ended = [&] { return int(link->Log().filter(QStringLiteral("    Message Errors: ")).size()); };
        const int from = ended();
        int seen = from;
        QElapsedTimer waited;
        waited.start();
        while (seen < from + passes * entriesPerPass) {
            QVERIFY(waited.elapsed() < kLong);
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            if (w.Control().PassRunning())
                continue;
            const int now = ended();
            if (now != seen)
                QVERIFY2(shown(), qPrintable(Status(w)));
            seen = now;
        }
    }

    static bool Failing(TformMain &w)
    {
        return Status(w).startsWith(QStringLiteral("Server is running, but the last pass failed: "));
    }

private slots:
    void initTestCase() { server = &PracticeTestServer::Instance(); }

    void init()
    {
        link = std::make_unique<LinkFixture>();
        prompt = std::make_unique<CountingPrompt>();
        dialogs = std::make_unique<FakeDialogs>();
        alias = server->CreatePracticeDatabase();
        // As at start-up: the server found, its sessions, and the notices
        // after an import broadcast on loopback.
        TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &, QString &name, QString &) {
            name = QStringLiteral("DATASERVER");
            return true;
        });
        TdcTevixDataServices &practice = TevixDataService();
        practice.SetSessionSettings(server->SessionSettings());
        QVERIFY(practice.FindTheServer());
        practice.NoticeSettings().BroadcastAddress = QStringLiteral("127.255.255.255");
        practice.NoticeSettings().Port = FreeLoopbackPort();
        inbound = link->dir.path() + QStringLiteral("/inbound");
        outbound = link->dir.path() + QStringLiteral("/outbound");
        QVERIFY(QDir().mkpath(inbound));
        QVERIFY(QDir().mkpath(outbound));
        QFile def(qEnvironmentVariable("TEVIX_BINARY_DIR") + QStringLiteral("/samples/definitions/summit-rehab.hl7"));
        QVERIFY2(def.open(QIODevice::ReadOnly), qPrintable(def.fileName()));
        TTable &p = link->dm->tblPartner;
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("SUM"));
        p.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Summit Rehab"));
        p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(QStringLiteral("Folder"));
        p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(inbound);
        p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(outbound);
        p.FieldByName(QStringLiteral("Data Name")).SetAsString(alias);
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(def.readAll());
        p.Post();
        link->dm->SetAppOptionString(QStringLiteral("Polling Interval"), QStringLiteral("1"));
    }

    void cleanup()
    {
        if (serverDown)
            StartServer();
        TdcTevixDataServices::FreeInstance();
        TdcTevixDataServices::SetServerFinder(nullptr);
        dialogs.reset();
        prompt.reset();
        link.reset();
        server->DropDatabase(alias);
    }

    // Files arriving while the practice server is down are imported once it
    // is back, within a few polling intervals, with nobody touching anything.
    void outageHealsByItself()
    {
        TformMain w;
        ShowAndStart(w);

        Drop("m1.hl7", Message("C1", e2e::Jane()));
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Processed"), kLong);

        StopServer();
        Drop("m2.hl7", Message("C2", e2e::Richard()));
        QTRY_VERIFY_WITH_TIMEOUT(Failing(w), kLong);
        QCOMPARE(RowStatus(QStringLiteral("m2.hl7")), QStringLiteral("Received"));
        // Down across several ticks: still one box, no pass left under way.
        QTRY_VERIFY_WITH_TIMEOUT(w.Control().FailedPasses() >= 3, kLong);
        QVERIFY(!w.Control().IsProcessing());
        QVERIFY(w.Control().PollingActive());
        QCOMPARE(prompt->notices.size(), 1);
        QCOMPARE(VisibleBoxes(), 1);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(prompt->waiting.isEmpty(), qPrintable(prompt->waiting.join(QLatin1Char('\n'))));

        // The box says what the status line says.
        QVERIFY(Box());
        QCOMPARE(Box()->icon(), QMessageBox::Critical);
        QCOMPARE(Box()->text(), w.Control().LastFailure());
        Shot(w, QStringLiteral("during"));

        // Another reason during the same outage (the server now sought on
        // another port, closed too): the box, the status and the log move on
        // together, still one box.
        const TPracticeSessionSettings settings = server->SessionSettings();
        TPracticeSessionSettings elsewhere = settings;
        const ClosedLoopbackPort closed;
        elsewhere.RemotePort = closed.port();
        TevixDataService().SetSessionSettings(elsewhere);
        const QString port = QStringLiteral("port %1").arg(closed.port());
        QTRY_VERIFY_WITH_TIMEOUT(w.Control().LastFailure().contains(port), kLong);
        QVERIFY2(Box() && Box()->text().contains(port), qPrintable(Box() ? Box()->text() : QString()));
        QVERIFY(Status(w).contains(port) || w.findChild<QLabel *>(QStringLiteral("labStatus"))->toolTip().contains(port));
        QCOMPARE(link->Log().filter(QStringLiteral("The polling pass still fails after ")).filter(port).size(), 1);
        QCOMPARE(VisibleBoxes(), 1);
        QCOMPARE(prompt->notices.size(), 1);
        TevixDataService().SetSessionSettings(settings);

        StartServer();
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m2.hl7")), QStringLiteral("Processed"), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("Server is running"), kLong);
        // The box still open tells the present: the outage is over, and when
        // it began and ended; no new box came.
        QCOMPARE(VisibleBoxes(), 1);
        QVERIFY2(Box()->text().startsWith(QStringLiteral("The polling passes failed from ")), qPrintable(Box()->text()));
        QVERIFY(Box()->text().contains(QStringLiteral(" and succeeded again. The last failure: ")));
        QCOMPARE(Box()->icon(), QMessageBox::Information);
        Shot(w, QStringLiteral("after"));
        QCOMPARE(Patients("SR10001"), 1);
        QCOMPARE(Patients("SR10002"), 1);
        QCOMPARE(Outgoing(), 2); // one acknowledgement each
        QCOMPARE(prompt->notices.size(), 1);
        QVERIFY2(prompt->waiting.isEmpty(), qPrintable(prompt->waiting.join(QLatin1Char('\n'))));
        const QStringList log = link->Log();
        QVERIFY(log.filter(QStringLiteral("The polling pass failed: ")).size() >= 1);
        QVERIFY(log.filter(QStringLiteral("Polling passes succeed again after ")).size() == 1);
        // The failure reads as sentences, never run together.
        const QString failure = log.filter(QStringLiteral("The polling pass failed: ")).first();
        QVERIFY2(!failure.contains(QLatin1String("()")) && !failure.contains(QLatin1Char('\n')), qPrintable(failure));
    }

    // A partner whose practice database is missing holds no pass: its warning
    // does not wait, the log keeps it, polling goes on, and once the database
    // is there the waiting file imports by itself.
    void missingPracticeDatabaseHoldsNoPass()
    {
        TTable &p = link->dm->tblPartner;
        p.First();
        p.Edit();
        p.FieldByName(QStringLiteral("Data Name")).SetAsString(QStringLiteral("no such practice"));
        p.Post();
        TformMain w;
        ShowAndStart(w);
        Drop("m1.hl7", Message("C1", e2e::Jane()));
        auto noData = [&] { return link->Log().filter(QStringLiteral("no data is found for \"no such practice\"")).size(); };
        auto runs = [&] { return link->Log().filter(QStringLiteral(" Processing messages for Summit Rehab")).size(); };
        QTRY_VERIFY_WITH_TIMEOUT(runs() >= 3, kLong); // three passes, nobody answering
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(w.Control().PollingActive() || w.Control().IsProcessing());
        QCOMPARE(VisibleBoxes(), 1);
        // The box names the partner; the Part's sentence for a database that is not there.
        const QString box = QStringLiteral("The import for Summit Rehab fails: No data is found for \"no such practice\".");
        QVERIFY2(prompt->notices.contains(box), qPrintable(prompt->notices.join(QLatin1Char('\n'))));
        QVERIFY2(prompt->waiting.isEmpty(), qPrintable(prompt->waiting.join(QLatin1Char('\n'))));
        QCOMPARE(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Received"));
        // Told once in the log (by the import, not again by the window), the
        // partner named in the status meanwhile.
        QCOMPARE(noData(), 1);
        QCOMPARE(link->Log().filter(QStringLiteral("    The import for Summit Rehab fails: ")).size(), 0);
        QCOMPARE(Status(w), QStringLiteral("Server is running \u2014 the import for Summit Rehab fails: no data is found "
                                           "for \"no such practice\"; its messages wait."));
        QCOMPARE(Box()->text(), box);

        p.First();
        p.Edit();
        p.FieldByName(QStringLiteral("Data Name")).SetAsString(alias);
        p.Post();
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Processed"), kLong);
        QCOMPARE(Patients("SR10001"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("Server is running"), kLong);
        QCOMPARE(link->Log().filter(QStringLiteral("    The import for Summit Rehab works again after ")).size(), 1);
        QCOMPARE(VisibleBoxes(), 1);
        QVERIFY2(Box()->text().startsWith(QStringLiteral("The import for Summit Rehab failed from ")), qPrintable(Box()->text()));
    }

    // A partner whose FTP server is down for several passes, then back: one
    // failure line with the reason beside its "Transfer has failed!", the
    // status naming the partner meanwhile, one line when it works again, no
    // box; the other partner goes on.
    void ftpPartnerDownThenBack()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("in")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("out")));
        transfertest::FtpServer ftp(root.path(), {});
        QVERIFY(ftp.port);
        const ClosedLoopbackPort down;
        AddFtpPartner(down.port());
        TTable &p = link->dm->tblPartner;

        TformMain w;
        ShowAndStart(w);
        const QString failing = QStringLiteral("    The transfer for Ftp Lab fails: ");
        auto failedEnds = [&] { return link->Log().count(QStringLiteral("    Transfer has failed!")); };
        QTRY_VERIFY_WITH_TIMEOUT(failedEnds() >= 3, kLong); // three passes down
        QStringList log = link->Log();
        QVERIFY2(log.filter(failing).size() == 1, qPrintable(log.filter(failing).join(QLatin1Char('\n'))));
        const qsizetype told = log.indexOf(log.filter(failing).first());
        QCOMPARE(log.at(told - 1), QStringLiteral("    Transfer has failed!"));
        const QString reason = log.at(told).mid(failing.size());
        QVERIFY2(!reason.isEmpty() && reason != QLatin1String("QUIT"), qPrintable(reason));
        QVERIFY2(Status(w).startsWith(QStringLiteral("Server is running \u2014 the transfer for Ftp Lab fails: ")),
                 qPrintable(Status(w)));
        QCOMPARE(VisibleBoxes(), 0);
        Drop("m1.hl7", Message("C1", e2e::Jane()));
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Processed"), kLong);
        Shot(w, QStringLiteral("ftp-down"));

        // The server is back (the partner now reaches it).
        QVERIFY(p.FindKey({QStringLiteral("FTPLAB")}));
        p.Edit();
        p.FieldByName(QStringLiteral("FTP Port")).SetAsString(QString::number(ftp.port));
        p.Post();
        QTRY_COMPARE_WITH_TIMEOUT(link->Log().filter(QStringLiteral("    The transfer for Ftp Lab works again after ")).size(), 1, kLong);
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("Server is running"), kLong);
        log = link->Log();
        QCOMPARE(log.filter(failing).size(), 1);
        QCOMPARE(VisibleBoxes(), 0);
        QVERIFY2(prompt->waiting.isEmpty(), qPrintable(prompt->waiting.join(QLatin1Char('\n'))));
        Shot(w, QStringLiteral("ftp-back"));
    }

    // Two partners failing at once for different reasons, one on its
    // transfer (its FTP server down) and one on its import (its practice
    // database refuses connections, told in the server's words, not as
    // missing data): both named on screen after every pass, the box listing
    // both; once the import works again, the box does not say so of a
    // partner while it still fails, and lists what still fails.
    void twoPartnersFailingAtOnce()
    {
        const ClosedLoopbackPort down;
        AddFtpPartner(down.port());
        server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS false").arg(alias));
        auto allow = qScopeGuard([&] {
            server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS true").arg(alias));
        });
        TformMain w;
        ShowAndStart(w);
        Drop("m1.hl7", Message("C1", e2e::Jane()));
        auto bothNamed = [&] {
            return Status(w).startsWith(QStringLiteral("Server is running \u2014 2 partners fail: Ftp Lab (transfer: "))
                && Status(w).endsWith(QStringLiteral("), Summit Rehab"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(bothNamed(), kLong);
        // Named after every pass, shown on screen (not only in a tooltip).
        EveryPassShows(w, 3, bothNamed, 2);
        auto *label = w.findChild<TElidedLabel *>(QStringLiteral("labStatus"));
        QVERIFY2(label->ShownText().contains(QStringLiteral("Ftp Lab (transfer: ")), qPrintable(label->ShownText()));
        QVERIFY(label->ShownText().endsWith(QStringLiteral(", Summit Rehab")));
        QCOMPARE(VisibleBoxes(), 1);
        const QString box = Box()->text();
        QVERIFY2(box.contains(QStringLiteral("The transfer for Ftp Lab fails: ")), qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("The import for Summit Rehab fails: The practice database \"%1\" cannot be "
                                             "opened: ").arg(alias)),
                 qPrintable(box));
        QVERIFY(box.contains(QStringLiteral("is not currently accepting connections")));
        const QStringList log = link->Log();
        QCOMPARE(log.filter(QStringLiteral("no data is found")).size(), 0);
        QCOMPARE(log.filter(QStringLiteral("Import of partner SUM: the practice database \"%1\" cannot be opened (").arg(alias)).size(), 1);
        QCOMPARE(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Received"));
        Shot(w, QStringLiteral("two-failing"));

        allow.dismiss();
        server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS true").arg(alias));
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Processed"), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(Status(w).startsWith(QStringLiteral("Server is running \u2014 the transfer for Ftp Lab fails: ")), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(Box()->text().startsWith(QStringLiteral("The transfer for Ftp Lab fails: ")), kLong);
        QVERIFY2(Box()->text().contains(QStringLiteral("The import for Summit Rehab failed from ")), qPrintable(Box()->text()));
        QVERIFY(!Box()->text().contains(QStringLiteral("Ftp Lab failed from")));
        QCOMPARE(VisibleBoxes(), 1);
        QVERIFY2(prompt->waiting.isEmpty(), qPrintable(prompt->waiting.join(QLatin1Char('\n'))));
        Shot(w, QStringLiteral("one-failing"));
    }

    // An import that fails every pass for one reason (another session of
    // the practice holds the patients longer than the lock wait): the status
    // names it after every pass, the log tells it once a run; Stop and Start
    // tell it again; it raises no box; once the lock goes, the file imports.
    void lastingImportFailureShownEveryPass()
    {
        TevixDataService().SessionSettings().LockTimeoutSeconds = 1;
        auto other = server->Connect(alias, true);
        other->StartTransaction();
        other->Run(QStringLiteral("LOCK TABLE patient IN SHARE MODE")).finish();
        TformMain w;
        ShowAndStart(w);
        Drop("m1.hl7", Message("C1", e2e::Jane()));
        const QString failing = QStringLiteral("Server is running \u2014 the import for Summit Rehab fails: ");
        auto shown = [&] { return Status(w).startsWith(failing) && Status(w).contains(QStringLiteral("lock wait")); };
        auto told = [&] { return link->Log().filter(QStringLiteral("Import of partner SUM paused at message ")).size(); };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), kLong);
        EveryPassShows(w, 3, shown);
        QCOMPARE(told(), 1);

        StartStop(w)->click();
        QCOMPARE(Status(w), QStringLiteral("Server is stopped"));
        StartStop(w)->click();
        QTRY_VERIFY_WITH_TIMEOUT(shown(), kLong);
        EveryPassShows(w, 3, shown);
        QCOMPARE(told(), 2);
        QCOMPARE(VisibleBoxes(), 0);
        QCOMPARE(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Received"));
        Shot(w, QStringLiteral("lasting"));

        other->Rollback();
        other.reset();
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Processed"), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("Server is running"), kLong);
        QCOMPARE(link->Log().filter(QStringLiteral("    The import for Summit Rehab works again after ")).size(), 1);
        QCOMPARE(Patients("SR10001"), 1);
    }

    // A workstation notice that cannot be sent after each import is told
    // without holding the next passes.
    void failedNoticeHoldsNoPass()
    {
        TevixDataService().NoticeSettings().BroadcastAddress = QStringLiteral("not an address");
        TformMain w;
        ShowAndStart(w);
        Drop("m1.hl7", Message("C1", e2e::Jane()));
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Processed"), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(prompt->notices.contains(NoticeFailedText + QStringLiteral(" after the import for "
                                                                                           "Summit Rehab.")),
                                 kLong);
        Drop("m2.hl7", Message("C2", e2e::Richard()));
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m2.hl7")), QStringLiteral("Processed"), kLong);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(VisibleBoxes(), 1);
        QVERIFY2(prompt->waiting.isEmpty(), qPrintable(prompt->waiting.join(QLatin1Char('\n'))));
    }

    // Stop and Start during the outage, and closing the window, work as
    // when no pass runs.
    void stopStartAndCloseDuringOutage()
    {
        TformMain w;
        ShowAndStart(w);
        StopServer();
        Drop("m1.hl7", Message("C1", e2e::Jane()));
        QTRY_VERIFY_WITH_TIMEOUT(Failing(w), kLong);

        StartStop(w)->click();
        QCOMPARE(Status(w), QStringLiteral("Server is stopped"));
        QVERIFY(!w.Control().PollingActive());
        StartStop(w)->click();
        QCOMPARE(Status(w), QStringLiteral("Server is running"));
        QTRY_VERIFY_WITH_TIMEOUT(Failing(w), kLong);
        // The new run's failure is told in the box still open, not a second one.
        QCOMPARE(prompt->notices.size(), 2);
        QCOMPARE(VisibleBoxes(), 1);

        StartServer();
        QTRY_COMPARE_WITH_TIMEOUT(RowStatus(QStringLiteral("m1.hl7")), QStringLiteral("Processed"), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("Server is running"), kLong);

        StopServer();
        Drop("m2.hl7", Message("C2", e2e::Richard()));
        QTRY_VERIFY_WITH_TIMEOUT(Failing(w), kLong);
        bool closed = false;
        connect(&w, &TformMain::closed, this, [&] { closed = true; });
        QVERIFY(w.close());
        QVERIFY(closed);
        QVERIFY(!w.Control().IsStarted());
        QVERIFY2(prompt->waiting.isEmpty(), qPrintable(prompt->waiting.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestOutage)
#include "tst_outage.moc"
