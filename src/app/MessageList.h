#pragma once
// The message list: every stored message (or only the failed ones), newest
// last, with a View command. The grid reads only its columns, a page at a
// time as it paints, so opening costs the same whatever the table's size.

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QVector>

#include <memory>

class TDatabase;
namespace Ui {
class TformMessageList;
}

// Rows of Messages in "Number" order, fixed when opened: rows stored later
// stay out until the next opening. Rows are addressed from the end, where the
// list opens: opening reads the highest number and the last page only, and
// the rows before it come into the model once counted (CountRows, run from
// the event loop right after the opening).
class TMessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int PageRows = 64;
    static constexpr int PagesKept = 32;

    explicit TMessageListModel(TDatabase &db, QObject *parent = nullptr);
    ~TMessageListModel() override;

    // Reads the last page; the count follows from the event loop. Errors
    // reach the caller.
    void Open(bool errorsOnly);
    // Counts the rows up to the opening's highest number and adds those
    // before the last page at the top. Does nothing once counted.
    void CountRows();
    bool Counted() const { return m_counted; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "Number" of a row (read when not held); 0 outside the rows.
    qint64 NumberAt(int row) const;
    // The shown text of a cell, read when not held. Errors reach the caller.
    QString Text(int row, int column) const;
    int PagesHeld() const { return static_cast<int>(m_pages.size()); }

    // The grid's columns: field, width in characters, title.
    struct Column {
        const char *Field;
        int Width;
        const char *Title;
    };
    static const QVector<Column> &Columns();

signals:
    // Rows were added at the top by the count.
    void counted();

private:
    struct Row {
        qint64 Number = 0;
        QStringList Texts;
    };
    // Rows from the end: page p holds rows p*PageRows.. from the last, newest first.
    struct Page {
        QVector<Row> Rows;
        quint64 Used = 0;
    };
    const Row *RowAt(int row) const;
    const Page &LoadPage(int page) const;
    const Page &Keep(int page, Page p) const;
    QVector<Row> ReadRows(const QString &where, const QVariantList &binds, bool descending, int limit,
                          int offset) const;
    QString FilterSql() const; // " AND "Error" = ?" or empty

    TDatabase &m_db;
    bool m_errorsOnly = false;
    bool m_counted = true;
    int m_count = 0;
    qint64 m_maxNumber = 0;
    mutable QHash<int, Page> m_pages;
    mutable quint64 m_clock = 0;
    mutable bool m_failed = false;
};

class TformMessageList : public QDialog {
    Q_OBJECT
public:
    explicit TformMessageList(QWidget *parent = nullptr);
    ~TformMessageList() override;

    TMessageListModel &Model() { return *m_model; }
    // "Number" of the current row, 0 when none.
    qint64 CurrentNumber() const;

public slots:
    void OpenMessageQuery();
    void btnViewClick();
    void btnCloseClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Scrolls the current row into view, once the grid has laid out the
    // rows just filled in.
    void KeepCurrentInView();

    std::unique_ptr<Ui::TformMessageList> ui;
    TMessageListModel *m_model = nullptr;
    // After a fill, until the user scrolls: the grid's later sizing (the
    // window shown, the window manager's placement) keeps the current row in view.
    bool m_followCurrent = false;
};

void ShowMessageList();
