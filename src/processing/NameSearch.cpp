#include "processing/NameSearch.h"

#include "data/TevixDbDialect.h"
#include "processing/CommonFunctions.h"

#include <QHash>

namespace {

// Letters that upper-case alike are one family; the dotted and dotless i of
// Turkish join the i's whatever the locale makes of them.
char32_t FamilyKey(char32_t c)
{
    if (c == 0x130 || c == 0x131)
        return u'i';
    return QChar::toCaseFolded(QChar::toUpper(c));
}

// For each family whose letters lower-case apart: its lower-case letters.
const QHash<char32_t, QString> &Families()
{
    static const QHash<char32_t, QString> families = [] {
        QHash<char32_t, QString> lowers;
        for (char32_t c = 1; c <= 0xFFFF; ++c) {
            if (QChar::isSurrogate(c))
                continue;
            const char32_t lower = QChar::toLower(c);
            QString &list = lowers[FamilyKey(c)];
            const QString letter = QString::fromUcs4(&lower, 1);
            if (!list.contains(letter))
                list += letter;
        }
        QHash<char32_t, QString> ambiguous;
        for (auto it = lowers.cbegin(); it != lowers.cend(); ++it) {
            if (it.value().size() > 1)
                ambiguous.insert(it.key(), it.value());
        }
        return ambiguous;
    }();
    return families;
}

} // namespace

namespace NameSearch {

QStringList Spellings(const QString &text, int max)
{
    const QHash<char32_t, QString> &families = Families();
    const QList<uint> letters = text.toUcs4();
    // A lone surrogate would come back as another character: no spellings.
    if (QString::fromUcs4(reinterpret_cast<const char32_t *>(letters.constData()), letters.size()) != text)
        return {};
    QStringList spellings{QString()};
    for (char32_t c : letters) {
        const auto family = c <= 0xFFFF ? families.constFind(FamilyKey(c)) : families.constEnd();
        if (family == families.constEnd()) {
            const QString letter = QString::fromUcs4(&c, 1);
            for (QString &s : spellings)
                s += letter;
            continue;
        }
        if (spellings.size() * family->size() > max)
            return {};
        QStringList longer;
        longer.reserve(spellings.size() * family->size());
        for (const QString &s : std::as_const(spellings)) {
            for (QChar letter : *family)
                longer << s + letter;
        }
        spellings = std::move(longer);
    }
    return spellings;
}

bool CaseBlindIndexed(const TTableDef &table, const QString &field)
{
    for (const TIndexDef &index : table.Indexes) {
        if (!index.CaseInsensitive)
            continue;
        for (const QString &f : index.Fields) {
            if (f.compare(field, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QString IndexCondition(const TSqlDialect &dialect, const QString &field, const QStringList &spellings)
{
    if (spellings.isEmpty())
        return QString();
    QStringList literals;
    for (const QString &s : spellings)
        literals << dialect.CaseFold(QLatin1Char('\'') + EscapeSQLQuotes(s) + QLatin1Char('\''));
    const QString column = dialect.CaseFold(dialect.QuoteIdentifier(field));
    if (literals.size() == 1)
        return column + QStringLiteral(" = ") + literals.constFirst();
    return column + QStringLiteral(" IN (") + literals.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace NameSearch
