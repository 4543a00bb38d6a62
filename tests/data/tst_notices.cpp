// Workstation notices: the datagram's exact bytes as a listener on loopback
// receives them, the address the sending socket is bound to, and the box
// when a notice cannot be sent.

#include "RecordingPrompt.h"
#include "data/TevixDataServices.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QtTest>

class TestNotices : public QObject {
    Q_OBJECT

private:
    // A new UDP socket for each test, on a port the system picks. moduleAt aims the notice port at
    // it, so each test's datagrams land only here.
    std::unique_ptr<QUdpSocket> listener;

    // The module as discovery leaves it: the server found at serverAddress.
    TdcTevixDataServices &moduleAt(const QString &serverAddress)
    {
        // The installed finder always succeeds and reports the name DATASERVER, so FindTheServer
        // accepts the given RemoteAddress without looking further. The broadcast address is then
        // set to loopback's and the port to the listener's, so notices reach this test.
        TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &, QString &name, QString &) {
            name = QStringLiteral("DATASERVER");
            return true;
        });
        // TevixDataService returns a shared instance. cleanup frees it and clears the finder, so
        // settings do not carry over from one test to the next.
        TdcTevixDataServices &dm = TevixDataService();
        dm.SessionSettings().RemoteAddress = serverAddress;
        if (!dm.FindTheServer())
            qFatal("the stand-in discovery failed");
        dm.NoticeSettings().BroadcastAddress = QStringLiteral("127.255.255.255");
        dm.NoticeSettings().Port = listener->localPort();
        return dm;
    }

    // Datagrams that arrive within the wait.
    QList<QByteArray> received(int expected, int waitMs = 10000)
    {
        // Reading stops when expected datagrams have arrived or waitMs has passed, and each
        // datagram is read whole into a buffer sized to it. Callers that pass 1 and 300 to prove
        // that nothing arrives always spend the full wait.
        QList<QByteArray> out;
        QElapsedTimer timer;
        timer.start();
        while (out.size() < expected && timer.elapsed() < waitMs) {
            if (!listener->hasPendingDatagrams() && !listener->waitForReadyRead(100))
                continue;
            while (listener->hasPendingDatagrams()) {
                QByteArray data(int(listener->pendingDatagramSize()), '\0');
                listener->readDatagram(data.data(), data.size());
                out << data;
            }
        }
        return out;
    }

private slots:
    void init()
    {
        listener = std::make_unique<QUdpSocket>();
        // Any local address: a broadcast to 127.255.255.255 arrives there.
        QVERIFY(listener->bind(QHostAddress::AnyIPv4, 0));
    }

    // The module goes before the finder it was given, and the listener goes last.
    void cleanup()
    {
        TdcTevixDataServices::FreeInstance();
        TdcTevixDataServices::SetServerFinder(nullptr);
        listener.reset();
    }

    void defaults()
    {
        const TNoticeSettings settings;
        QCOMPARE(settings.BroadcastAddress, QStringLiteral("255.255.255.255"));
        QCOMPARE(settings.Port, quint16(22011));
    }

    // Each tail is what follows the computer name: SERVER, the data alias, then TAB:table;data and
    // CR LF, with '<' between the parts. An empty alias leaves two '<' side by side. In the last
    // row, the euro sign in data is expected as '?'.
    void payloadBytes_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("import notice") << "Main Practice" << "datareview" << "" << QByteArray("SERVER<Main Practice<TAB:datareview;\r\n");
        QTest::newRow("with data") << "P2" << "Patient" << "SMITJO" << QByteArray("SERVER<P2<TAB:Patient;SMITJO\r\n");
        QTest::newRow("no database yet") << "" << "datareview" << "" << QByteArray("SERVER<<TAB:datareview;\r\n");
        QTest::newRow("8-bit text") << QString::fromUtf8("Clínica") << "datareview" << QString::fromUtf8("€")
                                    << QByteArray("SERVER<Cl\xEDnica<TAB:datareview;?\r\n");
    }

    // No box may appear and exactly one datagram must arrive, prefixed with the computer name.
    // TABUpdateLog must hold one "Send: TAB:table;data" entry for the notice.
    void payloadBytes()
    {
        QFETCH(QString, alias);
        QFETCH(QString, table);
        QFETCH(QString, data);
        QFETCH(QByteArray, tail);
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = moduleAt(QStringLiteral("127.0.0.1"));
        dm.SetDataAlias(alias);
        dm.SendNetworkTableUpdate(table, data);
        QVERIFY2(prompt.all.isEmpty(), qPrintable(prompt.all.join(u'|')));
        const QList<QByteArray> got = received(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first(), dm.GetComputerName().toLatin1() + tail);
        QCOMPARE(dm.TABUpdateLog(), QStringList{QStringLiteral("Send: TAB:") + table + u';' + data});
    }

    // The notice leaves from the server's address.
    void sentFromTheServersAddress()
    {
        TdcTevixDataServices &dm = moduleAt(QStringLiteral("127.0.0.1"));
        dm.SendNetworkMessage(QStringLiteral("hello"), QStringLiteral("127.0.0.1"));
        QVERIFY(listener->waitForReadyRead(10000));
        QHostAddress sender;
        QByteArray data(int(listener->pendingDatagramSize()), '\0');
        listener->readDatagram(data.data(), data.size(), &sender);
        QCOMPARE(sender, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(data.endsWith("SERVER<<hello\r\n"));
    }

    void twoNoticesInARow()
    {
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = moduleAt(QStringLiteral("127.0.0.1"));
        dm.SetDataAlias(QStringLiteral("Main Practice"));
        dm.SendNetworkTableUpdate(QStringLiteral("datareview"), QString());
        dm.SendNetworkTableUpdate(QStringLiteral("Encounter"), QStringLiteral("12"));
        // Both notices must arrive, in the order they were sent, and both must be logged.
        const QList<QByteArray> got = received(2);
        QCOMPARE(got.size(), 2);
        QVERIFY(got[0].endsWith("<TAB:datareview;\r\n"));
        QVERIFY(got[1].endsWith("<TAB:Encounter;12\r\n"));
        QCOMPARE(dm.TABUpdateLog().size(), 2);
        QVERIFY(prompt.all.isEmpty());
    }

    // A computer that does not hold the server's address sends nothing and
    // says so; nothing is raised to the caller.
    void failureShowsTheBox_data()
    {
        QTest::addColumn<QString>("serverAddress");
        QTest::addColumn<QString>("target");
        QTest::newRow("address not held here") << "192.0.2.1" << "";
        QTest::newRow("not an address") << "data server" << "";
        QTest::newRow("target not an address") << "127.0.0.1" << "workstations";
    }

    void failureShowsTheBox()
    {
        QFETCH(QString, serverAddress);
        QFETCH(QString, target);
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = moduleAt(serverAddress);
        dm.SendNetworkMessage(QStringLiteral("TAB:datareview;"), target);
        QCOMPARE(prompt.all, QStringList{QStringLiteral("The network message could not be sent")});
        QVERIFY(dm.TABUpdateLog().isEmpty());
        QVERIFY(received(1, 300).isEmpty());
        // The next notice from a good address goes out.
        prompt.clear();
        TdcTevixDataServices::FreeInstance();
        moduleAt(QStringLiteral("127.0.0.1")).SendNetworkTableUpdate(QStringLiteral("datareview"), QString());
        QCOMPARE(received(1).size(), 1);
        QVERIFY(prompt.all.isEmpty());
    }

    // A CR or LF in a name would end the notice line early and make the rest
    // read as a second notice: such a notice is refused whole.
    void controlCharactersRefused_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("table");
        QTest::newRow("CR LF in the database") << "Main\r\nFORGED" << "datareview";
        QTest::newRow("LF in the table") << "Main" << "datareview;\nXSERVER<Other<TAB:patient";
        QTest::newRow("tab in the table") << "Main" << "data\treview";
        QTest::newRow("NUL in the database") << QString(QStringLiteral("Ma") + QChar(0) + QStringLiteral("in")) << "datareview";
    }

    // Each row puts a CR, LF, tab or NUL into the alias or the table name. The whole notice must
    // be refused with a single NoticeFailedText box, nothing logged and nothing sent. A tab is
    // refused as well, even though it does not end a line.
    void controlCharactersRefused()
    {
        QFETCH(QString, alias);
        QFETCH(QString, table);
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = moduleAt(QStringLiteral("127.0.0.1"));
        dm.SetDataAlias(alias);
        dm.SendNetworkTableUpdate(table, QString());
        QCOMPARE(prompt.all, QStringList{NoticeFailedText});
        QVERIFY(dm.TABUpdateLog().isEmpty());
        QVERIFY(received(1, 300).isEmpty());
    }

    // The datagram leaves through the installed sender, with the addresses
    // the module gives it.
    void senderSeam()
    {
        // This sender stands in for the socket and records each call as payload|local|target|port.
        // When fail is set it throws instead.
        struct Recording : INoticeSender {
            QStringList sent;
            bool fail = false;
            void SendDatagram(const QByteArray &payload, const QString &local, const QString &target, quint16 port) override
            {
                if (fail)
                    throw Exception(QStringLiteral("network down"));
                sent << QString::fromLatin1(payload) + u'|' + local + u'|' + target + u'|' + QString::number(port);
            }
        } recording;
        SetNoticeSender(&recording);
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = moduleAt(QStringLiteral("127.0.0.1"));
        dm.SetDataAlias(QStringLiteral("Main Practice"));
        dm.SendNetworkTableUpdate(QStringLiteral("datareview"), QString());
        dm.SendNetworkMessage(QStringLiteral("hello"), QStringLiteral("127.0.0.2"));
        const QString name = dm.GetComputerName();
        const QString port = QString::number(listener->localPort());
        QCOMPARE(recording.sent,
                 (QStringList{name + QStringLiteral("SERVER<Main Practice<TAB:datareview;\r\n|127.0.0.1|127.255.255.255|") + port,
                              name + QStringLiteral("SERVER<Main Practice<hello\r\n|127.0.0.1|127.0.0.2|") + port}));
        // A throwing sender ends in the failure box rather than an exception at the caller. The
        // log stays at two entries, so only notices that were actually sent are logged.
        recording.fail = true;
        dm.SendNetworkTableUpdate(QStringLiteral("datareview"), QString());
        QCOMPARE(prompt.all, QStringList{NoticeFailedText});
        QCOMPARE(dm.TABUpdateLog().size(), 2);
        SetNoticeSender(nullptr);
        // Nothing reaches the listener, because the recording sender stood in for the socket for
        // every send.
        QVERIFY(received(1, 300).isEmpty());
    }

    void workstationName()
    {
        // When the first argument is true, the second is put before the third, and an empty second
        // gives the third alone; when it is false, the fourth is used.
        QCOMPARE(WorkstationName(true, QStringLiteral("3"), QStringLiteral("PC7"), QStringLiteral("HOST")), QStringLiteral("3PC7"));
        QCOMPARE(WorkstationName(true, QString(), QStringLiteral("PC7"), QStringLiteral("HOST")), QStringLiteral("PC7"));
        QCOMPARE(WorkstationName(false, QStringLiteral("3"), QStringLiteral("PC7"), QStringLiteral("HOST")), QStringLiteral("HOST"));
        // The local name must be non-empty, at most 15 characters, upper case and free of dots,
        // and the module must report the same name.
        const QString name = LocalComputerName();
        QVERIFY(!name.isEmpty());
        QVERIFY(name.size() <= 15);
        QCOMPARE(name, name.toUpper());
        QVERIFY(!name.contains(u'.'));
        QCOMPARE(TevixDataService().GetComputerName(), name);
        // The payload is the name, then SERVER<, the alias, '<', the message and CR LF, the same
        // layout the datagrams above carry.
        QCOMPARE(NoticePayload(QStringLiteral("RECEPTION1"), QStringLiteral("Main Practice"), TableUpdateMessage(QStringLiteral("datareview"), QString())),
                 QByteArray("RECEPTION1SERVER<Main Practice<TAB:datareview;\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
