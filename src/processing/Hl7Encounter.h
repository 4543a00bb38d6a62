#pragma once
// The encounter collected from one received message: providers, guarantor,
// facility, accident data, custom texts, up to twelve distinct diagnosis codes
// and the procedure lines. No database here; the encounter writer turns it
// into practice rows.

#include "core/TevixDateTime.h"

#include <QString>

#include <memory>
#include <vector>

class Thl7Diagnosis {
public:
    QString Code;
};

class Thl7Procedure {
public:
    QString Code;       // as received; never empty
    QString LookupCode; // "Code" of the practice Procedure row the line bills
    QString Modifier1;
    QString Modifier2;
    QString Modifier3;
    QString Modifier4;
    TDateTime DateFrom = 0;
    QString DiagPointer;
    double UnitsOrMinutes = 1; // never 0
    double Quantity = 1;       // never 0
};

class Thl7Encounter {
public:
    static constexpr int MaxDiagnoses = 12;

    Thl7Encounter() = default;
    Thl7Encounter(const Thl7Encounter &) = delete;
    Thl7Encounter &operator=(const Thl7Encounter &) = delete;

    QString RenderingProvider;
    QString ReferringProvider;
    QString Guarantor;
    QString Facility;
    TDateTime DateOfAccident = 0;
    QString RelatedCause1;
    QString Custom1;
    QString Custom2;
    QString Custom3;
    QString Custom4;
    QString Custom5;

    TDateTime DateOfService() const { return FDateOfService; }
    const std::vector<std::unique_ptr<Thl7Procedure>> &ProcedureList() const { return FProcedureList; }
    const std::vector<std::unique_ptr<Thl7Diagnosis>> &DiagnosisList() const { return FDiagnosisList; }

    // Empties every text, both dates and both lists.
    void Clear();

    // Position (from 1) of the code in the diagnosis list, appending it when
    // new; -1 for an empty code, or a new one when twelve are held.
    // Codes compare exactly, letter case included.
    int AddDiagnosis(const QString &sCode);

    // Adds a line when sCode is not empty (0 quantity or units become 1; an
    // empty pointer defaults to the first up to four diagnoses held so far);
    // the date takes part in DateOfService either way.
    void AddProcedure(const QString &sCode, const QString &sLookupCode, const QString &sModifier1,
                      const QString &sModifier2, const QString &sModifier3, const QString &sModifier4,
                      TDateTime aDate, const QString &sDXPointer, double nQuantity, double nUnitsOrMinutes);

private:
    TDateTime FDateOfService = 0;
    std::vector<std::unique_ptr<Thl7Procedure>> FProcedureList;
    std::vector<std::unique_ptr<Thl7Diagnosis>> FDiagnosisList;
};
