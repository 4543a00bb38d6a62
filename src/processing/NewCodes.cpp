// New practice codes and the insert of a new record with one: the choice
// through the "By Code" index, the shortened key when the number needs room,
// and a fresh choice when another session stored the chosen code first.

#include "processing/NewCodes.h"

#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/ProcessHL7Messages.h"
#include "processing/RecordKeys.h"

#include <QScopeGuard>
#include <QSqlQuery>

namespace P = PracticeSchema;

namespace {

// Numbers of more digits are not looked for: no practice numbers that far.
constexpr int kMaxDigits = 18;

bool IsKeyText(const QString &key)
{
    for (QChar c : key)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    return !key.isEmpty();
}

QString NoCode(const QString &tableName, const QString &key, const QString &why)
{
    return QStringLiteral("No new %1 code can be made from the key \"%2\": %3").arg(tableName, key, why);
}

} // namespace

QString NewCodeStatement(const TSqlDialect &dialect, const QString &tableName)
{
    const QString table = dialect.QuoteTableName(tableName);
    const QString code = dialect.CaseFold(QStringLiteral("\"Code\""));
    auto taken = [&](const QString &number) {
        return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2 = %3)")
            .arg(table, code, dialect.CaseFold(QStringLiteral("(k.key || (%1))").arg(number)));
    };
    const QString middle = QStringLiteral("(low + high) / 2");
    // The numbers 1, 2, 4, 8 ... while they are taken; then halving the
    // stretch between the last taken and the first free (or the largest
    // that fits, plus one) until the two are neighbours. Kept prepared: the
    // key and the largest number are its values.
    return QStringLiteral(
               "WITH RECURSIVE k(key, largest) AS (SELECT CAST(? AS TEXT), CAST(? AS BIGINT)), "
               "doubling(n, taken) AS (SELECT CAST(1 AS BIGINT), %1 FROM k "
               "UNION ALL SELECT n * 2, %2 FROM doubling, k WHERE taken AND n <= k.largest / 2), "
               "halving(low, high) AS ("
               "SELECT coalesce((SELECT max(n) FROM doubling WHERE taken), 0), "
               "coalesce((SELECT min(n) FROM doubling WHERE NOT taken), k.largest + 1) FROM k "
               "UNION ALL SELECT CASE WHEN %3 THEN %4 ELSE low END, CASE WHEN %3 THEN high ELSE %4 END "
               "FROM halving, k WHERE high - low > 1) "
               "SELECT EXISTS (SELECT 1 FROM %5 WHERE %6 = %7), high FROM halving, k WHERE high - low <= 1")
        .arg(taken(QStringLiteral("1")), taken(QStringLiteral("n * 2")), taken(middle), middle, table, code,
             dialect.CaseFold(QStringLiteral("k.key")));
}

QString ChooseNewCode(TDatabase &db, const QString &tableName, const QString &key, int width)
{
    if (!IsKeyText(key))
        throw Exception(QStringLiteral("A code key holds letters A to Z and digits only: \"%1\"").arg(key));
    const int room = width > 0 ? width : int(key.size()) + kMaxDigits;
    if (room < 2 && key.size() > room)
        throw EMessageRefused(NoCode(tableName, key,
                                     QStringLiteral("\"Code\" holds %1 character, too few for a key and a number").arg(room)));
    for (int length = std::min(int(key.size()), room); length >= 1; --length) {
        const QString k = key.left(length);
        // Only the whole key stands for a code alone: a shortened one is
        // another name's key.
        const bool bare = length == key.size();
        const int digits = std::min(room - length, kMaxDigits);
        if (!bare && digits < 1)
            continue;
        qint64 largest = 0; // the largest number that fits
        for (int d = 0; d < digits; ++d)
            largest = largest * 10 + 9;
        // Codes are numbered from 1 up, so the number found lies just after
        // those in use: one statement of index look-ups, however many codes
        // the key has.
        QSqlQuery &q = db.RunCached(NewCodeStatement(db.Dialect(), tableName), {k, largest});
        const bool found = q.next();
        const bool keyTaken = found && q.value(0).toBool();
        const qint64 number = found ? q.value(1).toLongLong() : largest + 1;
        q.finish();
        if (bare && !keyTaken)
            return k;
        if (number >= 1 && number <= largest)
            return k + QString::number(number);
    }
    throw EMessageRefused(NoCode(tableName, key,
                                 QStringLiteral("the numbers that fit the %1 characters of \"Code\" are taken up to the "
                                                "largest after the key and after each shorter form of it, down to \"%2\"")
                                     .arg(room)
                                     .arg(key.left(1))));
}

bool CodeExists(TDatabase &db, const QString &tableName, const QString &code)
{
    const TSqlDialect &dialect = db.Dialect();
    QSqlQuery &q = db.RunCached(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = %3")
                                    .arg(dialect.QuoteTableName(tableName), dialect.CaseFold(QStringLiteral("\"Code\"")),
                                         dialect.CaseFold(QStringLiteral("?"))),
                                {code});
    const bool found = q.next();
    q.finish();
    return found;
}

// ---------------------------------------------------------------------------
// The import's generators and the insert of a new record

QString TProcessHL7Messages::NewCode(TTable &search, const QString &keySource)
{
    QString key = CodeKey(keySource);
    if (key.isEmpty())
        return QString();
    if (key.size() < 3)
        key = (key + QStringLiteral("000000")).left(3);
    m_newCodeKey = key;
    const TFieldDef *def = search.TableDef().FindField(P::Patient::Code);
    return ChooseNewCode(search.Database(), search.TableName(), key, def ? def->Size : 0);
}

QString TProcessHL7Messages::NewPatientCode(const QString &lastName, const QString &firstName)
{
    return NewCode(*tblPatientSearch, lastName.left(4) + firstName.left(2));
}

QString TProcessHL7Messages::NewInsuranceCode(const QString &companyName)
{
    return NewCode(*tblInsuranceSearch, companyName.left(6));
}

QString TProcessHL7Messages::NewStaffCode(const QString &lastName, const QString &firstName, const QString &middleName)
{
    return NewCode(*tblRenderingProviderSearch, firstName.left(1) + middleName.left(1) + lastName.left(1));
}

QString TProcessHL7Messages::NewContactCode(const QString &lastName)
{
    return NewCode(*tblReferringProviderSearch, lastName.left(6));
}

QString NewRecordLockName(const QString &tableName, const QString &what, const QString &value)
{
    return tableName + QLatin1Char('|') + what + QLatin1Char('|') + value.toUpper();
}

QString NewRecordNameLock(const QString &tableName, const QString &searched)
{
    return tableName + QStringLiteral("|name|") + searched;
}

void TProcessHL7Messages::LockNewRecord(TTable &table, const QList<std::pair<QString, QString>> &keys,
                                        const QStringList &foldedNames)
{
    QStringList names;
    for (const auto &[what, value] : keys)
        names << NewRecordLockName(table.TableName(), what, value);
    TDatabase &db = table.Database();
    try {
        db.Dialect().LockNames(db, names, foldedNames);
    } catch (EDatabaseError &e) {
        if (e.kind() == EDatabaseError::Kind::LockTimeout) {
            QStringList what;
            for (const auto &[key, value] : keys)
                what << QStringLiteral("%1 \"%2\"").arg(key, value);
            for (const QString &folded : foldedNames)
                what << QStringLiteral("name \"%1\"").arg(folded.section(QLatin1Char('|'), 2));
            e.SetWaitedFor(QStringLiteral("the new %1 record of %2").arg(table.TableName(), what.join(QStringLiteral(", "))));
        }
        throw;
    }
}

bool PostUnlessCodeTaken(TTable &t, const QString &code)
{
    if (ImportHook())
        ImportHook()->Reached("code chosen");
    try {
        if (t.PostUnlessDuplicate())
            return true;
    } catch (const EDatabaseError &e) {
        // The server names the table where such an insert waited; the wait
        // is for the code, as the line of the moment tells.
        if (e.kind() != EDatabaseError::Kind::LockTimeout)
            throw;
        EDatabaseError waited(QStringLiteral("The wait for another session's uncommitted row with the code \"%1\" in "
                                             "relation \"%2 By Code\" ran out")
                                  .arg(code, t.TableName()),
                              EDatabaseError::Kind::LockTimeout);
        waited.SetWaitedFor(QStringLiteral("the code \"%1\" of a new %2 row").arg(code, t.TableName()));
        throw waited;
    }
    // Only the code's own index sends the caller round again; another
    // index's refusal is the database's to tell.
    if (CodeExists(t.Database(), t.TableName(), code))
        return false;
    t.Post();
    return true;
}

void TProcessHL7Messages::StoreWithNewRecord(std::function<void()> store)
{
    if (m_rowsOfNewRecord)
        m_rowsOfNewRecord->Store.push_back(std::move(store));
    else
        store();
}

bool TProcessHL7Messages::PostNewRecord(const TRecordKind &kind, TTable &t, const THL7SegmentData &segment)
{
    TField *primaryPhone = t.FindField(P::Patient::PrimaryPhone);
    const QString primaryBefore = primaryPhone ? primaryPhone->AsString() : QString();
    for (int attempt = 1;; ++attempt) {
        m_newCodeKey.clear();
        const QString code = kind.NewCode ? kind.NewCode(t) : QString();
        if (code.isEmpty())
            return false;
        // The rows that hang on the record (its work-list entry, its phones)
        // are stored after it: a code another session stored meanwhile then
        // leaves nothing to undo, and no savepoint is needed.
        TRowsOfNewRecord rows;
        m_rowsOfNewRecord = &rows;
        {
            const auto stop = qScopeGuard([this] { m_rowsOfNewRecord = nullptr; });
            t.FieldByName(P::Patient::Code).SetAsString(code);
            if (kind.NewRowFields)
                kind.NewRowFields(t);
            if (kind.Phones)
                kind.Phones(t, segment);
        }
        if (PostUnlessCodeTaken(t, code)) {
            for (const auto &store : rows.Store)
                store();
            return true;
        }
        // The row stays in insert state, for the next code.
        if (primaryPhone)
            primaryPhone->SetAsString(primaryBefore);
        if (attempt >= NewCodeAttempts)
            throw EDatabaseError(
                QStringLiteral("Every new %1 code chosen from the key \"%2\" (%3 times, the last \"%4\") was stored by "
                               "another session before this import could store it")
                    .arg(t.TableName(), m_newCodeKey)
                    .arg(NewCodeAttempts)
                    .arg(code),
                EDatabaseError::Kind::CodeTaken);
    }
}
