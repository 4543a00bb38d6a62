/*
 * Builds pipe-delimited HL7 message text for the end-to-end tests from small fixed patient
 * records, returned as raw bytes ready to drop as a partner file. Each segment builder ends its
 * segment with a carriage return. Concatenating segments therefore gives one multi-segment
 * message, and concatenating messages gives a file holding several. Registration and Charges
 * assemble MSH, EVN, PID and PV1, then add either a guarantor and insurance or one FT1 per charge
 * line with a closing DG1.
 */
#pragma once
// Realistic message files of the Summit Rehab partner: registrations with
// guarantors and insurance, charges with diagnoses, several messages a file.

#include <QByteArray>
#include <QString>

namespace e2e {

// The helpers below fill these fields positionally, so the order here is the order of their brace
// lists.
struct Patient {
    QByteArray id, last, first, middle, birth, sex, street, city, zip, phone, ssn;
};

inline Patient Jane()
{
    return {"SR10001", "Doe", "Jane", "Q", "19800214", "F", "12 Elm Street", "Springfield", "62701", "5550143",
            "321-54-9876"};
}
inline Patient Richard()
{
    return {"SR10002", "Roe", "Richard", "", "19720930", "M", "88 Oak Avenue", "Springfield", "62704", "5550178",
            "412-33-1020"};
}
inline Patient Mary()
{
    return {"SR10003", "Roe", "Mary", "K", "19740511", "F", "88 Oak Avenue", "Springfield", "62704", "5550178",
            "412-33-1021"};
}

inline QByteArray Msh(const QByteArray &control, const QByteArray &type)
{
    // Only the type picks the structure: anything starting with ADT gets ADT_A01 and everything
    // else DFT_P03, so Msh("C", "ADT^A04") carries "ADT^A04^ADT_A01".
    const QByteArray structure = type.startsWith("ADT") ? "^ADT_A01" : "^DFT_P03";
    return "MSH|^~\\&|SUMMITEHR|SUMMIT REHAB|TEVIX|TEVIX LINK|20260312091500||" + type + structure + "|" + control
           + "|P|2.5\r";
}

inline QByteArray Address(const Patient &p)
{
    return p.street + "^^" + p.city + "^IL^" + p.zip + "^USA";
}

inline QByteArray Pid(const Patient &p)
{
    // The ID appears twice, once plain and once as the first component of the identifier list; an
    // empty middle name still leaves its separator.
    return "PID|1|" + p.id + "|" + p.id + "^^^SUMMIT^MR||" + p.last + "^" + p.first + "^" + p.middle + "||" + p.birth
           + "|" + p.sex + "|||" + Address(p) + "||^PRN^PH^^^217^" + p.phone + "|||M|||" + p.ssn + "\r";
}

inline QByteArray Pv1()
{
    return "PV1|1|O|^^^SRC1||||DR100^Hartley^Susan^M^PT|DR200^Okafor^Daniel^^MD||||Clinic A|Room 3\r";
}

inline QByteArray Gt1(const Patient &g)
{
    return "GT1|1|" + g.id + "|" + g.last + "^" + g.first + "^" + g.middle + "||" + Address(g) + "|^PRN^PH^^^217^"
           + g.phone + "||" + g.birth + "|" + g.sex + "|||" + g.ssn + "\r";
}

inline QByteArray In1(const QByteArray &companyId, const QByteArray &company, const Patient &insured,
                      const QByteArray &relation, const QByteArray &policy)
{
    return "IN1|1||" + companyId + "|" + company + "|300 E Randolph St^^Chicago^IL^60601^USA|||GRP4471|Acme "
           "Manufacturing|||||||" + insured.last + "^" + insured.first + "^" + insured.middle + "|" + relation + "|"
           + insured.birth + "|" + Address(insured) + "|||||||||||||||||" + policy + "|||||||" + insured.sex + "||||||"
           + insured.id + "|S|20260101\r";
}

inline QByteArray Ft1(const QByteArray &date, const QByteArray &code, const QByteArray &quantity,
                      const QByteArray &diagnosis = QByteArray())
{
    // Charges never passes a diagnosis, so this field stays empty there and the diagnosis travels
    // only in the DG1 segment.
    return "FT1|1|||" + date + "||CG||||" + quantity + "|||||||||" + diagnosis + "||||||" + code + "^Procedure|GP\r";
}

inline QByteArray Dg1(const QByteArray &code)
{
    return "DG1|1||" + code + "^Diagnosis^I10|||F\r";
}

inline QByteArray Registration(const QByteArray &control, const Patient &p, const Patient &guarantor,
                               const QByteArray &relation, const QByteArray &companyId, const QByteArray &company,
                               const QByteArray &policy)
{
    // The guarantor is also passed as the insured, so in these messages the policy's insured
    // person is always the guarantor.
    return Msh(control, "ADT^A04") + "EVN|A04|20260312091500\r" + Pid(p) + Pv1() + Gt1(guarantor)
           + In1(companyId, company, guarantor, relation, policy);
}

// A charge message: lines of (date, code, quantity).
inline QByteArray Charges(const QByteArray &control, const Patient &p, const QList<QList<QByteArray>> &lines,
                          const QByteArray &diagnosis)
{
    QByteArray m = Msh(control, "DFT^P03") + "EVN|P03|20260312100000\r" + Pid(p) + Pv1();
    // Each line must hold at least three entries, since l[0] to l[2] are read unchecked.
    for (const auto &l : lines)
        m += Ft1(l[0], l[1], l[2]);
    m += Dg1(diagnosis);
    return m;
}

} // namespace e2e
