/*
 * Builds what a billing-message test needs. setUp creates and connects a practice database, points
 * the global data service at the server's session settings, makes a link database in a per-test
 * folder and adds staff S1, patient G1 and insurance I1. The free functions assemble
 * THL7MessageList definitions in code, with walkDefinition as a complete BAR^P01 layout, and
 * defBytes turns one into the bytes a partner row stores. Tests add a partner, encounters and
 * items, then inspect the link tables through messages and logEntries and the stored text through
 * segmentsOf, segmentText and fieldOf. tearDown closes the data-service session before releasing
 * both handles and dropping the database.
 */
#pragma once
// Shared by the billing-message tests (headless and window): a fresh practice
// database with a few records, a link database under TEVIX_LINK_HOME with one
// partner, and small "BAR" definitions built in code.

#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/PracticeFields.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"
#include "engine/HL7Message.h"
#include "PracticeTestServer.h"

#include <QBuffer>
#include <QDir>
#include <QVariantMap>

#include <memory>

namespace BuilderFixture {

namespace PS = PracticeSchema;

inline THL7SegmentDef *addSeg(THL7MessageDef *m, const QString &id, const QString &name, bool required,
                              THL7SegmentRepeatInd repeat = mriNone)
{
    // The fourth argument is the opposite of required, so a segment is either required or
    // optional, never both or neither.
    THL7SegmentDef *s = m->AddSegmentDef(id, name, required, !required);
    // mriStart and mriEnd mark the PROC brackets around a group; every other segment takes
    // mriNone.
    s->SegmentRepeat = repeat;
    return s;
}

// An element placed by its ID ("PR1-3.2": field 3, component 2).
inline THL7ElementDef *addEl(THL7SegmentDef *s, const QString &id, THL7DataSource source, const QString &field,
                             ThdtDataType type = hdtST, TffuDataFunction function = ffuNone)
{
    // The ID serves as both element ID and name; the remaining arguments are defaults, and
    // placement is set from the ID below.
    THL7ElementDef *e = s->AddElement(id, id, type, 0, hopOptional, false, 0, QString(), QString());
    // Everything after the first '-' is split on '.'. "PR1-3.2" gives field 3, component 2,
    // subcomponent 0. Missing or non-numeric parts become 0 through value() and toInt().
    const QStringList parts = id.section(QLatin1Char('-'), 1).split(QLatin1Char('.'));
    e->FieldNumber = parts.value(0).toInt();
    e->ComponentNumber = parts.value(1).toInt();
    e->SubComponentNumber = parts.value(2).toInt();
    // The deepest non-zero level wins: "PR1-3.2" becomes fcsComponent and "MSH-10" becomes
    // fcsField.
    e->FieldCompSubType = e->SubComponentNumber ? fcsSubComponent : e->ComponentNumber ? fcsComponent : fcsField;
    e->DataSource = source;
    e->FieldName = field;
    e->DataFunction = function;
    return e;
}

inline THL7MessageDef *addMessage(THL7MessageList &doc, const QString &type, const QString &event)
{
    auto m = std::make_unique<THL7MessageDef>();
    m->SetMessageType(type);
    m->SetTriggerEvent(event);
    // MessageDefList takes ownership; the pointer Add returns is what callers use to add segments.
    return doc.MessageDefList.Add(std::move(m));
}

inline void addHeader(THL7MessageDef *m)
{
    // The separator and encoding characters are constants, the message type is fixed to BAR, and
    // the control ID comes from the system's Message ID.
    THL7SegmentDef *msh = addSeg(m, "MSH", "Message Header", true);
    addEl(msh, "MSH-1", hdsConstant, "|");
    addEl(msh, "MSH-2", hdsConstant, "^~\\&");
    addEl(msh, "MSH-9.1", hdsConstant, "BAR");
    addEl(msh, "MSH-10", hdsSystem, "Message ID");
}

// MSH, PID, PV1, DG1 "Diagnosis 1", DG1 "Diagnosis 2", PROC, PR1, PROC, GT1, IN1 "Insurance 1".
inline std::unique_ptr<THL7MessageList> walkDefinition(bool pr1Required = false)
{
    auto doc = std::make_unique<THL7MessageList>();
    doc->DefinitionName = "Test BAR";
    THL7MessageDef *m = addMessage(*doc, "BAR", "P01");
    addHeader(m);
    THL7SegmentDef *pid = addSeg(m, "PID", "Patient Identification", true);
    addEl(pid, "PID-3", hdsEncounter, "Patient Code");
    addEl(pid, "PID-5.1", hdsEncounter, "Last Name");
    THL7SegmentDef *pv1 = addSeg(m, "PV1", "Patient Visit", true);
    addEl(pv1, "PV1-7.1", hdsRenderingProvider, "Code");
    addEl(pv1, "PV1-7.2", hdsRenderingProvider, "Last Name");
    // Both DG1 segments share an ID but differ by name, and each is bound to its own Diagnosis
    // Code field, 1 or 2.
    for (int n = 1; n <= 2; ++n) {
        THL7SegmentDef *dg1 = addSeg(m, "DG1", QStringLiteral("Diagnosis %1").arg(n), false);
        addEl(dg1, "DG1-1", hdsSystem, "Auto Fill", hdtSI);
        addEl(dg1, "DG1-3.1", hdsEncounter, QStringLiteral("Diagnosis Code %1").arg(n));
    }
    // The PROC start and end markers bracket PR1 as a group; pr1Required decides whether the PR1
    // inside is required.
    addSeg(m, "PROC", "Procedures", false, mriStart);
    THL7SegmentDef *pr1 = addSeg(m, "PR1", "Procedures", pr1Required);
    addEl(pr1, "PR1-1", hdsSystem, "Auto Fill", hdtSI);
    addEl(pr1, "PR1-3.2", hdsEncounterItem, "Lookup Code");
    addEl(pr1, "PR1-10", hdsEncounterItem, "Quantity", hdtNM);
    addSeg(m, "PROC", "Procedures", false, mriEnd);
    THL7SegmentDef *gt1 = addSeg(m, "GT1", "Guarantor", false);
    addEl(gt1, "GT1-1", hdsSystem, "Auto Fill", hdtSI);
    addEl(gt1, "GT1-3.1", hdsGuarantor, "Last Name");
    THL7SegmentDef *in1 = addSeg(m, "IN1", "Insurance 1", false);
    addEl(in1, "IN1-1", hdsSystem, "Auto Fill", hdtSI);
    addEl(in1, "IN1-4.1", hdsPolicyInsurance1, "Name");
    return doc;
}

inline QByteArray defBytes(const THL7MessageList &doc)
{
    // With no array given, QBuffer writes into its own internal buffer, which data() returns once
    // the definition is saved.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    doc.SaveDefToStream(buffer);
    return buffer.data();
}

// Segments of a stored message, each as its text without the CR.
inline QStringList segmentsOf(const QByteArray &message)
{
    // Empty pieces are skipped, so the CR ending the last segment adds no empty entry.
    QStringList out = QString::fromLatin1(message).split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    return out;
}

// Field n of one segment text (MSH counts its separator as field 1).
inline QString fieldOf(const QString &segment, int n)
{
    const QStringList f = segment.split(QLatin1Char('|'));
    // MSH counts its "|" as field 1, so after splitting on "|" MSH field n sits at index n-1.
    // Other segments keep the ID at index 0, so field n is at index n. An index out of range gives
    // an empty string.
    return segment.startsWith(QLatin1String("MSH")) ? f.value(n - 1) : f.value(n);
}

// The first segment with that ID, or empty.
inline QString segmentText(const QByteArray &message, const QString &id)
{
    // Compares only the text before the first "|", so "PR1" does not match a "PR10" segment.
    for (const QString &s : segmentsOf(message))
        if (s.section(QLatin1Char('|'), 0, 0) == id)
            return s;
    return QString();
}

class Fixture {
public:
    PracticeTestServer *server = nullptr;
    QString alias;
    // Owned connection that addRow writes through; tearDown releases it before the drop.
    std::unique_ptr<TDatabase> practice;
    std::unique_ptr<TDataServicesHL7> link;

    // Starts the test program's practice server; false with the reason when it cannot.
    static bool StartServer(QString &why)
    {
        // Instance() reports a failed start by throwing Exception; the message goes back in why
        // and the result is false.
        try {
            PracticeTestServer::Instance();
            return true;
        } catch (const Exception &e) {
            why = e.message();
            return false;
        }
    }

    // A fresh practice database with staff S1, patient G1 and insurance I1,
    // and a link database of its own.
    void setUp(const QString &testName)
    {
        server = &PracticeTestServer::Instance();
        // The database and connection come first, because addRecords at the end writes through
        // practice.
        alias = server->CreatePracticeDatabase();
        practice = server->Connect(alias);
        TevixDataService().SetSessionSettings(server->SessionSettings());

        const QString folder = DataFolder() + u'/' + testName;
        // Wiping the folder keeps tables from an earlier run of the same test out of this one.
        QDir(folder).removeRecursively();
        ForceFolder(folder);
        CreateHL7Tables(folder);
        link = std::make_unique<TDataServicesHL7>();
        link->SetDirectory(folder);
        link->OpenTables();
        addRecords();
    }

    void tearDown()
    {
        // Order: close the global session, release the link, release the practice connection, then
        // drop the database. The drop is skipped when no server or alias was set.
        TevixDataService().CloseDBSession();
        link.reset();
        practice.reset();
        if (server && !alias.isEmpty())
            server->DropDatabase(alias);
        alias.clear();
    }

    // Appends a partner row and leaves tblPartner standing on it.
    void addPartner(const QString &code, const QByteArray &definition, const QString &dataName = QString())
    {
        TTable &p = link->tblPartner;
        p.Append();
        p.FieldByName("Code").SetAsString(code);
        p.FieldByName("Name").SetAsString(code + QStringLiteral(" Partner"));
        // Only a null dataName falls back to this test's alias; an empty but non-null string is
        // stored as it is.
        p.FieldByName("Data Name").SetAsString(dataName.isNull() ? alias : dataName);
        p.FieldByName("Message Definition").SetAsBytes(definition);
        p.Post();
    }

    // A practice row; returns its "Number" for numbered tables.
    qint64 addRow(const QString &table, const QVariantMap &fields)
    {
        TTable t(*practice, table);
        t.Open();
        t.Append();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            t.FieldByName(it.key()).SetValue(it.value());
        t.Post();
        // Tables without a Number column make FindField return null, so the result is 0.
        TField *number = t.FindField("Number");
        return number ? number->AsLargeInt() : 0;
    }

    // An encounter of patient P1 with staff S1, guarantor G1 and first policy I1.
    qint64 addEncounter(const QVariantMap &changes = {})
    {
        // Defaults first; changes then replace matching keys through insert. For example, passing
        // DiagnosisCode1 "J45" replaces "M54.5" and keeps every other default.
        QVariantMap f{{PS::Encounter::PatientCode, "P1"},
                      {PS::Encounter::LastName, "Doe"},
                      {PS::Encounter::FirstName, "Jane"},
                      {PS::Encounter::RenderingProvider, "S1"},
                      {PS::Encounter::Guarantor, "G1"},
                      {PS::Encounter::Policy1Insurance, "I1"},
                      {PS::Encounter::Policy1Insured, "G1"},
                      {PS::Encounter::DiagnosisCode1, "M54.5"},
                      {PS::Encounter::DateOfService, EncodeDate(2024, 3, 12)}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            f.insert(it.key(), it.value());
        return addRow(PS::Encounter::TableName, f);
    }

    void addItem(qint64 encounter, int line, const QString &code, double quantity)
    {
        // Each item gets the same fixed service date as the default encounter; line sets its
        // LineOrder.
        addRow(PS::EncounterItems::TableName, {{PS::EncounterItems::EncounterNumber, encounter},
                                               {PS::EncounterItems::LineOrder, line},
                                               {PS::EncounterItems::LookupCode, code},
                                               {PS::EncounterItems::Quantity, quantity},
                                               {PS::EncounterItems::DateFrom, EncodeDate(2024, 3, 12)}});
    }

    void addRecords()
    {
        addRow(PS::Staff::TableName, {{PS::Staff::Code, "S1"}, {PS::Staff::LastName, "Smith"}});
        addRow(PS::Patient::TableName, {{PS::Patient::Code, "G1"}, {PS::Patient::LastName, "Doe"}});
        addRow(PS::Insurance::TableName, {{PS::Insurance::Code, "I1"}, {PS::Insurance::Name, "Blue Cross"}});
    }

    // Every Messages column copied out, so rows stay valid after the table closes.
    struct MessageRow {
        qint64 Number = 0;
        QString PartnerCode, Direction, Status, FileName, Log;
        TDateTime DateCreated = 0;
        bool Error = false;
        QByteArray Message;
    };

    std::vector<MessageRow> messages()
    {
        std::vector<MessageRow> out;
        // Rows come back in By Number index order.
        TTable t(link->HL7Database(), "Messages", "By Number");
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) {
            MessageRow r;
            r.Number = t.FieldByName("Number").AsLargeInt();
            r.PartnerCode = t.FieldByName("Partner Code").AsString();
            r.Direction = t.FieldByName("Direction").AsString();
            r.Status = t.FieldByName("Status").AsString();
            r.FileName = t.FieldByName("File Name").AsString();
            r.Log = t.FieldByName("Log").AsString();
            r.DateCreated = t.FieldByName("Date Created").AsDateTime();
            r.Error = t.FieldByName("Error").AsBoolean();
            r.Message = t.FieldByName("Message").AsBytes();
            out.push_back(r);
        }
        return out;
    }

    // (description, message number) of every activity-log entry, oldest first.
    QList<QPair<QString, qint64>> logEntries()
    {
        QList<QPair<QString, qint64>> out;
        TTable t(link->HL7Database(), "ActivityLog");
        t.Open();
        // Each stored piece is returned as its own entry with its message number; continued pieces
        // are not joined as ImportFixture::ActivityLog does.
        for (t.First(); !t.Eof(); t.Next())
            out.append({t.FieldByName("Description").AsString(), t.FieldByName("Message Number").AsLargeInt()});
        return out;
    }
};

} // namespace BuilderFixture
