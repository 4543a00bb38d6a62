// Definition model of the HL7 engine and the shared conversions.
#include "engine/HL7Message.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// ---------------------------------------------------------------------------
// Stand-alone routines

QString DataSourceName(THL7DataSource aSource)
{
    // An ordinal outside 0 to 24 gives an empty text rather than an index beyond the name table.
    const int n = static_cast<int>(aSource);
    if (n < 0 || n >= HL7DataSourceCount)
        return QString();
    return QString::fromLatin1(HL7DataSourceNames[n]);
}

// ---------------------------------------------------------------------------
// THL7ElementDef

THL7ElementDef::THL7ElementDef() = default;

void THL7ElementDef::Assign(const THL7ElementDef &anElementDef)
{
    if (&anElementDef == this)
        return;
    ElementID = anElementDef.ElementID;
    ElementName = anElementDef.ElementName;
    MaxLength = anElementDef.MaxLength;
    ElementType = anElementDef.ElementType;
    DataType = anElementDef.DataType;
    Optionality = anElementDef.Optionality;
    Repeating = anElementDef.Repeating;
    RepeatLimit = anElementDef.RepeatLimit;
    CodeTable = anElementDef.CodeTable;
    ItemNumber = anElementDef.ItemNumber;
    FieldCompSubType = anElementDef.FieldCompSubType;
    DataSource = anElementDef.DataSource;
    FieldName = anElementDef.FieldName;
    ValidValues = anElementDef.ValidValues;
}

// ---------------------------------------------------------------------------
// THL7SegmentDef

THL7SegmentDef::THL7SegmentDef(THL7MessageDef *aMessage) : FMessage(aMessage) {}

THL7SegmentDef::~THL7SegmentDef() = default;

void THL7SegmentDef::SetSegmentID(const QString &value)
{
    // Editors use this upper-casing setter, while the definition loader uses SetSegmentIDRaw to
    // keep the stored text.
    FSegmentID = UpperCaseAZ(value);
}

void THL7SegmentDef::SetSegmentIDRaw(const QString &value)
{
    FSegmentID = value;
}

QString THL7SegmentDef::FieldDelimiter() const
{
    // Without an owning message the fixed defaults answer. With one, the message's current
    // delimiter is read on each call, so a change made to the message shows at once.
    return FMessage ? FMessage->FieldDelimiter : DefaultFieldDelimiter;
}

QString THL7SegmentDef::ComponentDelimiter() const
{
    return FMessage ? FMessage->ComponentDelimiter : DefaultComponentDelimiter;
}

QString THL7SegmentDef::SubComponentDelimiter() const
{
    return FMessage ? FMessage->SubComponentDelimiter : DefaultSubComponentDelimiter;
}

QString THL7SegmentDef::FieldRepeatDelimiter() const
{
    return FMessage ? FMessage->FieldRepeatDelimiter : DefaultFieldRepeatDelimiter;
}

QString THL7SegmentDef::EscapeCharacter() const
{
    return FMessage ? FMessage->EscapeCharacter : DefaultEscapeCharacter;
}

THL7ElementDef *THL7SegmentDef::AddElement(const QString &sElementID, const QString &sName, ThdtDataType aType,
                                           qint32 nMaxLength, THL7Optionality nOptionality, bool boRepeating,
                                           qint32 nRepeatLimit, const QString &sCodeTable,
                                           const QString &sItemNumber)
{
    // Position numbers, DataType, FieldCompSubType, DataSource, FieldName, DataFunction and
    // ValidValues keep their defaults (0, fcsField, hdsNotUsed, ffuNone); the ID is not parsed
    // into positions.
    auto def = std::make_unique<THL7ElementDef>();
    def->ElementID = sElementID;
    def->ElementName = sName;
    def->ElementType = aType;
    def->MaxLength = nMaxLength;
    def->Optionality = nOptionality;
    def->Repeating = boRepeating;
    def->RepeatLimit = nRepeatLimit;
    def->CodeTable = sCodeTable;
    def->ItemNumber = sItemNumber;
    return ElementDefList.Add(std::move(def));
}

// ---------------------------------------------------------------------------
// THL7MessageDef

THL7MessageDef::THL7MessageDef() = default;

THL7MessageDef::~THL7MessageDef() = default;

void THL7MessageDef::SetMessageType(const QString &value)
{
    FMessageType = UpperCaseAZ(value);
}

void THL7MessageDef::SetMessageTypeRaw(const QString &value)
{
    FMessageType = value;
}

void THL7MessageDef::SetTriggerEvent(const QString &value)
{
    FTriggerEvent = UpperCaseAZ(value);
}

void THL7MessageDef::SetTriggerEventRaw(const QString &value)
{
    FTriggerEvent = value;
}

QString THL7MessageDef::MessageStructure() const
{
    // "ADT", "^" and "A04" give "ADT^A04"; the delimiter is used as it stands, whatever its
    // length.
    return FMessageType + ComponentDelimiter + FTriggerEvent;
}

THL7SegmentDef *THL7MessageDef::FindSegmentByID(const QString &sSegmentID) const
{
    // The comparison is exact, letter case included, and the first match in list order wins.
    for (THL7SegmentDef *def : SegmentDefList)
        if (def->SegmentID() == sSegmentID)
            return def;
    return nullptr;
}

THL7SegmentDef *THL7MessageDef::AddSegmentDef(const QString &sSegmentID, const QString &sSegmentName,
                                              bool boRequired, bool boCanRepeat)
{
    // Appending is an insert at Count, the one index that InsertSegmentDef always accepts.
    return InsertSegmentDef(SegmentDefList.Count(), sSegmentID, sSegmentName, boRequired, boCanRepeat);
}

THL7SegmentDef *THL7MessageDef::InsertSegmentDef(int nIndex, const QString &sSegmentID,
                                                 const QString &sSegmentName, bool boRequired,
                                                 bool boCanRepeat)
{
    // The index is checked before anything is built, so a bad index creates no segment.
    if (nIndex < 0 || nIndex > SegmentDefList.Count())
        throw EArgumentOutOfRangeException();
    auto def = std::make_unique<THL7SegmentDef>(this);
    def->SetSegmentIDRaw(sSegmentID);
    def->SegmentName = sSegmentName;
    def->Required = boRequired;
    def->CanRepeat = boCanRepeat;
    return SegmentDefList.Insert(nIndex, std::move(def));
}

// ---------------------------------------------------------------------------
// THL7MessageList (definition side)

THL7MessageList::THL7MessageList() : FMessageData(std::make_unique<THL7MessageData>()) {}

// Data first: it points at the definitions.
THL7MessageList::~THL7MessageList()
{
    // The data's segments and values point at definitions held in MessageDefList, so the data is
    // released here, before any member is destroyed.
    FMessageData.reset();
}

int THL7MessageList::FindMessageTypeByName(const QString &sMessageType) const
{
    for (int i = 0; i < MessageDefList.Count(); ++i)
        if (MessageDefList.Storage()[static_cast<size_t>(i)]->MessageType() == sMessageType)
            return i;
    return -1;
}

THL7SegmentDef *THL7MessageList::AddBHSEnvelope()
{
    return nullptr;
}

THL7SegmentDef *THL7MessageList::AddFHSEnvelope()
{
    return nullptr;
}
