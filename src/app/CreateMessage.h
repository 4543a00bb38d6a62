#pragma once
// The billing-message window: the user picks an encounter of the partner's
// practice database and a direction, and stores a "BAR" message built from it.
// The window holds the practice connection while it is open.

#include "processing/CreateHL7Message.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>

class QCloseEvent;
class TTable;

namespace Ui {
class TformCreateMessage;
}

// The encounters as read once at open: painting asks the database nothing.
class TEncounterModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetList(TEncounterList list);
    const TEncounterList &List() const { return m_list; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    TEncounterList m_list;
};

class TformCreateMessage : public QDialog, private IBuildProgress {
    Q_OBJECT
public:
    explicit TformCreateMessage(QWidget *parent = nullptr);
    ~TformCreateMessage() override;

    // False when the window has nothing to show (the user has been told why).
    bool OpenForPartner(TTable &partnerTable);
    void CloseEncounters();

    TBillingMessageBuilder &Builder() { return m_builder; }
    TEncounterModel &Encounters() { return m_model; }
    // "Number" of the encounter chosen in the grid; 0 when none.
    qint64 SelectedEncounter() const;
    bool Building() const { return m_builder.Building(); }
    // Row "Number" of the last message stored by this window; 0 when none.
    qint64 LastMessageNumber() const { return m_lastMessage; }

public slots:
    void actCreateMessageExecute();
    void actCloseExecute();

signals:
    // Once per step of a build, before the message loop runs.
    void BuildStepped(int step);

protected:
    void closeEvent(QCloseEvent *event) override; // the close query
    void done(int result) override;

private:
    void SetMaximum(int maximum) override;
    void Step() override;
    void SetInputEnabled(bool enabled);

    std::unique_ptr<Ui::TformCreateMessage> m_ui;
    TBillingMessageBuilder m_builder;
    TEncounterModel m_model;
    bool m_closePending = false;
    qint64 m_lastMessage = 0;
};

// Opens the window for the partner the table stands on, modally, and closes
// the practice connection when it returns.
void CreatePartnerMessage(TTable &partnerTable);
