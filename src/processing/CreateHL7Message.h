#pragma once
// Billing messages: one practice encounter becomes a "BAR" message of the
// partner's definition, stored in the link table Messages either as an
// outgoing message ready to send or as an incoming one for the next import.
//
// The builder holds the practice connection on the partner's database from
// OpenForPartner to CloseEncounters. It copies the partner row when it opens,
// so cursors moved elsewhere afterwards cannot change whom it bills.

#include "core/TevixException.h"
#include "data/TevixDb.h"
#include "engine/HL7Message.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

// A build that stopped: nothing was stored. The text is for the user.
class EBuildError : public Exception {
public:
    using Exception::Exception;
};

// Progress of a build: the maximum once, then one step per segment
// definition walked. A step may let the message loop run.
class IBuildProgress {
public:
    virtual ~IBuildProgress() = default;
    virtual void SetMaximum(int maximum) = 0;
    virtual void Step() = 0;
};

enum class TMessageDirection { Outgoing, Incoming };

// The encounter columns the window lists, in order; the titles are the field names.
struct TEncounterList {
    QStringList Columns;
    std::vector<int> Widths; // in characters
    std::vector<QStringList> Rows;
    std::vector<qint64> Numbers; // "Number" of each row
};

class TBillingMessageBuilder {
public:
    TBillingMessageBuilder();
    ~TBillingMessageBuilder();
    TBillingMessageBuilder(const TBillingMessageBuilder &) = delete;
    TBillingMessageBuilder &operator=(const TBillingMessageBuilder &) = delete;

    // Copies the partner's row, checks its definition, connects its practice
    // database and opens the encounters on the last one. False when there is
    // nothing to show: the user has been told why.
    bool OpenForPartner(TTable &partnerTable);
    // Closes the encounters and the practice connection (again is harmless).
    void CloseEncounters();
    bool IsOpen() const { return m_open; }

    // Every encounter in "Number" order, read in one query.
    TEncounterList EncounterList();

    void SetProgress(IBuildProgress *progress) { m_progress = progress; }
    bool Building() const { return m_building; }

    // Builds the message for that encounter and stores it; returns the stored
    // row's "Number". Raises EBuildError (nothing stored) when the build
    // cannot be completed.
    qint64 BuildEncounterMessage(qint64 encounterNumber, TMessageDirection direction);
    // Notes of the last build on records that were not found (also in its "Log").
    const QStringList &Notes() const { return m_notes; }

    const QString &PartnerCode() const { return m_partnerCode; }

    // Outbound value of a practice text by the element's data function.
    static QString ApplyDataFunction(TffuDataFunction dataFunction, const QString &text);
    static QString AreaCodeOf(const QString &text);
    static QString PhoneNumberOf(const QString &text);
    static QString MaritalStatusCode(const QString &text);
    static QString RelationshipCode(const QString &text);
    static QString KeepDigits(const QString &text);

    // One value of a record: its kind, its value (null when null) and its text.
    struct TFieldValue {
        TFieldType Type = TFieldType::String;
        QVariant Value;
        QString Text;
    };

private:
    struct TRecord; // one record source of the walk

    void OpenPracticeTables();
    void ClosePracticeTables();
    void LocateEncounterRecords();
    bool IncludeSegment(const THL7SegmentDef &def);
    void FillSegment(THL7SegmentData &segment);
    // occurrence: the how-many-th definition of its element ID in the segment.
    void FillElement(THL7SegmentData &segment, const THL7ElementDef &def, int occurrence = 1);
    void FillSystemElement(THL7ElementData &element, const THL7ElementDef &def);
    QString SystemValueText(const THL7ElementDef &def);
    double SystemValueNumber();
    void ReadFieldDate(THL7ElementData &element, const THL7ElementDef &def, const TFieldValue &field);
    void ReadFieldText(THL7ElementData &element, const THL7ElementDef &def, const TFieldValue &field);
    void ReadFieldNumber(THL7ElementData &element, const THL7ElementDef &def, const TFieldValue &field);
    // The record a data source reads, or null when it has none for this build.
    bool FieldOf(THL7DataSource source, const QString &fieldName, TFieldValue &out, bool &available);
    bool FindByCode(TTable &table, const QString &code);
    void AddNote(const QString &text);
    qint64 StoreMessage(const QByteArray &text, TMessageDirection direction);

    // The partner, copied at open.
    QString m_partnerCode;
    QString m_dataName;
    QByteArray m_definition;
    QHash<QString, TFieldValue> m_partnerRow; // lower-case field name

    std::unique_ptr<TTable> tblEncounter;
    std::unique_ptr<TTable> tblEncounterItems;
    std::unique_ptr<TTable> tblCompany;
    std::unique_ptr<TTable> tblRenderingProvider;
    std::unique_ptr<TTable> tblReferringProvider;
    std::unique_ptr<TTable> tblGuarantor;
    std::unique_ptr<TTable> tblPatient; // the encounter's patient: the partner's ID for it
    std::unique_ptr<TTable> tblInsured[3];
    std::unique_ptr<TTable> tblInsurance[3];

    std::unique_ptr<THL7MessageList> FDocument;
    THL7MessageDef *m_messageDef = nullptr;

    int FDiagSequence = 0;
    int FProcSequence = 0;
    int FGuarantorSequence = 0;
    int FInsuranceSequence = 0;
    bool FHaveRenderingProvider = false;
    bool FHaveReferringProvider = false;
    bool FHaveGuarantor = false;
    bool FHavePatient = false;
    bool FHaveInsured[3] = {false, false, false};
    bool FHaveInsurance[3] = {false, false, false};

    IBuildProgress *m_progress = nullptr;
    QStringList m_notes;
    bool m_open = false;
    bool m_connected = false;
    bool m_building = false;
};

// "TEVIX" + partner code + the time as yyyymmddhhnnsszzz.
QString BillingMessageID(const QString &partnerCode, TDateTime now);
