/*
 * Builds an outgoing billing ("BAR") HL7 message for one encounter and stores it as a row of the
 * link database's Messages table. OpenForPartner must come first: it copies the partner row,
 * checks that the definition has a BAR message, and opens the practice connection and the
 * encounter table. After that, EncounterList lists the encounters and BuildEncounterMessage builds
 * one. A build loads its own definition document, finds the encounter, opens the related tables
 * and locates their records. It then walks the segment definitions, filling each element from a
 * constant, the system, the partner row or a practice record, and hands the saved text to
 * StoreMessage. IncludeSegment sets the DG1, PR1, GT1 and IN1 sequence counters, and
 * SystemValueText reads them back. CloseEncounters, also called by the destructor, ends
 * everything.
 */
#include "processing/CreateHL7Message.h"

#include "data/PracticeFields.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"
#include "core/UserPrompt.h"
#include "processing/CommonFunctions.h"
#include "processing/ElementAccess.h"

#include <QBuffer>
#include <QSqlQuery>

namespace PS = PracticeSchema;

namespace {

const QString NoDefinitionText = QStringLiteral("The Message Definition has not been set for the HL7 Partner.");
const QString BillingType = QStringLiteral("BAR");

// Clears a flag when the scope ends, however it ends.
struct FlagScope {
    // The flag is set for the scope's lifetime; BuildEncounterMessage uses this to refuse a nested
    // build.
    explicit FlagScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    bool &m_flag;
};

TBillingMessageBuilder::TFieldValue valueOf(const TField &field)
{
    // Type, raw value and text are captured together, so later reads never depend on where a
    // cursor stands.
    return {field.DataType(), field.Value(), field.AsString()};
}

bool isNumericKind(TFieldType type)
{
    switch (type) {
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::AutoInc:
    case TFieldType::Float:
    case TFieldType::Money:
        return true;
    default:
        return false;
    }
}

bool isDateKind(TFieldType type)
{
    // Time-of-day fields take the date rule too: the element type decides.
    return type == TFieldType::Date || type == TFieldType::DateTime || type == TFieldType::Time;
}

bool isTextKind(TFieldType type)
{
    // A Boolean goes out as its text form.
    return type == TFieldType::String || type == TFieldType::Memo || type == TFieldType::Boolean;
}

// The definition document held in a partner's "Message Definition".
std::unique_ptr<THL7MessageList> loadDefinition(const QByteArray &bytes)
{
    auto doc = std::make_unique<THL7MessageList>();
    // QBuffer needs a modifiable byte array, so a copy is read and the caller's bytes are left as
    // they are.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    doc->LoadDefFromStream(buffer);
    return doc;
}

QString describeFailure(const std::exception &e)
{
    // The program's own exceptions carry a message; any other exception's what() is read as UTF-8.
    if (const auto *ours = dynamic_cast<const Exception *>(&e))
        return ours->message();
    return QString::fromUtf8(e.what());
}

} // namespace

QString BillingMessageID(const QString &partnerCode, TDateTime now)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    // The stamp is 17 digits: year 4, then month, day, hour, minute and second at 2 each, then
    // milliseconds at 3, all zero-padded.
    return QStringLiteral("TEVIX") + partnerCode
        + QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", y, mo, d, h, mi, s, ms);
}

// ---------------------------------------------------------------------------

TBillingMessageBuilder::TBillingMessageBuilder()
{
    // Every table uses the practice connection. Patient is opened five times (guarantor, patient,
    // three insured) so each role keeps its own current row.
    TDatabase &practice = TevixDataService().DataConnection();
    auto byCode = [&practice](const QString &table) {
        // The "By Code" index is what FindByCode searches with FindKey.
        return std::make_unique<TTable>(practice, table, QStringLiteral("By Code"));
    };
    tblEncounter = std::make_unique<TTable>(practice, PS::Encounter::TableName, QStringLiteral("By Number"));
    tblEncounterItems =
        std::make_unique<TTable>(practice, PS::EncounterItems::TableName, QStringLiteral("By Encounter Number"));
    tblCompany = std::make_unique<TTable>(practice, PS::Company::TableName);
    tblRenderingProvider = byCode(PS::Staff::TableName);
    tblReferringProvider = byCode(PS::Contact::TableName);
    tblGuarantor = byCode(PS::Patient::TableName);
    tblPatient = byCode(PS::Patient::TableName);
    for (int i = 0; i < 3; ++i) {
        tblInsured[i] = byCode(PS::Patient::TableName);
        tblInsurance[i] = byCode(PS::Insurance::TableName);
    }
}

TBillingMessageBuilder::~TBillingMessageBuilder()
{
    try {
        // A destructor must not throw, so a failure to close is ignored.
        CloseEncounters();
    } catch (...) {
    }
}

bool TBillingMessageBuilder::OpenForPartner(TTable &partnerTable)
{
    // Any earlier partner's tables and session are closed before the new partner's are opened.
    CloseEncounters();
    // Every field of the row, now: nothing reads the shared cursor again.
    m_partnerRow.clear();
    if (partnerTable.Active()) {
        for (int i = 0; i < partnerTable.FieldCount(); ++i) {
            const TField &f = partnerTable.Fields(i);
            // Names are stored lower-case, and every lookup lower-cases too, so field names match
            // regardless of case.
            m_partnerRow.insert(f.FieldName().toLower(), valueOf(f));
        }
    }
    const auto partnerText = [this](const QString &name) { return m_partnerRow.value(name.toLower()).Text; };
    m_partnerCode = partnerText(QStringLiteral("Code"));
    m_dataName = partnerText(QStringLiteral("Data Name"));
    m_definition = m_partnerRow.value(QStringLiteral("message definition")).Value.toByteArray();

    if (m_definition.isEmpty()) {
        UserPrompt().Error(NoDefinitionText);
        return false;
    }
    try {
        // The document is parsed here only to check it; each build loads a new one from
        // m_definition.
        const auto doc = loadDefinition(m_definition);
        if (doc->FindMessageTypeByName(BillingType) < 0) {
            UserPrompt().Error(QStringLiteral("The Message Definition of the HL7 Partner \"%1\" has no \"%2\" message.")
                                   .arg(m_partnerCode, BillingType));
            return false;
        }
    } catch (const std::exception &e) {
        UserPrompt().Error(QStringLiteral("The Message Definition of the HL7 Partner \"%1\" cannot be read: %2")
                               .arg(m_partnerCode, describeFailure(e)));
        return false;
    }

    try {
        if (!TevixDataService().OpenDataConnection(m_dataName))
            return false; // the data module has told the user
        m_connected = true;
        tblEncounter->Open();
        tblEncounter->Last();
    } catch (const std::exception &e) {
        // m_connected may already be set, so this also ends the data session.
        CloseEncounters();
        UserPrompt().Error(describeFailure(e));
        return false;
    }
    m_open = true;
    return true;
}

void TBillingMessageBuilder::CloseEncounters()
{
    // m_open is cleared at the end, so EncounterList returns no rows and builds are refused until
    // OpenForPartner succeeds again.
    ClosePracticeTables();
    tblEncounter->Close();
    if (m_connected) {
        m_connected = false;
        TevixDataService().CloseDBSession();
    }
    m_open = false;
}

TEncounterList TBillingMessageBuilder::EncounterList()
{
    namespace E = PS::Encounter;
    TEncounterList list;
    // Columns and Widths pair by index, eleven each. Number comes first because each row's number
    // is read from row.first().
    list.Columns = {E::Number,      E::PatientCode, E::LastName,         E::FirstName,
                    E::MiddleName,  E::TotalCharges, E::DateOfService,   E::AmountDue,
                    E::Policy1Insurance, E::Policy2Insurance, E::Policy3Insurance};
    list.Widths = {6, 11, 18, 20, 19, 7, 10, 7, 8, 10, 10};
    // While closed, the layout is still returned, but with no rows.
    if (!m_open)
        return list;

    TDatabase &db = TevixDataService().DataConnection();
    const TSqlDialect &dl = db.Dialect();
    const TTableDef *table = db.Catalog().Find(E::TableName);
    // Unknown table or field names fail before any query runs.
    if (!table)
        throw EDatabaseError(QStringLiteral("Table \"%1\" is not known").arg(E::TableName), EDatabaseError::Kind::NotFound);
    QVector<TFieldDef> defs;
    QStringList columns;
    for (const QString &c : list.Columns) {
        const TFieldDef *def = table->FindField(c);
        if (!def)
            throw EDatabaseError(QStringLiteral("Field \"%1\" is not known").arg(c), EDatabaseError::Kind::NotFound);
        defs << *def;
        columns << dl.SelectColumn(*def);
    }
    // One forward-only read; rows are formatted once here, not when painted.
    QSqlQuery q = db.Run(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                             .arg(columns.join(QStringLiteral(", ")), dl.QuoteTableName(E::TableName),
                                  dl.QuoteIdentifier(E::Number)));
    while (q.next()) {
        QStringList row;
        row.reserve(defs.size());
        for (int i = 0; i < defs.size(); ++i) {
            // The dialect converts the stored value; a null or invalid value becomes an empty
            // cell.
            const QVariant v = dl.FromDb(defs[i].Type, q.value(i));
            if (!v.isValid() || v.isNull()) {
                row << QString();
                continue;
            }
            switch (defs[i].Type) {
            case TFieldType::Date:
                // Dates are held as TDateTime numbers and shown as MM/dd/yyyy.
                row << QDateFromDateTime(v.toDouble()).toString(QStringLiteral("MM/dd/yyyy"));
                break;
            case TFieldType::Money:
            case TFieldType::Float:
                row << QString::number(v.toDouble(), 'f', 2);
                break;
            case TFieldType::Integer:
            case TFieldType::LargeInt:
            case TFieldType::AutoInc:
                row << QString::number(v.toLongLong());
                break;
            default:
                row << v.toString();
                break;
            }
        }
        // Numbers stays parallel to Rows; an empty or unreadable number text gives 0.
        list.Numbers.push_back(row.first().toLongLong());
        list.Rows.push_back(std::move(row));
    }
    q.finish();
    return list;
}

// ---------------------------------------------------------------------------
// The walk

qint64 TBillingMessageBuilder::BuildEncounterMessage(qint64 encounterNumber, TMessageDirection direction)
{
    // A second build while one yields would replace the document the first still uses.
    if (m_building)
        throw EBuildError(QStringLiteral("A message is being built. Wait until it is stored."));
    // OpenForPartner must have succeeded first.
    if (!m_open)
        throw EBuildError(QStringLiteral("The encounters of the HL7 Partner are not open."));
    FlagScope building(m_building);
    // Notes belong to one build; StoreMessage writes them into the stored row's Log.
    m_notes.clear();

    // Declared after the flag scope, so it is destroyed first. The document is dropped and the
    // practice tables are closed while m_building is still set, on success or failure.
    struct DocumentScope {
        TBillingMessageBuilder &b;
        ~DocumentScope()
        {
            b.m_messageDef = nullptr;
            b.FDocument.reset();
            try {
                b.ClosePracticeTables();
            } catch (...) {
            }
        }
    } documentScope{*this};

    try {
        // A new document each build, so segments added by an earlier build never carry over.
        FDocument = loadDefinition(m_definition);
    } catch (const std::exception &e) {
        throw EBuildError(QStringLiteral("The Message Definition of the HL7 Partner \"%1\" cannot be read: %2")
                              .arg(m_partnerCode, describeFailure(e)));
    }
    const int messageIndex = FDocument->FindMessageTypeByName(BillingType);
    if (messageIndex < 0)
        throw EBuildError(QStringLiteral("The Message Definition of the HL7 Partner \"%1\" has no \"%2\" message.")
                              .arg(m_partnerCode, BillingType));
    // This points into FDocument and is cleared together with it.
    m_messageDef = FDocument->MessageDefList[messageIndex];

    try {
        // The builder's own cursor: the grid may move while the walk yields.
        if (!tblEncounter->Active())
            tblEncounter->Open();
        // Searches the "By Number" index set in the constructor.
        if (!tblEncounter->FindKey({encounterNumber}))
            throw EBuildError(QStringLiteral("Encounter %1 is not found.").arg(encounterNumber));
        OpenPracticeTables();
        LocateEncounterRecords();
    } catch (const EBuildError &) {
        throw;
    } catch (const std::exception &e) {
        throw EBuildError(describeFailure(e));
    }

    const TOwnedList<THL7SegmentDef> &defs = m_messageDef->SegmentDefList;
    if (m_progress)
        m_progress->SetMaximum(defs.Count());
    // Holds the index of the first PR1 definition; a PROC end marker jumps back there for each
    // further encounter item.
    int blockStart = -1;
    for (int i = 0; i < defs.Count(); ++i) {
        THL7SegmentDef *def = defs[i];
        try {
            // PROC markers drive the procedure loop. A start marker moves to the first item and
            // sets the sequence to 1. An end marker moves to the next item and, while items
            // remain, resumes at PR1 in this same iteration. With three items, PR1 is filled three
            // times, numbered 1, 2 and 3.
            if (def->SegmentID() == QLatin1String("PROC")) {
                if (def->SegmentRepeat == mriStart) {
                    tblEncounterItems->First();
                    FProcSequence = 1;
                } else if (def->SegmentRepeat == mriEnd) {
                    tblEncounterItems->Next();
                    if (!tblEncounterItems->Eof() && blockStart >= 0) {
                        i = blockStart;
                        def = defs[i];
                        ++FProcSequence;
                    }
                }
            } else if (def->SegmentID() == QLatin1String("PR1") && blockStart < 0) {
                blockStart = i;
            }

            if (IncludeSegment(*def)) {
                // An included MSH resets all four sequence counters.
                if (def->SegmentID() == QLatin1String("MSH")) {
                    FDiagSequence = 0;
                    FProcSequence = 0;
                    FGuarantorSequence = 0;
                    FInsuranceSequence = 0;
                }
                // Start and end markers add no segment of their own.
                if (def->SegmentRepeat == mriNone)
                    FillSegment(*FDocument->AddSegmentUsingDef(m_messageDef, def));
            }
        } catch (const EBuildError &) {
            throw;
        } catch (const std::exception &e) {
            throw EBuildError(QStringLiteral("Segment \"%1\" (%2): %3")
                                  .arg(def->SegmentID(), def->SegmentName, describeFailure(e)));
        }
        if (m_progress)
            m_progress->Step();
        // Checked after each segment because the walk may yield, for example through progress
        // updates, and the table can be closed meanwhile.
        if (!tblEncounter->Active())
            throw EBuildError(QStringLiteral("The practice database was closed while the message was built."));
    }

    // A message with no segments is refused rather than stored.
    if (FDocument->MessageData()->SegmentDataList.IsEmpty())
        throw EBuildError(QStringLiteral("The \"%1\" message has no segments for Encounter %2. Nothing was stored.")
                              .arg(BillingType)
                              .arg(encounterNumber));

    QBuffer text;
    text.open(QIODevice::WriteOnly);
    FDocument->SaveDataToStream(text);
    try {
        // Returns the number of the stored Messages row.
        return StoreMessage(text.data(), direction);
    } catch (const EBuildError &) {
        throw;
    } catch (const std::exception &e) {
        throw EBuildError(QStringLiteral("The message could not be stored: ") + describeFailure(e));
    }
}

void TBillingMessageBuilder::OpenPracticeTables()
{
    // Each table is opened only if it is not open already.
    TDataSet *tables[] = {tblCompany.get(),    tblRenderingProvider.get(), tblReferringProvider.get(),
                          tblGuarantor.get(),  tblInsured[0].get(),       tblInsured[1].get(),
                          tblInsured[2].get(), tblInsurance[0].get(),     tblInsurance[1].get(),
                          tblInsurance[2].get(), tblPatient.get()};
    for (TDataSet *t : tables)
        if (!t->Active())
            t->Open();
    if (!tblEncounterItems->Active())
        tblEncounterItems->Open();
    const QVariant number = tblEncounter->FieldByName(PS::Encounter::Number).Value();
    // The range restricts the encounter items to the current encounter's number.
    tblEncounterItems->SetRange({number}, {number});
    // The company fields come from the company table's first row.
    tblCompany->First();
}

void TBillingMessageBuilder::ClosePracticeTables()
{
    // The encounter table is not closed here; CloseEncounters closes it.
    TDataSet *tables[] = {tblCompany.get(),    tblRenderingProvider.get(), tblReferringProvider.get(),
                          tblGuarantor.get(),  tblInsured[0].get(),       tblInsured[1].get(),
                          tblInsured[2].get(), tblInsurance[0].get(),     tblInsurance[1].get(),
                          tblInsurance[2].get(), tblPatient.get(), tblEncounterItems.get()};
    for (TDataSet *t : tables)
        t->Close();
}

bool TBillingMessageBuilder::FindByCode(TTable &table, const QString &code)
{
    // An empty key would match rows whose code is empty or missing.
    if (code.trimmed().isEmpty())
        return false;
    return table.FindKey({code});
}

void TBillingMessageBuilder::AddNote(const QString &text)
{
    // Each note goes both to m_notes, for the stored Log, and to the document's own log.
    m_notes << text;
    FDocument->MessageData()->AddToLog(text);
}

void TBillingMessageBuilder::LocateEncounterRecords()
{
    namespace E = PS::Encounter;
    const auto code = [this](const QString &field) { return tblEncounter->FieldByName(field).AsString(); };
    const QString number = tblEncounter->FieldByName(E::Number).AsString();

    const QString rendering = code(E::RenderingProvider);
    // Only a missing rendering provider or guarantor is noted. For the other records, the flag
    // alone makes FieldOf skip their fields.
    FHaveRenderingProvider = FindByCode(*tblRenderingProvider, rendering);
    if (!FHaveRenderingProvider)
        AddNote(QStringLiteral("Rendering Provider \"%1\" for Encounter %2 is not found.").arg(rendering, number));

    const QString guarantor = code(E::Guarantor);
    FHaveGuarantor = FindByCode(*tblGuarantor, guarantor);
    if (!FHaveGuarantor)
        AddNote(QStringLiteral("Guarantor \"%1\" for Encounter %2 is not found.").arg(guarantor, number));

    FHavePatient = FindByCode(*tblPatient, code(E::PatientCode));

    // These arrays pair by index with tblInsured, tblInsurance and their FHave flags.
    const QString insured[3] = {E::Policy1Insured, E::Policy2Insured, E::Policy3Insured};
    const QString insurance[3] = {E::Policy1Insurance, E::Policy2Insurance, E::Policy3Insurance};
    for (int i = 0; i < 3; ++i)
        FHaveInsured[i] = FindByCode(*tblInsured[i], code(insured[i]));
    for (int i = 0; i < 3; ++i)
        FHaveInsurance[i] = FindByCode(*tblInsurance[i], code(insurance[i]));
    FHaveReferringProvider = FindByCode(*tblReferringProvider, code(E::ReferringProvider));
}

bool TBillingMessageBuilder::IncludeSegment(const THL7SegmentDef &def)
{
    // A required segment is always included and does not advance any sequence counter.
    if (def.Required)
        return true;
    const QString &id = def.SegmentID();
    const auto encounterText = [this, &def](const QString &field) {
        TField *f = tblEncounter->FindField(field);
        if (!f)
            throw EBuildError(QStringLiteral("Segment \"%1\" (%2) names the encounter field \"%3\", which does not exist.")
                                  .arg(def.SegmentID(), def.SegmentName, field));
        return f->AsString().trimmed();
    };
    if (id == QLatin1String("DG1")) {
        // The last two characters of the segment name give the number: "Diagnosis 3" gives
        // "Diagnosis Code 3".
        const QString field = QStringLiteral("Diagnosis Code ") + def.SegmentName.right(2).trimmed();
        if (encounterText(field).isEmpty())
            return false;
        // Counts only the DG1 segments actually included, so DG1-1 "Auto Fill" numbers them 1, 2,
        // and so on without gaps.
        ++FDiagSequence;
        return true;
    }
    if (id == QLatin1String("GT1")) {
        if (encounterText(PS::Encounter::Guarantor).isEmpty())
            return false;
        ++FGuarantorSequence;
        return true;
    }
    if (id == QLatin1String("IN1")) {
        // The last character gives the policy: "Insurance 2" gives "Policy 2 Insurance".
        const QString field =
            QStringLiteral("Policy ") + def.SegmentName.right(1).trimmed() + QStringLiteral(" Insurance");
        if (encounterText(field).isEmpty())
            return false;
        ++FInsuranceSequence;
        return true;
    }
    if (id == QLatin1String("PR1"))
        return tblEncounterItems->Active() && !tblEncounterItems->Eof() && !tblEncounterItems->IsEmpty();
    // Any other optional segment is left out.
    return false;
}

void TBillingMessageBuilder::FillSegment(THL7SegmentData &segment)
{
    if (!segment.SegmentDef)
        return;
    // A definition may hold an element ID several times (the modifiers of a
    // line): each occurrence takes its own value, in order.
    QHash<QString, int> occurrences;
    // For three "PR1-16" definitions, occurrences 1, 2 and 3 fill the first, second and third such
    // element.
    for (const THL7ElementDef *def : segment.SegmentDef->ElementDefList)
        FillElement(segment, *def, ++occurrences[def->ElementID]);
}

void TBillingMessageBuilder::FillElement(THL7SegmentData &segment, const THL7ElementDef &def, int occurrence)
{
    THL7ElementData *element = segment.ElementByID(def.ElementID, occurrence);
    // An element the segment data does not hold is left alone.
    if (!element)
        return;
    // A failed value stops the build: a partial bill must never look complete.
    const auto failed = [&](const QString &why) {
        return EBuildError(QStringLiteral("Segment \"%1\", element \"%2\", field \"%3\": %4")
                               .arg(segment.SegmentID(), def.ElementID, def.FieldName, why));
    };
    try {
        switch (def.DataSource) {
        case hdsNotUsed:
            return;
        case hdsConstant:
            element->SetAsString(def.FieldName);
            return;
        case hdsSystem:
            FillSystemElement(*element, def);
            return;
        default:
            break;
        }
        TFieldValue field;
        bool available = false;
        if (!FieldOf(def.DataSource, def.FieldName, field, available)) {
            // Here the record exists but lacks the named field, so the build fails. If the record
            // was not found (available false), the element is left unfilled.
            if (available)
                throw failed(QStringLiteral("the record has no such field"));
            return;
        }
        // A field whose type falls in none of these kinds leaves the element unfilled.
        if (isDateKind(field.Type))
            ReadFieldDate(*element, def, field);
        else if (isTextKind(field.Type))
            ReadFieldText(*element, def, field);
        else if (isNumericKind(field.Type))
            ReadFieldNumber(*element, def, field);
    } catch (const EBuildError &) {
        throw;
    } catch (const std::exception &e) {
        throw failed(describeFailure(e));
    }
}

bool TBillingMessageBuilder::FieldOf(THL7DataSource source, const QString &fieldName, TFieldValue &out,
                                     bool &available)
{
    TTable *table = nullptr;
    available = true;
    switch (source) {
    case hdsHL7Partner: {
        // The partner row is always available; only the field name can miss.
        const auto it = m_partnerRow.constFind(fieldName.toLower());
        if (it == m_partnerRow.constEnd())
            return false;
        out = *it;
        return true;
    }
    case hdsCompany:
        table = tblCompany.get();
        break;
    case hdsEncounter:
        table = tblEncounter.get();
        break;
    case hdsEncounterItem:
        table = tblEncounterItems.get();
        break;
    case hdsPolicyInsurance1:
    case hdsPolicyInsurance2:
    case hdsPolicyInsurance3: {
        // Maps policy 1, 2 and 3 to indexes 0, 1 and 2.
        const int n = source == hdsPolicyInsurance1 ? 0 : source == hdsPolicyInsurance2 ? 1 : 2;
        available = FHaveInsurance[n];
        table = tblInsurance[n].get();
        break;
    }
    case hdsPolicyInsured1:
    case hdsPolicyInsured2:
    case hdsPolicyInsured3: {
        const int n = source == hdsPolicyInsured1 ? 0 : source == hdsPolicyInsured2 ? 1 : 2;
        available = FHaveInsured[n];
        table = tblInsured[n].get();
        break;
    }
    case hdsRenderingProvider:
        available = FHaveRenderingProvider;
        table = tblRenderingProvider.get();
        break;
    case hdsReferringProvider:
        available = FHaveReferringProvider;
        table = tblReferringProvider.get();
        break;
    case hdsGuarantor:
        available = FHaveGuarantor;
        table = tblGuarantor.get();
        break;
    case hdsPatient:
        available = FHavePatient;
        table = tblPatient.get();
        break;
    default:
        // An unknown source counts as unavailable, so its elements are skipped without error.
        available = false;
        return false;
    }
    if (!available)
        return false;
    TField *f = table->FindField(fieldName);
    // A missing field with available still true makes FillElement fail the build.
    if (!f)
        return false;
    // The reference code is blanked when the claim note is empty. Its type is kept so the same
    // reader runs, and the invalid value gives an empty text, date 0 or number 0.
    if (source == hdsEncounter
        && fieldName.compare(PS::Encounter::ClaimNoteReferenceCode, Qt::CaseInsensitive) == 0
        && tblEncounter->FieldByName(PS::Encounter::ClaimNote).AsString().isEmpty()) {
        // A reference code means nothing without its note.
        out = {f->DataType(), QVariant(), QString()};
        return true;
    }
    out = valueOf(*f);
    return true;
}

void TBillingMessageBuilder::FillSystemElement(THL7ElementData &element, const THL7ElementDef &def)
{
    TdcTevixDataServices &dm = TevixDataService();
    const QString &name = def.FieldName;
    // All time values come from the server's clock.
    if (name == QLatin1String("Date"))
        element.SetAsDate(dm.GetServerDateTime());
    else if (name == QLatin1String("Time"))
        element.SetAsTime(dm.GetServerDateTime());
    else if (name == QLatin1String("DateTime"))
        element.SetAsDateTime(dm.GetServerDateTime());
    else if (name == QLatin1String("Message ID"))
        element.SetAsString(BillingMessageID(m_partnerCode, dm.GetServerDateTime()));
    else if (def.ElementType == hdtNM)
        element.SetAsFloat(SystemValueNumber());
    else
        element.SetAsString(SystemValueText(def));
}

QString TBillingMessageBuilder::SystemValueText(const THL7ElementDef &def)
{
    // Only "Auto Fill" elements get a value here; any other name gives an empty text.
    if (def.FieldName != QLatin1String("Auto Fill"))
        return QString();
    const QString &id = def.ElementID;
    // Uses the counter as it stands when the segment is filled: the second included DG1 gets "2".
    if (id == QLatin1String("DG1-1"))
        return QString::number(FDiagSequence);
    if (id == QLatin1String("PR1-1"))
        return QString::number(FProcSequence);
    if (id == QLatin1String("GT1-1"))
        return QString::number(FGuarantorSequence);
    if (id == QLatin1String("IN1-1"))
        return QString::number(FInsuranceSequence);
    return QString();
}

double TBillingMessageBuilder::SystemValueNumber()
{
    return 0;
}

void TBillingMessageBuilder::ReadFieldDate(THL7ElementData &element, const THL7ElementDef &def,
                                           const TFieldValue &field)
{
    // An invalid value becomes TDateTime 0. Element types other than DT, TM and DTM are left
    // unfilled.
    const TDateTime value = field.Value.isValid() ? field.Value.toDouble() : 0;
    switch (def.ElementType) {
    case hdtDT:
        element.SetAsDate(value);
        break;
    case hdtTM:
        element.SetAsTime(value);
        break;
    case hdtDTM:
        element.SetAsDateTime(value);
        break;
    default:
        break;
    }
}

void TBillingMessageBuilder::ReadFieldText(THL7ElementData &element, const THL7ElementDef &def,
                                           const TFieldValue &field)
{
    // The data function is applied first; line breaks are replaced afterwards.
    QString text = ApplyDataFunction(def.DataFunction, field.Text);
    // A line break inside a value would end the segment early: the partner
    // (or our own import of an incoming copy) would read a broken message.
    if (text.contains(u'\r') || text.contains(u'\n')) {
        // CRLF is replaced first, so "a\r\nb" becomes "a b" with one space, not two.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(u'\r', u' ');
        text.replace(u'\n', u' ');
    }
    element.SetAsString(text);
}

void TBillingMessageBuilder::ReadFieldNumber(THL7ElementData &element, const THL7ElementDef &def,
                                             const TFieldValue &field)
{
    // A numeric field for any element type other than NM goes out as its text, through the data
    // function.
    if (def.ElementType == hdtNM)
        element.SetAsFloat(field.Value.isValid() ? field.Value.toDouble() : 0.0);
    else
        ReadFieldText(element, def, field);
}

// ---------------------------------------------------------------------------
// Storing

qint64 TBillingMessageBuilder::StoreMessage(const QByteArray &text, TMessageDirection direction)
{
    if (!DataServicesHL7)
        throw EBuildError(QStringLiteral("The link database is not open."));
    TDatabase &link = DataServicesHL7->HL7Database();
    const bool incoming = direction == TMessageDirection::Incoming;
    const QString directionText = incoming ? QStringLiteral("Incoming") : QStringLiteral("Outgoing");
    const TDateTime created = TevixDataService().GetServerDateTime();
    QString log;
    // Each note ends with CRLF.
    for (const QString &line : m_notes)
        log += line + QStringLiteral("\r\n");

    TTable tblMessage(link, QStringLiteral("Messages"), QStringLiteral("By Number"));
    tblMessage.Open();
    qint64 number = 0;
    // Appended and named in one step: the transfer never sees an unnamed row.
    link.StartTransaction();
    try {
        tblMessage.Append();
        tblMessage.FieldByName(QStringLiteral("Partner Code")).SetAsString(m_partnerCode);
        tblMessage.FieldByName(QStringLiteral("Direction")).SetAsString(directionText);
        tblMessage.FieldByName(QStringLiteral("Status"))
            .SetAsString(incoming ? QStringLiteral("Received") : QStringLiteral("Ready to Send"));
        tblMessage.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(created);
        tblMessage.FieldByName(QStringLiteral("Error")).SetAsBoolean(false);
        tblMessage.FieldByName(QStringLiteral("Message")).SetAsBytes(text);
        if (!log.isEmpty())
            tblMessage.FieldByName(QStringLiteral("Log")).SetAsString(log);
        tblMessage.Post();
        // The number exists only after the first Post. The file name is then set to partner code,
        // hyphen, number, for example "AB-42".
        number = tblMessage.FieldByName(QStringLiteral("Number")).AsLargeInt();
        tblMessage.Edit();
        tblMessage.FieldByName(QStringLiteral("File Name"))
            .SetAsString(m_partnerCode + QLatin1Char('-') + QString::number(number));
        tblMessage.Post();
        link.Commit();
    } catch (...) {
        // The pending edit is cancelled and the transaction rolled back, and failures of either
        // are ignored, so the original exception is the one rethrown.
        try {
            if (tblMessage.State() != TDataSetState::Browse && tblMessage.Active())
                tblMessage.Cancel();
        } catch (...) {
        }
        try {
            link.Rollback();
        } catch (...) {
        }
        throw;
    }
    tblMessage.Close();
    // The row is stored and will be sent: a log that refuses the entry must
    // not make the user think otherwise and build the bill a second time.
    try {
        // Written only after the commit; a failure here gives a warning, not an error.
        DataServicesHL7->AddToLog(directionText + QStringLiteral(" message from ") + m_partnerCode,
                                  static_cast<int>(number));
    } catch (const std::exception &e) {
        UserPrompt().Warning(QStringLiteral("Message %1 was stored, but the activity log entry could not be written: %2")
                                 .arg(number)
                                 .arg(describeFailure(e)));
    }
    return number;
}

// ---------------------------------------------------------------------------
// Outbound codes

QString TBillingMessageBuilder::KeepDigits(const QString &text)
{
    // An n of 0 strips the whole text to digits.
    return PhoneDigits(text, 0);
}

QString TBillingMessageBuilder::AreaCodeOf(const QString &text)
{
    const QString digits = KeepDigits(text);
    // Only a ten-digit number has an area code: "(555) 123-4567" gives "555", and PhoneNumberOf
    // then gives "1234567". For any other length, PhoneNumberOf keeps every digit.
    return digits.size() == 10 ? digits.left(3) : QString();
}

QString TBillingMessageBuilder::PhoneNumberOf(const QString &text)
{
    const QString digits = KeepDigits(text);
    return digits.size() == 10 ? digits.mid(3) : digits;
}

QString TBillingMessageBuilder::MaritalStatusCode(const QString &text)
{
    return TElementAccess::EncodeMaritalStatus(text);
}

QString TBillingMessageBuilder::RelationshipCode(const QString &text)
{
    return TElementAccess::EncodeRelationship(text);
}

QString TBillingMessageBuilder::ApplyDataFunction(TffuDataFunction dataFunction, const QString &text)
{
    switch (dataFunction) {
    case ffuNone:
        return text;
    case ffuAreaCode:
        return AreaCodeOf(text);
    case ffuPhone:
        return PhoneNumberOf(text);
    case ffuExtention:
        // An extension always goes out empty.
        return QString();
    case ffuSex:
        // Only the first character is sent.
        return text.left(1);
    case ffuMaritalStatus:
        return MaritalStatusCode(text);
    case ffuRelationship:
        return RelationshipCode(text);
    case ffuSignatureCode:
        // Only "P" passes; anything else is sent empty.
        return text == QLatin1String("P") ? text : QString();
    case ffuAccidentCode:
        return TElementAccess::DecodeAccidentCode(text);
    }
    // A value outside the cases above sends the text unchanged.
    return text;
}
