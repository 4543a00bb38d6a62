#pragma once
// TQuery: SQL with bound values. Open runs a SELECT and reads the whole
// result, so the query holds no statement open; ExecSQL runs anything else.
// Read-only. SQL without bound values runs as plain text (one round trip,
// no placeholder parsing).

#include "data/TevixDbDataSet.h"

#include <QString>
#include <QVariant>

#include <vector>

class QSqlQuery;

class TQuery : public TDataSet {
public:
    explicit TQuery(TDatabase &db, const QString &sql = QString());
    ~TQuery() override;

    void SetSQL(const QString &sql); // clears the bound values
    void AddSQL(const QString &line); // lines are joined with "\n"
    void ClearSQL();
    const QString &SQL() const { return m_sql; }

    // Positional ("?") values in order, or named (":name") values.
    void AddBindValue(const QVariant &value);
    void BindValue(const QString &name, const QVariant &value);
    // Dates and times need the dialect's conversion.
    void AddBindDateTime(TDateTime value);
    void BindDateTime(const QString &name, TDateTime value);
    void ClearBindings();

    void Open() override;
    void Close() override;
    int ExecSQL(); // rows affected
    QVariant LastInsertId() const { return m_lastInsertId; }

    void First() override;
    void Last() override;
    void Next() override;
    void Prior() override;
    int RecordCount() override;
    int RecNo() override;

protected:
    QVariant ConvertRaw(int index, const QVariant &raw) const override;
    QString RowDescription() const override;

private:
    QSqlQuery Execute();
    void Goto(int pos);

    struct Bound {
        QString name; // empty for a positional value
        QVariant value;
        bool dateTime = false;
    };
    QString m_sql;
    std::vector<Bound> m_bound;
    std::vector<QVariantList> m_rows;
    QVector<TFieldDef> m_defs;
    std::vector<bool> m_typed;
    QStringList m_tables;
    int m_pos = -1;
    QVariant m_lastInsertId;
};
