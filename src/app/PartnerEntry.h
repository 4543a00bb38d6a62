#pragma once
// The partner editor: a new partner, an existing one, or the delete of one.
// The rules live in TPartnerRules; this window binds its boxes to them. The
// FTP and SFTP pages show the same host, login, password, port and folders,
// and the Folder page the same folders: each box has a twin on the other
// pages, kept equal as the user types.

#include "app/PartnerRules.h"

#include "app/ClosingDialog.h"

#include <memory>

class QLineEdit;
namespace Ui {
class TformPartnerEntry;
}

class TformPartnerEntry : public TClosingDialog {
    Q_OBJECT
public:
    explicit TformPartnerEntry(QWidget *parent = nullptr);
    ~TformPartnerEntry() override;

    Ui::TformPartnerEntry *ui() const { return m_ui.get(); }
    TPartnerRules &Rules() { return *m_rules; }
    bool SavePressed() const { return FSavePressed; }

    bool OpenPartnerRecord(const QString &code);
    void LoadDefinitionNames();
    // The boxes as a partner row.
    TPartnerInput Input() const;

    void actSaveExecute();
    void actCancelExecute();
    void actBrowseExecute();
    void btnBrowseOutboundClick();
    void actSelectDatabaseExecute();
    void actTestFTPExecute();
    void cbTransportModeChange();

protected:
    // Save closes only when the row is stored; anything else drops the edit.
    bool FormCloseQuery() override;
    void EscapePressed() override;

private:
    bool ValidateAndSavePartner();
    void ShowRow();
    void ShowPage();
    void SetFolders(const QString &inbound, const QString &outbound);
    void SetInbound(const QString &folder);
    void SetOutbound(const QString &folder);
    void Twin(const QVector<QLineEdit *> &boxes);

    std::unique_ptr<Ui::TformPartnerEntry> m_ui;
    std::unique_ptr<TPartnerRules> m_rules;
    bool FSavePressed = false;
    bool m_loading = false;
    QString m_dataName;
    QString m_storedMode; // a stored mode that matches no item stays as it is
    int m_modeIndex = -1;
};

// Edits (or with an empty code enters, or with bDelete deletes) a partner.
// sResult: the saved code, "x:" + the code now current after a delete, or
// empty when nothing changed.
void EditHL7Partner(const QString &sCode, bool bDelete, QString &sResult);
