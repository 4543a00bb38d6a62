#pragma once
// How a database's upper() and lower() change letters, as learned from the
// server itself: servers fold case by their own locale (ASCII only in the C
// locale, one character at a time through the C library, whole strings
// through ICU, where ß becomes SS), so what a search may assume about the
// two functions is taken from the server, never from Qt's tables.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// One locale's upper() and lower() of single characters of the Basic
// Multilingual Plane. upper() of a text is taken as the upper() of its
// characters one after another, and lower() likewise except for sigma, which
// lowers to σ or ς by what surrounds it; a locale where more depends on the
// neighbours (ICU's Greek and Lithuanian) is not described.
class TCaseMapping {
public:
    struct TChange {
        char32_t Character = 0;
        QString Upper; // upper() of the character alone
        QString Lower; // lower() of the character alone
    };
    // changes: every character that either function changes; the others
    // keep themselves under both.
    explicit TCaseMapping(const QList<TChange> &changes);

    // The server's upper() of text; a null QString when it cannot be told
    // from single characters: a character beyond the BMP or a lone
    // surrogate, or a combining dot above (U+0307), which the Turkish and
    // Azeri lower() joins to the I before it.
    QString Upper(const QString &text) const;
    // The lower() of every character whose upper() is exactly piece (one
    // character or a few, as ß gives SS); empty when none has it.
    QStringList LowersOf(const QString &piece) const;
    // The most characters one character's upper() has.
    int LongestUpper() const { return m_longestUpper; }

private:
    QHash<char32_t, QString> m_upper;       // characters whose upper() is another text
    QHash<QString, QStringList> m_lowersOf; // upper() of a changing character -> lower()s
    QSet<char32_t> m_changing;
    int m_longestUpper = 1;
};

// What a database tells about the case folding of its text columns.
struct TCaseFolding {
    // Null: nothing may be assumed (another engine, another encoding than
    // UTF-8, a locale not described above, a server that would not say).
    std::shared_ptr<const TCaseMapping> Mapping;
    // "table|column" (the table as the caller named it) of the columns
    // compared by a collation of their own, whose upper() and lower() the
    // mapping does not describe.
    QSet<QString> OwnCollation;
};
