#pragma once
// Generated DFT^P03 messages (detailed financial transactions) with the
// definition that matches them, for the engine benchmark and the round-trip test.

#include <QByteArray>
#include <QList>

class THL7MessageList;

namespace dftcorpus {

// Adds a DFT^P03 message definition with the segments MSH, EVN, PID, PV1,
// GT1, IN1, DG1, PR1 and FT1 to the document.
void AddDftDefinition(THL7MessageList &list);
// That definition alone, as the bytes of a stored definition file.
QByteArray DftDefinitionBytes();

struct Message {
    QByteArray text;     // as a partner sends it (CR-ended segments)
    QByteArray expected; // as the writer gives it back after parsing
};

// One message with one to four FT1 segments, escapes, repeated fields and
// padding that the writer drops; the same seed and index give the same bytes.
Message MakeMessage(quint32 seed, int index);

// count messages from MakeMessage(seed, 0 .. count - 1).
QList<Message> MakeCorpus(int count, quint32 seed = 20230509u);

} // namespace dftcorpus
