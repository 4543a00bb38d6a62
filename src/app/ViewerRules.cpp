/*
 * Holds the viewers' rules that need no window, built from Qt strings, header font metrics and the
 * message classes. RtfFromLines, SplitLogLines and the folder helpers are stand-alone text
 * functions. The About box's texts come from an IVersionResource: a seam returns the built-in
 * values unless a test installs another. The message viewer builds its segment lines and element
 * rows from the segment data. TMessageSearch keeps the last text and segment index between calls,
 * so Find Next resumes after the last hit. The element grid's layout round-trips through
 * ParseElementLayout and ElementLayoutText, checked against DefaultElementLayout.
 */
#include "app/ViewerRules.h"

#include "app/AppVersionInfo.h"
#include "core/Seam.h"
#include "core/UserPrompt.h"
#include "engine/HL7Message.h"

#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStandardPaths>

// ---------------------------------------------------------------------------
// Text

QString RtfFromLines(const QStringList &lines)
{
    // The header fixes code page 1252, font 0 and a size of 20 half-points; only ASCII is written
    // literally after it.
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss DejaVu Sans;}}\\f0\\fs20 ");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += QStringLiteral("\\par ");
        for (const QChar c : lines[i]) {
            const ushort u = c.unicode();
            // Backslash and braces are control characters in RTF, so they are escaped with a
            // backslash.
            if (c == QLatin1Char('\\') || c == QLatin1Char('{') || c == QLatin1Char('}')) {
                out += QLatin1Char('\\');
                out += c;
            } else if (c == QLatin1Char('\t')) {
                out += QStringLiteral("\\tab ");
            } else if (u > 127) {
                // Signed 16-bit, with "?" for readers that know no Unicode.
                out += QStringLiteral("\\u%1?").arg(static_cast<short>(u));
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('}');
    return out;
}

QStringList SplitLogLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        // The text since the last line end becomes a line even when empty, so "a\n\nb" gives "a",
        // "" and "b".
        lines << text.mid(start, i - start);
        // CR followed by LF counts as one line end, so "a\r\nb" gives two lines, not three.
        if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Text after the last line end is the last line; when the text ends on a line end, start
    // equals n and no empty line is added.
    if (start < n)
        lines << text.mid(start);
    return lines;
}

QString GetSpecialFolderPath(const QString &resolvedFolder)
{
    if (resolvedFolder.isEmpty() || resolvedFolder.endsWith(QLatin1Char('/')))
        return resolvedFolder;
    return resolvedFolder + QLatin1Char('/');
}

QString DesktopFolderPath()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A desktop that is unknown or does not exist on disk gives an empty path, which
    // GetSpecialFolderPath returns unchanged.
    return GetSpecialFolderPath(!desktop.isEmpty() && QDir(desktop).exists() ? desktop : QString());
}

namespace {
constexpr int kCellPadding = 12;
int CharPixels(const QHeaderView &header)
{
    // The width of "0" is the character unit; the floor of 1 keeps GridColumnCharacters from
    // dividing by zero.
    return std::max(1, header.fontMetrics().horizontalAdvance(QLatin1Char('0')));
}
} // namespace

int GridColumnPixels(const QHeaderView &header, int characters, const QString &title)
{
    // Example: with "0" 7 pixels wide, 10 characters give 10 * 7 + 12 = 82 pixels.
    const int pixels = characters * CharPixels(header) + kCellPadding;
    if (title.isEmpty())
        return pixels;
    QFont bold = header.font();
    bold.setBold(true);
    // The title is measured in bold and padded on both sides; the column takes whichever width is
    // larger.
    return std::max(pixels, QFontMetrics(bold).horizontalAdvance(title) + 2 * kCellPadding);
}

int GridColumnCharacters(const QHeaderView &header, int pixels)
{
    const int cw = CharPixels(header);
    // Inverts GridColumnPixels with rounding to the nearest character: 82 pixels at 7 per
    // character give (82 - 12 + 3) / 7 = 10. The result is never below 1.
    return std::max(1, (pixels - kCellPadding + cw / 2) / cw);
}

// ---------------------------------------------------------------------------
// Version

TVersionLines SplitProductVersion(const QString &productVersion)
{
    // p is the index just past the first blank, or 0 when there is none, and 1 when the blank is
    // the first character.
    const qsizetype p = productVersion.indexOf(QLatin1Char(' ')) + 1; // from 1; 0 when none
    if (p <= 1)
        return {QStringLiteral("Version ") + productVersion, QString()};
    // The blank stays on the version line: "1.2 build 5" gives "Version 1.2 " and "build 5".
    return {QStringLiteral("Version ") + productVersion.left(p), productVersion.mid(p)};
}

QString TBuiltInVersion::Value(const QString &key) const
{
    // The values are fixed when the program is built. The lookup is a case-sensitive linear scan,
    // and an unknown key gives a null string.
    static const struct {
        const char *key;
        const char *value;
    } values[] = {{"ProductName", TEVIX_PRODUCT_NAME},       {"ProductVersion", TEVIX_PRODUCT_VERSION},
                  {"FileVersion", TEVIX_FILE_VERSION},       {"CompanyName", TEVIX_COMPANY_NAME},
                  {"LegalCopyright", TEVIX_LEGAL_COPYRIGHT}, {"LegalTrademarks", TEVIX_LEGAL_TRADEMARKS}};
    for (const auto &v : values)
        if (key == QLatin1String(v.key))
            return QString::fromUtf8(v.value);
    return QString();
}

namespace {
TBuiltInVersion builtInVersion;
// The seam starts on the built-in values; SetVersionResource swaps them out, and null brings them
// back.
TSeam<IVersionResource> versionSeam(builtInVersion);
} // namespace

IVersionResource &VersionResource()
{
    return versionSeam.Get();
}

void SetVersionResource(IVersionResource *resource)
{
    versionSeam.Set(resource);
}

TAboutTexts AboutTexts(const IVersionResource &resource)
{
    TAboutTexts t;
    if (!resource.Readable()) {
        t.Version = QStringLiteral("No version infomation found");
        return t;
    }
    const auto value = [&](const char *key) {
        const QString v = resource.Value(QLatin1String(key));
        // Only a null value is replaced; an empty but non-null value is shown as it is.
        return v.isNull() ? QStringLiteral("Value Not Available") : v;
    };
    t.Readable = true;
    t.CompanyName = QStringLiteral("A product of ") + value("CompanyName");
    t.ProductName = value("ProductName");
    // The caption uses the product name after the substitution, so a missing name gives "About
    // Value Not Available".
    t.Caption = QStringLiteral("About ") + t.ProductName;
    t.Copyright = value("LegalCopyright");
    t.TradeMarks = QStringLiteral("Trademarks: ") + value("LegalTrademarks");
    const TVersionLines lines = SplitProductVersion(value("ProductVersion"));
    t.Version = lines.Version;
    t.Build = lines.Build;
    return t;
}

// ---------------------------------------------------------------------------
// Message viewer

QString SegmentListLine(const THL7MessageData &data, const THL7SegmentData &segment)
{
    const QString name = segment.SegmentDef ? segment.SegmentDef->SegmentName : QStringLiteral("Unknown Segment");
    return data.MessageType() + QLatin1Char('\t') + segment.SegmentID() + QLatin1Char('\t') + name;
}

const QVector<TElementColumn> &ElementColumns()
{
    static const QVector<TElementColumn> columns = {
        {"Seq", 0}, {"ID", 10}, {"Name", 50}, {"Data Source", 60}, {"Value", 60}, {"HL7 Value", 60}};
    return columns;
}

QVector<TElementRow> ElementRows(const THL7SegmentData &segment)
{
    QVector<TElementRow> rows;
    rows.reserve(segment.ElementDataList.Count());
    const auto &cols = ElementColumns();
    int i = 0;
    for (const THL7ElementData *element : segment.ElementDataList) {
        TElementRow row;
        if (const THL7ElementDef *def = element->ElementDef) {
            // Seq is the element's zero-based position in the segment's element list, not a number
            // from its definition.
            row.Seq = QString::number(i);
            // The column indices follow the order of ElementColumns, so reordering that list
            // changes which size cuts which text.
            row.ID = def->ElementID.left(cols[1].Size);
            row.Name = def->ElementName.left(cols[2].Size);
            QString source = DataSourceName(def->DataSource);
            // The field name is added only for sources that read a field; not-used, constant and
            // system sources show their name alone.
            if (def->DataSource != hdsNotUsed && def->DataSource != hdsConstant && def->DataSource != hdsSystem)
                source += QLatin1Char('.') + def->FieldName;
            row.DataSource = source.left(cols[3].Size);
            row.Value = element->AsString().left(cols[4].Size);
            row.HL7Value = element->AsHL7String().left(cols[5].Size);
        } else {
            // An element without a definition fills only Name and Value; Seq, ID, Data Source and
            // HL7 Value stay empty.
            row.Name = QStringLiteral("Unknown");
            row.Value = element->AsString().left(cols[4].Size);
        }
        rows << row;
        ++i;
    }
    return rows;
}

namespace {
bool has(const QString &value, const QString &upperText)
{
    // Only the value is upper-cased here, because the callers pass a search text that is already
    // upper case.
    return value.toUpper().contains(upperText);
}
} // namespace

bool TMessageSearch::SegmentMatches(const THL7SegmentData &segment, const QString &upperText)
{
    // contains("") is true: an empty text must find nothing.
    if (upperText.isEmpty())
        return false;
    // The segment ID and name are tested only when the segment has a definition.
    if (segment.SegmentDef
        && (has(segment.SegmentID(), upperText) || has(segment.SegmentDef->SegmentName, upperText)))
        return true;
    for (const THL7ElementData *element : segment.ElementDataList) {
        // Without a definition, only the segment's whole text is tested, and a segment with no
        // elements is never tested at all.
        if (!segment.SegmentDef) {
            if (has(segment.AsString(), upperText))
                return true;
            continue;
        }
        if (const THL7ElementDef *def = element->ElementDef) {
            // The definition's ID, name and field name match as well as the values, so a search
            // for a field name finds its segment.
            if (has(def->ElementID, upperText) || has(def->ElementName, upperText) || has(def->FieldName, upperText))
                return true;
        }
        if (has(element->AsString(), upperText) || has(element->AsHL7String(), upperText))
            return true;
    }
    return false;
}

int TMessageSearch::FindInMessage(bool boFindNext, const THL7MessageData &data, IFindTextAsker &asker)
{
    // Find Next reuses the stored text. With none stored, it falls back to asking, as a first Find
    // does.
    QString text = FLastFindValue;
    if (text.isEmpty())
        boFindNext = false;
    // findUnknown is set only by the dialog, so a Find Next never stops on unknown segments.
    bool findUnknown = false;
    if (!boFindNext && !asker.AskFindText(text, findUnknown)) {
        // A cancelled dialog forgets the text, so the next Find Next opens the dialog again.
        FLastFindValue.clear();
        return -1;
    }
    text = text.toUpper();

    const int count = data.SegmentDataList.Count();
    int start = 0;
    // -1 starts at the first segment; otherwise the search resumes after the last hit and goes
    // back to 0 once past the end.
    if (FLastSegIndex != -1) {
        start = FLastSegIndex + 1;
        if (start >= count)
            start = 0;
    }
    // Stored before the loop, so a search that fails still moves the next start one segment past
    // this one.
    FLastSegIndex = start;

    // A single call never wraps: segments before start are searched only by a later call that
    // restarts at 0.
    for (int i = start; i < count; ++i) {
        const THL7SegmentData &segment = *data.SegmentDataList[i];
        bool found = false;
        // When unknown segments are sought, the first one stops the search with a warning,
        // whatever the text.
        if (!segment.SegmentDef && findUnknown) {
            UserPrompt().Warning(QStringLiteral("Segment ") + segment.SegmentID() + QStringLiteral(" is unknown"));
            found = true;
        } else {
            found = SegmentMatches(segment, text);
        }
        if (found) {
            // The upper-cased text is stored, so a Find Next compares with the same text.
            FLastFindValue = text;
            FLastSegIndex = i;
            return i;
        }
    }
    UserPrompt().Information(QStringLiteral("No matches found."));
    // The text is cleared after a failed search, so the next Find Next asks the user again.
    FLastFindValue.clear();
    return -1;
}

QVector<TColumnLayout> DefaultElementLayout()
{
    // The fields must match the names in ElementColumns; widths are in characters. Only the HL7
    // Value column has a title different from its field.
    return {{QStringLiteral("Seq"), 5, QStringLiteral("Seq")},
            {QStringLiteral("ID"), 8, QStringLiteral("ID")},
            {QStringLiteral("Name"), 20, QStringLiteral("Name")},
            {QStringLiteral("Data Source"), 25, QStringLiteral("Data Source")},
            {QStringLiteral("Value"), 16, QStringLiteral("Value")},
            {QStringLiteral("HL7 Value"), 20, QStringLiteral("EDI Value")}};
}

QVector<TColumnLayout> ParseElementLayout(const QString &stored)
{
    const QVector<TColumnLayout> defaults = DefaultElementLayout();
    QVector<TColumnLayout> out;
    const auto known = [&](const QString &field) {
        for (const TColumnLayout &d : defaults)
            if (d.Field == field)
                return true;
        return false;
    };
    const auto present = [&](const QString &field) {
        for (const TColumnLayout &c : out)
            if (c.Field == field)
                return true;
        return false;
    };
    // Each entry is split at its first two commas only, so the title keeps any further commas.
    for (const QString &entry : stored.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const qsizetype a = entry.indexOf(QLatin1Char(','));
        const qsizetype b = a < 0 ? -1 : entry.indexOf(QLatin1Char(','), a + 1);
        if (b < 0)
            continue;
        TColumnLayout c;
        c.Field = entry.left(a);
        bool ok = false;
        c.Width = entry.mid(a + 1, b - a - 1).toInt(&ok);
        c.Title = entry.mid(b + 1);
        // An entry is dropped when its width is not a number from 1 to 1000, when its field is not
        // a default one, or when that field was already taken. Example:
        // "Name,30,Nom;;Bogus,5,X;;Name,9,Y" keeps only Name 30 "Nom".
        if (!ok || c.Width < 1 || c.Width > 1000 || !known(c.Field) || present(c.Field))
            continue;
        out << c;
    }
    // No valid entry gives the whole default layout, in its own order.
    if (out.isEmpty())
        return defaults;
    // Missing default columns are appended in default order, so every known column appears once;
    // the example above then continues with Seq, ID, Data Source, Value and HL7 Value.
    for (const TColumnLayout &d : defaults)
        if (!present(d.Field))
            out << d;
    return out;
}

QString ElementLayoutText(const QVector<TColumnLayout> &layout)
{
    QStringList entries;
    for (const TColumnLayout &c : layout)
        entries << c.Field + QLatin1Char(',') + QString::number(c.Width) + QLatin1Char(',') + c.Title;
    return entries.join(QStringLiteral(";;"));
}
