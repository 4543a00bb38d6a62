#include "data/TevixDbKeySql.h"

#include "data/TevixDbValues.h"

using namespace TevixDbValues;

namespace TevixDbKeySql {

bool isEmptyKey(const KeyCol &k, const QVariant &v)
{
    return !v.isValid() || v.isNull() || (IsText(k.type) && v.toString().isEmpty());
}

QString eqTerm(const KeyCol &k, const QVariant &v, QVariantList &binds, const TSqlDialect &dl)
{
    if (isEmptyKey(k, v))
        return IsText(k.type) ? QStringLiteral("(%1 IS NULL OR %1 = '')").arg(k.column)
                              : QStringLiteral("%1 IS NULL").arg(k.column);
    binds << dl.ToDb(k.type, v);
    return QStringLiteral("%1 = %2").arg(k.column, k.param);
}

namespace {

// col > v, or col < v (null sorts first, with empty text).
QString cmpTerm(const KeyCol &k, const QVariant &v, bool greater, QVariantList &binds, const TSqlDialect &dl)
{
    if (isEmptyKey(k, v)) {
        if (!greater)
            return QStringLiteral("1=0");
        return IsText(k.type) ? QStringLiteral("%1 > ''").arg(k.column) : QStringLiteral("%1 IS NOT NULL").arg(k.column);
    }
    binds << dl.ToDb(k.type, v);
    return (greater ? QStringLiteral("%1 > %2") : QStringLiteral("(%1 IS NULL OR %1 < %2)")).arg(k.column, k.param);
}

} // namespace

QString lexTerm(const QVector<KeyCol> &keys, const QVariantList &values, bool greater, QVariantList &binds,
                const TSqlDialect &dl)
{
    QStringList alternatives;
    for (int i = 0; i < values.size(); ++i) {
        QStringList parts;
        for (int j = 0; j < i; ++j)
            parts << eqTerm(keys[j], values[j], binds, dl);
        parts << cmpTerm(keys[i], values[i], greater, binds, dl);
        alternatives << u'(' + parts.join(QStringLiteral(" AND ")) + u')';
    }
    QStringList all;
    for (int j = 0; j < values.size(); ++j)
        all << eqTerm(keys[j], values[j], binds, dl);
    alternatives << u'(' + all.join(QStringLiteral(" AND ")) + u')';
    return u'(' + alternatives.join(QStringLiteral(" OR ")) + u')';
}

namespace {

// Rows strictly after (or before) a row in index order, from the values the
// row was read with. Exact: null sorts before every value, empty text is not
// null, and the row id breaks ties.
QString keysetTerm(const QVector<KeyCol> &keys, const QString &rowId, const QVariantList &raw, qint64 id,
                   bool forward, int i, QVariantList &binds)
{
    if (i == keys.size()) {
        binds << id;
        return rowId + (forward ? QStringLiteral(" > ?") : QStringLiteral(" < ?"));
    }
    const KeyCol &k = keys[i];
    const QVariant &v = raw.value(k.field);
    const bool null = !v.isValid() || v.isNull();
    QString cmp;
    if (forward) {
        if (null) {
            cmp = k.column + QStringLiteral(" IS NOT NULL");
        } else {
            cmp = QStringLiteral("%1 > %2").arg(k.column, k.param);
            binds << v;
        }
    } else if (!null) {
        cmp = QStringLiteral("(%1 IS NULL OR %1 < %2)").arg(k.column, k.param);
        binds << v;
    }
    QString eq;
    if (null) {
        eq = k.column + QStringLiteral(" IS NULL");
    } else {
        eq = QStringLiteral("%1 = %2").arg(k.column, k.param);
        binds << v;
    }
    const QString inner = keysetTerm(keys, rowId, raw, id, forward, i + 1, binds);
    const QString same = QStringLiteral("(%1 AND %2)").arg(eq, inner);
    return cmp.isEmpty() ? same : QStringLiteral("(%1 OR %2)").arg(cmp, same);
}

} // namespace

QString keysetWhere(const QVector<KeyCol> &keys, const QString &rowId, const QVariantList &raw, qint64 id,
                    bool forward, QVariantList &binds)
{
    QString lead;
    // A plain bound on the first key lets the engine start its index scan there.
    if (!keys.isEmpty()) {
        const QVariant &v = raw.value(keys[0].field);
        if (v.isValid() && !v.isNull() && forward) {
            lead = QStringLiteral("%1 >= %2 AND ").arg(keys[0].column, keys[0].param);
            binds << v;
        }
    }
    return lead + keysetTerm(keys, rowId, raw, id, forward, 0, binds);
}

// The key values in the fields' types, NUL refused. Text is never cut: a key
// longer than its field is compared whole, so it matches no stored row
// instead of the row that holds its first characters.
QVariantList storedKey(const QVector<KeyCol> &keys, const TIndexDef *index, const QVariantList &values)
{
    if (!index)
        throw EDatabaseError(QStringLiteral("No index is selected"), EDatabaseError::Kind::InvalidState);
    if (values.size() > keys.size())
        throw EDatabaseError(QStringLiteral("More key values than fields in index '%1'").arg(index->Name));
    QVariantList out;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values[i];
        if (!v.isValid() || v.isNull() || (IsText(keys[i].type) && v.toString().isEmpty()))
            out << v;
        else
            out << FieldValue(keys[i].def, v, false);
    }
    return out;
}

QString whereClause(const QStringList &terms)
{
    return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

QString rangeWhere(const QVector<KeyCol> &keys, bool hasRange, const QVariantList &low, const QVariantList &high,
                   QVariantList &binds, const TSqlDialect &dl)
{
    if (!hasRange)
        return QString();
    QStringList parts;
    if (!low.isEmpty())
        parts << lexTerm(keys, low, true, binds, dl);
    if (!high.isEmpty())
        parts << lexTerm(keys, high, false, binds, dl);
    return parts.join(QStringLiteral(" AND "));
}

} // namespace TevixDbKeySql
