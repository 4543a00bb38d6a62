// Collecting the encounter of a message: diagnoses, procedure and charge
// lines, accident data; unknown diagnosis and procedure codes become rows.

#include "processing/ProcessHL7Messages.h"

#include "data/PracticeFields.h"
#include "data/TevixDbValues.h"
#include "processing/RecordKeys.h"
#include "core/Convert.h"

namespace P = PracticeSchema;

namespace {

// "Modifier 1" to "Modifier 4" of a line.
constexpr int ModifierFields = 4;

// A line's modifiers as its four fields hold them, by position: an empty
// repetition keeps its place ("25~~59" is 25, none, 59). A modifier beyond the
// fourth fails the message: dropping it changes what the payer pays.
QStringList LineModifiers(const THL7SegmentData &segment, const QString &element)
{
    // Every repetition comes back, empty ones included, and the empty ones at the end are dropped
    // so they never count against the four. Example: "25~~59~" reads as 25, "", 59, "" and is
    // trimmed to 25, "", 59.
    QStringList modifiers = TElementAccess::GetElementTexts(segment, element);
    while (!modifiers.isEmpty() && modifiers.constLast().isEmpty())
        modifiers.removeLast();
    // Only repetitions up to the last non-empty one count, so "~~~~25" counts five and refuses the
    // message while "25~~~~" counts one.
    if (modifiers.size() > ModifierFields) {
        // The refusal rejoins the repetitions with the segment's own repeat delimiter and cuts
        // them to 100 characters plus "...", so a long field cannot swamp the log.
        QString shown = modifiers.join(segment.FieldRepeatDelimiter());
        if (shown.size() > 100)
            shown = TevixDbValues::CutToWidth(shown, 100) + QStringLiteral("...");
        throw EMessageRefused(QStringLiteral("%1 \"%2\" holds %3 modifiers, more than the %4 the practice database holds")
                                  .arg(element, shown, QString::number(modifiers.size()),
                                       QString::number(ModifierFields)));
    }
    // Pads with empty texts to exactly four entries, so callers can index modifiers[0] to
    // modifiers[3] without checking the size.
    modifiers.resize(ModifierFields);
    return modifiers;
}

// A new code when the encounter already holds its twelve fails the message:
// a diagnosis left out is billing data lost while the partner hears "AA".
void RequireDiagnosisRoom(const Thl7Encounter &encounter, const QString &code, const QString &element)
{
    // Below the limit any code fits, whether it is new or repeated.
    const auto &held = encounter.DiagnosisList();
    if (held.size() < size_t(Thl7Encounter::MaxDiagnoses))
        return;
    QStringList codes;
    // At the limit, a code already held passes because adding it again takes no new slot. The loop
    // also gathers the held codes for the message.
    for (const auto &diagnosis : held) {
        if (diagnosis->Code == code)
            return;
        codes << diagnosis->Code;
    }
    // With a limit of twelve the text reads "a 13th diagnosis, more than the 12".
    throw EMessageRefused(QStringLiteral("%1 \"%2\" is a %3th diagnosis, more than the %4 the practice database holds: %5")
                              .arg(element, code, QString::number(Thl7Encounter::MaxDiagnoses + 1),
                                   QString::number(Thl7Encounter::MaxDiagnoses), codes.join(QStringLiteral(", "))));
}

} // namespace

int TProcessHL7Messages::ImportDiagnosis(const THL7SegmentData *segment, const QString &code)
{
    // Without a segment the code comes from the caller. This is how ImportCharge passes each
    // FT1-19.1 repetition.
    const QString sCode = segment ? GetElementText(*segment, QStringLiteral("DG1-3.1"), 1) : code;
    // An empty code adds nothing, and -1 tells ImportCharge to add no pointer character.
    if (sCode.isEmpty())
        return -1;
    // The encounter holds the code as received, in a field of the code's width.
    const QString element = segment ? QStringLiteral("DG1-3.1") : QStringLiteral("FT1-19.1");
    // The element named is the one the code came from, so a refusal points at DG1-3.1 or FT1-19.1
    // as received.
    RequireWhole(*tblEncounter, P::Encounter::DiagnosisCode1, sCode, element);
    // The room check runs before any Diagnosis row is made, so a refused thirteenth code leaves no
    // new row behind.
    RequireDiagnosisRoom(FEncounter, sCode, element);
    // m_diagnosisCache maps the received code to the stored Code, so a cached code skips the
    // table, the lock and the checks below.
    if (!m_diagnosisCache.contains(sCode)) {
        TTable &t = *tblDiagnosis;
        const auto found = [&] {
            // The HL7 ID index is tried first, so a row mapped to the partner's code wins over a
            // row whose own Code merely matches.
            return FindByKey(t, QStringLiteral("By HL7 ID"), P::Diagnosis::HL7ID, sCode)
                || FindByKey(t, QStringLiteral("By Code"), P::Diagnosis::Code, sCode);
        };
        // Another session (a second link installation) may be making the same
        // code: wait until it is done, then look again (one statement, and
        // the look-up only when it finds the code), so it is made once.
        bool have = found();
        if (!have) {
            LockNewRecord(t, {{QStringLiteral("code"), sCode}});
            have = AnyKeyExists(t, {{QStringLiteral("By HL7 ID"), P::Diagnosis::HL7ID, sCode},
                                    {QStringLiteral("By Code"), P::Diagnosis::Code, sCode}})
                && found();
        }
        if (have) {
            // A row found whose Code is blank logs what to do and refuses the message rather than
            // billing a blank code.
            RequireCode(t, P::Diagnosis::Code, QStringLiteral("Diagnosis"), sCode);
            // The cache keeps the stored Code, which can differ from the received one when the row
            // was found by HL7 ID.
            m_diagnosisCache.insert(sCode, t.FieldByName(P::Diagnosis::Code).AsString());
        } else {
            // A new row gets the received code as both Code and HL7 ID and is marked ICD-10. Its
            // description stays blank, which the work-list entry reports.
            t.Append();
            try {
                t.FieldByName(P::Diagnosis::Code).SetAsString(sCode);
                t.FieldByName(P::Diagnosis::UserCode).SetAsString(ImportText::UserCode);
                t.FieldByName(P::Diagnosis::HL7ID).SetAsString(sCode);
                t.FieldByName(P::Diagnosis::IsICD10).SetAsBoolean(true);
                t.FieldByName(P::Diagnosis::DateCreated).SetAsDateTime(ServerNow());
                t.FieldByName(P::Diagnosis::DateModified).SetAsDateTime(ServerNow());
                t.Post();
            } catch (...) {
                // Cancelling before rethrowing takes the cursor out of insert mode before the
                // error leaves.
                CancelQuietly(t);
                throw;
            }
            // Read back after Post so the cache and the work list hold the value as the table
            // stored it.
            const QString newCode = t.FieldByName(P::Diagnosis::Code).AsString();
            AddWorkListFlag(QStringLiteral("Diagnosis"), QString(), newCode, QString(),
                            QStringLiteral("The diagnosis description is blank."));
            m_diagnosisCache.insert(sCode, newCode);
        }
    }
    // ImportCharge turns this result into a pointer character, so values from 1 up matter there
    // and anything not above zero is ignored.
    return FEncounter.AddDiagnosis(sCode);
}

QString TProcessHL7Messages::LookupProcedure(const QString &code, const QString &element)
{
    // Keyed by the code as received. The cached value is the Code that the item rows look
    // procedures up by.
    const auto cached = m_procedureCache.constFind(code);
    if (cached != m_procedureCache.constEnd())
        return *cached;
    TTable &t = *tblProcedure;
    QString lookup;
    const auto found = [&] {
        // Found by HL7 ID, the result is the row's own Code, which must not be blank. Found by
        // Code, it is the received text. Either hit also stores the row's billing data in
        // m_procedureRows for FillItemFromProcedure.
        if (FindByKey(t, QStringLiteral("By HL7 ID"), P::Procedure::HL7ID, code)) {
            RequireCode(t, P::Procedure::Code, QStringLiteral("Procedure"), code);
            lookup = t.FieldByName(P::Procedure::Code).AsString();
        } else if (FindByKey(t, QStringLiteral("By Code"), P::Procedure::Code, code)) {
            lookup = code;
        } else {
            return false;
        }
        RememberProcedure(t);
        return true;
    };
    // As for a diagnosis: a code another session is making is waited for.
    bool have = found();
    if (!have) {
        LockNewRecord(t, {{QStringLiteral("code"), code}});
        // The && runs found() only when a key exists, so found() moves the cursor and fills lookup
        // only in that case.
        have = AnyKeyExists(t, {{QStringLiteral("By HL7 ID"), P::Procedure::HL7ID, code},
                                {QStringLiteral("By Code"), P::Procedure::Code, code}})
            && found();
    }
    if (!have) {
        // The width check runs before Append, so a code too wide for the Code field refuses the
        // message without leaving an insert open.
        RequireWhole(t, P::Procedure::Code, code, element);
        // A new row is an active "Service" code with no modifiers, "UN" and "ME" bases and both
        // no-bill flags off. Its price and other billing data stay as the table gives them, which
        // the work-list entry asks someone to fill in.
        t.Append();
        try {
            t.FieldByName(P::Procedure::Code).SetAsString(code);
            t.FieldByName(P::Procedure::BillingProcedureCode).SetAsString(code);
            t.FieldByName(P::Procedure::Inactive).SetAsBoolean(false);
            t.FieldByName(P::Procedure::Type).SetAsString(QStringLiteral("Service"));
            t.FieldByName(P::Procedure::NoInsuranceBill).SetAsBoolean(false);
            t.FieldByName(P::Procedure::NoPatientBill).SetAsBoolean(false);
            t.FieldByName(P::Procedure::BasisForMeasurement).SetAsString(QStringLiteral("UN"));
            t.FieldByName(P::Procedure::NDCBasisForMeasurement).SetAsString(QStringLiteral("ME"));
            t.FieldByName(P::Procedure::Modifier1).SetAsString(QString());
            t.FieldByName(P::Procedure::Modifier2).SetAsString(QString());
            t.FieldByName(P::Procedure::Modifier3).SetAsString(QString());
            t.FieldByName(P::Procedure::Modifier4).SetAsString(QString());
            t.FieldByName(P::Procedure::UserCode).SetAsString(ImportText::UserCode);
            t.FieldByName(P::Procedure::HL7ID).SetAsString(code);
            t.FieldByName(P::Procedure::DateCreated).SetAsDateTime(ServerNow());
            t.FieldByName(P::Procedure::DateModified).SetAsDateTime(ServerNow());
            t.Post();
        } catch (...) {
            CancelQuietly(t);
            throw;
        }
        // Remembered after Post, so FillItemFromProcedure finds the new row's data without reading
        // the table again.
        RememberProcedure(t);
        AddWorkListFlag(QStringLiteral("Procedure"), QString(), t.FieldByName(P::Procedure::Code).AsString(), QString(),
                        QStringLiteral("New procedure code was created and has data that needs to be filled in before billing."));
        lookup = code;
    }
    // Both found and new codes are cached, so later lines with the same code skip the table and
    // the lock.
    m_procedureCache.insert(code, lookup);
    return lookup;
}

void TProcessHL7Messages::ImportProcedure(const THL7SegmentData &segment)
{
    const QString code = GetElementText(segment, QStringLiteral("PR1-3.2"), 1);
    // A PR1 with no code in PR1-3.2 is skipped without a log line.
    if (code.isEmpty())
        return;
    const QStringList modifiers = LineModifiers(segment, QStringLiteral("PR1-16.1"));
    const QString pointer = GetElementText(segment, QStringLiteral("PR1-15.1"), 1);
    const TDateTime date = GetElementDate(segment, QStringLiteral("PR1-5"));
    // GetElementFloat gives 0 for an absent field, so an empty PR1-7 or PR1-10 bills one unit and
    // a quantity of one. An explicit 0 does the same.
    double units = GetElementFloat(segment, QStringLiteral("PR1-7"));
    if (units == 0)
        units = 1;
    double quantity = GetElementFloat(segment, QStringLiteral("PR1-10"));
    if (quantity == 0)
        quantity = 1;
    // Widths are checked before LookupProcedure, which may insert a procedure row, so a line
    // refused here adds no row.
    RequireBilledWhole(modifiers, QStringLiteral("PR1-16.1"), pointer, QStringLiteral("PR1-15.1"));
    const QString lookup = LookupProcedure(code, QStringLiteral("PR1-3.2"));
    FEncounter.AddProcedure(code, lookup, modifiers[0], modifiers[1], modifiers[2], modifiers[3], date, pointer,
                            quantity, units);
}

void TProcessHL7Messages::ImportCharge(const THL7SegmentData &segment)
{
    // Counted before the empty-code check, so skipped lines take a number too and the logged
    // number is the FT1's count among all charges read.
    ++m_chargeNumber;
    const QString code = GetElementText(segment, QStringLiteral("FT1-25.1"), 1);
    if (code.isEmpty()) {
        // A payment or an adjustment bills no procedure; the log says which
        // line was left out, in case it was a charge.
        QString line = ImportText::ChargeLeftOut.arg(QString::number(m_chargeNumber), QString::number(m_imported.Seen()));
        // The first component is tried first, then the whole field, so a transaction code sent
        // without components is still shown.
        QString transaction = GetElementText(segment, QStringLiteral("FT1-7.1"), 1);
        if (transaction.isEmpty())
            transaction = GetElementText(segment, QStringLiteral("FT1-7"), 1);
        if (!transaction.isEmpty())
            line += QStringLiteral("; its transaction code (FT1-7) is \"") + transaction + QStringLiteral("\"");
        LogLine(line);
        return;
    }
    const TDateTime date = GetElementDate(segment, QStringLiteral("FT1-4.1"));
    QString pointer;
    // Unlike PR1, no default of one applies here, so an absent FT1-10 stays 0. With FIsWebPTDef
    // the units follow the quantity; otherwise every line bills one unit.
    const double quantity = GetElementFloat(segment, QStringLiteral("FT1-10"));
    const double units = FIsWebPTDef ? quantity : 1;

    auto appendDiagnosisPointer = [&pointer](int number) {
        if (number <= 0)
            return;
        // Positions 1 to 9 stay digits. From 10 on, the letter is 55 plus the number, so 10 gives
        // 'A' and 12 gives 'C'. A position already in the pointer is not added twice: positions 1,
        // 3, 1 give "13".
        const QChar c = number <= 9 ? QChar(u'0' + number) : QChar(55 + number);
        if (!pointer.contains(c))
            pointer.append(c);
    };
    // Every repetition present, past an empty one: each code is billed or
    // the message fails (a thirteenth distinct one).
    for (const QString &diagnosis : GetElementTexts(segment, QStringLiteral("FT1-19.1")))
        appendDiagnosisPointer(ImportDiagnosis(nullptr, diagnosis));

    // The pointer is checked only after every diagnosis is added, so the whole string that will be
    // billed is checked.
    const QStringList modifiers = LineModifiers(segment, QStringLiteral("FT1-26.1"));
    RequireBilledWhole(modifiers, QStringLiteral("FT1-26.1"), pointer, QStringLiteral("FT1-19.1"));
    const QString lookup = LookupProcedure(code, QStringLiteral("FT1-25.1"));
    FEncounter.AddProcedure(code, lookup, modifiers[0], modifiers[1], modifiers[2], modifiers[3], date, pointer,
                            quantity, units);
}

void TProcessHL7Messages::RequireCode(TTable &table, const QString &codeField, const QString &label, const QString &id)
{
    // A Code of only whitespace counts as blank.
    if (!table.FieldByName(codeField).AsString().trimmed().isEmpty())
        return;
    // Two log lines are written: which record has no code, then advice built from the lowercased
    // label and the received ID.
    LogLine(label + ImportText::NoCodeOnFoundRecord + QStringLiteral(": \"") + id + QStringLiteral("\""));
    LogLine(ImportText::WhatToDo(label.toLower(), id));
    // The lines are written: the refusal itself adds none.
    throw EMessageRefused(QString());
}

void TProcessHL7Messages::RequireBilledWhole(const QStringList &modifiers, const QString &modifierElement,
                                             const QString &pointer, const QString &pointerElement)
{
    TTable &item = *tblEncounterItem;
    // All four entries, empty padding included, are checked, each against the Modifier 1 field of
    // the item table.
    for (const QString &modifier : modifiers)
        RequireWhole(item, P::EncounterItems::Modifier1, modifier, modifierElement);
    RequireWhole(item, P::EncounterItems::DiagnosisCodePointer, pointer, pointerElement);
}

void TProcessHL7Messages::ImportAccident(const THL7SegmentData &segment)
{
    // Each ACC segment overwrites both values, so when there are several, the last one is kept. An
    // absent date gives 0.
    FEncounter.DateOfAccident = GetElementDate(segment, QStringLiteral("ACC-1"));
    FEncounter.RelatedCause1 = GetElementText(segment, QStringLiteral("ACC-2.1"), 1);
}

void TProcessHL7Messages::RememberProcedure(TTable &t)
{
    namespace PPr = PracticeSchema::Procedure;
    TProcedureInfo info;
    info.BillingProcedureCode = t.FieldByName(PPr::BillingProcedureCode).AsString();
    info.BasisForMeasurement = t.FieldByName(PPr::BasisForMeasurement).AsString();
    info.Type = t.FieldByName(PPr::Type).AsString();
    info.NationalDrugCode = t.FieldByName(PPr::NationalDrugCode).AsString();
    info.NDCBasisForMeasurement = t.FieldByName(PPr::NDCBasisForMeasurement).AsString();
    // Taken as a raw field value rather than a number, and written back to the item with SetValue.
    info.NationalDrugUnitCount = t.FieldByName(PPr::NationalDrugUnitCount).Value();
    info.Price = t.FieldByName(PPr::Price).AsFloat();
    info.SalesTax = t.FieldByName(PPr::SalesTax).AsFloat();
    info.NoInsuranceBill = t.FieldByName(PPr::NoInsuranceBill).AsBoolean();
    info.NoPatientBill = t.FieldByName(PPr::NoPatientBill).AsBoolean();
    info.RequiresCopay = t.FieldByName(PPr::RequiresCopay).AsBoolean();
    // The key is UpperCaseAZ of the stored Code, the same form FillItemFromProcedure builds from
    // an item's lookup code.
    m_procedureRows.insert(UpperCaseAZ(t.FieldByName(PPr::Code).AsString()), info);
}
