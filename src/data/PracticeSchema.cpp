#include "data/PracticeSchema.h"
#include "data/PostgresDialect.h"

namespace {

// Widths of the practice system's text fields.
constexpr int CodeWidth = 10;     // record keys and the pointers that hold them
constexpr int HL7IdWidth = 60;    // identifiers at the trading partner
constexpr int LastNameWidth = 40;
constexpr int FirstNameWidth = 30;
constexpr int StreetWidth = 55;
constexpr int CityWidth = 30;
constexpr int PhoneWidth = 25;

class Table {
public:
    explicit Table(const QString &name) { m_def.Name = name; }

    Table &text(const QString &name, int size) { return add(name, TFieldType::String, size); }
    Table &code(const QString &name) { return text(name, CodeWidth); }
    Table &memo(const QString &name) { return add(name, TFieldType::Memo); }
    Table &boolean(const QString &name) { return add(name, TFieldType::Boolean); }
    Table &date(const QString &name) { return add(name, TFieldType::Date); }
    Table &dateTime(const QString &name) { return add(name, TFieldType::DateTime); }
    Table &number(const QString &name) { return add(name, TFieldType::Float); }
    Table &money(const QString &name) { return add(name, TFieldType::Money); }
    Table &integer(const QString &name) { return add(name, TFieldType::Integer); }
    Table &autoInc(const QString &name) { return add(name, TFieldType::AutoInc); }

    Table &personName()
    {
        return text(QStringLiteral("Last Name"), LastNameWidth)
            .text(QStringLiteral("First Name"), FirstNameWidth)
            .text(QStringLiteral("Middle Name"), FirstNameWidth);
    }
    Table &address()
    {
        return text(QStringLiteral("Street 1"), StreetWidth)
            .text(QStringLiteral("Street 2"), StreetWidth)
            .text(QStringLiteral("City"), CityWidth)
            .text(QStringLiteral("State"), 20)
            .text(QStringLiteral("Postal Code"), 15)
            .text(QStringLiteral("Country"), 30);
    }
    Table &stamps()
    {
        return dateTime(QStringLiteral("Date Created"))
            .dateTime(QStringLiteral("Date Modified"))
            .code(QStringLiteral("User Code"));
    }

    Table &index(const QString &name, const QStringList &fields, bool unique = false, bool caseInsensitive = false)
    {
        m_def.Indexes.append(TIndexDef{name, fields, unique, caseInsensitive});
        return *this;
    }
    // The look-ups of the import: by the record's key and by the partner's identifier.
    Table &codeIndexes()
    {
        return index(QStringLiteral("By Code"), {QStringLiteral("Code")}, true, true)
            .index(QStringLiteral("By HL7 ID"), {QStringLiteral("HL7 ID")}, false, true);
    }
    Table &nameIndex()
    {
        return index(QStringLiteral("By Name"), {QStringLiteral("Last Name"), QStringLiteral("First Name")}, false,
                     true);
    }

    TTableDef def() const { return m_def; }

private:
    Table &add(const QString &name, TFieldType type, int size = 0)
    {
        m_def.Fields.append(TFieldDef{name, type, size});
        return *this;
    }
    TTableDef m_def;
};

Table &policyFields(Table &t, int n)
{
    const QString p = QStringLiteral("Policy %1 ").arg(n);
    return t.code(p + QStringLiteral("Insurance"))
        .text(p + QStringLiteral("Group Number"), 30)
        .text(p + QStringLiteral("Plan Name"), 60)
        .text(p + QStringLiteral("Relationship"), 10)
        .text(p + QStringLiteral("Subscriber ID"), 30)
        .code(p + QStringLiteral("Insured"));
}

TTableDef patient()
{
    Table t(QStringLiteral("Patient"));
    t.code(QStringLiteral("Code"))
        .text(QStringLiteral("HL7 ID"), HL7IdWidth)
        .boolean(QStringLiteral("Is Patient"))
        .text(QStringLiteral("Status"), 20)
        .personName()
        .text(QStringLiteral("Name Suffix"), 10)
        .address()
        .date(QStringLiteral("Birth Date"))
        .text(QStringLiteral("Sex"), 10)
        .text(QStringLiteral("Marital Status"), 20)
        .text(QStringLiteral("Employment Status"), 30)
        .text(QStringLiteral("Student Status"), 30)
        .text(QStringLiteral("Social Security Number"), 15)
        .code(QStringLiteral("Head of Household"))
        .text(QStringLiteral("Primary Phone"), PhoneWidth)
        .date(QStringLiteral("Patient Since"))
        .code(QStringLiteral("Provider"));
    for (int n = 1; n <= 3; ++n)
        policyFields(t, n);
    t.boolean(QStringLiteral("Policy 1 Capitated"))
        .boolean(QStringLiteral("Policy 1 Collect Coinsurance"))
        .number(QStringLiteral("Policy 1 Copay Amount"))
        .boolean(QStringLiteral("Policy 2 Crossover Claim"))
        .boolean(QStringLiteral("Tax Exempt"))
        .boolean(QStringLiteral("Benefits Assigned to Provider"))
        .text(QStringLiteral("Patient Signature"), 10)
        .date(QStringLiteral("Signature Date"))
        .text(QStringLiteral("Release of Information"), 10)
        .date(QStringLiteral("Retirement Date"))
        .text(QStringLiteral("Other Patient ID"), 30)
        .code(QStringLiteral("Employer Code"))
        .code(QStringLiteral("Special Program Code"))
        .text(QStringLiteral("Statement Note"), 100);
    for (int n = 1; n <= 12; ++n)
        t.code(QStringLiteral("Diagnosis %1").arg(n));
    t.stamps().codeIndexes().nameIndex();
    return t.def();
}

TTableDef phoneTable(const QString &name, const QString &owner)
{
    Table t(name);
    t.code(owner + QStringLiteral(" Code"))
        .text(QStringLiteral("Phone"), PhoneWidth)
        .text(QStringLiteral("Description"), 30)
        .text(QStringLiteral("Type"), 10)
        .dateTime(QStringLiteral("Date Created"))
        .dateTime(QStringLiteral("Date Modified"))
        .index(QStringLiteral("By Phone"), {QStringLiteral("Phone")})
        .index(QStringLiteral("By ") + owner + QStringLiteral(" Code"), {owner + QStringLiteral(" Code")}, false,
               true);
    return t.def();
}

TTableDef insurance()
{
    Table t(QStringLiteral("Insurance"));
    t.code(QStringLiteral("Code"))
        .text(QStringLiteral("HL7 ID"), HL7IdWidth)
        .text(QStringLiteral("Name"), 60)
        .address()
        .boolean(QStringLiteral("Inactive"))
        .text(QStringLiteral("Type"), 20)
        .text(QStringLiteral("Billing Method"), 20)
        .text(QStringLiteral("Accept Assignment Code"), 5)
        .text(QStringLiteral("Primary Phone"), PhoneWidth)
        .code(QStringLiteral("Default EDI Partner"))
        .stamps()
        .codeIndexes()
        .index(QStringLiteral("By Name"), {QStringLiteral("Name")}, false, true);
    return t.def();
}

TTableDef staff()
{
    Table t(QStringLiteral("Staff"));
    t.code(QStringLiteral("Code"))
        .text(QStringLiteral("HL7 ID"), HL7IdWidth)
        .personName()
        .text(QStringLiteral("Credentials"), 20)
        .text(QStringLiteral("Entity Type"), 20)
        .text(QStringLiteral("Security Group"), 20)
        .text(QStringLiteral("Status"), 20)
        .boolean(QStringLiteral("Provides Care"))
        .code(QStringLiteral("Billing Provider"))
        .text(QStringLiteral("NPI"), 20)
        .stamps()
        .codeIndexes()
        .nameIndex();
    return t.def();
}

TTableDef contact()
{
    Table t(QStringLiteral("Contact"));
    t.code(QStringLiteral("Code"))
        .text(QStringLiteral("HL7 ID"), HL7IdWidth)
        .personName()
        .text(QStringLiteral("Company"), 60)
        .text(QStringLiteral("Show As"), 60)
        .text(QStringLiteral("Type"), 30)
        .boolean(QStringLiteral("Inactive"))
        .text(QStringLiteral("NPI"), 20)
        .text(QStringLiteral("NPI Last Name"), LastNameWidth)
        .text(QStringLiteral("NPI First Name"), FirstNameWidth)
        .text(QStringLiteral("NPI Middle Name"), FirstNameWidth)
        .stamps()
        .codeIndexes()
        .nameIndex();
    return t.def();
}

TTableDef company()
{
    Table t(QStringLiteral("Company"));
    t.text(QStringLiteral("Name"), 60)
        .address()
        .text(QStringLiteral("Phone"), PhoneWidth)
        .text(QStringLiteral("Fax"), PhoneWidth)
        .text(QStringLiteral("Federal Tax ID"), 20)
        .text(QStringLiteral("NPI"), 20)
        .text(QStringLiteral("CLIA Number"), 20)
        .text(QStringLiteral("Mammography Number"), 20)
        .stamps();
    return t.def();
}

TTableDef diagnosis()
{
    Table t(QStringLiteral("Diagnosis"));
    t.code(QStringLiteral("Code"))
        .text(QStringLiteral("HL7 ID"), HL7IdWidth)
        .text(QStringLiteral("Description"), 100)
        .boolean(QStringLiteral("Is ICD10"))
        .stamps()
        .codeIndexes();
    return t.def();
}

TTableDef procedure()
{
    Table t(QStringLiteral("Procedure"));
    t.code(QStringLiteral("Code"))
        .text(QStringLiteral("HL7 ID"), HL7IdWidth)
        .text(QStringLiteral("Description"), 100)
        .text(QStringLiteral("Type"), 20);
    for (int n = 1; n <= 4; ++n)
        t.text(QStringLiteral("Modifier %1").arg(n), 5);
    t.text(QStringLiteral("Basis for Measurement"), 5)
        .text(QStringLiteral("Billing Procedure Code"), 20)
        .text(QStringLiteral("NDC Basis for Measurement"), 5)
        .text(QStringLiteral("National Drug Code"), 20)
        .text(QStringLiteral("National Drug Unit Count"), 20)
        .number(QStringLiteral("Price"))
        .number(QStringLiteral("Sales Tax"))
        .boolean(QStringLiteral("Requires Copay"))
        .boolean(QStringLiteral("Inactive"))
        .boolean(QStringLiteral("No Insurance Bill"))
        .boolean(QStringLiteral("No Patient Bill"))
        .stamps()
        .codeIndexes();
    return t.def();
}

TTableDef encounter()
{
    Table t(QStringLiteral("Encounter"));
    t.autoInc(QStringLiteral("Number"))
        .code(QStringLiteral("Patient Code"))
        .personName()
        .text(QStringLiteral("Name Suffix"), 10)
        .address()
        .text(QStringLiteral("Social Security Number"), 15)
        .text(QStringLiteral("Sex"), 10)
        .date(QStringLiteral("Birth Date"))
        .text(QStringLiteral("Release of Information"), 10)
        // Text here, unlike the patient's flag: the encounter keeps it as written.
        .text(QStringLiteral("Benefits Assigned to Provider"), 10)
        .text(QStringLiteral("Patient Signature"), 10)
        .date(QStringLiteral("Signature Date"))
        .text(QStringLiteral("Other Patient ID"), 30)
        .code(QStringLiteral("Employer Code"))
        .text(QStringLiteral("Employment Status"), 30)
        .date(QStringLiteral("Retirement Date"))
        .text(QStringLiteral("Phone"), PhoneWidth)
        .text(QStringLiteral("Marital Status"), 20)
        .text(QStringLiteral("Student Status"), 30)
        .code(QStringLiteral("Special Program Code"))
        .boolean(QStringLiteral("Tax Exempt"))
        .text(QStringLiteral("Statement Note"), 100)
        .code(QStringLiteral("Guarantor"))
        .code(QStringLiteral("Rendering Provider"))
        .code(QStringLiteral("Billing Provider"));
    for (int n = 1; n <= 3; ++n) {
        const QString p = QStringLiteral("Policy %1 ").arg(n);
        t.code(p + QStringLiteral("Insurance"))
            .code(p + QStringLiteral("Insured"))
            .text(p + QStringLiteral("Relationship"), 10)
            .text(p + QStringLiteral("Group Number"), 30)
            .text(p + QStringLiteral("Plan Name"), 60)
            .text(p + QStringLiteral("Subscriber ID"), 30)
            .text(p + QStringLiteral("Billing Method"), 20)
            .text(p + QStringLiteral("Insurance Type"), 20);
    }
    t.boolean(QStringLiteral("Policy 1 Collect Coinsurance"))
        .number(QStringLiteral("Policy 1 Copay Amount"))
        .boolean(QStringLiteral("Policy 1 Capitated"))
        .boolean(QStringLiteral("Policy 2 Crossover Claim"))
        .code(QStringLiteral("EDI Partner"))
        .text(QStringLiteral("Place of Service"), 10)
        .text(QStringLiteral("Claim Frequency Code"), 10)
        .boolean(QStringLiteral("Outside Lab"))
        .date(QStringLiteral("Date of Accident"))
        .text(QStringLiteral("Related Cause 1"), 10)
        .text(QStringLiteral("Template"), 30);
    for (int n = 1; n <= 5; ++n)
        t.text(QStringLiteral("Custom %1").arg(n), 60);
    t.code(QStringLiteral("Referring Provider"))
        .code(QStringLiteral("Service Facility"))
        .date(QStringLiteral("Date of Service"));
    for (int n = 1; n <= 12; ++n)
        t.code(QStringLiteral("Diagnosis Code %1").arg(n));
    t.text(QStringLiteral("Current Responsibility"), 20)
        .code(QStringLiteral("Current Insurance Code"))
        .text(QStringLiteral("Current Billing Method"), 20)
        .code(QStringLiteral("Current Insured"))
        .text(QStringLiteral("Current Relationship"), 10)
        .text(QStringLiteral("Current Responsible Name"), 60)
        .boolean(QStringLiteral("Include CLIA Number"))
        .boolean(QStringLiteral("Include Mammography Number"))
        .money(QStringLiteral("Total Charges"))
        .money(QStringLiteral("Amount Due"))
        .memo(QStringLiteral("Claim Note"))
        .text(QStringLiteral("Claim Note Reference Code"), 10)
        .stamps()
        .index(QStringLiteral("By Number"), {QStringLiteral("Number")}, true)
        .index(QStringLiteral("By Patient Code"), {QStringLiteral("Patient Code")}, false, true)
        .index(QStringLiteral("By Date of Service"), {QStringLiteral("Date of Service")});
    return t.def();
}

TTableDef encounterItems()
{
    Table t(QStringLiteral("EncounterItems"));
    t.autoInc(QStringLiteral("Number"))
        .integer(QStringLiteral("Encounter Number"))
        .integer(QStringLiteral("Line Order"))
        .text(QStringLiteral("Lookup Code"), 20)
        .text(QStringLiteral("Diagnosis Code Pointer"), 12);
    for (int n = 1; n <= 4; ++n)
        t.text(QStringLiteral("Modifier %1").arg(n), 5);
    t.text(QStringLiteral("Basis for Measurement"), 5)
        .text(QStringLiteral("Billing Procedure Code"), 20)
        .text(QStringLiteral("NDC Basis for Measurement"), 5)
        .text(QStringLiteral("National Drug Code"), 20)
        .text(QStringLiteral("National Drug Unit Count"), 20)
        .date(QStringLiteral("Date From"))
        .date(QStringLiteral("Date To"))
        .number(QStringLiteral("Quantity"))
        .number(QStringLiteral("Units or Minutes"))
        .number(QStringLiteral("Price"))
        .number(QStringLiteral("Charge Amount"))
        .number(QStringLiteral("Sales Tax Rate"))
        .number(QStringLiteral("Sales Tax"))
        .number(QStringLiteral("Amount Due"))
        .number(QStringLiteral("Copay Due"))
        .boolean(QStringLiteral("Emergency Indicator"))
        .boolean(QStringLiteral("EPSDT"))
        .boolean(QStringLiteral("Family Planning"))
        .boolean(QStringLiteral("Copay Waiver"))
        .boolean(QStringLiteral("No Bill Guarantor"))
        .boolean(QStringLiteral("No Bill Policy 1"))
        .boolean(QStringLiteral("No Bill Policy 2"))
        .boolean(QStringLiteral("No Bill Policy 3"))
        .stamps()
        .index(QStringLiteral("By Number"), {QStringLiteral("Number")}, true)
        .index(QStringLiteral("By Encounter Number"), {QStringLiteral("Encounter Number"), QStringLiteral("Line Order")});
    return t.def();
}

TTableDef flag()
{
    Table t(QStringLiteral("Flag"));
    t.autoInc(QStringLiteral("Number"))
        .integer(QStringLiteral("Priority"))
        .integer(QStringLiteral("Work Order"))
        .boolean(QStringLiteral("Complete"))
        .text(QStringLiteral("Title"), 60)
        .text(QStringLiteral("Source Name"), 30)
        .text(QStringLiteral("Table"), 30)
        .text(QStringLiteral("Field"), 30)
        .text(QStringLiteral("Item Key"), 30)
        .text(QStringLiteral("Type"), 20)
        .text(QStringLiteral("Description"), 250)
        .code(QStringLiteral("User Code"))
        .dateTime(QStringLiteral("Date Created"))
        .index(QStringLiteral("By Number"), {QStringLiteral("Number")}, true);
    return t.def();
}

TTableDef programOptions()
{
    Table t(QStringLiteral("ProgramOptions"));
    t.text(QStringLiteral("Property"), 30)
        .text(QStringLiteral("Value"), 30)
        .index(QStringLiteral("By Property"), {QStringLiteral("Property")}, true, true);
    return t.def();
}

TTableDef audit()
{
    Table t(QStringLiteral("Audit"));
    t.autoInc(QStringLiteral("Number"))
        .text(QStringLiteral("Type"), 10)
        .text(QStringLiteral("Table"), 30)
        .text(QStringLiteral("Item ID"), 20)
        .memo(QStringLiteral("Description"))
        .dateTime(QStringLiteral("Change Date"))
        .index(QStringLiteral("By Number"), {QStringLiteral("Number")}, true);
    return t.def();
}

QVector<TTableDef> makeTables()
{
    return {patient(),
            phoneTable(QStringLiteral("PatientPhone"), QStringLiteral("Patient")),
            insurance(),
            phoneTable(QStringLiteral("InsurancePhone"), QStringLiteral("Insurance")),
            staff(),
            contact(),
            company(),
            diagnosis(),
            procedure(),
            encounter(),
            encounterItems(),
            flag(),
            programOptions(),
            audit()};
}

} // namespace

namespace PracticeSchema {

const QVector<TTableDef> &Tables()
{
    static const QVector<TTableDef> tables = makeTables();
    return tables;
}

QStringList TableNames()
{
    QStringList names;
    for (const TTableDef &t : Tables())
        names << t.Name;
    return names;
}

const TTableDef *Find(const QString &tableName)
{
    for (const TTableDef &t : Tables())
        if (t.Name.compare(tableName, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

void AddTo(TCatalog &catalog)
{
    for (const TTableDef &t : Tables())
        catalog.Add(t);
}

QString ConstantName(const QString &text)
{
    QString out;
    bool upper = true;
    for (const QChar c : text) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            out += upper ? c.toUpper() : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    if (out.isEmpty() || out.at(0).isDigit())
        out.prepend(QLatin1Char('F'));
    return out;
}

QString FieldConstantsHeader()
{
    QString out = QStringLiteral(
        "#pragma once\n"
        "// Table and field names of the practice database, made from the program's\n"
        "// catalogue of them (PracticeSchema.cpp) by the practice-schema tool. Do not edit.\n"
        "// PracticeSchema::Patient::LastName holds \"Last Name\": a misspelt name is a\n"
        "// compile error, not a failure at run time.\n\n"
        "#include <QString>\n\n"
        "namespace PracticeSchema {\n");
    for (const TTableDef &table : Tables()) {
        out += QStringLiteral("\nnamespace %1 {\n").arg(ConstantName(table.Name));
        out += QStringLiteral("inline const QString TableName = QStringLiteral(\"%1\");\n").arg(table.Name);
        for (const TFieldDef &field : table.Fields)
            out += QStringLiteral("inline const QString %1 = QStringLiteral(\"%2\");\n")
                       .arg(ConstantName(field.Name), field.Name);
        out += QStringLiteral("} // namespace %1\n").arg(ConstantName(table.Name));
    }
    out += QStringLiteral("\n} // namespace PracticeSchema\n");
    return out;
}

QString CreateSql()
{
    return QStringLiteral("-- Tables of a practice database, made from the program's catalogue of them\n"
                          "-- (PracticeSchema.cpp) by the practice-schema tool. Do not edit.\n")
        + TPostgresDialect().CreateScript(Tables());
}

} // namespace PracticeSchema
