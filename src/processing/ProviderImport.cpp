// The visit's providers, custom texts and service facility (PV1).

#include "processing/ProcessHL7Messages.h"

#include "core/Convert.h"
#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/NewCodes.h"
#include "processing/RecordKeys.h"

#include <QScopeGuard>

namespace PS = PracticeSchema::Staff;
namespace PC = PracticeSchema::Contact;

namespace {

const QString kFacilityCompany = QStringLiteral("SERVICE FACILITY NOT SET UP");

// Builds "Last, First Middle" from the current row's name fields. For example, Smith, John and A
// give "Smith, John A"; an empty middle name leaves a trailing space. The label is used for the
// work-list entry of a new row.
QString ProviderLabel(TTable &t)
{
    return t.FieldByName(PS::LastName).AsString() + QStringLiteral(", ") + t.FieldByName(PS::FirstName).AsString()
           + QStringLiteral(" ") + t.FieldByName(PS::MiddleName).AsString();
}

} // namespace

// Gives MatchRecord its rules for the rendering provider: the staff table, the "Staff" search
// table and the PV1-7 components. It starts from PersonKind's defaults and replaces the texts and
// the callbacks that differ for staff.
TRecordKind TProcessHL7Messages::RenderingProviderKind()
{
    TRecordKind kind = PersonKind(QStringLiteral("Rendering Provider"), *tblRenderingProvider, QStringLiteral("Staff"));
    kind.IdElement = QStringLiteral("PV1-7.1");
    kind.LastElement = QStringLiteral("PV1-7.2.1");
    kind.FirstElement = QStringLiteral("PV1-7.3");
    kind.MiddleElement = QStringLiteral("PV1-7.4");
    // When a staff row is matched by name, MatchRecord stores the partner's ID exactly as sent,
    // rather than passing it through UpperCaseAZ.
    kind.UpperIdOnNameMatch = false;
    kind.MoreThanOneText = [](const QString &first, const QString &last) {
        return QStringLiteral("There is more than one rendering provider match for ") + first + QStringLiteral(" ") + last;
    };
    kind.WhatToDoText = [](const QString &id) { return ImportText::WhatToDo(QStringLiteral("staff"), id); };
    // MatchRecord calls this only for a freshly appended row, after setting its HL7 ID and before
    // FieldMap, so FieldMap can still overwrite these defaults.
    kind.InsertDefaults = [this](TTable &t) {
        t.FieldByName(PS::Status).SetAsString(QStringLiteral("Full Time"));
        t.FieldByName(PS::EntityType).SetAsString(QStringLiteral("1"));
        t.FieldByName(PS::SecurityGroup).SetAsString(QStringLiteral("1"));
        t.FieldByName(PS::ProvidesCare).SetAsBoolean(true);
        t.FieldByName(PS::DateCreated).SetAsDateTime(ServerNow());
        t.FieldByName(PS::UserCode).SetAsString(ImportText::UserCode);
    };
    // Runs for new rows and for edited existing rows alike. The message's names and credentials
    // replace the stored ones, in name case.
    kind.FieldMap = [](TTable &t, const THL7SegmentData &s) {
        t.FieldByName(PS::LastName).SetAsString(NameCase(GetElementText(s, QStringLiteral("PV1-7.2.1"))));
        t.FieldByName(PS::FirstName).SetAsString(NameCase(GetElementText(s, QStringLiteral("PV1-7.3"))));
        t.FieldByName(PS::MiddleName).SetAsString(NameCase(GetElementText(s, QStringLiteral("PV1-7.4"))));
        t.FieldByName(PS::Credentials).SetAsString(NameCase(GetElementText(s, QStringLiteral("PV1-7.5"))));
    };
    // The code generator for a new staff row, which works from its three name fields.
    kind.NewCode = [this](TTable &t) {
        return NewStaffCode(t.FieldByName(PS::LastName).AsString(), t.FieldByName(PS::FirstName).AsString(),
                            t.FieldByName(PS::MiddleName).AsString());
    };
    // Flags a created staff row on the work list by its code and name label, so a user completes
    // it before billing.
    kind.NewRowFields = [this](TTable &t) {
        AddWorkListFlag(QStringLiteral("Staff"), QString(), t.FieldByName(PS::Code).AsString(), ProviderLabel(t),
                        QStringLiteral("New rendering provider was created and has data that needs to be filled in before billing."));
    };
    return kind;
}

// Gives MatchRecord its rules for the referring provider: a contact row searched in the "Contact"
// table by the PV1-8 components. Unlike the rendering provider, it leaves UpperIdOnNameMatch as
// PersonKind set it.
TRecordKind TProcessHL7Messages::ReferringProviderKind()
{
    TRecordKind kind = PersonKind(QStringLiteral("Referring Provider"), *tblReferringProvider, QStringLiteral("Contact"));
    kind.IdElement = QStringLiteral("PV1-8.1");
    kind.LastElement = QStringLiteral("PV1-8.2.1");
    kind.FirstElement = QStringLiteral("PV1-8.3");
    kind.MiddleElement = QStringLiteral("PV1-8.4");
    kind.MoreThanOneText = [](const QString &first, const QString &last) {
        return QStringLiteral("There is more than one referring provider record matching: ") + first + QStringLiteral(" ") + last;
    };
    kind.WhatToDoText = [](const QString &id) { return ImportText::WhatToDo(QStringLiteral("referring provider"), id); };
    kind.InsertDefaults = [this](TTable &t) {
        t.FieldByName(PC::Inactive).SetAsBoolean(false);
        t.FieldByName(PC::Type).SetAsString(QStringLiteral("Referring Provider"));
        t.FieldByName(PC::DateCreated).SetAsDateTime(ServerNow());
        t.FieldByName(PC::UserCode).SetAsString(ImportText::UserCode);
        // InsertDefaults receives only the table, so the PV1 segment comes through m_currentPV1.
        // ImportReferringProvider sets it just for its MatchRecord call, and when it is null the
        // NPI name fields are left unset. The HL7 ID is already on the new row when this runs, so
        // NPI copies the ID as it was stored.
        if (FIsWebPTDef) {
            t.FieldByName(PC::NPI).SetAsString(t.FieldByName(PC::HL7ID).AsString());
            const THL7SegmentData *pv1 = m_currentPV1;
            if (pv1) {
                t.FieldByName(PC::NPILastName).SetAsString(NameCase(GetElementText(*pv1, QStringLiteral("PV1-8.2.1"))));
                t.FieldByName(PC::NPIFirstName).SetAsString(NameCase(GetElementText(*pv1, QStringLiteral("PV1-8.3"))));
                t.FieldByName(PC::NPIMiddleName).SetAsString(NameCase(GetElementText(*pv1, QStringLiteral("PV1-8.4"))));
            }
        }
    };
    kind.FieldMap = [](TTable &t, const THL7SegmentData &s) {
        t.FieldByName(PC::LastName).SetAsString(NameCase(GetElementText(s, QStringLiteral("PV1-8.2.1"))));
        t.FieldByName(PC::FirstName).SetAsString(NameCase(GetElementText(s, QStringLiteral("PV1-8.3"))));
        t.FieldByName(PC::MiddleName).SetAsString(NameCase(GetElementText(s, QStringLiteral("PV1-8.4"))));
        // Show As is built after the names are set, as "Last, First" without the middle name.
        t.FieldByName(PC::ShowAs).SetAsString(t.FieldByName(PC::LastName).AsString() + QStringLiteral(", ")
                                              + t.FieldByName(PC::FirstName).AsString());
    };
    // The code of a new contact is generated from the last name alone.
    kind.NewCode = [this](TTable &t) { return NewContactCode(t.FieldByName(PC::LastName).AsString()); };
    kind.NewRowFields = [this](TTable &t) {
        AddWorkListFlag(QStringLiteral("Contact"), QString(), t.FieldByName(PC::Code).AsString(), ProviderLabel(t),
                        QStringLiteral("New referring provider was created and has data that needs to be filled in before billing."));
    };
    return kind;
}

void TProcessHL7Messages::ImportRenderingProvider(const THL7SegmentData &segment)
{
    // The cache is cleared before the early return, so even a PV1 without a rendering-provider ID
    // drops it.
    m_billingProviders.clear(); // staff rows may change below
    const THL7ElementData *element = segment.ElementByID(QStringLiteral("PV1-7.1"));
    if (!element || element->AsString().isEmpty())
        return;
    // A message that MatchRecord skips returns Have false, which leaves the encounter's rendering
    // provider unchanged.
    const TMatchResult result = MatchRecord(RenderingProviderKind(), segment, element->AsString());
    if (result.Have)
        FEncounter.RenderingProvider = result.Code;
}

void TProcessHL7Messages::ImportReferringProvider(const THL7SegmentData &segment)
{
    const THL7ElementData *element = segment.ElementByID(QStringLiteral("PV1-8.1"));
    if (!element || element->AsString().isEmpty())
        return;
    // This is read by ReferringProviderKind's InsertDefaults and is set only for the length of
    // this match.
    m_currentPV1 = &segment;
    const TMatchResult result = MatchRecord(ReferringProviderKind(), segment, element->AsString());
    m_currentPV1 = nullptr;
    if (result.Have)
        FEncounter.ReferringProvider = result.Code;
}

// Both custom texts are assigned on every call, with no check that PV1-12 or PV1-13 is present.
void TProcessHL7Messages::ImportVisitCustomFields(const THL7SegmentData &segment)
{
    FEncounter.Custom1 = GetElementText(segment, QStringLiteral("PV1-12"), 1);
    FEncounter.Custom2 = GetElementText(segment, QStringLiteral("PV1-13"), 1);
}

// A service facility is a contact row in the referring-provider table. It is found by its HL7 ID
// first. Failing that, the ID is tried as a practice contact code, and a row found that way is
// tagged with the ID. Otherwise a new row is created whose code is the ID, upper-cased and cut to
// the Code field.
void TProcessHL7Messages::ImportServiceFacility(const THL7SegmentData &segment)
{
    const THL7ElementData *element = segment.ElementByID(QStringLiteral("PV1-3.4.1"));
    if (!element || element->AsString().isEmpty())
        return;
    const QString id = element->AsString();
    TTable &t = *tblReferringProvider;
    // A row found by HL7 ID but with a blank code cannot serve as the facility, so the message is
    // skipped and the ID must be moved by hand.
    if (FindByKey(t, QStringLiteral("By HL7 ID"), PC::HL7ID, id)) {
        if (t.FieldByName(PC::Code).AsString().trimmed().isEmpty()) {
            LogLine(QStringLiteral("Service Facility") + ImportText::NoCodeOnFoundRecord + QStringLiteral(": \"") + id
                    + QStringLiteral("\""));
            LogLine(ImportText::WhatToDo(QStringLiteral("service facility"), id));
            FSkipMessage = true;
            return;
        }
        FEncounter.Facility = t.FieldByName(PC::Code).AsString();
        return;
    }
    if (FindByKey(t, QStringLiteral("By Code"), PC::Code, id)) {
        // Only a row without an identifier of its own takes this one.
        if (t.FieldByName(PC::HL7ID).AsString().isEmpty()) {
            // When the edit is refused because the row is locked or changed, the encounter still
            // takes the row's code; only the tagging is dropped. Any other database error
            // propagates.
            bool editing = false;
            try {
                t.Edit();
                editing = true;
            } catch (const EDatabaseError &e) {
                if (!e.isRecordLocked() && !e.isRecordChanged())
                    throw;
                // Only the tag waits for a later message; nothing is lost.
                LogLine(QStringLiteral("Service Facility: ") + t.FieldByName(PC::Company).AsString() + QStringLiteral(" (")
                        + t.FieldByName(PC::Code).AsString() + QStringLiteral(") cannot be edited."));
            }
            if (editing) {
                try {
                    t.FieldByName(PC::HL7ID).SetAsString(UpperCaseAZ(id));
                    t.Post();
                } catch (...) {
                    // Leaves no half-made edit behind before the error propagates.
                    CancelQuietly(t);
                    throw;
                }
            }
        }
        FEncounter.Facility = t.FieldByName(PC::Code).AsString();
        return;
    }
    // Throws EMessageRefused when the ID does not fit the HL7 ID field, before anything is locked
    // or appended.
    RequireWhole(t, PC::HL7ID, id, QStringLiteral("PV1-3.4.1"));
    // The new code is the ID cut to the field: another ID with the same first
    // characters may hold it already.
    const QString code = CutToField(t, PC::Code, UpperCaseAZ(id));
    // On the first pass, the lock is keyed by the ID and the cut code. Then one statement checks
    // every key the later steps would search by. If any exists, the call repeats with
    // m_newRecordLocked set, and the scope guard clears the flag on return or throw. If none
    // exists, creation continues below.
    if (!m_newRecordLocked) {
        // Another session may be making the same facility: wait until it is
        // done, then look again (one statement), so that it is not made twice.
        LockNewRecord(t, {{QStringLiteral("id"), id}, {QStringLiteral("code"), code}});
        if (AnyKeyExists(t, {{QStringLiteral("By HL7 ID"), PC::HL7ID, id},
                             {QStringLiteral("By Code"), PC::Code, id},
                             {QStringLiteral("By Code"), PC::Code, code}})) {
            m_newRecordLocked = true;
            const auto unlock = qScopeGuard([this] { m_newRecordLocked = false; });
            ImportServiceFacility(segment);
            return;
        }
    } else if (FindByKey(t, QStringLiteral("By Code"), PC::Code, code)) {
        LogLine(QStringLiteral("Service facility code \"") + code + QStringLiteral("\" is already in use"));
        LogLine(ImportText::WhatToDo(QStringLiteral("service facility"), id));
        FSkipMessage = true;
        return;
    }
    // Every field is set inside the try, so a failure cancels the pending insert before it
    // propagates. stored is false when PostUnlessCodeTaken does not post because the code is
    // taken.
    bool stored = false;
    t.Append();
    try {
        t.FieldByName(PC::HL7ID).SetAsString(UpperCaseAZ(id));
        t.FieldByName(PC::Company).SetAsString(kFacilityCompany);
        t.FieldByName(PC::ShowAs).SetAsString(kFacilityCompany);
        t.FieldByName(PC::Inactive).SetAsBoolean(false);
        t.FieldByName(PC::Type).SetAsString(QStringLiteral("Service Facility"));
        t.FieldByName(PC::DateCreated).SetAsDateTime(ServerNow());
        t.FieldByName(PC::UserCode).SetAsString(ImportText::UserCode);
        t.FieldByName(PC::Code).SetAsString(code);
        stored = PostUnlessCodeTaken(t, code);
    } catch (...) {
        CancelQuietly(t);
        throw;
    }
    if (!stored) {
        // A contact with this code was stored meanwhile (by a practice user):
        // the facility is found by its code now, as it would have been.
        CancelQuietly(t);
        // If the row that took the code cannot be found, this throws as a key violation instead of
        // repeating without end.
        if (!FindByKey(t, QStringLiteral("By Code"), PC::Code, code))
            throw EDatabaseError(QStringLiteral("Service facility code \"%1\" was stored meanwhile and cannot be found").arg(code),
                                 EDatabaseError::Kind::KeyViolation);
        ImportServiceFacility(segment);
        return;
    }
    // The work-list entry is added only after the new row was posted.
    AddWorkListFlag(QStringLiteral("Contact"), QString(), code, kFacilityCompany,
                    QStringLiteral("New service facility was created and has data that needs to be filled in before billing."));
    FEncounter.Facility = t.FieldByName(PC::Code).AsString();
}
