// What a PostgreSQL database's upper() and lower() do, asked of the server:
// the C locale folds ASCII letters only, a C library locale one character at
// a time, ICU whole strings with its own rules.

#include "data/PostgresDialect.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>

#include <mutex>

namespace {

// The server's upper() and lower() of each character alone, for every BMP
// character either changes (surrogates are no characters).
const QString kLearnStatement = QStringLiteral(
    "SELECT c, upper(chr(c)), lower(chr(c)) FROM generate_series(1, 65535) AS g(c) "
    "WHERE (c < 55296 OR c > 57343) AND (upper(chr(c)) <> chr(c) OR lower(chr(c)) <> chr(c))");

// ICU languages whose upper() or lower() of a character depends on the
// characters around it beyond sigma (Greek drops accents in upper case;
// Lithuanian keeps and drops dots above by context).
bool ContextualLanguage(const QString &icuLocale)
{
    const QString language = icuLocale.section(QRegularExpression(QStringLiteral("[-_@.]")), 0, 0).toLower();
    return language == QLatin1String("el") || language == QLatin1String("lt");
}

struct TMappingCache {
    std::mutex lock;
    QHash<QString, std::shared_ptr<const TCaseMapping>> mappings;
};

TMappingCache &Cache()
{
    static TMappingCache cache;
    return cache;
}

} // namespace

TCaseFolding TPostgresDialect::CaseFolding(TDatabase &db, const QStringList &tableNames) const
{
    QStringList tables;
    QHash<QString, QString> ours; // server name -> the caller's
    for (const QString &name : tableNames) {
        ours.insert(ServerTableName(name), name);
        QString quoted = QuoteTableName(name);
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        tables << QStringLiteral("to_regclass('%1')").arg(quoted);
    }
    // The catalogue's columns differ between server versions: the database's
    // row is read as JSON.
    QSqlQuery q = db.RunText(
        QStringLiteral("SELECT pg_catalog.pg_encoding_to_char(d.encoding), to_jsonb(d) ->> 'datlocprovider', "
                       "d.datctype::text, coalesce(to_jsonb(d) ->> 'daticulocale', to_jsonb(d) ->> 'datlocale', ''), "
                       "current_setting('server_version_num'), "
                       "(SELECT string_agg(c.relname || '|' || a.attname, E'\\n') FROM pg_catalog.pg_attribute a "
                       "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid WHERE c.oid = ANY (ARRAY[%1]::oid[]) "
                       "AND a.attnum > 0 AND NOT a.attisdropped AND a.attcollation NOT IN (0, 100)) "
                       "FROM pg_catalog.pg_database d WHERE d.datname = current_database()")
            .arg(tables.join(QStringLiteral(", "))));
    TCaseFolding folding;
    if (!q.next())
        return folding;
    const QString encoding = q.value(0).toString();
    const QString provider = q.value(1).isNull() ? QStringLiteral("c") : q.value(1).toString();
    const QString ctype = q.value(2).toString();
    const QString icuLocale = q.value(3).toString();
    const QString version = q.value(4).toString();
    const QString own = q.value(5).toString();
    q.finish();
    if (!own.isEmpty()) {
        for (const QString &column : own.split(QLatin1Char('\n'))) {
            const QString table = column.section(QLatin1Char('|'), 0, 0);
            folding.OwnCollation.insert(ours.value(table, table) + QLatin1Char('|') + column.section(QLatin1Char('|'), 1));
        }
    }

    // chr() and the characters below are UTF-8's; ICU, the C library and the
    // built-in provider are known, another is not.
    if (encoding != QLatin1String("UTF8") || !QStringList{"c", "i", "b"}.contains(provider))
        return folding;
    if (provider == QLatin1String("i") && ContextualLanguage(icuLocale))
        return folding;

    const TConnectionParams &params = db.Params();
    const QString key = QStringList{params.HostName, QString::number(params.Port), version, provider, ctype, icuLocale}
                            .join(QLatin1Char('|'));
    TMappingCache &cache = Cache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        folding.Mapping = cache.mappings.value(key);
    }
    if (folding.Mapping)
        return folding;

    QList<TCaseMapping::TChange> changes;
    QSqlQuery learn = db.RunText(kLearnStatement);
    while (learn.next())
        changes << TCaseMapping::TChange{char32_t(learn.value(0).toUInt()), learn.value(1).toString(),
                                         learn.value(2).toString()};
    learn.finish();
    folding.Mapping = std::make_shared<const TCaseMapping>(changes);
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.mappings.insert(key, folding.Mapping);
    return folding;
}
