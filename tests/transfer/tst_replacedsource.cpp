// A partner that puts a file again under a name already read, or rewrites it
// in place, between the read and the delete: over each transport the file
// that was read is stored, the new one is left and stored by the next
// transfer, each once. The job's fail point makes the moment exact.

#include "partner_source.h"

#include "transfer/FolderTransport.h"
#include "transfer/RemoteTransports.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

using namespace transfertest;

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
        LinkDb db(QString::fromLatin1(QTest::currentDataTag()).replace(u',', u'_').replace(u' ', u'_'));
        source.AddPartner(db);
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
                QFile f(path + QStringLiteral(".part"));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(second);
                f.close();
                QCOMPARE(::rename(QFile::encodeName(f.fileName()).constData(), file.constData()), 0);
            } else {
                const int fd = ::open(file.constData(), O_WRONLY);
                QVERIFY(fd >= 0);
                QCOMPARE(::write(fd, second.constData(), size_t(second.size())), ssize_t(second.size()));
                ::close(fd);
            }
            source.Own(path);
            // Written a while ago as the servers see it, and later than the first.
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
