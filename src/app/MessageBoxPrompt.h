#pragma once
// The program's message boxes (QMessageBox) and its application object, whose
// event delivery catches whatever a handler lets escape.

#include "core/UserPrompt.h"

#include <QApplication>

class TMessageBoxPrompt : public IUserPrompt {
public:
    void Information(const QString &text) override;
    void Warning(const QString &text) override;
    void Error(const QString &text) override;
    // Shown without a loop of its own, on the program's main window; while
    // one is open, a new notice replaces its text.
    void ErrorNotice(const QString &text) override;
    void WarningNotice(const QString &text) override;
    void InformationNotice(const QString &text) override;
    // Changes the notice box still open, without raising it.
    void RestateNotice(TNoticeKind kind, const QString &text) override;
    bool Confirm(const QString &text) override;
    bool ConfirmOkCancel(const QString &text) override;
    bool WarningYesNo(const QString &text) override;

private:
    // icon: a QMessageBox::Icon.
    static void ShowNotice(int icon, const QString &text);
};

class TTevixApplication : public QApplication {
public:
    TTevixApplication(int &argc, char **argv);
    // The backstop: an error escaping any event handler becomes the error box.
    bool notify(QObject *receiver, QEvent *event) override;
};
