// Writing the collected encounter: one Encounter row copied from the patient
// and policies, one EncounterItems row per priced line, the totals and the
// work-list entry.

#include "processing/ProcessHL7Messages.h"

#include "core/Convert.h"
#include "core/Currency.h"
#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/RecordKeys.h"

#include <QSqlQuery>

namespace P = PracticeSchema;
namespace PE = PracticeSchema::Encounter;
namespace PI = PracticeSchema::EncounterItems;
namespace PP = PracticeSchema::Patient;

namespace {

void CopyText(TTable &from, TTable &to, const QString &field)
{
    // The same field name is read on the source and written on the target, so only fields named
    // alike on both tables can be copied this way.
    to.FieldByName(field).SetAsString(from.FieldByName(field).AsString());
}

void CopyDateIfSet(TTable &from, TTable &to, const QString &field)
{
    // A date of 0 or less counts as unset and leaves the target field as it was.
    const TDateTime value = from.FieldByName(field).AsDateTime();
    if (value > 0)
        to.FieldByName(field).SetAsDateTime(value);
}

void CopyBoolean(TTable &from, TTable &to, const QString &field)
{
    to.FieldByName(field).SetAsBoolean(from.FieldByName(field).AsBoolean());
}

} // namespace

void TProcessHL7Messages::SaveEncounter()
{
    // Whatever happens, nothing of this encounter reaches the next message.
    struct ClearOnExit {
        Thl7Encounter &encounter;
        // The destructor runs on the early return and on every exception, so the diagnoses, lines
        // and accident data of a failed message never reach the next one.
        ~ClearOnExit() { encounter.Clear(); }
    } clearOnExit{FEncounter};

    // An encounter with diagnoses but no procedure or charge lines writes nothing.
    if (FEncounter.ProcedureList().empty())
        return;

    TTable &enc = *tblEncounter;
    enc.Append();
    try {
        // These defaults are set before CopyPatientToEncounter. It overwrites several of them with
        // the patient's values: release, signature, benefits, the policy 1 and policy 2 flags, and
        // the policy 2 and 3 billing methods when those insurers are found.
        enc.FieldByName(PE::PlaceOfService).SetAsString(QStringLiteral("11"));
        enc.FieldByName(PE::ClaimFrequencyCode).SetAsString(QStringLiteral("1"));
        enc.FieldByName(PE::ReleaseOfInformation).SetAsString(QString());
        enc.FieldByName(PE::PatientSignature).SetAsString(QString());
        enc.FieldByName(PE::BenefitsAssignedToProvider).SetAsString(QString());
        enc.FieldByName(PE::Policy1CollectCoinsurance).SetAsBoolean(true);
        enc.FieldByName(PE::Policy1Capitated).SetAsBoolean(false);
        enc.FieldByName(PE::Policy2CrossoverClaim).SetAsBoolean(false);
        enc.FieldByName(PE::OutsideLab).SetAsBoolean(false);
        enc.FieldByName(PE::Policy2BillingMethod).SetAsString(QStringLiteral("Paper"));
        enc.FieldByName(PE::Policy3BillingMethod).SetAsString(QStringLiteral("Paper"));

        enc.FieldByName(PE::DateOfAccident).SetAsDateTime(FEncounter.DateOfAccident);
        enc.FieldByName(PE::RelatedCause1).SetAsString(FEncounter.RelatedCause1);
        enc.FieldByName(PE::Template).SetAsString(FDefaultEncounterTemplate);
        enc.FieldByName(PE::Custom1).SetAsString(FEncounter.Custom1);
        enc.FieldByName(PE::Custom2).SetAsString(FEncounter.Custom2);
        enc.FieldByName(PE::Custom3).SetAsString(FEncounter.Custom3);
        enc.FieldByName(PE::Custom4).SetAsString(FEncounter.Custom4);
        enc.FieldByName(PE::Custom5).SetAsString(FEncounter.Custom5);
        // An empty referring provider leaves the field as the new row has it.
        if (!FEncounter.ReferringProvider.isEmpty())
            enc.FieldByName(PE::ReferringProvider).SetAsString(FEncounter.ReferringProvider);

        enc.FieldByName(PE::UserCode).SetAsString(ImportText::UserCode);
        enc.FieldByName(PE::DateCreated).SetAsDateTime(ServerNow());
        enc.FieldByName(PE::DateModified).SetAsDateTime(ServerNow());

        // Runs after the defaults and before the diagnosis loop. The copy takes the patient's
        // twelve diagnoses only when the encounter has none, so received diagnoses never mix with
        // the patient's.
        CopyPatientToEncounter();

        enc.FieldByName(PE::DateOfService).SetAsDateTime(FEncounter.DateOfService());
        const auto &diagnoses = FEncounter.DiagnosisList();
        // The encounter's diagnoses fill "Diagnosis Code 1" onward in the order they were added,
        // which is the order the pointer characters refer to.
        for (size_t i = 0; i < diagnoses.size(); ++i) {
            if (!diagnoses[i]->Code.isEmpty())
                enc.FieldByName(QStringLiteral("Diagnosis Code %1").arg(i + 1)).SetAsString(diagnoses[i]->Code);
        }

        // Only when the responsibility is still empty after the copy is one chosen here: policy 1
        // when it has an insurer, else the guarantor.
        if (enc.FieldByName(PE::CurrentResponsibility).AsString().isEmpty()) {
            const QString policy1 = enc.FieldByName(PE::Policy1Insurance).AsString();
            const QString guarantor = enc.FieldByName(PE::Guarantor).AsString();
            if (!policy1.isEmpty()) {
                enc.FieldByName(PE::CurrentResponsibility).SetAsString(QStringLiteral("Policy 1"));
                enc.FieldByName(PE::CurrentInsuranceCode).SetAsString(policy1);
                enc.FieldByName(PE::CurrentBillingMethod).SetAsString(enc.FieldByName(PE::Policy1BillingMethod).AsString());
                const QString insured = enc.FieldByName(PE::Policy1Insured).AsString();
                if (!insured.isEmpty())
                    enc.FieldByName(PE::CurrentInsured).SetAsString(insured);
                const QString relationship = enc.FieldByName(PE::Policy1Relationship).AsString();
                if (!relationship.isEmpty())
                    enc.FieldByName(PE::CurrentRelationship).SetAsString(relationship);
                // FCurrentResponsibleName holds the name of the policy 1 insurer that
                // CopyPatientToEncounter found, and is empty if it found none.
                enc.FieldByName(PE::CurrentResponsibleName).SetAsString(FCurrentResponsibleName);
            } else if (!guarantor.isEmpty()) {
                enc.FieldByName(PE::CurrentResponsibility).SetAsString(QStringLiteral("Guarantor"));
                enc.FieldByName(PE::CurrentInsuranceCode).SetAsString(QString());
                enc.FieldByName(PE::CurrentBillingMethod).SetAsString(QString());
                enc.FieldByName(PE::CurrentInsured).SetAsString(QString());
                enc.FieldByName(PE::CurrentRelationship).SetAsString(QString());
                // Most patients are their own guarantor: their row is at hand.
                TTable &g = guarantor == tblPatient->FieldByName(PP::Code).AsString() ? *tblPatient : *tblGuarantor;
                // When another guarantor's row cannot be found, the responsible name stays unset.
                // Otherwise it is the last name, a comma, the first name and the first letter of
                // the middle name.
                if (&g == tblPatient.get() || FindByKey(g, QStringLiteral("By Code"), PP::Code, guarantor)) {
                    enc.FieldByName(PE::CurrentResponsibleName)
                        .SetAsString(g.FieldByName(PP::LastName).AsString() + QStringLiteral(", ")
                                     + g.FieldByName(PP::FirstName).AsString() + QStringLiteral(" ")
                                     + g.FieldByName(PP::MiddleName).AsString().left(1));
                }
            }
        }
        if (!FEncounter.Facility.isEmpty())
            enc.FieldByName(PE::ServiceFacility).SetAsString(FEncounter.Facility);
        enc.Post();
    } catch (...) {
        CancelQuietly(enc);
        throw;
    }
    // Read after Post, this number ties every item row and the totals update to this encounter.
    const qint64 encounterNumber = enc.FieldByName(PE::Number).AsLargeInt();

    Currency charges;
    Currency taxes;
    int lineOrder = 1;
    // Reset for each encounter. FillItemFromProcedure sets these flags for inside-lab and
    // mammography lines.
    m_includeClia = false;
    m_includeMammography = false;
    TTable &item = *tblEncounterItem;
    for (const auto &line : FEncounter.ProcedureList()) {
        item.Append();
        try {
            // The lookup code goes in first because FillItemFromProcedure reads it from the new
            // item.
            item.FieldByName(PI::LookupCode).SetAsString(line->LookupCode);
            if (!FillItemFromProcedure()) {
                // A line whose procedure row cannot be found is dropped without an error.
                // lineOrder is not advanced, so three lines with the middle one dropped get orders
                // 1 and 2.
                item.Cancel();
                continue;
            }
            item.FieldByName(PI::EncounterNumber).SetAsInteger(encounterNumber);
            item.FieldByName(PI::LineOrder).SetAsInteger(lineOrder++);
            item.FieldByName(PI::DiagnosisCodePointer).SetAsString(line->DiagPointer);
            item.FieldByName(PI::Quantity).SetAsFloat(line->Quantity);
            item.FieldByName(PI::DateFrom).SetAsDateTime(line->DateFrom);
            // Each line covers a single day.
            item.FieldByName(PI::DateTo).SetAsDateTime(line->DateFrom);
            // Written after FillItemFromProcedure cleared them, so the received modifiers win.
            item.FieldByName(PI::Modifier1).SetAsString(line->Modifier1);
            item.FieldByName(PI::Modifier2).SetAsString(line->Modifier2);
            item.FieldByName(PI::Modifier3).SetAsString(line->Modifier3);
            item.FieldByName(PI::Modifier4).SetAsString(line->Modifier4);
            item.FieldByName(PI::EmergencyIndicator).SetAsBoolean(false);
            item.FieldByName(PI::EPSDT).SetAsBoolean(false);
            item.FieldByName(PI::FamilyPlanning).SetAsBoolean(false);
            item.FieldByName(PI::CopayWaiver).SetAsBoolean(false);
            item.FieldByName(PI::UserCode).SetAsString(ImportText::UserCode);
            item.FieldByName(PI::UnitsOrMinutes).SetAsFloat(line->UnitsOrMinutes);
            item.FieldByName(PI::DateCreated).SetAsDateTime(ServerNow());
            item.FieldByName(PI::DateModified).SetAsDateTime(ServerNow());

            // Price 50 with quantity 2 charges 100. A tax rate of 0.07 then gives 7.00 and an
            // amount due of 107.
            const double charge = item.FieldByName(PI::Price).AsFloat() * line->Quantity;
            const Currency tax = RoundToCents(charge * item.FieldByName(PI::SalesTaxRate).AsFloat());
            // Money that cannot be held fails the message before anything is stored.
            const Currency chargeMoney = Currency::fromDouble(charge);
            item.FieldByName(PI::ChargeAmount).SetAsFloat(charge);
            item.FieldByName(PI::SalesTax).SetAsFloat(tax.toDouble());
            item.FieldByName(PI::AmountDue).SetAsFloat(charge + tax.toDouble());
            item.Post();
            // The totals grow only after the item's Post succeeds.
            charges += chargeMoney;
            taxes += tax;
        } catch (...) {
            CancelQuietly(item);
            throw;
        }
    }

    // The totals, and the lab flags of the lines, in one statement: the row
    // is this transaction's own, so no other session can hold it.
    const Currency total = charges + taxes;
    // Both columns get the same total of charges plus tax, passed as text with four decimals.
    QString set = QStringLiteral("\"Total Charges\" = ?, \"Amount Due\" = ?");
    if (m_includeClia)
        set += QStringLiteral(", \"Include CLIA Number\" = TRUE");
    if (m_includeMammography)
        set += QStringLiteral(", \"Include Mammography Number\" = TRUE");
    TDatabase &db = enc.Database();
    QSqlQuery &totals = db.RunCached(QStringLiteral("UPDATE ") + db.Dialect().QuoteTableName(PE::TableName)
                                         + QStringLiteral(" SET ") + set + QStringLiteral(" WHERE \"Number\" = ?"),
                                     {total.toString(4), total.toString(4), encounterNumber});
    // Read before finish() releases the cached statement. Any count other than one row fails as a
    // changed record.
    const int updated = totals.numRowsAffected();
    totals.finish();
    if (updated != 1)
        throw EDatabaseError(QStringLiteral("Encounter %1 is gone").arg(encounterNumber),
                             EDatabaseError::Kind::RecordChanged);

    // The work-list entry uses the full middle name, not its first letter.
    AddWorkListFlag(QStringLiteral("Encounter"), QString(), QString::number(encounterNumber),
                    enc.FieldByName(PE::LastName).AsString() + QStringLiteral(", ")
                        + enc.FieldByName(PE::FirstName).AsString() + QStringLiteral(" ")
                        + enc.FieldByName(PE::MiddleName).AsString(),
                    QStringLiteral("New encounter was created and has data that needs to be filled in before billing."));
}

void TProcessHL7Messages::CopyPatientToEncounter()
{
    TTable &pat = *tblPatient;
    TTable &enc = *tblEncounter;
    enc.FieldByName(PE::PatientCode).SetAsString(pat.FieldByName(PP::Code).AsString());
    // These fields carry the same names on the patient table, so CopyText reads them there by the
    // encounter's names.
    for (const QString *f : {&PE::LastName, &PE::FirstName, &PE::MiddleName, &PE::NameSuffix, &PE::Street1,
                             &PE::Street2, &PE::City, &PE::PostalCode, &PE::Country, &PE::State,
                             &PE::SocialSecurityNumber, &PE::Sex})
        CopyText(pat, enc, *f);
    CopyDateIfSet(pat, enc, PE::BirthDate);
    CopyText(pat, enc, PE::ReleaseOfInformation);
    // A Boolean on the patient, text on the encounter: the cursor's Boolean text.
    enc.FieldByName(PE::BenefitsAssignedToProvider)
        .SetAsString(pat.FieldByName(PP::BenefitsAssignedToProvider).AsBoolean() ? QStringLiteral("True")
                                                                                 : QStringLiteral("False"));
    CopyText(pat, enc, PE::PatientSignature);
    CopyDateIfSet(pat, enc, PE::SignatureDate);
    for (const QString *f : {&PE::OtherPatientID, &PE::EmployerCode, &PE::EmploymentStatus})
        CopyText(pat, enc, *f);
    CopyDateIfSet(pat, enc, PE::RetirementDate);
    // The phone field has a different name on each table, so it is copied by hand.
    enc.FieldByName(PE::Phone).SetAsString(pat.FieldByName(PP::PrimaryPhone).AsString());
    for (const QString *f : {&PE::MaritalStatus, &PE::StudentStatus, &PE::Policy1PlanName, &PE::Policy1Insurance,
                             &PE::Policy1SubscriberID, &PE::Policy1GroupNumber, &PE::Policy1Insured,
                             &PE::Policy1Relationship})
        CopyText(pat, enc, *f);

    TTable &ins = *tblInsurance;
    namespace PIn = PracticeSchema::Insurance;
    // Cleared first, so a previous patient's insurer name never carries over when policy 1 has no
    // insurer found.
    FCurrentResponsibleName.clear();
    // The insurance cursor is reused for all three policies. Each found insurer also overwrites
    // EDIPartner, so the last of policies 1 to 3 with a found insurer decides it.
    if (FindByKey(ins, QStringLiteral("By Code"), PIn::Code, pat.FieldByName(PP::Policy1Insurance).AsString())) {
        FCurrentResponsibleName = ins.FieldByName(PIn::Name).AsString();
        const QString method = ins.FieldByName(PIn::BillingMethod).AsString();
        // A blank billing method on policy 1's insurer becomes "Paper". Policies 2 and 3 always
        // get "Paper" when their insurer is found.
        enc.FieldByName(PE::Policy1BillingMethod).SetAsString(method.isEmpty() ? QStringLiteral("Paper") : method);
        enc.FieldByName(PE::Policy1InsuranceType).SetAsString(ins.FieldByName(PIn::Type).AsString());
        enc.FieldByName(PE::EDIPartner).SetAsString(ins.FieldByName(PIn::DefaultEDIPartner).AsString());
    }
    CopyBoolean(pat, enc, PE::Policy1CollectCoinsurance);
    enc.FieldByName(PE::Policy1CopayAmount).SetAsFloat(pat.FieldByName(PP::Policy1CopayAmount).AsFloat());
    CopyBoolean(pat, enc, PE::Policy1Capitated);
    for (const QString *f : {&PE::SpecialProgramCode, &PE::Policy2PlanName, &PE::Policy2Insurance,
                             &PE::Policy2SubscriberID, &PE::Policy2GroupNumber, &PE::Policy2Insured,
                             &PE::Policy2Relationship})
        CopyText(pat, enc, *f);
    CopyBoolean(pat, enc, PE::Policy2CrossoverClaim);
    if (FindByKey(ins, QStringLiteral("By Code"), PIn::Code, pat.FieldByName(PP::Policy2Insurance).AsString())) {
        enc.FieldByName(PE::Policy2BillingMethod).SetAsString(QStringLiteral("Paper"));
        enc.FieldByName(PE::Policy2InsuranceType).SetAsString(ins.FieldByName(PIn::Type).AsString());
        enc.FieldByName(PE::EDIPartner).SetAsString(ins.FieldByName(PIn::DefaultEDIPartner).AsString());
    }
    for (const QString *f : {&PE::Policy3PlanName, &PE::Policy3Insurance, &PE::Policy3SubscriberID,
                             &PE::Policy3GroupNumber, &PE::Policy3Insured, &PE::Policy3Relationship})
        CopyText(pat, enc, *f);
    if (FindByKey(ins, QStringLiteral("By Code"), PIn::Code, pat.FieldByName(PP::Policy3Insurance).AsString())) {
        enc.FieldByName(PE::Policy3BillingMethod).SetAsString(QStringLiteral("Paper"));
        enc.FieldByName(PE::Policy3InsuranceType).SetAsString(ins.FieldByName(PIn::Type).AsString());
        enc.FieldByName(PE::EDIPartner).SetAsString(ins.FieldByName(PIn::DefaultEDIPartner).AsString());
    }

    const QString head = pat.FieldByName(PP::HeadOfHousehold).AsString();
    // An empty head of household makes the patient their own guarantor, which is the case
    // SaveEncounter reads without a look-up.
    enc.FieldByName(PE::Guarantor).SetAsString(head.isEmpty() ? pat.FieldByName(PP::Code).AsString() : head);

    // A rendering provider from the message wins over the patient's own provider.
    const QString rendering = FEncounter.RenderingProvider.isEmpty() ? pat.FieldByName(PP::Provider).AsString()
                                                                     : FEncounter.RenderingProvider;
    enc.FieldByName(PE::RenderingProvider).SetAsString(rendering);
    const QString staffKey = UpperCaseAZ(rendering);
    // Billing providers are cached by UpperCaseAZ of the rendering code. A staff code that is not
    // found is not cached, is looked up again next time, and leaves BillingProvider unset.
    auto billing = m_billingProviders.constFind(staffKey);
    if (billing == m_billingProviders.constEnd()) {
        TTable &staff = *tblRenderingProvider;
        if (FindByKey(staff, QStringLiteral("By Code"), P::Staff::Code, rendering))
            billing = m_billingProviders.insert(staffKey, staff.FieldByName(P::Staff::BillingProvider).AsString());
    }
    if (billing != m_billingProviders.constEnd())
        enc.FieldByName(PE::BillingProvider).SetAsString(*billing);

    CopyBoolean(pat, enc, PE::TaxExempt);
    CopyText(pat, enc, PE::StatementNote);
    // The patient's twelve diagnoses fill in only when the message brought none.
    if (FEncounter.DiagnosisList().empty()) {
        for (int n = 1; n <= Thl7Encounter::MaxDiagnoses; ++n)
            enc.FieldByName(QStringLiteral("Diagnosis Code %1").arg(n))
                .SetAsString(pat.FieldByName(QStringLiteral("Diagnosis %1").arg(n)).AsString());
    }
}

bool TProcessHL7Messages::FillItemFromProcedure()
{
    namespace PPr = PracticeSchema::Procedure;
    TTable &item = *tblEncounterItem;
    const QString lookup = item.FieldByName(PI::LookupCode).AsString();
    // Usually filled by LookupProcedure. On a miss, the Procedure table is searched by Code and
    // the row is cached under its stored Code.
    auto known = m_procedureRows.constFind(UpperCaseAZ(lookup));
    if (known == m_procedureRows.constEnd()) {
        if (!FindByKey(*tblProcedure, QStringLiteral("By Code"), PPr::Code, lookup))
            return false;
        RememberProcedure(*tblProcedure);
        known = m_procedureRows.constFind(UpperCaseAZ(tblProcedure->FieldByName(PPr::Code).AsString()));
    }
    const TProcedureInfo &proc = *known;
    item.FieldByName(PI::BillingProcedureCode).SetAsString(proc.BillingProcedureCode);
    item.FieldByName(PI::BasisForMeasurement).SetAsString(proc.BasisForMeasurement);
    // Cleared here; SaveEncounter then sets the received modifiers.
    item.FieldByName(PI::Modifier1).SetAsString(QString());
    item.FieldByName(PI::Modifier2).SetAsString(QString());
    item.FieldByName(PI::Modifier3).SetAsString(QString());
    item.FieldByName(PI::Modifier4).SetAsString(QString());
    item.FieldByName(PI::Price).SetAsFloat(proc.Price);
    item.FieldByName(PI::SalesTaxRate).SetAsFloat(proc.SalesTax);

    // These flags make SaveEncounter set the encounter's CLIA or mammography flag in its totals
    // update.
    if (proc.Type == QLatin1String("Inside Lab"))
        m_includeClia = true;
    else if (proc.Type == QLatin1String("Mammography"))
        m_includeMammography = true;

    // One procedure flag decides the no-bill setting for all three policies.
    item.FieldByName(PI::NoBillPolicy1).SetAsBoolean(proc.NoInsuranceBill);
    item.FieldByName(PI::NoBillPolicy2).SetAsBoolean(proc.NoInsuranceBill);
    item.FieldByName(PI::NoBillPolicy3).SetAsBoolean(proc.NoInsuranceBill);
    TTable &enc = *tblEncounter;
    // The guarantor is not billed when the procedure says so, or when the encounter's policy 1
    // does not collect coinsurance.
    if (proc.NoPatientBill)
        item.FieldByName(PI::NoBillGuarantor).SetAsBoolean(true);
    else
        item.FieldByName(PI::NoBillGuarantor).SetAsBoolean(!enc.FieldByName(PE::Policy1CollectCoinsurance).AsBoolean());

    // A copay is due only on procedures that require one, and only when the amount is above zero.
    // For example, a copay of 20 puts 20 on each such line.
    item.FieldByName(PI::CopayDue).SetAsFloat(0);
    const double copay = enc.FieldByName(PE::Policy1CopayAmount).AsFloat();
    if (proc.RequiresCopay && copay > 0)
        item.FieldByName(PI::CopayDue).SetAsFloat(copay);

    item.FieldByName(PI::NationalDrugCode).SetAsString(proc.NationalDrugCode);
    item.FieldByName(PI::NationalDrugUnitCount).SetValue(proc.NationalDrugUnitCount);
    item.FieldByName(PI::NDCBasisForMeasurement).SetAsString(proc.NDCBasisForMeasurement);
    return true;
}
