#pragma once
// Cursor layer over QtSql: table catalogue, database connection, dialect,
// TTable (keyset cursor on a named index) and TQuery (SQL with bound values).
//
// Values travel in our own representation: String/Memo -> QString,
// Integer/AutoInc/LargeInt -> qint64, Boolean -> bool, Date/DateTime/Time ->
// TDateTime (double), Float/Money -> double, Blob -> QByteArray. The dialect
// converts them to and from what its driver stores.
//
// Every engine failure surfaces as EDatabaseError carrying the engine's text.
// Nothing here is thread-safe: one TDatabase (and its datasets) per thread.

#include "core/TevixDateTime.h"
#include "core/TevixException.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class QSqlError;
class QSqlQuery;
class TDataSet;

// ---------------------------------------------------------------------------
// Errors

// Reads "yyyy-MM-dd hh:mm:ss.zzz" (or 'T' between, shorter times, a date
// alone, "MM/dd/yyyy ...") as wall-clock fields; false when it does not parse.
bool ParseDateTimeText(const QString &text, TDateTime &out);

class EDatabaseError : public Exception {
public:
    enum class Kind {
        General,
        RecordLocked,   // row held by another session (edit refused)
        RecordChanged,  // row changed or deleted by another session since it was read
        KeyViolation,   // unique index or constraint refused the row
        NotOpen,        // dataset or database not open
        NotFound,       // no such field, index or table
        InvalidState    // operation not allowed in the dataset's current state
    };

    explicit EDatabaseError(QString message, Kind kind = Kind::General)
        : Exception(std::move(message)), m_kind(kind) {}

    Kind kind() const noexcept { return m_kind; }
    bool isRecordLocked() const noexcept { return m_kind == Kind::RecordLocked; }
    bool isRecordChanged() const noexcept { return m_kind == Kind::RecordChanged; }
    bool isKeyViolation() const noexcept { return m_kind == Kind::KeyViolation; }

private:
    Kind m_kind;
};

// ---------------------------------------------------------------------------
// Catalogue

enum class TFieldType {
    String,   // text of at most Size characters
    Memo,     // text of any length
    Blob,     // bytes
    Integer,  // 32-bit signed
    LargeInt, // 64-bit signed
    AutoInc,  // integer the database assigns on insert (1, 2, 3 ...), never reused
    Boolean,
    Date,     // TDateTime, whole days
    Time,     // TDateTime, fraction only
    DateTime, // TDateTime
    Float,    // double
    Money     // double, two decimals by convention
};

struct TFieldDef {
    QString Name;
    TFieldType Type = TFieldType::String;
    int Size = 0; // characters, String only
};

struct TIndexDef {
    QString Name;
    QStringList Fields;
    bool Unique = false;
    bool CaseInsensitive = false; // ASCII letters compare without case, in lookups and order
};

struct TTableDef {
    QString Name;
    QVector<TFieldDef> Fields;
    QVector<TIndexDef> Indexes; // named indexes, in creation order
    // Hidden row-id column for engines that need an explicit one (PostgreSQL:
    // a bigserial). SQLite uses its own rowid and ignores this.
    QString RowIdField = QStringLiteral("RecordID");

    const TFieldDef *FindField(const QString &name) const;  // case-insensitive
    const TIndexDef *FindIndex(const QString &name) const;  // case-insensitive
    const TFieldDef *AutoIncField() const;                  // first AutoInc field or null
};

// Table definitions known to one database, looked up by name without case.
class TCatalog {
public:
    void Add(const TTableDef &table); // replaces a definition of the same name
    const TTableDef *Find(const QString &tableName) const;
    // First field of that name in any table (used to type query columns).
    const TFieldDef *FindFieldAnywhere(const QString &fieldName) const;
    QStringList TableNames() const;

private:
    std::vector<TTableDef> m_tables;
};

// ---------------------------------------------------------------------------
// Dialect: everything engine-specific lives behind this interface.

class TDatabase;

struct TConnectionParams {
    QString DatabaseName; // SQLite: file name; PostgreSQL: database name
    QString HostName;
    int Port = 0;
    QString UserName;
    QString Password;
    QString ConnectOptions;
    int BusyTimeoutMs = 30000; // how long to wait for another process's lock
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
    // One ascending ORDER BY term; nulls sort before every value (as empty
    // text does). SQLite: "<expr>"; PostgreSQL: "<expr> NULLS FIRST".
    virtual QString OrderAscending(const QString &expr) const;

    // Before QSqlDatabase::open (driver options) and right after it (pragmas, settings).
    virtual void ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const;
    virtual void AfterOpen(TDatabase &db, const TConnectionParams &params) const;

    virtual bool TableExists(TDatabase &db, const QString &tableName) const = 0;
    // Statements that create the table and its named indexes.
    virtual QStringList CreateTableStatements(const TTableDef &table) const = 0;

    // Our value -> bound driver value, and a driver value -> our value.
    // A null QVariant stays null both ways.
    virtual QVariant ToDb(TFieldType type, const QVariant &value) const;
    virtual QVariant FromDb(TFieldType type, const QVariant &raw) const;

    // Text appended to "INSERT INTO ... VALUES (...)" so that the statement
    // returns the new row id as its only column; empty when the driver's
    // lastInsertId() gives it (SQLite).
    virtual QString InsertReturning(const TTableDef &table) const;

    // Statement that starts a transaction; empty: the driver's own.
    // SQLite: "BEGIN IMMEDIATE", so a transaction that reads before it writes
    // waits for other writers at its start instead of failing later.
    virtual QString BeginTransactionSql() const;

    // Edit/Post/Cancel hooks. BeginEdit runs when a row enters edit state
    // (PostgreSQL: BEGIN + SELECT ... FOR UPDATE NOWAIT, raising a RecordLocked
    // EDatabaseError when the row is held); EndEdit(true) after a successful
    // UPDATE, EndEdit(false) on Cancel or failure.
    virtual void BeginEdit(TDatabase &db, const TTableDef &table, qint64 rowId) const;
    virtual void EndEdit(TDatabase &db, bool commit) const;

    // The engine's error turned into ours (kind taken from the engine's code).
    virtual EDatabaseError TranslateError(const QSqlError &error) const;
};

// ---------------------------------------------------------------------------
// Database: one named QSqlDatabase connection, owned for its lifetime.

class TDatabase {
public:
    explicit TDatabase(std::unique_ptr<TSqlDialect> dialect, const QString &connectionName = QString());
    ~TDatabase(); // closes and removes the connection
    TDatabase(const TDatabase &) = delete;
    TDatabase &operator=(const TDatabase &) = delete;

    // SQLite file (created when missing) with the SQLite dialect.
    static std::unique_ptr<TDatabase> OpenSqlite(const QString &fileName, int busyTimeoutMs = 30000);

    void Open(const TConnectionParams &params);
    void Close();
    bool IsOpen() const;

    const QString &ConnectionName() const { return m_connectionName; }
    const TConnectionParams &Params() const { return m_params; }
    QSqlDatabase Connection() const; // raises NotOpen when closed
    const TSqlDialect &Dialect() const { return *m_dialect; }
    TCatalog &Catalog() { return m_catalog; }
    const TCatalog &Catalog() const { return m_catalog; }

    bool TableExists(const QString &tableName);
    void CreateTable(const TTableDef &table);

    // Runs a statement that returns no rows; returns the rows affected.
    int ExecSQL(const QString &sql, const QVariantList &positional = {});

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return m_inTransaction; }

    // Units of work inside the caller's transaction (the import: a savepoint
    // per message). A name is a plain identifier chosen by the caller.
    void Savepoint(const QString &name);
    void RollbackToSavepoint(const QString &name);
    void ReleaseSavepoint(const QString &name);

    // Runs a statement as plain text, unprepared (SET, SAVEPOINT, DDL): one
    // round trip, and nothing left to free after an aborted transaction.
    void ExecText(const QString &sql);

    // Prepared and executed statement with positional ("?") values, which go
    // to the driver as given (use Dialect().ToDb for dates). Raises
    // EDatabaseError on failure.
    QSqlQuery Run(const QString &sql, const QVariantList &positional = {});
    // Run, keeping the prepared statement for the next call with the same
    // text. The reference is good until the next RunCached or Close: read the
    // result and finish() it at once.
    QSqlQuery &RunCached(const QString &sql, const QVariantList &positional = {});

private:
    std::unique_ptr<TSqlDialect> m_dialect;
    QString m_connectionName;
    TConnectionParams m_params;
    TCatalog m_catalog;
    bool m_inTransaction = false;
    QHash<QString, QSqlQuery> m_statements;
    // Datasets bound to this database: closed with it, so none reads or
    // writes rows by id in whatever database is opened next.
    friend class TDataSet;
    std::vector<TDataSet *> m_dataSets;
};

// ---------------------------------------------------------------------------
// Datasets

class TDataSet;

enum class TDataSetState { Inactive, Browse, Edit, Insert };

// One column of the current row. Reads of a null value give empty text, 0 or
// false. Setters need the dataset in Edit or Insert state; a text longer than a
// String field is cut to the field's width.
class TField {
public:
    const QString &FieldName() const { return m_def.Name; }
    TFieldType DataType() const { return m_def.Type; }
    int Size() const { return m_def.Size; }
    bool IsCalculated() const { return m_calculated; }

    bool IsNull() const;
    QVariant Value() const; // our representation, null when null
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    double AsFloat() const;
    double AsCurrency() const { return AsFloat(); }
    QByteArray AsBytes() const;

    void SetValue(const QVariant &value); // converted to the field's type
    void SetAsString(const QString &value);
    void SetAsInteger(qint64 value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(TDateTime value);
    void SetAsFloat(double value);
    void SetAsCurrency(double value) { SetAsFloat(value); }
    void SetAsBytes(const QByteArray &value);
    void Clear(); // null

private:
    friend class TDataSet;
    TField(TDataSet *owner, int index, TFieldDef def, bool calculated)
        : m_owner(owner), m_index(index), m_def(std::move(def)), m_calculated(calculated) {}
    TDataSet *m_owner;
    int m_index;
    TFieldDef m_def;
    bool m_calculated;
};

// Navigation shared by tables and queries.
// Open stands on the first row. Bof is true after First (or Prior on the first
// row); Eof after Last or Next on the last row; both on an empty dataset.
class TDataSet {
public:
    explicit TDataSet(TDatabase &db);
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    TDatabase &Database() const { return *m_db; }

    virtual void Open() = 0;
    virtual void Close();
    bool Active() const { return m_state != TDataSetState::Inactive; }
    TDataSetState State() const { return m_state; }

    virtual void First() = 0;
    virtual void Last() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    virtual int RecordCount() = 0;
    bool IsEmpty() { return RecordCount() == 0; }
    // 1-based position of the current row, 0 when there is none.
    virtual int RecNo() = 0;

    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    TField &Fields(int index);
    TField &FieldByName(const QString &name); // raises NotFound
    TField *FindField(const QString &name);   // null when missing
    QStringList FieldNames() const;

    // A calculated field, computed from the row each time a row is read.
    // Must be added while the dataset is closed.
    void AddCalcField(const QString &name, TFieldType type, int size,
                      std::function<QVariant(TDataSet &)> calculate);

    // Runs after Append/Insert has set up the new row, and before each Post.
    void SetAfterInsert(std::function<void(TDataSet &)> handler) { m_afterInsert = std::move(handler); }
    void SetBeforePost(std::function<void(TDataSet &)> handler) { m_beforePost = std::move(handler); }

protected:
    friend class TField;
    friend class TDatabase;
    struct CalcField {
        TFieldDef def;
        std::function<QVariant(TDataSet &)> calculate;
    };

    // Builds the field list: stored fields then calculated fields.
    void SetupFields(const QVector<TFieldDef> &stored);
    void ClearFields();
    // Loads a row (our representation, one value per stored field) or none.
    void SetRow(const QVariantList &values);
    void ClearRow();
    void Calculate();
    bool HasRow() const { return m_hasRow; }
    int StoredFieldCount() const { return m_storedCount; }
    const QVariantList &RowValues() const { return m_values; }
    const std::vector<bool> &Modified() const { return m_modified; }
    bool AnyModified() const;
    void ClearModified();
    virtual bool CanModify() const;
    void CheckActive() const;
    QVariant ConvertIn(const TFieldDef &def, const QVariant &value) const;

    TDatabase *m_db;
    TDataSetState m_state = TDataSetState::Inactive;
    bool m_eof = true;
    bool m_bof = true;
    std::function<void(TDataSet &)> m_afterInsert;
    std::function<void(TDataSet &)> m_beforePost;

private:
    std::vector<std::unique_ptr<TField>> m_fields;
    QHash<QString, int> m_fieldIndex; // lower-case name -> index
    std::vector<CalcField> m_calcFields;
    QVariantList m_values;
    std::vector<bool> m_modified;
    int m_storedCount = 0;
    bool m_hasRow = false;
};

// A table opened on a named index ("" = row-id order). Rows are kept as an
// ordered list of hidden row ids (fetched when navigation needs it); the
// current row is read by its id, so no statement stays open across writes.
class TTable : public TDataSet {
public:
    explicit TTable(TDatabase &db, const QString &tableName = QString(), const QString &indexName = QString());
    ~TTable() override;

    void SetTableName(const QString &name); // only while closed
    const QString &TableName() const { return m_tableName; }
    // May change while open: stays on the current row, drops the range.
    void SetIndexName(const QString &name);
    const QString &IndexName() const { return m_indexName; }
    const TTableDef &TableDef() const; // raises NotOpen while closed
    bool Exists();

    void Open() override;
    void Close() override;
    void Refresh(); // re-reads the row list and the current row

    void First() override;
    void Last() override;
    void Next() override;
    void Prior() override;
    int RecordCount() override;
    int RecNo() override;

    // Exact search on the first values.size() fields of the current index
    // (within the range, if any). Found: stands on the first match, true.
    // Not found: the cursor stays where it was, false.
    bool FindKey(const QVariantList &values);
    // Stands on the first row whose key is >= values (or on the last row).
    void FindNearest(const QVariantList &values);
    // Rows whose key lies between low and high, both included, compared on the
    // first low.size() index fields. Stands on the first row of the range.
    void SetRange(const QVariantList &low, const QVariantList &high);
    void CancelRange();
    bool HasRange() const { return m_hasRange; }

    void Append();
    void Insert() { Append(); } // rows have no physical order here
    void Edit();
    void Post();
    void Cancel();
    void Delete(); // stands on the following row (Eof when it was the last)
    void EmptyTable();

    qint64 RecordId() const; // hidden row id of the current row, 0 when none
    bool GotoRecordId(qint64 id);

    struct Impl;

private:
    void CheckBrowse(); // posts a modified row, cancels an untouched one
    void ApplyIndex(const QString &name);
    bool LoadRow(qint64 id);
    void NoRow();
    void EnsureKeys();
    void EnsurePos();
    bool StandAt(int pos);
    bool SeekOne(const QString &where, const QVariantList &binds);

    std::unique_ptr<Impl> d;
    QString m_tableName;
    QString m_indexName;
    bool m_hasRange = false;
};

// SQL with bound values. Open runs a SELECT and reads the whole result, so the
// query holds no statement open; ExecSQL runs anything else. Read-only.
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

private:
    QSqlQuery Prepare();
    void Goto(int pos);

    struct Bound {
        QString name; // empty for a positional value
        QVariant value;
        bool dateTime = false;
    };
    QString m_sql;
    std::vector<Bound> m_bound;
    std::vector<QVariantList> m_rows;
    int m_pos = -1;
    QVariant m_lastInsertId;
};
