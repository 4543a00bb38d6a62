#pragma once
// Import of one partner's received messages into its practice database.

#include "core/Clock.h"
#include "core/TevixException.h"
#include "data/TevixDb.h"
#include "engine/HL7Message.h"
#include "processing/ElementAccess.h"
#include "processing/Hl7Encounter.h"
#include "processing/ImportedMessages.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TTable;
class TBlobReader;
class TStatementDeadline;

// The caller's status label and bar; null means none.
class IImportProgress {
public:
    virtual ~IImportProgress() = default;
    virtual void SetMaximum(int maximum) = 0;
    virtual void Step() = 0;
    virtual void SetCaption(const QString &text) = 0;
};

// partner stands on the partner's HL7Partner row and is left there.
// Returns false when a file failed, or the partner's definition or practice
// database could not be opened; the polling pass ignores it, the headless
// pass exits 1 on it.
// Points of an import where a test may stop it: "journal written" (a file's
// result waits in the link database, its practice transaction still open) and
// "practice committed" (its practice rows committed, its link row not yet
// "Processed"), and "step written" (a file of many messages has noted a step
// of its messages, the step's transaction still open), "code chosen" (a
// new record's code is chosen, its row not yet stored) and "message read" (a
// message of the file is parsed, its work not yet begun). Null in the program.
class IImportHook {
public:
    virtual ~IImportHook() = default;
    virtual void Reached(const char *point) = 0;
};
IImportHook *ImportHook();
void SetImportHook(IImportHook *hook);
// Messages of a file committed in one step (tests use small steps); 0 restores the default.
void SetImportStepMessages(int messages);

bool ProcessPartnerMessages(TTable &partner, IImportProgress *progress);

// Every log line of the latest partner run (tests read it).
QStringList &ImportRunLog();
// What kept the partner's files waiting in the latest run, as its log told
// it (told once while it lasts); empty when nothing did.
const QString &ImportRunFailure();

// The practice table in which each import transaction leaves its mark.
extern const QString ImportMarkTable;
// For measuring only: commits noted by the practice transaction's ID, as the
// earlier version did, instead of by marks (off restores marks).
void SetImportJournalByTransactionId(bool on);

class TProcessHL7Messages;
using TSegmentHandler = std::function<void(TProcessHL7Messages &, const THL7SegmentData &)>;

// Replaces (or, with an empty handler, restores) the handler of a segment ID
// for the whole process. Tests use it to throw from inside a message.
void SetSegmentHandlerOverride(const QString &segmentID, TSegmentHandler handler);

// Texts of the import that callers and tests compare against.
namespace ImportText {
inline const QString NulCharacter = QStringLiteral("The message holds a NUL character");
inline const QString NoMessageHeader = QStringLiteral("The file holds no HL7 message (no MSH segment)");
inline const QString NoAckDefinition = QStringLiteral("No acknowledgement: the definition has no ACK message type");
inline const QString NoCodeForNewRecord = QStringLiteral("A code cannot be made for the new record: ");
inline const QString NoPatientForCharges = QStringLiteral("No patient was identified for the charges of this message");
// A message without a patient that stored nothing else.
inline const QString NoPatient =
    QStringLiteral("No patient was identified in this message (no PID segment): nothing of it was imported");
inline const QString BlankPatientID = QStringLiteral("The patient ID from the source system is blank");
inline const QString UserCode = QStringLiteral("HL7IMPORT");
inline const QString SecondPatient =
    QStringLiteral("A second patient in one message: a PID follows the charges of the first patient (is an MSH missing?)");
inline const QString NoCodeOnFoundRecord = QStringLiteral(" found by its HL7 ID has no Code");
// What the user does about a partner's ID that names no usable record;
// record: "patient", "staff", ...
inline QString WhatToDo(const QString &record, const QString &id)
{
    return QStringLiteral("Please edit the appropriate %1 record and set the value of \"%2\" as the \"HL7 ID\". "
                          "This data will then automatically be imported.")
        .arg(record, id);
}
inline QString TooLong(const QString &element, const QString &value, int width)
{
    return QStringLiteral("%1 \"%2\" is longer than the %3 characters the practice database holds")
        .arg(element, value, QString::number(width));
}
// %1: seconds.
inline const QString NoAnswer = QStringLiteral(
    "the practice database server did not answer within the statement time limit (%1 seconds)");
// %1 partner, %2 message number, %3 file name, %4 what it met.
inline const QString WaitsForLaterPass =
    QStringLiteral("Import of partner %1 paused at message %2 (%3): %4; the file stays Received for a later pass");
// %1: MSH-9 as sent.
inline const QString UnknownMessageType =
    QStringLiteral("The partner's definition has no message type \"%1\": nothing of this message was imported");
// %1 the acknowledged control ID (MSA-2), %2 the code (MSA-1), %3 the partner's text.
inline const QString RefusedByPartner = QStringLiteral("The partner refused our message \"%1\" (%2): %3");
inline const QString NoReasonGiven = QStringLiteral("no reason given");
// %1 the acknowledgement's own control ID (MSH-10), %2 the stored file, %3 what it lacks.
inline const QString UnreadableAcknowledgement =
    QStringLiteral("The partner's acknowledgement \"%1\" in %2 cannot be read: %3");
// A charge line that bills nothing (a payment or an adjustment): %1 the FT1
// within its message, %2 the message within the file.
inline const QString ChargeLeftOut =
    QStringLiteral("FT1 %1 of message %2 is left out: it has no procedure code (FT1-25)");
// Of a file that is marked as an error although some of its messages were
// imported: which ones.
inline const QString ImportedFromFile = QStringLiteral("Imported from this file: ");
inline const QString OutOfMemory = QStringLiteral("The message is too large to import: memory ran out");
// %1: the practice transaction the journal names.
inline const QString UnknownEarlierImport = QStringLiteral(
    "An earlier import of this file may or may not be stored in the practice database (its transaction %1 is "
    "unknown to the practice server): check the practice database for this file's messages, then set the file "
    "to Received to import it again");
inline const QString EarlierStepsMissing = QStringLiteral(
    "The practice database does not hold the messages an earlier import of this file stored (was it restored or "
    "made again?): check the practice database for this file's messages, then set the file to Received to import "
    "it again");
inline const QString MarkTableMissing = QStringLiteral(
    "the practice database has no table %1, in which the import notes what it committed, and this login cannot "
    "make it (%2): let the practice database's administrator create it or allow this login to");
} // namespace ImportText

// A message that cannot be imported as it stands (a key or a billed value the
// practice database cannot hold whole, a second patient after the first one's
// charges): the message fails with this text and nothing of it is kept.
class EMessageRefused : public Exception {
public:
    using Exception::Exception;
};

// How a failure inside one stored file is treated.
enum class TImportFailure {
    Message, // bad data in the message: the message fails, the pass goes on
    // Another session or the moment (a lock wait that ran out, a new code
    // taken meanwhile, a transaction the server gave up): the file stays
    // "Received" with its committed steps, the partner's run stops at it and
    // a later pass imports it.
    Moment,
    Pass     // anything else: the pass stops and the file stays "Received"
};
TImportFailure SortImportFailure(const std::exception &e);
// The "<Table> By Code" index of a key violation on a code the import makes
// itself (patients, insurance companies, staff, contacts); empty otherwise.
QString GeneratedCodeIndex(const EDatabaseError &e);

// One kind of practice record found or created by the matching procedure.
struct TRecordKind {
    QString Label;       // "Patient", "Guarantor" ... (for messages)
    TTable *Table = nullptr;
    QString IdElement;   // the element the identifier is read from (for messages)
    QString SearchTable; // table named in the name search
    bool IsPerson = true;
    // Name elements (person: last, first, middle; company: name, street) and birth date.
    QString LastElement;
    QString FirstElement;
    QString MiddleElement;
    QString BirthElement;
    // "HL7 ID" upper-cased after a single name match / on a new row.
    bool UpperIdOnNameMatch = true;
    bool UpperIdOnNew = true;
    // Whether "Allow Data Edit" decides if an existing row is written.
    bool AllowDataEditApplies = true;
    // Texts.
    std::function<QString(TTable &)> CannotEditText;
    QString BlankNameText;
    std::function<QString(const QString &first, const QString &last)> MoreThanOneText;
    std::function<QString(const QString &id)> WhatToDoText;
    // Callbacks on the row being written.
    std::function<void(TTable &)> InsertDefaults;
    std::function<void(TTable &, const THL7SegmentData &)> FieldMap;
    std::function<QString(TTable &)> NewCode;             // generator for the names in the row
    std::function<QString(TTable &)> NewRowLabel;         // work-list label and log label
    std::function<void(TTable &)> NewRowFields;           // further fields and work-list entry
    std::function<void(TTable &, const THL7SegmentData &)> Phones;
};

struct TMatchResult {
    bool Have = false;   // a row was identified and Code is its "Code"
    bool New = false;    // the row was appended by this call
    bool Written = false;
    QString Code;
};

class TProcessHL7Messages : public TElementAccess {
public:
    TProcessHL7Messages(TTable &partner, IImportProgress *progress);
    ~TProcessHL7Messages();
    TProcessHL7Messages(const TProcessHL7Messages &) = delete;
    TProcessHL7Messages &operator=(const TProcessHL7Messages &) = delete;

    // The partner's whole run, with the two count lines at its end.
    void Run();
    bool RunFailed() const { return m_runFailed || FErrorCount > 0; }
    QString RunFailureTopic() const;
    void TellRunFailure(const QString &text);

    void LogLine(const QString &text);

    // --- import state --------------------------------------------------------
    TTable &FHL7Partner;
    QString FPartnerCode;
    QString FPartnerName;
    std::unique_ptr<THL7MessageList> FDocument;
    QString FMessageID;
    Thl7Encounter FEncounter;
    bool FSkipMessage = false;
    bool FHavePatient = false;
    bool FAllowDataEdit = false;
    bool FNoACK = false;
    bool FIsWebPTDef = false;
    QString FDefaultEncounterTemplate;
    QString FCurrentResponsibleName;
    QStringList FProcessLog;
    QList<qint64> FMessageList;
    int FProcessedCount = 0;
    int FErrorCount = 0;

    // --- tables ---------------------------------------------------------------
    std::unique_ptr<TTable> tblPatient;
    std::unique_ptr<TTable> tblPatientSearch;
    std::unique_ptr<TTable> tblPatientPhone;
    std::unique_ptr<TTable> tblGuarantor;
    std::unique_ptr<TTable> tblInsured;
    std::unique_ptr<TTable> tblInsurance;
    std::unique_ptr<TTable> tblInsuranceSearch;
    std::unique_ptr<TTable> tblInsurancePhone;
    std::unique_ptr<TTable> tblRenderingProvider;
    std::unique_ptr<TTable> tblRenderingProviderSearch;
    std::unique_ptr<TTable> tblReferringProvider;
    std::unique_ptr<TTable> tblReferringProviderSearch;
    std::unique_ptr<TTable> tblDiagnosis;
    std::unique_ptr<TTable> tblProcedure;
    std::unique_ptr<TTable> tblEncounter;
    std::unique_ptr<TTable> tblEncounterItem;
    std::unique_ptr<TTable> tblFlag;
    std::unique_ptr<TQuery> qrySearchByName;

    // --- shared operations of the importers ----------------------------------
    // The stored file's stamp time: the practice server's clock (its seam in the
    // practice data module), read once per file.
    TDateTime ServerNow();

    // Puts an existing row in edit state. A row held or changed by another
    // session logs cannotEditText, fails the message and gives false; any
    // other failure is not caught.
    bool GuardedEdit(TTable &table, const std::function<QString()> &cannotEditText);

    // Raises EMessageRefused when value is longer than the field: a key or a
    // billed value is never stored cut. element names the value's source.
    static void RequireWhole(TTable &table, const QString &fieldName, const QString &value, const QString &element);

    // The matching procedure for one record.
    TMatchResult MatchRecord(const TRecordKind &kind, const THL7SegmentData &segment, const QString &id);

    // Kinds of record (the other importers build theirs from these).
    // A person on a Patient-like table (texts by label); the importer adds
    // its elements, map and callbacks.
    TRecordKind PersonKind(const QString &label, TTable &table, const QString &searchTable);
    void WritePersonInsertDefaults(TTable &table, bool isPatient);
    // Names from <name>.1.1, .2, .3, .4 and the address from <address>.1.1, .2 ... .6
    // of a person segment (PID-5/PID-11, GT1-3/GT1-5, IN1-16/IN1-19).
    static void WritePersonNameAndAddress(TTable &table, const THL7SegmentData &segment, const QString &name,
                                          const QString &address);
    // "Patient: First Last (Code) cannot be edited." for the row the table stands on.
    static QString PatientCannotEditText(TTable &table);
    TRecordKind PatientKind();
    TRecordKind GuarantorKind();
    TRecordKind InsuredKind();
    TRecordKind InsuranceKind();
    TRecordKind RenderingProviderKind();
    TRecordKind ReferringProviderKind();

    QString NewPatientCode(const QString &lastName, const QString &firstName);
    QString NewInsuranceCode(const QString &companyName);
    QString NewStaffCode(const QString &lastName, const QString &firstName, const QString &middleName);
    QString NewContactCode(const QString &lastName);

    void AddWorkListFlag(const QString &tableName, const QString &fieldName, const QString &itemKey,
                         const QString &itemLabel, const QString &text);

    // Builds the acknowledgement text of the current file; false when none is due.
    bool BuildAcknowledgement(QByteArray &text);
    void FillAckElement(THL7SegmentData &segment, const THL7ElementDef &elementDef);

    // --- importers --------------------------------------------------------------
    void ImportPatient(const THL7SegmentData &segment);
    void FinishPatient();
    void AddPhoneRecord(TTable &owner, TTable &phones, const QString &areaCode, const QString &number,
                        const QString &type, const QString &description);
    int ImportDiagnosis(const THL7SegmentData *segment, const QString &code);
    void ImportProcedure(const THL7SegmentData &segment);
    void ImportCharge(const THL7SegmentData &segment);
    void ImportAccident(const THL7SegmentData &segment);
    QString LookupProcedure(const QString &code, const QString &element);
    // A charge line's modifiers and diagnosis pointer are stored whole or not at all.
    // A diagnosis or procedure row found without a Code bills nothing: the
    // message fails with what to do, nothing of it kept.
    void RequireCode(TTable &table, const QString &codeField, const QString &label, const QString &id);
    void RequireBilledWhole(const QStringList &modifiers, const QString &modifierElement, const QString &pointer,
                            const QString &pointerElement);
    void ImportGuarantor(const THL7SegmentData &segment);
    void ImportPolicy(const THL7SegmentData &segment);
    QString FindOrCreateInsurance(const THL7SegmentData &segment);
    QString FindOrCreateInsured(const THL7SegmentData &segment);
    void ImportRenderingProvider(const THL7SegmentData &segment);
    void ImportReferringProvider(const THL7SegmentData &segment);
    void ImportVisitCustomFields(const THL7SegmentData &segment);
    void ImportServiceFacility(const THL7SegmentData &segment);
    void SaveEncounter();
    void CopyPatientToEncounter();
    bool FillItemFromProcedure();

private:
    void ProcessPartner();
    bool SelectReceivedMessages();
    void OpenTables();
    // False: the partner's run stops at this file (a failure of the moment).
    bool ImportMessage(qint64 number);
    void ImportSegments();
    // start: after the file's lead; mark: the lead holds a byte-order mark.
    void ImportParts(qint64 number, TBlobReader &file, qint64 start, bool mark);
    QString PracticeTransactionId();
    void PrepareImportMarks();
    QString NoteCommit(qint64 number);
    void CommitStep(qint64 number, int nextPart);
    void FinishMessage();
    void BeginMessageUnit(bool atTransactionStart = false);
    // The practice transaction, begun when none is open (true then), with
    // the limit on the server's answers armed.
    bool OpenPracticeTransaction();
    // The unit of the message just read, in that transaction.
    void OpenMessageUnit();
    void ArmDeadline();
    void EndMessageUnit();
    void UndoMessageUnit(); // takes the open unit's rows away
    void FailMessage(const std::exception &e, const QString &segmentID);
    void CancelEdits();
    QList<TTable *> PracticeTables() const;
    qint64 PracticeRowsWritten() const;
    void StoreResult(qint64 number, bool haveAck, const QByteArray &ack);
    // The stored form of the log it wrote.
    QString WriteJournal(qint64 number, const QString &practiceTransaction, bool haveAck, const QByteArray &ack,
                      int nextPart);
    bool SettleJournal(qint64 number);
    void Dispatch(const THL7SegmentData &segment);
    QString NewCode(TTable &search, const QString &keySource);
    // Waits for and takes the locks of a record about to be made (keys: what
    // and value, naming it within its table; foldedNames: locks on a name as
    // the database's UPPER folds it, NewRecordNameLock) until the practice
    // transaction ends.
    void LockNewRecord(TTable &table, const QList<std::pair<QString, QString>> &keys,
                       const QStringList &foldedNames = {});
    // Gives a new row its code, further fields, work-list entry and phones,
    // and posts it; a code another session stored meanwhile is chosen again
    // (CodeTaken after the last try). False when the names give no key.
    bool PostNewRecord(const TRecordKind &kind, TTable &t, const THL7SegmentData &segment);
    // Stores a row that hangs on a record (its work-list entry, a phone):
    // now, or, while a new record is being made, right after it is stored.
    void StoreWithNewRecord(std::function<void()> store);
    struct TRowsOfNewRecord {
        std::vector<std::function<void()>> Store;
        QStringList Phones; // the numbers among them
    };
    TRowsOfNewRecord *m_rowsOfNewRecord = nullptr;
    // The lower() spellings of a name searched as literal in field, for its
    // case-blind index; empty where the practice database's case folding
    // does not tell them.
    QStringList NameSpellings(TTable &table, const QString &field, const QString &literal) const;

    IImportProgress *m_progress;
    bool m_runFailed = false;
    qint64 m_storedBytes = 0; // the current file's size in the link database
    // Of the current file: messages (parts) whose rows earlier steps committed,
    // with the log and control ID as they stood then.
    int m_committedParts = 0;
    // This link database's name in the practice database's marks, and the
    // current file's import (kept across its steps and the passes it takes).
    QString m_linkId;
    QString m_importId;
    int m_markedFrom = 0; // the first message under this import's marks
    QString m_committedLog;
    QString m_committedImported; // m_imported as the last committed step left it (saved)
    // The current file's messages that were imported, and how many were begun.
    TImportedMessages m_imported;
    // The message being read is one of data (not an acknowledgement, not of
    // a type the definition lacks): it is imported or refused when it ends.
    bool m_dataMessage = false;
    int m_chargeNumber = 0; // FT1 segments of the current message so far
    qint64 m_rowsAtMessageStart = 0; // PracticeRowsWritten() when the current message began
    QString m_fileLabel;    // the current file, as lines name it
    QByteArray m_definitionBytes;
    std::unique_ptr<THL7MessageList> m_ackDocument; // definitions only
    int m_ackMessageIndex = -1;
    bool m_ackLoaded = false;
    bool m_ackUtf8 = false; // the ACK definition's MSH-18 declares UTF-8
    // The file has a message that was not imported while the others were
    // (a type the definition lacks, an acknowledgement that refuses or
    // cannot be read): its row is marked as an error, and the messages that
    // were imported are still acknowledged.
    bool m_fileError = false;
    bool m_partUtf8 = false; // the message being read is UTF-8
    // An acknowledgement the partner sent: what its MSA and ERR say, read
    // as sent whatever the definition describes of them.
    struct TAckReply {
        bool Active = false;
        THL7RawDelimiters Delimiters;
        QString OwnControlId; // its MSH-10
        bool HaveMsa = false;
        QString Code, ControlId, Text, ErrText;
    };
    TAckReply m_ackReply;
    // Whether a message's text may be an acknowledgement (its MSH-9 begins so).
    static bool IsAcknowledgement(QByteArrayView message);
    void BeginAckReply(const QString &rawHeader);
    void ReadAckReply(const QString &rawSegment);
    void SettleAckReply();
    void UnknownMessageType(const THL7SegmentData &segment);
    TDateTime m_stamp = 0;
    bool m_haveStamp = false;
    const THL7SegmentData *m_currentPV1 = nullptr; // for a new referring provider's NPI names
    bool m_newRecordLocked = false; // the record being made holds its locks: look once more, then make it
    TCaseFolding m_caseFolding;     // the practice database's upper() and lower(), learned for the run
    QString m_newCodeKey;           // the key of the latest code chosen
    bool m_includeClia = false;
    bool m_includeMammography = false;
    bool m_unitOpen = false;
    bool m_unitFresh = false; // the open unit holds no segment's work yet
    bool m_unitIsTransaction = false; // the open unit began with the transaction
    QString m_currentSegment;
    // What the encounter writer reads of a Procedure row.
    struct TProcedureInfo {
        QString BillingProcedureCode, BasisForMeasurement, Type, NationalDrugCode, NDCBasisForMeasurement;
        QVariant NationalDrugUnitCount;
        double Price = 0;
        double SalesTax = 0;
        bool NoInsuranceBill = false;
        bool NoPatientBill = false;
        bool RequiresCopay = false;
    };
    void RememberProcedure(TTable &procedure);
    void ClearRunCaches();
    QHash<QString, TProcedureInfo> m_procedureRows; // by upper-cased "Code"
    // Per-run caches of Diagnosis and Procedure look-ups: code -> found "Code".
    QHash<QString, QString> m_diagnosisCache;
    QHash<QString, QString> m_procedureCache;
    // Staff "Code" (upper-cased A-Z) -> its "Billing Provider", for the encounter.
    QHash<QString, QString> m_billingProviders;
    QHash<QString, TSegmentHandler> m_handlers;
    // A limit on each message's work on the practice server, re-armed at every MSH.
    std::unique_ptr<TStatementDeadline> m_deadline;
};
