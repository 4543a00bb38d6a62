// The test-transfer window: its layout, the job started by its timer, and a
// window closed before the job ran.

#include "LinkDataFixture.h"
#include "ModalHelper.h"

#include "app/TransferWindow.h"
#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestTransferWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TDataServicesHL7> m_dm;
    QTemporaryDir m_tmp;

    QStringList logEntries(QString *transmitLog)
    {
        QSqlQuery q = m_dm->HL7Database().Run(QStringLiteral("SELECT \"Description\", \"Transmit Log\" FROM ActivityLog ORDER BY \"Number\""));
        QStringList out;
        while (q.next()) {
            out << q.value(0).toString();
            *transmitLog = q.value(1).toString();
        }
        return out;
    }

    // Presses Close once the window is up and, when waitFor is given, its log
    // shows it; while the watch lives.
    [[nodiscard]] static ModalWatch closeWhen(const QString &waitFor,
                                              std::source_location where = std::source_location::current())
    {
        return ModalWatch([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); },
                          [waitFor](QWidget *modal) {
                              auto *w = qobject_cast<TformTransferHL7Message *>(modal);
                              return w && (waitFor.isEmpty() || !w->lbLog->findItems(waitFor, Qt::MatchExactly).isEmpty());
                          },
                          where);
    }

private slots:
    void init()
    {
        m_dm = OpenLinkData(DataFolder() + u'/' + QString::fromLatin1(QTest::currentTestFunction()));
        QDir(m_tmp.path()).mkpath(QStringLiteral("in"));
        QDir(m_tmp.path()).mkpath(QStringLiteral("out"));
        TTable &p = m_dm->tblPartner;
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("LAB"));
        p.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Lab"));
        p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(QStringLiteral("Folder"));
        p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(m_tmp.path() + QStringLiteral("/out"));
        p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(m_tmp.path() + QStringLiteral("/in"));
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes("definition");
        p.Post();
        p.FindKey({QStringLiteral("LAB")});
    }
    void cleanup() { m_dm.reset(); }

    void layout()
    {
        TformTransferHL7Message w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Transfer File"));
        QCOMPARE(w.size(), QSize(449, 407));
        QCOMPARE(w.labProgress->pos(), QPoint(22, 5));
        QCOMPARE(w.ProgressBar->geometry(), QRect(22, 20, 405, 16));
        QCOMPARE(w.btnClose->text(), QStringLiteral("Close"));
        QVERIFY(w.btnClose->isDefault());
        QVERIFY(w.btnClose->isHidden());
        QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(w.TimerStart.interval(), 1000);
    }

    void testTransferRunsInTheWindow()
    {
        TTransferWindows windows;
        TformTransferHL7Message::SetStartInterval(10);
        const ModalWatch watch = closeWhen(QStringLiteral("    Test Complete."));
        QVERIFY(TransferPartnerMessages(m_dm->tblPartner, nullptr, true));
        QString log;
        QCOMPARE(logEntries(&log), (QStringList{QStringLiteral("    Messages Exported: 0"),
                                               QStringLiteral("    Messages Imported: 0"),
                                               QStringLiteral("    Test Complete.")}));
        QCOMPARE(log, QStringLiteral("Test Starting...\r\n    Test Complete.\r\n"));
        QVERIFY(!QApplication::overrideCursor());
    }

    void closedBeforeTheJobRuns()
    {
        TTransferWindows windows;
        TformTransferHL7Message::SetStartInterval(60000);
        const ModalWatch watch = closeWhen(QString());
        QVERIFY(!TransferPartnerMessages(m_dm->tblPartner, nullptr, true));
        QString log = QStringLiteral("unset");
        QCOMPARE(logEntries(&log), QStringList{QString()});
        QCOMPARE(log, QString());
    }
};

QTEST_MAIN(TestTransferWindow)
#include "tst_transferwindow.moc"
