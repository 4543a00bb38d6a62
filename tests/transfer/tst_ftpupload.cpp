// An FTP upload cut off by the partner's server: the failure names the file
// and says the connection was lost; the row waits for the next transfer.

#include "ftp_server.h"
#include "transfer_fixture.h"

#include "RecordingPrompt.h"
#include "transfer/RemoteTransports.h"
#include "transfer/TransferHL7Message.h"

#include <QtTest>

using namespace transfertest;

class TestFtpUpload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Both timeouts are set long so that the server's drop, not a timeout, is what ends the
        // LAB-2 upload.
        RemoteSettings().ConnectTimeoutMs = 60000;
        RemoteSettings().IdleTimeoutMs = 60000;
    }

    void cutOffUploadNamesItsFile()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("in")) && QDir(root.path()).mkpath(QStringLiteral("out")));
        LinkDb db(QStringLiteral("cutOffUpload"));
        FtpServer::Options o;
        // The server drops the connection when the upload of LAB-2 begins; LAB-1, queued first,
        // goes through.
        o.dropOnStor = QStringLiteral("LAB-2");
        FtpServer server(root.path(), o);
        QVERIFY(server.port > 0);
        // The partner's outgoing files go to "/out" under the server's root, the folder checked at
        // the end.
        db.AddPartner(QStringLiteral("LAB"), QStringLiteral("FTP"), QStringLiteral("/out"), QStringLiteral("/in"));
        db.SetPartnerText(QStringLiteral("FTP URL"), QStringLiteral("127.0.0.1"));
        db.SetPartnerText(QStringLiteral("FTP Login Name"), QStringLiteral("lab"));
        db.SetPartnerText(QStringLiteral("FTP Password"), QStringLiteral("s3cret"));
        db.SetPartnerText(QStringLiteral("FTP Port"), QString::number(server.port));
        db.SetPartnerText(QStringLiteral("Use TLS"), QStringLiteral("None"));
        db.AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-1"), "ACK 1", 1);
        db.AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-2"), "ACK 2", 2);
        // The failure must show up only in the transmit log; no prompt may be recorded.
        RecordingPrompt prompt(false);

        // One failed upload makes the whole transfer report false; no progress panel is passed.
        QVERIFY(!TransferPartnerMessages(db.dm->tblPartner, nullptr, false));
        const QString log = db.TransmitLog();
        const QStringList lines = log.split(QStringLiteral("\r\n"));
        // The log's lines end in CRLF, and the cut-off line must appear exactly once, naming
        // LAB-2.
        const QStringList cut = lines.filter(QStringLiteral("The upload of \"LAB-2\" was cut off: the connection to "
                                                            "the server was lost."));
        QVERIFY2(cut.size() == 1, qPrintable(log));
        QVERIFY(prompt.all.isEmpty());

        // The first is sent; the cut-off one waits and goes next time.
        QStringList statuses;
        for (const Row &r : db.Rows(QStringLiteral("WHERE \"Direction\" = 'Outgoing'")))
            statuses << r.FileName + QLatin1Char(' ') + r.Status;
        // The failed file stays "Ready to Send" rather than being marked failed, so the next
        // transfer picks it up.
        QCOMPARE(statuses, (QStringList{"LAB-1 Sent", "LAB-2 Ready to Send"}));
        // The drop does not happen again, so this second transfer succeeds and sends LAB-2.
        QVERIFY2(TransferPartnerMessages(db.dm->tblPartner, nullptr, false), qPrintable(db.TransmitLog()));
        QCOMPARE(QDir(root.path() + QStringLiteral("/out")).entryList(QDir::Files, QDir::Name),
                 (QStringList{"LAB-1", "LAB-2"}));
    }
};

QTEST_GUILESS_MAIN(TestFtpUpload)
#include "tst_ftpupload.moc"
