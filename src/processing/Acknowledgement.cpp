// Acknowledgements of imported files, acknowledgements the partner sends, and
// the work-list entries of new records.

#include "processing/ProcessHL7Messages.h"
#include "processing/RecordKeys.h"

#include "data/PracticeFields.h"

#include <QBuffer>

#include <utility>

namespace P = PracticeSchema;

namespace {

QString MessageIDStamp(TDateTime now)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    return QStringLiteral("%1%2%3%4%5%6%7")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(mo, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(mi, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(ms, 3, 10, QLatin1Char('0'));
}

// An acknowledgement whose own MSH-18 is the constant "UNICODE UTF-8" (or
// "UTF-8") is written in UTF-8; any other is written a byte per character.
bool DeclaresUtf8(const THL7MessageDef &ack)
{
    const THL7SegmentDef *msh = ack.FindSegmentByID(QStringLiteral("MSH"));
    if (!msh)
        return false;
    for (const THL7ElementDef *e : msh->ElementDefList) {
        if ((e->ElementID == QLatin1String("MSH-18") || e->ElementID.startsWith(QLatin1String("MSH-18.")))
            && e->DataSource == hdsConstant) {
            return NamesUtf8(e->FieldName.trimmed());
        }
    }
    return false;
}

// The control ID is kept as the partner's bytes, a character each; in a
// UTF-8 acknowledgement those bytes are its characters again.
QString ControlIdAsText(const QString &bytes)
{
    const QByteArray raw = bytes.toLatin1();
    return QByteArrayView(raw).isValidUtf8() ? QString::fromUtf8(raw) : bytes;
}

// The first of an ERR segment's texts that says something, after those of
// the ERR segments before it.
void AddErrorText(QString &into, const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        const QString text = candidate.trimmed();
        if (text.isEmpty())
            continue;
        if (!into.isEmpty())
            into += QStringLiteral("; ");
        into += text;
        return;
    }
}

} // namespace

// What an acknowledgement from the partner says, read against its definition.
void TProcessHL7Messages::ReadAckReply(const THL7SegmentData &segment)
{
    const QString &id = segment.SegmentID();
    if (id == QLatin1String("MSA") && m_ackReply.Code.isEmpty()) {
        m_ackReply.Code = GetElementText(segment, QStringLiteral("MSA-1")).trimmed().toUpper();
        m_ackReply.ControlId = GetElementText(segment, QStringLiteral("MSA-2"));
        m_ackReply.Text = GetElementText(segment, QStringLiteral("MSA-3")).trimmed();
    } else if (id == QLatin1String("ERR")) {
        // The readable part of an error: its user message, its diagnostics,
        // the text of its code (2.5), or the text of its code and location (2.3).
        QStringList texts;
        for (const char *element : {"ERR-8", "ERR-7", "ERR-3.2", "ERR-1.4.2", "ERR-3.1", "ERR-3", "ERR-1"})
            texts << GetElementText(segment, QLatin1String(element));
        AddErrorText(m_ackReply.ErrText, texts);
    }
}

// The same of one that no definition describes (ACK^P03), read as sent.
void TProcessHL7Messages::ReadRawAckReply(const QString &raw)
{
    const QStringList fields = raw.split(m_ackReply.Field);
    const QString &id = fields.constFirst();
    auto component = [&](int field, int n) { return fields.value(field).section(m_ackReply.Component, n - 1, n - 1); };
    if (id == QLatin1String("MSA") && m_ackReply.Code.isEmpty()) {
        m_ackReply.Code = component(1, 1).trimmed().toUpper();
        m_ackReply.ControlId = fields.value(2);
        m_ackReply.Text = fields.value(3).trimmed();
    } else if (id == QLatin1String("ERR")) {
        AddErrorText(m_ackReply.ErrText, {fields.value(8), fields.value(7), component(3, 2), component(1, 4),
                                          component(3, 1), fields.value(1)});
    }
}

// An acknowledgement that refuses one of our messages (a bill) is told, and
// its file marked, so the refusal is seen; one that accepts passes quietly.
void TProcessHL7Messages::SettleAckReply()
{
    const TAckReply reply = std::exchange(m_ackReply, TAckReply());
    if (!reply.Active)
        return;
    static const QStringList refusals{QStringLiteral("AE"), QStringLiteral("AR"), QStringLiteral("CE"),
                                      QStringLiteral("CR")};
    if (!refusals.contains(reply.Code))
        return;
    const QString why = !reply.Text.isEmpty() ? reply.Text
                        : !reply.ErrText.isEmpty() ? reply.ErrText
                                                   : ImportText::NoReasonGiven;
    LogLine(ImportText::RefusedByPartner.arg(reply.ControlId, reply.Code, why));
    m_fileError = true;
}

bool TProcessHL7Messages::BuildAcknowledgement(QByteArray &text)
{
    if (FNoACK || FMessageID.isEmpty())
        return false;
    if (!m_ackLoaded) {
        // The definitions are copied once per run, not once per file.
        QByteArray defs;
        {
            QBuffer out(&defs);
            out.open(QIODevice::WriteOnly);
            FDocument->SaveDefToStream(out);
        }
        m_ackDocument = std::make_unique<THL7MessageList>();
        QBuffer in(&defs);
        in.open(QIODevice::ReadOnly);
        m_ackDocument->LoadDefFromStream(in);
        m_ackMessageIndex = m_ackDocument->FindMessageTypeByName(QStringLiteral("ACK"));
        m_ackUtf8 = m_ackMessageIndex >= 0 && DeclaresUtf8(*m_ackDocument->MessageDefList.Items(m_ackMessageIndex));
        m_ackLoaded = true;
    }
    if (m_ackMessageIndex < 0) {
        LogLine(ImportText::NoAckDefinition);
        return false;
    }
    m_ackDocument->ClearData();
    THL7MessageDef *ackDef = m_ackDocument->MessageDefList.Items(m_ackMessageIndex);
    for (THL7SegmentDef *segmentDef : ackDef->SegmentDefList) {
        if (!segmentDef->Required || segmentDef->SegmentRepeat != mriNone)
            continue;
        THL7SegmentData *segment = m_ackDocument->AddSegmentUsingDef(ackDef, segmentDef);
        for (THL7ElementDef *elementDef : segmentDef->ElementDefList)
            FillAckElement(*segment, *elementDef);
    }
    text.clear();
    if (m_ackUtf8) {
        // Its bytes are what its MSH-18 says they are.
        text = m_ackDocument->DataText().toUtf8();
        return true;
    }
    QBuffer out(&text);
    out.open(QIODevice::WriteOnly);
    m_ackDocument->SaveDataToStream(out);
    return true;
}

void TProcessHL7Messages::FillAckElement(THL7SegmentData &segment, const THL7ElementDef &elementDef)
{
    try {
        THL7ElementData *element = segment.ElementByID(elementDef.ElementID, 1);
        if (!element)
            return;
        if (elementDef.DataSource == hdsConstant) {
            element->SetAsString(elementDef.FieldName);
            return;
        }
        if (elementDef.DataSource != hdsSystem)
            return;
        const QString &name = elementDef.FieldName;
        if (name == QLatin1String("Date"))
            element->SetAsDate(ServerNow());
        else if (name == QLatin1String("Time"))
            element->SetAsTime(ServerNow());
        else if (name == QLatin1String("DateTime"))
            element->SetAsDateTime(ServerNow());
        else if (name == QLatin1String("Message ID"))
            element->SetAsString(QStringLiteral("TEVIX") + FPartnerCode + MessageIDStamp(ServerNow()));
        else if (name == QLatin1String("Auto Fill")) {
            if (elementDef.ElementID == QLatin1String("MSA-2"))
                element->SetAsString(m_ackUtf8 ? ControlIdAsText(FMessageID) : FMessageID);
        } else if (elementDef.ElementType == hdtNM)
            element->SetAsFloat(0);
        else
            element->SetAsString(QString());
    } catch (const std::exception &) {
        // One element that cannot be filled keeps its value; the rest goes on.
    }
}

void TProcessHL7Messages::AddWorkListFlag(const QString &tableName, const QString &fieldName,
                                          const QString &itemKey, const QString &itemLabel, const QString &text)
{
    int order = 0;
    QString title;
    const QString labelled = itemLabel + QStringLiteral("  (") + itemKey + QStringLiteral(")");
    if (tableName == QLatin1String("Procedure")) {
        order = 1;
        title = QStringLiteral("Procedure: ") + itemKey;
    } else if (tableName == QLatin1String("Diagnosis")) {
        order = 1;
        title = QStringLiteral("Diagnosis: ") + itemKey;
    } else if (tableName == QLatin1String("Staff")) {
        order = 1;
        title = labelled;
    } else if (tableName == QLatin1String("Contact")) {
        order = 2;
        title = labelled;
    } else if (tableName == QLatin1String("Insurance")) {
        order = 3;
        title = labelled;
    } else if (tableName == QLatin1String("Patient")) {
        order = 4;
        title = labelled;
    } else if (tableName == QLatin1String("Encounter")) {
        order = 5;
        title = QStringLiteral("Encounter: ") + itemKey;
    }
    StoreWithNewRecord([this, order, title, tableName, fieldName, itemKey, text] {
        TTable &flag = *tblFlag;
        flag.Append();
        try {
            flag.FieldByName(P::Flag::Priority).SetAsInteger(2);
            flag.FieldByName(P::Flag::Complete).SetAsBoolean(false);
            flag.FieldByName(P::Flag::WorkOrder).SetAsInteger(order);
            flag.FieldByName(P::Flag::Title).SetAsString(title);
            flag.FieldByName(P::Flag::SourceName).SetAsString(FPartnerName);
            flag.FieldByName(P::Flag::Table).SetAsString(tableName);
            flag.FieldByName(P::Flag::Field).SetAsString(fieldName);
            flag.FieldByName(P::Flag::ItemKey).SetAsString(itemKey);
            flag.FieldByName(P::Flag::Type).SetAsString(QStringLiteral("HL7 Import"));
            flag.FieldByName(P::Flag::Description).SetAsString(text);
            flag.FieldByName(P::Flag::UserCode).SetAsString(ImportText::UserCode);
            flag.FieldByName(P::Flag::DateCreated).SetAsDateTime(ServerNow());
            flag.Post();
        } catch (...) {
            CancelQuietly(flag);
            throw;
        }
    });
}
