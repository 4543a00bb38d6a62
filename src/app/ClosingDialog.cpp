/*
 * Sends every close through done(), which asks FormCloseQuery under Guarded and closes only on
 * true; a plain Esc goes to EscapePressed instead.
 */
#include "app/ClosingDialog.h"

#include "app/ErrorGuard.h"

#include <QKeyEvent>

void TClosingDialog::done(int result)
{
    bool close = false;
    Guarded([&] { close = FormCloseQuery(); });
    if (!close)
        return;
    Closing();
    QDialog::done(result);
}

void TClosingDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Guarded([this] { EscapePressed(); });
        return;
    }
    QDialog::keyPressEvent(event);
}
