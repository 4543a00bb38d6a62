// Definition documents: the reader against hand-written bodies, the writer
// producing them byte for byte, damaged and truncated input, files.

#include "engine/HL7Cipher.h"
#include "engine/HL7DefFile.h"
#include "engine/HL7Message.h"
#include "engine_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Enciphers with the definition key. This makes a hand-built plain body look like a saved file.
QByteArray encipher(const QByteArray &plain)
{
    return fixture::throughStreams(plain, [](QIODevice &s, QIODevice &t) { EncryptDefinitionStream(s, t); });
}

// Reverses encipher and returns the plain body. With it, tests can compare saved output byte by
// byte.
QByteArray decipher(const QByteArray &cipher)
{
    return fixture::throughStreams(cipher, [](QIODevice &s, QIODevice &t) { DecryptDefinitionStream(s, t); });
}

// SaveDefToStream writes the enciphered file form. emptyDocument shows this, because its output
// deciphers to kEmptyBody.
QByteArray saved(const THL7MessageList &doc)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    doc.SaveDefToStream(buffer);
    return out;
}

// Works on a copy, because QBuffer needs a modifiable array. LoadDefFromStream deciphers the input
// before it parses.
void load(THL7MessageList &doc, const QByteArray &cipher)
{
    QByteArray data = cipher;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    doc.LoadDefFromStream(buffer);
}

// Loads and returns the error text, or "(no error)".
QString loadError(THL7MessageList &doc, const QByteArray &cipher)
{
    // Only EReadError is caught. Any other exception passes up and fails the test in which it
    // occurs.
    try {
        load(doc, cipher);
    } catch (const EReadError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// The four messages a cut or damaged body may produce. Truncation and damage tests accept any one
// of them.
const QStringList &partErrors()
{
    static const QStringList errors = {
        QStringLiteral("Stream read error"), QStringLiteral("Attempt to read past end of stream"),
        QStringLiteral("Invalid 7 bit integer stream encoding"), QStringLiteral("Invalid string length")};
    return errors;
}

// Header of a document without message definitions; every text empty.
const char *const kEmptyBody = "01000000"
                               "00000000"
                               "00000000000000000000000000000000"
                               "00000000"
                               "00"
                               "00000000";

// A small document, written out by hand.
QByteArray smallBody()
{
    // Each text is a length byte that counts bytes, followed by two bytes per character. For
    // example, "AB" is 04 41 00 42 00. Integers are four bytes, low byte first. The offsets below
    // are counted from these annotations, so changing a field size here moves every later offset.
    return hex(
        // header
        "01000000"                   // object version
        "07000000"                   // DefinitionVersion 7
        "04" "4100" "4200"           // DefinitionName "AB"
        "06" "3200" "2e00" "3500"    // HL7Version "2.5"
        "00"                         // Key
        "02" "6800"                  // FTPHost "h"
        "00" "00" "00" "00" "00" "00" "00" "00" // FTPAccount .. FTPPasswordTest
        "00" "00" "00"               // FTPUploadDirectory, FTPDownloadDirectory, LaunchProgram
        "02" "7000"                  // ProgramParameters "p"
        "03000000"                   // SendAction esaSendFTP
        "06" "7800" "0d00" "0a00"    // LoginScript "x" CR LF
        "01000000"                   // one message definition
        // message definition
        "06" "4100" "4400" "5400"    // "ADT"
        "06" "4100" "3000" "3400"    // "A04"
        "04" "4400" "6500"           // Description "De"
        "02" "7c00" "02" "5e00" "02" "2600" "02" "7e00" "02" "5c00" // | ^ & ~ backslash
        "01000000"                   // one segment definition
        // segment definition
        "06" "5000" "4900" "4400"    // "PID"
        "0e" "5000" "6100" "7400" "6900" "6500" "6e00" "7400" // "Patient"
        "01"                         // Required
        "00"                         // CanRepeat
        "02000000"                   // SegmentRepeat mriEnd
        "01000000"                   // one element definition
        // element definition, in file order
        "08000000" "01000000" "00000000"      // field 8, component 1, subcomponent 0
        "0a" "5000" "4900" "4400" "2d00" "3800" // ElementID "PID-8"
        "06" "5300" "6500" "7800"    // ElementName "Sex"
        "01000000"                   // MaxLength 1
        "09000000"                   // ElementType hdtIS
        "04" "4900" "5300"           // DataType "IS"
        "01000000"                   // Optionality hopOptional
        "01"                         // Repeating
        "03000000"                   // RepeatLimit 3
        "08" "3000" "3000" "3000" "3100"         // CodeTable "0001"
        "0a" "3000" "3000" "3100" "3100" "3100"  // ItemNumber "00111"
        "01000000"                   // FieldCompSubType fcsComponent
        "17000000"                   // DataSource hdsPatient
        "06" "5300" "6500" "7800"    // FieldName "Sex"
        "04000000"                   // DataFunction ffuSex
        "06" "4600" "2c00" "4d00"    // ValidValues "F,M"
    );
}

// The same document, built through the model.
void buildSmall(THL7MessageList &doc)
{
    doc.DefinitionVersion = 7;
    doc.DefinitionName = QStringLiteral("AB");
    doc.HL7Version = QStringLiteral("2.5");
    doc.FTPHost = QStringLiteral("h");
    doc.ProgramParameters = QStringLiteral("p");
    doc.SendAction = esaSendFTP;
    // A single script line is stored as "x" followed by CR LF, as the hand body shows.
    doc.LoginScript = QStringList{QStringLiteral("x")};
    auto message = std::make_unique<THL7MessageDef>();
    message->SetMessageType(QStringLiteral("ADT"));
    message->SetTriggerEvent(QStringLiteral("A04"));
    message->Description = QStringLiteral("De");
    THL7SegmentDef *segment = message->AddSegmentDef(QStringLiteral("PID"), QStringLiteral("Patient"), true, false);
    segment->SegmentRepeat = mriEnd;
    THL7ElementDef *e = segment->AddElement(QStringLiteral("PID-8"), QStringLiteral("Sex"), hdtIS, 1, hopOptional,
                                            true, 3, QStringLiteral("0001"), QStringLiteral("00111"));
    e->FieldNumber = 8;
    e->ComponentNumber = 1;
    e->DataType = QStringLiteral("IS");
    e->FieldCompSubType = fcsComponent;
    e->DataSource = hdsPatient;
    e->FieldName = QStringLiteral("Sex");
    e->DataFunction = ffuSex;
    e->ValidValues = QStringLiteral("F,M");
    doc.MessageDefList.Add(std::move(message));
}

// Offsets into smallBody() of the values the tests below patch.
constexpr int kSendActionOffset = 4 + 4 + 5 + 7 + 1 + 3 + 8 + 3 + 3;
// The header before SendAction sums to 38 bytes. Adding SendAction (4), LoginScript "x" CR LF (1 +
// 6) and the message count (4) puts the message record at 53.
constexpr int kMessageOffset = kSendActionOffset + 4 + 7 + 4;
// "ADT", "A04" and "De" take 7, 7 and 5 bytes, so the field delimiter sits at 72.
constexpr int kFieldDelimiterOffset = kMessageOffset + 7 + 7 + 5;
// The five delimiters are 3 bytes each, plus the 4-byte segment count, which gives 91.
constexpr int kSegmentOffset = kFieldDelimiterOffset + 5 * 3 + 4;
// "PID" is 7 bytes and "Patient" is 15, plus the two boolean bytes, which gives 115.
constexpr int kSegmentRepeatOffset = kSegmentOffset + 7 + 15 + 1 + 1;
// SegmentRepeat and the element count are 4 bytes each, so the element record starts at 123. Its
// first three integers are the field, component and subcomponent numbers.
constexpr int kElementOffset = kSegmentRepeatOffset + 4 + 4;
// The three position integers (12), "PID-8" (11), "Sex" (7) and MaxLength (4) put ElementType at
// 157.
constexpr int kElementTypeOffset = kElementOffset + 12 + 11 + 7 + 4;
constexpr int kOptionalityOffset = kElementTypeOffset + 4 + 5;
// The fields between Optionality and FieldCompSubType take 4 + 1 + 4 + 9 + 11 bytes: Optionality,
// Repeating, RepeatLimit, CodeTable and ItemNumber. That gives 195.
constexpr int kFieldCompSubTypeOffset = kOptionalityOffset + 4 + 1 + 4 + 9 + 11;
constexpr int kDataSourceOffset = kFieldCompSubTypeOffset + 4;
// DataSource at 199, plus 4 for itself and 7 for FieldName "Sex", puts DataFunction at 210.
constexpr int kDataFunctionOffset = kDataSourceOffset + 4 + 7;

// Overwrites four bytes, low byte first. For example, 257 becomes 01 01 00 00.
void putInt(QByteArray &body, int offset, qint32 value)
{
    for (int i = 0; i < 4; ++i)
        body[offset + i] = char((quint32(value) >> (8 * i)) & 0xFF);
}


// Bodies built from the typed values (checked on their own in tst_deffile_values).
QByteArray headerBytes(const QString &loginScript, qint32 messageCount, qint32 sendAction = 0,
                       const QString &name = QString())
{
    // Writes version 1, DefinitionVersion 3, the name and the fifteen other header texts as empty.
    // messageCount is written as given and need not match the records that follow, which the count
    // tests depend on.
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    THL7DefWriter w(b);
    w.WriteInteger(1);
    w.WriteInteger(3);
    w.WriteText(name);
    for (int i = 0; i < 15; ++i)
        w.WriteText(QString());
    w.WriteInteger(sendAction);
    w.WriteText(loginScript);
    w.WriteInteger(messageCount);
    return out;
}

// Writes the type, the trigger, an empty description and then as many delimiter texts as the list
// holds. badDelimiters passes lists with an empty entry or a two-character entry.
QByteArray messageBytes(const QString &type, const QString &trigger, qint32 segmentCount,
                        const QStringList &delimiters = {"|", "^", "&", "~", "\\"})
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    THL7DefWriter w(b);
    w.WriteText(type);
    w.WriteText(trigger);
    w.WriteText(QString());
    for (const QString &d : delimiters)
        w.WriteText(d);
    w.WriteInteger(segmentCount);
    return out;
}

// Writes a segment with an empty name, Required true, CanRepeat false, the given repeat value and
// an element count that need not match what follows.
QByteArray segmentBytes(const QString &id, qint32 elementCount, qint32 repeat = 0)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    THL7DefWriter w(b);
    w.WriteText(id);
    w.WriteText(QString());
    w.WriteBoolean(true);
    w.WriteBoolean(false);
    w.WriteInteger(repeat);
    w.WriteInteger(elementCount);
    return out;
}

// A default element record with only its ID set. It is written plain, not enciphered, so it can be
// joined onto other records.
QByteArray elementBytes(const QString &id)
{
    THL7ElementDef e;
    e.ElementID = id;
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    e.SaveDefToStream(b);
    return out;
}

// A document that sets every stored field to something other than its default.
void buildRich(THL7MessageList &doc)
{
    // Sets values that the small document leaves at their defaults. These include a non-ASCII key
    // character, an empty script line between two others, non-default delimiters, negative
    // RepeatLimit values, a segment with no elements and a message with no trigger event.
    buildSmall(doc);
    doc.Key = QStringLiteral("k\u00e9y");
    doc.FTPAccount = QStringLiteral("acct");
    doc.FTPUserName = QStringLiteral("user");
    doc.FTPPassword = QStringLiteral("pw");
    doc.FTPPort = QStringLiteral("21");
    doc.FTPHostTest = QStringLiteral("ht");
    doc.FTPAccountTest = QStringLiteral("at");
    doc.FTPUserNameTest = QStringLiteral("ut");
    doc.FTPPasswordTest = QStringLiteral("pt");
    doc.FTPUploadDirectory = QStringLiteral("/up");
    doc.FTPDownloadDirectory = QStringLiteral("/down");
    doc.LaunchProgram = QStringLiteral("prog");
    doc.LoginScript = QStringList{QStringLiteral("open"), QString(), QStringLiteral("quit")};
    auto ack = std::make_unique<THL7MessageDef>();
    ack->SetMessageType(QStringLiteral("ACK"));
    ack->FieldDelimiter = QStringLiteral("!");
    ack->ComponentDelimiter = QStringLiteral("#");
    ack->SubComponentDelimiter = QStringLiteral("$");
    ack->FieldRepeatDelimiter = QStringLiteral("%");
    ack->EscapeCharacter = QStringLiteral("?");
    THL7SegmentDef *msh = ack->AddSegmentDef(QStringLiteral("MSH"), QStringLiteral("Header"), true, true);
    for (int f = 1; f <= 12; ++f) {
        // Element f has a name of f copies of U+263A, MaxLength f and RepeatLimit -f. MSH-6
        // therefore reads back with RepeatLimit -6 in recordsContinueOnOneStream.
        THL7ElementDef *e = msh->AddElement(QStringLiteral("MSH-%1").arg(f), QString(f, QChar(0x263A)), hdtDTM,
                                            f, hopNotUsedwithTrigger, false, -f, QString(), QString());
        e->FieldNumber = f;
        e->SubComponentNumber = f % 3;
        e->DataSource = hdsPatientPhone;
        e->DataFunction = ffuAccidentCode;
        e->FieldCompSubType = fcsSubComponent;
    }
    ack->AddSegmentDef(QStringLiteral("msa"), QString(), false, false);
    doc.MessageDefList.Add(std::move(ack));
}

// Flattens every stored field into one string, so that one QCOMPARE shows where two documents
// differ. It also records whether each segment's FMessage points back to its own message.
QString describe(const THL7MessageList &doc)
{
    QStringList out;
    out << QString::number(doc.FObjectVersion) << QString::number(doc.DefinitionVersion) << doc.DefinitionName
        << doc.HL7Version << doc.Key << doc.FTPHost << doc.FTPAccount << doc.FTPUserName << doc.FTPPassword
        << doc.FTPPort << doc.FTPHostTest << doc.FTPAccountTest << doc.FTPUserNameTest << doc.FTPPasswordTest
        << doc.FTPUploadDirectory << doc.FTPDownloadDirectory << doc.LaunchProgram << doc.ProgramParameters
        << QString::number(doc.SendAction) << doc.LoginScript.join(QLatin1String("/"));
    for (const THL7MessageDef *m : doc.MessageDefList) {
        out << QStringLiteral("M:") + m->MessageType() << m->TriggerEvent() << m->Description << m->FieldDelimiter
            << m->ComponentDelimiter << m->SubComponentDelimiter << m->FieldRepeatDelimiter << m->EscapeCharacter;
        for (const THL7SegmentDef *s : m->SegmentDefList) {
            out << QStringLiteral("S:") + s->SegmentID() << s->SegmentName << QString::number(s->Required)
                << QString::number(s->CanRepeat) << QString::number(s->SegmentRepeat)
                << QString::number(s->FMessage == m);
            for (const THL7ElementDef *e : s->ElementDefList)
                out << QStringLiteral("E:%1,%2,%3").arg(e->FieldNumber).arg(e->ComponentNumber).arg(e->SubComponentNumber)
                    << e->ElementID << e->ElementName << QString::number(e->MaxLength) << QString::number(e->ElementType)
                    << e->DataType << QString::number(e->Optionality) << QString::number(e->Repeating)
                    << QString::number(e->RepeatLimit) << e->CodeTable << e->ItemNumber
                    << QString::number(e->FieldCompSubType) << QString::number(e->DataSource) << e->FieldName
                    << QString::number(e->DataFunction) << e->ValidValues;
        }
    }
    return out.join(QLatin1Char('|'));
}

} // namespace

class TestDefFile : public QObject {
    Q_OBJECT

private slots:
    void emptyDocument();
    void readsHandWrittenBody();
    void writesHandWrittenBody();
    void readNormalisations();
    void enumerations_data();
    void enumerations();
    void badDelimiters_data();
    void badDelimiters();
    void positionsBeyondBound_data();
    void positionsBeyondBound();
    void zeroAndNegativeCounts();
    void hugeCountsFailAtOnce_data();
    void hugeCountsFailAtOnce();
    void twoBodiesAppend();
    void failureKeepsWhatWasRead();
    void everyTruncationOfPlainBody();
    void everyTruncationOfEncipheredFile();
    void damagedBytesNeverCrash();
    void emptyAndForeignInput();
    void roundTripKeepsEverything();
    void recordsContinueOnOneStream();
    void files();
};


void TestDefFile::emptyDocument()
{
    THL7MessageList doc;
    const QByteArray cipher = saved(doc);
    // kEmptyBody is 33 bytes: 4 + 4 + 16 one-byte empty texts + 4 + 1 + 4. That gives (33 / 16 +
    // 1) * 16 = 48 cipher bytes.
    QCOMPARE(cipher.size(), 48);
    QCOMPARE(decipher(cipher).toHex(), hex(kEmptyBody).toHex());
    THL7MessageList back;
    load(back, encipher(hex(kEmptyBody)));
    QCOMPARE(back.MessageDefList.Count(), 0);
    QCOMPARE(back.LoginScript, QStringList());
    // The stored version 1 is read back into FObjectVersion.
    QCOMPARE(back.FObjectVersion, 1);
}

void TestDefFile::readsHandWrittenBody()
{
    THL7MessageList doc;
    load(doc, encipher(smallBody()));
    QCOMPARE(doc.DefinitionVersion, 7);
    QCOMPARE(doc.DefinitionName, QStringLiteral("AB"));
    QCOMPARE(doc.HL7Version, QStringLiteral("2.5"));
    QCOMPARE(doc.Key, QString());
    QCOMPARE(doc.FTPHost, QStringLiteral("h"));
    QCOMPARE(doc.LaunchProgram, QString());
    QCOMPARE(doc.ProgramParameters, QStringLiteral("p"));
    QCOMPARE(doc.SendAction, esaSendFTP);
    QCOMPARE(doc.LoginScript, QStringList{QStringLiteral("x")});
    QCOMPARE(doc.MessageDefList.Count(), 1);
    const THL7MessageDef *m = doc.MessageDefList[0];
    QCOMPARE(m->MessageStructure(), QStringLiteral("ADT^A04"));
    QCOMPARE(m->Description, QStringLiteral("De"));
    QCOMPARE(m->EscapeCharacter, QStringLiteral("\\"));
    QCOMPARE(m->SegmentDefList.Count(), 1);
    const THL7SegmentDef *s = m->SegmentDefList[0];
    QCOMPARE(s->SegmentID(), QStringLiteral("PID"));
    QCOMPARE(s->SegmentName, QStringLiteral("Patient"));
    QCOMPARE(s->Required, true);
    QCOMPARE(s->CanRepeat, false);
    QCOMPARE(s->SegmentRepeat, mriEnd);
    QCOMPARE(s->FMessage, m);
    QCOMPARE(s->ElementDefList.Count(), 1);
    const THL7ElementDef *e = s->ElementDefList[0];
    QCOMPARE(e->FieldNumber, 8);
    QCOMPARE(e->ComponentNumber, 1);
    QCOMPARE(e->SubComponentNumber, 0);
    QCOMPARE(e->ElementID, QStringLiteral("PID-8"));
    QCOMPARE(e->ElementName, QStringLiteral("Sex"));
    QCOMPARE(e->MaxLength, 1);
    QCOMPARE(e->ElementType, hdtIS);
    QCOMPARE(e->DataType, QStringLiteral("IS"));
    QCOMPARE(e->Optionality, hopOptional);
    QCOMPARE(e->Repeating, true);
    QCOMPARE(e->RepeatLimit, 3);
    QCOMPARE(e->CodeTable, QStringLiteral("0001"));
    QCOMPARE(e->ItemNumber, QStringLiteral("00111"));
    QCOMPARE(e->FieldCompSubType, fcsComponent);
    QCOMPARE(e->DataSource, hdsPatient);
    QCOMPARE(e->FieldName, QStringLiteral("Sex"));
    QCOMPARE(e->DataFunction, ffuSex);
    QCOMPARE(e->ValidValues, QStringLiteral("F,M"));
}

void TestDefFile::writesHandWrittenBody()
{
    THL7MessageList doc;
    buildSmall(doc);
    doc.FObjectVersion = 9; // the writer always writes version 1
    const QByteArray cipher = saved(doc);
    // The cipher size follows the block framing: whole 16-byte blocks plus one more that holds the
    // count.
    QCOMPARE(cipher.size(), (smallBody().size() / 16 + 1) * 16);
    QCOMPARE(decipher(cipher).toHex(), smallBody().toHex());
    // Element and segment records on their own start where the hand body has them.
    QByteArray element;
    QBuffer b(&element);
    b.open(QIODevice::WriteOnly);
    doc.MessageDefList[0]->SegmentDefList[0]->ElementDefList[0]->SaveDefToStream(b);
    // Written alone, the element record equals the tail of the hand body from offset 123. This
    // confirms that the element is the last record and that its layout is self-contained.
    QCOMPARE(element.toHex(), smallBody().mid(kElementOffset).toHex());
}

void TestDefFile::readNormalisations()
{
    // The script mixes CR, LF and CR LF line breaks. The message type and trigger are lower case,
    // and the segment ID is lower case.
    const QByteArray body = headerBytes(QStringLiteral("a\rb\nc\r\n\r\nd"), 1) + messageBytes("adt", "a04", 1)
        + segmentBytes("pid", 0);
    THL7MessageList doc;
    load(doc, encipher(body));
    // CR LF counts as one break, so "c\r\n\r\nd" gives "c", an empty line and "d".
    QCOMPARE(doc.LoginScript, (QStringList{"a", "b", "c", "", "d"}));
    const THL7MessageDef *m = doc.MessageDefList[0];
    QCOMPARE(m->MessageType(), QStringLiteral("ADT"));
    QCOMPARE(m->TriggerEvent(), QStringLiteral("A04"));
    // Message type and trigger are read in upper case, but the segment ID keeps its case. A lookup
    // with "PID" then finds nothing.
    QCOMPARE(m->SegmentDefList[0]->SegmentID(), QStringLiteral("pid")); // kept as read
    QCOMPARE(m->FindSegmentByID(QStringLiteral("PID")), nullptr);
    QCOMPARE(doc.FindMessageTypeByName(QStringLiteral("ADT")), 0);
}

void TestDefFile::enumerations_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected"); // -1: rejected
    // 257 is 0x101 and is read as 1. Only the low byte of ElementType counts, and the same holds
    // for DataFunction 0x108. A stored -1 has a low byte of 0xFF, which is out of range.
    QTest::newRow("ElementType 257 is 1") << kElementTypeOffset << 257 << "ElementType" << int(hdtST);
    QTest::newRow("ElementType 13") << kElementTypeOffset << 13 << "ElementType" << int(hdtWithdrawn);
    QTest::newRow("ElementType 14") << kElementTypeOffset << 14 << "ElementType" << -1;
    QTest::newRow("ElementType -1") << kElementTypeOffset << -1 << "ElementType" << -1;
    QTest::newRow("Optionality 5") << kOptionalityOffset << 5 << "Optionality" << int(hopNotUsedwithTrigger);
    QTest::newRow("Optionality 6") << kOptionalityOffset << 6 << "Optionality" << -1;
    QTest::newRow("FieldCompSubType 3") << kFieldCompSubTypeOffset << 3 << "FieldCompSubType" << -1;
    QTest::newRow("DataSource 24") << kDataSourceOffset << 24 << "DataSource" << int(hdsPatientPhone);
    QTest::newRow("DataSource 25") << kDataSourceOffset << 25 << "DataSource" << -1;
    QTest::newRow("DataFunction 0x108") << kDataFunctionOffset << 0x108 << "DataFunction" << int(ffuAccidentCode);
    QTest::newRow("DataFunction 9") << kDataFunctionOffset << 9 << "DataFunction" << -1;
    QTest::newRow("SegmentRepeat 3") << kSegmentRepeatOffset << 3 << "SegmentRepeat" << -1;
    // 5 is the highest accepted SendAction, 24 the highest DataSource and 5 the highest
    // Optionality. The next value up is rejected in each case.
    QTest::newRow("SendAction 5") << kSendActionOffset << 5 << "SendAction" << int(esaSaveToFile);
    QTest::newRow("SendAction 6") << kSendActionOffset << 6 << "SendAction" << -1;
}

void TestDefFile::enumerations()
{
    QFETCH(int, offset);
    QFETCH(int, stored);
    QFETCH(QString, field);
    QFETCH(int, expected);
    QByteArray body = smallBody();
    putInt(body, offset, stored);
    THL7MessageList doc;
    const QString error = loadError(doc, encipher(body));
    if (expected < 0) {
        // A rejection names the field and the stored number. Element-level fields also name the
        // element ID, while SendAction and SegmentRepeat belong to the header and the segment.
        QVERIFY2(error.contains(field) && error.contains(QString::number(stored)), qPrintable(error));
        if (field != QLatin1String("SendAction") && field != QLatin1String("SegmentRepeat"))
            QVERIFY2(error.contains(QLatin1String("PID-8")), qPrintable(error));
        // The message being read when the rejection happened is not kept.
        QCOMPARE(doc.MessageDefList.Count(), 0);
        return;
    }
    QCOMPARE(error, QStringLiteral("(no error)"));
    const THL7ElementDef *e = doc.MessageDefList[0]->SegmentDefList[0]->ElementDefList[0];
    // -2 is only a fallback. FieldCompSubType and SegmentRepeat have rejected rows only, so they
    // return earlier.
    const int actual = field == QLatin1String("ElementType")        ? int(e->ElementType)
                       : field == QLatin1String("Optionality")      ? int(e->Optionality)
                       : field == QLatin1String("DataSource")       ? int(e->DataSource)
                       : field == QLatin1String("DataFunction")     ? int(e->DataFunction)
                       : field == QLatin1String("SendAction")       ? int(doc.SendAction)
                                                                    : -2;
    QCOMPARE(actual, expected);
}

void TestDefFile::badDelimiters_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QString>("name");
    const char *names[] = {"field delimiter", "component delimiter", "subcomponent delimiter",
                           "repetition delimiter", "escape character"};
    for (int i = 0; i < 5; ++i) {
        // Five delimiters with two bad forms each give ten rows. Position i selects which
        // delimiter text is replaced.
        QTest::addRow("%s empty", names[i]) << i << QString() << QString::fromLatin1(names[i]);
        QTest::addRow("%s of two", names[i]) << i << QStringLiteral("||") << QString::fromLatin1(names[i]);
    }
}

void TestDefFile::badDelimiters()
{
    QFETCH(int, position);
    QFETCH(QString, delimiter);
    QFETCH(QString, name);
    QStringList delimiters{"|", "^", "&", "~", "\\"};
    delimiters[position] = delimiter;
    const QByteArray body = headerBytes(QString(), 1) + messageBytes("ADT", "A04", 0, delimiters);
    THL7MessageList doc;
    const QString error = loadError(doc, encipher(body));
    // The error must name the delimiter, the message type ADT and the one-character rule.
    QVERIFY2(error.contains(name) && error.contains(QLatin1String("ADT")) && error.contains(QLatin1String("one character")),
             qPrintable(error));
    QCOMPARE(doc.MessageDefList.Count(), 0);
}

void TestDefFile::positionsBeyondBound_data()
{
    QTest::addColumn<int>("which"); // field, component, subcomponent
    QTest::addColumn<qint32>("stored");
    QTest::addColumn<QString>("error"); // empty: accepted
    const char *names[] = {"field", "component", "subcomponent"};
    for (int i = 0; i < 3; ++i) {
        // 999 is the highest accepted position. 1000 is rejected with the full message quoted
        // here, and larger values are matched only in part.
        QTest::addRow("%s 999", names[i]) << i << 999 << QString();
        QTest::addRow("%s 1000", names[i]) << i << 1000
                                           << QStringLiteral("Element PID-8: %1 number 1000 is above 999").arg(QLatin1String(names[i]));
        QTest::addRow("%s 50000000", names[i]) << i << 50000000 << QStringLiteral("%1 number 50000000").arg(QLatin1String(names[i]));
        QTest::addRow("%s largest", names[i]) << i << std::numeric_limits<qint32>::max() << QStringLiteral("PID-8");
    }
}

void TestDefFile::positionsBeyondBound()
{
    // The writer puts one delimiter per position: a number no segment reaches
    // would make megabytes of delimiters out of one value.
    QFETCH(int, which);
    QFETCH(qint32, stored);
    QFETCH(QString, error);
    QByteArray body = smallBody();
    // The field, component and subcomponent numbers are the first three integers of the element
    // record, at 123, 127 and 131.
    putInt(body, kElementOffset + 4 * which, stored);
    THL7MessageList doc;
    const QString actual = loadError(doc, encipher(body));
    if (error.isEmpty()) {
        QCOMPARE(actual, QStringLiteral("(no error)"));
        return;
    }
    QVERIFY2(actual.contains(error), qPrintable(actual));
    QCOMPARE(doc.MessageDefList.Count(), 0);
}

void TestDefFile::zeroAndNegativeCounts()
{
    THL7MessageList doc;
    // A negative message count reads as none, and the trailing bytes are never parsed. The
    // document is reused, and each load appends to its message list.
    load(doc, encipher(headerBytes(QString(), -5) + QByteArray("ignored")));
    QCOMPARE(doc.MessageDefList.Count(), 0);
    // A segment count of -1 gives no segments, and the three 'x' bytes after the message are left
    // unread. This load adds message 0.
    load(doc, encipher(headerBytes(QString(), 1) + messageBytes("ADT", "A04", -1) + QByteArray(3, 'x')));
    QCOMPARE(doc.MessageDefList.Count(), 1);
    QCOMPARE(doc.MessageDefList[0]->SegmentDefList.Count(), 0);
    // This adds message 1, with one segment that has zero elements.
    load(doc, encipher(headerBytes(QString(), 1) + messageBytes("ACK", "", 1) + segmentBytes("MSA", 0)));
    QCOMPARE(doc.MessageDefList[1]->SegmentDefList[0]->ElementDefList.Count(), 0);
}

void TestDefFile::hugeCountsFailAtOnce_data()
{
    QTest::addColumn<QByteArray>("body");
    // Each body announces far more records than it holds. Loading must end with the plain read
    // error, and no partial message may be kept.
    QTest::newRow("messages") << headerBytes(QString(), 0x7FFFFFFF) + messageBytes("ADT", "A04", 0);
    QTest::newRow("segments") << headerBytes(QString(), 1) + messageBytes("ADT", "A04", 0x40000000)
                                     + segmentBytes("PID", 0);
    QTest::newRow("elements") << headerBytes(QString(), 1) + messageBytes("ADT", "A04", 1)
                                     + segmentBytes("PID", 1000) + elementBytes("PID-1") + elementBytes("PID-2");
}

void TestDefFile::hugeCountsFailAtOnce()
{
    QFETCH(QByteArray, body);
    THL7MessageList doc;
    QCOMPARE(loadError(doc, encipher(body)), QStringLiteral("Stream read error"));
    QCOMPARE(doc.MessageDefList.Count(), 0);
}

void TestDefFile::twoBodiesAppend()
{
    THL7MessageList doc;
    load(doc, encipher(smallBody()));
    // A second load overwrites the header fields with the new name and appends its two messages
    // after the existing one, which gives three.
    load(doc, encipher(headerBytes(QString(), 2, 0, "second") + messageBytes("ACK", "", 0)
                       + messageBytes("ADT", "A04", 0)));
    QCOMPARE(doc.DefinitionName, QStringLiteral("second"));
    QCOMPARE(doc.MessageDefList.Count(), 3);
    QCOMPARE(doc.MessageDefList[0]->SegmentDefList.Count(), 1);
    QCOMPARE(doc.MessageDefList[1]->MessageType(), QStringLiteral("ACK"));
    // With ADT at index 0 and again at index 2, the lookup returns the first, at index 0.
    QCOMPARE(doc.FindMessageTypeByName(QStringLiteral("ADT")), 0);
}

void TestDefFile::failureKeepsWhatWasRead()
{
    THL7MessageList rich;
    buildRich(rich);
    const QByteArray plain = decipher(saved(rich));
    THL7MessageList doc;
    // Cutting the last three bytes breaks the final ACK message. The header and the ADT message
    // read before it survive.
    const QString error = loadError(doc, encipher(plain.left(plain.size() - 3)));
    QVERIFY2(partErrors().contains(error), qPrintable(error));
    QCOMPARE(doc.DefinitionName, QStringLiteral("AB"));
    QCOMPARE(doc.FTPDownloadDirectory, QStringLiteral("/down"));
    QCOMPARE(doc.MessageDefList.Count(), 1); // the ACK being read is left out
    QCOMPARE(doc.MessageDefList[0]->MessageType(), QStringLiteral("ADT"));
}

void TestDefFile::everyTruncationOfPlainBody()
{
    THL7MessageList rich;
    buildRich(rich);
    const QByteArray plain = decipher(saved(rich));
    // The rich body is over 700 bytes, so every record kind and every field boundary is cut
    // somewhere in the loop below.
    QVERIFY(plain.size() > 700);
    for (int n = 0; n < plain.size(); ++n) {
        THL7MessageList doc;
        // Each prefix, including the empty one, is enciphered again, so the block framing is valid
        // and only the parser sees the cut.
        const QString error = loadError(doc, encipher(plain.left(n)));
        if (!partErrors().contains(error))
            QFAIL(qPrintable(QStringLiteral("%1 bytes: %2").arg(n).arg(error)));
    }
}

void TestDefFile::everyTruncationOfEncipheredFile()
{
    THL7MessageList rich;
    buildRich(rich);
    const QByteArray cipher = saved(rich);
    for (int n = 0; n < cipher.size(); ++n) {
        THL7MessageList doc;
        // Here the cipher itself is cut, so short or partial blocks reach the decipher step. Its
        // failures must still come out as one of the same four messages.
        const QString error = loadError(doc, cipher.left(n));
        if (!partErrors().contains(error))
            QFAIL(qPrintable(QStringLiteral("%1 bytes: %2").arg(n).arg(error)));
    }
    THL7MessageList whole;
    load(whole, cipher);
    // The uncut file is loaded as well, to show that the loop's inputs were real prefixes of a
    // readable file.
    QCOMPARE(describe(whole), describe(rich));
}

// Damage anywhere must end in a read error or a document, never a crash.
void TestDefFile::damagedBytesNeverCrash()
{
    THL7MessageList rich;
    buildRich(rich);
    const QByteArray cipher = saved(rich);
    const QByteArray plain = decipher(cipher);
    int failures = 0;
    for (int i = 0; i < plain.size(); ++i) {
        for (const char mask : {char(0x01), char(0x80), char(0xFF)}) {
            QByteArray damaged = plain;
            // Each plain byte is flipped with three masks and enciphered again, so only the parsed
            // content is damaged.
            damaged[i] = char(damaged[i] ^ mask);
            THL7MessageList doc;
            try {
                load(doc, encipher(damaged));
            } catch (const EReadError &) {
                ++failures;
            }
        }
    }
    for (int i = 0; i < cipher.size(); i += 7) {
        QByteArray damaged = cipher;
        // Flipping one cipher byte garbles the whole 16-byte block under ECB. Every seventh byte
        // is flipped.
        damaged[i] = char(damaged[i] ^ 0x40);
        THL7MessageList doc;
        try {
            load(doc, damaged);
        } catch (const EReadError &) {
            ++failures;
        }
    }
    // This shows that the damage was detected in at least some cases, not that every damaged input
    // fails.
    QVERIFY(failures > 0);
}

void TestDefFile::emptyAndForeignInput()
{
    THL7MessageList doc;
    QCOMPARE(loadError(doc, QByteArray()), QStringLiteral("Stream read error"));
    // The cipher layer rejects input shorter than one block, but the loader reports it as "Stream
    // read error".
    QCOMPARE(loadError(doc, QByteArray(15, 'x')), QStringLiteral("Stream read error"));

    // Enciphered under another key: noise that the reader refuses.
    QByteArray src = smallBody();
    QBuffer source(&src);
    source.open(QIODevice::ReadOnly);
    QByteArray foreign;
    QBuffer target(&foreign);
    target.open(QIODevice::WriteOnly);
    // The bytes are framed like a real file but enciphered under a different key, so they decipher
    // to noise.
    EcbCipherStream(source, target, KeyDigest("some other pass phrase"), true);
    THL7MessageList other;
    QVERIFY_THROWS_EXCEPTION(EReadError, load(other, foreign));
}

void TestDefFile::roundTripKeepsEverything()
{
    THL7MessageList rich;
    buildRich(rich);
    // RepeatSegments is not written to the file, so it reads back as mriNone.
    rich.MessageDefList[0]->RepeatSegments = mriStart; // not kept in the file
    const QByteArray first = saved(rich);
    THL7MessageList back;
    load(back, first);
    QCOMPARE(describe(back), describe(rich));
    QCOMPARE(back.MessageDefList[0]->RepeatSegments, mriNone);
    // Saving the reloaded document gives identical bytes. The writer is therefore deterministic,
    // and all stored fields survived.
    QCOMPARE(saved(back), first);
}

void TestDefFile::recordsContinueOnOneStream()
{
    THL7MessageList rich;
    buildRich(rich);
    const THL7SegmentDef *msh = rich.MessageDefList[1]->SegmentDefList[0];
    QByteArray data;
    QBuffer buffer(&data);
    // A segment, one element and a message are written back to back, with no framing between them.
    // Each reader must stop exactly at the end of its own record.
    buffer.open(QIODevice::ReadWrite);
    msh->SaveDefToStream(buffer);
    msh->ElementDefList[5]->SaveDefToStream(buffer);
    rich.MessageDefList[0]->SaveDefToStream(buffer);
    buffer.seek(0);

    THL7MessageDef owner;
    THL7SegmentDef segment(&owner);
    segment.AddElement(QStringLiteral("old"), QString(), hdtST, 0, hopRequired, false, 0, QString(), QString());
    // The segment already holds an "old" element. Loading replaces it with the twelve stored
    // elements rather than adding to them.
    segment.LoadDefFromStream(buffer); // replaces the old elements
    QCOMPARE(segment.ElementDefList.Count(), 12);
    QCOMPARE(segment.ElementDefList[11]->ElementID, QStringLiteral("MSH-12"));
    THL7ElementDef element;
    element.LoadDefFromStream(buffer);
    QCOMPARE(element.ElementID, QStringLiteral("MSH-6"));
    QCOMPARE(element.RepeatLimit, -6);
    THL7MessageDef message;
    message.LoadDefFromStream(buffer);
    QCOMPARE(message.MessageStructure(), QStringLiteral("ADT^A04"));
    // Loading a message sets each segment's FMessage to the message that read it.
    QCOMPARE(message.SegmentDefList[0]->FMessage, &message);
    // All three records consumed their bytes exactly, with none left over.
    QVERIFY(buffer.atEnd());
}

void TestDefFile::files()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("partner.hl7"));
    {
        QFile old(name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old file is larger than the new one. The size check below shows that none of its
        // bytes remain.
        old.write(QByteArray(5000, 'z')); // replaced, not overwritten in place
    }
    THL7MessageList rich;
    buildRich(rich);
    rich.SaveDefToFile(name);
    // The file holds exactly the enciphered form that saved() produces.
    QCOMPARE(QFileInfo(name).size(), saved(rich).size());
    THL7MessageList back;
    back.LoadDefFromFile(name);
    QCOMPARE(describe(back), describe(rich));

    THL7MessageList missing;
    try {
        missing.LoadDefFromFile(dir.filePath(QStringLiteral("none.hl7")));
        QFAIL("missing file loaded");
    } catch (const EFOpenError &e) {
        // A missing file raises EFOpenError, not EReadError, and its message starts with the fixed
        // prefix.
        QVERIFY2(e.message().startsWith(QLatin1String("Cannot open file \"")), qPrintable(e.message()));
    }
    // A path in a directory that does not exist raises EFCreateError when saving.
    QVERIFY_THROWS_EXCEPTION(EFCreateError, rich.SaveDefToFile(dir.filePath(QStringLiteral("no/such/dir.hl7"))));
}

QTEST_GUILESS_MAIN(TestDefFile)
#include "tst_deffile.moc"
