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

const QStringList kAccepts{QStringLiteral("AA"), QStringLiteral("CA")};
const QStringList kRefusals{QStringLiteral("AE"), QStringLiteral("AR"), QStringLiteral("CE"), QStringLiteral("CR")};

} // namespace

bool TProcessHL7Messages::IsAcknowledgement(QByteArrayView message)
{
    return RawHeaderField(message, 9).startsWith("ACK");
}

void TProcessHL7Messages::BeginAckReply(const QString &rawHeader)
{
    m_ackReply = TAckReply();
    m_ackReply.Active = true;
    m_ackReply.Delimiters = RawHeaderDelimiters(rawHeader);
    m_ackReply.OwnControlId = RawSegmentValue(rawHeader, m_ackReply.Delimiters, 10).trimmed();
}

// What an acknowledgement from the partner says, read from its segments as
// sent: the partner's definition may describe none of these fields.
void TProcessHL7Messages::ReadAckReply(const QString &rawSegment)
{
    const THL7RawDelimiters &d = m_ackReply.Delimiters;
    auto value = [&](int field, int component = 0, int subcomponent = 0) {
        return RawSegmentValue(rawSegment, d, field, component, subcomponent).trimmed();
    };
    const QStringView id = QStringView(rawSegment).left(rawSegment.indexOf(d.Field));
    if (id == u"MSA" && !m_ackReply.HaveMsa) {
        m_ackReply.HaveMsa = true;
        m_ackReply.Code = value(1, 1).toUpper();
        m_ackReply.ControlId = value(2);
        m_ackReply.Text = value(3);
    } else if (id == u"ERR") {
        // Version 2.3 locates the error in ERR-1 (segment^sequence^field^
        // code&text); some partners put a coded value (code^text) there.
        const bool located = !value(1, 4).isEmpty();
        const QString err1Text = located ? value(1, 4, 2) : value(1, 2);
        const QString err1Code = located ? value(1, 4, 1) : value(1, 1);
        // The readable part first: the user message, the diagnostics, the
        // text of the error code (2.5, then 2.3); then the codes themselves.
        AddErrorText(m_ackReply.ErrText, {value(8), value(7), value(3, 2), err1Text, value(3, 1), err1Code});
    }
}

// An acknowledgement that refuses one of our messages (a bill) is told, and
// its file marked, so the refusal is seen; one that accepts passes quietly;
// one that says neither is told too.
void TProcessHL7Messages::SettleAckReply()
{
    const TAckReply reply = std::exchange(m_ackReply, TAckReply());
    if (!reply.Active || kAccepts.contains(reply.Code))
        return;
    if (!kRefusals.contains(reply.Code)) {
        const QString what = !reply.HaveMsa        ? QStringLiteral("it has no MSA segment")
                             : reply.Code.isEmpty() ? QStringLiteral("its MSA-1 (acknowledgement code) is empty")
                                                    : QStringLiteral("its MSA-1 \"") + reply.Code
                                                          + QStringLiteral("\" is not an acknowledgement code "
                                                                           "(AA, AE, AR, CA, CE or CR)");
        LogLine(ImportText::UnreadableAcknowledgement.arg(reply.OwnControlId, m_fileLabel, what));
        m_fileError = true;
        return;
    }
    const QString why = !reply.Text.isEmpty() ? reply.Text
                        : !reply.ErrText.isEmpty() ? reply.ErrText
                                                   : ImportText::NoReasonGiven;
    LogLine(ImportText::RefusedByPartner.arg(reply.ControlId, reply.Code, why));
    m_fileError = true;
}

bool TProcessHL7Messages::BuildAcknowledgement(QByteArray &text)
{
    // The last message of the file that was imported is answered, whatever
    // came after it.
    if (FNoACK || m_imported.LastControlId().isEmpty())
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
            if (elementDef.ElementID == QLatin1String("MSA-2")) {
                const QString echoed = m_imported.LastControlId();
                element->SetAsString(m_ackUtf8 ? ControlIdAsText(echoed) : echoed);
            }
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
