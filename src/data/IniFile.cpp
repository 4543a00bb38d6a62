/*
 * Keeps an INI file as the list of its text lines, read once in the constructor, and answers every
 * read and write by scanning that list. findSection finds a header, findKey walks the lines after
 * it up to the next header, and the typed reads and writes go through ReadString and WriteString.
 * Changes stay in memory until UpdateFile writes Text() back in one piece.
 */
#include "data/IniFile.h"
#include "core/TevixException.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Any trimmed line that starts with "[" and holds a "]" is a header, and text after "]" is
// ignored, so "[ Main ] x" names "Main".
bool isSectionLine(const QString &line, QString *name = nullptr)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return false;
    const qsizetype end = t.indexOf(u']');
    if (end < 0)
        return false;
    if (name)
        *name = t.mid(1, end - 1).trimmed();
    return true;
}

// Splits "key=value"; false for lines without "=" and for comments.
bool splitEntry(const QString &line, QString &key, QString &value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u';'))
        return false;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    key = line.left(eq).trimmed();
    value = line.mid(eq + 1).trimmed();
    // A line such as "=5" has no key and is not an entry.
    return !key.isEmpty();
}

} // namespace

TIniFile::TIniFile(const QString &fileName) : m_fileName(fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError::cannotOpen(fileName, file.errorString());
    QString text = QString::fromUtf8(file.readAll());
    // CR LF must be replaced before lone CR, or each CR LF would become two line breaks and add a
    // blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    m_lines = text.split(u'\n');
    // A final line break leaves an empty last element ("a\nb\n" splits into "a", "b", "").
    // Dropping it keeps Text(), which ends every line with a break, from adding a blank line on
    // each save.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
}

int TIniFile::findSection(const QString &section) const
{
    QString name;
    // The first matching header wins, so a later section of the same name is never read or
    // written.
    for (int i = 0; i < m_lines.size(); ++i)
        if (isSectionLine(m_lines[i], &name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TIniFile::findKey(const QString &section, const QString &key) const
{
    const int start = findSection(section);
    if (start < 0)
        return -1;
    QString k, v;
    // The scan stops at the next header, and comment and blank lines fail splitEntry and are
    // passed over.
    for (int i = start + 1; i < m_lines.size() && !isSectionLine(m_lines[i]); ++i)
        if (splitEntry(m_lines[i], k, v) && k.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return findKey(section, key) >= 0;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const int i = findKey(section, key);
    QString k, v;
    if (i < 0 || !splitEntry(m_lines[i], k, v))
        return defaultValue;
    return v;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    bool ok = false;
    // A missing key reads as empty text, which toInt rejects, so it gives the default, as text
    // such as "12abc" does.
    const int value = ReadString(section, key, QString()).toInt(&ok);
    return ok ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // A value cannot hold a line break; it would become a line of its own.
    QString clean = value;
    clean.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString line = key + u'=' + clean;
    const int i = findKey(section, key);
    if (i >= 0) {
        m_lines[i] = line;
        return;
    }
    const int start = findSection(section);
    if (start < 0) {
        // A new section goes at the end, after a blank line unless the file already ends with one.
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines << QString();
        m_lines << u'[' + section + u']' << line;
        return;
    }
    // After the section's last entry, before any blank lines that end it.
    int end = start + 1;
    while (end < m_lines.size() && !isSectionLine(m_lines[end]))
        ++end;
    int at = end;
    // Example: "[A]", "x=1", "", "[B]" gives end 3, and at steps back over the blank to 2, so the
    // entry lands after "x=1" and the blank still parts the sections.
    while (at > start + 1 && m_lines[at - 1].trimmed().isEmpty())
        --at;
    m_lines.insert(at, line);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString &section, const QString &key)
{
    const int i = findKey(section, key);
    // Only the first occurrence goes, so a later duplicate in the section then becomes the one
    // read.
    if (i >= 0)
        m_lines.removeAt(i);
}

QString TIniFile::Text() const
{
    QString text;
    for (const QString &line : m_lines)
        text += line + u'\n';
    return text;
}

void TIniFile::UpdateFile()
{
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFOpenError::cannotOpen(m_fileName, file.errorString());
    const QByteArray bytes = Text().toUtf8();
    // The write is checked before commit, so a short write never reaches commit and the target
    // file is not replaced.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(m_fileName, file.errorString()));
}
