#pragma once
// Rules of the viewers, kept apart from their windows so they can be checked
// without one: the rich-text writer, log splitting, the desktop folder, the
// version lines of the About box, and the message viewer's segment lines,
// element rows and search.

#include <QString>
#include <QStringList>
#include <QVector>

class THL7MessageData;
class THL7SegmentData;

// ---------------------------------------------------------------------------
// Text

// The lines as a rich-text document: one paragraph per line, in DejaVu Sans
// 10 pt. Every character survives a word processor's reading unchanged.
QString RtfFromLines(const QStringList &lines);

// Lines of a stored log whose lines end with CR LF, LF, CR or nothing. A final
// line end makes no extra empty line; an empty text has no lines.
QStringList SplitLogLines(const QString &text);

// A resolved folder with one trailing "/" (none added to an empty path).
QString GetSpecialFolderPath(const QString &resolvedFolder);
// The user's desktop folder ending with "/", or empty when there is none.
QString DesktopFolderPath();

// Pixels of a grid column that is the given number of characters wide, and
// never narrower than a title when one is given.
class QHeaderView;
int GridColumnPixels(const QHeaderView &header, int characters, const QString &title = QString());
int GridColumnCharacters(const QHeaderView &header, int pixels);

// ---------------------------------------------------------------------------
// Version

// The About box's version and build lines from a product version: split after
// its first blank unless that blank is the first character.
struct TVersionLines {
    QString Version; // "Version " + ...
    QString Build;
};
TVersionLines SplitProductVersion(const QString &productVersion);

// The program's version values. Tests install one with missing keys or none.
class IVersionResource {
public:
    virtual ~IVersionResource() = default;
    virtual bool Readable() const = 0;
    // A null string when the key is missing.
    virtual QString Value(const QString &key) const = 0;
};
// The values built into the program (from the build's version header).
class TBuiltInVersion : public IVersionResource {
public:
    bool Readable() const override { return true; }
    QString Value(const QString &key) const override;
};
IVersionResource &VersionResource();
void SetVersionResource(IVersionResource *resource); // not owned; null restores the built-in

// What the About box shows; an unreadable resource fills only Version.
struct TAboutTexts {
    bool Readable = false;
    QString Caption, ProductName, Version, Build, Copyright, TradeMarks, CompanyName;
};
TAboutTexts AboutTexts(const IVersionResource &resource);

// ---------------------------------------------------------------------------
// Message viewer

// "<message type>\t<segment ID>\t<segment name or Unknown Segment>"
QString SegmentListLine(const THL7MessageData &data, const THL7SegmentData &segment);

// One row of the element grid, texts already cut to their sizes.
struct TElementRow {
    QString Seq; // empty for an element without a definition
    QString ID, Name, DataSource, Value, HL7Value;
};
struct TElementColumn {
    const char *Field;
    int Size; // 0: a number
};
// "Seq", "ID" 10, "Name" 50, "Data Source" 60, "Value" 60, "HL7 Value" 60.
const QVector<TElementColumn> &ElementColumns();
QVector<TElementRow> ElementRows(const THL7SegmentData &segment);

// The search dialog, as the viewer asks it.
class IFindTextAsker {
public:
    virtual ~IFindTextAsker() = default;
    // True when the user chose Find: text and findUnknown then hold the answer.
    virtual bool AskFindText(QString &text, bool &findUnknown) = 0;
};

// The viewer's search over segments and elements. Boxes go to UserPrompt().
class TMessageSearch {
public:
    int FLastSegIndex = 0;
    QString FLastFindValue;

    // Index of the segment found, or -1 (nothing found or cancelled).
    int FindInMessage(bool boFindNext, const THL7MessageData &data, IFindTextAsker &asker);

    // Whether one segment matches an upper-case text (never an empty one).
    static bool SegmentMatches(const THL7SegmentData &segment, const QString &upperText);
};

// The element grid's column layout as stored: "field,width,title" entries
// joined by ";;" (the title may hold commas).
struct TColumnLayout {
    QString Field;
    int Width = 0; // characters
    QString Title;
    bool operator==(const TColumnLayout &) const = default;
};
QVector<TColumnLayout> DefaultElementLayout();
// Unknown fields and damaged entries are dropped, fields it lacks appended
// from the default list; nothing usable gives the default list.
QVector<TColumnLayout> ParseElementLayout(const QString &stored);
QString ElementLayoutText(const QVector<TColumnLayout> &layout);
