// The test-transfer window: its layout, the job started by its timer, and a
// window closed before the job ran.

#include "LinkDataFixture.h"
#include "ModalHelper.h"

#include "app/ElidedLabel.h"
#include "app/TransferWindow.h"
#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cstdio>
#include <optional>
#include <unistd.h>

// Each test opens its own link database with one partner, LAB, that moves files between folders
// under m_tmp. The window tests then drive TformTransferHL7Message directly or through
// TransferPartnerMessages.
class TestTransferWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TDataServicesHL7> m_dm;
    // One temporary folder for the whole test object. Its in and out folders are made again in
    // each init, where mkpath does nothing if they already exist.
    QTemporaryDir m_tmp;

    // Returns every ActivityLog description in "Number" order. transmitLog receives the Transmit
    // Log of the last row and stays untouched when there are no rows, so it must not be null.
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
        // The window is closed with Esc. The watch acts only on a modal transfer window and, when
        // waitFor is not empty, only once a log item equals waitFor exactly.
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
        // Each test function gets its own data folder, named after the function.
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
        // Leaves the partner table on LAB, the row that the tests pass to TransferPartnerMessages.
        p.FindKey({QStringLiteral("LAB")});
    }
    void cleanup() { m_dm.reset(); }

    void layout()
    {
        TformTransferHL7Message w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Transfer File"));
        QCOMPARE(w.Caption->text(), QStringLiteral("Transfer File"));
        QCOMPARE(w.ClientArea->size(), QSize(449, 407));
        QCOMPARE(w.labProgress->pos(), QPoint(22, 5));
        QCOMPARE(w.ProgressBar->geometry(), QRect(22, 20, 405, 16));
        QCOMPARE(w.btnClose->text(), QStringLiteral("Close"));
        QVERIFY(w.btnClose->isDefault());
        // Close starts hidden and is shown later by the window itself.
        QVERIFY(w.btnClose->isHidden());
        QVERIFY(!(w.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // The window manager's close request is refused; Esc closes.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // close() returns false because the close request was refused, and the window stays
        // visible.
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        // The start timer's interval is 1000 ms unless SetStartInterval changes it, as the later
        // tests do.
        QCOMPARE(w.TimerStart.interval(), 1000);
    }

    // Under a real window manager (openbox on a private X server, which keeps
    // close and minimise on every title bar it draws) the window gets no title
    // bar from it, so no buttons: the frame extents the manager reports are
    // read with xprop from a child process that shows the window there.
    void noBorderIconsUnderAWindowManager()
    {
        // The test is skipped when any of the three tools is missing.
        for (const char *tool : {"Xvfb", "openbox", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        QProcess xvfb;
        // -displayfd 1 makes Xvfb choose a free display and write its number to standard output,
        // so the test never guesses a display number.
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("800x600x24")});
        QVERIFY(xvfb.waitForStarted());
        QByteArray number;
        // Reads until a full line arrives, or until no output comes for 60 s.
        while (!number.endsWith('\n') && xvfb.waitForReadyRead(60000))
            number += xvfb.readAllStandardOutput();
        bool isNumber = false;
        number.trimmed().toInt(&isNumber);
        QVERIFY2(isNumber, qPrintable(QString::fromLocal8Bit(number + xvfb.readAllStandardError())));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(number.trimmed()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // libxkbcommon-x11 reads keymap names past their end by strndup's
        // size, which the strict string check reports; X's leaks are not ours.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("strict_string_checks=0:detect_leaks=0"));
        // Runs xprop on the private display and returns what it prints on standard output.
        auto xprop = [&](const QStringList &args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("xprop"), args);
            p.waitForFinished(30000);
            return QString::fromLocal8Bit(p.readAllStandardOutput());
        };
        // Waits, polling, until xprop's answer holds what.
        auto waitFor = [&](const QStringList &args, const QString &what) {
            QElapsedTimer waited;
            waited.start();
            QString answer = xprop(args);
            // Asks again every 50 ms for up to 60 s. On timeout it returns the last answer, and
            // the checks after stop.reset() report it.
            while (!answer.contains(what) && waited.elapsed() < 60000) {
                QTest::qWait(50);
                answer = xprop(args);
            }
            return answer;
        };
        QProcess wm, shown;
        // Nothing stays running, whatever the outcome.
        auto stopAll = [&] {
            // Closing its input gives the child end of file on standard input, which ends its show
            // mode cleanly. It is killed only if it does not exit in 30 s.
            shown.closeWriteChannel();
            if (!shown.waitForFinished(30000))
                shown.kill();
            for (QProcess *p : {&wm, &xvfb}) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
            }
            for (QProcess *p : {&shown, &wm, &xvfb})
                p->waitForFinished(10000);
        };
        // A guard held in an optional. A failed QVERIFY still stops every process on the way out,
        // and stop.reset() can stop them early.
        std::optional<QScopeGuard<decltype(stopAll)>> stop(std::in_place, stopAll);
        wm.setProcessEnvironment(env);
        wm.setProcessChannelMode(QProcess::ForwardedChannels);
        wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(wm.waitForStarted());
        // The window manager puts this property on the root window once it manages the display.
        // Showing the window before that could leave it unframed.
        const QString managing = waitFor({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                                         QStringLiteral("window id"));

        shown.setProcessEnvironment(env);
        shown.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // This same test binary, started in its show mode on the private display.
        shown.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-transfer-window")});
        QVERIFY(shown.waitForReadyRead(60000));
        // The first line the child prints is its window id in hex.
        const QString id = QString::fromLatin1(shown.readLine().trimmed());
        // The manager sets the frame extents once it has framed the window.
        const QString extents = waitFor({QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}, QStringLiteral(" = "));
        const QString title = xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")});
        // Stops all processes before the checks, so a failing check leaves nothing running.
        stop.reset();
        QVERIFY2(managing.contains(QStringLiteral("window id")), qPrintable(managing));
        QVERIFY2(id.startsWith(QStringLiteral("0x")), qPrintable(id));
        QVERIFY2(title.contains(QStringLiteral("\"Transfer File\"")), qPrintable(title));
        // left, right, top, bottom: a title bar would make top the widest.
        const QStringList sides = extents.section(QStringLiteral(" = "), 1).trimmed().split(QStringLiteral(", "));
        QCOMPARE(sides.size(), 4);
        QVERIFY2(sides[2].toInt() <= sides[0].toInt(), qPrintable(extents));
    }

    void testTransferRunsInTheWindow()
    {
        TTransferWindows windows;
        // A 10 ms start interval lets the job start almost as soon as the window shows.
        TformTransferHL7Message::SetStartInterval(10);
        const ModalWatch watch = closeWhen(QStringLiteral("    Test Complete."));
        // Returns only after the watch has closed the modal window. Here the job has finished, and
        // the call returns true.
        QVERIFY(TransferPartnerMessages(m_dm->tblPartner, nullptr, true));
        QString log;
        QCOMPARE(logEntries(&log), (QStringList{QStringLiteral("    Messages Exported: 0"),
                                               QStringLiteral("    Messages Imported: 0"),
                                               QStringLiteral("    Test Complete.")}));
        // The last row's Transmit Log holds the whole test log, each line ending in CRLF.
        QCOMPARE(log, QStringLiteral("Test Starting...\r\n    Test Complete.\r\n"));
        // No busy cursor is left set after the job.
        QVERIFY(!QApplication::overrideCursor());
    }

    // A long line of the test's log (a damaged definition's reason) wraps
    // inside the window: all of it shown, nothing to scroll sideways.
    void longLineWraps()
    {
        TformTransferHL7Message w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString reason = QStringLiteral("The message definition of LAB cannot be read: Attempt to read past "
                                              "end of stream (the definition document is damaged or was enciphered "
                                              "with another key; save the partner again with its definition file)");
        w.AddLogLine(QStringLiteral("Test Starting..."));
        w.AddLogLine(reason);
        w.AddLogLine(QStringLiteral("    Test has failed!"));
        // The progress caption gets the same long text, so the elided-label checks below have a
        // line to cut.
        w.Progress().SetCaption(reason);
        QApplication::processEvents();
        const QRect shown = w.lbLog->visualItemRect(w.lbLog->item(1));
        const QRect room = w.lbLog->viewport()->rect();
        // The height the text needs when wrapped into the item's width minus 6 pixels. The item's
        // shown height must be at least this.
        const QRect needed = w.lbLog->fontMetrics().boundingRect(QRect(0, 0, shown.width() - 6, 10000),
                                                                 Qt::TextWordWrap, reason);
        QVERIFY2(shown.left() >= room.left() && shown.right() <= room.right(), qPrintable(QStringLiteral("%1 in %2").arg(shown.width()).arg(room.width())));
        QVERIFY2(shown.height() >= needed.height(), qPrintable(QStringLiteral("%1 < %2").arg(shown.height()).arg(needed.height())));
        QVERIFY(needed.height() > w.lbLog->fontMetrics().height()); // it did take several lines
        // The line after the long one still fits wholly inside the view.
        QVERIFY(room.contains(w.lbLog->visualItemRect(w.lbLog->item(2))));
        QVERIFY(!w.lbLog->horizontalScrollBar()->isVisible());
        // The caption above is one line, cut visibly, whole on hover.
        QVERIFY(w.labProgress->toolTip() == reason);
        QVERIFY(static_cast<TElidedLabel *>(w.labProgress)->Elided());
        // A picture of the window is saved only when TEVIX_SCREENSHOT_DIR is set.
        if (const QString dir = qEnvironmentVariable("TEVIX_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            w.grab().save(dir + QStringLiteral("/transfer-long-line.png"));
        }
        QTest::keyClick(&w, Qt::Key_Escape);
    }

    void closedBeforeTheJobRuns()
    {
        TTransferWindows windows;
        // A 60 s interval means the watch closes the window long before the job would start.
        TformTransferHL7Message::SetStartInterval(60000);
        // An empty waitFor closes the window as soon as it is up.
        const ModalWatch watch = closeWhen(QString());
        QVERIFY(!TransferPartnerMessages(m_dm->tblPartner, nullptr, true));
        QString log = QStringLiteral("unset");
        // A single ActivityLog row, with a blank description and a blank transmit log. log changes
        // from "unset" to empty, which shows the row was read.
        QCOMPARE(logEntries(&log), QStringList{QString()});
        QCOMPARE(log, QString());
    }
};

// "--show-transfer-window": shows the window on $DISPLAY, prints its X id and
// stays until its input closes.
int main(int argc, char *argv[])
{
    // The show mode that noBorderIconsUnderAWindowManager starts as a child on the private
    // display.
    if (argc == 2 && qstrcmp(argv[1], "--show-transfer-window") == 0) {
        QApplication app(argc, argv);
        TformTransferHL7Message w;
        w.show();
        // Printed with a 0x prefix and flushed at once, since the parent reads this line before it
        // does anything else.
        std::printf("0x%llx\n", static_cast<unsigned long long>(w.winId()));
        std::fflush(stdout);
        // Watches file descriptor 0, the input that the parent closes to end this mode.
        QSocketNotifier done(0, QSocketNotifier::Read);
        QObject::connect(&done, &QSocketNotifier::activated, &app, [&] {
            char c;
            // A byte that is read is simply dropped. End of file or an error ends the program with
            // code 0.
            if (::read(0, &c, 1) <= 0)
                QCoreApplication::exit(0); // quit() would ask the window to close, which it refuses
        });
        return app.exec();
    }
    // With any other arguments, the binary runs the tests.
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TestTransferWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_transferwindow.moc"
