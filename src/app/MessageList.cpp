#include "app/MessageList.h"

#include "app/AppDialogs.h"
#include "app/ErrorGuard.h"
#include "core/UserPrompt.h"
#include "data/TevixDb.h"
#include "data/dmHL7Server.h"
#include "processing/InternationalFormats.h"
#include "ui_MessageList.h"

#include <QApplication>
#include <QHeaderView>
#include <QTimer>

#include <algorithm>

namespace {
const QString kTable = QStringLiteral("Messages");

QString DateText(const TField &f, const QString &format)
{
    if (f.IsNull() || f.AsDateTime() == 0)
        return QString();
    return FormatDateTime(format, f.AsDateTime());
}
} // namespace

const QVector<TMessageListModel::Column> &TMessageListModel::Columns()
{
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
    beginResetModel();
    m_pages.clear();
    m_errorsOnly = errorsOnly;
    m_count = 0;
    m_maxNumber = 0;
    m_failed = false;
    endResetModel();

    const TSqlDialect &dl = m_db.Dialect();
    const QString table = dl.QuoteTableName(kTable);
    const QString number = dl.QuoteIdentifier(QStringLiteral("Number"));
    const QString where = errorsOnly ? QStringLiteral(" WHERE %1 = ?").arg(dl.QuoteIdentifier(QStringLiteral("Error")))
                                     : QString();
    // The highest number and the count in one read snapshot: the rows are
    // those up to that number, whatever is stored meanwhile. A plain count
    // reads only the smallest index's pages; MAX is one index seek.
    const bool ownTransaction = !m_db.InTransaction();
    if (ownTransaction)
        m_db.ExecText(QStringLiteral("BEGIN"));
    try {
        TQuery q(m_db);
        q.SetSQL(QStringLiteral("SELECT MAX(%1) FROM %2%3").arg(number, table, where));
        if (errorsOnly)
            q.AddBindValue(true);
        q.Open();
        const qint64 maxNumber = q.Fields(0).IsNull() ? 0 : q.Fields(0).AsLargeInt();
        q.Close();
        q.SetSQL(QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(table, where));
        if (errorsOnly)
            q.AddBindValue(true);
        q.Open();
        const qint64 count = q.Fields(0).AsLargeInt();
        q.Close();
        if (ownTransaction)
            m_db.ExecText(QStringLiteral("COMMIT"));
        beginResetModel();
        m_maxNumber = maxNumber;
        m_count = static_cast<int>(std::min<qint64>(count, std::numeric_limits<int>::max()));
        endResetModel();
    } catch (...) {
        if (ownTransaction)
            Guarded([&] { m_db.ExecText(QStringLiteral("ROLLBACK")); });
        throw;
    }
}

int TMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

int TMessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Columns().size());
}

QVector<TMessageListModel::Row> TMessageListModel::ReadRows(const QString &where, const QVariantList &binds,
                                                            bool descending, int limit, int offset) const
{
    const TSqlDialect &dl = m_db.Dialect();
    QStringList cols;
    for (const Column &c : Columns())
        cols << dl.QuoteIdentifier(QLatin1String(c.Field));
    QStringList conditions{QStringLiteral("%1 <= ?").arg(dl.QuoteIdentifier(QStringLiteral("Number")))};
    QVariantList values{m_maxNumber};
    if (m_errorsOnly) {
        conditions << QStringLiteral("%1 = ?").arg(dl.QuoteIdentifier(QStringLiteral("Error")));
        values << true;
    }
    if (!where.isEmpty()) {
        conditions << where;
        values << binds;
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4%5 LIMIT %6")
                      .arg(cols.join(QStringLiteral(", ")), dl.QuoteTableName(kTable),
                           conditions.join(QStringLiteral(" AND ")), dl.QuoteIdentifier(QStringLiteral("Number")),
                           descending ? QStringLiteral(" DESC") : QString())
                      .arg(limit);
    if (offset > 0)
        sql += QStringLiteral(" OFFSET %1").arg(offset);
    TQuery q(m_db, sql);
    for (const QVariant &v : values)
        q.AddBindValue(v);
    q.Open();
    QVector<Row> rows;
    rows.reserve(limit);
    for (; !q.Eof(); q.Next()) {
        Row row;
        row.Number = q.Fields(0).AsLargeInt();
        row.Texts << q.Fields(0).AsString() << q.Fields(1).AsString()
                  << DateText(q.Fields(2), QStringLiteral("mm-dd-yyyy h:nn ampm")) << q.Fields(3).AsString()
                  << q.Fields(4).AsString() << DateText(q.Fields(5), QStringLiteral("mm/dd/yyyy"))
                  << q.Fields(6).AsString()
                  << (!q.Fields(7).IsNull() && q.Fields(7).AsBoolean() ? QStringLiteral("Yes") : QString());
        rows << row;
    }
    if (descending)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

const TMessageListModel::Page &TMessageListModel::LoadPage(int page) const
{
    auto it = m_pages.find(page);
    if (it != m_pages.end()) {
        it->Used = ++m_clock;
        return *it;
    }
    const int first = page * PageRows;
    const int last = std::min(m_count, first + PageRows) - 1;
    const int n = last - first + 1;
    const QString number = m_db.Dialect().QuoteIdentifier(QStringLiteral("Number"));
    Page p;
    // From a neighbouring page by key (scrolling costs one page), else by
    // position from the nearer end.
    auto before = m_pages.constFind(page - 1);
    auto after = m_pages.constFind(page + 1);
    if (before != m_pages.constEnd() && !before->Rows.isEmpty())
        p.Rows = ReadRows(number + QStringLiteral(" > ?"), {before->Rows.constLast().Number}, false, n, 0);
    else if (after != m_pages.constEnd() && !after->Rows.isEmpty())
        p.Rows = ReadRows(number + QStringLiteral(" < ?"), {after->Rows.constFirst().Number}, true, n, 0);
    else if (first <= m_count - 1 - last)
        p.Rows = ReadRows(QString(), {}, false, n, first);
    else
        p.Rows = ReadRows(QString(), {}, true, n, m_count - 1 - last);
    if (m_pages.size() >= PagesKept) {
        auto oldest = m_pages.begin();
        for (auto i = m_pages.begin(); i != m_pages.end(); ++i)
            if (i->Used < oldest->Used)
                oldest = i;
        m_pages.erase(oldest);
    }
    p.Used = ++m_clock;
    return *m_pages.insert(page, std::move(p));
}

QString TMessageListModel::Text(int row, int column) const
{
    if (row < 0 || row >= m_count || column < 0 || column >= Columns().size())
        return QString();
    const Page &p = LoadPage(row / PageRows);
    const int i = row % PageRows;
    return i < p.Rows.size() ? p.Rows[i].Texts.value(column) : QString();
}

qint64 TMessageListModel::NumberAt(int row) const
{
    if (row < 0 || row >= m_count)
        return 0;
    const Page &p = LoadPage(row / PageRows);
    const int i = row % PageRows;
    return i < p.Rows.size() ? p.Rows[i].Number : 0;
}

void TMessageListModel::Forget() const
{
    m_pages.clear();
}

QVariant TMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || m_failed)
        return QVariant();
    try {
        return Text(index.row(), index.column());
    } catch (...) {
        // Painting must not raise: say it once, after the paint.
        m_failed = true;
        Forget();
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
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_model = new TMessageListModel(DataServicesHL7->HL7Database(), this);
    ui->gridMessages->setModel(m_model);
    ui->gridMessages->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->gridMessages->verticalHeader()->hide();
    const int charWidth = ui->gridMessages->fontMetrics().averageCharWidth();
    for (int i = 0; i < TMessageListModel::Columns().size(); ++i)
        ui->gridMessages->setColumnWidth(i, TMessageListModel::Columns()[i].Width * charWidth + 8);
    connect(ui->btnView, &QPushButton::clicked, this, [this] { Guarded([this] { btnViewClick(); }); });
    connect(ui->gridMessages, &QTableView::doubleClicked, this, [this] { Guarded([this] { btnViewClick(); }); });
    connect(ui->btnClose, &QPushButton::clicked, this, [this] { Guarded([this] { btnCloseClick(); }); });
    connect(ui->ckErrorsOnly, &QCheckBox::toggled, this, [this] { Guarded([this] { OpenMessageQuery(); }); });
    OpenMessageQuery();
}

TformMessageList::~TformMessageList() = default;

void TformMessageList::OpenMessageQuery()
{
    m_model->Open(ui->ckErrorsOnly->isChecked());
    const int last = m_model->rowCount() - 1;
    if (last >= 0) {
        const QModelIndex index = m_model->index(last, 0);
        ui->gridMessages->setCurrentIndex(index);
        ui->gridMessages->scrollTo(index, QAbstractItemView::PositionAtBottom);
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
    if (number > 0)
        AppDialogs().ShowDocumentView(number);
}

void TformMessageList::btnCloseClick()
{
    close();
}

void ShowMessageList()
{
    TformMessageList form(QApplication::activeWindow());
    form.exec();
}
