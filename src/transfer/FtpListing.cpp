/*
 * Turns FTP directory listings into TTransferEntry values. ParseListing splits the text at
 * newlines and hands each line to ParseMlsdLine for MLSD facts, or to ParseListLine for Unix-style
 * or DOS-style LIST lines. Each parser keeps an entry only for a regular file with a time it can
 * read and a name that is non-empty and does not begin with a dot. All times are taken as UTC. An
 * entry skipped for its type or name gets a reason from NotCollectedReason, which ParseListing
 * gathers into leftOut.
 */
#include "transfer/FtpListing.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <sys/stat.h>

namespace {
void setTimes(TTransferEntry &e, const QDateTime &utc)
{
    // Instant is UTC milliseconds since the epoch; Time is the same instant in local time.
    e.Instant = utc.toMSecsSinceEpoch();
    e.Time = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(e.Instant, Qt::LocalTime));
}

bool finishName(TTransferEntry &e, const QByteArray &name)
{
    // Empty and dot names are refused before anything is stored in e.
    if (name.isEmpty() || name.startsWith('.'))
        return false;
    e.RawName = name;
    e.Name = NameFromBytes(name);
    return true;
}

// Names an entry that is not collected (hidden, a link, a pipe...).
void noteLeftOut(QString *leftOut, const QByteArray &name, quint32 mode)
{
    // Each call replaces *leftOut, so one line yields at most one reason; "." and ".." are never
    // named.
    if (!leftOut || name.isEmpty() || name == "." || name == "..")
        return;
    const QString why = NotCollectedReason(name, mode);
    if (!why.isEmpty())
        *leftOut = QStringLiteral("%1 (%2)").arg(NameFromBytes(name), why);
}

// The file type of an MLSD "type" fact as st_mode bits.
quint32 mlsdMode(const QByteArray &type)
{
    // Compared without letter case; cdir and pdir are the current and parent folder entries.
    const QByteArray t = type.toLower();
    if (t == "file")
        return S_IFREG;
    if (t == "dir" || t == "cdir" || t == "pdir")
        return S_IFDIR;
    // "OS.unix=symlink", "OS.unix=slink:target"
    if (t.startsWith("os.unix=") && t.contains("link"))
        return S_IFLNK;
    // Unknown types give 0, which is not a regular file, so the entry is dropped.
    return 0;
}

// The file type of a Unix LIST line's first letter as st_mode bits.
quint32 listMode(QChar type)
{
    switch (type.unicode()) {
    case '-': return S_IFREG;
    case 'd': return S_IFDIR;
    case 'l': return S_IFLNK;
    case 'p': return S_IFIFO;
    case 's': return S_IFSOCK;
    case 'b': return S_IFBLK;
    case 'c': return S_IFCHR;
    default: return 0;
    }
}

int monthOf(const QString &m)
{
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                    QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                    QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                    QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    // An unknown name gives -1 + 1 = 0; "Mar" gives 3.
    return int(months.indexOf(m.toLower())) + 1;
}
} // namespace

std::optional<TTransferEntry> ParseMlsdLine(const QByteArray &raw, QString *leftOut)
{
    QByteArray line = raw;
    // Splitting at '\n' leaves a trailing '\r', which is stripped here.
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    // Facts end at the first space and the name is everything after it, spaces included:
    // "type=file;size=12; a b.hl7" gives the name "a b.hl7".
    const int space = int(line.indexOf(' '));
    if (space < 0)
        return std::nullopt;
    TTransferEntry e;
    // Every fact is optional: a listing without "size" tells nothing of it.
    e.Size = TTransferEntry::UnknownSize;
    quint32 mode = 0;
    bool haveTime = false;
    for (const QByteArray &fact : line.left(space).split(';')) {
        const int eq = int(fact.indexOf('='));
        if (eq < 0)
            continue;
        // Keys are lowercased; values keep their case except the type, which mlsdMode lowercases.
        const QByteArray key = fact.left(eq).toLower(), value = fact.mid(eq + 1);
        if (key == "type")
            mode = mlsdMode(value);
        else if (key == "size") {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            // A negative or non-numeric size leaves UnknownSize.
            if (ok && size >= 0)
                e.Size = size;
        } else if (key == "unique")
            e.Unique = value;
        else if (key == "modify") {
            // Only the first 14 characters are read; an invalid time skips the fact, so haveTime
            // stays false and the entry is dropped.
            QDateTime t = QDateTime::fromString(QString::fromLatin1(value.left(14)), QStringLiteral("yyyyMMddHHmmss"));
            if (!t.isValid())
                continue;
            t.setTimeZone(QTimeZone::utc());
            int ms = 0;
            // The fraction is padded on the right to three digits: ".5" gives "5" then "500", so
            // 500 ms; ".123456" gives 123 ms.
            if (value.size() > 15 && value[14] == '.')
                ms = (value.mid(15, 3) + QByteArray("00")).left(3).toInt();
            setTimes(e, t.addMSecs(ms));
            haveTime = true;
        }
    }
    // Noted before the checks, so an entry dropped for its type or name still has its reason
    // recorded.
    noteLeftOut(leftOut, line.mid(space + 1), mode);
    if (mode != S_IFREG || !haveTime || !finishName(e, line.mid(space + 1)))
        return std::nullopt;
    return e;
}

std::optional<TTransferEntry> ParseListLine(const QByteArray &raw, qint64 nowUtc, QString *leftOut)
{
    QByteArray bytes = raw;
    while (bytes.endsWith('\r') || bytes.endsWith('\n'))
        bytes.chop(1);
    // Latin-1 keeps every byte as one character, so the name comes back unchanged.
    const QString line = QString::fromLatin1(bytes);
    // The first alternative is the recent form with an hour and minute (groups 1 to 7); the second
    // is the older form with a year (groups 8 to 13). Up to two owner and group fields are skipped
    // lazily before the size, and the name starts after one whitespace character.
    static const QRegularExpression unix(QStringLiteral(
        "^([-dlbcps])[-rwxsStTlL]{9}\\S*\\s+\\d+\\s+(?:\\S+\\s+){0,2}?(\\d+)\\s+([A-Za-z]{3})\\s+(\\d{1,2})\\s+"
        "(\\d{1,2}):(\\d{2})\\s(.*)$|"
        "^([-dlbcps])[-rwxsStTlL]{9}\\S*\\s+\\d+\\s+(?:\\S+\\s+){0,2}?(\\d+)\\s+([A-Za-z]{3})\\s+(\\d{1,2})\\s+"
        "(\\d{4})\\s(.*)$"));
    static const QRegularExpression dos(QStringLiteral(
        "^(\\d{2})-(\\d{2})-(\\d{2,4})\\s+(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?\\s+(<DIR>|\\d+)\\s(.*)$"));
    TTransferEntry e;
    if (const QRegularExpressionMatch m = unix.match(line); m.hasMatch()) {
        // Group 1 is empty when the year form matched, so base 8 shifts the type, size, month and
        // day groups: base+1 is 9, the size, in that form.
        const bool timeForm = !m.captured(1).isEmpty();
        const int base = timeForm ? 1 : 8;
        const quint32 mode = listMode(m.captured(base).at(0));
        if (mode != S_IFREG) { // folders, links, devices
            QByteArray name = m.captured(timeForm ? 7 : 13).toLatin1();
            // A link line "a -> b" is named "a".
            if (mode == S_IFLNK && name.contains(" -> "))
                name.truncate(name.indexOf(" -> "));
            noteLeftOut(leftOut, name, mode);
            return std::nullopt;
        }
        e.Size = m.captured(base + 1).toLongLong();
        const int month = monthOf(m.captured(base + 2));
        const int day = m.captured(base + 3).toInt();
        if (month < 1)
            return std::nullopt;
        QDateTime t;
        if (timeForm) {
            // No year is given, so the current one is used unless that date is more than a day
            // ahead: on June 10, "Jun 11" stays in this year while "Dec 20" moves to last year.
            const QDate today = QDateTime::fromMSecsSinceEpoch(nowUtc, QTimeZone::utc()).date();
            int year = today.year();
            // No year: the latest such date not far in the future.
            if (QDate(year, month, day) > today.addDays(1))
                --year;
            t = QDateTime(QDate(year, month, day), QTime(m.captured(5).toInt(), m.captured(6).toInt()),
                          QTimeZone::utc());
        } else {
            // The year form gives no time of day, so the file is taken as modified at midnight
            // UTC.
            t = QDateTime(QDate(m.captured(12).toInt(), month, day), QTime(0, 0), QTimeZone::utc());
        }
        // An impossible date such as "Feb 30" drops the line.
        if (!t.isValid())
            return std::nullopt;
        setTimes(e, t);
        noteLeftOut(leftOut, m.captured(timeForm ? 7 : 13).toLatin1(), S_IFREG);
        if (!finishName(e, m.captured(timeForm ? 7 : 13).toLatin1()))
            return std::nullopt;
        return e;
    }
    if (const QRegularExpressionMatch m = dos.match(line); m.hasMatch()) {
        if (m.captured(7) == QLatin1String("<DIR>")) {
            noteLeftOut(leftOut, m.captured(8).toLatin1(), S_IFDIR);
            return std::nullopt;
        }
        int year = m.captured(3).toInt();
        // Two-digit years pivot at 70: 69 gives 2069 and 70 gives 1970.
        if (m.captured(3).size() == 2)
            year += year < 70 ? 2000 : 1900;
        int hour = m.captured(4).toInt();
        const QString ampm = m.captured(6).toUpper();
        // 3 PM becomes 15, 12 PM stays 12 and 12 AM becomes 0; with no AM or PM the hour is taken
        // as written.
        if (ampm == QLatin1String("PM") && hour < 12)
            hour += 12;
        if (ampm == QLatin1String("AM") && hour == 12)
            hour = 0;
        // The date is read month first, then day, then year.
        const QDateTime t(QDate(year, m.captured(1).toInt(), m.captured(2).toInt()),
                          QTime(hour, m.captured(5).toInt()), QTimeZone::utc());
        if (!t.isValid())
            return std::nullopt;
        e.Size = m.captured(7).toLongLong();
        setTimes(e, t);
        noteLeftOut(leftOut, m.captured(8).toLatin1(), S_IFREG);
        if (!finishName(e, m.captured(8).toLatin1()))
            return std::nullopt;
        return e;
    }
    // Lines of neither form, such as a "total" header or a blank line, give nothing and no reason.
    return std::nullopt;
}

QVector<TTransferEntry> ParseListing(const QByteArray &text, bool mlsd, qint64 nowUtc, QStringList *leftOut)
{
    QVector<TTransferEntry> out;
    for (const QByteArray &line : text.split('\n')) {
        // A fresh string for each line, so a reason never carries over to the next line.
        QString left;
        const std::optional<TTransferEntry> e = mlsd ? ParseMlsdLine(line, &left) : ParseListLine(line, nowUtc, &left);
        if (e)
            out << *e;
        else if (leftOut && !left.isEmpty())
            leftOut->append(left);
    }
    return out;
}
