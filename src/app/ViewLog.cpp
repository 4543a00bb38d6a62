/*
 * A read-only, modal viewer for the protocol lines of one transfer. The lines are joined into one
 * plain-text box. The Close button is routed through Guarded, so an exception in its handler is
 * caught there and does not end the dialog's event loop.
 */
#include "app/ViewLog.h"

#include "app/ErrorGuard.h"
#include "ui_ViewLog.h"

#include <QApplication>

TformViewLog::TformViewLog(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TformViewLog>())
{
    ui->setupUi(this);
    // The custom hint with only a title hint gives a title bar without the window manager's
    // buttons, so Close is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QPalette pal = ui->memoLog->palette();
    // The box takes the tooltip background colour, which sets the read-only log apart from an
    // editable field.
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    ui->memoLog->setPalette(pal);
    connect(ui->btnClose, &QPushButton::clicked, this, [this] { Guarded([this] { btnCloseClick(); }); });
}

TformViewLog::~TformViewLog() = default;

void TformViewLog::SetLines(const QStringList &lines)
{
    ui->memoLog->setPlainText(lines.join(QLatin1Char('\n')));
}

QStringList TformViewLog::Lines() const
{
    const QString text = ui->memoLog->toPlainText();
    // Splitting an empty text would give one empty line, so an empty box reads back as no lines.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TformViewLog::btnCloseClick()
{
    close();
}

void ShowTransmissionLog(const QStringList &lines)
{
    // The form lives on the stack and exec() blocks until it closes, so it is destroyed when this
    // returns.
    TformViewLog form(QApplication::activeWindow());
    form.SetLines(lines);
    form.exec();
}
