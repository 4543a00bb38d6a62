// A partner racing the transfer over each transport: a file still being
// uploaded, put again or withdrawn around its listing, its read and its
// delete. Each distinct content is stored once or waits at its source, no
// cut content is ever stored, and the partner's other files are collected.
// The job's points and its settle wait make each moment exact.

#include "partner_source.h"

#include "transfer/FolderTransport.h"
#include "transfer/RemoteTransports.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

using namespace transfertest;

namespace {
// A link database of its own for the current data row, with the partner
// "LAB" on the source.
std::unique_ptr<LinkDb> partnerDb(const PartnerSource &source)
{
    auto db = std::make_unique<LinkDb>(QString::fromLatin1(QTest::currentDataTag()).replace(u',', u'_').replace(u' ', u'_'));
    source.AddPartner(*db);
    return db;
}

// The partner puts bytes again under path by a rename, stamped a while ago as
// the servers see it and later than the first version.
void putAgain(const PartnerSource &source, const QString &path, const QByteArray &bytes)
{
    QFile f(path + QStringLiteral(".part"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    const QByteArray file = QFile::encodeName(path);
    QCOMPARE(::rename(QFile::encodeName(f.fileName()).constData(), file.constData()), 0);
    source.Own(path);
    const time_t t = time(nullptr) - 500;
    utimbuf times{t, t};
    QCOMPARE(::utime(file.constData(), &times), 0);
}
} // namespace

class TestReplacedSource : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ForceFolder(BaseFolder());
        RemoteSettings().ConnectTimeoutMs = 60000;
        RemoteSettings().IdleTimeoutMs = 60000;
        SetTransferSettleMs(0);
    }

    // Beside an older and a newer good file in one transfer, the partner
    // acts on m2.hl7 at one moment; a second transfer follows.
    void racesAroundTheRead_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("race");
        QTest::addColumn<QString>("line"); // the first transfer's line about m2.hl7
        QTest::addColumn<bool>("pass");    // the first look taken ahead, as a polling pass does
        const QString stillWritten = QStringLiteral("m2.hl7 is left for the next transfer: it is still being written.");
        for (const bool pass : {false, true}) {
            for (const char *kind : {"Folder", "FTP", "FTP LIST", "SFTP"}) {
                const QString m = QString::fromLatin1(kind);
                const QByteArray tag = QByteArray(kind) + (pass ? ", in a pass" : "");
                const char *mode = tag.constData();
                // LIST-only FTP tells the change after the read; the others see it
                // first (on the open file, or by an MLST in the read's request).
                const QString changedAtRead = m == QLatin1String("FTP LIST")
                                                  ? QStringLiteral("m2.hl7 is left for the next transfer: it changed while it was read.")
                                                  : QStringLiteral("m2.hl7 is left for the next transfer: it changed after it was listed.");
                QTest::addRow("%s, upload in pieces across the settle", mode) << m << QStringLiteral("piece at settle") << stillWritten << pass;
                QTest::addRow("%s, upload in pieces before the read", mode) << m << QStringLiteral("piece at read") << changedAtRead << pass;
                QTest::addRow("%s, renamed over before the read", mode)
                    << m << QStringLiteral("rename at read")
                    << (m == QLatin1String("Folder")
                            ? QStringLiteral("m2.hl7 is left for the next transfer: another file took its name.")
                            : changedAtRead)
                    << pass;
                QTest::addRow("%s, withdrawn across the settle", mode) << m << QStringLiteral("withdraw at settle")
                                                                     << QStringLiteral("m2.hl7 is no longer there.") << pass;
                QTest::addRow("%s, withdrawn before the read", mode) << m << QStringLiteral("withdraw at read")
                                                                   << QStringLiteral("m2.hl7 is no longer there.") << pass;
            }
        }
    }
    void racesAroundTheRead()
    {
        QFETCH(QString, mode);
        QFETCH(QString, race);
        QFETCH(QString, line);
        QFETCH(bool, pass);
        PartnerSource source(mode);
        QVERIFY(source.Ready());
        const std::unique_ptr<LinkDb> owned = partnerDb(source);
        LinkDb &db = *owned;
        const QString path = source.WriteIncoming(3)[1];
        const QByteArray whole = Message(QStringLiteral("2"));
        const QByteArray replacement = Message(QStringLiteral("7"));
        QCOMPARE(replacement.size(), whole.size());
        auto write = [&](const QString &target, const QByteArray &bytes, QIODevice::OpenMode how) {
            QFile f(target);
            QVERIFY(f.open(how));
            QCOMPARE(f.write(bytes), bytes.size());
            f.close();
            source.Own(target);
        };
        // The upload has begun: the first part is there.
        const qsizetype cut = whole.size() / 3;
        if (race.startsWith(QLatin1String("piece")))
            write(path, whole.first(cut), QIODevice::WriteOnly | QIODevice::Truncate);

        // Every transport takes its second look after the (test's) wait.
        SetTransferSettleMs(60000);
        bool acted = false;
        auto act = [&] {
            QVERIFY(!acted);
            acted = true;
            if (race.startsWith(QLatin1String("piece"))) {
                write(path, whole.sliced(cut, cut), QIODevice::Append);
            } else if (race.startsWith(QLatin1String("rename"))) {
                putAgain(source, path, replacement);
            } else {
                QVERIFY(QFile::remove(path));
            }
        };
        bool firstPass = true;
        SetTransferSettleWait([&](qint64) {
            if (firstPass && race.endsWith(QLatin1String("at settle")))
                act();
        });
        int reads = 0;
        OnReach hook([&](const QByteArray &point) {
            if (point == "reading" && firstPass && ++reads == 2 && race.endsWith(QLatin1String("at read")))
                act();
        });

        const bool ok = pass ? PassTransfer(db.dm->tblPartner) : TransferPartnerMessages(db.dm->tblPartner, nullptr, false);
        const QString log = db.TransmitLog();
        QVERIFY2(ok, qPrintable(log));
        QVERIFY(acted);
        QVERIFY2(log.split(QStringLiteral("\r\n")).contains(line), qPrintable(log));
        QStringList names;
        for (const Row &r : db.Incoming()) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            names << r.FileName;
        }
        QCOMPARE(names, (QStringList{QStringLiteral("m1.hl7"), QStringLiteral("m3.hl7")}));

        // The partner's upload ends; the next transfer takes what is there.
        firstPass = false;
        if (race.startsWith(QLatin1String("piece")))
            write(path, whole.sliced(2 * cut), QIODevice::Append);
        QVERIFY2(TransferPartnerMessages(db.dm->tblPartner, nullptr, false), qPrintable(db.TransmitLog()));
        SetTransferSettleWait({});
        SetTransferSettleMs(0);

        QMultiMap<QString, QByteArray> stored;
        for (const Row &r : db.Incoming()) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            stored.insert(r.FileName, r.Message);
        }
        QCOMPARE(stored.values(QStringLiteral("m1.hl7")), QList<QByteArray>{Message(QStringLiteral("1"))});
        QCOMPARE(stored.values(QStringLiteral("m3.hl7")), QList<QByteArray>{Message(QStringLiteral("3"))});
        QList<QByteArray> m2;
        if (race.startsWith(QLatin1String("piece")))
            m2 = {whole};
        else if (race.startsWith(QLatin1String("rename")))
            m2 = {replacement};
        QCOMPARE(stored.values(QStringLiteral("m2.hl7")), m2);
        QCOMPARE(QDir(source.In()).entryList(QDir::Files), QStringList());
    }

    // A file still empty (a server that buffers an upload shows it so until
    // the upload ends) is left with a line and never deleted; once it holds
    // its bytes it is stored whole, once.
    void emptyFileWaitsForItsBytes_data()
    {
        QTest::addColumn<QString>("mode");
        for (const char *mode : {"Folder", "FTP", "FTP LIST", "SFTP"})
            QTest::newRow(mode) << QString::fromLatin1(mode);
    }
    void emptyFileWaitsForItsBytes()
    {
        QFETCH(QString, mode);
        PartnerSource source(mode);
        QVERIFY(source.Ready());
        const std::unique_ptr<LinkDb> owned = partnerDb(source);
        LinkDb &db = *owned;
        const QString path = source.WriteIncoming(3)[1];
        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
        empty.close();
        source.Own(path);

        QVERIFY2(TransferPartnerMessages(db.dm->tblPartner, nullptr, false), qPrintable(db.TransmitLog()));
        const QStringList lines = db.TransmitLog().split(QStringLiteral("\r\n"));
        QCOMPARE(lines.count(QStringLiteral("m2.hl7 is left for the next transfer: it is empty.")), 1);
        QCOMPARE(db.Incoming().size(), 2);
        QCOMPARE(QDir(source.In()).entryList(QDir::Files), QStringList{QStringLiteral("m2.hl7")});

        putAgain(source, path, Message(QStringLiteral("2")));
        QVERIFY2(TransferPartnerMessages(db.dm->tblPartner, nullptr, false), qPrintable(db.TransmitLog()));
        QStringList names;
        for (const Row &r : db.Incoming()) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            QCOMPARE(r.Message, Message(r.FileName.mid(1, 1)));
            names << r.FileName;
        }
        QCOMPARE(names, (QStringList{QStringLiteral("m1.hl7"), QStringLiteral("m3.hl7"), QStringLiteral("m2.hl7")}));
        QCOMPARE(QDir(source.In()).entryList(QDir::Files), QStringList());
    }

    void replacedBeforeItsDelete_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("how");
        for (const char *mode : {"Folder", "FTP", "SFTP"})
            for (const char *how : {"put again", "rewritten in place"})
                QTest::addRow("%s, %s", mode, how) << QString::fromLatin1(mode) << QString::fromLatin1(how);
    }
    void replacedBeforeItsDelete()
    {
        QFETCH(QString, mode);
        QFETCH(QString, how);
        PartnerSource source(mode);
        QVERIFY(source.Ready());
        const std::unique_ptr<LinkDb> owned = partnerDb(source);
        LinkDb &db = *owned;
        const QString path = source.WriteIncoming(3).first();
        const QByteArray file = QFile::encodeName(path);
        // Same size as the first version: only its time tells it apart.
        const QByteArray second = Message(QStringLiteral("9"));
        QCOMPARE(second.size(), Message(QStringLiteral("1")).size());

        bool replaced = false;
        OnReach hook([&](const QByteArray &point) {
            if (point != "stored" || replaced)
                return;
            replaced = true;
            if (how == QLatin1String("put again")) {
                putAgain(source, path, second);
                return;
            }
            const int fd = ::open(file.constData(), O_WRONLY);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, second.constData(), size_t(second.size())), ssize_t(second.size()));
            ::close(fd);
            source.Own(path);
            const time_t t = time(nullptr) - 500;
            utimbuf times{t, t};
            QCOMPARE(::utime(file.constData(), &times), 0);
        });

        QVERIFY2(TransferPartnerMessages(db.dm->tblPartner, nullptr, false), qPrintable(db.TransmitLog()));
        QVERIFY(replaced);
        QVERIFY2(db.TransmitLog().contains(QStringLiteral("m1.hl7 changed after it was read")), qPrintable(db.TransmitLog()));
        QCOMPARE(QDir(source.In()).entryList(QDir::Files), QStringList{QStringLiteral("m1.hl7")});
        QVERIFY2(TransferPartnerMessages(db.dm->tblPartner, nullptr, false), qPrintable(db.TransmitLog()));

        QMultiMap<QString, QByteArray> stored;
        for (const Row &r : db.Incoming()) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            stored.insert(r.FileName, r.Message);
        }
        QCOMPARE(stored.values(QStringLiteral("m1.hl7")), (QList<QByteArray>{second, Message(QStringLiteral("1"))}));
        QCOMPARE(stored.size(), 4);
        QCOMPARE(QDir(source.In()).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestReplacedSource)
#include "tst_replacedsource.moc"
