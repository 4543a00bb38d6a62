// FTP and FTPS transfers against the stand-in server on loopback: TLS modes,
// passive and active data connections, the certificate prompt, a lost DELE
// reply, and the failures a partner's server can give.

#include "ftp_server.h"
#include "transfer_fixture.h"

#include "FreePort.h"
#include "RecordingPrompt.h"
#include "transfer/RemoteTransports.h"
#include "transfer/TransferHL7Message.h"

#include <QTcpServer>
#include <QtTest>

#include <utime.h>

using namespace transfertest;

// Certificates are made once for the whole run. Each test function gets a fresh server root with
// "in" and "out" folders and a fresh LinkDb, so no partner, row or file carries over between
// tests.
class TestFtpTransport : public QObject {
    Q_OBJECT

    QTemporaryDir m_certs;
    // Recreated in init and released in cleanup, so each test's folder is removed when the test
    // ends.
    std::unique_ptr<QTemporaryDir> m_root;
    // Named after the running test function so each test opens its own database.
    std::unique_ptr<LinkDb> m_db;

    QString cert(const char *name) const { return m_certs.path() + u'/' + QLatin1String(name); }

    // The files are named m1.hl7, m2.hl7 and so on, as the later assertions expect.
    void addIncoming(int count) { WriteIncoming(m_root->path() + QStringLiteral("/in"), count); }

    // A null portText writes the numeric port. Any other text, even a malformed one, is stored as
    // typed so port parsing can be exercised. Passive Mode is a boolean field, so it is set
    // through an edit and post of the partner table rather than as text.
    void partner(int port, const QString &useTls, bool passive, const QString &portText = QString())
    {
        m_db->AddPartner(QStringLiteral("LAB"), QStringLiteral("FTP"), QStringLiteral("/out"), QStringLiteral("/in"));
        m_db->SetPartnerText(QStringLiteral("FTP URL"), QStringLiteral("127.0.0.1"));
        m_db->SetPartnerText(QStringLiteral("FTP Login Name"), QStringLiteral("lab"));
        m_db->SetPartnerText(QStringLiteral("FTP Password"), QStringLiteral("s3cret"));
        m_db->SetPartnerText(QStringLiteral("FTP Port"), portText.isNull() ? QString::number(port) : portText);
        m_db->SetPartnerText(QStringLiteral("Use TLS"), useTls);
        TTable &p = m_db->dm->tblPartner;
        p.Edit();
        p.FieldByName(QStringLiteral("Passive Mode")).SetAsBoolean(passive);
        p.Post();
    }

    // Runs the transfer for the current partner row and returns whether the whole run succeeded.
    // testMode only connects and logs in, as portWithLeadingBlankConnects shows by its "Test
    // Complete." entry.
    bool transfer(bool testMode = false) { return TransferPartnerMessages(m_db->dm->tblPartner, nullptr, testMode); }

    QString transmitLog() { return m_db->TransmitLog(); }

    // Sorted by name so results can be compared with literal lists.
    QStringList filesIn(const char *folder) const
    {
        return QDir(m_root->path() + u'/' + QLatin1String(folder)).entryList(QDir::Files, QDir::Name);
    }

private slots:
    // The certificate script must exit 0. Its ca.pem becomes an extra CA, so good.pem verifies
    // with no prompt. Long timeouts keep slow machines from failing tests that are not about
    // timeouts.
    void initTestCase()
    {
        QCOMPARE(QProcess::execute(QStringLiteral(TEVIX_TEST_CERTS), {m_certs.path()}), 0);
        RemoteSettings().ExtraCaFile = cert("ca.pem");
        RemoteSettings().ConnectTimeoutMs = 60000;
        RemoteSettings().IdleTimeoutMs = 60000;
        // The second look comes at once; the races are made at the job's points.
        SetTransferSettleMs(0);
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QDir(m_root->path()).mkpath(QStringLiteral("in"));
        QDir(m_root->path()).mkpath(QStringLiteral("out"));
        m_db = std::make_unique<LinkDb>(QString::fromLatin1(QTest::currentTestFunction()));
    }
    // The database is released before the folder it refers to is removed.
    void cleanup()
    {
        m_db.reset();
        m_root.reset();
    }

    // Each case runs once passive and once active, 14 rows in all. "tls" says whether PBSZ and
    // PROT must appear, and "mlsd" whether the server offers MLSD. A lower-case "explicit" is
    // expected to connect without TLS.
    void sendsAndCollects_data()
    {
        QTest::addColumn<QString>("useTls");
        QTest::addColumn<QString>("serverMode");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("mlsd");
        struct Case {
            const char *name, *useTls, *server;
            bool tls, mlsd;
        };
        // In the "empty" case the server has no MLSD, so the listing falls back to LIST.
        const Case cases[] = {{"None", "None", "plain", false, true},
                              {"Explicit", "Explicit", "explicit", true, true},
                              {"Implicit", "Implicit", "implicit", true, true},
                              {"Automatic, TLS server", "Automatic", "explicit", true, true},
                              {"Automatic, plain server", "Automatic", "plain", false, true},
                              {"empty", "", "plain", false, false},
                              {"lower-case explicit", "explicit", "plain", false, true}};
        for (const Case &c : cases)
            for (bool passive : {true, false})
                QTest::addRow("%s, %s", c.name, passive ? "passive" : "active")
                    << QString::fromLatin1(c.useTls) << QString::fromLatin1(c.server) << c.tls << c.mlsd;
    }
    void sendsAndCollects()
    {
        QFETCH(QString, useTls);
        QFETCH(QString, serverMode);
        QFETCH(bool, tls);
        QFETCH(bool, mlsd);
        // Passive is not a column. It is read back from the tag suffix set by addRow above.
        const bool passive = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("passive"));
        FtpServer::Options o;
        o.mode = serverMode;
        o.cert = cert("good.pem");
        o.noMlsd = !mlsd;
        FtpServer server(m_root->path(), o);
        QVERIFY(server.port > 0);
        partner(server.port, useTls, passive);
        addIncoming(3);
        m_db->AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-1"), "ACK 1", 1);
        m_db->AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-2"), "ACK 2", 2);
        // The prompt answers No, and the test then requires that nothing was asked at all.
        RecordingPrompt prompt(false);

        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QVERIFY(prompt.all.isEmpty());
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Incoming rows come in file-name order. Message(n) builds the expected body, whose
            // type is DFT.P03.
            QCOMPARE(rows[i].FileName, QStringLiteral("m%1.hl7").arg(i + 1));
            QCOMPARE(rows[i].Message, Message(QString::number(i + 1)));
            QCOMPARE(rows[i].Status, QStringLiteral("Received"));
            QCOMPARE(rows[i].MessageType, QStringLiteral("DFT.P03"));
        }
        // Every collected file is deleted at its source, so the inbound folder ends empty.
        QCOMPARE(filesIn("in"), QStringList());
        QCOMPARE(filesIn("out"), (QStringList{QStringLiteral("LAB-1"), QStringLiteral("LAB-2")}));
        QFile sent(m_root->path() + QStringLiteral("/out/LAB-2"));
        QVERIFY(sent.open(QIODevice::ReadOnly));
        QCOMPARE(sent.readAll(), QByteArray("ACK 2"));
        for (const Row &r : m_db->Rows(QStringLiteral("WHERE \"Direction\" = 'Outgoing'")))
            QCOMPARE(r.Status, QStringLiteral("Sent"));

        const QString log = transmitLog();
        // PBSZ 0 and PROT C are sent exactly when TLS is in use. PROT C means the data connections
        // stay clear, and only the control channel is encrypted.
        QCOMPARE(log.contains(QStringLiteral("\r\nPBSZ 0\r\n")), tls);
        QCOMPARE(log.contains(QStringLiteral("\r\nPROT C\r\n")), tls);
        // The password is logged masked and never in plain text.
        QVERIFY(log.contains(QStringLiteral("\r\nPASS ****\r\n")));
        QVERIFY(!log.contains(QStringLiteral("s3cret")));
        QVERIFY(log.contains(QStringLiteral("\r\nCWD /in\r\n")));
        QCOMPARE(log.contains(QStringLiteral("\r\nMLSD\r\n")), mlsd);
        // Passive runs use PASV or EPSV and never PORT or EPRT; active runs are the reverse.
        QCOMPARE(log.contains(QStringLiteral("\r\nPASV\r\n")) || log.contains(QStringLiteral("\r\nEPSV\r\n")), passive);
        QCOMPARE(log.contains(QStringLiteral("\r\nPORT ")) || log.contains(QStringLiteral("\r\nEPRT ")), !passive);
        // The fallback notice appears only for Automatic against a server that has no TLS.
        QCOMPARE(log.contains(QStringLiteral("connecting without it")), useTls == QLatin1String("Automatic") && !tls);
        QCOMPARE(m_db->LogEntries().mid(0, 3), (QStringList{QStringLiteral("    Messages Uploaded: 2"),
                                                            QStringLiteral("    Messages Downloaded: 3"),
                                                            QStringLiteral("    Transfer Complete.")}));
    }

    // "asked" says whether exactly one Yes/No warning is shown, and "completes" is the transfer's
    // result. "noticeHas" is a substring of that warning, or empty for no text check.
    void certificates_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("useTls");
        QTest::addColumn<bool>("noVerify");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<QString>("noticeHas");
        QTest::newRow("self-signed, No") << "selfsigned.pem" << "Explicit" << false << false << true << false
                                         << "This web site belongs to \"Acme, Inc.\".  \r";
        QTest::newRow("self-signed, Yes") << "selfsigned.pem" << "Explicit" << false << true << true << true
                                          << "self-signed certificate";
        QTest::newRow("expired") << "expired.pem" << "Implicit" << false << false << true << false
                                 << "This web site belongs to \"Old Lab\".  The certificate that verifies who they "
                                    "are, has expired and cannot be trusted.\r\rDo you still want to transfer messages?";
        QTest::newRow("CA-signed") << "good.pem" << "Explicit" << false << false << false << true << "";
        QTest::newRow("another host's, No") << "otherhost.pem" << "Explicit" << false << false << true << false
                                            << "This web site belongs to \"Other Lab\".  \rhostname mismatch";
        QTest::newRow("self-signed, no verify") << "selfsigned.pem" << "Explicit" << true << false << false << true << "";
        QTest::newRow("Automatic, refused") << "selfsigned.pem" << "Automatic" << false << false << true << false << "";
    }
    void certificates()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, useTls);
        QFETCH(bool, noVerify);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(bool, completes);
        QFETCH(QString, noticeHas);
        FtpServer::Options o;
        // Only Implicit runs the server in implicit mode. Automatic and Explicit both meet an
        // explicit server.
        o.mode = useTls == QLatin1String("Implicit") ? QStringLiteral("implicit") : QStringLiteral("explicit");
        o.cert = m_certs.path() + u'/' + certificate;
        FtpServer server(m_root->path(), o);
        partner(server.port, useTls, true);
        m_db->dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), noVerify);
        addIncoming(2);
        RecordingPrompt prompt(answer);

        QCOMPARE(transfer(), completes);
        // Each transfer call asks at most once, however many certificate errors it met.
        QCOMPARE(prompt.warnings.size(), asked ? 1 : 0); // once in the call, however many errors
        if (asked)
            QCOMPARE(prompt.buttons, QStringList{QStringLiteral("Yes/No")});
        if (!noticeHas.isEmpty())
            QVERIFY2(prompt.warnings.value(0).contains(noticeHas), qPrintable(prompt.warnings.value(0)));
        QCOMPARE(m_db->Incoming().size(), completes ? 2 : 0);
        const QString log = transmitLog();
        if (!completes) {
            // The line says which check failed.
            QVERIFY2(!log.contains(QStringLiteral("unspecified")), qPrintable(log));
            // The reason line of the warning, its second carriage-return section, must also appear
            // in the transmit log. The expired case is excluded from this check.
            if (asked && !noticeHas.isEmpty() && certificate != QLatin1String("expired.pem"))
                QVERIFY2(log.contains(prompt.warnings.value(0).section(u'\r', 1, 1)), qPrintable(log));
            // Refused before login: the password never left.
            QVERIFY(!log.contains(QStringLiteral("PASS")));
            // Both sides' logs are checked, so PASS was neither sent nor received.
            QVERIFY(!server.Log().contains("PASS"));
            QVERIFY(!log.contains(QStringLiteral("connecting without it")));
            // The next transfer asks again.
            prompt.clear();
            QVERIFY(!transfer());
            QCOMPARE(prompt.warnings.size(), asked ? 1 : 0);
        }
    }

    // The server drops the connection after DELE succeeds, so the file is gone while its row stays
    // "Receiving". The next transfer must settle that row as "Received" without adding a second
    // one.
    void lostDeleteReplyIsSettledNextTime()
    {
        FtpServer::Options o;
        o.dropAfterDele = true;
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        addIncoming(1);
        QVERIFY(!transfer());
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(m_db->Incoming()[0].Status, QStringLiteral("Receiving"));
        QCOMPARE(filesIn("in"), QStringList());
        QVERIFY(transfer());
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(m_db->Incoming()[0].Status, QStringLiteral("Received"));
    }

    // The connection dies as the second file's download starts: that failure's
    // own text is in the log, the first file is stored and deleted, the other
    // two wait and the next transfer stores them once.
    void downloadFailureAtSecondFile()
    {
        FtpServer::Options o;
        o.dropOnRetr = QStringLiteral("m2.hl7");
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        addIncoming(3);
        QVERIFY(!transfer());
        const QString log = transmitLog();
        const QStringList lines = log.split(QStringLiteral("\r\n"));
        // The download failure must be logged after the RETR for m2.hl7, so that line must exist
        // and must not be the last.
        const qsizetype retr = lines.indexOf(QStringLiteral("RETR m2.hl7"));
        QVERIFY2(retr > 0 && retr + 1 < lines.size(), qPrintable(log));
        // After the command: what was being done, naming the file, and the client's words.
        QString failure;
        for (qsizetype i = retr + 1; i < lines.size() && failure.isEmpty(); ++i)
            if (lines[i].startsWith(QStringLiteral("The read of \"m2.hl7\" ")))
                failure = lines[i];
        // Either the FTP client's own words or a generic " failed: " clause is accepted after the
        // file name.
        QVERIFY2(failure.contains(QStringLiteral("The FTP client said: ")) || failure.contains(QStringLiteral(" failed: ")),
                 qPrintable(log));
        QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Transfer has failed!"));
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(m_db->Incoming()[0].Status, QStringLiteral("Received"));
        // m1.hl7 was stored and deleted, while the other two remain. The lines are joined with '|'
        // to keep a failure message on one line.
        QVERIFY2(filesIn("in") == (QStringList{QStringLiteral("m2.hl7"), QStringLiteral("m3.hl7")}), qPrintable(lines.join(u'|')));

        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QStringList names;
        for (const Row &r : m_db->Incoming())
            names << r.FileName;
        // The second transfer stores only m2 and m3, so each file has exactly one row, in name
        // order.
        QCOMPARE(names, (QStringList{QStringLiteral("m1.hl7"), QStringLiteral("m2.hl7"), QStringLiteral("m3.hl7")}));
        QCOMPARE(filesIn("in"), QStringList());
    }

    void onlyPlainFilesAreCollected_data()
    {
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<QStringList>("collected");
        QTest::addColumn<QString>("line"); // the pass's line naming what was left
        // LIST shows links as links: they are named and left.
        QTest::newRow("LIST") << false << QStringList{QStringLiteral("m1.hl7")}
                              << "Not collected from /in (no plain message files): .hidden.hl7 (hidden), "
                                 "gone.hl7 (symbolic link), link.hl7 (symbolic link).";
        // This server's MLSD follows links: one to a plain file reads as that
        // file, whole, and only the link is removed; one to nothing is not listed.
        QTest::newRow("MLSD") << true << QStringList{QStringLiteral("link.hl7"), QStringLiteral("m1.hl7")}
                              << "Not collected from /in (no plain message files): .hidden.hl7 (hidden).";
    }
    // The inbound folder holds a subfolder, a link to a file outside it, a link to nothing, a
    // dot-file and m1.hl7. Each of two passes must log exactly one "Not collected" line, the same
    // line both times.
    void onlyPlainFilesAreCollected()
    {
        QFETCH(bool, mlsd);
        QFETCH(QStringList, collected);
        QFETCH(QString, line);
        FtpServer::Options o;
        o.noMlsd = !mlsd;
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        const QString in = m_root->path() + QStringLiteral("/in");
        QVERIFY(QDir(in).mkdir(QStringLiteral("sub")));
        QFile target(m_root->path() + QStringLiteral("/target.hl7"));
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write(Message(QStringLiteral("T"))) > 0);
        target.close();
        // QFile::link makes a symbolic link, here to a file outside the inbound folder.
        QVERIFY(QFile::link(target.fileName(), in + QStringLiteral("/link.hl7")));
        QVERIFY(QFile::link(m_root->path() + QStringLiteral("/missing"), in + QStringLiteral("/gone.hl7")));
        QFile hidden(in + QStringLiteral("/.hidden.hl7"));
        QVERIFY(hidden.open(QIODevice::WriteOnly) && hidden.write(Message(QStringLiteral("H"))) > 0);
        hidden.close();
        addIncoming(1);
        for (int pass = 1; pass <= 2; ++pass) {
            QVERIFY2(transfer(), qPrintable(transmitLog()));
            const QString log = transmitLog();
            QCOMPARE(log.count(QStringLiteral("Not collected")), 1);
            QVERIFY2(log.contains(line), qPrintable(log));
            QVERIFY2(!log.contains(QStringLiteral("size changed")), qPrintable(log));
        }
        QStringList names;
        for (const Row &r : m_db->Incoming())
            names << r.FileName;
        names.sort();
        QCOMPARE(names, collected);
        // Nothing that was not collected is gone; a link's target never is.
        QVERIFY(target.exists());
        QVERIFY(hidden.exists());
        QVERIFY(QFileInfo(in + QStringLiteral("/gone.hl7")).isSymLink());
        // link.hl7 is still a link only where it was not collected, the LIST case. Under MLSD it
        // is removed after being stored.
        QCOMPARE(QFileInfo(in + QStringLiteral("/link.hl7")).isSymLink(), !collected.contains(QStringLiteral("link.hl7")));
    }

    // A server that holds an upload at 0 bytes until it ends (it buffers
    // what it receives): a pass during the upload leaves the file alone;
    // the partner's upload ends with its "226" and the next pass stores
    // the file whole, once.
    void uploadHeldEmptyUntilItEnds()
    {
        // With holdUploads, the server keeps an upload at 0 bytes until its data connection
        // closes.
        FtpServer::Options o;
        o.holdUploads = true;
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        addIncoming(1);
        const QByteArray whole = Message(QStringLiteral("2"));
        QTemporaryDir work;
        QFile body(work.filePath(QStringLiteral("body")));
        QVERIFY(body.open(QIODevice::WriteOnly) && body.write(whole) == whole.size());
        body.close();
        // The uploader polls for this file and sends the rest of the body once it exists.
        const QString go = work.filePath(QStringLiteral("go"));
        // The partner: sends a first part, then the rest only when told.
        const char *script = R"(import ftplib, os, sys, time
port, body, go = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = open(body, 'rb').read()
f = ftplib.FTP()
f.connect('127.0.0.1', port)
f.login('lab', 's3cret')
f.cwd('/in')
f.voidcmd('TYPE I')
conn = f.transfercmd('STOR m2.hl7')
conn.sendall(data[:40])
print('sent', flush=True)
while not os.path.exists(go):
    time.sleep(0.01)
conn.sendall(data[40:])
conn.close()
print(f.voidresp(), flush=True)
f.quit()
)";
        // A separate Python ftplib process plays the partner, so its upload stays open while this
        // process runs transfers. It uploads the first 40 bytes and prints "sent".
        QProcess uploader;
        uploader.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(server.port), body.fileName(), go});
        QByteArray said;
        // Reads until "sent" arrives or 60 seconds pass with no output. Stderr is shown if it
        // never comes.
        while (!said.contains("sent\n") && uploader.waitForReadyRead(60000))
            said += uploader.readAllStandardOutput();
        QVERIFY2(said.contains("sent\n"), uploader.readAllStandardError().constData());
        // While the upload is open the file on disk is still empty.
        QCOMPARE(QFileInfo(m_root->path() + QStringLiteral("/in/m2.hl7")).size(), 0);

        // Longer than the settle interval: the upload waits for this pass.
        SetTransferSettleMs(200);
        // The settle interval is restored before the check, so a failure here does not leave 200
        // ms in force for later tests.
        const bool first = transfer();
        SetTransferSettleMs(0);
        QVERIFY2(first, qPrintable(transmitLog()));
        // The empty file is neither stored nor deleted. It is logged as left for the next
        // transfer.
        QVERIFY2(transmitLog().contains(QStringLiteral("m2.hl7 is left for the next transfer: it is empty.")),
                 qPrintable(transmitLog()));
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(filesIn("in"), QStringList{QStringLiteral("m2.hl7")});

        // Creating the go file lets the uploader finish. Exactly one "226" from its voidresp shows
        // the server accepted the upload once.
        QFile(go).open(QIODevice::WriteOnly);
        QVERIFY(uploader.waitForFinished(60000));
        said += uploader.readAllStandardOutput();
        QCOMPARE(said.count("226"), 1);
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].FileName, QStringLiteral("m2.hl7"));
        QCOMPARE(rows[1].Message, whole);
        QCOMPARE(filesIn("in"), QStringList());
    }

    // A server whose MLSD and MLST leave out the size (every fact is
    // optional) is asked by SIZE: each file is collected once and whole, and
    // only the one that holds no byte is left as empty, until it has them.
    void listingWithoutSizes_data()
    {
        // mlstSkew is how many seconds MLST times differ from MLSD times. "pass" runs PassTransfer
        // instead of a full transfer.
        QTest::addColumn<int>("mlstSkew");
        QTest::addColumn<bool>("pass");
        QTest::newRow("MLSD and MLST without size") << 0 << false;
        QTest::newRow("the same, in a pass") << 0 << true;
        QTest::newRow("the same, MLST an hour off MLSD") << 3600 << false;
    }
    void listingWithoutSizes()
    {
        QFETCH(int, mlstSkew);
        QFETCH(bool, pass);
        FtpServer::Options o;
        o.noSizeFact = true;
        o.mlstSkew = mlstSkew;
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        addIncoming(3);
        // m4.hl7 has zero bytes and is the only file that must be left as empty.
        const QString emptyPath = m_root->path() + QStringLiteral("/in/m4.hl7");
        QFile empty(emptyPath);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        auto run = [&] { return pass ? PassTransfer(m_db->dm->tblPartner) : transfer(); };

        QVERIFY2(run(), qPrintable(transmitLog()));
        const QString log = transmitLog();
        QVERIFY2(log.contains(QStringLiteral("\r\nSIZE m1.hl7\r\n")), qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("it is empty")), 1);
        QVERIFY(log.contains(QStringLiteral("m4.hl7 is left for the next transfer: it is empty.")));
        QCOMPARE(m_db->Incoming().size(), 3);
        for (const Row &r : m_db->Incoming())
            QCOMPARE(r.Message, Message(r.FileName.mid(1, 1)));
        QVERIFY2(filesIn("in") == QStringList{QStringLiteral("m4.hl7")}, qPrintable(log));

        QVERIFY(empty.open(QIODevice::WriteOnly));
        QVERIFY(empty.write(Message(QStringLiteral("4"))) > 0);
        empty.close();
        // After m4.hl7 gets its bytes, its access and modify times are set 100 seconds in the
        // past. utime must return 0.
        const time_t t = time(nullptr) - 100;
        utimbuf times{t, t};
        QCOMPARE(::utime(QFile::encodeName(emptyPath).constData(), &times), 0);
        QVERIFY2(run(), qPrintable(transmitLog()));
        QStringList names;
        for (const Row &r : m_db->Incoming()) {
            QCOMPARE(r.Message, Message(r.FileName.mid(1, 1)));
            names << r.FileName;
        }
        // m4.hl7 is stored in the second run after the three earlier ones, and nothing is stored
        // twice.
        QCOMPARE(names, (QStringList{QStringLiteral("m1.hl7"), QStringLiteral("m2.hl7"), QStringLiteral("m3.hl7"),
                                     QStringLiteral("m4.hl7")}));
        QCOMPARE(filesIn("in"), QStringList());
    }

    // A link in the inbound folder to a file of the same folder: the file
    // is stored once. LIST shows the link as a link, which is left; this
    // server's MLSD shows it as the file itself, with the same "unique" fact.
    void linkBesideItsTarget_data()
    {
        QTest::addColumn<bool>("mlsd");
        QTest::newRow("LIST") << false;
        QTest::newRow("MLSD") << true;
    }
    void linkBesideItsTarget()
    {
        QFETCH(bool, mlsd);
        FtpServer::Options o;
        o.noMlsd = !mlsd;
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        addIncoming(2);
        const QString in = m_root->path() + QStringLiteral("/in");
        // The relative target "m1.hl7" resolves inside the inbound folder itself.
        QVERIFY(QFile::link(QStringLiteral("m1.hl7"), in + QStringLiteral("/a-link.hl7")));
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        const QString log = transmitLog();
        // MLSD reports the pair as one file under two names, while LIST leaves the link, named as
        // such.
        QVERIFY2(log.contains(mlsd ? QStringLiteral("m1.hl7 is the same file as a-link.hl7")
                                   : QStringLiteral("a-link.hl7 (symbolic link)")),
                 qPrintable(log));
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QStringList names;
        for (const Row &r : m_db->Incoming()) {
            // The file "1" may be stored under either name. Only its content, the total count and
            // m2.hl7 are fixed.
            QCOMPARE(r.Message, Message(r.FileName == QLatin1String("m2.hl7") ? QStringLiteral("2") : QStringLiteral("1")));
            names << r.FileName;
        }
        QCOMPARE(names.size(), 2);
        QVERIFY(names.contains(QStringLiteral("m2.hl7")));
        // No name of the file is left with its bytes; the link may stay, to nothing.
        QVERIFY(!QFileInfo::exists(in + QStringLiteral("/m1.hl7")));
        QVERIFY(!QFileInfo::exists(in + QStringLiteral("/a-link.hl7")));
    }

    // A file the server lists but will not read fails alone, with the
    // server's words, at every pass; the files beside it are collected.
    void listedButRefused()
    {
        FtpServer server(m_root->path(), FtpServer::Options());
        partner(server.port, QStringLiteral("None"), true);
        addIncoming(2);
        QTemporaryDir outside;
        QFile target(outside.filePath(QStringLiteral("elsewhere.hl7")));
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write(Message(QStringLiteral("X"))) > 0);
        target.close();
        // Listed as a file (this server's MLSD follows links), read refused: outside its root.
        QVERIFY(QFile::link(target.fileName(), m_root->path() + QStringLiteral("/in/away.hl7")));
        // Each pass fails because of the refused file alone. The 550 reply mentioning "outside" is
        // logged exactly once per pass, while the two other files are stored in the first pass.
        for (int pass = 1; pass <= 2; ++pass) {
            QVERIFY(!transfer());
            const QString log = transmitLog();
            const QStringList refused = log.split(QStringLiteral("\r\n")).filter(QStringLiteral("away.hl7 cannot be read: 550 "));
            QVERIFY2(refused.size() == 1 && refused[0].contains(QStringLiteral("outside")), qPrintable(log));
            // A refused read is not reported as a vanished file.
            QVERIFY2(!log.contains(QStringLiteral("no longer there")), qPrintable(log));
            QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Transfer has failed!"));
            QCOMPARE(m_db->Incoming().size(), 2);
            // The refused entry stays at its source, and its outside target is never touched.
            QCOMPARE(filesIn("in"), QStringList{QStringLiteral("away.hl7")});
        }
        QVERIFY(target.exists());
    }

    // Names a LIST argument could not carry (options, wildcards, blanks)
    // are collected once on every kind of server, and a server whose MLST
    // times are not its MLSD times still has its files collected, once.
    void awkwardServers_data()
    {
        // lsArgs makes the server read a LIST argument as ls options. mlstSkew is in seconds, and
        // -1 is a one-second skew the other way.
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<bool>("lsArgs");
        QTest::addColumn<int>("mlstSkew");
        QTest::newRow("LIST read as ls reads it") << false << true << 0;
        QTest::newRow("MLSD") << true << false << 0;
        QTest::newRow("MLST an hour off MLSD") << true << false << 3600;
        QTest::newRow("MLST a second off MLSD") << true << false << -1;
    }
    void awkwardServers()
    {
        QFETCH(bool, mlsd);
        QFETCH(bool, lsArgs);
        QFETCH(int, mlstSkew);
        FtpServer::Options o;
        o.noMlsd = !mlsd;
        o.lsArgs = lsArgs;
        o.mlstSkew = mlstSkew;
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        // Names that look like ls options ("-x", "-l"), patterns ("[1]", "a*b") or contain a
        // blank. Each file's body is its index in this list.
        const QStringList names{QStringLiteral("-x.hl7"), QStringLiteral("[1].hl7"), QStringLiteral("1.hl7"),
                                QStringLiteral("a*b.hl7"), QStringLiteral("with space.hl7"), QStringLiteral("-l")};
        for (int i = 0; i < names.size(); ++i) {
            const QString path = m_root->path() + QStringLiteral("/in/") + names[i];
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(Message(QString::number(i))) > 0);
            f.close();
            // Modify times are 60 s apart, the first 1000 s ago: index 0 at -1000 s, index 5 at
            // -700 s.
            const time_t t = time(nullptr) - 1000 + 60 * i;
            utimbuf times{t, t};
            QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
        }
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        const QString log = transmitLog();
        // None of these names may be seen as vanished or changed between the listing and the read.
        QVERIFY2(!log.contains(QStringLiteral("no longer there")) && !log.contains(QStringLiteral("changed")), qPrintable(log));
        // One listing a look, however many files: the outbound folder, the
        // two looks, and one for the files read (MLST and MLSD disagree).
        if (mlsd)
            QVERIFY2(log.split(QStringLiteral("\r\n")).count(QStringLiteral("MLSD")) <= 4, qPrintable(log));
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QStringList stored;
        for (const Row &r : m_db->Incoming()) {
            QCOMPARE(r.Message, Message(QString::number(names.indexOf(r.FileName))));
            stored << r.FileName;
        }
        // The stored order must equal the list order, which is also oldest-first by the times set
        // above.
        QCOMPARE(stored, names);
        QCOMPARE(filesIn("in"), QStringList());
    }

    // With DELE refused, the row for the file read is taken back, so nothing is stored and both
    // files stay at the source. The server's own 550 reply is logged.
    void refusedDeleteStoresNothing()
    {
        FtpServer::Options o;
        o.noDelete = true;
        FtpServer server(m_root->path(), o);
        partner(server.port, QStringLiteral("None"), true);
        addIncoming(2);
        QVERIFY(!transfer());
        QVERIFY(m_db->Incoming().isEmpty()); // the row of the refused file is taken back
        QCOMPARE(filesIn("in").size(), 2);
        // With the server's own reply.
        const QString log = transmitLog();
        QVERIFY2(log.contains(QStringLiteral("m1.hl7 could not be deleted at its source and was not stored: "
                                             "the server answered \"550 ")),
                 qPrintable(log));
    }

    // "what" picks the fault to set up, and "line" is a case-insensitive substring the log must
    // hold. A "%1" in it is replaced by the port used.
    void failures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("line");
        // Port texts beginning "port " are stored as typed, so parsing errors and out-of-range
        // values reach the log.
        QTest::newRow("port abc") << "port abc" << "'abc' is not a valid integer value";
        QTest::newRow("port 0") << "port 0" << "'0' is not a valid port number";
        QTest::newRow("port 70000") << "port 70000" << "'70000' is not a valid port number";
        QTest::newRow("login refused") << "password" << "failed: the server answered \"530 Authentication failed.\". The FTP client said: Access denied";
        QTest::newRow("connection refused") << "closed port" << "The connection to 127.0.0.1 (port %1) failed: ";
        QTest::newRow("missing folder") << "folder" << "The listing of /missing failed: the server answered \"550 ";
        QTest::newRow("unknown host") << "host" << "resolve";
        QTest::newRow("never answers") << "silent" << "timed out";
    }
    void failures()
    {
        QFETCH(QString, what);
        QFETCH(QString, line);
        FtpServer server(m_root->path(), FtpServer::Options());
        // This server only listens and never speaks, so the connection waits until the connect
        // timeout.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        int port = server.port;
        QString portText;
        if (what.startsWith(QLatin1String("port ")))
            portText = what.mid(5);
        const ClosedLoopbackPort closed;
        if (what == QLatin1String("closed port"))
            port = closed.port();
        if (what == QLatin1String("silent"))
            port = silent.serverPort();
        partner(port, QStringLiteral("None"), true, portText);
        if (what == QLatin1String("password"))
            m_db->SetPartnerText(QStringLiteral("FTP Password"), QStringLiteral("wrong"));
        if (what == QLatin1String("folder"))
            m_db->SetPartnerText(QStringLiteral("FTP Inbound Folder"), QStringLiteral("/missing"));
        if (what == QLatin1String("host"))
            m_db->SetPartnerText(QStringLiteral("FTP URL"), QStringLiteral("no-such-host.invalid"));
        addIncoming(1);
        m_db->AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-1"), "ACK", 1);
        // The short timeout applies only to the silent case. It is restored before any check, so a
        // failed check cannot leave it for later tests.
        if (what == QLatin1String("silent"))
            RemoteSettings().ConnectTimeoutMs = 300;
        const bool ok = transfer();
        RemoteSettings().ConnectTimeoutMs = 60000;
        QVERIFY(!ok);
        const QString log = transmitLog();
        // Only the connection-refused line carries the port, which is known only after the port is
        // chosen above.
        if (line.contains(QLatin1String("%1")))
            line = line.arg(port);
        QVERIFY2(log.contains(line, Qt::CaseInsensitive), qPrintable(log));
        QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Transfer has failed!"));
        QVERIFY(m_db->Incoming().isEmpty());
        // Every failure leaves the inbound file where it was, and no row is stored.
        QCOMPARE(filesIn("in").size(), 1);
    }

    // A port typed with a leading blank must still connect. The test-mode run ends with "Test
    // Complete.".
    void portWithLeadingBlankConnects()
    {
        FtpServer server(m_root->path(), FtpServer::Options());
        partner(server.port, QStringLiteral("None"), true, QStringLiteral(" %1").arg(server.port));
        QVERIFY2(transfer(true), qPrintable(transmitLog()));
        QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Test Complete."));
    }
};

QTEST_GUILESS_MAIN(TestFtpTransport)
#include "tst_ftptransport.moc"
