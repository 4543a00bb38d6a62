#pragma once
// HL7 version 2 message engine: the definition model (message, segment and
// element definitions), the parsed or built message data with its value
// accessors, and the message text parser and writer.
//
// Ownership: a THL7MessageList owns its whole tree of definitions and its
// message data; data objects only point at definitions, so they must not
// outlive the list that holds both. Nothing here is copyable.

#include "core/TevixDateTime.h"
#include "core/Convert.h"
#include "core/TevixException.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;

// Message files as partners write them. Leading UTF-8 byte-order marks and
// blanks are not part of the first message: the length of that lead; mark,
// when given, is set when the lead holds a byte-order mark.
qsizetype MessageLeadLength(QByteArrayView text, bool *mark = nullptr);
// Where the next message of a file starts at or after from (from >= 1): a
// line that begins with MSH; -1 when none does.
qsizetype NextMessageStart(QByteArrayView text, qsizetype from);

// Whether an MSH-18 character set names UTF-8 ("UNICODE UTF-8" or "UTF-8",
// any letter case).
bool NamesUtf8(QStringView characterSet);

// How the bytes of one message file become characters. A file is read one
// byte per character (8-bit partners rely on it) unless it declares UTF-8: by a
// byte-order mark in its lead, or by MSH-18 "UNICODE UTF-8" in its first
// message. In a file of several messages, a later MSH-18 that names a
// character set decides for its own message, and one left empty follows the
// file's first; a byte-order mark makes the whole file UTF-8.
class THL7TextDecoding {
public:
    // The file's lead (blanks and byte-order marks): its length; a mark in it
    // declares UTF-8.
    qsizetype ReadLead(QByteArrayView fileStart);
    void SetByteOrderMark(bool mark) { m_mark = mark; }
    // Decides for the message that this MSH line (raw bytes, without its end) begins.
    void AtHeader(QByteArrayView mshLine);
    // Whether the current message is UTF-8.
    bool Utf8() const { return m_mark || m_message; }

private:
    bool m_mark = false;
    bool m_seenHeader = false;
    bool m_fileUtf8 = false; // what the file's first header declared
    bool m_message = false;
};

// Field n (n >= 2) of a raw MSH line, by the line's own field delimiter, up
// to the next field or the line's end; empty when the line has none.
QByteArrayView RawHeaderField(QByteArrayView msh, int n);

// The delimiters a message declares in its MSH line (MSH-1 and the four
// characters of MSH-2); the standard ones where it declares none.
struct THL7RawDelimiters {
    QChar Field = u'|';
    QChar Component = u'^';
    QChar Repetition = u'~';
    QChar Escape = u'\\';
    QChar SubComponent = u'&';
};
THL7RawDelimiters RawHeaderDelimiters(QStringView msh);
// One value of a segment line as sent, whatever a definition describes of it:
// field n (of an MSH line counted as HL7 counts it, MSH-1 being the field
// delimiter), its first repetition, then component c and subcomponent s when
// they are above 0; escape sequences are turned back as the parser turns
// them. Empty when the line has no such value.
QString RawSegmentValue(QStringView segment, const THL7RawDelimiters &d, int field, int component = 0,
                        int subcomponent = 0);

class THL7ElementDef;
class THL7SegmentDef;
class THL7MessageDef;
class THL7MessageList;
class THL7MessageData;
class THL7SegmentData;
class THL7ElementData;

// ---------------------------------------------------------------------------
// Owning list: items are destroyed with the list or when deleted from it.
// Index errors raise EArgumentOutOfRangeException ("Argument out of range").

template <typename T>
class TOwnedList {
public:
    TOwnedList() = default;
    TOwnedList(const TOwnedList &) = delete;
    TOwnedList &operator=(const TOwnedList &) = delete;

    int Count() const { return static_cast<int>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }

    T *Items(int index) const
    {
        if (index < 0 || index >= Count())
            throw EArgumentOutOfRangeException();
        return m_items[static_cast<size_t>(index)].get();
    }
    T *operator[](int index) const { return Items(index); }
    T *First() const { return Items(0); }
    T *Last() const { return Items(Count() - 1); }

    // Takes ownership; returns the item.
    T *Add(std::unique_ptr<T> item)
    {
        T *raw = item.get();
        m_items.push_back(std::move(item));
        return raw;
    }
    // index 0..Count().
    T *Insert(int index, std::unique_ptr<T> item)
    {
        if (index < 0 || index > Count())
            throw EArgumentOutOfRangeException();
        T *raw = item.get();
        m_items.insert(m_items.begin() + index, std::move(item));
        return raw;
    }
    void Delete(int index)
    {
        if (index < 0 || index >= Count())
            throw EArgumentOutOfRangeException();
        m_items.erase(m_items.begin() + index);
    }
    // Index of the item, -1 when the list does not hold it.
    int IndexOf(const T *item) const
    {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == item)
                return static_cast<int>(i);
        return -1;
    }
    void Clear() { m_items.clear(); }

    // Iteration over the raw pointers: for (T *item : list).
    class const_iterator {
    public:
        using Base = typename std::vector<std::unique_ptr<T>>::const_iterator;
        explicit const_iterator(Base it) : m_it(it) {}
        T *operator*() const { return m_it->get(); }
        const_iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_it == o.m_it; }
        bool operator!=(const const_iterator &o) const { return m_it != o.m_it; }

    private:
        Base m_it;
    };
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

    // Direct access to the storage, for bulk work inside the engine.
    std::vector<std::unique_ptr<T>> &Storage() { return m_items; }
    const std::vector<std::unique_ptr<T>> &Storage() const { return m_items; }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

// ---------------------------------------------------------------------------
// Enumerations of the definition model. Ordinals are stored in definition files.

enum ThdtDataType : quint8 {
    hdtComposite,
    hdtST,
    hdtTX,
    hdtFT,
    hdtNM,
    hdtSI,
    hdtGTS,
    hdtSNM,
    hdtID,
    hdtIS,
    hdtDT,
    hdtTM,
    hdtDTM,
    hdtWithdrawn
};

enum THL7DataSource : quint8 {
    hdsNotUsed,
    hdsConstant,
    hdsSystem,
    hdsCompany,
    hdsEncounter,
    hdsHL7Partner,
    hdsEncounterItem,
    hdsPolicyInsurance1,
    hdsPolicyInsured1,
    hdsPolicyInsurance2,
    hdsPolicyInsured2,
    hdsPolicyInsurance3,
    hdsPolicyInsured3,
    hdsSupervisingProvider,
    hdsBillingProvider,
    hdsRenderingProvider,
    hdsReferringProvider,
    hdsServiceFacility,
    hdsPrimaryCareProvider,
    hdsProcedure,
    hdsEmployer,
    hdsGuarantor,
    hdsGuarantorPhone,
    hdsPatient,
    hdsPatientPhone
};

enum THL7Optionality : quint8 {
    hopRequired,
    hopOptional,
    hopConditional,
    hopDeprecated,
    hopRequiredEmpty,
    hopNotUsedwithTrigger
};

enum TFieldCompSubType : quint8 { fcsField, fcsComponent, fcsSubComponent };

enum TffuDataFunction : quint8 {
    ffuNone,
    ffuAreaCode,
    ffuPhone,
    ffuExtention,
    ffuSex,
    ffuMaritalStatus,
    ffuRelationship,
    ffuSignatureCode,
    ffuAccidentCode
};

enum THL7SegmentRepeatInd : quint8 { mriNone, mriStart, mriEnd };

enum THL7SendAction : quint8 {
    esaNothing,
    esaOpenWebsite,
    esaLaunchProgram,
    esaSendFTP,
    esaSendFTPS,
    esaSaveToFile
};

// Display names, indexed by ordinal.
inline constexpr int HL7DataTypeCount = 14;
inline constexpr int HL7DataSourceCount = 25;
inline constexpr int HL7OptionalityCount = 6;
inline constexpr int FieldCompSubTypeCount = 3;
inline constexpr int DataFunctionCount = 9;
inline constexpr int SegmentRepeatCount = 3;

inline constexpr const char *HL7DataTypeNames[HL7DataTypeCount] = {
    "Composite", "ST-String", "TX-Text data", "FT-Formatted text", "NM-Numeric",
    "SI-Sequence", "GTS-General Timing Specification", "SNM-Phone", "ID-Code, HL7 Tables",
    "IS-Code, User Tables", "DT-Date", "TM-Time", "DTM-DateTime", "Withdrawn"};

inline constexpr const char *HL7DataSourceNames[HL7DataSourceCount] = {
    "Not Used", "Constant", "System", "Company", "Encounter", "HL7 Partner",
    "Encounter Service Lines", "1st Policy Insurance", "1st Policy Insured Party",
    "2nd Policy Insurance", "2nd Policy Insured Party", "3rd Policy Insurance",
    "3rd Policy Insured Party", "Supervising Provider", "Billing Provider",
    "Rendering Provider", "Referring Provider", "Service Facility", "Primary Care Provider",
    "Procedure", "Employer", "Guarantor", "Guarantor Phone", "Patient", "Patient Phone"};

// The practice table each data source stands for ("" for none).
inline constexpr const char *HL7DataSourceTables[HL7DataSourceCount] = {
    "", "", "System", "Company", "Encounter", "HL7Partner", "EncounterItems",
    "Insurance", "Patient", "Insurance", "Patient", "Insurance", "Patient",
    "Staff", "BillingProvider", "Staff", "Contact", "Contact", "Contact",
    "Procedure", "Contact", "Patient", "PatientPhone", "Patient", "PatientPhone"};

inline constexpr const char *HL7OptionalityNames[HL7OptionalityCount] = {
    "Required", "Optional", "Conditional", "Deprecated", "May be Empty but Required",
    "Not used with this trigger event"};

inline constexpr const char *FieldCompSubTypeNames[FieldCompSubTypeCount] = {
    "Field", "Component", "Sub-component"};

inline constexpr const char *DataFunctionNames[DataFunctionCount] = {
    "None", "Area Code", "Phone (7 digit)", "Extension", "Sex", "Marital Status",
    "Relationship to Patient", "Signature Code", "Accident Code"};

inline constexpr const char *SegmentRepeatNames[SegmentRepeatCount] = {"None", "Begin", "End"};

// Display name of a data source; empty for an ordinal outside the table.
QString DataSourceName(THL7DataSource aSource);

// Default delimiters of a message definition.
inline const QString DefaultFieldDelimiter = QStringLiteral("|");
inline const QString DefaultComponentDelimiter = QStringLiteral("^");
inline const QString DefaultSubComponentDelimiter = QStringLiteral("&");
inline const QString DefaultFieldRepeatDelimiter = QStringLiteral("~");
inline const QString DefaultEscapeCharacter = QStringLiteral("\\");

// ---------------------------------------------------------------------------
// Definition model

class THL7ElementDef {
public:
    THL7ElementDef();
    THL7ElementDef(const THL7ElementDef &) = delete;
    THL7ElementDef &operator=(const THL7ElementDef &) = delete;

    qint32 FieldNumber = 0;
    qint32 ComponentNumber = 0;   // 0: the element stands for the whole field
    qint32 SubComponentNumber = 0; // 0: the element stands for the whole component
    QString ElementID;             // "PID-5.1.1"; never derived from the numbers
    QString ElementName;
    qint32 MaxLength = 0;
    QString DataType;
    ThdtDataType ElementType = hdtST;
    THL7Optionality Optionality = hopRequired;
    bool Repeating = false;
    qint32 RepeatLimit = 0;
    QString CodeTable;
    QString ItemNumber;
    TFieldCompSubType FieldCompSubType = fcsField;
    THL7DataSource DataSource = hdsNotUsed;
    QString FieldName;
    TffuDataFunction DataFunction = ffuNone;
    QString ValidValues;

    // Copies everything but the three position numbers and DataFunction.
    void Assign(const THL7ElementDef &anElementDef);

    // Definition file record (implemented with the definition file reader).
    void LoadDefFromStream(QIODevice &aStream);
    void SaveDefToStream(QIODevice &aStream) const;
};

class THL7SegmentDef {
public:
    explicit THL7SegmentDef(THL7MessageDef *aMessage);
    ~THL7SegmentDef();
    THL7SegmentDef(const THL7SegmentDef &) = delete;
    THL7SegmentDef &operator=(const THL7SegmentDef &) = delete;

    const QString &SegmentID() const { return FSegmentID; }
    void SetSegmentID(const QString &value);    // stores it upper-cased
    void SetSegmentIDRaw(const QString &value); // stores it as given

    QString SegmentName;
    bool Required = true;
    bool CanRepeat = false;
    TOwnedList<THL7ElementDef> ElementDefList;
    THL7MessageDef *FMessage = nullptr; // not owned
    THL7SegmentRepeatInd SegmentRepeat = mriNone;

    // Delimiters of the owning message definition (the defaults without one).
    QString FieldDelimiter() const;
    QString ComponentDelimiter() const;
    QString SubComponentDelimiter() const;
    QString FieldRepeatDelimiter() const;
    QString EscapeCharacter() const;

    THL7ElementDef *AddElement(const QString &sElementID, const QString &sName, ThdtDataType aType,
                               qint32 nMaxLength, THL7Optionality nOptionality, bool boRepeating,
                               qint32 nRepeatLimit, const QString &sCodeTable, const QString &sItemNumber);

    void LoadDefFromStream(QIODevice &aStream);
    void SaveDefToStream(QIODevice &aStream) const;

private:
    QString FSegmentID;
};

class THL7MessageDef {
public:
    THL7MessageDef();
    ~THL7MessageDef();
    THL7MessageDef(const THL7MessageDef &) = delete;
    THL7MessageDef &operator=(const THL7MessageDef &) = delete;

    const QString &MessageType() const { return FMessageType; }
    void SetMessageType(const QString &value); // upper-cased
    void SetMessageTypeRaw(const QString &value);
    const QString &TriggerEvent() const { return FTriggerEvent; }
    void SetTriggerEvent(const QString &value); // upper-cased
    void SetTriggerEventRaw(const QString &value);

    QString Description;
    THL7SegmentRepeatInd RepeatSegments = mriNone;
    QString FieldDelimiter = DefaultFieldDelimiter;
    QString ComponentDelimiter = DefaultComponentDelimiter;
    QString SubComponentDelimiter = DefaultSubComponentDelimiter;
    QString FieldRepeatDelimiter = DefaultFieldRepeatDelimiter;
    QString EscapeCharacter = DefaultEscapeCharacter;
    TOwnedList<THL7SegmentDef> SegmentDefList;

    // MessageType + ComponentDelimiter + TriggerEvent, e.g. "ADT^A04".
    QString MessageStructure() const;
    // First segment definition with exactly that ID, or nullptr.
    THL7SegmentDef *FindSegmentByID(const QString &sSegmentID) const;
    // The ID is stored as given (not upper-cased).
    THL7SegmentDef *AddSegmentDef(const QString &sSegmentID, const QString &sSegmentName,
                                  bool boRequired, bool boCanRepeat);
    // nIndex 0..Count; another index raises "Argument out of range".
    THL7SegmentDef *InsertSegmentDef(int nIndex, const QString &sSegmentID, const QString &sSegmentName,
                                     bool boRequired, bool boCanRepeat);

    void LoadDefFromStream(QIODevice &aStream);
    void SaveDefToStream(QIODevice &aStream) const;

private:
    QString FMessageType;
    QString FTriggerEvent;
};

// ---------------------------------------------------------------------------
// Message data

// Declared for the model; nothing fires it.
using TSegmentValidateEvent = std::function<void(THL7SegmentData *aSegment, bool &boValid)>;

class THL7ElementData {
public:
    explicit THL7ElementData(THL7MessageDef *aMessage);
    THL7ElementData(const THL7ElementData &) = delete;
    THL7ElementData &operator=(const THL7ElementData &) = delete;

    // Values come and go by the hundred per message: freed ones are kept for reuse.
    static void *operator new(std::size_t size);
    static void operator delete(void *p, std::size_t size) noexcept;

    QString FValueString;           // the value as stored, unescaped
    QString FRepeatRemainderString; // never filled
    THL7ElementDef *ElementDef = nullptr; // not owned; none for a value without definition
    THL7MessageDef *FMessageDef = nullptr; // not owned; gives the delimiters for escaping

    void ClearRemainder() { FRepeatRemainderString.clear(); }
    bool HaveRemainder() const { return !FRepeatRemainderString.isEmpty(); }

    // Stored text without leading and trailing characters of code 0..32 / stored unchanged.
    QString AsString() const;
    void SetAsString(const QString &value);
    // Trimmed and escaped (\E\ \F\ \S\ \T\ \R\) / unescaped and stored.
    QString AsHL7String() const;
    void SetAsHL7String(const QString &value);
    // Raise EConvertError on text that is not a number, date or time.
    qint32 AsInteger() const;
    void SetAsInteger(qint32 value);
    double AsFloat() const;
    void SetAsFloat(double value);
    // By the definition's ElementType; 0 for a value without definition.
    TDateTime AsDate() const;
    void SetAsDate(TDateTime value);       // "yyyymmdd", "" for 0
    TDateTime AsTime() const;
    void SetAsTime(TDateTime value);       // eight blanks + "hhnnss.zzz"
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);   // "yyyymmdd" or "yyyymmddhhnnsszzz", "" for 0
};

class THL7SegmentData {
public:
    explicit THL7SegmentData(THL7MessageDef *aMessage);
    ~THL7SegmentData();
    THL7SegmentData(const THL7SegmentData &) = delete;
    THL7SegmentData &operator=(const THL7SegmentData &) = delete;

    const QString &SegmentID() const { return FSegmentID; }
    void SetSegmentID(const QString &value);    // upper-cased
    void SetSegmentIDRaw(const QString &value); // as given (the parser's way)

    THL7SegmentDef *SegmentDef = nullptr;  // not owned
    THL7MessageDef *FMessageDef = nullptr; // not owned
    QString RawSegment;                    // input text as read, without its CR
    TOwnedList<THL7ElementData> ElementDataList;

    // Delimiters of FMessageDef (the defaults without one). Names spelled as in the model.
    QString FieldDelimiter() const;
    QString ComponenetDelimiter() const;
    QString SubComponenetDelimiter() const;
    QString FieldRepeatDelimiter() const;
    QString EscapeCharacter() const;

    THL7ElementData *AddElementUsingDef(THL7ElementDef *anElementDef);
    // The nSequence-th (from 1) value whose definition has that ID; nullptr when none.
    THL7ElementData *ElementByID(const QString &sElementID, int nSequence = 1) const;

    // Read: the segment as text ending in CR. Write: parses one segment text.
    QString AsString() const;
    void SetAsString(const QString &value);

private:
    friend class THL7MessageList;
    // Appends the AsString text to out (the writer of whole messages).
    void appendText(QString &out) const;
    // SetAsString with a bound on the values the segment may end with;
    // EMessageTooLarge beyond it.
    void parseText(const QString &value, qint64 maxValues);

    QString FSegmentID;
};

class THL7MessageData {
public:
    THL7MessageData();
    ~THL7MessageData();
    THL7MessageData(const THL7MessageData &) = delete;
    THL7MessageData &operator=(const THL7MessageData &) = delete;

    QString MessageType() const { return FMessageType; }   // never filled
    QString TriggerEvent() const { return FTriggerEvent; } // never filled
    TOwnedList<THL7SegmentData> SegmentDataList;
    QStringList Log;
    TSegmentValidateEvent OnValidateSegment;

    // nIndex < 0 appends; otherwise inserts at 0..line count, else
    // EListError "List index out of bounds (%d)".
    void AddToLog(const QString &sText, int nIndex = -1);
    void CleanLog();
    void ValidateMessage();
    bool DoesSegmentExist(const QString &sSegmentID, int nMessageStart) const;
    QString MessageStructure() const; // MessageType + "_" + TriggerEvent

private:
    QString FMessageType;
    QString FTriggerEvent;
};

// ---------------------------------------------------------------------------
// Definition document with the data of one message

class THL7MessageList {
public:
    THL7MessageList();
    ~THL7MessageList();
    THL7MessageList(const THL7MessageList &) = delete;
    THL7MessageList &operator=(const THL7MessageList &) = delete;

    qint32 FObjectVersion = 1;
    qint32 DefinitionVersion = 0;
    QString DefinitionName;
    QString HL7Version;
    QString Key;
    QString FTPHost;
    QString FTPAccount;
    QString FTPUserName;
    QString FTPPassword;
    QString FTPPort;
    QString FTPHostTest;
    QString FTPAccountTest;
    QString FTPUserNameTest;
    QString FTPPasswordTest;
    QString FTPUploadDirectory;
    QString FTPDownloadDirectory;
    QString LaunchProgram;
    QString ProgramParameters;
    THL7SendAction SendAction = esaNothing;
    QStringList LoginScript;
    TOwnedList<THL7MessageDef> MessageDefList;

    // Owned; ClearData replaces it, so do not keep the pointer across ClearData.
    THL7MessageData *MessageData() const { return FMessageData.get(); }

    // Whether segments read against a definition keep their text in
    // RawSegment (the viewer shows it); the import never reads it and leaves
    // it out, which spares a copy of every message it reads.
    bool KeepRawSegments = true;

    // Parse state (message text reader).
    THL7MessageDef *FMessageDefCursor = nullptr;
    qint32 FSegmentCount = 0;

    // Index of the first message definition of exactly that type, -1 when none.
    int FindMessageTypeByName(const QString &sMessageType) const;
    // Batch and file envelopes are not built: both return nullptr.
    THL7SegmentDef *AddBHSEnvelope();
    THL7SegmentDef *AddFHSEnvelope();

    // Message data
    void ClearData();
    THL7SegmentData *AddSegmentUsingDef(THL7MessageDef *aParentMessage, THL7SegmentDef *aSegmentDef);
    THL7SegmentData *AddSegmentNoDef(THL7MessageDef *aParentMessage);

    // Message text. One message may hold at most MaxValuesPerMessage values
    // (each repetition is one): the parse raises EMessageTooLarge beyond it,
    // so a field of millions of repetitions costs a bounded amount of memory.
    static constexpr qint64 MaxValuesPerMessage = 1'000'000;
    void AddSegmentAsString(const QString &sWholeSegment);
    // From the current position to the end: a file's lead is left out and
    // its messages are read as they declare (THL7TextDecoding).
    void LoadDataFromStream(QIODevice &aStream);
    // Segments from the text of a message file. Without decoding every byte
    // is one character; with it each message is read as it declares (the
    // decoding follows the file across calls). Bytes of a UTF-8 message that
    // are not UTF-8 raise EConvertError naming the element that holds them.
    void LoadDataFromText(QByteArrayView text, THL7TextDecoding *decoding = nullptr);
    void LoadDataFromFile(const QString &sFileName);
    // The segments' text, each ending in CR.
    QString DataText() const;
    // The text a byte per character (a character above 255 as "?").
    void SaveDataToStream(QIODevice &aStream) const;
    void SaveDataToFile(const QString &sFileName) const;

    // Definition file (implemented with the definition file reader).
    void LoadDefFromStream(QIODevice &aStream);
    void SaveDefToStream(QIODevice &aStream) const;
    void LoadDefFromFile(const QString &sFileName);
    void SaveDefToFile(const QString &sFileName) const;

private:
    void addSegmentText(QStringView text, const QString *whole);

    std::unique_ptr<THL7MessageData> FMessageData;
    qint64 FValueCount = 0; // values of the data, for the bound above
};
