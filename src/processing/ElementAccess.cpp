/*
 * Reads element values out of a parsed segment and turns partner codes into practice words. Each
 * getter looks an element up by ID in the segment. The text getters then pass the value through
 * DecodeDataFunction, which uses the fixed code/word tables below for sex, marital status,
 * relationship and accident codes. A missing element gives empty text or zero rather than an
 * error. The two Encode functions map practice words back to partner codes.
 */
#include "processing/ElementAccess.h"

#include <iterator>

namespace {

// One pair of a table: the partner's code and the practice word it stands for.
struct CodeWord {
    const char16_t *code;
    const char16_t *word;
};

// Exact, case-sensitive match on the code; the first matching pair wins, and an unknown code gives
// an empty QString.
QString lookUp(const QString &text, const CodeWord *table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (text == QStringView(table[i].code))
            return QString::fromUtf16(table[i].word);
    }
    return QString();
}

// The partner's code for a practice word of the same table.
QString reverseLookUp(const QString &word, const CodeWord *table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (word == QStringView(table[i].word))
            return QString::fromUtf16(table[i].code);
    }
    return QString();
}

constexpr CodeWord SexCodes[] = {{u"F", u"Female"}, {u"M", u"Male"}};

constexpr CodeWord MaritalStatusCodes[] = {
    {u"S", u"Single"},   {u"M", u"Married"},           {u"A", u"Separated"}, {u"D", u"Divorced"},
    {u"W", u"Widowed"},  {u"R", u"Registered Partner"}, {u"U", u"Unknown"},
};

// Decoding turns the partner code into the practice word, so "SEL" becomes "18".
constexpr CodeWord RelationshipCodes[] = {
    {u"SEL", u"18"}, {u"SPO", u"01"}, {u"CHD", u"19"}, {u"EME", u"20"},
    {u"UNK", u"21"}, {u"DOM", u"53"}, {u"OTH", u"G8"},
};

// A code passes DecodeAccidentCode when it is contained in this dot-joined text.
const QString AccidentCodes = QStringLiteral("AA.EM.OA");

} // namespace

// A segment without that repetition of the ID gives empty text. An element without a definition is
// decoded as ffuNone, so its text comes back unchanged.
QString TElementAccess::GetElementText(const THL7SegmentData &segment, const QString &elementID, int repetition)
{
    const THL7ElementData *element = segment.ElementByID(elementID, repetition);
    if (!element)
        return QString();
    const TffuDataFunction function = element->ElementDef ? element->ElementDef->DataFunction : ffuNone;
    return DecodeDataFunction(function, element->AsString());
}

// Collects every element with this ID in the segment's order, each decoded by its own data
// function. The list is empty when there is none.
QStringList TElementAccess::GetElementTexts(const THL7SegmentData &segment, const QString &elementID)
{
    QStringList texts;
    for (const THL7ElementData *element : segment.ElementDataList) {
        if (element->ElementDef && element->ElementDef->ElementID == elementID)
            texts.append(DecodeDataFunction(element->ElementDef->DataFunction, element->AsString()));
    }
    return texts;
}

qint32 TElementAccess::GetElementInteger(const THL7SegmentData &segment, const QString &elementID)
{
    const THL7ElementData *element = segment.ElementByID(elementID, 1);
    // Empty text gives 0 without calling AsInteger.
    if (!element || element->AsString().isEmpty())
        return 0;
    return element->AsInteger();
}

double TElementAccess::GetElementFloat(const THL7SegmentData &segment, const QString &elementID)
{
    const THL7ElementData *element = segment.ElementByID(elementID, 1);
    if (!element || element->AsString().isEmpty())
        return 0;
    return element->AsFloat();
}

TDateTime TElementAccess::GetElementDate(const THL7SegmentData &segment, const QString &elementID)
{
    const THL7ElementData *element = segment.ElementByID(elementID, 1);
    // An element without a definition also gives date 0.
    if (!element || !element->ElementDef)
        return 0;
    return element->AsDate();
}

QString TElementAccess::DecodeDataFunction(TffuDataFunction dataFunction, const QString &text)
{
    switch (dataFunction) {
    case ffuSex:
        return DecodeSex(text);
    case ffuMaritalStatus:
        return DecodeMaritalStatus(text);
    case ffuRelationship:
        return DecodeRelationship(text);
    case ffuAccidentCode:
        return DecodeAccidentCode(text);
    // These functions only shape outgoing values, so incoming text passes through unchanged.
    case ffuNone:
    case ffuAreaCode:
    case ffuPhone:
    case ffuExtention:
    case ffuSignatureCode:
        break;
    }
    return text;
}

QString TElementAccess::DecodeSex(const QString &text)
{
    return lookUp(text, SexCodes, std::size(SexCodes));
}

QString TElementAccess::DecodeMaritalStatus(const QString &text)
{
    // A value may pass here twice (the element's own data function, then the
    // guarantor importer); the decoded word must survive the second pass.
    for (const CodeWord &cw : MaritalStatusCodes) {
        if (text == QStringView(cw.word))
            return text;
    }
    // A code such as "M" becomes "Married".
    return lookUp(text, MaritalStatusCodes, std::size(MaritalStatusCodes));
}

QString TElementAccess::DecodeRelationship(const QString &text)
{
    return lookUp(text, RelationshipCodes, std::size(RelationshipCodes));
}

QString TElementAccess::DecodeAccidentCode(const QString &text)
{
    // Empty text, or text not found in the list, becomes "OA".
    if (!text.isEmpty() && AccidentCodes.contains(text))
        return text;
    return QStringLiteral("OA");
}

QString TElementAccess::EncodeMaritalStatus(const QString &word)
{
    return reverseLookUp(word, MaritalStatusCodes, std::size(MaritalStatusCodes));
}

// Despite the parameter's name, this looks up the practice word, so "18" gives "SEL". An unknown
// word gives an empty QString.
QString TElementAccess::EncodeRelationship(const QString &code)
{
    return reverseLookUp(code, RelationshipCodes, std::size(RelationshipCodes));
}
