// A polling pass takes every partner's first look before the first
// transfer: however many partners have files at rest, the pass waits for
// them to settle once; each partner's lines stay its own, a file that came
// after the first look waits for the next pass, and a server the first look
// could not reach is not waited for twice.

#include "transfer_fixture.h"

#include "FreePort.h"
#include "app/PollingPass.h"
#include "transfer/RemoteTransports.h"

#include <QtTest>

using namespace transfertest;

namespace {
// The pass's transfers as the program runs them; no import.
class TransferOnly : public IPassJobs {
public:
    void Look(TTable &partner) override
    {
        TakeFirstLook(partner);
        if (afterLook)
            afterLook(partner.FieldByName(QStringLiteral("Code")).AsString());
    }
    bool Transfer(TTable &partner, ITransferProgress *panel) override
    {
        return TransferPartnerMessages(partner, panel, false);
    }
    bool Process(TTable &, IImportProgress *) override { return true; }
    std::function<void(const QString &code)> afterLook;
};
} // namespace

class TestPassLooks : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<LinkDb> m_db;
    QVector<qint64> m_waits;

    QString folder(const QString &code, const char *which) const
    {
        return m_root->path() + u'/' + code + u'/' + QLatin1String(which);
    }
    void addFolderPartner(const QString &code, int files)
    {
        QVERIFY(QDir().mkpath(folder(code, "in")));
        QVERIFY(QDir().mkpath(folder(code, "out")));
        m_db->AddPartner(code, QStringLiteral("Folder"), folder(code, "out"), folder(code, "in"));
        WriteIncoming(folder(code, "in"), files);
    }
    // The transfer log of the pass's last transfer that ended so.
    QString transferLog(const QString &end = QStringLiteral("    Transfer Complete."))
    {
        TQuery q(m_db->dm->HL7Database(), QStringLiteral("SELECT \"Transmit Log\" FROM ActivityLog WHERE "
                                                        "\"Description\" = '%1' ORDER BY \"Number\" DESC")
                                              .arg(end));
        q.Open();
        return q.Eof() ? QString() : q.FieldByName(QStringLiteral("Transmit Log")).AsString();
    }
    QStringList storedNames(const QString &code)
    {
        QStringList names;
        for (const Row &r : m_db->Incoming())
            if (r.PartnerCode == code)
                names << r.FileName;
        return names;
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<LinkDb>(QString::fromLatin1(QTest::currentTestFunction()));
        m_waits.clear();
        // Time passes for the settle rule only in this wait: waits are counted, not timed.
        SetTransferSettleMs(2000);
        SetTransferSettleWait([this](qint64 ms) { m_waits << ms; });
    }
    void cleanup()
    {
        SetTransferSettleWait({});
        SetTransferSettleMs(0);
        m_db.reset();
        m_root.reset();
    }

    void oneWaitWhateverThePartners_data()
    {
        QTest::addColumn<int>("partners");
        QTest::newRow("1 partner") << 1;
        QTest::newRow("5 partners") << 5;
    }
    void oneWaitWhateverThePartners()
    {
        QFETCH(int, partners);
        QStringList codes;
        for (int p = 1; p <= partners; ++p) {
            codes << QStringLiteral("P%1").arg(p);
            addFolderPartner(codes.last(), 2);
        }
        // A partner without files costs no wait either.
        addFolderPartner(QStringLiteral("QUIET"), 0);
        TransferOnly jobs;
        RunPollingPass(*m_db->dm, jobs, nullptr, nullptr);
        QCOMPARE(m_waits, QVector<qint64>{2000});
        for (const QString &code : codes) {
            QCOMPARE(storedNames(code), (QStringList{QStringLiteral("m1.hl7"), QStringLiteral("m2.hl7")}));
            QCOMPARE(QDir(folder(code, "in")).entryList(QDir::Files), QStringList());
        }
        // The activity log of the pass, partner by partner, as ever.
        QStringList expected;
        for (const QString &code : codes + QStringList{QStringLiteral("QUIET")})
            expected << QStringLiteral("-Transfer messages for %1 Lab -----").arg(code)
                     << QStringLiteral("    Messages Exported: 0")
                     << QStringLiteral("    Messages Imported: %1").arg(code == QLatin1String("QUIET") ? 0 : 2)
                     << QStringLiteral("    Transfer Complete.");
        for (const QString &code : codes + QStringList{QStringLiteral("QUIET")})
            expected << QStringLiteral(" Processing messages for %1 Lab").arg(code);
        QCOMPARE(m_db->LogEntries(), expected);

        // Nothing left: the next pass waits for nothing.
        m_waits.clear();
        RunPollingPass(*m_db->dm, jobs, nullptr, nullptr);
        QCOMPARE(m_waits, QVector<qint64>());
    }

    // Between the first look and the transfer the partner changes its
    // folder: a new file waits for the next pass, a file still being written
    // waits, a withdrawn one is named; the others are stored.
    void changesAfterTheFirstLook()
    {
        addFolderPartner(QStringLiteral("LAB"), 3);
        const QString in = folder(QStringLiteral("LAB"), "in");
        TransferOnly jobs;
        jobs.afterLook = [&](const QString &) {
            QFile grown(in + QStringLiteral("/m2.hl7"));
            QVERIFY(grown.open(QIODevice::Append));
            grown.write("more\r");
            grown.close();
            QVERIFY(QFile::remove(in + QStringLiteral("/m3.hl7")));
            QFile fresh(in + QStringLiteral("/m4.hl7"));
            QVERIFY(fresh.open(QIODevice::WriteOnly));
            fresh.write(Message(QStringLiteral("4")));
        };
        RunPollingPass(*m_db->dm, jobs, nullptr, nullptr);
        const QString log = transferLog();
        for (const char *expected : {"m2.hl7 is left for the next transfer: it is still being written.",
                                     "m3.hl7 is no longer there.",
                                     "m4.hl7 is left for the next transfer: it came after this pass's first look."})
            QVERIFY2(log.contains(QLatin1String(expected)), qPrintable(log));
        QCOMPARE(storedNames(QStringLiteral("LAB")), QStringList{QStringLiteral("m1.hl7")});

        jobs.afterLook = {};
        RunPollingPass(*m_db->dm, jobs, nullptr, nullptr);
        QCOMPARE(storedNames(QStringLiteral("LAB")),
                 (QStringList{QStringLiteral("m1.hl7"), QStringLiteral("m2.hl7"), QStringLiteral("m4.hl7")}));
        QCOMPARE(QDir(in).entryList(QDir::Files), QStringList());
    }

    // A server the first look cannot reach fails that partner's transfer
    // with its own words, once; the partner after it is collected.
    void unreachableServerFailsItsPartnerOnce()
    {
        const ClosedLoopbackPort closed;
        m_db->AddPartner(QStringLiteral("DOWN"), QStringLiteral("FTP"), QStringLiteral("/out"), QStringLiteral("/in"));
        m_db->SetPartnerText(QStringLiteral("FTP URL"), QStringLiteral("127.0.0.1"));
        m_db->SetPartnerText(QStringLiteral("FTP Port"), QString::number(closed.port()));
        addFolderPartner(QStringLiteral("UP"), 1);
        TransferOnly jobs;
        RunPollingPass(*m_db->dm, jobs, nullptr, nullptr);
        const QString downLog = transferLog(QStringLiteral("    Transfer has failed!"));
        const QString failure = QStringLiteral("The connection to 127.0.0.1 (port %1) failed: ").arg(closed.port());
        QCOMPARE(downLog.count(failure), 1);
        QVERIFY2(downLog.startsWith(QStringLiteral("Transfer Starting...")), qPrintable(downLog));
        QCOMPARE(storedNames(QStringLiteral("UP")), QStringList{QStringLiteral("m1.hl7")});
    }
};

QTEST_GUILESS_MAIN(TestPassLooks)
#include "tst_passlooks.moc"
