#include "processing/NameSearch.h"

#include "data/CaseFolding.h"
#include "data/TevixDbDialect.h"
#include "processing/CommonFunctions.h"

#include <QSet>

#include <vector>

namespace NameSearch {

QStringList Spellings(const TCaseMapping &mapping, const QString &literal, int max)
{
    // A stored text whose upper() equals this one is, character by
    // character, a run of characters whose upper()s cut it into pieces: a
    // piece is one character's upper() (SS is ß's, S is s's and ſ's).
    const QString upper = mapping.Upper(literal);
    if (upper.isNull())
        return {};
    const int n = int(upper.size());
    const int longest = mapping.LongestUpper();
    struct Piece {
        int length;
        QStringList lowers;
    };
    // spellings[i]: how many spellings the rest from i has (max + 1: too many).
    std::vector<qint64> spellings(n + 1, 0);
    std::vector<QList<Piece>> pieces(n);
    spellings[n] = 1;
    for (int i = n - 1; i >= 0; --i) {
        for (int length = 1; length <= longest && i + length <= n; ++length) {
            if (spellings[i + length] == 0)
                continue;
            QStringList lowers = mapping.LowersOf(upper.mid(i, length));
            if (lowers.isEmpty())
                continue;
            spellings[i] = std::min<qint64>(max + 1, spellings[i] + lowers.size() * spellings[i + length]);
            pieces[i].append(Piece{length, std::move(lowers)});
        }
    }
    if (spellings[0] == 0 || spellings[0] > max)
        return {};

    // Sigma lowers to σ or ς by what follows it: both are among its piece's
    // lowers, so the text's lower() is one of these whatever the context.
    QStringList out;
    QSet<QString> seen;
    QString prefix;
    auto walk = [&](auto &self, int at) -> void {
        if (at == n) {
            if (!seen.contains(prefix)) {
                seen.insert(prefix);
                out << prefix;
            }
            return;
        }
        for (const Piece &piece : pieces[at]) {
            for (const QString &lower : piece.lowers) {
                const qsizetype before = prefix.size();
                prefix += lower;
                self(self, at + piece.length);
                prefix.truncate(before);
            }
        }
    };
    walk(walk, 0);
    return out;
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
        literals << QLatin1Char('\'') + EscapeSQLQuotes(s) + QLatin1Char('\'');
    const QString column = dialect.CaseFold(dialect.QuoteIdentifier(field));
    if (literals.size() == 1)
        return column + QStringLiteral(" = ") + literals.constFirst();
    return column + QStringLiteral(" IN (") + literals.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace NameSearch
