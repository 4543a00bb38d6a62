/*
 * Collects the diagnoses and procedure lines of one encounter. Diagnoses are kept once each, up to
 * MaxDiagnoses, and addressed by their position from 1. Each procedure line gets default
 * quantities and a default diagnosis pointer, and each procedure date can move the date of service
 * earlier. Call AddDiagnosis before AddProcedure, because a line's default pointer covers only the
 * diagnoses held when it is added.
 */
#include "processing/Hl7Encounter.h"

#include <algorithm>
#include <cmath>

void Thl7Encounter::Clear()
{
    RenderingProvider.clear();
    ReferringProvider.clear();
    Guarantor.clear();
    Facility.clear();
    RelatedCause1.clear();
    Custom1.clear();
    Custom2.clear();
    Custom3.clear();
    Custom4.clear();
    Custom5.clear();
    FDateOfService = 0;
    DateOfAccident = 0;
    FProcedureList.clear();
    FDiagnosisList.clear();
}

int Thl7Encounter::AddDiagnosis(const QString &sCode)
{
    if (sCode.isEmpty())
        return -1;
    // A code already held returns its existing position: with {"A","B"} held, AddDiagnosis("B")
    // gives 2 and adds nothing.
    for (size_t i = 0; i < FDiagnosisList.size(); ++i) {
        if (FDiagnosisList[i]->Code == sCode)
            return static_cast<int>(i) + 1;
    }
    // Checked after the search, so a known code still gets its position when twelve are held.
    if (FDiagnosisList.size() >= MaxDiagnoses)
        return -1;
    auto diagnosis = std::make_unique<Thl7Diagnosis>();
    diagnosis->Code = sCode;
    FDiagnosisList.push_back(std::move(diagnosis));
    return static_cast<int>(FDiagnosisList.size());
}

void Thl7Encounter::AddProcedure(const QString &sCode, const QString &sLookupCode, const QString &sModifier1,
                                 const QString &sModifier2, const QString &sModifier3,
                                 const QString &sModifier4, TDateTime aDate, const QString &sDXPointer,
                                 double nQuantity, double nUnitsOrMinutes)
{
    if (!sCode.isEmpty()) {
        auto line = std::make_unique<Thl7Procedure>();
        line->Code = sCode;
        line->LookupCode = sLookupCode;
        line->Modifier1 = sModifier1;
        line->Modifier2 = sModifier2;
        line->Modifier3 = sModifier3;
        line->Modifier4 = sModifier4;
        line->DateFrom = aDate;
        line->Quantity = nQuantity == 0 ? 1 : nQuantity;
        line->UnitsOrMinutes = nUnitsOrMinutes == 0 ? 1 : nUnitsOrMinutes;
        line->DiagPointer = sDXPointer;
        if (sDXPointer.isEmpty() && !FDiagnosisList.empty()) {
            // Each digit is a position from 1: with two diagnoses held the pointer is "12"; with
            // six it is "1234".
            const int n = std::min<int>(static_cast<int>(FDiagnosisList.size()), 4);
            line->DiagPointer = QStringLiteral("1234").left(n);
        }
        FProcedureList.push_back(std::move(line));
    }
    // The first positive date sets the date of service. A later date replaces it only when it is
    // earlier and falls on another day: with 45000.5 held, 45000.2 keeps it, while 44999.9
    // replaces it.
    if (FDateOfService == 0 && aDate > 0)
        FDateOfService = aDate;
    else if (aDate != 0 && std::trunc(aDate) != std::trunc(FDateOfService) && aDate < FDateOfService)
        FDateOfService = aDate;
}
