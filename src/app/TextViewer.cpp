/*
 * Shows report lines in a text box, then prints them or saves them as a rich-text file.
 * ShowTextViewer builds the dialog, Load fills the box and keeps the lines, name and orientation,
 * and exec runs it. The buttons then print the box's document or write RTF built from the kept
 * lines. Printing asks a replaceable IReportPrinter for the target, held by a seam whose default
 * is the system default printer, and PrintDocument paints a clone of the document page by page.
 * Each button handler runs inside Guarded.
 */
#include "app/TextViewer.h"

#include "app/ErrorGuard.h"
#include "app/FileDialogs.h"
#include "app/ViewerRules.h"
#include "core/Seam.h"
#include "core/UserPrompt.h"
#include "ui_TextViewer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QScreen>
#include <QTextDocument>

namespace {
// Linux often has no default printer, and Qt then prints nothing without a
// word: the print dialog offers the printers there are, and PDF.
class TDefaultReportPrinter : public IReportPrinter {
public:
    bool SelectPrinter(QPrinter &printer, QWidget *parent) override
    {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        // With a default printer nothing is asked. Only without one does the dialog appear, and
        // its Cancel returns false so nothing is printed.
        if (!info.isNull()) {
            printer.setPrinterName(info.printerName());
            return true;
        }
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    }
};

// Defined before the seam, which holds a reference to it: within one file, static objects are
// built in order.
TDefaultReportPrinter defaultPrinter;
TSeam<IReportPrinter> printerSeam(defaultPrinter);

// Paints the document page by page; false when the printer cannot start.
bool PrintDocument(const QTextDocument &source, QPrinter &printer)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The clone is laid out against the printer, so the box on screen keeps its own wrap, layout
    // and page size.
    std::unique_ptr<QTextDocument> doc(source.clone());
    doc->documentLayout()->setPaintDevice(&printer);
    QTextOption option = doc->defaultTextOption();
    // Long lines with no spaces still break inside the page instead of running past its edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    // The page size in device pixels decides pageCount and the band that each page shows.
    doc->setPageSize(page.size());
    const int pages = doc->pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            printer.newPage();
        painter.save();
        // Page i is drawn by shifting the painter up i page heights and clipping to that band.
        // With pages 6000 pixels high, page 2 paints document y 12000 to 18000 at the top of the
        // sheet.
        painter.translate(0, -i * page.height());
        doc->drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
        painter.restore();
    }
    return painter.end();
}
} // namespace

IReportPrinter &ReportPrinter()
{
    return printerSeam.Get();
}

void SetReportPrinter(IReportPrinter *printer)
{
    printerSeam.Set(printer);
}

TformViewer::TformViewer(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TformViewer>())
{
    ui->setupUi(this);
    // A title bar with no close button, so the dialog ends through Close.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QPalette pal = ui->RichEdit1->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::Text, Qt::black);
    ui->RichEdit1->setPalette(pal);
    ui->RichEdit1->setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    connect(ui->btnPrint, &QPushButton::clicked, this, [this] { Guarded([this] { btnPrintClick(); }); });
    connect(ui->btnSaveToFile, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveToFileClick(); }); });
    connect(ui->btnClose, &QPushButton::clicked, this, [this] { Guarded([this] { btnCloseClick(); }); });
}

TformViewer::~TformViewer() = default;

bool TformViewer::Load(const QStringList &lines, const QString &reportName, bool wordWrap, bool landscape)
{
    FLandscape = landscape;
    m_lines = lines;
    // The document takes the box's font before the text goes in, so the clone made for printing
    // carries that font too.
    ui->RichEdit1->document()->setDefaultFont(ui->RichEdit1->font());
    ui->RichEdit1->setPlainText(lines.join(QLatin1Char('\n')));
    FFileName = reportName;
    ui->RichEdit1->setLineWrapMode(wordWrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    if (landscape) {
        // Landscape reports get nearly the whole screen: 4 pixels narrower and 100 shorter.
        if (const QScreen *screen = QApplication::primaryScreen())
            resize(screen->geometry().width() - 4, screen->geometry().height() - 100);
    }
    return !lines.isEmpty();
}

void TformViewer::btnPrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    if (FLandscape) {
        printer.setPageOrientation(QPageLayout::Landscape);
        // Zero margins only in landscape; portrait keeps the printer's margins.
        printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    }
    printer.setDocName(FFileName);
    if (!ReportPrinter().SelectPrinter(printer, this))
        return;
    if (!PrintDocument(*ui->RichEdit1->document(), printer))
        UserPrompt().Error(QStringLiteral("Printing failed: the printer could not be started."));
}

void TformViewer::btnSaveToFileClick()
{
    // The default name also stays in FFileName for a later save.
    if (FFileName.isEmpty())
        FFileName = QStringLiteral("Saved Report.rtf");
    // On the desktop when there is one; else where the dialog starts by itself.
    const QString path = FileDialogs().ChooseSaveFile(this, QStringLiteral("Save to File"),
                                                      DesktopFolderPath() + FFileName,
                                                      QStringLiteral("RTL File (*.rtf)"), QStringLiteral("rtf"));
    if (path.isEmpty())
        return;
    // QSaveFile: an old file stays whole when the new one cannot be written.
    QSaveFile file(path);
    // Each step runs only when the previous one worked, so commit is reached only after a full
    // write. The RTF is built from the kept lines, not from the box.
    if (!file.open(QIODevice::WriteOnly) || file.write(RtfFromLines(m_lines).toLatin1()) < 0 || !file.commit()) {
        UserPrompt().Error(QStringLiteral("Cannot create file \"") + path + QStringLiteral("\". ") + file.errorString());
    }
}

void TformViewer::btnCloseClick()
{
    close();
}

void ShowTextViewer(const QStringList &lines, const QString &reportName, bool wordWrap, bool landscape)
{
    // On the stack and parented to the active window, so it is gone when this returns.
    TformViewer form(QApplication::activeWindow());
    if (!form.Load(lines, reportName, wordWrap, landscape)) {
        UserPrompt().Information(QStringLiteral("There is nothing to view."));
        return;
    }
    form.exec();
}
