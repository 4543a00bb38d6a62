#pragma once
// The message viewer's search dialog.

#include "app/ViewerRules.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TformFind;
}

class TformFind : public QDialog {
    Q_OBJECT
public:
    explicit TformFind(QWidget *parent = nullptr);
    ~TformFind() override;

    bool FResultValue = false; // true when closed through Find

    QString FindText() const;
    void SetFindText(const QString &text);
    bool FindUnknown() const;

public slots:
    void btnFindOnlyClick();
    void btnCancelClick();
    void edFindChange();
    void SpeedButton1Click();

protected:
    void reject() override; // Esc closes as Cancel

private:
    std::unique_ptr<Ui::TformFind> ui;
};

// Opens the dialog with text; true and the answer when it closed through Find.
bool AskFindText(QString &text, bool &boFindUnknown, QWidget *parent = nullptr);

// The dialog as the viewer's search asks it.
class TDialogFindAsker : public IFindTextAsker {
public:
    explicit TDialogFindAsker(QWidget *parent) : m_parent(parent) {}
    bool AskFindText(QString &text, bool &findUnknown) override { return ::AskFindText(text, findUnknown, m_parent); }

private:
    QWidget *m_parent;
};
