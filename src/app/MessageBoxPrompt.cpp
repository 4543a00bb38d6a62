#include "app/MessageBoxPrompt.h"

#include "app/ErrorGuard.h"

#include <QMessageBox>
#include <QPointer>

namespace {
QString caption()
{
    return QStringLiteral("Tevix Link");
}

// The one notice box, while it is open.
QPointer<QMessageBox> openNotice;

QMessageBox::Icon IconOf(TNoticeKind kind)
{
    switch (kind) {
    case TNoticeKind::Error:
        return QMessageBox::Critical;
    case TNoticeKind::Warning:
        return QMessageBox::Warning;
    default:
        return QMessageBox::Information;
    }
}

QWidget *owner()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}
} // namespace

void TMessageBoxPrompt::Information(const QString &text)
{
    QMessageBox::information(owner(), caption(), text);
}

void TMessageBoxPrompt::Warning(const QString &text)
{
    QMessageBox::warning(owner(), caption(), text);
}

void TMessageBoxPrompt::Error(const QString &text)
{
    QMessageBox::critical(owner(), caption(), text);
}

void TMessageBoxPrompt::ErrorNotice(const QString &text)
{
    ShowNotice(QMessageBox::Critical, text);
}

void TMessageBoxPrompt::WarningNotice(const QString &text)
{
    ShowNotice(QMessageBox::Warning, text);
}

void TMessageBoxPrompt::InformationNotice(const QString &text)
{
    ShowNotice(QMessageBox::Information, text);
}

void TMessageBoxPrompt::ShowNotice(int icon, const QString &text)
{
    // One such box at a time: a server left alone through several outages
    // shows the latest in the box still open instead of a pile of boxes.
    if (openNotice) {
        openNotice->setIcon(QMessageBox::Icon(icon));
        openNotice->setText(text);
        openNotice->show();
        openNotice->raise();
        return;
    }
    // Owned by the main window, not by a dialog or viewer that may close
    // first; freed when closed, or with its window.
    QWidget *parent = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() != Qt::Window)
            continue;
        if (w->inherits("TformMain")) {
            parent = w;
            break;
        }
        if (!parent)
            parent = w;
    }
    if (!parent)
        parent = owner();
    auto *box = new QMessageBox(QMessageBox::Icon(icon), caption(), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    openNotice = box;
}

void TMessageBoxPrompt::RestateNotice(TNoticeKind kind, const QString &text)
{
    // What the box told has changed (a failure over, a new reason): the box
    // says what is true now, but one the user closed stays closed.
    if (!openNotice || !openNotice->isVisible())
        return;
    openNotice->setIcon(IconOf(kind));
    openNotice->setText(text);
}

bool TMessageBoxPrompt::Confirm(const QString &text)
{
    return QMessageBox::question(owner(), caption(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

bool TMessageBoxPrompt::ConfirmOkCancel(const QString &text)
{
    return QMessageBox::question(owner(), caption(), text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel)
           == QMessageBox::Ok;
}

bool TMessageBoxPrompt::WarningYesNo(const QString &text)
{
    return QMessageBox::warning(owner(), caption(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

TTevixApplication::TTevixApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TTevixApplication::notify(QObject *receiver, QEvent *event)
{
    bool result = false;
    Guarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}
