// Guarantors and policies: the guarantor, the insurance company and the
// insured party, and the policy slot of the message's patient.

#include "processing/ProcessHL7Messages.h"

#include "core/Convert.h"
#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/RecordKeys.h"

namespace PP = PracticeSchema::Patient;
namespace PIn = PracticeSchema::Insurance;

namespace {

// Builds "Last, First Middle" from the row's name fields for work-list flags; an empty middle name
// leaves a trailing space, as in "Doe, Jane ".
QString PersonLabel(TTable &t)
{
    return t.FieldByName(PP::LastName).AsString() + QStringLiteral(", ") + t.FieldByName(PP::FirstName).AsString()
           + QStringLiteral(" ") + t.FieldByName(PP::MiddleName).AsString();
}

} // namespace

// Guarantors live in the Patient table (tblGuarantor is opened on it) and are matched through
// PersonKind's person search, with the GT1 elements named here and callbacks that MatchRecord
// calls on the segment.
TRecordKind TProcessHL7Messages::GuarantorKind()
{
    TRecordKind kind = PersonKind(QStringLiteral("Guarantor"), *tblGuarantor, QStringLiteral("Patient"));
    kind.IdElement = QStringLiteral("GT1-2.1");
    kind.LastElement = QStringLiteral("GT1-3.1.1");
    kind.FirstElement = QStringLiteral("GT1-3.2");
    kind.MiddleElement = QStringLiteral("GT1-3.3");
    kind.BirthElement = QStringLiteral("GT1-8");
    kind.MoreThanOneText = [](const QString &first, const QString &last) {
        return QStringLiteral("There is more than one guarantor record matching: ") + first + QStringLiteral(" ") + last;
    };
    // False marks the guarantor's row as a person who is not a patient, so the same defaults serve
    // the patient, the guarantor and the insured party.
    kind.InsertDefaults = [this](TTable &t) { WritePersonInsertDefaults(t, false); };
    // Name and address come from the GT1-3 and GT1-5 components: WritePersonNameAndAddress adds
    // suffixes, so GT1-3.1.1 is the last name and GT1-5.3 is the city.
    kind.FieldMap = [](TTable &t, const THL7SegmentData &s) {
        auto text = [&s](const char *id) { return GetElementText(s, QString::fromLatin1(id)); };
        WritePersonNameAndAddress(t, s, QStringLiteral("GT1-3"), QStringLiteral("GT1-5"));
        t.FieldByName(PP::BirthDate).SetAsDateTime(GetElementDate(s, QStringLiteral("GT1-8")));
        t.FieldByName(PP::Sex).SetAsString(text("GT1-9"));
        t.FieldByName(PP::SocialSecurityNumber).SetAsString(text("GT1-12"));
        // The guarantor's marital status is decoded here, while PatientKind stores PID-16.1
        // exactly as it was sent.
        t.FieldByName(PP::MaritalStatus).SetAsString(DecodeMaritalStatus(text("GT1-30.1")));
    };
    // Reads the last and first names already in the row, so it only yields a name-based code once
    // FieldMap has written them.
    kind.NewCode = [this](TTable &t) {
        return NewPatientCode(t.FieldByName(PP::LastName).AsString(), t.FieldByName(PP::FirstName).AsString());
    };
    // A new guarantor becomes its own head of household and is flagged on the work list, because
    // only part of its billing data comes from the message.
    kind.NewRowFields = [this](TTable &t) {
        const QString code = t.FieldByName(PP::Code).AsString();
        t.FieldByName(PP::HeadOfHousehold).SetAsString(code);
        AddWorkListFlag(QStringLiteral("Patient"), QString(), code, PersonLabel(t),
                        QStringLiteral("New guarantor was created and has data that needs to be filled in before billing."));
    };
    // GT1-6 is the home phone and GT1-7 the work phone, with component 6 as the area code and 7 as
    // the number; the description is .8 for home and .9 for work.
    kind.Phones = [this](TTable &t, const THL7SegmentData &s) {
        AddPhoneRecord(t, *tblPatientPhone, GetElementText(s, QStringLiteral("GT1-6.6")),
                       GetElementText(s, QStringLiteral("GT1-6.7")), QStringLiteral("Home"),
                       GetElementText(s, QStringLiteral("GT1-6.8")));
        AddPhoneRecord(t, *tblPatientPhone, GetElementText(s, QStringLiteral("GT1-7.6")),
                       GetElementText(s, QStringLiteral("GT1-7.7")), QStringLiteral("Work"),
                       GetElementText(s, QStringLiteral("GT1-7.9")));
    };
    return kind;
}

// Without a non-empty GT1-2.1 the segment is ignored. A match only records the code in
// FEncounter.Guarantor, and FinishPatient later writes it as the patient's head of household.
void TProcessHL7Messages::ImportGuarantor(const THL7SegmentData &segment)
{
    const THL7ElementData *element = segment.ElementByID(QStringLiteral("GT1-2.1"));
    if (!element || element->AsString().isEmpty())
        return;
    const TMatchResult result = MatchRecord(GuarantorKind(), segment, element->AsString());
    if (result.Have)
        FEncounter.Guarantor = result.Code;
}

// Insured parties are also rows of the Patient table, found by IN1-49.1 and the IN1-16 name.
// Unlike the guarantor kind, this one sets UpperIdOnNew to false and maps no phones or marital
// status.
TRecordKind TProcessHL7Messages::InsuredKind()
{
    TRecordKind kind = PersonKind(QStringLiteral("Insured"), *tblInsured, QStringLiteral("Patient"));
    kind.IdElement = QStringLiteral("IN1-49.1");
    kind.LastElement = QStringLiteral("IN1-16.1.1");
    kind.FirstElement = QStringLiteral("IN1-16.2");
    kind.MiddleElement = QStringLiteral("IN1-16.3");
    kind.BirthElement = QStringLiteral("IN1-18");
    kind.UpperIdOnNew = false;
    kind.MoreThanOneText = [](const QString &first, const QString &last) {
        return QStringLiteral("There is more than one insured party record matching: ") + first + QStringLiteral(" ") + last;
    };
    kind.InsertDefaults = [this](TTable &t) { WritePersonInsertDefaults(t, false); };
    kind.FieldMap = [](TTable &t, const THL7SegmentData &s) {
        WritePersonNameAndAddress(t, s, QStringLiteral("IN1-16"), QStringLiteral("IN1-19"));
        t.FieldByName(PP::BirthDate).SetAsDateTime(GetElementDate(s, QStringLiteral("IN1-18")));
        t.FieldByName(PP::Sex).SetAsString(GetElementText(s, QStringLiteral("IN1-43")));
    };
    kind.NewCode = [this](TTable &t) {
        return NewPatientCode(t.FieldByName(PP::LastName).AsString(), t.FieldByName(PP::FirstName).AsString());
    };
    // Unlike guarantors and patients, a new insured party gets no head of household, only a
    // work-list flag.
    kind.NewRowFields = [this](TTable &t) {
        AddWorkListFlag(QStringLiteral("Patient"), QString(), t.FieldByName(PP::Code).AsString(), PersonLabel(t),
                        QStringLiteral("New insured party was created and has data that needs to be filled in before billing."));
    };
    return kind;
}

// Built directly rather than through PersonKind, because an insurance company is not a person. Its
// name and street take the person kind's last-name and first-name element slots, so the same
// matching fields carry the company's identity.
TRecordKind TProcessHL7Messages::InsuranceKind()
{
    TRecordKind kind;
    kind.Label = QStringLiteral("Insurance");
    kind.Table = tblInsurance.get();
    kind.IdElement = QStringLiteral("IN1-3.1");
    kind.SearchTable = QStringLiteral("Insurance");
    kind.IsPerson = false;
    kind.LastElement = QStringLiteral("IN1-4.1");    // company name
    kind.FirstElement = QStringLiteral("IN1-5.1.1"); // street
    kind.CannotEditText = [](TTable &t) {
        return QStringLiteral("Insurance: ") + t.FieldByName(PIn::Name).AsString() + QStringLiteral(" (")
               + t.FieldByName(PIn::Code).AsString() + QStringLiteral(") cannot be edited.");
    };
    // The first argument (the street slot) is dropped; the text names only the company, which
    // arrives in the last-name slot.
    kind.MoreThanOneText = [](const QString &, const QString &name) {
        return QStringLiteral("There is more than one record matching: ") + name;
    };
    kind.WhatToDoText = [](const QString &id) { return ImportText::WhatToDo(QStringLiteral("insurance"), id); };
    kind.NewRowLabel = [](TTable &t) { return t.FieldByName(PIn::Name).AsString(); };
    // The new company's defaults are active, type "Other", paper billing and assignment code "C",
    // stamped with the message's server time and the import's user code.
    kind.InsertDefaults = [this](TTable &t) {
        t.FieldByName(PIn::Inactive).SetAsBoolean(false);
        t.FieldByName(PIn::Type).SetAsString(QStringLiteral("Other"));
        t.FieldByName(PIn::BillingMethod).SetAsString(QStringLiteral("Paper"));
        t.FieldByName(PIn::AcceptAssignmentCode).SetAsString(QStringLiteral("C"));
        t.FieldByName(PIn::DateCreated).SetAsDateTime(ServerNow());
        t.FieldByName(PIn::UserCode).SetAsString(ImportText::UserCode);
    };
    kind.FieldMap = [](TTable &t, const THL7SegmentData &s) {
        auto text = [&s](const char *id) { return GetElementText(s, QString::fromLatin1(id)); };
        t.FieldByName(PIn::Name).SetAsString(NameCase(text("IN1-4.1")));
        t.FieldByName(PIn::Street1).SetAsString(NameCase(text("IN1-5.1.1")));
        t.FieldByName(PIn::Street2).SetAsString(NameCase(text("IN1-5.2")));
        t.FieldByName(PIn::City).SetAsString(NameCase(text("IN1-5.3")));
        t.FieldByName(PIn::State).SetAsString(text("IN1-5.4"));
        t.FieldByName(PIn::PostalCode).SetAsString(text("IN1-5.5"));
        t.FieldByName(PIn::Country).SetAsString(text("IN1-5.6"));
    };
    // The code is derived from the company name that FieldMap already wrote to the row.
    kind.NewCode = [this](TTable &t) { return NewInsuranceCode(t.FieldByName(PIn::Name).AsString()); };
    kind.NewRowFields = [this](TTable &t) {
        AddWorkListFlag(QStringLiteral("Insurance"), QString(), t.FieldByName(PIn::Code).AsString(),
                        t.FieldByName(PIn::Name).AsString(),
                        QStringLiteral("New insurance was created and has data that needs to be filled in before billing."));
    };
    // Only IN1-7 is read, as the company's "Main" number; AddPhoneRecord writes nothing when both
    // the area code and the number are empty.
    kind.Phones = [this](TTable &t, const THL7SegmentData &s) {
        AddPhoneRecord(t, *tblInsurancePhone, GetElementText(s, QStringLiteral("IN1-7.6")),
                       GetElementText(s, QStringLiteral("IN1-7.7")), QStringLiteral("Main"),
                       GetElementText(s, QStringLiteral("IN1-7.8")));
    };
    return kind;
}

// Returns an empty code when IN1-3.1 is missing or empty, or when nothing is matched; ImportPolicy
// then stores that empty code in the policy's Insurance field.
QString TProcessHL7Messages::FindOrCreateInsurance(const THL7SegmentData &segment)
{
    const THL7ElementData *element = segment.ElementByID(QStringLiteral("IN1-3.1"));
    if (!element || element->AsString().isEmpty())
        return QString();
    const TMatchResult result = MatchRecord(InsuranceKind(), segment, element->AsString());
    return result.Have ? result.Code : QString();
}

// Unlike FindOrCreateInsurance, a missing or empty IN1-49.1 does not end the look-up: MatchRecord
// is still called, with an empty id.
QString TProcessHL7Messages::FindOrCreateInsured(const THL7SegmentData &segment)
{
    const THL7ElementData *element = segment.ElementByID(QStringLiteral("IN1-49.1"));
    const QString id = element ? element->AsString() : QString();
    const TMatchResult result = MatchRecord(InsuredKind(), segment, id);
    return result.Have ? result.Code : QString();
}

void TProcessHL7Messages::ImportPolicy(const THL7SegmentData &segment)
{
    // IN1-1 picks the patient's policy slot; only 1 to 3 exist, so any other value, including 0
    // for a missing element, drops the segment.
    const int slot = GetElementInteger(segment, QStringLiteral("IN1-1"));
    if (slot < 1 || slot > 3)
        return;
    // The trailing space lets field names be built by appending, so slot 2 gives "Policy 2 Group
    // Number".
    const QString prefix = QStringLiteral("Policy %1 ").arg(slot);
    // The insurance and the insured party are matched or created before the patient check, so
    // those rows can be written even when the policy itself is then skipped.
    const QString insurance = FindOrCreateInsurance(segment);
    const QString relationship = GetElementText(segment, QStringLiteral("IN1-17.1"));
    TTable &t = *tblPatient;
    QString insured;
    // Relationship "18" or "SEL" means the patient holds the policy: the patient's own code is
    // used, or an empty one when there is no patient, and no insured row is sought.
    if (relationship == QLatin1String("18") || relationship == QLatin1String("SEL"))
        insured = FHavePatient ? t.FieldByName(PP::Code).AsString() : QString();
    else
        insured = FindOrCreateInsured(segment);
    if (FSkipMessage || !FHavePatient)
        return;
    // The payer knows the policy by these: a cut one bills a policy nobody holds.
    const QString groupNumber = GetElementText(segment, QStringLiteral("IN1-8"));
    const QString subscriberID = GetElementText(segment, QStringLiteral("IN1-36.1"));
    RequireWhole(t, prefix + QStringLiteral("Group Number"), groupNumber, QStringLiteral("IN1-8"));
    RequireWhole(t, prefix + QStringLiteral("Subscriber ID"), subscriberID, QStringLiteral("IN1-36.1"));

    // Written whatever "Allow Data Edit" says; Edit re-reads the stored row.
    if (!GuardedEdit(t, [&t]() { return PatientCannotEditText(t); }))
        return;
    try {
        t.FieldByName(prefix + QStringLiteral("Insurance")).SetAsString(insurance);
        t.FieldByName(prefix + QStringLiteral("Group Number")).SetAsString(groupNumber);
        t.FieldByName(prefix + QStringLiteral("Plan Name")).SetAsString(GetElementText(segment, QStringLiteral("IN1-9")));
        t.FieldByName(prefix + QStringLiteral("Relationship")).SetAsString(relationship);
        t.FieldByName(prefix + QStringLiteral("Subscriber ID")).SetAsString(subscriberID);
        t.FieldByName(prefix + QStringLiteral("Insured")).SetAsString(insured);
        // All six policy fields are posted together, so a refusal of the post leaves none of them
        // stored.
        t.Post();
    } catch (...) {
        // A refused policy write leaves no edit open on the patient.
        CancelQuietly(t);
        throw;
    }
}
