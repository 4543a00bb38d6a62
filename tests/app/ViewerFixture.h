/*
 * Builds an ADT^A04 message definition in memory, serialises it into bytes, and writes partner and
 * message rows into the HL7 database's "HL7Partner" and "Messages" tables through TTable.
 * definition() feeds definitionBytes(), and those bytes are what addPartner stores as a partner's
 * "Message Definition". addMessage then stores one message row whose "Partner Code" names a
 * partner by code, "VIEW" by default. Each writer opens its own table, appends one row and posts
 * it, so callers need no open cursor or prior call.
 */
#pragma once
// Shared by the viewer tests: a small ADT definition (MSH and PID, no ZZZ)
// and stored messages in the link database.

#include "data/TevixDb.h"
#include "data/dmHL7Server.h"
#include "engine/HL7Message.h"

#include <QBuffer>

#include <memory>

namespace ViewerFixture {

// Adds an optional ST element, then places it. A component number of 0 marks a whole field
// (fcsField), and any other value a component; for example "MSH-9.2" with f=9, c=2 becomes
// component 2 of field 9. With the defaults the element has no data source and an empty field
// name.
inline THL7ElementDef *addElement(THL7SegmentDef *seg, const char *id, const char *name, int f, int c,
                                  THL7DataSource source = hdsNotUsed, const char *field = "")
{
    THL7ElementDef *d = seg->AddElement(QString::fromLatin1(id), QString::fromLatin1(name), hdtST, 0, hopOptional,
                                        false, 0, QString(), QString());
    d->FieldNumber = f;
    d->ComponentNumber = c;
    d->FieldCompSubType = c ? fcsComponent : fcsField;
    d->DataSource = source;
    d->FieldName = QString::fromLatin1(field);
    return d;
}

// ADT^A04: MSH "Message Header", PID "Patient IDentification" (mixed case on purpose).
inline std::unique_ptr<THL7MessageList> definition()
{
    auto doc = std::make_unique<THL7MessageList>();
    doc->DefinitionName = QStringLiteral("Viewer ADT");
    doc->DefinitionVersion = 7;
    THL7MessageDef *m = doc->MessageDefList.Add(std::make_unique<THL7MessageDef>());
    m->SetMessageType(QStringLiteral("ADT"));
    m->SetTriggerEvent(QStringLiteral("A04"));
    THL7SegmentDef *msh = m->AddSegmentDef(QStringLiteral("MSH"), QStringLiteral("Message Header"), true, false);
    // For these two constant elements the FieldName holds the literal value itself rather than the
    // name of a database field.
    addElement(msh, "MSH-1", "Field Separator", 1, 0, hdsConstant, "|");
    addElement(msh, "MSH-2", "Encoding Characters", 2, 0, hdsConstant, "^~\\&");
    addElement(msh, "MSH-3", "Sending Application", 3, 0);
    addElement(msh, "MSH-9.1", "Message Type", 9, 1);
    addElement(msh, "MSH-9.2", "Trigger Event", 9, 2);
    addElement(msh, "MSH-10", "Control ID", 10, 0, hdsSystem, "Message ID");
    THL7SegmentDef *pid = m->AddSegmentDef(QStringLiteral("PID"), QStringLiteral("Patient IDentification"), true, false);
    addElement(pid, "PID-3", "Patient Account", 3, 0, hdsPatient, "Patient Code");
    addElement(pid, "PID-5.1", "Last Name", 5, 1, hdsPatient, "Last Name");
    addElement(pid, "PID-5.2", "First Name", 5, 2, hdsPatient, "First Name");
    return doc;
}

// The buffer must be open for writing before SaveDefToStream writes into it. The temporary
// definition lives until the end of the statement, which is long enough for the save.
inline QByteArray definitionBytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    definition()->SaveDefToStream(buffer);
    return bytes;
}

// Segments end in "\r". The ZZZ segment has no definition above, so any reader of this text meets
// a segment the definition does not describe.
inline const char *kMessage = "MSH|^~\\&|SENDAPP|FAC|||20260101||ADT^A04|CTRL1|P|2.3\r"
                              "PID|1||PAT77||Smith^John\r"
                              "ZZZ|secretvalue|other\r";

inline void addPartner(TDataServicesHL7 &dm, const QString &code, const QByteArray &definition)
{
    // Opened on the "By Code" index.
    TTable p(dm.HL7Database(), QStringLiteral("HL7Partner"), QStringLiteral("By Code"));
    p.Open();
    p.Append();
    p.FieldByName(QStringLiteral("Code")).SetAsString(code);
    p.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Partner ") + code);
    p.FieldByName(QStringLiteral("Active")).SetAsBoolean(true);
    p.FieldByName(QStringLiteral("Definition File Name")).SetAsString(QStringLiteral("viewer.hl7"));
    // An empty definition leaves the field unwritten, which lets a test build a partner that has
    // no definition.
    if (!definition.isEmpty())
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(definition);
    p.Post();
}

// Defaults give one processed inbound ADT row for partner "VIEW", carrying kMessage.
struct StoredMessage {
    QString partner = QStringLiteral("VIEW");
    QByteArray text = kMessage;
    QString log;
    bool error = false;
    // A value of 0 means "not set". The date is written only when it is nonzero.
    TDateTime transmitted = 0;
    QString patient = QStringLiteral("Smith, John");
};

// Returns the new row's "Number".
inline qint64 addMessage(TDataServicesHL7 &dm, const StoredMessage &m)
{
    TTable t(dm.HL7Database(), QStringLiteral("Messages"), QStringLiteral("By Number"));
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("Partner Code")).SetAsString(m.partner);
    t.FieldByName(QStringLiteral("Direction")).SetAsString(QStringLiteral("Inbound"));
    t.FieldByName(QStringLiteral("Status")).SetAsString(QStringLiteral("Processed"));
    t.FieldByName(QStringLiteral("Message Type")).SetAsString(QStringLiteral("ADT"));
    t.FieldByName(QStringLiteral("Patient Name")).SetAsString(m.patient);
    t.FieldByName(QStringLiteral("Error")).SetAsBoolean(m.error);
    if (m.transmitted != 0)
        t.FieldByName(QStringLiteral("Date Transmited")).SetAsDateTime(m.transmitted);
    t.FieldByName(QStringLiteral("Message")).SetAsBytes(m.text);
    // isNull, not isEmpty: a default log is left unwritten, while QString("") is written as an
    // empty log.
    if (!m.log.isNull())
        t.FieldByName(QStringLiteral("Log")).SetAsString(m.log);
    t.Post();
    // Read from the current row after Post, so this is the Number the table holds for the posted
    // row.
    return t.FieldByName(QStringLiteral("Number")).AsLargeInt();
}

} // namespace ViewerFixture
