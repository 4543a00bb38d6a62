/*
 * Builds HL7 message definitions in memory and drives THL7MessageList through QBuffer-backed byte
 * arrays, so engine tests need no files. addMessage registers a definition in a list, addSegment
 * appends element definitions at field, component and subcomponent positions, and addMsh and
 * addAdt compose these into an ADT^A04 layout. load parses bytes into the list against whatever
 * definitions it already holds. segment, value and snapshot then read the parsed data back, and
 * save writes it out again.
 */
#pragma once
// Small definitions shared by the engine tests.

#include "engine/HL7Message.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringList>

namespace fixture {

// Runs a stream routine from one byte array into another.
template <typename Routine>
QByteArray throughStreams(const QByteArray &input, Routine routine)
{
    // QBuffer takes a non-const QByteArray pointer, so the input is copied and the caller's array
    // can stay const.
    QByteArray src = input;
    QBuffer source(&src);
    source.open(QIODevice::ReadOnly);
    QByteArray dst;
    QBuffer target(&dst);
    target.open(QIODevice::WriteOnly);
    routine(source, target);
    return dst;
}

// One element definition: its ID and its field, component and subcomponent numbers. For example,
// PID-5.1.2 is {5, 1, 2}, while entries such as MSH-3 give 0 for both component and subcomponent.
// The type is hdtST unless given.
struct E {
    const char *id;
    int f, c, s;
    ThdtDataType type = hdtST;
};

inline THL7SegmentDef *addSegment(THL7MessageDef *msg, const char *segId, std::initializer_list<E> elements)
{
    THL7SegmentDef *seg = msg->AddSegmentDef(QString::fromLatin1(segId), QString(), true, false);
    for (const E &e : elements) {
        THL7ElementDef *d = seg->AddElement(QString::fromLatin1(e.id), QString(), e.type, 0, hopOptional, false,
                                            0, QString(), QString());
        // AddElement takes no position, so the three numbers are set on the returned definition
        // afterwards.
        d->FieldNumber = e.f;
        d->ComponentNumber = e.c;
        d->SubComponentNumber = e.s;
    }
    return seg;
}

inline THL7MessageDef *addMessage(THL7MessageList &list, const char *type, const char *event)
{
    // The unique_ptr moves into MessageDefList, so the returned raw pointer belongs to the list.
    THL7MessageDef *msg = list.MessageDefList.Add(std::make_unique<THL7MessageDef>());
    msg->SetMessageType(QString::fromLatin1(type));
    msg->SetTriggerEvent(QString::fromLatin1(event));
    return msg;
}

inline void addMsh(THL7MessageDef *msg)
{
    // MSH-9 is declared as two components, 9.1 and 9.2, and MSH-7 is typed hdtDTM.
    addSegment(msg, "MSH",
               {{"MSH-1", 1, 0, 0}, {"MSH-2", 2, 0, 0}, {"MSH-3", 3, 0, 0}, {"MSH-4", 4, 0, 0},
                {"MSH-5", 5, 0, 0}, {"MSH-6", 6, 0, 0}, {"MSH-7", 7, 0, 0, hdtDTM}, {"MSH-8", 8, 0, 0},
                {"MSH-9.1", 9, 1, 0}, {"MSH-9.2", 9, 2, 0}, {"MSH-10", 10, 0, 0}, {"MSH-11", 11, 0, 0},
                {"MSH-12", 12, 0, 0}});
}

// ADT^A04 with MSH, EVN, PID, PV1 in this order.
inline THL7MessageDef *addAdt(THL7MessageList &list)
{
    THL7MessageDef *msg = addMessage(list, "ADT", "A04");
    addMsh(msg);
    addSegment(msg, "EVN", {{"EVN-1", 1, 0, 0}, {"EVN-2", 2, 0, 0, hdtDTM}});
    addSegment(msg, "PID",
               {{"PID-1", 1, 0, 0}, {"PID-2", 2, 0, 0}, {"PID-3", 3, 0, 0}, {"PID-5.1.1", 5, 1, 1},
                {"PID-5.1.2", 5, 1, 2}, {"PID-5.2", 5, 2, 0}, {"PID-5.3", 5, 3, 0}, {"PID-7", 7, 0, 0, hdtDT},
                {"PID-13", 13, 0, 0}});
    addSegment(msg, "PV1", {{"PV1-1", 1, 0, 0}, {"PV1-2", 2, 0, 0}, {"PV1-3.1", 3, 1, 0}, {"PV1-3.2", 3, 2, 0}});
    return msg;
}

inline void load(THL7MessageList &list, const QByteArray &bytes)
{
    // Copied for the same reason as in throughStreams.
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    list.LoadDataFromStream(buf);
}

inline QByteArray save(const THL7MessageList &list)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    list.SaveDataToStream(buf);
    return out;
}

inline THL7SegmentData *segment(const THL7MessageList &list, int i)
{
    // The index counts parsed segments in order: for a message laid out as addAdt declares, index
    // 2 is PID.
    return list.MessageData()->SegmentDataList.Items(i);
}

inline QString value(const THL7MessageList &list, int seg, const char *id, int seq = 1)
{
    THL7ElementData *v = segment(list, seg)->ElementByID(QString::fromLatin1(id), seq);
    return v ? v->AsString() : QStringLiteral("<none>");
}

// Every segment's ID and the first value of each element (repetitions are not
// written back), or its text when it was kept as text only. A segment without
// definition is written with a marker per value: only its ID counts.
inline QStringList snapshot(const THL7MessageList &list)
{
    QStringList out;
    for (const THL7SegmentData *seg : list.MessageData()->SegmentDataList) {
        if (!seg->FMessageDef) {
            out << QStringLiteral("raw:") + seg->RawSegment;
            continue;
        }
        out << seg->SegmentID();
        if (!seg->SegmentDef)
            continue;
        QList<const THL7ElementDef *> seen;
        for (const THL7ElementData *v : seg->ElementDataList) {
            // A null ElementDef is also recorded in seen, so only the first undefined value
            // appears, written as "?".
            if (seen.contains(v->ElementDef))
                continue;
            seen << v->ElementDef;
            out << (v->ElementDef ? v->ElementDef->ElementID : QStringLiteral("?")) + u'=' + v->AsString();
        }
    }
    return out;
}

} // namespace fixture
