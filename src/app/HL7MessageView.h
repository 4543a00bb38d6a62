#pragma once
// The message viewer: one stored message parsed against its partner's
// definition, segment by segment, with a search over segments and elements.

#include "app/ViewerRules.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>

class THL7MessageList;
class QTreeWidgetItem;
namespace Ui {
class TformDocumentView;
}

// The element grid's rows: the six fields, texts cut to their sizes.
class TElementsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(QVector<TElementRow> rows);
    const QVector<TElementRow> &Rows() const { return m_rows; }
    void SetTitles(const QStringList &titles); // in field order

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<TElementRow> m_rows;
    QStringList m_titles;
};

class TformDocumentView : public QDialog {
    Q_OBJECT
public:
    explicit TformDocumentView(QWidget *parent = nullptr);
    ~TformDocumentView() override;

    std::unique_ptr<THL7MessageList> FDocument;
    QStringList FWarnings;
    TMessageSearch Search; // FLastSegIndex, FLastFindValue

    // False when the message or its partner is missing (the user has been
    // told); a damaged definition or message raises the engine's error.
    bool LoadStoredMessage(qint64 messageNumber);
    // Puts the link data module's partner cursor on the viewed partner,
    // unless a pass is walking it.
    void LeavePartnerCursor();
    const QString &PartnerCode() const { return m_partnerCode; }

    void SetFindAsker(IFindTextAsker *asker); // not owned; null: the find dialog
    TElementsModel &Elements() { return m_elements; }
    // The element grid's columns as shown, in visual order.
    QVector<TColumnLayout> CurrentLayout() const;

public slots:
    void lbSegmentsClick();
    void ShowSegmentElements();
    void UpdateCaretPosition();
    void btnViewWarningsClick();
    void panelButtonsDblClick();
    void btnValidateDataClick() {}
    void actFindExecute();
    void actFindNextExecute();
    void btnCloseClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void done(int result) override;

private:
    void FindInMessage(bool boFindNext);
    void ApplyLayout(const QVector<TColumnLayout> &layout);
    void RestoreWindowGeometry(const QVariant &stored);
    int SelectedSegment() const;

    std::unique_ptr<Ui::TformDocumentView> ui;
    TElementsModel m_elements;
    QString m_partnerCode;
    std::unique_ptr<IFindTextAsker> m_dialogAsker;
    IFindTextAsker *m_asker = nullptr;
    // The window's own area (without the window manager's frame, which is
    // not always known, and not known once hidden: a position kept with the
    // frame would come back one title bar lower each time), taken while the
    // window is on screen. Invalid: never shown, the stored one stays.
    QRect m_geometry;
};

// Shows the stored message modally when it loads.
void ShowDocumentView(qint64 messageNumber);
