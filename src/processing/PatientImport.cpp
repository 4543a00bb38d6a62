// The patient of a message: PID import, the finish step and phone rows.

#include "processing/ProcessHL7Messages.h"

#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/RecordKeys.h"

#include <QSqlQuery>

namespace P = PracticeSchema;
namespace PP = PracticeSchema::Patient;

// Defaults for a new Patient-table row. ServerNow is fetched once per message and then reused, so
// every row a message creates carries the same creation time.
void TProcessHL7Messages::WritePersonInsertDefaults(TTable &t, bool isPatient)
{
    t.FieldByName(PP::IsPatient).SetAsBoolean(isPatient);
    t.FieldByName(PP::Status).SetAsString(QStringLiteral("Active"));
    t.FieldByName(PP::EmploymentStatus).SetAsString(QStringLiteral("Unknown"));
    t.FieldByName(PP::StudentStatus).SetAsString(QStringLiteral("Not a student"));
    t.FieldByName(PP::MaritalStatus).SetAsString(QStringLiteral("Unknown"));
    t.FieldByName(PP::Policy1Capitated).SetAsBoolean(false);
    t.FieldByName(PP::Policy1CollectCoinsurance).SetAsBoolean(true);
    t.FieldByName(PP::Policy1CopayAmount).SetAsFloat(0);
    t.FieldByName(PP::TaxExempt).SetAsBoolean(false);
    t.FieldByName(PP::BenefitsAssignedToProvider).SetAsBoolean(false);
    t.FieldByName(PP::PatientSignature).SetAsString(QString());
    t.FieldByName(PP::ReleaseOfInformation).SetAsString(QString());
    t.FieldByName(PP::DateCreated).SetAsDateTime(ServerNow());
    t.FieldByName(PP::UserCode).SetAsString(ImportText::UserCode);
}

// name and address are element prefixes. For example, "PID-5" reads PID-5.1.1 as the last name and
// PID-5.2 as the first, and "PID-11" reads PID-11.3 as the city. NameCase is applied to names,
// streets and city only; the suffix, state, postal code and country are stored as sent.
void TProcessHL7Messages::WritePersonNameAndAddress(TTable &t, const THL7SegmentData &s, const QString &name,
                                                    const QString &address)
{
    auto text = [&s](const QString &prefix, const char *rest) { return GetElementText(s, prefix + QLatin1String(rest)); };
    t.FieldByName(PP::LastName).SetAsString(NameCase(text(name, ".1.1")));
    t.FieldByName(PP::FirstName).SetAsString(NameCase(text(name, ".2")));
    t.FieldByName(PP::MiddleName).SetAsString(NameCase(text(name, ".3")));
    t.FieldByName(PP::NameSuffix).SetAsString(text(name, ".4"));
    t.FieldByName(PP::Street1).SetAsString(NameCase(text(address, ".1.1")));
    t.FieldByName(PP::Street2).SetAsString(NameCase(text(address, ".2")));
    t.FieldByName(PP::City).SetAsString(NameCase(text(address, ".3")));
    t.FieldByName(PP::State).SetAsString(text(address, ".4"));
    t.FieldByName(PP::PostalCode).SetAsString(text(address, ".5"));
    t.FieldByName(PP::Country).SetAsString(text(address, ".6"));
}

// Gives, for example, "Patient: Jane Doe (code) cannot be edited.", read from the row as it stands
// when the edit is refused.
QString TProcessHL7Messages::PatientCannotEditText(TTable &t)
{
    return QStringLiteral("Patient: ") + t.FieldByName(PP::FirstName).AsString() + QStringLiteral(" ")
           + t.FieldByName(PP::LastName).AsString() + QStringLiteral(" (") + t.FieldByName(PP::Code).AsString()
           + QStringLiteral(") cannot be edited.");
}

TRecordKind TProcessHL7Messages::PatientKind()
{
    TRecordKind kind = PersonKind(QStringLiteral("Patient"), *tblPatient, QStringLiteral("Patient"));
    kind.IdElement = QStringLiteral("PID-2.1");
    kind.LastElement = QStringLiteral("PID-5.1.1");
    kind.FirstElement = QStringLiteral("PID-5.2");
    kind.MiddleElement = QStringLiteral("PID-5.3");
    kind.BirthElement = QStringLiteral("PID-7");
    kind.InsertDefaults = [this](TTable &t) { WritePersonInsertDefaults(t, true); };
    kind.FieldMap = [](TTable &t, const THL7SegmentData &s) {
        WritePersonNameAndAddress(t, s, QStringLiteral("PID-5"), QStringLiteral("PID-11"));
        t.FieldByName(PP::BirthDate).SetAsDateTime(GetElementDate(s, QStringLiteral("PID-7")));
        t.FieldByName(PP::Sex).SetAsString(GetElementText(s, QStringLiteral("PID-8")));
        t.FieldByName(PP::MaritalStatus).SetAsString(GetElementText(s, QStringLiteral("PID-16.1")));
    };
    kind.NewCode = [this](TTable &t) {
        return NewPatientCode(t.FieldByName(PP::LastName).AsString(), t.FieldByName(PP::FirstName).AsString());
    };
    // PersonKind's label is copied out before NewRowFields is replaced, because kind is local and
    // returned by value, so the lambda must not refer to it.
    const auto label = kind.NewRowLabel;
    kind.NewRowFields = [this, label](TTable &t) {
        const QString code = t.FieldByName(PP::Code).AsString();
        t.FieldByName(PP::HeadOfHousehold).SetAsString(code);
        AddWorkListFlag(QStringLiteral("Patient"), QString(), code, label(t),
                        QStringLiteral("New patient was created and has data that needs to be filled in before billing."));
    };
    // Only PID-13, the home number, is stored, and it has no description.
    kind.Phones = [this](TTable &t, const THL7SegmentData &s) {
        AddPhoneRecord(t, *tblPatientPhone, GetElementText(s, QStringLiteral("PID-13.6")),
                       GetElementText(s, QStringLiteral("PID-13.7")), QStringLiteral("Home"), QString());
    };
    return kind;
}

void TProcessHL7Messages::ImportPatient(const THL7SegmentData &segment)
{
    // Charges gathered for a patient end that patient's part of the message:
    // a later PID would take them over (an MSH lost between two messages).
    if (FHavePatient && !FEncounter.ProcedureList().empty())
        throw EMessageRefused(ImportText::SecondPatient);
    TRecordKind kind = PatientKind();
    const THL7ElementData *element = segment.ElementByID(QStringLiteral("PID-2.1"));
    // PID-2.1 is preferred; when it is missing or blank, PID-3.1 is used, and IdElement is
    // switched so that MatchRecord reads the same element.
    if (!element || element->AsString().isEmpty()) {
        element = segment.ElementByID(QStringLiteral("PID-3.1"));
        kind.IdElement = QStringLiteral("PID-3.1");
    }
    // With neither element present the segment is ignored without skipping the message.
    if (!element)
        return;
    const QString id = element->AsString();
    if (id.isEmpty()) {
        // A blank id only skips the message when no patient has been found yet; a later PID with a
        // blank id keeps the earlier patient.
        if (!FHavePatient) {
            LogLine(ImportText::BlankPatientID);
            FSkipMessage = true;
        }
        return;
    }
    const TMatchResult result = MatchRecord(kind, segment, id);
    // A later PID that matches nothing clears FHavePatient, so FinishMessage then writes no
    // patient data.
    FHavePatient = result.Have;
}

void TProcessHL7Messages::FinishPatient()
{
    if (FSkipMessage || !FHavePatient)
        return;
    TTable &t = *tblPatient;
    auto changes = [this, &t]() {
        // Mirrors the writes below: PatientSince and Provider are only filled when empty, while
        // HeadOfHousehold counts as a change only when it differs from the message's guarantor.
        const bool since = FEncounter.DateOfService() > 0 && t.FieldByName(PP::PatientSince).AsDateTime() == 0;
        const bool head = !FEncounter.Guarantor.isEmpty()
                          && t.FieldByName(PP::HeadOfHousehold).AsString() != FEncounter.Guarantor;
        const bool provider = !FEncounter.RenderingProvider.isEmpty() && t.FieldByName(PP::Provider).AsString().isEmpty();
        return since || head || provider;
    };
    // An edit that would change nothing is left out: no lock, no write.
    if (!changes())
        return;
    if (!GuardedEdit(t, [&t]() { return PatientCannotEditText(t); }))
        return;
    try {
        if (FEncounter.DateOfService() > 0 && t.FieldByName(PP::PatientSince).AsDateTime() == 0)
            t.FieldByName(PP::PatientSince).SetAsDateTime(FEncounter.DateOfService());
        // Once any change is due, the guarantor is written even when it equals the stored value,
        // which writes the same value again.
        if (!FEncounter.Guarantor.isEmpty())
            t.FieldByName(PP::HeadOfHousehold).SetAsString(FEncounter.Guarantor);
        if (!FEncounter.RenderingProvider.isEmpty() && t.FieldByName(PP::Provider).AsString().isEmpty())
            t.FieldByName(PP::Provider).SetAsString(FEncounter.RenderingProvider);
        t.Post();
    } catch (...) {
        CancelQuietly(t);
        throw;
    }
}

// Shared by patients, guarantors, insured parties and insurance companies. The owner's table name
// picks the phone table's key column: "Patient" gives "Patient Code".
void TProcessHL7Messages::AddPhoneRecord(TTable &owner, TTable &phones, const QString &areaCode,
                                         const QString &number, const QString &type, const QString &description)
{
    if (areaCode.isEmpty() && number.isEmpty())
        return;
    // The number is formatted and then cut to the Phone column's width, so the duplicate checks
    // below compare it as it will be stored.
    const QString phone = CutToField(phones, P::PatientPhone::Phone, FormatPhone(areaCode + number));
    const QString ownerField = owner.TableName() + QStringLiteral(" Code");
    const QString ownerCode = owner.FieldByName(P::Patient::Code).AsString();
    // A record being made has no phones stored yet, only those it will get.
    if (m_rowsOfNewRecord) {
        // Numbers already queued for this new record count as known: the same number on home and
        // work, for example, is stored once.
        if (m_rowsOfNewRecord->Phones.contains(phone))
            return;
        m_rowsOfNewRecord->Phones << phone;
    }

    // One look-up on the number and the owner, however many rows share a common
    // number; the statement is kept prepared for the run.
    QSqlQuery &known = phones.Database().RunCached(
        QStringLiteral("SELECT 1 FROM ") + phones.Database().Dialect().QuoteTableName(phones.TableName())
            + QStringLiteral(" WHERE \"Phone\" = ? AND \"") + ownerField + QStringLiteral("\" = ? LIMIT 1"),
        {phone, ownerCode});
    const bool isKnown = known.next();
    // Finishing the result frees the cached statement for the next call within the run.
    known.finish();
    if (isKnown)
        return;

    // The row is written through StoreWithNewRecord; if any field assignment or the post fails,
    // the append is cancelled so the phone table is not left in insert state, and the error is
    // raised again.
    StoreWithNewRecord([this, &phones, ownerField, ownerCode, phone, description, type] {
        phones.Append();
        try {
            phones.FieldByName(ownerField).SetAsString(ownerCode);
            phones.FieldByName(P::PatientPhone::Phone).SetAsString(phone);
            phones.FieldByName(P::PatientPhone::Description).SetAsString(description);
            phones.FieldByName(P::PatientPhone::Type).SetAsString(type);
            phones.FieldByName(P::PatientPhone::DateCreated).SetAsDateTime(ServerNow());
            phones.FieldByName(P::PatientPhone::DateModified).SetAsDateTime(ServerNow());
            phones.Post();
        } catch (...) {
            CancelQuietly(phones);
            throw;
        }
    });
    // The first number that is new for the owner fills an empty primary phone; owners whose table
    // lacks that field are left unchanged.
    if (TField *primary = owner.FindField(P::Patient::PrimaryPhone)) {
        if (primary->AsString().isEmpty())
            primary->SetAsString(phone);
    }
}
