/*
 * Turns the server's per-character changes into lookup tables. Upper maps a text one character at
 * a time, and LowersOf inverts upper() for a piece of one or more characters.
 */
#include "data/CaseFolding.h"

TCaseMapping::TCaseMapping(const QList<TChange> &changes)
{
    for (const TChange &c : changes) {
        m_changing.insert(c.Character);
        // A character whose upper() is itself stays out of m_upper, so Upper copies it unchanged.
        if (c.Upper != QString(QChar(char16_t(c.Character))))
            m_upper.insert(c.Character, c.Upper);
        // Several characters can share one upper(), so their lower()s are gathered under it, each
        // kept only once.
        QStringList &lowers = m_lowersOf[c.Upper];
        if (!lowers.contains(c.Lower))
            lowers << c.Lower;
        // Example: ß with upper() "SS" raises the longest to 2.
        m_longestUpper = std::max(m_longestUpper, int(c.Upper.size()));
    }
}

QString TCaseMapping::Upper(const QString &text) const
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSurrogate() || c.unicode() == 0x0307)
            return QString();
        const auto upper = m_upper.constFind(c.unicode());
        if (upper == m_upper.constEnd())
            out += c;
        else
            out += *upper;
    }
    // An empty text stays empty, but not null: null means "cannot be told".
    if (out.isNull())
        out = QLatin1String("");
    // Mapped texts are checked again, because an upper() taken from the server may itself hold a
    // surrogate or U+0307.
    for (const QChar c : std::as_const(out))
        if (c.isSurrogate() || c.unicode() == 0x0307)
            return QString();
    return out;
}

QStringList TCaseMapping::LowersOf(const QString &piece) const
{
    QStringList lowers = m_lowersOf.value(piece);
    // A character that neither function changes is its own upper() and lower().
    if (piece.size() == 1 && !piece.at(0).isSurrogate() && !m_changing.contains(piece.at(0).unicode())
        && !lowers.contains(piece))
        lowers << piece;
    return lowers;
}
