#pragma once
// The text viewer: lines in a read-only box, printed on the default printer
// or saved as a rich-text file on the desktop.

#include <QDialog>
#include <QStringList>

#include <memory>

class QPrinter;
namespace Ui {
class TformViewer;
}

// Where a report goes: the default printer, or the print dialog when there is none.
class IReportPrinter {
public:
    virtual ~IReportPrinter() = default;
    // Points printer at its target; false when the user cancelled.
    virtual bool SelectPrinter(QPrinter &printer, QWidget *parent) = 0;
};
IReportPrinter &ReportPrinter();
void SetReportPrinter(IReportPrinter *printer); // not owned; null restores the default

class TformViewer : public QDialog {
    Q_OBJECT
public:
    explicit TformViewer(QWidget *parent = nullptr);
    ~TformViewer() override;

    QString FFileName;
    bool FLandscape = false;

    // Steps of ShowTextViewer before the window shows; false: nothing to view.
    bool Load(const QStringList &lines, const QString &reportName, bool wordWrap, bool landscape);
    const QStringList &Lines() const { return m_lines; }

public slots:
    void btnPrintClick();
    void btnSaveToFileClick();
    void btnCloseClick();

private:
    std::unique_ptr<Ui::TformViewer> ui;
    QStringList m_lines;
};

// Shows the lines modally; "There is nothing to view." instead when there are none.
void ShowTextViewer(const QStringList &lines, const QString &reportName, bool wordWrap, bool landscape);
