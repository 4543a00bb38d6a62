// SFTP transfers against OpenSSH's sshd on loopback: sending and collecting,
// the host-key store and prompt, folders with blanks, and failures.

#include "sftp_server.h"
#include "transfer_fixture.h"

#include "FreePort.h"
#include "RecordingPrompt.h"
#include "transfer/RemoteTransports.h"
#include "transfer/TransferHL7Message.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace transfertest;

// Each test function gets a fresh LinkDb from init() and starts with no host-key store file, so
// stored keys and prompts never carry over from one test to the next.
class TestSftpTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkDb> m_db;

    // Writes count incoming message files under the server root's /in folder and passes each
    // written path to server.Own before the transfer runs.
    void addIncoming(SftpServer &server, int count)
    {
        for (const QString &path : WriteIncoming(server.Root() + QStringLiteral("/in"), count))
            server.Own(path);
    }

    void partner(int port, const QString &inbound = QStringLiteral("/in"), const QString &portText = QString())
    {
        m_db->AddPartner(QStringLiteral("LAB"), QStringLiteral("SFTP"), QStringLiteral("/out"), inbound);
        m_db->SetPartnerText(QStringLiteral("FTP URL"), QStringLiteral("127.0.0.1"));
        m_db->SetPartnerText(QStringLiteral("FTP Login Name"), QString::fromLatin1(SftpServer::User));
        m_db->SetPartnerText(QStringLiteral("FTP Password"), QString::fromLatin1(SftpServer::Password));
        m_db->SetPartnerText(QStringLiteral("FTP Port"), portText.isNull() ? QString::number(port) : portText);
    }

    // Runs one pass of the job over the partner table with no progress panel and returns whether
    // it succeeded; testMode true asks for a test pass instead of a transfer.
    bool transfer(bool testMode = false) { return TransferPartnerMessages(m_db->dm->tblPartner, nullptr, testMode); }

    QString transmitLog() { return m_db->TransmitLog(); }

    // A missing store file and an empty one both give an empty array, so the isEmpty checks below
    // cover "nothing was stored" either way.
    static QByteArray storeText()
    {
        QFile f(HostKeyStoreFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Loopback sshd gets 60 s to connect and idle; failures() lowers the connect timeout for one
    // case and sets it back to 60000.
    void initTestCase()
    {
        ForceFolder(BaseFolder());
        RemoteSettings().ConnectTimeoutMs = 60000;
        RemoteSettings().IdleTimeoutMs = 60000;
        // The second look comes at once; the races are made at the job's points.
        SetTransferSettleMs(0);
    }

    void init()
    {
        // Without this, a key accepted in one test would make the first connection of the next
        // test silent, and the single-prompt checks in sendsAndCollects and hostKeys would fail.
        QFile::remove(HostKeyStoreFile());
        m_db = std::make_unique<LinkDb>(QString::fromLatin1(QTest::currentTestFunction()));
    }
    void cleanup() { m_db.reset(); }

    // One full pass: three files collected in name order and removed from /in, two outgoing rows
    // sent, a single host-key prompt, and no local files left behind.
    void sendsAndCollects()
    {
        SftpServer server;
        QVERIFY(server.port > 0);
        // Blanks around the folder: trimmed for listing and for every file alike.
        partner(server.port, QStringLiteral("  /in  "));
        addIncoming(server, 3);
        m_db->AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-1"), "ACK 1", 1);
        m_db->AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-2"), "ACK 2", 2);
        // Our own earlier upload of LAB-1 is overwritten.
        QFile old(server.Root() + QStringLiteral("/out/LAB-1"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older and longer upload");
        old.close();
        server.Own(old.fileName());
        // A subfolder and a hidden symbolic link sit beside the messages; the row count of 3 shows
        // neither was collected.
        QVERIFY(QDir(server.Root() + QStringLiteral("/in")).mkdir(QStringLiteral("sub")));
        QVERIFY(QFile::link(QStringLiteral("m1.hl7"), server.Root() + QStringLiteral("/in/.hidden")));
        // Snapshot taken before the pass so the last comparison can show the only new file in the
        // base folder is the host-key store.
        const QStringList localBefore = QDir(BaseFolder()).entryList(QDir::Files);

        // The prompt answers yes; buttons records the button set of every prompt shown, so the
        // comparison below also proves exactly one prompt.
        RecordingPrompt prompt(true);
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QCOMPARE(prompt.buttons, QStringList{QStringLiteral("OK/Cancel")});
        const QVector<Row> rows = m_db->Incoming();
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows[i].FileName, QStringLiteral("m%1.hl7").arg(i + 1));
            QCOMPARE(rows[i].Message, Message(QString::number(i + 1)));
            QCOMPARE(rows[i].Status, QStringLiteral("Received"));
        }
        QCOMPARE(QDir(server.Root() + QStringLiteral("/in")).entryList(QDir::Files), QStringList());
        QFile sent(server.Root() + QStringLiteral("/out/LAB-1"));
        QVERIFY(sent.open(QIODevice::ReadOnly));
        QCOMPARE(sent.readAll(), QByteArray("ACK 1"));
        for (const Row &r : m_db->Rows(QStringLiteral("WHERE \"Direction\" = 'Outgoing'")))
            QCOMPARE(r.Status, QStringLiteral("Sent"));
        // No local files: only the host-key store was added to the base folder.
        QCOMPARE(QDir(BaseFolder()).entryList(QDir::Files), localBefore + QStringList{QStringLiteral("HostKeys.txt")});
        // The log names each removal; the last file's line shows deletion ran to the end of the
        // list.
        QVERIFY(transmitLog().contains(QStringLiteral("File removed (m3.hl7)")));
    }

    // A file name whose bytes are not valid UTF-8 must still be collected and deleted; the row's
    // name is expected to be the Latin-1 reading, one byte a character.
    void nameThatIsNotUtf8()
    {
        SftpServer server;
        partner(server.port);
        // Verification is off, so no host-key prompt comes and no RecordingPrompt is needed in
        // this test.
        m_db->dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
        // The name is built from raw bytes and written with POSIX open, since QFile would encode a
        // QString name through the local encoding rather than keep these bytes.
        const QByteArray path = QFile::encodeName(server.Root()) + "/in/\xe9t\xe9.hl7";
        const QByteArray bytes = Message(QStringLiteral("E"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        // The file is given to SftpServer::Uid as both user and group before it is closed.
        QCOMPARE(::fchown(fd, SftpServer::Uid, SftpServer::Uid), 0);
        ::close(fd);
        QVERIFY2(transfer(), qPrintable(transmitLog()));
        QCOMPARE(m_db->Incoming().size(), 1);
        QCOMPARE(m_db->Incoming()[0].FileName, QString::fromLatin1("\xe9t\xe9.hl7"));
        QCOMPARE(m_db->Incoming()[0].Message, Message(QStringLiteral("E")));
        QCOMPARE(QDir(server.Root() + QStringLiteral("/in")).entryList(QDir::Files), QStringList());
    }

    // Four steps share one store and must run in this order: cancel stores nothing and fails;
    // accept stores the key, and a second pass is silent; a server with another key on another
    // port then fails without a prompt; with verification off that server is accepted silently and
    // the store stays as it was.
    void hostKeys()
    {
        SftpServer server;
        partner(server.port);
        {
            RecordingPrompt cancel(false);
            QVERIFY(!transfer(true));
            QCOMPARE(cancel.confirmations.size(), 1);
            // The prompt text is four lines joined by CRLF.
            const QStringList lines = cancel.confirmations[0].split(QStringLiteral("\r\n"));
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines[0], QStringLiteral("The authenticity of the server can not be verified."));
            // Sixteen lower-case hex pairs: fifteen followed by a colon, then a last one and a
            // period.
            QVERIFY(QRegularExpression(QStringLiteral("^Fingerprint for the key received from server: "
                                                      "([0-9a-f]{2}:){15}[0-9a-f]{2}\\.$"))
                        .match(lines[1])
                        .hasMatch());
            // The default server is expected to offer a 3072-bit key.
            QCOMPARE(lines[2], QStringLiteral("Key length: 3072 bits."));
            QCOMPARE(lines[3], QStringLiteral("Are you sure you want to continue connecting?"));
            QVERIFY(storeText().isEmpty());
        }
        {
            RecordingPrompt ok(true);
            QVERIFY(transfer(true));
            QCOMPARE(ok.confirmations.size(), 1);
            QVERIFY(!storeText().isEmpty());
            ok.clear();
            QVERIFY(transfer(true)); // stored and equal: silent
            QVERIFY(ok.all.isEmpty());
        }
        // Kept so the last two steps can show the store is left byte for byte unchanged.
        const QByteArray stored = storeText();
        // The ed25519 server's key differs from the one just stored; the test expects the stored
        // entry to be applied to it although only the port changed, so it is treated as a changed
        // key rather than a new host.
        SftpServer other(QStringLiteral("ed25519"));
        m_db->SetPartnerText(QStringLiteral("FTP Port"), QString::number(other.port));
        {
            RecordingPrompt ok(true);
            QVERIFY(!transfer(true)); // a changed key fails without a prompt
            QVERIFY(ok.all.isEmpty());
            // The failure's log text names the host-key store file.
            QVERIFY(transmitLog().contains(HostKeyStoreFile()));
            QCOMPARE(storeText(), stored);
        }
        {
            RecordingPrompt ok(true);
            m_db->dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
            QVERIFY(transfer(true));
            QVERIFY(ok.all.isEmpty());
            QCOMPARE(storeText(), stored);
        }
    }

    // Verification off in test mode: an ecdsa server connects with no prompt, and no key is
    // written to the store.
    void noVerifyStoresNothing()
    {
        SftpServer server(QStringLiteral("ecdsa"));
        partner(server.port);
        m_db->dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
        RecordingPrompt prompt(true);
        QVERIFY(transfer(true));
        QVERIFY(prompt.all.isEmpty());
        QVERIFY(storeText().isEmpty());
    }

    void onlyPlainFilesAreCollected_data()
    {
        // Three link rows aim at m1.hl7, at a name that does not exist and at the sub folder; all
        // three are reported as a symbolic link whatever the target.
        QTest::addColumn<QString>("entry"); // what stands in the inbound folder beside m1.hl7
        QTest::addColumn<QString>("line");  // the pass's line naming it, if any
        const QString line = QStringLiteral("Not collected from /in (no plain message files): %1.");
        QTest::newRow("link to a file") << "link to m1.hl7" << line.arg("link.hl7 (symbolic link)");
        QTest::newRow("link to nothing") << "link to missing" << line.arg("link.hl7 (symbolic link)");
        QTest::newRow("link to a folder") << "link to sub" << line.arg("link.hl7 (symbolic link)");
        QTest::newRow("named pipe") << "pipe" << line.arg("pipe.hl7 (named pipe)");
        QTest::newRow("hidden file") << "hidden" << line.arg(".hidden.hl7 (hidden)");
        // A subfolder gets no line at all: an empty expected line means the pass must not mention
        // it.
        QTest::newRow("subfolder") << "folder" << QString();
    }
    // A link is listed with its own size and would never read whole; a pipe
    // could stall the read. Only plain files are collected, the rest is named
    // once a pass and never touched.
    void onlyPlainFilesAreCollected()
    {
        QFETCH(QString, entry);
        QFETCH(QString, line);
        SftpServer server;
        partner(server.port);
        m_db->dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
        const QString in = server.Root() + QStringLiteral("/in");
        QVERIFY(QDir(in).mkdir(QStringLiteral("sub")));
        QByteArray odd;
        // The link's target is the text after "link to " (eight characters), taken relative to
        // /in, so "link to m1.hl7" points at the real message file beside it.
        if (entry.startsWith(QLatin1String("link to "))) {
            odd = QFile::encodeName(in) + "/link.hl7";
            QCOMPARE(::symlink(QFile::encodeName(entry.mid(8)).constData(), odd.constData()), 0);
        } else if (entry == QLatin1String("pipe")) {
            odd = QFile::encodeName(in) + "/pipe.hl7";
            QCOMPARE(::mkfifo(odd.constData(), 0644), 0);
        } else if (entry == QLatin1String("hidden")) {
            odd = QFile::encodeName(in) + "/.hidden.hl7";
            QFile f(QFile::decodeName(odd));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(Message(QStringLiteral("H"))) > 0);
        } else {
            // The folder row's odd entry is the sub folder made above, so the lstat check below
            // has a path in every row.
            odd = QFile::encodeName(in) + "/sub";
        }
        // m1.hl7 is added in pass 1 only; pass 2 still shows one row and one "Not collected" line,
        // so the odd entry is named again each pass and is never collected later.
        for (int pass = 1; pass <= 2; ++pass) {
            if (pass == 1)
                addIncoming(server, 1);
            QVERIFY2(transfer(), qPrintable(transmitLog()));
            const QString log = transmitLog();
            QCOMPARE(log.count(QStringLiteral("Not collected")), line.isEmpty() ? 0 : 1);
            if (!line.isEmpty())
                QVERIFY2(log.contains(line), qPrintable(log));
            // No "size changed" line: the odd entry was never read.
            QVERIFY2(!log.contains(QStringLiteral("size changed")), qPrintable(log));
            QCOMPARE(m_db->Incoming().size(), 1);
            QCOMPARE(m_db->Incoming()[0].FileName, QStringLiteral("m1.hl7"));
            struct stat st;
            // The entry itself, not its target, is still in place after each pass.
            QCOMPARE(::lstat(odd.constData(), &st), 0);
        }
    }

    void refusedDeleteStoresNothing()
    {
        SftpServer server;
        partner(server.port);
        addIncoming(server, 2);
        // The user may read the inbound folder but not remove from it.
        QVERIFY(::chown(QFile::encodeName(server.Root() + QStringLiteral("/in")).constData(), 0, 0) == 0);
        m_db->dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
        // The pass fails and stores neither file: a file whose delete is refused gets no row, and
        // both files remain on the server.
        QVERIFY(!transfer());
        QVERIFY(m_db->Incoming().isEmpty());
        QCOMPARE(QDir(server.Root() + QStringLiteral("/in")).entryList(QDir::Files).size(), 2);
        const QString log = transmitLog();
        // The log holds the SFTP library's own error with status 3 and the job's sentence for the
        // file, with the status in words.
        QVERIFY2(log.contains(QStringLiteral("ERROR: Permission denied (3)")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("m1.hl7 could not be deleted at its source and was not stored: "
                                             "permission denied (SFTP status 3)")),
                 qPrintable(log));
    }

    // A file the server lists but will not open for us fails alone, with
    // the server's status in words, at every pass; the others are collected.
    void unreadableFileFailsAlone()
    {
        SftpServer server;
        partner(server.port);
        addIncoming(server, 3);
        const QByteArray m2 = QFile::encodeName(server.Root() + QStringLiteral("/in/m2.hl7"));
        // m2.hl7 is given to root with mode 0600 so the server user sees it in the listing but
        // cannot open it.
        QCOMPARE(::chown(m2.constData(), 0, 0), 0);
        QCOMPARE(::chmod(m2.constData(), 0600), 0);
        m_db->dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
        // Both passes fail with exactly one line for m2.hl7, while the row count stays at 2: m1
        // and m3 are stored once and not again in the second pass.
        for (int pass = 1; pass <= 2; ++pass) {
            QVERIFY(!transfer());
            const QStringList lines = transmitLog().split(QStringLiteral("\r\n"));
            QCOMPARE(lines.count(QStringLiteral("m2.hl7 cannot be read: permission denied (SFTP status 3)")), 1);
            // The open failure must not be reported as a file that has vanished.
            QVERIFY(!transmitLog().contains(QStringLiteral("no longer there")));
            QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Transfer has failed!"));
            QCOMPARE(m_db->Incoming().size(), 2);
        }
        // Only the unreadable file remains at the source after both passes.
        QCOMPARE(QDir(server.Root() + QStringLiteral("/in")).entryList(QDir::Files), QStringList{QStringLiteral("m2.hl7")});
    }

    void failures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("line");
        // The port text goes to the partner record unchanged, so the job's own check on it gives
        // these lines.
        QTest::newRow("port abc") << "port abc" << "'abc' is not a valid integer value";
        QTest::newRow("port 70000") << "port 70000" << "'70000' is not a valid port number";
        QTest::newRow("login refused") << "password" << "Authentication failed";
        QTest::newRow("connection refused") << "closed port" << "Cannot connect to 127.0.0.1";
        QTest::newRow("missing folder") << "folder" << "The listing of /missing failed: there is no such file (SFTP status 2).";
        // A server that accepts TCP but never sends a banner is expected to end as a failed
        // connect.
        QTest::newRow("never answers") << "silent" << "Cannot connect to 127.0.0.1";
    }
    void failures()
    {
        QFETCH(QString, what);
        QFETCH(QString, line);
        SftpServer server;
        int port = server.port;
        // Built for every row but used only for "closed port", where it gives a port that refuses
        // connections.
        const ClosedLoopbackPort closed;
        if (what == QLatin1String("closed port"))
            port = closed.port();
        QTcpServer silent; // accepts and never says a word
        if (what == QLatin1String("silent")) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            port = silent.serverPort();
            // A short connect timeout keeps the silent case quick.
            RemoteSettings().ConnectTimeoutMs = 300;
        }
        // what.mid(5) drops "port " so the stored port text is "abc" or "70000"; only the folder
        // row gets the missing inbound folder.
        partner(port, what == QLatin1String("folder") ? QStringLiteral("/missing") : QStringLiteral("/in"),
                what.startsWith(QLatin1String("port ")) ? what.mid(5) : QString());
        if (what == QLatin1String("password"))
            m_db->SetPartnerText(QStringLiteral("FTP Password"), QStringLiteral("wrong"));
        // A waiting file in /in; the empty Incoming check shows nothing was collected in any
        // failure case.
        addIncoming(server, 1);
        // The prompt accepts any host key, so every failure comes from the case under test, not
        // from a declined key.
        RecordingPrompt prompt(true);
        const bool ok = transfer();
        // Restored before any check, because a failing QVERIFY returns at once and would otherwise
        // leave 300 ms in force for later tests.
        RemoteSettings().ConnectTimeoutMs = 60000;
        QVERIFY(!ok);
        const QString log = transmitLog();
        QVERIFY2(log.contains(line), qPrintable(log));
        QCOMPARE(m_db->LogEntries().last(), QStringLiteral("    Transfer has failed!"));
        QVERIFY(m_db->Incoming().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSftpTransport)
#include "tst_sftptransport.moc"
