#pragma once
// Table and field names of the practice database, made from the program's
// catalogue of them (PracticeSchema.cpp) by the practice-schema tool. Do not edit.
// PracticeSchema::Patient::LastName holds "Last Name": a misspelt name is a
// compile error, not a failure at run time.

#include <QString>

namespace PracticeSchema {

namespace Patient {
inline const QString TableName = QStringLiteral("Patient");
inline const QString Code = QStringLiteral("Code");
inline const QString HL7ID = QStringLiteral("HL7 ID");
inline const QString IsPatient = QStringLiteral("Is Patient");
inline const QString Status = QStringLiteral("Status");
inline const QString LastName = QStringLiteral("Last Name");
inline const QString FirstName = QStringLiteral("First Name");
inline const QString MiddleName = QStringLiteral("Middle Name");
inline const QString NameSuffix = QStringLiteral("Name Suffix");
inline const QString Street1 = QStringLiteral("Street 1");
inline const QString Street2 = QStringLiteral("Street 2");
inline const QString City = QStringLiteral("City");
inline const QString State = QStringLiteral("State");
inline const QString PostalCode = QStringLiteral("Postal Code");
inline const QString Country = QStringLiteral("Country");
inline const QString BirthDate = QStringLiteral("Birth Date");
inline const QString Sex = QStringLiteral("Sex");
inline const QString MaritalStatus = QStringLiteral("Marital Status");
inline const QString EmploymentStatus = QStringLiteral("Employment Status");
inline const QString StudentStatus = QStringLiteral("Student Status");
inline const QString SocialSecurityNumber = QStringLiteral("Social Security Number");
inline const QString HeadOfHousehold = QStringLiteral("Head of Household");
inline const QString PrimaryPhone = QStringLiteral("Primary Phone");
inline const QString PatientSince = QStringLiteral("Patient Since");
inline const QString Provider = QStringLiteral("Provider");
inline const QString Policy1Insurance = QStringLiteral("Policy 1 Insurance");
inline const QString Policy1GroupNumber = QStringLiteral("Policy 1 Group Number");
inline const QString Policy1PlanName = QStringLiteral("Policy 1 Plan Name");
inline const QString Policy1Relationship = QStringLiteral("Policy 1 Relationship");
inline const QString Policy1SubscriberID = QStringLiteral("Policy 1 Subscriber ID");
inline const QString Policy1Insured = QStringLiteral("Policy 1 Insured");
inline const QString Policy2Insurance = QStringLiteral("Policy 2 Insurance");
inline const QString Policy2GroupNumber = QStringLiteral("Policy 2 Group Number");
inline const QString Policy2PlanName = QStringLiteral("Policy 2 Plan Name");
inline const QString Policy2Relationship = QStringLiteral("Policy 2 Relationship");
inline const QString Policy2SubscriberID = QStringLiteral("Policy 2 Subscriber ID");
inline const QString Policy2Insured = QStringLiteral("Policy 2 Insured");
inline const QString Policy3Insurance = QStringLiteral("Policy 3 Insurance");
inline const QString Policy3GroupNumber = QStringLiteral("Policy 3 Group Number");
inline const QString Policy3PlanName = QStringLiteral("Policy 3 Plan Name");
inline const QString Policy3Relationship = QStringLiteral("Policy 3 Relationship");
inline const QString Policy3SubscriberID = QStringLiteral("Policy 3 Subscriber ID");
inline const QString Policy3Insured = QStringLiteral("Policy 3 Insured");
inline const QString Policy1Capitated = QStringLiteral("Policy 1 Capitated");
inline const QString Policy1CollectCoinsurance = QStringLiteral("Policy 1 Collect Coinsurance");
inline const QString Policy1CopayAmount = QStringLiteral("Policy 1 Copay Amount");
inline const QString Policy2CrossoverClaim = QStringLiteral("Policy 2 Crossover Claim");
inline const QString TaxExempt = QStringLiteral("Tax Exempt");
inline const QString BenefitsAssignedToProvider = QStringLiteral("Benefits Assigned to Provider");
inline const QString PatientSignature = QStringLiteral("Patient Signature");
inline const QString SignatureDate = QStringLiteral("Signature Date");
inline const QString ReleaseOfInformation = QStringLiteral("Release of Information");
inline const QString RetirementDate = QStringLiteral("Retirement Date");
inline const QString OtherPatientID = QStringLiteral("Other Patient ID");
inline const QString EmployerCode = QStringLiteral("Employer Code");
inline const QString SpecialProgramCode = QStringLiteral("Special Program Code");
inline const QString StatementNote = QStringLiteral("Statement Note");
inline const QString Diagnosis1 = QStringLiteral("Diagnosis 1");
inline const QString Diagnosis2 = QStringLiteral("Diagnosis 2");
inline const QString Diagnosis3 = QStringLiteral("Diagnosis 3");
inline const QString Diagnosis4 = QStringLiteral("Diagnosis 4");
inline const QString Diagnosis5 = QStringLiteral("Diagnosis 5");
inline const QString Diagnosis6 = QStringLiteral("Diagnosis 6");
inline const QString Diagnosis7 = QStringLiteral("Diagnosis 7");
inline const QString Diagnosis8 = QStringLiteral("Diagnosis 8");
inline const QString Diagnosis9 = QStringLiteral("Diagnosis 9");
inline const QString Diagnosis10 = QStringLiteral("Diagnosis 10");
inline const QString Diagnosis11 = QStringLiteral("Diagnosis 11");
inline const QString Diagnosis12 = QStringLiteral("Diagnosis 12");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Patient

namespace PatientPhone {
inline const QString TableName = QStringLiteral("PatientPhone");
inline const QString PatientCode = QStringLiteral("Patient Code");
inline const QString Phone = QStringLiteral("Phone");
inline const QString Description = QStringLiteral("Description");
inline const QString Type = QStringLiteral("Type");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
} // namespace PatientPhone

namespace Insurance {
inline const QString TableName = QStringLiteral("Insurance");
inline const QString Code = QStringLiteral("Code");
inline const QString HL7ID = QStringLiteral("HL7 ID");
inline const QString Name = QStringLiteral("Name");
inline const QString Street1 = QStringLiteral("Street 1");
inline const QString Street2 = QStringLiteral("Street 2");
inline const QString City = QStringLiteral("City");
inline const QString State = QStringLiteral("State");
inline const QString PostalCode = QStringLiteral("Postal Code");
inline const QString Country = QStringLiteral("Country");
inline const QString Inactive = QStringLiteral("Inactive");
inline const QString Type = QStringLiteral("Type");
inline const QString BillingMethod = QStringLiteral("Billing Method");
inline const QString AcceptAssignmentCode = QStringLiteral("Accept Assignment Code");
inline const QString PrimaryPhone = QStringLiteral("Primary Phone");
inline const QString DefaultEDIPartner = QStringLiteral("Default EDI Partner");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Insurance

namespace InsurancePhone {
inline const QString TableName = QStringLiteral("InsurancePhone");
inline const QString InsuranceCode = QStringLiteral("Insurance Code");
inline const QString Phone = QStringLiteral("Phone");
inline const QString Description = QStringLiteral("Description");
inline const QString Type = QStringLiteral("Type");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
} // namespace InsurancePhone

namespace Staff {
inline const QString TableName = QStringLiteral("Staff");
inline const QString Code = QStringLiteral("Code");
inline const QString HL7ID = QStringLiteral("HL7 ID");
inline const QString LastName = QStringLiteral("Last Name");
inline const QString FirstName = QStringLiteral("First Name");
inline const QString MiddleName = QStringLiteral("Middle Name");
inline const QString Credentials = QStringLiteral("Credentials");
inline const QString EntityType = QStringLiteral("Entity Type");
inline const QString SecurityGroup = QStringLiteral("Security Group");
inline const QString Status = QStringLiteral("Status");
inline const QString ProvidesCare = QStringLiteral("Provides Care");
inline const QString BillingProvider = QStringLiteral("Billing Provider");
inline const QString NPI = QStringLiteral("NPI");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Staff

namespace Contact {
inline const QString TableName = QStringLiteral("Contact");
inline const QString Code = QStringLiteral("Code");
inline const QString HL7ID = QStringLiteral("HL7 ID");
inline const QString LastName = QStringLiteral("Last Name");
inline const QString FirstName = QStringLiteral("First Name");
inline const QString MiddleName = QStringLiteral("Middle Name");
inline const QString Company = QStringLiteral("Company");
inline const QString ShowAs = QStringLiteral("Show As");
inline const QString Type = QStringLiteral("Type");
inline const QString Inactive = QStringLiteral("Inactive");
inline const QString NPI = QStringLiteral("NPI");
inline const QString NPILastName = QStringLiteral("NPI Last Name");
inline const QString NPIFirstName = QStringLiteral("NPI First Name");
inline const QString NPIMiddleName = QStringLiteral("NPI Middle Name");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Contact

namespace Company {
inline const QString TableName = QStringLiteral("Company");
inline const QString Name = QStringLiteral("Name");
inline const QString Street1 = QStringLiteral("Street 1");
inline const QString Street2 = QStringLiteral("Street 2");
inline const QString City = QStringLiteral("City");
inline const QString State = QStringLiteral("State");
inline const QString PostalCode = QStringLiteral("Postal Code");
inline const QString Country = QStringLiteral("Country");
inline const QString Phone = QStringLiteral("Phone");
inline const QString Fax = QStringLiteral("Fax");
inline const QString FederalTaxID = QStringLiteral("Federal Tax ID");
inline const QString NPI = QStringLiteral("NPI");
inline const QString CLIANumber = QStringLiteral("CLIA Number");
inline const QString MammographyNumber = QStringLiteral("Mammography Number");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Company

namespace Diagnosis {
inline const QString TableName = QStringLiteral("Diagnosis");
inline const QString Code = QStringLiteral("Code");
inline const QString HL7ID = QStringLiteral("HL7 ID");
inline const QString Description = QStringLiteral("Description");
inline const QString IsICD10 = QStringLiteral("Is ICD10");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Diagnosis

namespace Procedure {
inline const QString TableName = QStringLiteral("Procedure");
inline const QString Code = QStringLiteral("Code");
inline const QString HL7ID = QStringLiteral("HL7 ID");
inline const QString Description = QStringLiteral("Description");
inline const QString Type = QStringLiteral("Type");
inline const QString Modifier1 = QStringLiteral("Modifier 1");
inline const QString Modifier2 = QStringLiteral("Modifier 2");
inline const QString Modifier3 = QStringLiteral("Modifier 3");
inline const QString Modifier4 = QStringLiteral("Modifier 4");
inline const QString BasisForMeasurement = QStringLiteral("Basis for Measurement");
inline const QString BillingProcedureCode = QStringLiteral("Billing Procedure Code");
inline const QString NDCBasisForMeasurement = QStringLiteral("NDC Basis for Measurement");
inline const QString NationalDrugCode = QStringLiteral("National Drug Code");
inline const QString NationalDrugUnitCount = QStringLiteral("National Drug Unit Count");
inline const QString Price = QStringLiteral("Price");
inline const QString SalesTax = QStringLiteral("Sales Tax");
inline const QString RequiresCopay = QStringLiteral("Requires Copay");
inline const QString Inactive = QStringLiteral("Inactive");
inline const QString NoInsuranceBill = QStringLiteral("No Insurance Bill");
inline const QString NoPatientBill = QStringLiteral("No Patient Bill");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Procedure

namespace Encounter {
inline const QString TableName = QStringLiteral("Encounter");
inline const QString Number = QStringLiteral("Number");
inline const QString PatientCode = QStringLiteral("Patient Code");
inline const QString LastName = QStringLiteral("Last Name");
inline const QString FirstName = QStringLiteral("First Name");
inline const QString MiddleName = QStringLiteral("Middle Name");
inline const QString NameSuffix = QStringLiteral("Name Suffix");
inline const QString Street1 = QStringLiteral("Street 1");
inline const QString Street2 = QStringLiteral("Street 2");
inline const QString City = QStringLiteral("City");
inline const QString State = QStringLiteral("State");
inline const QString PostalCode = QStringLiteral("Postal Code");
inline const QString Country = QStringLiteral("Country");
inline const QString SocialSecurityNumber = QStringLiteral("Social Security Number");
inline const QString Sex = QStringLiteral("Sex");
inline const QString BirthDate = QStringLiteral("Birth Date");
inline const QString ReleaseOfInformation = QStringLiteral("Release of Information");
inline const QString BenefitsAssignedToProvider = QStringLiteral("Benefits Assigned to Provider");
inline const QString PatientSignature = QStringLiteral("Patient Signature");
inline const QString SignatureDate = QStringLiteral("Signature Date");
inline const QString OtherPatientID = QStringLiteral("Other Patient ID");
inline const QString EmployerCode = QStringLiteral("Employer Code");
inline const QString EmploymentStatus = QStringLiteral("Employment Status");
inline const QString RetirementDate = QStringLiteral("Retirement Date");
inline const QString Phone = QStringLiteral("Phone");
inline const QString MaritalStatus = QStringLiteral("Marital Status");
inline const QString StudentStatus = QStringLiteral("Student Status");
inline const QString SpecialProgramCode = QStringLiteral("Special Program Code");
inline const QString TaxExempt = QStringLiteral("Tax Exempt");
inline const QString StatementNote = QStringLiteral("Statement Note");
inline const QString Guarantor = QStringLiteral("Guarantor");
inline const QString RenderingProvider = QStringLiteral("Rendering Provider");
inline const QString BillingProvider = QStringLiteral("Billing Provider");
inline const QString Policy1Insurance = QStringLiteral("Policy 1 Insurance");
inline const QString Policy1Insured = QStringLiteral("Policy 1 Insured");
inline const QString Policy1Relationship = QStringLiteral("Policy 1 Relationship");
inline const QString Policy1GroupNumber = QStringLiteral("Policy 1 Group Number");
inline const QString Policy1PlanName = QStringLiteral("Policy 1 Plan Name");
inline const QString Policy1SubscriberID = QStringLiteral("Policy 1 Subscriber ID");
inline const QString Policy1BillingMethod = QStringLiteral("Policy 1 Billing Method");
inline const QString Policy1InsuranceType = QStringLiteral("Policy 1 Insurance Type");
inline const QString Policy2Insurance = QStringLiteral("Policy 2 Insurance");
inline const QString Policy2Insured = QStringLiteral("Policy 2 Insured");
inline const QString Policy2Relationship = QStringLiteral("Policy 2 Relationship");
inline const QString Policy2GroupNumber = QStringLiteral("Policy 2 Group Number");
inline const QString Policy2PlanName = QStringLiteral("Policy 2 Plan Name");
inline const QString Policy2SubscriberID = QStringLiteral("Policy 2 Subscriber ID");
inline const QString Policy2BillingMethod = QStringLiteral("Policy 2 Billing Method");
inline const QString Policy2InsuranceType = QStringLiteral("Policy 2 Insurance Type");
inline const QString Policy3Insurance = QStringLiteral("Policy 3 Insurance");
inline const QString Policy3Insured = QStringLiteral("Policy 3 Insured");
inline const QString Policy3Relationship = QStringLiteral("Policy 3 Relationship");
inline const QString Policy3GroupNumber = QStringLiteral("Policy 3 Group Number");
inline const QString Policy3PlanName = QStringLiteral("Policy 3 Plan Name");
inline const QString Policy3SubscriberID = QStringLiteral("Policy 3 Subscriber ID");
inline const QString Policy3BillingMethod = QStringLiteral("Policy 3 Billing Method");
inline const QString Policy3InsuranceType = QStringLiteral("Policy 3 Insurance Type");
inline const QString Policy1CollectCoinsurance = QStringLiteral("Policy 1 Collect Coinsurance");
inline const QString Policy1CopayAmount = QStringLiteral("Policy 1 Copay Amount");
inline const QString Policy1Capitated = QStringLiteral("Policy 1 Capitated");
inline const QString Policy2CrossoverClaim = QStringLiteral("Policy 2 Crossover Claim");
inline const QString EDIPartner = QStringLiteral("EDI Partner");
inline const QString PlaceOfService = QStringLiteral("Place of Service");
inline const QString ClaimFrequencyCode = QStringLiteral("Claim Frequency Code");
inline const QString OutsideLab = QStringLiteral("Outside Lab");
inline const QString DateOfAccident = QStringLiteral("Date of Accident");
inline const QString RelatedCause1 = QStringLiteral("Related Cause 1");
inline const QString Template = QStringLiteral("Template");
inline const QString Custom1 = QStringLiteral("Custom 1");
inline const QString Custom2 = QStringLiteral("Custom 2");
inline const QString Custom3 = QStringLiteral("Custom 3");
inline const QString Custom4 = QStringLiteral("Custom 4");
inline const QString Custom5 = QStringLiteral("Custom 5");
inline const QString ReferringProvider = QStringLiteral("Referring Provider");
inline const QString ServiceFacility = QStringLiteral("Service Facility");
inline const QString DateOfService = QStringLiteral("Date of Service");
inline const QString DiagnosisCode1 = QStringLiteral("Diagnosis Code 1");
inline const QString DiagnosisCode2 = QStringLiteral("Diagnosis Code 2");
inline const QString DiagnosisCode3 = QStringLiteral("Diagnosis Code 3");
inline const QString DiagnosisCode4 = QStringLiteral("Diagnosis Code 4");
inline const QString DiagnosisCode5 = QStringLiteral("Diagnosis Code 5");
inline const QString DiagnosisCode6 = QStringLiteral("Diagnosis Code 6");
inline const QString DiagnosisCode7 = QStringLiteral("Diagnosis Code 7");
inline const QString DiagnosisCode8 = QStringLiteral("Diagnosis Code 8");
inline const QString DiagnosisCode9 = QStringLiteral("Diagnosis Code 9");
inline const QString DiagnosisCode10 = QStringLiteral("Diagnosis Code 10");
inline const QString DiagnosisCode11 = QStringLiteral("Diagnosis Code 11");
inline const QString DiagnosisCode12 = QStringLiteral("Diagnosis Code 12");
inline const QString CurrentResponsibility = QStringLiteral("Current Responsibility");
inline const QString CurrentInsuranceCode = QStringLiteral("Current Insurance Code");
inline const QString CurrentBillingMethod = QStringLiteral("Current Billing Method");
inline const QString CurrentInsured = QStringLiteral("Current Insured");
inline const QString CurrentRelationship = QStringLiteral("Current Relationship");
inline const QString CurrentResponsibleName = QStringLiteral("Current Responsible Name");
inline const QString IncludeCLIANumber = QStringLiteral("Include CLIA Number");
inline const QString IncludeMammographyNumber = QStringLiteral("Include Mammography Number");
inline const QString TotalCharges = QStringLiteral("Total Charges");
inline const QString AmountDue = QStringLiteral("Amount Due");
inline const QString ClaimNote = QStringLiteral("Claim Note");
inline const QString ClaimNoteReferenceCode = QStringLiteral("Claim Note Reference Code");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace Encounter

namespace EncounterItems {
inline const QString TableName = QStringLiteral("EncounterItems");
inline const QString Number = QStringLiteral("Number");
inline const QString EncounterNumber = QStringLiteral("Encounter Number");
inline const QString LineOrder = QStringLiteral("Line Order");
inline const QString LookupCode = QStringLiteral("Lookup Code");
inline const QString DiagnosisCodePointer = QStringLiteral("Diagnosis Code Pointer");
inline const QString Modifier1 = QStringLiteral("Modifier 1");
inline const QString Modifier2 = QStringLiteral("Modifier 2");
inline const QString Modifier3 = QStringLiteral("Modifier 3");
inline const QString Modifier4 = QStringLiteral("Modifier 4");
inline const QString BasisForMeasurement = QStringLiteral("Basis for Measurement");
inline const QString BillingProcedureCode = QStringLiteral("Billing Procedure Code");
inline const QString NDCBasisForMeasurement = QStringLiteral("NDC Basis for Measurement");
inline const QString NationalDrugCode = QStringLiteral("National Drug Code");
inline const QString NationalDrugUnitCount = QStringLiteral("National Drug Unit Count");
inline const QString DateFrom = QStringLiteral("Date From");
inline const QString DateTo = QStringLiteral("Date To");
inline const QString Quantity = QStringLiteral("Quantity");
inline const QString UnitsOrMinutes = QStringLiteral("Units or Minutes");
inline const QString Price = QStringLiteral("Price");
inline const QString ChargeAmount = QStringLiteral("Charge Amount");
inline const QString SalesTaxRate = QStringLiteral("Sales Tax Rate");
inline const QString SalesTax = QStringLiteral("Sales Tax");
inline const QString AmountDue = QStringLiteral("Amount Due");
inline const QString CopayDue = QStringLiteral("Copay Due");
inline const QString EmergencyIndicator = QStringLiteral("Emergency Indicator");
inline const QString EPSDT = QStringLiteral("EPSDT");
inline const QString FamilyPlanning = QStringLiteral("Family Planning");
inline const QString CopayWaiver = QStringLiteral("Copay Waiver");
inline const QString NoBillGuarantor = QStringLiteral("No Bill Guarantor");
inline const QString NoBillPolicy1 = QStringLiteral("No Bill Policy 1");
inline const QString NoBillPolicy2 = QStringLiteral("No Bill Policy 2");
inline const QString NoBillPolicy3 = QStringLiteral("No Bill Policy 3");
inline const QString DateCreated = QStringLiteral("Date Created");
inline const QString DateModified = QStringLiteral("Date Modified");
inline const QString UserCode = QStringLiteral("User Code");
} // namespace EncounterItems

namespace Flag {
inline const QString TableName = QStringLiteral("Flag");
inline const QString Number = QStringLiteral("Number");
inline const QString Priority = QStringLiteral("Priority");
inline const QString WorkOrder = QStringLiteral("Work Order");
inline const QString Complete = QStringLiteral("Complete");
inline const QString Title = QStringLiteral("Title");
inline const QString SourceName = QStringLiteral("Source Name");
inline const QString Table = QStringLiteral("Table");
inline const QString Field = QStringLiteral("Field");
inline const QString ItemKey = QStringLiteral("Item Key");
inline const QString Type = QStringLiteral("Type");
inline const QString Description = QStringLiteral("Description");
inline const QString UserCode = QStringLiteral("User Code");
inline const QString DateCreated = QStringLiteral("Date Created");
} // namespace Flag

namespace ProgramOptions {
inline const QString TableName = QStringLiteral("ProgramOptions");
inline const QString Property = QStringLiteral("Property");
inline const QString Value = QStringLiteral("Value");
} // namespace ProgramOptions

namespace Audit {
inline const QString TableName = QStringLiteral("Audit");
inline const QString Number = QStringLiteral("Number");
inline const QString Type = QStringLiteral("Type");
inline const QString Table = QStringLiteral("Table");
inline const QString ItemID = QStringLiteral("Item ID");
inline const QString Description = QStringLiteral("Description");
inline const QString ChangeDate = QStringLiteral("Change Date");
} // namespace Audit

} // namespace PracticeSchema
