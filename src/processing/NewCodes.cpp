// New practice codes and the insert of a new record with one: the choice
// through the "By Code" index, the shortened key when the number needs room,
// and a fresh choice when another session stored the chosen code first.

#include "processing/NewCodes.h"

#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/ProcessHL7Messages.h"
#include "processing/RecordKeys.h"

#include <QSet>
#include <QSqlQuery>

namespace P = PracticeSchema;

namespace {

// Numbers of more digits are not looked for: no practice numbers that far.
constexpr int kMaxDigits = 18;
// Codes asked about in one statement while the next number is searched.
constexpr int kProbes = 64;

const QString kCodeSavepoint = QStringLiteral("tevix_new_code");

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

// The codes (upper-cased) of those asked about that rows hold.
QSet<QString> Taken(TDatabase &db, const QString &tableName, const QStringList &codes)
{
    QSet<QString> taken;
    if (codes.isEmpty())
        return taken;
    QSqlQuery q = db.RunText(NewCodeStatement(db.Dialect(), tableName, codes));
    while (q.next())
        taken.insert(q.value(0).toString().toUpper());
    q.finish();
    return taken;
}

} // namespace

QString NewCodeStatement(const TSqlDialect &dialect, const QString &tableName, const QStringList &codes)
{
    QStringList literals;
    for (const QString &code : codes)
        literals << dialect.CaseFold(QLatin1Char('\'') + code + QLatin1Char('\''));
    return QStringLiteral("SELECT \"Code\" FROM %1 WHERE %2 IN (%3)")
        .arg(dialect.QuoteTableName(tableName), dialect.CaseFold(QStringLiteral("\"Code\"")),
             literals.join(QStringLiteral(", ")));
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
        auto code = [&k](qint64 n) { return k + QString::number(n); };

        // The numbers 1, 2, 4, 8 ... first, with the key itself: codes are
        // numbered from 1 up, so the first of these that is free lies just
        // after the numbers in use.
        QList<qint64> doubling;
        for (qint64 n = 1; n <= largest; n *= 2) {
            doubling << n;
            if (n > largest / 2)
                break;
        }
        QStringList ask;
        if (bare)
            ask << k;
        for (qint64 n : doubling)
            ask << code(n);
        QSet<QString> taken = Taken(db, tableName, ask);
        if (bare && !taken.contains(k))
            return k;
        // Between a number in use (low, 0 for the key itself) and a free one
        // (high, or past the largest that fits), narrowed down by asking
        // about evenly spread numbers until the two are neighbours.
        qint64 low = 0;
        qint64 high = largest + 1;
        for (qint64 n : doubling) {
            if (!taken.contains(code(n))) {
                high = n;
                break;
            }
            low = n;
        }
        while (high - low > 1) {
            const qint64 step = std::max<qint64>(1, (high - low + kProbes - 1) / kProbes);
            QList<qint64> between;
            for (qint64 n = low + step; n < high; n += step)
                between << n;
            ask.clear();
            for (qint64 n : between)
                ask << code(n);
            taken = Taken(db, tableName, ask);
            qint64 newHigh = high;
            for (qint64 n : between) {
                if (!taken.contains(code(n))) {
                    newHigh = n;
                    break;
                }
                low = n;
            }
            high = newHigh;
        }
        if (high <= largest)
            return code(high);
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

void TProcessHL7Messages::LockNewRecord(TTable &table, const QList<std::pair<QString, QString>> &keys)
{
    QStringList names;
    for (const auto &[what, value] : keys)
        names << NewRecordLockName(table.TableName(), what, value);
    TDatabase &db = table.Database();
    try {
        db.Dialect().LockNames(db, names);
    } catch (EDatabaseError &e) {
        if (e.kind() == EDatabaseError::Kind::LockTimeout) {
            QStringList what;
            for (const auto &[key, value] : keys)
                what << QStringLiteral("%1 \"%2\"").arg(key, value);
            e.SetWaitedFor(QStringLiteral("the new %1 record of %2").arg(table.TableName(), what.join(QStringLiteral(", "))));
        }
        throw;
    }
}

bool InsertUnlessCodeTaken(TTable &t, const QString &code, const std::function<void()> &insert)
{
    if (ImportHook())
        ImportHook()->Reached("code chosen");
    TDatabase &db = t.Database();
    // A refused insert aborts the transaction on the server: the attempt runs
    // under a savepoint, so the message's earlier rows stay.
    const bool guarded = db.InTransaction();
    if (guarded)
        db.Savepoint(kCodeSavepoint);
    try {
        insert();
    } catch (EDatabaseError &e) {
        // A wait for another session's uncommitted row with this code that
        // ran out comes as LockTimeout, which passes.
        if (e.kind() == EDatabaseError::Kind::LockTimeout)
            e.SetWaitedFor(QStringLiteral("the code \"%1\" of a new %2 row").arg(code, t.TableName()));
        if (!guarded || !e.isKeyViolation())
            throw;
        // The work-list entry and phone rows go with the savepoint.
        db.RollbackToSavepoint(kCodeSavepoint);
        db.ReleaseSavepoint(kCodeSavepoint);
        // Only the code's own index sends the caller round again.
        if (!CodeExists(db, t.TableName(), code))
            throw;
        return false;
    }
    if (guarded)
        db.ReleaseSavepoint(kCodeSavepoint);
    return true;
}

bool TProcessHL7Messages::PostNewRecord(const TRecordKind &kind, TTable &t, const THL7SegmentData &segment)
{
    for (int attempt = 1;; ++attempt) {
        m_newCodeKey.clear();
        const QString code = kind.NewCode ? kind.NewCode(t) : QString();
        if (code.isEmpty())
            return false;
        // The row stays in insert state when refused, for the next code.
        const bool stored = InsertUnlessCodeTaken(t, code, [&] {
            t.FieldByName(P::Patient::Code).SetAsString(code);
            if (kind.NewRowFields)
                kind.NewRowFields(t);
            if (kind.Phones)
                kind.Phones(t, segment);
            t.Post();
        });
        if (stored)
            return true;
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
