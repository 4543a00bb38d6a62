#pragma once
// Everything engine-specific lives behind TSqlDialect: names, ordering,
// connection set-up, value conversion, error kinds and how an edit guards
// the row it changes.

#include "data/CaseFolding.h"
#include "data/TevixDbCatalog.h"
#include "data/TevixDbError.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

class QSqlError;
class TDatabase;

struct TConnectionParams {
    QString DatabaseName; // SQLite: file name; PostgreSQL: database name
    QString HostName;
    int Port = 0;
    QString UserName;
    QString Password;
    QString ConnectOptions;
    int BusyTimeoutMs = 30000; // how long to wait for another process's lock
    // Server settings made right after the login (name, value), each kept
    // only where the server accepts it: none of them is needed to work, so
    // a server that refuses one still lets the program in.
    QList<std::pair<QString, QString>> OptionalSettings;
    // Told of each optional setting the server refused, with its words.
    std::function<void(const QString &setting, const QString &why)> SettingRefused;
};

// A session of the server that holds a lock another one waited for, as the
// server reports it. Another login's session may show only its process and
// application (Hidden).
struct TLockHolder {
    qint64 Pid = 0;
    QString Application;
    QString ClientAddress; // empty: the server's own socket, or not shown
    QDateTime Since;       // its transaction began; invalid when not shown
    bool Hidden = false;
};

// What an edit read: the row's values as the driver gave them, and the
// dialect's token of the row's version (empty where the values themselves
// are compared).
struct TRowRead {
    bool Found = false;
    QVariantList Raw;
    QVariant Version;
    bool LockHeld = false; // the dialect holds a lock until EndRowEdit
};

class TSqlDialect {
public:
    virtual ~TSqlDialect() = default;

    virtual QString DriverName() const = 0; // "QSQLITE", "QPSQL"

    // "name" with embedded double quotes doubled.
    virtual QString QuoteIdentifier(const QString &name) const;
    // A table name in statements; PostgreSQL folds it to lower case.
    virtual QString QuoteTableName(const QString &name) const;
    // One column of a SELECT list, named as the field (a dialect may convert
    // the value on the server side).
    virtual QString SelectColumn(const TFieldDef &field) const;

    // Expression naming the hidden row id of a table in SELECT/WHERE.
    virtual QString RowIdColumn(const TTableDef &table) const = 0;

    // Expression that compares and orders ASCII letters without case.
    // Applied to both sides of a comparison and to ORDER BY terms.
    // SQLite: "<expr> COLLATE NOCASE"; PostgreSQL: "lower(<expr>)".
    virtual QString CaseFold(const QString &expr) const = 0;
    // ORDER BY terms; nulls sort before every value (as empty text does) and
    // the descending term is the exact reverse of the ascending one.
    virtual QString OrderAscending(const QString &expr) const;
    virtual QString OrderDescending(const QString &expr) const;

    // Before QSqlDatabase::open (driver options) and right after it (pragmas, settings).
    virtual void ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const;
    virtual void AfterOpen(TDatabase &db, const TConnectionParams &params) const;
    // Right before the connection closes.
    virtual void BeforeClose(TDatabase &db) const;

    virtual bool TableExists(TDatabase &db, const QString &tableName) const = 0;
    // Statements that create the table and its named indexes.
    virtual QStringList CreateTableStatements(const TTableDef &table) const = 0;

    // Our value -> bound driver value, and a driver value -> our value.
    // A null QVariant stays null both ways.
    virtual QVariant ToDb(TFieldType type, const QVariant &value) const;
    virtual QVariant FromDb(TFieldType type, const QVariant &raw) const;

    // Text appended to "INSERT INTO ... VALUES (...)" so that the statement
    // returns the new row (row id first, then the select list); empty when
    // the driver's lastInsertId() gives the row id (SQLite).
    virtual QString InsertReturning(const TTableDef &table, const QString &selectList) const;
    // The same returning the row id alone.
    QString InsertReturning(const TTableDef &table) const { return InsertReturning(table, RowIdColumn(table)); }

    // Whether every index orders equal keys by the row id (SQLite's do).
    virtual bool IndexesEndWithRowId() const { return false; }
    // Whether preparing a statement is a round trip to a server (counted).
    virtual bool PreparesOnServer() const { return false; }

    // Statement that starts a transaction; empty: the driver's own.
    virtual QString BeginTransactionSql() const;

    // An edit: reads the row by id (selectList starts with the row id) and
    // guards it until Post. Raises RecordLocked when another session holds
    // it. Found is false when the row is gone.
    virtual TRowRead ReadForEdit(TDatabase &db, const TTableDef &table, const QString &selectList,
                                 qint64 rowId) const;
    // Ends what ReadForEdit holds (before the UPDATE or DELETE runs, or on Cancel).
    virtual void EndRowEdit(TDatabase &db, const TRowRead &read) const;
    // WHERE condition (with its bound values appended to binds) that holds
    // only while the row is still as the edit read it; the columns are the
    // stored fields in select order.
    virtual QString RowUnchanged(const QVector<TFieldDef> &columns, const TRowRead &read, QVariantList &binds) const;

    // The engine's error turned into ours (kind taken from the engine's code).
    virtual EDatabaseError TranslateError(const QSqlError &error) const;

    // Takes a lock on each name until the caller's transaction ends, waiting
    // while another session holds one: two sessions about to create the same
    // record go one after the other. A name of foldedNames stands for every
    // text the database's upper() makes equal to it, as a name search
    // compares. Nothing on an engine that lets one writer in at a time.
    virtual void LockNames(TDatabase &db, const QStringList &names, const QStringList &foldedNames = {}) const;

    // How upper() and lower() treat the text of the database and of the
    // columns of these tables. Nothing known by default.
    virtual TCaseFolding CaseFolding(TDatabase &db, const QStringList &tableNames) const;
    // The sessions that hold what a lock wait that ran out (e) waited for:
    // the locks of its LockNames, or rows of the relation its text names.
    // Asked on the connection of the wait once its transaction is rolled
    // back; nothing when it cannot be told (an engine without lock waits,
    // a wait the server named nothing of).
    virtual std::optional<QList<TLockHolder>> LockHolders(TDatabase &db, const EDatabaseError &e) const;
};
