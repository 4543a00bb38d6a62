#pragma once
// A dialog whose every close (its buttons, Enter, Esc, the window manager's
// close) runs its close query inside the guard, and whose Esc is its own
// Cancel: Qt sends both Esc and the window manager's close to reject(), which
// would otherwise keep whatever "pressed" flag the dialog had.

#include <QDialog>

class TClosingDialog : public QDialog {
public:
    using QDialog::QDialog;
    void done(int result) override;

protected:
    // True allows the close. An error escaping it is the guard's box, and the
    // dialog stays open.
    virtual bool FormCloseQuery() = 0;
    virtual void EscapePressed() = 0;
    // Runs when the close goes ahead.
    virtual void Closing() {}
    void keyPressEvent(QKeyEvent *event) override;
};
