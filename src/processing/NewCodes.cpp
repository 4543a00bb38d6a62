// New practice codes and the insert of a new record with one: the choice
// through the "By Code" index, the shortened key when the number needs room,
// and a fresh choice when another session stored the chosen code first.

#include "processing/NewCodes.h"

#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/ProcessHL7Messages.h"
#include "processing/RecordKeys.h"

#include <QSqlQuery>

namespace P = PracticeSchema;

namespace {

// Numbers of more digits are not looked for: no practice numbers that far.
constexpr int kMaxDigits = 18;

const QString kCodeSavepoint = QStringLiteral("tevix_new_code");

bool IsKeyText(const QString &key)
{
    for (QChar c : key)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    return !key.isEmpty();
}

QString WithoutLeadingZeros(const QString &digits)
{
    int i = 0;
    while (i < digits.size() - 1 && digits[i] == u'0')
        ++i;
    return digits.mid(i);
}

// Decimal numbers as text, of any length.
bool NumberLess(const QString &a, const QString &b)
{
    const QString x = WithoutLeadingZeros(a);
    const QString y = WithoutLeadingZeros(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

QString NumberAfter(const QString &digits)
{
    QString n = WithoutLeadingZeros(digits);
    for (int i = n.size() - 1; i >= 0; --i) {
        if (n[i] != u'9') {
            n[i] = QChar(n[i].unicode() + 1);
            return n;
        }
        n[i] = u'0';
    }
    return QLatin1Char('1') + n;
}

QString NoCode(const QString &tableName, const QString &key, const QString &why)
{
    return QStringLiteral("No new %1 code can be made from the key \"%2\": %3").arg(tableName, key, why);
}

} // namespace

QString NewCodeStatement(const TSqlDialect &dialect, const QString &tableName, const QString &key, int width,
                         bool withBare)
{
    const QString table = dialect.QuoteTableName(tableName);
    const QString code = QStringLiteral("\"Code\"");
    const QString folded = dialect.CaseFold(code);
    auto literal = [&dialect](const QString &text) { return dialect.CaseFold(QLatin1Char('\'') + text + QLatin1Char('\'')); };
    QStringList parts;
    if (withBare)
        parts << QStringLiteral("SELECT 0 AS n, %1 AS c FROM %2 WHERE %3 = %4").arg(code, table, folded, literal(key));
    // Codes of d digits after the key lie between key+0...0 and key+9...9 in
    // any collation that orders digits; the last condition keeps only those
    // that are the key and digits alone.
    for (int d = std::min(width - int(key.size()), kMaxDigits); d >= 1; --d) {
        parts << QStringLiteral("SELECT n, c FROM (SELECT 1 AS n, %1 AS c FROM %2 WHERE %3 >= %4 AND %3 <= %5 "
                                "AND length(%1) = %6 AND ltrim(substr(%1, %7), '0123456789') = '' "
                                "ORDER BY %8 LIMIT 1) AS d%9")
                     .arg(code, table, folded, literal(key + QString(d, u'0')), literal(key + QString(d, u'9')))
                     .arg(key.size() + d)
                     .arg(key.size() + 1)
                     .arg(dialect.OrderDescending(folded))
                     .arg(d);
    }
    return parts.join(QStringLiteral(" UNION ALL "));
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
        bool bareTaken = false;
        QString largest;
        {
            QSqlQuery q = db.RunText(NewCodeStatement(db.Dialect(), tableName, k, length + digits, bare));
            while (q.next()) {
                const QString found = q.value(1).toString();
                if (q.value(0).toInt() == 0)
                    bareTaken = true;
                else if (largest.isEmpty() || NumberLess(largest, found.mid(length)))
                    largest = found.mid(length);
            }
            q.finish();
        }
        if (bare && !bareTaken)
            return k;
        const QString number = largest.isEmpty() ? QStringLiteral("1") : NumberAfter(largest);
        if (length + number.size() <= room)
            return k + number;
    }
    throw EMessageRefused(NoCode(tableName, key,
                                 QStringLiteral("every number that fits the %1 characters of \"Code\" is taken after "
                                                "the key and after each shorter form of it, down to \"%2\"")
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

void TProcessHL7Messages::LockNewRecord(TTable &table, const QStringList &keys)
{
    QStringList names;
    for (const QString &key : keys)
        names << table.TableName() + QLatin1Char('|') + key;
    TDatabase &db = table.Database();
    db.Dialect().LockNames(db, names);
}

bool TProcessHL7Messages::PostNewRecord(const TRecordKind &kind, TTable &t, const THL7SegmentData &segment)
{
    TDatabase &db = t.Database();
    // A refused insert aborts the transaction on the server: the attempt runs
    // under a savepoint, so the message's earlier rows stay.
    const bool guarded = db.InTransaction();
    for (int attempt = 1;; ++attempt) {
        m_newCodeKey.clear();
        const QString code = kind.NewCode ? kind.NewCode(t) : QString();
        if (code.isEmpty())
            return false;
        if (ImportHook())
            ImportHook()->Reached("code chosen");
        if (guarded)
            db.Savepoint(kCodeSavepoint);
        try {
            t.FieldByName(P::Patient::Code).SetAsString(code);
            if (kind.NewRowFields)
                kind.NewRowFields(t);
            if (kind.Phones)
                kind.Phones(t, segment);
            t.Post();
        } catch (const EDatabaseError &e) {
            if (!guarded || !e.isKeyViolation())
                throw;
            // The work-list entry and phone rows go with the savepoint; the
            // row itself is still being inserted.
            db.RollbackToSavepoint(kCodeSavepoint);
            db.ReleaseSavepoint(kCodeSavepoint);
            // Only the code's own index sends the choice round again.
            if (!CodeExists(db, t.TableName(), code))
                throw;
            if (attempt < NewCodeAttempts)
                continue;
            throw EDatabaseError(
                QStringLiteral("Every new %1 code chosen from the key \"%2\" (%3 times, the last \"%4\") was stored by "
                               "another session before this import could store it")
                    .arg(t.TableName(), m_newCodeKey)
                    .arg(NewCodeAttempts)
                    .arg(code),
                EDatabaseError::Kind::CodeTaken);
        }
        if (guarded)
            db.ReleaseSavepoint(kCodeSavepoint);
        return true;
    }
}
