// The text viewer and the transmission-log viewer: lines shown unwrapped,
// saved as rich text where the user chooses, printed through the printer
// seam into a PDF that poppler reads back.

#include "AppFixture.h"
#include "ModalHelper.h"

#include "app/FileDialogs.h"
#include "app/TextViewer.h"
#include "app/ViewLog.h"
#include "app/ProgramDialogs.h"
#include "app/ViewerRules.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

namespace {
// One call to the save dialog, as recorded by FakeSaveDialog.
struct SaveRequest {
    QString title, proposedPath, filter, suffix;
};

// Registered as the file dialogs while it lives; each save request is recorded and answered with
// answer, where an empty answer stands for a cancelled dialog.
class FakeSaveDialog : public IFileDialogs {
public:
    FakeSaveDialog() { SetFileDialogs(this); }
    ~FakeSaveDialog() override { SetFileDialogs(nullptr); }
    QString answer;
    QList<SaveRequest> asked;
    QString ChooseFolder(QWidget *, const QString &, const QString &) override { return QString(); }
    QString ChooseSaveFile(QWidget *, const QString &title, const QString &proposedPath, const QString &filter,
                           const QString &defaultSuffix) override
    {
        asked << SaveRequest{title, proposedPath, filter, defaultSuffix};
        return answer;
    }
};

// Registered as the report printer while it lives; SelectPrinter shows nothing, sends output to a
// PDF at path and reports the printer chosen.
class PdfPrinter : public IReportPrinter {
public:
    PdfPrinter() { SetReportPrinter(this); }
    ~PdfPrinter() override { SetReportPrinter(nullptr); }
    QString path;
    bool SelectPrinter(QPrinter &printer, QWidget *) override
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return true;
    }
};

// A timeout after 30 s or a nonzero exit only logs a warning, so callers get whatever output there
// was.
QString Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qWarning() << program << "failed" << p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Takes the trimmed value after "key:" on its own line of pdfinfo's output, or empty if missing.
// The key enters the pattern unescaped.
QString PdfInfo(const QString &pdf, const QString &key)
{
    const QRegularExpression re(QStringLiteral("^") + key + QStringLiteral(":\\s*(.*)$"),
                                QRegularExpression::MultilineOption);
    return re.match(Run(QStringLiteral("pdfinfo"), {pdf})).captured(1).trimmed();
}

// Left edge, in points, of the first word on the first page.
double FirstWordLeft(const QString &pdf)
{
    // pdftotext -bbox writes each word with its box; the first xMin match is the first word's left
    // edge, and -1 means no word was found.
    const QString html = Run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    const auto m = QRegularExpression(QStringLiteral("<word xMin=\"([0-9.]+)\"")).match(html);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}
} // namespace

// The base class sets up and tears down the scene around each test; tmp lives as long as the test
// object, so files persist across tests.
class TestTextViewer : public AppTestBase {
    Q_OBJECT

    QTemporaryDir tmp;
    // The first line is long enough to wrap in a usual window, which linesShowUnwrapped relies on.
    const QStringList three{QStringLiteral("Warning 1: PID-5 was cut to 30 characters, and this line is long enough "
                                           "to need a second row when wrapped in a window of usual width"),
                            QStringLiteral("Warning 2: PV1-3 unknown"), QStringLiteral("Warning 3: done")};


private slots:
    void init() { SetUpScene(); }
    void cleanup() { TearDownScene(); }

    void linesShowUnwrapped()
    {
        TformViewer w;
        // The third argument false keeps lines unwrapped in a read-only box.
        QVERIFY(w.Load(three, QString(), false, false));
        auto *box = Child<QTextEdit>(w, "RichEdit1");
        QCOMPARE(box->lineWrapMode(), QTextEdit::NoWrap);
        QVERIFY(box->isReadOnly());
        w.resize(400, 300);
        w.show();
        // Waiting for exposure lets layout run, so line counts reflect the 400-pixel width.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // One row per line: the long line does not wrap.
        QTextBlock block = box->document()->firstBlock();
        QCOMPARE(box->document()->blockCount(), 3);
        for (; block.isValid(); block = block.next())
            QCOMPARE(block.layout()->lineCount(), 1);
        QCOMPARE(w.windowTitle(), QStringLiteral("Viewer"));
        QVERIFY(Child<QPushButton>(w, "btnClose")->isDefault());
        Shot(w, QStringLiteral("textviewer-lines"));

        TformViewer wrapped;
        wrapped.Load(three, QString(), true, false);
        // With the third argument true the box wraps at the widget width.
        QCOMPARE(Child<QTextEdit>(wrapped, "RichEdit1")->lineWrapMode(), QTextEdit::WidgetWidth);
    }

    void nothingToView()
    {
        // No modal window may appear; an empty list gives only the information box.
        const ModalWatch noWindow = ModalWatch::None();
        ShowTextViewer({}, QStringLiteral("Report"), false, false);
        QCOMPARE(prompt->information, QStringList{QStringLiteral("There is nothing to view.")});
    }

    void saveThenPrintCarriesTheName()
    {
        // The desktop comes from the user's folders file.
        const QString desktop = tmp.path() + QStringLiteral("/Desktop");
        QDir().mkpath(desktop);
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DESKTOP_DIR=\"" + desktop.toUtf8() + "\"\n");
        dirs.close();

        FakeSaveDialog save;
        save.answer = desktop + QStringLiteral("/Saved Report.rtf");
        PdfPrinter printer;
        printer.path = tmp.path() + QStringLiteral("/out.pdf");
        TformViewer w;
        w.Load(three, QString(), false, false);
        Child<QPushButton>(w, "btnSaveToFile")->click();
        QCOMPARE(save.asked.size(), 1);
        const SaveRequest &r = save.asked[0];
        QCOMPARE(r.title, QStringLiteral("Save to File"));
        QCOMPARE(r.filter, QStringLiteral("RTL File (*.rtf)"));
        QCOMPARE(r.suffix, QStringLiteral("rtf"));
        QCOMPARE(r.proposedPath, desktop + QStringLiteral("/Saved Report.rtf"));
        QFile saved(save.answer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file holds exactly RtfFromLines of the lines, as Latin-1 bytes.
        QCOMPARE(saved.readAll(), RtfFromLines(three).toLatin1());

        Child<QPushButton>(w, "btnPrint")->click();
        QVERIFY(prompt->errors.isEmpty());
        // Printing after the save titles the PDF with the saved file's name.
        QCOMPARE(PdfInfo(printer.path, QStringLiteral("Title")), QStringLiteral("Saved Report.rtf"));
        const QString text = Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), printer.path, QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("Warning 2: PV1-3 unknown")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Warning 3: done")));

        // A cancelled dialog writes nothing and keeps the name.
        save.answer.clear();
        QVERIFY(QFile::remove(saved.fileName()));
        Child<QPushButton>(w, "btnSaveToFile")->click();
        QVERIFY(!QFile::exists(saved.fileName()));
        QCOMPARE(w.FFileName, QStringLiteral("Saved Report.rtf"));
    }

    void landscapePrintsWideWithoutMargins_data()
    {
        QTest::addColumn<bool>("landscape");
        QTest::newRow("portrait") << false;
        QTest::newRow("landscape") << true;
    }
    void landscapePrintsWideWithoutMargins()
    {
        QFETCH(bool, landscape);
        PdfPrinter printer;
        printer.path = tmp.path() + QStringLiteral("/page.pdf");
        TformViewer w;
        w.Load(three, QStringLiteral("Report"), false, landscape);
        Child<QPushButton>(w, "btnPrint")->click();
        QVERIFY(prompt->errors.isEmpty());
        const auto size = QRegularExpression(QStringLiteral("([0-9.]+) x ([0-9.]+)"))
                              .match(PdfInfo(printer.path, QStringLiteral("Page size")));
        QVERIFY(size.hasMatch());
        // Width exceeds height only in landscape; landscape prints within 5 pt of the left edge,
        // portrait keeps over 10 pt of margin.
        QCOMPARE(size.captured(1).toDouble() > size.captured(2).toDouble(), landscape);
        const double left = FirstWordLeft(printer.path);
        QVERIFY2(landscape ? (left >= 0 && left < 5) : left > 10, qPrintable(QString::number(left)));
    }

    void failuresKeepTheViewerOpen_data()
    {
        QTest::addColumn<bool>("print");
        QTest::addColumn<QString>("target");
        QTest::newRow("save into a missing folder") << false << QStringLiteral("/missing-folder/x.rtf");
        QTest::newRow("save over a folder") << false << QStringLiteral("TMP");
        QTest::newRow("print into a missing folder") << true << QStringLiteral("/missing-folder/x.pdf");
    }
    void failuresKeepTheViewerOpen()
    {
        QFETCH(bool, print);
        QFETCH(QString, target);
        // "TMP" becomes the temporary folder, so the save targets an existing directory.
        if (target == QLatin1String("TMP"))
            target = tmp.path();
        FakeSaveDialog save;
        save.answer = target;
        PdfPrinter printer;
        printer.path = target;
        TformViewer w;
        w.Load(three, QString(), false, false);
        w.show();
        Child<QPushButton>(w, print ? "btnPrint" : "btnSaveToFile")->click();
        // Each failure shows one error box, save errors name the target path, and the viewer stays
        // visible.
        QCOMPARE(prompt->errors.size(), 1);
        if (!print)
            QVERIFY2(prompt->errors[0].contains(target), qPrintable(prompt->errors[0]));
        QVERIFY(w.isVisible());
    }

    void specialFolderPath_data()
    {
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("path");
        QTest::newRow("slash added") << QStringLiteral("/home/u/Desktop") << QStringLiteral("/home/u/Desktop/");
        QTest::newRow("no second slash") << QStringLiteral("/x/") << QStringLiteral("/x/");
        QTest::newRow("unresolved stays empty") << QString() << QString();
    }
    void specialFolderPath()
    {
        QFETCH(QString, resolved);
        QFETCH(QString, path);
        // A resolved folder gains one trailing slash if it lacks one; an empty one stays empty.
        QCOMPARE(GetSpecialFolderPath(resolved), path);
    }

    void transmissionLog_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QStringList();
        QTest::newRow("lines") << QStringList{QStringLiteral("Connecting to 127.0.0.1"), QString(),
                                              QStringLiteral("    Messages Downloaded: 2")};
    }
    void transmissionLog()
    {
        QFETCH(QStringList, lines);
        QStringList seen;
        // Checks the modal log window's title and read-only memo, copies its lines and closes it
        // so ShowTransmissionLog returns.
        const ModalWatch watch([&](QWidget *modal) {
            QCOMPARE(modal->windowTitle(), QStringLiteral("View Transmission Log"));
            auto *memo = modal->findChild<QPlainTextEdit *>(QStringLiteral("memoLog"));
            QVERIFY(memo->isReadOnly());
            seen = static_cast<TformViewLog *>(modal)->Lines();
            Shot(*modal, QStringLiteral("viewlog-") + QString::number(lines.size()));
            modal->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
        });
        TProgramDialogs().ShowTransmissionLog(lines);
        QVERIFY(watch.Seen());
        // The window held exactly the lines given, the blank line included.
        QCOMPARE(seen, lines);
    }
};

QTEST_MAIN(TestTextViewer)
#include "tst_textviewer.moc"
