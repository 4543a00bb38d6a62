// Discovery end to end against the practice server stand-in, which listens on
// 127.0.0.1, 127.0.0.2 and 127.0.0.3 so that each "server" of a test really
// takes the session: which server is chosen, which ones lose their data
// connection, what the settings file keeps, and real datagrams on loopback.
#include "discovery_fakes.h"
#include "FreePort.h"
#include "PracticeTestServer.h"
#include "RecordingPrompt.h"
#include "data/IniFile.h"
#include "core/TevixPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

namespace {

// Extra loopback addresses the practice server also listens on, so a server chosen at S2 or S3
// really takes the session there.
const QString S2 = QStringLiteral("127.0.0.2");
const QString S3 = QStringLiteral("127.0.0.3");

// One scripted reply: the sender's address and the reply text, turned into bytes with toLatin1
// when delivered.
struct Reply {
    QString sender;
    QString text;
};

quint16 freeUdpPort()
{
    // Binding to port 0 lets the system assign a free UDP port; the probe socket is closed on
    // return, leaving the number for the test to use.
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress);
    return probe.localPort();
}


// The stand-in's discovery responder, running while the object lives.
class Responder {
public:
    Responder(quint16 requestPort, quint16 replyPort, const QVector<QJsonObject> &personas)
    {
        // The practice server script is run with python3 in respond mode, given both ports and
        // this process's id.
        QStringList args{PracticeTestServer::ScriptPath(), QStringLiteral("respond"), QStringLiteral("--request-port"),
                         QString::number(requestPort), QStringLiteral("--reply-port"), QString::number(replyPort),
                         QStringLiteral("--owner-pid"), QString::number(QCoreApplication::applicationPid())};
        // Each persona goes as compact JSON after its own --persona switch.
        for (const QJsonObject &persona : personas)
            args << QStringLiteral("--persona") << QString::fromUtf8(QJsonDocument(persona).toJson(QJsonDocument::Compact));
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("python3")), args);
        m_process.waitForStarted();
        // Waits up to 10 s at a time for a first line, and gives up when the process stops; ready
        // is true only if that line reads "ready".
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(10000);
        ready = m_process.readLine().trimmed() == "ready";
    }
    ~Responder()
    {
        // The responder is killed and reaped when the object goes out of scope, so it lives only
        // as long as the test that made it.
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ready = false;

private:
    QProcess m_process;
};

// Real datagrams, broadcast on loopback to ports of this program's own.
void onLoopback(FakeDiscoveryPlatform &p)
{
    p.realTransport = true;
    p.network.BroadcastAddress = QStringLiteral("127.255.255.255");
    p.network.RequestPort = freeUdpPort();
    p.network.ReplyPort = freeUdpPort();
}

} // namespace

Q_DECLARE_METATYPE(QVector<Reply>)

class TestDiscoveryConnect : public QObject {
    Q_OBJECT

    PracticeTestServer *server = nullptr;
    QString port;

    // Both ports are the practice server's, so any reply chosen connects to it; with port 5432,
    // reply("SRV1", "1") gives "dbsFound:SRV1`5432~5432#1".
    QString reply(const QString &name, const QString &version = QString()) const
    {
        return QStringLiteral("dbsFound:") + name + u'`' + port + u'~' + port
            + (version.isEmpty() ? QString() : u'#' + version);
    }
    // Unlike init, this does not clear the folder and writes the text as given, so connection
    // removal stays on unless the text turns it off.
    void writeIni(const QString &text)
    {
        QDir().mkpath(SettingsFolder());
        QFile f(SettingsFolder() + QStringLiteral("/TVXDS.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    TIniFile ini() const { return TIniFile(DiscoverySettingsFile(QStringLiteral("TVX"))); }
    // The address the practice session really runs on.
    QString sessionAddress()
    {
        // Asks the server which of its addresses the session arrived on; host() returns it without
        // a mask, and an empty string means no row came back.
        QSqlQuery q = TevixDataService().DataSession().Run(QStringLiteral("SELECT host(inet_server_addr())"));
        return q.next() ? q.value(0).toString() : QString();
    }
    bool connect(QString &name, QString &message, bool *isLocal = nullptr)
    {
        bool local = false;
        // Cleared first so a name left by an earlier call cannot pass a check.
        name.clear();
        const bool ok = ConnectToDataServer(QStringLiteral("TVX"), false, name, TevixDataService(), local, message, false);
        if (isLocal)
            *isLocal = local;
        return ok;
    }
    // A platform whose replies come at once; the script then picks a line.
    void deliverAll(FakeDiscoveryPlatform &p, const QVector<Reply> &replies)
    {
        for (const Reply &r : replies)
            p.Deliver(r.text.toLatin1(), r.sender);
        // 1000 ms is past the 750 ms that follow the last reply, so the dialog has made its
        // decision when the script goes on.
        p.Advance(1000);
    }

private slots:
    void initTestCase()
    {
        // Set before Instance() creates the server, so it listens on S2 and S3 as well.
        PracticeTestServer::SetExtraListenAddresses({S2, S3});
        server = &PracticeTestServer::Instance();
        // Kept as text because reply() puts it into the reply string.
        port = QString::number(server->Port());
    }
    void init()
    {
        // Each test starts with no settings file and no open session.
        QDir(SettingsFolder()).removeRecursively();
        TevixDataService().CloseDBSession();
    }
    void cleanup() { TevixDataService().CloseDBSession(); }

    // The shown list skips a line equal to one shown already; choosing and
    // removal still reach the entry behind each shown line, and a server
    // sharing the chosen address is never removed.
    void choiceAndRemovalFollowTheShownLine_data()
    {
        QTest::addColumn<QVector<Reply>>("replies");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("removed");
        const QString v1 = reply("SRV1", "1"), v2 = reply("SRV1", "2");
        // The two SRV1 replies from S2 differ only in version, so they show as one line; the next
        // line is SRV2 at S3, and choosing it removes S2.
        QTest::newRow("line after a repeated one") << QVector<Reply>{{S2, v1}, {S2, v2}, {S3, reply("SRV2")}} << "SRV2" << S3
                                                   << QStringList{S2};
        // Choosing the shown SRV1 line connects to S2 and removes only S3.
        QTest::newRow("the repeated line") << QVector<Reply>{{S2, v1}, {S2, v2}, {S3, reply("SRV2")}} << "SRV1" << S2
                                           << QStringList{S3};
        // A and B both come from S2; choosing A removes S3 but not S2, which shares the chosen
        // address.
        QTest::newRow("same address, other name") << QVector<Reply>{{S2, reply("A")}, {S2, reply("B")}, {S3, reply("C")}}
                                                  << "A" << S2 << QStringList{S3};
        // The server named tevixServer at S3 is left alone, so nothing is removed.
        QTest::newRow("reserved name kept") << QVector<Reply>{{S2, reply("SRV1")}, {S3, reply("tevixServer")}} << "SRV1"
                                            << S2 << QStringList{};
    }
    void choiceAndRemovalFollowTheShownLine()
    {
        QFETCH(QVector<Reply>, replies);
        QFETCH(QString, pick);
        RecordingPrompt prompt;
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            deliverAll(p, replies);
            QCOMPARE(p.form().ActivePage, 2);
            p.rules->lbServersClick(p.rowOf(pick));
            p.rules->btnCloseClick();
        };
        // The server's removal list only grows, so the part added by this test starts at this
        // count.
        const int before = int(server->UnRegAppAddresses().size());
        QString name, message;
        QVERIFY2(connect(name, message), qPrintable(message));
        QCOMPARE(name, pick);
        QCOMPARE(message, QStringLiteral("Connected to ") + pick);
        QTEST(sessionAddress(), "address");
        QTEST(server->UnRegAppAddresses().mid(before), "removed");
        QVERIFY2(prompt.warnings.isEmpty(), qPrintable(prompt.warnings.join(u'\n')));
    }

    // "Do not clear other servers" remembered: nothing is removed.
    void removalSwitchedOff()
    {
        // Written before the run; the list still shows both servers, but no address is removed.
        writeIni(QStringLiteral("[Database]\nClearAppRegistries=0\n"));
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            deliverAll(p, {{S2, reply("SRV1")}, {S3, reply("SRV2")}});
            p.rules->lbServersDblClick(p.rowOf("SRV1"));
        };
        const int before = int(server->UnRegAppAddresses().size());
        QString name, message;
        QVERIFY2(connect(name, message), qPrintable(message));
        QCOMPARE(server->UnRegAppAddresses().size(), before);
    }

    // An address typed but not used is not remembered; one used is, unless it
    // is this computer's.
    void typedAddressRememberedOnlyWhenUsed()
    {
        RecordingPrompt prompt;
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            deliverAll(p, {{S2, reply("SRV1")}, {S3, reply("SRV2")}});
            // An address is typed, but the SRV1 line is what gets used, so ServerIP must not be
            // written while LastServerName becomes SRV1.
            p.rules->labMessage1DblClick();
            p.rules->SetComputerIP(QStringLiteral("10.1.2.3"));
            p.rules->lbServersClick(p.rowOf("SRV1"));
            p.rules->btnCloseClick();
        };
        QString name, message;
        QVERIFY2(connect(name, message), qPrintable(message));
        QCOMPARE(sessionAddress(), S2);
        QVERIFY(!ini().ValueExists("Database", "ServerIP"));
        QCOMPARE(ini().ReadString("Database", "LastServerName", ""), QStringLiteral("SRV1"));

        // Typed on the not-found page: the fixed data port, no broadcast next time
        // would follow, but a loopback address is not stored.
        TevixDataService().CloseDBSession();
        // The practice server's port is made the fixed data port, so the typed S3 is reached on
        // it, and both session ports equal it.
        p.network.FixedDataPort = quint16(server->Port());
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.rules->btnStopSearchingClick();
            p.rules->labMessage1DblClick();
            p.rules->SetComputerIP(S3);
            p.rules->btnCloseClick();
        };
        QVERIFY2(connect(name, message), qPrintable(message));
        QCOMPARE(name, S3);
        QCOMPARE(sessionAddress(), S3);
        QCOMPARE(TevixDataService().SessionSettings().RemotePort, server->Port());
        QCOMPARE(TevixDataService().SessionSettings().AdminPort, server->Port());
        QVERIFY(!ini().ValueExists("Database", "ServerIP"));
    }

    // A stored address is reached on the data port of the settings, the one
    // the headless tools read too; the program's own default (22007) would be
    // another server's on this machine.
    void storedAddressUsesTheSettingsDataPort()
    {
        writeIni(QStringLiteral("[Database]\nServerIP=%1\nServerPort=%2\n").arg(S2, port));
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        // The fake's fixed port is still the default, so the session can only reach the practice
        // server through the ServerPort key in the file.
        QCOMPARE(p.network.FixedDataPort, DefaultDataPort);
        QString name, message;
        QVERIFY2(connect(name, message), qPrintable(message));
        QCOMPARE(sessionAddress(), S2);
        QCOMPARE(TevixDataService().SessionSettings().RemotePort, server->Port());
        // A stored address skips the dialog, and DiscoveryDataPort reads the same ServerPort
        // value.
        QVERIFY(!p.ranModal);
        QCOMPARE(DiscoveryDataPort(QStringLiteral("TVX")), server->Port());
    }

    // The switch question; settings are written only after a Yes and an open
    // session, so a refused or unreachable server is asked about again.
    void settingsWrittenOnlyAfterYesAndSession()
    {
        writeIni(QStringLiteral("[Database]\nLastServerName=SERVER1\n"));
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        // With LastServerName SERVER1 stored, a reply from SERVER2 brings up the switch question.
        p.script = [&](FakeDiscoveryPlatform &p) { deliverAll(p, {{S2, reply("SERVER2")}}); };
        QString name, message;
        {
            RecordingPrompt no(false);
            // No ends the discovery with the no-selection message: no session, and LastServerName
            // stays SERVER1.
            QVERIFY(!connect(name, message));
            QCOMPARE(message, QStringLiteral("No Data Servers were selected."));
            QCOMPARE(no.confirmations.size(), 1);
            QVERIFY(no.confirmations[0].startsWith(
                "Normally this application should connect to server \"SERVER1\" which is not found\n(or was not selected). "
                "A new server called \"SERVER2\" is found (or was selected).\n\n"));
            QVERIFY(no.confirmations[0].endsWith("\r\n\r\nDo you want to connect to the new server?"));
            QVERIFY(!TevixDataService().SessionOpen());
            QCOMPARE(ini().ReadString("Database", "LastServerName", ""), QStringLiteral("SERVER1"));
        }
        {
            RecordingPrompt yes(true);
            QVERIFY2(connect(name, message), qPrintable(message));
            QCOMPARE(yes.confirmations.size(), 1);
            // After Yes and an open session LastServerName is SERVER2, so the third run asks
            // nothing.
            QCOMPARE(ini().ReadString("Database", "LastServerName", ""), QStringLiteral("SERVER2"));
        }
        TevixDataService().CloseDBSession();
        {
            RecordingPrompt none(false);
            QVERIFY2(connect(name, message), qPrintable(message));
            QVERIFY(none.confirmations.isEmpty());
        }

        // A server whose port takes no session: nothing is remembered.
        TevixDataService().CloseDBSession();
        // Without a stored name no question is asked; the reply points at a port that opens no
        // session.
        QDir(SettingsFolder()).removeRecursively();
        const ClosedLoopbackPort closedPort;
        const QString closed = QString::number(closedPort.port());
        p.script = [&](FakeDiscoveryPlatform &p) {
            deliverAll(p, {{S2, QStringLiteral("dbsFound:DEAD`%1~%1").arg(closed)}});
        };
        QVERIFY(!connect(name, message));
        QVERIFY(!message.isEmpty());
        // The connection error text comes back instead of the no-selection message, and no
        // LastServerName is written.
        QVERIFY(message != QStringLiteral("No Data Servers were selected."));
        QVERIFY(!ini().ValueExists("Database", "LastServerName"));
    }

    // Settings that cannot be written fail the discovery with their error and
    // leave no session open.
    void settingsWriteFailure()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        const QString file = DiscoverySettingsFile(QStringLiteral("TVX"));
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.Deliver(reply("SRV1").toLatin1(), S2);
            // After the reply and before the wait ends, the settings file is replaced with a
            // folder of the same name, so writing it must fail.
            QFile::remove(file);
            QDir().mkpath(file);
            p.Advance(1000);
        };
        QString name, message;
        QVERIFY(!connect(name, message));
        QVERIFY2(message.contains(QStringLiteral("TVXDS.ini")), qPrintable(message));
        // The failure names TVXDS.ini and no session is left open; the folder is removed
        // afterwards.
        QVERIFY(!TevixDataService().SessionOpen());
        QDir(file).removeRecursively();
    }

    void storedAddressAndLocalServer()
    {
        FakeDiscoveryPlatform p;
        // Set before the scope so the stored address is reached on the practice server's port.
        p.network.FixedDataPort = quint16(server->Port());
        PlatformScope scope(p);
        writeIni(QStringLiteral("[Database]\nServerIP=%1\n").arg(S2));
        QString name, message;
        bool isLocal = false;
        QVERIFY2(connect(name, message, &isLocal), qPrintable(message));
        QVERIFY(!p.ranModal);
        // A stored address needs neither the dialog nor a request; the name returned is the
        // address itself.
        QVERIFY(p.sent.isEmpty());
        QCOMPARE(name, S2);
        QCOMPARE(sessionAddress(), S2);
        TevixDataService().CloseDBSession();

        writeIni(QStringLiteral("[Database]\nLocalServer=1\n"));
        QVERIFY2(connect(name, message, &isLocal), qPrintable(message));
        QVERIFY(!p.ranModal);
        QCOMPARE(name, QStringLiteral("127.0.0.1"));
        QVERIFY(isLocal);
        QCOMPARE(sessionAddress(), QStringLiteral("127.0.0.1"));
        QVERIFY(!ini().ValueExists("Database", "ServerIP"));
        QCOMPARE(ini().ReadString("Database", "LastServerName", ""), QStringLiteral("127.0.0.1"));

        // Through the practice data module's finder.
        TevixDataService().CloseDBSession();
        // Registers the discovery as the data service's finder; it is cleared at the end so later
        // tests do not go through it.
        InstallServerDiscovery();
        QVERIFY(TevixDataService().FindTheServer());
        QCOMPARE(TevixDataService().ServerAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(TevixDataService().ServerName(), QStringLiteral("127.0.0.1"));
        TdcTevixDataServices::SetServerFinder(nullptr);
    }

    // The two boxes, shown by a click on the page: written or deleted when
    // visible, untouched while hidden.
    void checkBoxes_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("serverName");
        // The boxes are ticked but never shown, so ClearAppRegistries stays 1 and ServerName stays
        // OLD.
        QTest::newRow("hidden") << false << true << "1" << "OLD";
        // Shown and ticked: removal is switched off (0) and SRV1 is saved as the default.
        QTest::newRow("ticked") << true << true << "0" << "SRV1";
        // Shown and unticked: both keys are deleted from the file.
        QTest::newRow("unticked") << true << false << "<none>" << "<none>";
    }
    void checkBoxes()
    {
        QFETCH(bool, visible);
        QFETCH(bool, ticked);
        // Starting values the three rows are checked against.
        writeIni(QStringLiteral("[Database]\nClearAppRegistries=1\nServerName=OLD\n"));
        RecordingPrompt yes(true);
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.Deliver(reply("SRV1").toLatin1(), S2);
            if (visible)
                p.rules->tsServerListClick();
            p.rules->SetDoNotClear(ticked);
            p.rules->SetSaveDefault(ticked);
            p.Advance(1000);
        };
        QString name, message;
        QVERIFY2(connect(name, message), qPrintable(message));
        // OLD differs from the chosen SRV1, so exactly one switch question is asked, and Yes
        // answers it.
        QCOMPARE(yes.confirmations.size(), 1); // OLD was the default
        QTEST(ini().ReadString("Database", "ClearAppRegistries", "<none>"), "clear");
        QTEST(ini().ReadString("Database", "ServerName", "<none>"), "serverName");
        QCOMPARE(ini().ReadString("Database", "LastServerName", ""), QStringLiteral("SRV1"));
    }

    // --- real datagrams on loopback ------------------------------------------------

    void requestBytes()
    {
        FakeDiscoveryPlatform p;
        onLoopback(p);
        PlatformScope scope(p);
        QUdpSocket listener;
        // The listener takes the request port so the broadcast datagram lands in the test.
        QVERIFY(listener.bind(QHostAddress::AnyIPv4, p.network.RequestPort));
        QByteArray got;
        p.script = [&](FakeDiscoveryPlatform &p) {
            // Real datagrams take real time, so this waits up to 10 s instead of advancing the
            // virtual clock.
            QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingDatagrams(), 10000);
            got.resize(int(listener.pendingDatagramSize()));
            listener.readDatagram(got.data(), got.size());
            p.rules->btnAbortClick();
        };
        FindDataServer(QStringLiteral("TVX"), false, QString(), false);
        QCOMPARE(got, QByteArray("Helloooo dbserver:TVX"));
        // The same script runs again; with an empty program name the request has no ":TVX" suffix.
        FindDataServer(QString(), false, QString(), false);
        QCOMPARE(got, QByteArray("Helloooo dbserver"));
    }

    // Two personas answer from their own addresses; the chosen one takes the
    // session and only the other loses its data connection.
    void twoPersonas()
    {
        FakeDiscoveryPlatform p;
        onLoopback(p);
        PlatformScope scope(p);
        const int port = server->Port();
        // Two personas give both ports as the practice server's; the third sends a malformed
        // reply, so the list still reaches only two entries.
        Responder responder(p.network.RequestPort, p.network.ReplyPort,
                            {QJsonObject{{"address", S2}, {"name", "SERVER1"}, {"data_port", port}, {"admin_port", port},
                                         {"version", "4.2"}},
                             QJsonObject{{"address", S3}, {"name", "SERVER2"}, {"data_port", port}, {"admin_port", port},
                                         {"twice", true}},
                             QJsonObject{{"address", "127.0.0.4"}, {"raw", "dbsFound:BROKEN`x~1"}}});
        QVERIFY(responder.ready);
        QStringList shown;
        p.script = [&](FakeDiscoveryPlatform &p) {
            // Waits in real time for both valid replies; the 750 ms virtual advance then lets the
            // dialog decide.
            QTRY_COMPARE_WITH_TIMEOUT(p.controller->FServerList.size(), 2, 10000);
            p.Advance(750);
            shown = p.form().Servers;
            p.rules->lbServersClick(p.rowOf("SERVER1"));
            p.rules->btnCloseClick();
        };
        const int before = int(server->UnRegAppAddresses().size());
        RecordingPrompt prompt;
        QString name, message;
        QVERIFY2(connect(name, message), qPrintable(message));
        // Sorted because the arrival order of the two replies is not fixed.
        shown.sort();
        QCOMPARE(shown, (QStringList{"\\\\SERVER1  - 127.0.0.2", "\\\\SERVER2  - 127.0.0.3"}));
        QCOMPARE(name, QStringLiteral("SERVER1"));
        QCOMPARE(sessionAddress(), S2);
        QCOMPARE(server->UnRegAppAddresses().mid(before), QStringList{S3});
        // The removal call carries the program name TVX.
        QCOMPARE(server->UnRegAppCalls().last(), QStringLiteral("TVX"));
    }

    // A server that misses the first request is found by the next one.
    void foundOnRetry()
    {
        FakeDiscoveryPlatform p;
        onLoopback(p);
        PlatformScope scope(p);
        const int port = server->Port();
        Responder responder(p.network.RequestPort, p.network.ReplyPort,
                            {QJsonObject{{"address", S3}, {"name", "LATE"}, {"data_port", port}, {"admin_port", port},
                                         {"silent", 1}}});
        QVERIFY(responder.ready);
        p.script = [&](FakeDiscoveryPlatform &p) {
            // After 10000 ms the second request is sent and the searching page is up; the reply it
            // draws then closes the dialog 750 ms later.
            p.Advance(10000);
            QCOMPARE(p.form().ActivePage, 1);
            QTRY_COMPARE_WITH_TIMEOUT(p.controller->FServerList.size(), 1, 10000);
            p.Advance(750);
        };
        QString name, message;
        QVERIFY2(connect(name, message), qPrintable(message));
        QCOMPARE(name, QStringLiteral("LATE"));
        QCOMPARE(sessionAddress(), S3);
    }

    void replyPortInUse()
    {
        FakeDiscoveryPlatform p;
        onLoopback(p);
        PlatformScope scope(p);
        QUdpSocket holder;
        // Holding the reply port exclusively makes the discovery's own bind fail.
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, p.network.ReplyPort, QUdpSocket::DontShareAddress));
        QString name, message;
        // The connection fails before the dialog runs; the message says the port is in use, names
        // the discovery and gives the port number.
        QVERIFY(!connect(name, message));
        QVERIFY2(message.contains(QStringLiteral("in use"), Qt::CaseInsensitive), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("discovery")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("port %1").arg(p.network.ReplyPort)), qPrintable(message));
        QVERIFY(!p.ranModal);
    }
};

// Builds a QCoreApplication-based main, so no widgets are created.
QTEST_GUILESS_MAIN(TestDiscoveryConnect)
#include "tst_discovery_connect.moc"
