/*
 * Read-only viewer for one stored HL7 message. LoadStoredMessage finds the message and its
 * partner's definition in the HL7 database, parses both into a THL7MessageList, and fills the
 * segment list. Choosing a segment by click, arrow key or search fills the raw line and the
 * element grid through TElementsModel. Column order, widths and titles and the window's area are
 * read from QSettings at construction and written back at destruction. ShowDocumentView runs the
 * dialog modally, then moves the shared partner table to the viewed partner when no pass is under
 * way.
 */
#include "app/HL7MessageView.h"

#include "app/ErrorGuard.h"
#include "app/FindDef.h"
#include "app/PartnerRules.h"
#include "app/PassState.h"
#include "app/TextViewer.h"
#include "core/UserPrompt.h"
#include "data/TevixDb.h"
#include "data/dmHL7Server.h"
#include "engine/HL7Message.h"
#include "transfer/TransferHL7Message.h"
#include "ui_HL7MessageView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>

namespace {
QSettings ViewerSettings()
{
    // Every read and write uses this one organization and application pair, so construction and
    // destruction see the same store.
    return QSettings(QStringLiteral("Tevix"), QStringLiteral("HL7 Message Viewer"));
}

// Returns the logical column whose field matches, or -1 when none does; stored layouts with
// unknown fields are skipped through this.
int FieldIndex(const QString &field)
{
    const auto &cols = ElementColumns();
    for (int i = 0; i < cols.size(); ++i)
        if (field == QLatin1String(cols[i].Field))
            return i;
    return -1;
}
} // namespace

// ---------------------------------------------------------------------------

void TElementsModel::SetRows(QVector<TElementRow> rows)
{
    // A full reset, so views lose their current cell; ShowSegmentElements sets it again
    // afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void TElementsModel::SetTitles(const QStringList &titles)
{
    m_titles = titles;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int TElementsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TElementsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(ElementColumns().size());
}

QVariant TElementsModel::data(const QModelIndex &index, int role) const
{
    // Only display text is served; other roles and rows past the end give an empty QVariant.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= m_rows.size())
        return QVariant();
    const TElementRow &r = m_rows[index.row()];
    // Each column index maps to one field of TElementRow; any higher column is empty.
    switch (index.column()) {
    case 0: return r.Seq;
    case 1: return r.ID;
    case 2: return r.Name;
    case 3: return r.DataSource;
    case 4: return r.Value;
    case 5: return r.HL7Value;
    default: return QVariant();
    }
}

QVariant TElementsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    // A column with no entry in m_titles falls back to its field name, which is what the header
    // shows before SetTitles has run.
    return section < m_titles.size() ? m_titles[section] : QString::fromLatin1(ElementColumns()[section].Field);
}

// ---------------------------------------------------------------------------

TformDocumentView::TformDocumentView(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TformDocumentView>())
{
    ui->setupUi(this);
    ui->gridElements->setModel(&m_elements);
    // Movable sections let the user reorder columns, and CurrentLayout saves that visual order.
    ui->gridElements->horizontalHeader()->setSectionsMovable(true);
    ui->gridElements->verticalHeader()->hide();
    ui->gridElements->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is fixed at one text line plus 6 pixels.
    ui->gridElements->verticalHeader()->setDefaultSectionSize(ui->gridElements->fontMetrics().height() + 6);
    // The first column (the message type) is always empty: kept narrow.
    ui->lbSegments->setColumnWidth(0, 12);
    // The second column is sized to the width of five wide letters in the list's font.
    ui->lbSegments->setColumnWidth(1, ui->lbSegments->fontMetrics().horizontalAdvance(QStringLiteral("MMMMM")));
    ui->Splitter1->setSizes({300, 680});
    ui->lbSegments->setFocus();
    ui->labWarningCount->hide();
    ui->btnValidateData->hide();
    // The actions are added to the dialog so their shortcuts work anywhere in it.
    addAction(ui->actFind);
    addAction(ui->actFindNext);
    // The dialog asker is kept even when SetFindAsker installs another, so passing null returns to
    // it.
    m_dialogAsker = std::make_unique<TDialogFindAsker>(this);
    m_asker = m_dialogAsker.get();

    connect(ui->btnFind, &QPushButton::clicked, ui->actFind, &QAction::trigger);
    connect(ui->actFind, &QAction::triggered, this, [this] { Guarded([this] { actFindExecute(); }); });
    connect(ui->actFindNext, &QAction::triggered, this, [this] { Guarded([this] { actFindNextExecute(); }); });
    connect(ui->btnViewWarnings, &QPushButton::clicked, this, [this] { Guarded([this] { btnViewWarningsClick(); }); });
    connect(ui->btnValidateData, &QPushButton::clicked, this, [this] { Guarded([this] { btnValidateDataClick(); }); });
    connect(ui->btnClose, &QPushButton::clicked, this, [this] { Guarded([this] { btnCloseClick(); }); });
    // Arrow keys select like a click.
    connect(ui->lbSegments, &QTreeWidget::currentItemChanged, this, [this] { Guarded([this] { lbSegmentsClick(); }); });
    // itemClicked is also handled because clicking the current item again changes nothing, yet it
    // must still show the elements and move the search start.
    connect(ui->lbSegments, &QTreeWidget::itemClicked, this, [this] { Guarded([this] { lbSegmentsClick(); }); });
    connect(ui->edRawSegment, &QLineEdit::cursorPositionChanged, this,
            [this] { Guarded([this] { UpdateCaretPosition(); }); });
    // Double-clicks on the button panel and key releases in the raw line are handled in
    // eventFilter.
    ui->panelButtons->installEventFilter(this);
    ui->edRawSegment->installEventFilter(this);

    // Layout and window state, read at creation and written at destruction.
    QSettings settings = ViewerSettings();
    ApplyLayout(ParseElementLayout(settings.value(QStringLiteral("HL7MessageView/Columns")).toString()));
    RestoreWindowGeometry(settings.value(QStringLiteral("Documents/Geometry")));
}

TformDocumentView::~TformDocumentView()
{
    // The saved area is the current one if the dialog is still shown, otherwise the one done()
    // recorded when it closed.
    Guarded([this] {
        QSettings settings = ViewerSettings();
        settings.setValue(QStringLiteral("HL7MessageView/Columns"), ElementLayoutText(CurrentLayout()));
        if (isVisible())
            m_geometry = geometry();
        if (m_geometry.isValid())
            settings.setValue(QStringLiteral("Documents/Geometry"), m_geometry);
    });
}

void TformDocumentView::SetFindAsker(IFindTextAsker *asker)
{
    // Null restores the built-in dialog asker.
    m_asker = asker ? asker : m_dialogAsker.get();
}

void TformDocumentView::ApplyLayout(const QVector<TColumnLayout> &layout)
{
    QHeaderView *header = ui->gridElements->horizontalHeader();
    QStringList titles;
    for (const auto &c : ElementColumns())
        titles << QString::fromLatin1(c.Field);
    // The layout lists columns in visual order: each known field is moved to its position, sized
    // and retitled. For example, Value then Seq puts Value at 0 and Seq at 1, and the other
    // columns follow in their earlier order.
    for (int visual = 0; visual < layout.size(); ++visual) {
        const int logical = FieldIndex(layout[visual].Field);
        if (logical < 0)
            continue;
        header->moveSection(header->visualIndex(logical), visual);
        // Stored widths are in characters; they become pixels here and go back through
        // GridColumnCharacters in CurrentLayout.
        header->resizeSection(logical, GridColumnPixels(*header, layout[visual].Width));
        titles[logical] = layout[visual].Title;
    }
    m_elements.SetTitles(titles);
}

QVector<TColumnLayout> TformDocumentView::CurrentLayout() const
{
    const QHeaderView *header = ui->gridElements->horizontalHeader();
    QVector<TColumnLayout> layout;
    // Walks visual positions, so the saved list keeps the user's column order.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        TColumnLayout c;
        c.Field = QString::fromLatin1(ElementColumns()[logical].Field);
        c.Width = GridColumnCharacters(*header, header->sectionSize(logical));
        c.Title = m_elements.headerData(logical, Qt::Horizontal).toString();
        layout << c;
    }
    return layout;
}

bool TformDocumentView::LoadStoredMessage(qint64 messageNumber)
{
    // New flags re-create the window, and Qt puts a placed window back by
    // its frame position: before the window manager has framed it, that is
    // the window's own, so the kept area would come back one title bar lower
    // each time. Put the area back as it was.
    const QRect kept = geometry();
    const bool placed = testAttribute(Qt::WA_Moved);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    if (placed)
        setGeometry(kept);
    TDatabase &db = DataServicesHL7->HL7Database();
    TTable messages(db, QStringLiteral("Messages"), QStringLiteral("By Number"));
    messages.Open();
    // Each failure reports a message and returns false before the window changes, apart from its
    // flags.
    if (!messages.FindKey({messageNumber})) {
        UserPrompt().Error(QStringLiteral("Message %1 is not found.").arg(messageNumber));
        return false;
    }
    // A cursor of our own: a suspended pass may be walking the shared one.
    const QString code = messages.FieldByName(QStringLiteral("Partner Code")).AsString();
    TTable partner(db, QStringLiteral("HL7Partner"), QStringLiteral("By Code"));
    partner.Open();
    if (!partner.FindKey({code})) {
        UserPrompt().Error(QStringLiteral("HL7 Partner \"") + code + QStringLiteral("\" not found."));
        return false;
    }
    const QByteArray definition = partner.FieldByName(QStringLiteral("Message Definition")).AsBytes();
    if (definition.isEmpty()) {
        UserPrompt().Error(DefinitionNotSetText(partner.FieldByName(QStringLiteral("Name")).AsString()));
        return false;
    }
    // Recorded only once the partner has a definition; LeavePartnerCursor later seeks the shared
    // table to this code.
    m_partnerCode = code;

    FWarnings.clear();
    // A fresh list for each message; the definition is loaded into it before the message data.
    FDocument = std::make_unique<THL7MessageList>();
    {
        // Copied into a local array because QBuffer wraps a non-const QByteArray.
        QByteArray bytes = definition;
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        FDocument->LoadDefFromStream(stream);
    }
    {
        QByteArray bytes = messages.FieldByName(QStringLiteral("Message")).AsBytes();
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        FDocument->LoadDataFromStream(stream);
    }
    FWarnings = SplitLogLines(messages.FieldByName(QStringLiteral("Log")).AsString());
    // The label text is fixed; only its visibility and the button's enabled state follow whether
    // the log had any lines.
    ui->labWarningCount->setText(QStringLiteral("There are Warnings"));
    ui->labWarningCount->setVisible(!FWarnings.isEmpty());
    ui->btnViewWarnings->setEnabled(!FWarnings.isEmpty());

    setWindowTitle(QStringLiteral("View HL7 Message - ")
                   + DefinitionBaseName(partner.FieldByName(QStringLiteral("Definition File Name")).AsString())
                   + QStringLiteral(" v")
                   + QString::number(FDocument->DefinitionVersion));

    const THL7MessageData &data = *FDocument->MessageData();
    {
        // Signals are blocked so clearing and refilling do not run lbSegmentsClick for each
        // change.
        const QSignalBlocker block(ui->lbSegments);
        ui->lbSegments->clear();
        QList<QTreeWidgetItem *> items;
        for (const THL7SegmentData *segment : data.SegmentDataList)
            items << new QTreeWidgetItem(SegmentListLine(data, *segment).split(QLatin1Char('\t')));
        ui->lbSegments->addTopLevelItems(items);
    }
    ui->labTotalSegments->setText(QString::number(data.SegmentDataList.Count()));
    // Emptied first so a message with no segments shows no elements left from before.
    m_elements.SetRows({});
    if (ui->lbSegments->topLevelItemCount() > 0) {
        {
            // The first segment is selected with signals blocked and its elements are shown
            // directly, so lbSegmentsClick does not run before the search state is reset below.
            const QSignalBlocker block(ui->lbSegments);
            ui->lbSegments->setCurrentItem(ui->lbSegments->topLevelItem(0));
        }
        ShowSegmentElements();
    }
    // A new message forgets the previous search's position and text.
    Search.FLastSegIndex = 0;
    Search.FLastFindValue.clear();
    return true;
}

void TformDocumentView::LeavePartnerCursor()
{
    // Nothing is done when no partner was recorded, while a pass is under way, or when there are
    // no data services.
    if (m_partnerCode.isNull() || PassUnderWay() || !DataServicesHL7)
        return;
    DataServicesHL7->tblPartner.FindKey({m_partnerCode});
}

int TformDocumentView::SelectedSegment() const
{
    const QTreeWidgetItem *item = ui->lbSegments->currentItem();
    // A current item that is not selected counts as no selection.
    if (!item || !item->isSelected())
        return -1;
    return ui->lbSegments->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
}

void TformDocumentView::lbSegmentsClick()
{
    ShowSegmentElements();
    // The next search starts from the segment the user picked.
    Search.FLastSegIndex = SelectedSegment();
}

void TformDocumentView::ShowSegmentElements()
{
    const int index = SelectedSegment();
    // With no selection or no document, the raw line and the grid keep what they showed.
    if (index < 0 || !FDocument)
        return;
    const THL7SegmentData &segment = *FDocument->MessageData()->SegmentDataList[index];
    ui->edRawSegment->setText(segment.RawSegment);
    // The caret goes back to the start so the line shows from its beginning, and the position
    // label follows through the cursorPositionChanged connection.
    ui->edRawSegment->setCursorPosition(0);
    m_elements.SetRows(ElementRows(segment));
    if (m_elements.rowCount() > 0)
        ui->gridElements->setCurrentIndex(m_elements.index(0, 0));
}

void TformDocumentView::UpdateCaretPosition()
{
    // Shown 1-based: a caret before the first character reads 1.
    ui->labPos->setText(QString::number(ui->edRawSegment->cursorPosition() + 1));
}

void TformDocumentView::btnViewWarningsClick()
{
    ShowTextViewer(FWarnings, QString(), false, false);
}

void TformDocumentView::panelButtonsDblClick()
{
    // Double-clicking the button panel shows or hides the Validate button, which starts hidden.
    ui->btnValidateData->setVisible(ui->btnValidateData->isHidden());
}

void TformDocumentView::actFindExecute()
{
    FindInMessage(false);
}

void TformDocumentView::actFindNextExecute()
{
    FindInMessage(true);
}

void TformDocumentView::FindInMessage(bool boFindNext)
{
    if (!FDocument)
        return;
    // The search returns a segment index, or a negative value that leaves the selection unchanged;
    // m_asker supplies the text.
    const int found = Search.FindInMessage(boFindNext, *FDocument->MessageData(), *m_asker);
    if (found < 0)
        return;
    {
        // Selected with signals blocked so lbSegmentsClick does not run and overwrite the search's
        // own FLastSegIndex; the elements are shown directly.
        const QSignalBlocker block(ui->lbSegments);
        ui->lbSegments->setCurrentItem(ui->lbSegments->topLevelItem(found));
    }
    ShowSegmentElements();
}

void TformDocumentView::btnCloseClick()
{
    close();
}

void TformDocumentView::done(int result)
{
    // The area is taken while the dialog is still visible, for the destructor to save.
    if (isVisible())
        m_geometry = geometry();
    QDialog::done(result);
}

void TformDocumentView::RestoreWindowGeometry(const QVariant &stored)
{
    // A value that is not a rectangle is treated as saved window-geometry bytes; when nothing is
    // stored, nothing changes.
    if (stored.typeId() != QMetaType::QRect) {
        // Kept by earlier versions, frame and all.
        const QByteArray bytes = stored.toByteArray();
        if (!bytes.isEmpty())
            restoreGeometry(bytes);
        return;
    }
    QRect kept = stored.toRect();
    if (!kept.isValid())
        return;
    // On the screen it was on, or on the main one when that is gone.
    const QScreen *screen = QGuiApplication::screenAt(kept.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect free = screen->availableGeometry();
        // The area is shrunk to the screen's free area, then moved inside it. For example, with
        // free 0,0 1920x1040 and a 400-wide area at x 1800, the left edge is bounded to 1520.
        kept.setSize(kept.size().boundedTo(free.size()));
        kept.moveLeft(qBound(free.left(), kept.left(), free.right() - kept.width() + 1));
        kept.moveTop(qBound(free.top(), kept.top(), free.bottom() - kept.height() + 1));
    }
    setGeometry(kept);
}

bool TformDocumentView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->panelButtons && event->type() == QEvent::MouseButtonDblClick) {
        Guarded([this] { panelButtonsDblClick(); });
        return true;
    }
    if (watched == ui->edRawSegment && event->type() == QEvent::KeyRelease)
        Guarded([this] { UpdateCaretPosition(); });
    return QDialog::eventFilter(watched, event);
}

void ShowDocumentView(qint64 messageNumber)
{
    // Parented to whichever window is active at the time of the call.
    TformDocumentView form(QApplication::activeWindow());
    if (!form.LoadStoredMessage(messageNumber))
        return;
    form.exec();
    // Runs once, after the modal dialog has closed.
    form.LeavePartnerCursor();
}
