/*
 * Converts a definition document (a THL7MessageList with its messages, segments and elements) to
 * and from JSON text in which enumeration values appear by their code names. DefinitionFromJson
 * parses with QJsonDocument and then walks the tree through ObjectReader. ObjectReader rejects
 * unknown keys, checks each value's JSON type and, when a key is missing, falls back to the value
 * already in the target object, so a freshly constructed object supplies the defaults.
 * DefinitionToJson builds the text by hand through Members and list, which keeps a fixed key order
 * and puts each element on one line. The code-name lists and the two pointer-to-member tables are
 * used by both directions, so a name or field added there is read and written alike.
 */
#include "DefJson.h"

#include "engine/HL7DefFile.h"
#include "engine/HL7Message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <memory>

// ---------------------------------------------------------------------------
// Code names

const QStringList &DataTypeCodeNames()
{
    // A name's position in each list is the enumeration ordinal: reading uses indexOf and writing
    // indexes by ordinal, so reordering a list changes what existing JSON files mean.
    static const QStringList names = {"hdtComposite", "hdtST", "hdtTX", "hdtFT", "hdtNM", "hdtSI", "hdtGTS",
                                      "hdtSNM", "hdtID", "hdtIS", "hdtDT", "hdtTM", "hdtDTM", "hdtWithdrawn"};
    return names;
}

const QStringList &DataSourceCodeNames()
{
    static const QStringList names = {
        "hdsNotUsed", "hdsConstant", "hdsSystem", "hdsCompany", "hdsEncounter", "hdsHL7Partner",
        "hdsEncounterItem", "hdsPolicyInsurance1", "hdsPolicyInsured1", "hdsPolicyInsurance2",
        "hdsPolicyInsured2", "hdsPolicyInsurance3", "hdsPolicyInsured3", "hdsSupervisingProvider",
        "hdsBillingProvider", "hdsRenderingProvider", "hdsReferringProvider", "hdsServiceFacility",
        "hdsPrimaryCareProvider", "hdsProcedure", "hdsEmployer", "hdsGuarantor", "hdsGuarantorPhone",
        "hdsPatient", "hdsPatientPhone"};
    return names;
}

const QStringList &OptionalityCodeNames()
{
    static const QStringList names = {"hopRequired", "hopOptional", "hopConditional",
                                      "hopDeprecated", "hopRequiredEmpty", "hopNotUsedwithTrigger"};
    return names;
}

const QStringList &FieldCompSubTypeCodeNames()
{
    static const QStringList names = {"fcsField", "fcsComponent", "fcsSubComponent"};
    return names;
}

const QStringList &DataFunctionCodeNames()
{
    static const QStringList names = {"ffuNone", "ffuAreaCode", "ffuPhone", "ffuExtention", "ffuSex",
                                      "ffuMaritalStatus", "ffuRelationship", "ffuSignatureCode",
                                      "ffuAccidentCode"};
    return names;
}

const QStringList &SegmentRepeatCodeNames()
{
    static const QStringList names = {"mriNone", "mriStart", "mriEnd"};
    return names;
}

const QStringList &SendActionCodeNames()
{
    static const QStringList names = {"esaNothing", "esaOpenWebsite", "esaLaunchProgram",
                                      "esaSendFTP", "esaSendFTPS", "esaSaveToFile"};
    return names;
}

namespace {

// The header's text fields, in file order.
struct HeaderText {
    // The JSON key; it is also added to the top-level list of allowed keys.
    const char *name;
    // The QString member read and written under that key, applied as aDoc.*field.
    QString THL7MessageList::*field;
};

// One table serves allowOnly, reading and writing, so a header text listed here is handled by all
// three, and the writer emits these keys in this order.
const HeaderText kHeaderTexts[] = {
    {"DefinitionName", &THL7MessageList::DefinitionName},
    {"HL7Version", &THL7MessageList::HL7Version},
    {"Key", &THL7MessageList::Key},
    {"FTPHost", &THL7MessageList::FTPHost},
    {"FTPAccount", &THL7MessageList::FTPAccount},
    {"FTPUserName", &THL7MessageList::FTPUserName},
    {"FTPPassword", &THL7MessageList::FTPPassword},
    {"FTPPort", &THL7MessageList::FTPPort},
    {"FTPHostTest", &THL7MessageList::FTPHostTest},
    {"FTPAccountTest", &THL7MessageList::FTPAccountTest},
    {"FTPUserNameTest", &THL7MessageList::FTPUserNameTest},
    {"FTPPasswordTest", &THL7MessageList::FTPPasswordTest},
    {"FTPUploadDirectory", &THL7MessageList::FTPUploadDirectory},
    {"FTPDownloadDirectory", &THL7MessageList::FTPDownloadDirectory},
    {"LaunchProgram", &THL7MessageList::LaunchProgram},
    {"ProgramParameters", &THL7MessageList::ProgramParameters},
};

struct Delimiter {
    const char *name;
    QString THL7MessageDef::*field;
};

// These are read and written in this order, and each must hold exactly one character when read.
const Delimiter kDelimiters[] = {
    {"FieldDelimiter", &THL7MessageDef::FieldDelimiter},
    {"ComponentDelimiter", &THL7MessageDef::ComponentDelimiter},
    {"SubComponentDelimiter", &THL7MessageDef::SubComponentDelimiter},
    {"FieldRepeatDelimiter", &THL7MessageDef::FieldRepeatDelimiter},
    {"EscapeCharacter", &THL7MessageDef::EscapeCharacter},
};

// ---------------------------------------------------------------------------
// Reading

// One JSON object being read, with its place in the document for messages.
class ObjectReader {
public:
    // The place is the path used in error text, such as "Messages[0] (ADT^A01) / Segments[2]
    // (PID)"; it is empty at the top level.
    ObjectReader(const QJsonObject &object, QString place) : m_object(object), m_place(std::move(place)) {}

    // Joins place, key and text. For example, place "Messages[0] (ADT^A01)" and key "Description"
    // give "Messages[0] (ADT^A01) / Description: a text in double quotes is expected". It always
    // throws, so callers never continue past it.
    [[noreturn]] void fail(const QString &key, const QString &text) const
    {
        QString where = m_place;
        if (!key.isEmpty())
            where += (where.isEmpty() ? QString() : QStringLiteral(" / ")) + key;
        throw EDefinitionJsonError(where.isEmpty() ? text : where + QStringLiteral(": ") + text);
    }

    // Fails on the first key not in keys. Matching is case-sensitive, so a misspelled key such as
    // "segmentID" is rejected rather than silently ignored.
    void allowOnly(const QStringList &keys) const
    {
        for (auto it = m_object.begin(); it != m_object.end(); ++it)
            if (!keys.contains(it.key()))
                fail(QString(), QStringLiteral("unknown field \"%1\" (known fields: %2)").arg(it.key(), keys.join(QLatin1String(", "))));
    }

    bool has(const QString &key) const { return m_object.contains(key); }

    // A missing key gives fallback, but a present key of the wrong JSON type, null included, fails
    // rather than falling back.
    QString text(const QString &key, const QString &fallback) const
    {
        if (!has(key))
            return fallback;
        const QJsonValue v = m_object.value(key);
        if (!v.isString())
            fail(key, QStringLiteral("a text in double quotes is expected"));
        return v.toString();
    }

    qint32 integer(const QString &key, qint32 fallback) const
    {
        if (!has(key))
            return fallback;
        const QJsonValue v = m_object.value(key);
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || d < std::numeric_limits<qint32>::min()
            || d > std::numeric_limits<qint32>::max())
            fail(key, QStringLiteral("a whole number from -2147483648 to 2147483647 is expected"));
        return qint32(d);
    }

    bool boolean(const QString &key, bool fallback) const
    {
        if (!has(key))
            return fallback;
        const QJsonValue v = m_object.value(key);
        if (!v.isBool())
            fail(key, QStringLiteral("true or false is expected"));
        return v.toBool();
    }

    // Returns the index of the exact, case-sensitive name in names; for example, "hopOptional" in
    // OptionalityCodeNames gives 1. A non-text value maps to -1, so it fails the same way as an
    // unknown name.
    int enumeration(const QString &key, const QStringList &names, int fallback) const
    {
        if (!has(key))
            return fallback;
        const QJsonValue v = m_object.value(key);
        const int ordinal = v.isString() ? int(names.indexOf(v.toString())) : -1;
        if (ordinal < 0)
            fail(key, QStringLiteral("unknown value %1; expected one of: %2")
                          .arg(v.isString() ? QStringLiteral("\"%1\"").arg(v.toString()) : QStringLiteral("(not a text)"),
                               names.join(QLatin1String(", "))));
        return ordinal;
    }

    // A missing key gives an empty list, so callers treat an absent list and [] alike.
    QJsonArray array(const QString &key) const
    {
        if (!has(key))
            return QJsonArray();
        const QJsonValue v = m_object.value(key);
        if (!v.isArray())
            fail(key, QStringLiteral("a list in square brackets is expected"));
        return v.toArray();
    }

    // The key label carries the index, such as "Segments[2]", because a value that is not an
    // object cannot be named by its ID.
    QJsonObject objectAt(const QJsonArray &array, const QString &key, qsizetype index) const
    {
        const QJsonValue v = array.at(index);
        if (!v.isObject())
            fail(QStringLiteral("%1[%2]").arg(key).arg(index), QStringLiteral("an object in braces is expected"));
        return v.toObject();
    }

    const QString &place() const { return m_place; }

private:
    QJsonObject m_object;
    QString m_place;
};

QString joinPlace(const QString &outer, const QString &inner)
{
    return outer.isEmpty() ? inner : outer + QStringLiteral(" / ") + inner;
}

// This only adds warnings: it never throws, and it does nothing when no list is given. For
// example, ID "PID-5.1" gives field 5, component 1 and subcomponent 0, which must equal the
// element's three numbers; "PID-5" expects 0 at both lower levels.
void checkPositions(const THL7ElementDef &e, const QString &segmentID, const QString &place, QStringList *warnings)
{
    if (!warnings)
        return;
    static const QRegularExpression idForm(QStringLiteral("^([A-Za-z0-9]{3})-(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?$"));
    const QRegularExpressionMatch m = idForm.match(e.ElementID);
    if (!m.hasMatch()) {
        warnings->append(place + QStringLiteral(": the element ID is not of the form SEG-field[.component[.subcomponent]]"));
        return;
    }
    // The comparison is case-sensitive against the segment ID exactly as read.
    if (m.captured(1) != segmentID)
        warnings->append(place + QStringLiteral(": the element ID does not begin with the segment ID %1").arg(segmentID));
    const int field = m.captured(2).toInt();
    const int component = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    const int sub = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    if (field != e.FieldNumber || component != e.ComponentNumber || sub != e.SubComponentNumber)
        warnings->append(place + QStringLiteral(": positions %1.%2.%3 disagree with the element ID")
                                     .arg(e.FieldNumber).arg(e.ComponentNumber).arg(e.SubComponentNumber));
}

// e arrives default-constructed, so every absent key keeps the constructor's default.
void readElement(const ObjectReader &r, THL7ElementDef &e, const QString &segmentID, QStringList *warnings)
{
    r.allowOnly({"ElementID", "FieldNumber", "ComponentNumber", "SubComponentNumber", "ElementName", "MaxLength",
                 "ElementType", "DataType", "Optionality", "Repeating", "RepeatLimit", "CodeTable", "ItemNumber",
                 "FieldCompSubType", "DataSource", "FieldName", "DataFunction", "ValidValues"});
    e.ElementID = r.text("ElementID", e.ElementID);
    e.FieldNumber = r.integer("FieldNumber", e.FieldNumber);
    e.ComponentNumber = r.integer("ComponentNumber", e.ComponentNumber);
    e.SubComponentNumber = r.integer("SubComponentNumber", e.SubComponentNumber);
    // Positions are checked right after they are read and before the remaining keys, so an
    // impossible position throws even when later keys are well formed.
    const QString problem = HL7ElementPositionProblem(e.FieldNumber, e.ComponentNumber, e.SubComponentNumber);
    if (!problem.isEmpty())
        r.fail(QString(), problem);
    e.ElementName = r.text("ElementName", e.ElementName);
    e.MaxLength = r.integer("MaxLength", e.MaxLength);
    e.ElementType = ThdtDataType(r.enumeration("ElementType", DataTypeCodeNames(), e.ElementType));
    e.DataType = r.text("DataType", e.DataType);
    e.Optionality = THL7Optionality(r.enumeration("Optionality", OptionalityCodeNames(), e.Optionality));
    e.Repeating = r.boolean("Repeating", e.Repeating);
    e.RepeatLimit = r.integer("RepeatLimit", e.RepeatLimit);
    e.CodeTable = r.text("CodeTable", e.CodeTable);
    e.ItemNumber = r.text("ItemNumber", e.ItemNumber);
    e.FieldCompSubType =
        TFieldCompSubType(r.enumeration("FieldCompSubType", FieldCompSubTypeCodeNames(), e.FieldCompSubType));
    e.DataSource = THL7DataSource(r.enumeration("DataSource", DataSourceCodeNames(), e.DataSource));
    e.FieldName = r.text("FieldName", e.FieldName);
    e.DataFunction = TffuDataFunction(r.enumeration("DataFunction", DataFunctionCodeNames(), e.DataFunction));
    e.ValidValues = r.text("ValidValues", e.ValidValues);
    // This runs last, on the final numbers and ID.
    checkPositions(e, segmentID, r.place(), warnings);
}

void readSegment(const ObjectReader &r, THL7SegmentDef &s, QStringList *warnings)
{
    r.allowOnly({"SegmentID", "SegmentName", "Required", "CanRepeat", "SegmentRepeat", "Elements"});
    // The segment ID must be set before the elements are read, because each element's ID is
    // checked against it.
    s.SetSegmentIDRaw(r.text("SegmentID", s.SegmentID()));
    s.SegmentName = r.text("SegmentName", s.SegmentName);
    s.Required = r.boolean("Required", s.Required);
    s.CanRepeat = r.boolean("CanRepeat", s.CanRepeat);
    s.SegmentRepeat = THL7SegmentRepeatInd(r.enumeration("SegmentRepeat", SegmentRepeatCodeNames(), s.SegmentRepeat));
    if (warnings && s.SegmentID() != UpperCaseAZ(s.SegmentID()))
        warnings->append(r.place() + QStringLiteral(": the segment ID is kept as written and matches no upper-case segment"));
    const QJsonArray elements = r.array("Elements");
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QJsonObject o = r.objectAt(elements, QStringLiteral("Elements"), i);
        // The ID is used only for the place label: a missing or non-text ID leaves that part
        // empty, and the real checks happen in readElement.
        const QString id = o.value(QLatin1String("ElementID")).toString();
        const ObjectReader er(o, joinPlace(r.place(), QStringLiteral("Elements[%1] (%2)").arg(i).arg(id)));
        auto element = std::make_unique<THL7ElementDef>();
        readElement(er, *element, s.SegmentID(), warnings);
        // Elements are appended in file order, and ownership passes to the list.
        s.ElementDefList.Add(std::move(element));
    }
}

void readMessage(const ObjectReader &r, THL7MessageDef &m, QStringList *warnings)
{
    r.allowOnly({"MessageType", "TriggerEvent", "Description", "FieldDelimiter", "ComponentDelimiter",
                 "SubComponentDelimiter", "FieldRepeatDelimiter", "EscapeCharacter", "Segments"});
    m.SetMessageType(r.text("MessageType", m.MessageType()));
    m.SetTriggerEvent(r.text("TriggerEvent", m.TriggerEvent()));
    m.Description = r.text("Description", m.Description);
    // When a delimiter key is absent, the message's current value is checked instead, so a default
    // that is not exactly one character fails here too.
    for (const Delimiter &d : kDelimiters) {
        const QString value = r.text(QLatin1String(d.name), m.*d.field);
        if (value.size() != 1)
            r.fail(QLatin1String(d.name), QStringLiteral("a delimiter must be exactly one character, not \"%1\"").arg(value));
        m.*d.field = value;
    }
    const QJsonArray segments = r.array("Segments");
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QJsonObject o = r.objectAt(segments, QStringLiteral("Segments"), i);
        const QString id = o.value(QLatin1String("SegmentID")).toString();
        const ObjectReader sr(o, joinPlace(r.place(), QStringLiteral("Segments[%1] (%2)").arg(i).arg(id)));
        // Each segment is constructed with the message it belongs to.
        auto segment = std::make_unique<THL7SegmentDef>(&m);
        readSegment(sr, *segment, warnings);
        m.SegmentDefList.Add(std::move(segment));
    }
}

// Line and column of a byte offset, for syntax errors.
QString lineAndColumn(const QByteArray &json, int offset)
{
    offset = qBound(0, offset, int(json.size()));
    int line = 1;
    int lineStart = 0;
    for (int i = 0; i < offset; ++i) {
        if (json[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // Column in characters, not bytes.
    const int column = int(QString::fromUtf8(json.mid(lineStart, offset - lineStart)).size()) + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// ---------------------------------------------------------------------------
// Writing

QByteArray quoted(const QString &s)
{
    QByteArray out = "\"";
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Each surrogate half is escaped on its own, because a lone half taken one unit at a
            // time has no UTF-8 form.
            if (u < 0x20 || c.isSurrogate())
                out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')).toLatin1();
            else
                out += QString(c).toUtf8();
        }
    }
    // Surrogate pairs were escaped one unit at a time above; JSON readers join them again.
    out += '"';
    return out;
}

// The members of one JSON object, written in the order given.
class Members {
public:
    // With full, every member is written; otherwise only members that differ from their fallback
    // are written.
    explicit Members(bool full) : m_full(full) {}

    // always forces keys that name the object (IDs, message type, trigger event) even when they
    // equal the default.
    void text(const char *key, const QString &value, const QString &fallback, bool always = false)
    {
        if (always || m_full || value != fallback)
            add(key, quoted(value));
    }
    void integer(const char *key, qint32 value, qint32 fallback)
    {
        if (m_full || value != fallback)
            add(key, QByteArray::number(value));
    }
    void boolean(const char *key, bool value, bool fallback)
    {
        if (m_full || value != fallback)
            add(key, value ? "true" : "false");
    }
    // names.value gives an empty text for an ordinal outside the list, and the reader would then
    // reject that name.
    void enumeration(const char *key, int value, int fallback, const QStringList &names)
    {
        if (m_full || value != fallback)
            add(key, quoted(names.value(value)));
    }
    // The value is already JSON, so it is written without quoting.
    void raw(const char *key, const QByteArray &value) { add(key, value); }

    // All members go on one line; elementJson uses this form.
    QByteArray inLine() const { return "{" + m_items.join(", ") + "}"; }
    // Writes one member per line, each indented two spaces past indent, with the closing brace at
    // indent.
    QByteArray block(const QByteArray &indent) const
    {
        QByteArray out = "{\n";
        for (qsizetype i = 0; i < m_items.size(); ++i)
            out += indent + "  " + m_items[i] + (i + 1 < m_items.size() ? ",\n" : "\n");
        return out + indent + "}";
    }

private:
    void add(const char *key, const QByteArray &value) { m_items.append(quoted(QLatin1String(key)) + ": " + value); }

    bool m_full;
    QByteArrayList m_items;
};

// An empty list is written as "[]" on one line; otherwise each item gets its own line at indent
// plus two spaces, and the bracket closes at indent.
QByteArray list(const QByteArrayList &items, const QByteArray &indent)
{
    if (items.isEmpty())
        return "[]";
    QByteArray out = "[\n";
    for (qsizetype i = 0; i < items.size(); ++i)
        out += indent + "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    return out + indent + "]";
}

QByteArray elementJson(const THL7ElementDef &e, bool full)
{
    // The default-constructed element is the same kind of object readElement starts from, so keys
    // left out here read back as the values they had.
    const THL7ElementDef d;
    Members m(full);
    m.text("ElementID", e.ElementID, d.ElementID, true);
    m.integer("FieldNumber", e.FieldNumber, d.FieldNumber);
    m.integer("ComponentNumber", e.ComponentNumber, d.ComponentNumber);
    m.integer("SubComponentNumber", e.SubComponentNumber, d.SubComponentNumber);
    m.text("ElementName", e.ElementName, d.ElementName);
    m.integer("MaxLength", e.MaxLength, d.MaxLength);
    m.enumeration("ElementType", e.ElementType, d.ElementType, DataTypeCodeNames());
    m.text("DataType", e.DataType, d.DataType);
    m.enumeration("Optionality", e.Optionality, d.Optionality, OptionalityCodeNames());
    m.boolean("Repeating", e.Repeating, d.Repeating);
    m.integer("RepeatLimit", e.RepeatLimit, d.RepeatLimit);
    m.text("CodeTable", e.CodeTable, d.CodeTable);
    m.text("ItemNumber", e.ItemNumber, d.ItemNumber);
    m.enumeration("FieldCompSubType", e.FieldCompSubType, d.FieldCompSubType, FieldCompSubTypeCodeNames());
    m.enumeration("DataSource", e.DataSource, d.DataSource, DataSourceCodeNames());
    m.text("FieldName", e.FieldName, d.FieldName);
    m.enumeration("DataFunction", e.DataFunction, d.DataFunction, DataFunctionCodeNames());
    m.text("ValidValues", e.ValidValues, d.ValidValues);
    return m.inLine();
}

QByteArray segmentJson(const THL7SegmentDef &s, bool full, const QByteArray &indent)
{
    const THL7SegmentDef d(nullptr);
    Members m(full);
    m.text("SegmentID", s.SegmentID(), d.SegmentID(), true);
    m.text("SegmentName", s.SegmentName, d.SegmentName);
    m.boolean("Required", s.Required, d.Required);
    m.boolean("CanRepeat", s.CanRepeat, d.CanRepeat);
    m.enumeration("SegmentRepeat", s.SegmentRepeat, d.SegmentRepeat, SegmentRepeatCodeNames());
    QByteArrayList elements;
    for (const THL7ElementDef *e : s.ElementDefList)
        elements.append(elementJson(*e, full));
    // Elements is always written, as "[]" when the segment has none.
    m.raw("Elements", list(elements, indent + "  "));
    return m.block(indent);
}

QByteArray messageJson(const THL7MessageDef &msg, bool full, const QByteArray &indent)
{
    const THL7MessageDef d;
    Members m(full);
    m.text("MessageType", msg.MessageType(), d.MessageType(), true);
    m.text("TriggerEvent", msg.TriggerEvent(), d.TriggerEvent(), true);
    m.text("Description", msg.Description, d.Description);
    for (const Delimiter &delimiter : kDelimiters)
        m.text(delimiter.name, msg.*delimiter.field, d.*delimiter.field);
    QByteArrayList segments;
    for (const THL7SegmentDef *s : msg.SegmentDefList)
        segments.append(segmentJson(*s, full, indent + "    "));
    m.raw("Segments", list(segments, indent + "  "));
    return m.block(indent);
}

} // namespace

// Reads top-down: header fields, then the login script, then the messages. Values are assigned as
// they are read, so after an exception aDoc may be left partly filled. Messages are appended to
// MessageDefList, while LoginScript is replaced as a whole.
void DefinitionFromJson(const QByteArray &json, THL7MessageList &aDoc, QStringList *warnings)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw EDefinitionJsonError(QStringLiteral("%1: %2").arg(lineAndColumn(json, error.offset), error.errorString()));
    if (!document.isObject())
        throw EDefinitionJsonError(QStringLiteral("the definition must be one JSON object in braces"));

    const ObjectReader r(document.object(), QString());
    QStringList known{"DefinitionVersion", "SendAction", "LoginScript", "Messages"};
    for (const HeaderText &h : kHeaderTexts)
        known.append(QLatin1String(h.name));
    r.allowOnly(known);

    aDoc.DefinitionVersion = r.integer("DefinitionVersion", aDoc.DefinitionVersion);
    for (const HeaderText &h : kHeaderTexts)
        aDoc.*h.field = r.text(QLatin1String(h.name), aDoc.*h.field);
    aDoc.SendAction = THL7SendAction(r.enumeration("SendAction", SendActionCodeNames(), aDoc.SendAction));

    const QJsonArray script = r.array("LoginScript");
    QStringList lines;
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QString key = QStringLiteral("LoginScript[%1]").arg(i);
        if (!script.at(i).isString())
            r.fail(key, QStringLiteral("a text in double quotes is expected"));
        const QString line = script.at(i).toString();
        // The file keeps the script as CR LF separated lines.
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
            r.fail(key, QStringLiteral("a line may not hold a line break; give each line as its own text"));
        lines.append(line);
    }
    aDoc.LoginScript = lines;

    const QJsonArray messages = r.array("Messages");
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject o = r.objectAt(messages, QStringLiteral("Messages"), i);
        // Used only for the label, so "ADT" and "A01" give "Messages[0] (ADT^A01)"; missing values
        // leave the parts around the caret empty.
        const QString name = o.value(QLatin1String("MessageType")).toString() + QLatin1Char('^')
                           + o.value(QLatin1String("TriggerEvent")).toString();
        const ObjectReader mr(o, QStringLiteral("Messages[%1] (%2)").arg(i).arg(name));
        auto message = std::make_unique<THL7MessageDef>();
        readMessage(mr, *message, warnings);
        aDoc.MessageDefList.Add(std::move(message));
    }
}

QByteArray DefinitionToJson(const THL7MessageList &aDoc, bool full)
{
    // The defaults compared against are those of an untouched list, which matches what
    // DefinitionFromJson keeps for keys it does not find.
    const THL7MessageList d;
    Members m(full);
    m.integer("DefinitionVersion", aDoc.DefinitionVersion, d.DefinitionVersion);
    for (const HeaderText &h : kHeaderTexts)
        m.text(h.name, aDoc.*h.field, d.*h.field);
    m.enumeration("SendAction", aDoc.SendAction, d.SendAction, SendActionCodeNames());
    // The login script is left out when it is empty unless full is set, whereas Messages is always
    // written.
    if (full || !aDoc.LoginScript.isEmpty()) {
        QByteArrayList lines;
        for (const QString &line : aDoc.LoginScript)
            lines.append(quoted(line));
        m.raw("LoginScript", list(lines, "  "));
    }
    QByteArrayList messages;
    for (const THL7MessageDef *msg : aDoc.MessageDefList)
        messages.append(messageJson(*msg, full, "    "));
    m.raw("Messages", list(messages, "  "));
    // The top-level object has no indent and is followed by one newline.
    return m.block(QByteArray()) + "\n";
}
