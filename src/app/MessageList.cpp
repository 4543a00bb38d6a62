/*
 * Shows the Messages table in a grid without reading it whole. Open fixes the highest "Number" and
 * reads only the newest page; CountRows, queued on the event loop, counts the rows up to that
 * number and inserts the rest above it. Pages are keyed by distance from the last row, so
 * inserting at the top leaves every key valid. LoadPage reads a missing page by key from a held
 * neighbour or by offset from the nearer end, and Keep drops the least recently used page beyond
 * PagesKept. TformMessageList keeps the last row current and in view until the user scrolls.
 */
#include "app/MessageList.h"

#include "app/AppDialogs.h"
#include "app/ErrorGuard.h"
#include "app/ViewerRules.h"
#include "core/UserPrompt.h"
#include "data/TevixDb.h"
#include "data/dmHL7Server.h"
#include "processing/InternationalFormats.h"
#include "ui_MessageList.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {
const QString kTable = QStringLiteral("Messages");

// A null or zero date gives an empty cell rather than a formatted zero date.
QString DateText(const TField &f, const QString &format)
{
    if (f.IsNull() || f.AsDateTime() == 0)
        return QString();
    return FormatDateTime(format, f.AsDateTime());
}
} // namespace

const QVector<TMessageListModel::Column> &TMessageListModel::Columns()
{
    // ReadRows selects these fields in this order and reads them by position 0 to 7, so reordering
    // them changes which text lands in which column; "Error" must stay at index 7 for its Yes
    // text.
    static const QVector<Column> columns = {{"Number", 9, "Number"},
                                            {"Direction", 11, "Direction"},
                                            {"Date Transmited", 20, "Date Transmited"},
                                            {"Status", 10, "Status"},
                                            {"Message Type", 7, "Message"},
                                            {"Date of Service", 9, "Service Date"},
                                            {"Patient Name", 20, "Patient"},
                                            {"Error", 5, "Error"}};
    return columns;
}

TMessageListModel::TMessageListModel(TDatabase &db, QObject *parent) : QAbstractTableModel(parent), m_db(db) {}

TMessageListModel::~TMessageListModel() = default;

void TMessageListModel::Open(bool errorsOnly)
{
    // The first reset empties the grid before any query, so a failing query leaves an empty model,
    // not stale pages. m_counted set true makes a count still queued from an earlier opening
    // return at once, unless this opening queues its own.
    beginResetModel();
    m_pages.clear();
    m_errorsOnly = errorsOnly;
    m_count = 0;
    m_maxNumber = 0;
    m_counted = true;
    m_failed = false;
    endResetModel();

    const TSqlDialect &dl = m_db.Dialect();
    TQuery q(m_db);
    q.SetSQL(QStringLiteral("SELECT MAX(%1) FROM %2%3")
                 .arg(dl.QuoteIdentifier(QStringLiteral("Number")), dl.QuoteTableName(kTable),
                      errorsOnly ? QStringLiteral(" WHERE %1 = ?").arg(dl.QuoteIdentifier(QStringLiteral("Error")))
                                 : QString()));
    if (errorsOnly)
        q.AddBindValue(true);
    q.Open();
    // An empty table, or no failed rows, gives NULL, taken as 0: the model stays empty.
    const qint64 maxNumber = q.Fields(0).IsNull() ? 0 : q.Fields(0).AsLargeInt();
    q.Close();
    if (maxNumber == 0)
        return;
    // Every later read binds this as "Number <= ?", so rows stored after this point stay out until
    // the next Open.
    m_maxNumber = maxNumber;
    Page last;
    last.Rows = ReadRows(QString(), {}, true, PageRows, 0);
    beginResetModel();
    // At first the model holds only this page: with 1000 rows stored, it shows 64 until the count
    // adds 936 at the top.
    m_count = static_cast<int>(last.Rows.size());
    Keep(0, std::move(last));
    endResetModel();
    // Fewer rows than a page means the whole set is already read and no count is needed.
    if (m_count < PageRows)
        return;
    // A count reads a whole index: it runs once the window shows.
    m_counted = false;
    // Bound to this, so the queued count is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this] { Guarded([this] { CountRows(); }); });
}

void TMessageListModel::CountRows()
{
    if (m_counted)
        return;
    m_counted = true;
    const TSqlDialect &dl = m_db.Dialect();
    const QString table = dl.QuoteTableName(kTable);
    const QString number = dl.QuoteIdentifier(QStringLiteral("Number"));
    const QString error = dl.QuoteIdentifier(QStringLiteral("Error"));
    // A plain count reads only the smallest index; the rows stored since the
    // opening (above its highest number) are counted apart and taken off,
    // both in one read snapshot.
    const bool ownTransaction = !m_db.InTransaction();
    // Opens its own transaction only when none is open; inside a caller's, both counts share that
    // one.
    if (ownTransaction)
        m_db.ExecText(QStringLiteral("BEGIN"));
    qint64 total = 0;
    try {
        TQuery q(m_db);
        q.SetSQL(QStringLiteral("SELECT COUNT(*) FROM %1%2")
                     .arg(table, m_errorsOnly ? QStringLiteral(" WHERE %1 = ?").arg(error) : QString()));
        if (m_errorsOnly)
            q.AddBindValue(true);
        q.Open();
        total = q.Fields(0).AsLargeInt();
        q.Close();
        // Binds follow the placeholders: m_maxNumber for "Number > ?", then true for the filter's
        // "Error = ?".
        q.SetSQL(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 > ?%3").arg(table, number, FilterSql()));
        q.AddBindValue(m_maxNumber);
        if (m_errorsOnly)
            q.AddBindValue(true);
        q.Open();
        // For example, 1000 failed rows in all with 12 of them above m_maxNumber leave 988.
        total -= q.Fields(0).AsLargeInt();
        q.Close();
        if (ownTransaction)
            m_db.ExecText(QStringLiteral("COMMIT"));
    } catch (...) {
        if (ownTransaction)
            Guarded([&] { m_db.ExecText(QStringLiteral("ROLLBACK")); });
        // The rollback runs guarded so its own failure does not replace the error being rethrown.
        throw;
    }
    // Row counts are int in the model, so a larger total is capped.
    total = std::min<qint64>(total, std::numeric_limits<int>::max());
    // Rows deleted since the opening can leave the total at or below the rows already held;
    // nothing is inserted then.
    if (total <= m_count)
        return;
    // Pages are held by their distance from the end: adding rows at the top moves none.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(total - m_count - 1));
    m_count = static_cast<int>(total);
    endInsertRows();
    emit counted();
}

int TMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

int TMessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Columns().size());
}

QString TMessageListModel::FilterSql() const
{
    // Its placeholder is bound right after m_maxNumber in both queries that use it.
    return m_errorsOnly ? QStringLiteral(" AND %1 = ?").arg(m_db.Dialect().QuoteIdentifier(QStringLiteral("Error")))
                        : QString();
}

QVector<TMessageListModel::Row> TMessageListModel::ReadRows(const QString &where, const QVariantList &binds,
                                                            bool descending, int limit, int offset) const
{
    const TSqlDialect &dl = m_db.Dialect();
    QStringList cols;
    for (const Column &c : Columns())
        cols << dl.QuoteIdentifier(QLatin1String(c.Field));
    // With the filter and a key this becomes, e.g., WHERE Number <= ? AND Error = ? AND Number < ?
    // ORDER BY Number DESC LIMIT 64; binds are added below in that order: m_maxNumber, the filter,
    // then the caller's.
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 <= ?%4%5 ORDER BY %3%6 LIMIT %7")
                      .arg(cols.join(QStringLiteral(", ")), dl.QuoteTableName(kTable),
                           dl.QuoteIdentifier(QStringLiteral("Number")), FilterSql(),
                           where.isEmpty() ? QString() : QStringLiteral(" AND ") + where,
                           descending ? QStringLiteral(" DESC") : QString())
                      .arg(limit);
    if (offset > 0)
        sql += QStringLiteral(" OFFSET %1").arg(offset);
    TQuery q(m_db, sql);
    q.AddBindValue(m_maxNumber);
    if (m_errorsOnly)
        q.AddBindValue(true);
    for (const QVariant &v : binds)
        q.AddBindValue(v);
    q.Open();
    QVector<Row> rows;
    rows.reserve(limit);
    for (; !q.Eof(); q.Next()) {
        Row row;
        // Number is kept as an integer for keyed reads and NumberAt, and again as text for column
        // 0.
        row.Number = q.Fields(0).AsLargeInt();
        row.Texts << q.Fields(0).AsString() << q.Fields(1).AsString()
                  << DateText(q.Fields(2), QStringLiteral("mm-dd-yyyy h:nn ampm")) << q.Fields(3).AsString()
                  << q.Fields(4).AsString() << DateText(q.Fields(5), QStringLiteral("mm/dd/yyyy"))
                  << q.Fields(6).AsString()
                  << (!q.Fields(7).IsNull() && q.Fields(7).AsBoolean() ? QStringLiteral("Yes") : QString());
        rows << row;
    }
    return rows;
}

const TMessageListModel::Page &TMessageListModel::Keep(int page, Page p) const
{
    // Eviction scans the Used stamps for the smallest, at most PagesKept entries.
    if (m_pages.size() >= PagesKept) {
        auto oldest = m_pages.begin();
        for (auto i = m_pages.begin(); i != m_pages.end(); ++i)
            if (i->Used < oldest->Used)
                oldest = i;
        m_pages.erase(oldest);
    }
    p.Used = ++m_clock;
    // The returned reference, and any row pointer RowAt takes from it, may not outlive the next
    // change to m_pages.
    return *m_pages.insert(page, std::move(p));
}

const TMessageListModel::Page &TMessageListModel::LoadPage(int page) const
{
    auto it = m_pages.find(page);
    if (it != m_pages.end()) {
        it->Used = ++m_clock;
        return *it;
    }
    // With m_count 1000, page 3 has fromEnd 192 and n 64; page 15 has fromEnd 960 and n 40, the
    // short oldest page.
    const int fromEnd = page * PageRows; // distance of the page's newest row from the last row
    const int n = std::min(PageRows, m_count - fromEnd);
    const QString number = m_db.Dialect().QuoteIdentifier(QStringLiteral("Number"));
    Page p;
    // From a neighbouring page by key (scrolling costs one page), else by
    // position from the nearer end.
    auto newer = m_pages.constFind(page - 1);
    auto older = m_pages.constFind(page + 1);
    // A page is newest first, so the newer page's last row is its oldest; reading below its Number
    // in descending order continues it.
    if (newer != m_pages.constEnd() && !newer->Rows.isEmpty()) {
        p.Rows = ReadRows(number + QStringLiteral(" < ?"), {newer->Rows.constLast().Number}, true, n, 0);
    } else if (older != m_pages.constEnd() && !older->Rows.isEmpty()) {
        // The older page's first row is its newest; reading upward from it gives the next n rows,
        // reversed into newest-first order.
        p.Rows = ReadRows(number + QStringLiteral(" > ?"), {older->Rows.constFirst().Number}, false, n, 0);
        std::reverse(p.Rows.begin(), p.Rows.end());
    } else if (fromEnd <= m_count - fromEnd - n) {
        p.Rows = ReadRows(QString(), {}, true, n, fromEnd);
    } else {
        p.Rows = ReadRows(QString(), {}, false, n, m_count - fromEnd - n);
        std::reverse(p.Rows.begin(), p.Rows.end());
    }
    return Keep(page, std::move(p));
}

const TMessageListModel::Row *TMessageListModel::RowAt(int row) const
{
    if (row < 0 || row >= m_count)
        return nullptr;
    // The last row is distance 0: with m_count 1000, row 0 is distance 999, page 15, index 39.
    const int fromEnd = m_count - 1 - row;
    const Page &p = LoadPage(fromEnd / PageRows);
    const int i = fromEnd % PageRows;
    // A page read short (rows gone since the opening) gives null for the missing tail.
    return i < p.Rows.size() ? &p.Rows[i] : nullptr;
}

QString TMessageListModel::Text(int row, int column) const
{
    if (column < 0 || column >= Columns().size())
        return QString();
    const Row *r = RowAt(row);
    // value() gives an empty string for a column the row lacks.
    return r ? r->Texts.value(column) : QString();
}

qint64 TMessageListModel::NumberAt(int row) const
{
    const Row *r = RowAt(row);
    // 0 stands for no row; btnViewClick only views positive numbers.
    return r ? r->Number : 0;
}

QVariant TMessageListModel::data(const QModelIndex &index, int role) const
{
    // After one failure every cell is empty until the next Open clears m_failed.
    if (!index.isValid() || role != Qt::DisplayRole || m_failed)
        return QVariant();
    try {
        return Text(index.row(), index.column());
    } catch (...) {
        // Painting must not raise: say it once, after the paint.
        m_failed = true;
        m_pages.clear();
        // The text is taken here, inside the catch, and shown from the event loop once the paint
        // has finished.
        const QString text = CurrentErrorText();
        QTimer::singleShot(0, [text] { UserPrompt().Error(text); });
        return QVariant();
    }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= Columns().size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(Columns()[section].Title);
}

// ---------------------------------------------------------------------------

TformMessageList::TformMessageList(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TformMessageList>())
{
    ui->setupUi(this);
    // A title bar without the system buttons; the Close button closes the dialog.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Parented to the dialog, so it is freed with it.
    m_model = new TMessageListModel(DataServicesHL7->HL7Database(), this);
    ui->gridMessages->setModel(m_model);
    ui->gridMessages->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->gridMessages->verticalHeader()->hide();
    // Every row gets the same height, fixed from the font plus 6 pixels.
    ui->gridMessages->verticalHeader()->setDefaultSectionSize(ui->gridMessages->fontMetrics().height() + 6);
    for (int i = 0; i < TMessageListModel::Columns().size(); ++i) {
        const auto &c = TMessageListModel::Columns()[i];
        ui->gridMessages->setColumnWidth(
            i, GridColumnPixels(*ui->gridMessages->horizontalHeader(), c.Width, QString::fromLatin1(c.Title)));
    }
    connect(ui->btnView, &QPushButton::clicked, this, [this] { Guarded([this] { btnViewClick(); }); });
    connect(ui->gridMessages, &QTableView::doubleClicked, this, [this] { Guarded([this] { btnViewClick(); }); });
    connect(ui->btnClose, &QPushButton::clicked, this, [this] { Guarded([this] { btnCloseClick(); }); });
    // Toggling the filter reopens the model, which resets it and selects the new last row.
    connect(ui->ckErrorsOnly, &QCheckBox::toggled, this, [this] { Guarded([this] { OpenMessageQuery(); }); });
    // Rows counted in at the top: the last row stays current and in view.
    connect(m_model, &TMessageListModel::counted, this, [this] {
        // The count inserted rows above the current one; following resumes so the last row stays
        // in view.
        m_followCurrent = true;
        KeepCurrentInView();
    });
    connect(ui->gridMessages->verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { m_followCurrent = false; });
    ui->gridMessages->viewport()->installEventFilter(this);
    // Runs during construction: an error from Open propagates out of the constructor.
    OpenMessageQuery();
}

void TformMessageList::KeepCurrentInView()
{
    QTableView *grid = ui->gridMessages;
    const QModelIndex current = grid->currentIndex();
    if (!current.isValid())
        return;
    // The scroll range follows inserted rows only at the grid's next layout;
    // scrolling before it stops at the old range.
    grid->doItemsLayout();
    // PositionAtBottom puts the current row at the grid's bottom edge.
    grid->scrollTo(current, QAbstractItemView::PositionAtBottom);
}

bool TformMessageList::eventFilter(QObject *watched, QEvent *event)
{
    // Showing and placing the window resize the viewport, which moves its bottom edge; while
    // following, the current row is scrolled back into view.
    if (watched == ui->gridMessages->viewport() && event->type() == QEvent::Resize && m_followCurrent)
        KeepCurrentInView();
    return QDialog::eventFilter(watched, event);
}

TformMessageList::~TformMessageList() = default;

void TformMessageList::OpenMessageQuery()
{
    m_model->Open(ui->ckErrorsOnly->isChecked());
    // The reset in Open clears the current index, so the last row is selected again here.
    const int last = m_model->rowCount() - 1;
    if (last >= 0) {
        const QModelIndex index = m_model->index(last, 0);
        ui->gridMessages->setCurrentIndex(index);
        m_followCurrent = true;
        KeepCurrentInView();
    }
}

qint64 TformMessageList::CurrentNumber() const
{
    const QModelIndex current = ui->gridMessages->currentIndex();
    return current.isValid() ? m_model->NumberAt(current.row()) : 0;
}

void TformMessageList::btnViewClick()
{
    if (m_model->rowCount() < 1)
        return;
    const qint64 number = CurrentNumber();
    // 0 means no current row or none read.
    if (number > 0)
        AppDialogs().ShowDocumentView(number);
}

void TformMessageList::btnCloseClick()
{
    close();
}

void ShowMessageList()
{
    // Modal, on the active window; the form lives on the stack until exec returns.
    TformMessageList form(QApplication::activeWindow());
    form.exec();
}
