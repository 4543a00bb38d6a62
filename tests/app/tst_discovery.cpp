// The discovery dialog's logic on a virtual clock: when it chooses by itself,
// when it shows which page, what it sends and traces, and the two modes.
#include "discovery_fakes.h"
#include "RecordingPrompt.h"
#include "data/IniFile.h"
#include "core/TevixPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// One scripted datagram: the virtual time in milliseconds at which it arrives, the sender's
// address and the raw bytes, which may hold a zero byte.
struct Reply {
    qint64 at;
    QString sender;
    QByteArray text;
};

TDiscoveryResult find()
{
    // The second and fourth arguments are the flags that setupMode and detectOnlyMode set to true;
    // passing false for both runs the dialog in its usual mode for program TVX.
    return FindDataServer(QStringLiteral("TVX"), false, QString(), false);
}

void compareFound(const TDiscoveryResult &r, const QString &address, const QString &name, int mainPort, int adminPort)
{
    QCOMPARE(r.ServerIP, address);
    QCOMPARE(r.ServerName, name);
    QCOMPARE(r.MainPort, mainPort);
    QCOMPARE(r.AdminPort, adminPort);
}

} // namespace

// Registered so QTest can keep QVector<Reply> as a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(QVector<Reply>)

class TestDiscovery : public QObject {
    Q_OBJECT

    // Keys of the [Database] section. Connection removal is off: it would
    // reach the made-up addresses of these replies.
    void writeIni(const QString &keys = QString())
    {
        // The whole folder is wiped, not just the file, so an adapter or server name remembered by
        // an earlier test (adapterChoice writes one) cannot leak into the next.
        QDir(SettingsFolder()).removeRecursively();
        QDir().mkpath(SettingsFolder());
        QFile f(SettingsFolder() + QStringLiteral("/TVXDS.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("[Database]\nClearAppRegistries=0\n" + keys).toUtf8());
    }

private slots:
    // Runs before every test function, so each starts from a settings file holding only the two
    // default lines.
    void init() { writeIni(); }

    void replyParsing_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mainPort");
        QTest::addColumn<int>("adminPort");
        QTest::addColumn<QString>("version");
        // The address is taken from before '=', the name from between ':' and the backtick, the
        // main port from between the backtick and '~', the admin port up to '#', and the version
        // from after it.
        QTest::newRow("full") << "10.0.0.5=dbsFound:SRV1`22007~22008#4.10.2" << true << "SRV1" << 22007 << 22008 << "4.10.2";
        QTest::newRow("no version: admin port to the end") << "10.0.0.5=dbsFound:SRV1`5000~5001" << true << "SRV1" << 5000 << 5001 << "";
        // The parser accepts the X flag, yet repliesWithinTheFirstWait drops such a reply in the
        // usual mode while setupMode lists it.
        QTest::newRow("flag character") << "10.0.0.5=dbsFoundX:SRV1`1~2" << true << "SRV1" << 1 << 2 << "";
        QTest::newRow("missing tick") << "10.0.0.5=dbsFound:SRV1 22007~22008" << false << "" << 0 << 0 << "";
        QTest::newRow("missing tilde") << "10.0.0.5=dbsFound:SRV1`22007" << false << "" << 0 << 0 << "";
        QTest::newRow("markers out of order") << "10.0.0.5=dbsFound:SRV1~1`2" << false << "" << 0 << 0 << "";
        QTest::newRow("empty name") << "10.0.0.5=dbsFound:`1~2" << false << "" << 0 << 0 << "";
        QTest::newRow("port not a number") << "10.0.0.5=dbsFound:S`22a07~2" << false << "" << 0 << 0 << "";
        // Together with the next row this pins the accepted port range to 1 through 65535.
        QTest::newRow("port zero") << "10.0.0.5=dbsFound:S`0~2" << false << "" << 0 << 0 << "";
        QTest::newRow("port too large") << "10.0.0.5=dbsFound:S`1~65536" << false << "" << 0 << 0 << "";
        // A '#' before the backtick stays in the name, so only a '#' after the '~' starts the
        // version: "S#1`1~2#v" gives name S#1, ports 1 and 2, version v.
        QTest::newRow("hash in the name") << "10.0.0.5=dbsFound:S#1`1~2#v" << true << "S#1" << 1 << 2 << "v";
    }
    void replyParsing()
    {
        QFETCH(QString, entry);
        QFETCH(bool, ok);
        TServerEntry e;
        QCOMPARE(ParseServerEntryText(entry, e), ok);
        // Checked even on failure, so the address before '=' must be stored before any later check
        // can reject the entry.
        QCOMPARE(e.Address, QStringLiteral("10.0.0.5"));
        if (!ok)
            return;
        QTEST(e.Name, "name");
        QTEST(e.MainPort, "mainPort");
        QTEST(e.AdminPort, "adminPort");
        QTEST(e.Version, "version");
        QCOMPARE(ServerDisplayText(e), QStringLiteral("\\\\") + e.Name + QStringLiteral("  - 10.0.0.5"));
    }

    void addressBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "192.168.1.20" << true;
        // Exactly four decimal parts, each 0 to 255; a sign, an empty part or any other form
        // fails.
        QTest::newRow("edges") << "0.0.0.255" << true;
        QTest::newRow("part above 255") << "192.168.1.256" << false;
        QTest::newRow("three parts") << "192.168.1" << false;
        QTest::newRow("mapped form") << "::ffff:10.0.0.1" << false;
        QTest::newRow("blank part") << "10..0.1" << false;
        QTest::newRow("name") << "server" << false;
        QTest::newRow("sign") << "10.0.0.+1" << false;
    }
    void addressBox()
    {
        QFETCH(QString, text);
        QTEST(IsDottedIPv4(text), "ok");
    }

    // Replies within the first wait, and what the dialog does with them.
    void repliesWithinTheFirstWait_data()
    {
        QTest::addColumn<QString>("defaultServer");
        QTest::addColumn<QVector<Reply>>("replies");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<qint64>("closedAt");
        QTest::addColumn<int>("entries");

        const QByteArray s1 = "dbsFound:SRV1`22007~22008#4.1";
        const QByteArray s2 = "dbsFound:SRV2`22007~22008#4.1";
        // Each chosen case closes 750 ms after the last reply that added a new server: here 3000 +
        // 750 = 3750.
        QTest::newRow("one reply") << QString() << QVector<Reply>{{3000, "10.0.0.5", s1}} << false << "10.0.0.5"
                                   << qint64(3750) << 1;
        QTest::newRow("one of two has the default")
            << "SRV2" << QVector<Reply>{{1000, "10.0.0.5", s1}, {1200, "10.0.0.6", s2}} << false << "10.0.0.6"
            << qint64(1950) << 2;
        // With SRV configured both entries stay listed and the list page is shown, as when no
        // default is set.
        QTest::newRow("both have the default")
            << "SRV" << QVector<Reply>{{1000, "10.0.0.5", s1}, {1200, "10.0.0.6", s2}} << true << "" << qint64(-1) << 2;
        QTest::newRow("two without default") << QString() << QVector<Reply>{{1000, "10.0.0.5", s1}, {1200, "10.0.0.6", s2}}
                                             << true << "" << qint64(-1) << 2;
        // The repeat at 1100 is neither listed again nor a restart of the wait, so closing stays
        // at 1000 + 750 = 1750.
        QTest::newRow("duplicate") << QString() << QVector<Reply>{{1000, "10.0.0.5", s1}, {1100, "10.0.0.5", s1}}
                                   << false << "10.0.0.5" << qint64(1750) << 1;
        QTest::newRow("malformed ignored")
            << QString() << QVector<Reply>{{1000, "10.0.0.5", s1}, {1100, "10.0.0.7", "dbsFound:SRV7`22x07~1"}}
            << false << "10.0.0.5" << qint64(1750) << 1;
        QTest::newRow("flag X ignored")
            << QString() << QVector<Reply>{{1000, "10.0.0.5", s1}, {1100, "10.0.0.7", "dbsFoundX:SRV7`1~2"}}
            << false << "10.0.0.5" << qint64(1750) << 1;
        QTest::newRow("other letter case ignored")
            << QString() << QVector<Reply>{{1000, "10.0.0.5", s1}, {1100, "10.0.0.7", "dbsfound:SRV7`1~2"}}
            << false << "10.0.0.5" << qint64(1750) << 1;
        // Junk on the reply port does not hold the dialog open.
        QTest::newRow("junk keeps the wait")
            << QString()
            << QVector<Reply>{{1000, "10.0.0.5", s1}, {1300, "10.0.0.9", "junk"}, {1600, "10.0.0.9", "junk"}}
            << false << "10.0.0.5" << qint64(1750) << 1;
        QTest::newRow("repeats do not hold the dialog")
            << QString()
            << QVector<Reply>{{1000, "10.0.0.5", s1}, {1500, "10.0.0.5", s1}, {1700, "10.0.0.5", s1}} << false
            << "10.0.0.5" << qint64(1750) << 1;
        // The explicit length 25 keeps the zero byte in the array: 17 characters of reply, the
        // zero, then 7 of garbage; only the part before the zero is parsed.
        QTest::newRow("a zero byte ends the text")
            << QString() << QVector<Reply>{{1000, "10.0.0.5", QByteArray("dbsFound:SRV1`1~2\0garbage", 25)}} << false
            << "10.0.0.5" << qint64(1750) << 1;
    }
    void repliesWithinTheFirstWait()
    {
        QFETCH(QString, defaultServer);
        QFETCH(QVector<Reply>, replies);
        QFETCH(bool, shown);
        QFETCH(QString, chosen);
        QFETCH(qint64, closedAt);
        // Only rows with a default replace the file that init wrote, adding the ServerName key
        // after the two default lines.
        if (!defaultServer.isEmpty())
            writeIni(QStringLiteral("ServerName=%1\n").arg(defaultServer));
        RecordingPrompt prompt;
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        int entries = -1;
        QString message1;
        // The script is what moves the virtual clock while find() waits on the dialog; state read
        // inside it is captured by reference for the checks after find() returns.
        p.script = [&](FakeDiscoveryPlatform &p) {
            for (const Reply &r : replies) {
                // Advancing by the difference makes each reply land at its absolute time r.at, so
                // rows must list replies in rising time.
                p.Advance(r.at - p.now);
                p.Deliver(r.text, r.sender);
            }
            // 15000 ms is past the 10000 ms first wait, so every decision the dialog makes on
            // these replies has happened before the list size and message are read.
            p.Advance(15000);
            entries = int(p.controller->FServerList.size());
            message1 = p.form().Message1;
            // A dialog still open at this point would never return from find(), so Abort is
            // pressed to end it.
            if (p.closedAt < 0)
                p.rules->btnAbortClick();
        };
        const TDiscoveryResult r = find();
        QTEST(entries, "entries");
        QCOMPARE(!p.pages.isEmpty(), shown);
        QCOMPARE(r.ServerIP, chosen);
        if (shown) {
            QCOMPARE(p.pages.last().page, 2);
            QCOMPARE(message1, QStringLiteral("Multiple databases for this program found."));
        } else {
            QCOMPARE(p.closedAt, closedAt);
            QCOMPARE(r.ServerName, chosen == "10.0.0.6" ? QStringLiteral("SRV2") : QStringLiteral("SRV1"));
        }
        // Only the request at time 0 goes out: once replies are in, the repeats every 10000 ms
        // that noReply counts do not happen.
        QCOMPARE(p.requests(), 1);
        // None of these cases may raise a warning, error, question or information box.
        QVERIFY(prompt.all.isEmpty());
    }

    // A flood of distinct replies, one every half second, cannot hold the
    // dialog open for ever: listing stops at 256 servers.
    void floodIsBounded()
    {
        // No settings, so no default server: with more than one reply the list page must be shown,
        // which ends the loop.
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        int listed = 0;
        p.script = [&](FakeDiscoveryPlatform &p) {
            for (int i = 0; i < 400 && p.pages.isEmpty(); ++i) {
                p.Deliver(QStringLiteral("dbsFound:S%1`1~2").arg(i).toLatin1(), QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1));
                p.Advance(500);
            }
            listed = int(p.controller->FServerList.size());
            p.rules->btnAbortClick();
        };
        find();
        QCOMPARE(listed, 256);
        QCOMPARE(p.pages.size(), 1);
        // Reply 255, the 256th, arrives at 255 * 500 = 127500 and the page follows 750 ms later at
        // 128250; later replies do not push it back.
        QCOMPARE(p.pages[0].at, qint64(255 * 500 + 750));
    }

    // Nobody answers: the searching page after the first wait, eleven
    // requests ten seconds apart, then the not-found page.
    void noReply()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        QVector<int> meters;
        p.script = [&](FakeDiscoveryPlatform &p) {
            // Twelve steps of 10000 ms reach 120000, past the not-found page at 110000; the meter
            // is read after each step.
            for (int i = 0; i < 12; ++i) {
                p.Advance(10000);
                meters << p.form().Meter;
            }
            // The not-found page offers neither the server list nor the close button, so Abort is
            // the only way out.
            QCOMPARE(p.form().ServersVisible, false);
            QCOMPARE(p.form().CloseVisible, false);
            p.rules->btnAbortClick();
        };
        RecordingPrompt prompt;
        const TDiscoveryResult r = find();
        QVERIFY(r.ServerIP.isEmpty());
        QCOMPARE(p.requests(), 11);
        for (int i = 0; i < p.sent.size(); ++i) {
            // Request i leaves at i * 10000, so the eleventh (i = 10) at 100000, and the not-found
            // page comes 10000 ms after it, at 110000.
            QCOMPARE(p.sent[i].at, qint64(i) * 10000);
            QCOMPARE(p.sent[i].data, QByteArray("Helloooo dbserver:TVX"));
            QCOMPARE(p.sent[i].target, QStringLiteral("255.255.255.255"));
            QCOMPARE(p.sent[i].port, quint16(22009));
        }
        QCOMPARE(p.pages.size(), 2);
        QCOMPARE(p.pages[0].at, qint64(10000));
        QCOMPARE(p.pages[0].page, 1);
        QCOMPARE(p.pages[1].at, qint64(110000));
        QCOMPARE(p.pages[1].page, 2);
        QCOMPARE(p.pages[1].message1, QStringLiteral("A Database Server cannot be found on this network."));
        // The meter rises by 10 per 10000 ms: 10, 20 and 30 after the first three steps.
        QCOMPARE(meters.mid(0, 3), (QVector<int>{10, 20, 30}));
        QVERIFY(prompt.all.isEmpty());
    }

    // "Stop Searching" shows the not-found page at once; "Search Again"
    // searches again; a reply then is chosen as in the first wait.
    void stopAndSearchAgain()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            // 25000 ms is past the first wait, so the searching page (page 1) is up and requests
            // are still going out.
            p.Advance(25000);
            QCOMPARE(p.form().ActivePage, 1);
            p.rules->btnStopSearchingClick();
            QCOMPARE(p.form().ActivePage, 2);
            QCOMPARE(p.form().Message1, QStringLiteral("A Database Server cannot be found on this network."));
            const int before = p.requests();
            p.rules->btnSearchAgainClick();
            QCOMPARE(p.requests(), before + 1);
            QCOMPARE(p.form().ActivePage, 1);
            // The reply arrives 500 ms after Search Again; the following 750 ms closes the dialog
            // with it, as a lone reply in the first wait is chosen.
            p.Advance(500);
            p.Deliver("dbsFound:LATE`7~8", QStringLiteral("10.0.0.8"));
            p.Advance(750);
        };
        compareFound(find(), "10.0.0.8", "LATE", 7, 8);
    }

    // With several adapters and none remembered the adapter page comes first;
    // the request then leaves from the chosen adapter, which is remembered.
    void adapterChoice()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        // eth1 carries two addresses, each with its mask; the request must leave from its first.
        p.adapters = {TNetworkAdapter{"eth0", {"192.168.1.20"}, {"255.255.255.0"}, "00-1A-2B-3C-4D-5E"},
                      TNetworkAdapter{"eth1", {"10.1.0.7", "10.2.0.7"}, {"255.255.0.0", "255.255.0.0"}, "00-1A-2B-3C-4D-5F"}};
        p.script = [&](FakeDiscoveryPlatform &p) {
            // Nothing is sent while the adapter page is up; the request waits for Continue.
            QCOMPARE(p.requests(), 0);
            QCOMPARE(p.form().ActivePage, 3);
            QVERIFY(!p.form().Transparent);
            QVERIFY(p.form().SelectAdapterVisible);
            // An adapter line is the name, a tab, each address/mask pair joined with no separator,
            // a tab, then the MAC address.
            QCOMPARE(p.form().Adapters[1], QStringLiteral("eth1\t10.1.0.7/255.255.0.010.2.0.7/255.255.0.0\t00-1A-2B-3C-4D-5F"));
            QVERIFY(!p.form().ContinueEnabled);
            // Picking a row fills the adapter name and MAC and enables Continue, which is off
            // until then.
            p.rules->lbAdaptersClick(1);
            QVERIFY(p.form().ContinueEnabled);
            QCOMPARE(p.form().AdapterName, QStringLiteral("eth1"));
            QCOMPARE(p.form().AdapterMAC, QStringLiteral("00-1A-2B-3C-4D-5F"));
            p.rules->btnContinueClick();
            QVERIFY(p.form().Transparent);
            QCOMPARE(p.requests(), 1);
            p.Deliver("dbsFound:SRV1`1~2", QStringLiteral("10.1.0.1"));
            p.Advance(1000);
        };
        const TDiscoveryResult r = find();
        // Both the request and the reply listener use the first address of the chosen adapter.
        QCOMPARE(p.sent[0].local, QStringLiteral("10.1.0.7"));
        QCOMPARE(p.listens, QStringList{"10.1.0.7"});
        QCOMPARE(r.ServerIP, QStringLiteral("10.1.0.1"));
        // Settings are not written by find() itself; the result carries a callable that writes
        // them, here the adapter's MAC.
        QVERIFY(r.WriteSettings);
        r.WriteSettings();
        QCOMPARE(TIniFile(DiscoverySettingsFile("TVX")).ReadString("Network", "Adapter", ""), QStringLiteral("00-1A-2B-3C-4D-5F"));

        // Next time the remembered adapter is used without asking.
        p.pages.clear();
        p.sent.clear();
        p.listens.clear();
        // The fake keeps its state between runs, so the close time is reset along with the
        // recorded pages and requests.
        p.closedAt = -1;
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.Deliver("dbsFound:SRV1`1~2", QStringLiteral("10.1.0.1"));
            p.Advance(1000);
        };
        find();
        QVERIFY(p.pages.isEmpty());
        QCOMPARE(p.sent.size(), 1);
        QCOMPARE(p.sent[0].local, QStringLiteral("10.1.0.7"));
    }

    // Closing the list without a choice warns and stays open; a typed
    // address that is not one is an input error.
    void connectNeedsAChoice()
    {
        RecordingPrompt prompt;
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.TwoServersAnswer();
            p.Advance(1000);
            QCOMPARE(p.form().ActivePage, 2);
            QCOMPARE(p.form().Caption, QStringLiteral("Select Data Server"));
            p.rules->btnCloseClick();
            QCOMPARE(prompt.warnings, QStringList{"A computer (database server) must be selected to continue."});
            QCOMPARE(p.closedAt, qint64(-1));
            // Closing by Escape goes through the same check, returns false and adds the second
            // warning counted below.
            QVERIFY(!p.controller->CloseDialog()); // Escape: the same question
            p.rules->lbServersClick(p.rowOf("SRV2"));
            p.rules->btnCloseClick();
        };
        compareFound(find(), "10.0.0.6", "SRV2", 3, 4);
        QVERIFY(p.closedAt >= 0);
        QCOMPARE(prompt.warnings.size(), 2); // nothing was removed
    }

    void typedAddressMustBeDotted()
    {
        RecordingPrompt prompt;
        FakeDiscoveryPlatform p;
        // A typed address has no reply to take ports from, so both ports come from this fixed data
        // port, and the name is the address itself.
        p.network.FixedDataPort = 5555;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.rules->btnStopSearchingClick();
            // The double click on the message shows the address box together with the close
            // button.
            p.rules->labMessage1DblClick();
            QVERIFY(p.form().ServerIPVisible);
            QVERIFY(p.form().CloseVisible);
            // 300 is above 255, so the dotted-address check fails, one error is shown and the
            // dialog stays open.
            p.rules->SetComputerIP(QStringLiteral("10.0.0.300"));
            p.rules->btnCloseClick();
            QCOMPARE(prompt.errors.size(), 1);
            QCOMPARE(p.closedAt, qint64(-1));
            p.rules->SetComputerIP(QStringLiteral("10.0.0.30"));
            p.rules->btnCloseClick();
        };
        compareFound(find(), "10.0.0.30", "10.0.0.30", 5555, 5555);
    }

    void abortFailsTheDiscovery()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.TwoServersAnswer();
            p.Advance(1000);
            p.rules->btnAbortClick();
        };
        QString name, message;
        bool isLocal = false;
        // Abort makes ConnectToDataServer return false with the no-selection message, leaving no
        // session and writing no LastServerName.
        QVERIFY(!ConnectToDataServer(QStringLiteral("TVX"), false, name, TevixDataService(), isLocal, message, false));
        QCOMPARE(message, QStringLiteral("No Data Servers were selected."));
        QVERIFY(!TevixDataService().SessionOpen());
        QVERIFY(!TIniFile(DiscoverySettingsFile("TVX")).ValueExists("Database", "LastServerName"));
    }

    // Failures of the reply socket and of the trace end the discovery with
    // their text; a request that cannot be sent is told and the wait goes on.
    void failures()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        // With the reply socket failing, the discovery ends before the dialog runs, and the
        // message gives the reply port and the socket's error text.
        p.listenError = QStringLiteral("The bound address is already in use");
        QString name, message;
        bool isLocal = false;
        QVERIFY(!ConnectToDataServer(QStringLiteral("TVX"), false, name, TevixDataService(), isLocal, message, false));
        QCOMPARE(message, QStringLiteral("The server discovery cannot receive the servers' replies on UDP port %1: %2")
                              .arg(p.network.ReplyPort)
                              .arg(p.listenError));
        QVERIFY(!p.ranModal);

        p.listenError.clear();
        // A folder at the trace file's path makes the trace unwritable, so the discovery fails
        // with a message naming SDTraceLog.txt.
        QDir().mkpath(DiscoveryTraceFile()); // a folder where the trace goes
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.TwoServersAnswer();
            p.Advance(1000);
        };
        QVERIFY(!ConnectToDataServer(QStringLiteral("TVX"), false, name, TevixDataService(), isLocal, message, false));
        QVERIFY2(message.contains(QStringLiteral("SDTraceLog.txt")), qPrintable(message));
        // Removed so that trace() and later runs can write the file again.
        QDir(DiscoveryTraceFile()).removeRecursively();

        RecordingPrompt prompt;
        // A failed send raises one information box, but the wait goes on and the reply that
        // arrives is still chosen.
        p.sendFails = true;
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.Deliver("dbsFound:SRV1`1~2", QStringLiteral("10.0.0.5"));
            p.Advance(1000);
        };
        // The close time from the previous run is reset so this run's closing is recorded afresh.
        p.closedAt = -1;
        const TDiscoveryResult r = find();
        QCOMPARE(r.ServerIP, QStringLiteral("10.0.0.5"));
        QCOMPARE(prompt.information.size(), 1);
        QVERIFY(prompt.information[0].startsWith("The server discovery message could not be sent."));
    }

    // The trace: every request and datagram, one line each, time first.
    void trace()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        p.script = [&](FakeDiscoveryPlatform &p) {
            // Junk is traced as a numbered response like any datagram, so the valid reply after it
            // is Response 2.
            p.Deliver("junk", QStringLiteral("10.0.0.9"));
            p.Deliver("dbsFound:SRV1`1~2", QStringLiteral("10.0.0.5"));
            p.Advance(1000);
        };
        find();
        QFile f(DiscoveryTraceFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QStringList events;
        // Each line must be one or two digits, a colon, two digits, two spaces, two digits, a
        // colon, three digits, " - ", the event text and a closing "<<".
        const QRegularExpression shape(QStringLiteral("^\\d{1,2}:\\d\\d  \\d\\d:\\d\\d\\d - (.*)<<$"));
        for (const QString &line : lines) {
            const auto m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            events << m.captured(1);
        }
        // The replies are evaluated at the end of the wait and again as the dialog closes.
        QCOMPARE(events, (QStringList{"Send broadcast", "Broadcast sent", "Response 1: junk<>10.0.0.9",
                                      "Response 2: dbsFound:SRV1`1~2<>10.0.0.5", "No more responses", "",
                                      "No more responses", ""}));
    }

    void setupMode()
    {
        // Both a default name and a stored address are present, yet set-up mode still shows the
        // list, which lists the X-flagged reply beside the plain one.
        writeIni(QStringLiteral("ServerName=OTHER\nServerIP=10.9.9.9\n"));
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        QString message2;
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.Deliver("dbsFoundX:SRV1`1~2", QStringLiteral("10.0.0.5"));
            p.Deliver("dbsFound:SRV2`3~4", QStringLiteral("10.0.0.6"));
            p.Advance(1000);
            QCOMPARE(p.form().Message1, QStringLiteral("Multiple Database Servers Found."));
            p.rules->lbServersDblClick(p.rowOf("SRV1"));
        };
        const TDiscoveryResult r = FindDataServer(QStringLiteral("TVX"), true, QString(), false);
        // The stored address is not read in set-up mode.
        QVERIFY(p.ranModal);
        QCOMPARE(r.ServerIP, QStringLiteral("10.0.0.5"));
        // In set-up mode the result carries no settings writer.
        QVERIFY(!r.WriteSettings);
    }

    void detectOnlyMode()
    {
        FakeDiscoveryPlatform p;
        PlatformScope scope(p);
        // In detect-only mode a failed send raises no box and no page is shown: after the 10000 ms
        // wait the dialog closes with an empty result.
        p.sendFails = true;
        RecordingPrompt prompt;
        p.script = [&](FakeDiscoveryPlatform &p) { p.Advance(10000); };
        TDiscoveryResult r = FindDataServer(QStringLiteral("TVX"), false, QString(), true);
        QVERIFY(r.ServerIP.isEmpty());
        QCOMPARE(p.closedAt, qint64(10000));
        QVERIFY(p.pages.isEmpty());
        QVERIFY(prompt.all.isEmpty());

        p.sendFails = false;
        p.closedAt = -1;
        p.script = [&](FakeDiscoveryPlatform &p) {
            p.Deliver("dbsFound:FAR`1~2", QStringLiteral("10.0.0.5"));
            p.Deliver("dbsFound:NEAR`3~4", QStringLiteral("127.0.0.4"));
            p.Advance(1000);
        };
        r = FindDataServer(QStringLiteral("TVX"), false, QString(), true);
        QCOMPARE(r.ServerIP, QStringLiteral("127.0.0.4"));
        QVERIFY(p.pages.isEmpty());
        QVERIFY(!r.WriteSettings);
    }
};

// Builds a QCoreApplication-based main, so no widgets are created.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
