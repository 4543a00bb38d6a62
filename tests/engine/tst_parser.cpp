// Message text: segment reading and matching, the tokenizer, and the segment writer.
#include "engine/HL7Message.h"
#include "engine_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;

namespace {

const QByteArray AdtText = "MSH|^~\\&|A|B|C|D|20230509||ADT^A04|1|P|2.5\r"
                           "EVN|A04\r"
                           "PID|1||123\r"
                           "PV1|1|O\r";

// A pipe or socket that hands out its data in chunks and reports its end,
// or fails at failAt: for good, or once and then reports its end.
class Pipe : public QIODevice {
public:
    // The constructor opens the device at once, so a test can hand it straight to the loader. A
    // chunk caps how many bytes one read delivers, and a failAt of -1 means the read never fails.
    // When buffered is false the device is opened Unbuffered, so every read reaches readData
    // directly. When it is true, QIODevice's own buffer sits in front of readData, so both read
    // paths are covered.
    Pipe(QByteArray data, qint64 chunk, qint64 failAt = -1, bool failOnce = false, bool buffered = false)
        : m_data(std::move(data)), m_chunk(chunk), m_failAt(failAt), m_failOnce(failOnce)
    {
        open(buffered ? QIODevice::ReadOnly : QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // Because the device reports itself as sequential, the reader cannot seek or rely on size().
    // It has to keep reading until readData returns 0 for the end or -1 for an error.
    bool isSequential() const override { return true; }

protected:
    // Bytes before failAt come out in pieces of at most m_chunk. For example, with chunk 7 and
    // failAt 40, the reads return 7, 7, 7, 7, 7 and then 5 bytes, and the next read returns -1.
    // After that, failOnce makes every later call return 0, like a normal end. Without failOnce,
    // every later call returns -1 again.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_failAt >= 0 && m_pos >= m_failAt) {
            if (m_failed && m_failOnce)
                return 0;
            // The flag records that -1 has been reported once. Only after that does failOnce
            // switch the answers to 0.
            m_failed = true;
            return -1;
        }
        // When a failure point is set, no byte at or beyond it is ever delivered, even if m_data
        // is longer.
        const qint64 end = m_failAt >= 0 ? m_failAt : m_data.size();
        // When m_pos has reached end, n is 0, which tells a sequential reader that the data has
        // ended.
        const qint64 n = qMin(qMin(maxSize, m_chunk), end - m_pos);
        memcpy(data, m_data.constData() + m_pos, static_cast<size_t>(n));
        m_pos += n;
        return n;
    }
    // The device is read-only, so every write is refused.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_chunk;
    qint64 m_failAt;
    bool m_failOnce;
    bool m_failed = false;
    qint64 m_pos = 0;
};

// A random-access device whose medium fails after the first read.
class FailingDevice : public QIODevice {
public:
    // Unbuffered makes each read() call readData. The second read therefore meets the failure
    // instead of being served from a buffer filled by the first.
    explicit FailingDevice(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    // size() claims twice the bytes that readData ever delivers. A reader that takes size() at its
    // word cannot finish with the first read alone.
    qint64 size() const override { return 2 * m_data.size(); }

protected:
    // The first call returns up to all the data, and every later call returns -1. No 0 for end of
    // data ever comes between them.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_failed)
            return -1;
        m_failed = true;
        const qint64 n = qMin<qint64>(maxSize, m_data.size());
        memcpy(data, m_data.constData(), static_cast<size_t>(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    bool m_failed = false;
};

// This helper gives one string per stored segment, in order. Each string is the segment ID, with
// '*' appended when the segment has no SegmentDef. A single list comparison therefore checks both
// the order of the segments and which of them matched a definition. For example, a PID that came
// too late shows as "PID*", and a raw segment with an empty ID shows as "*".
QStringList ids(const THL7MessageList &list)
{
    QStringList r;
    for (const THL7SegmentData *s : list.MessageData()->SegmentDataList)
        r << s->SegmentID() + (s->SegmentDef ? QString() : QStringLiteral("*"));
    return r;
}

} // namespace

// Each slot builds its own THL7MessageList and adds definitions through the fixture helpers
// (addAdt, addMessage, addSegment, addMsh). It then reads bytes and checks the result through the
// fixture's value, segment and save helpers. No state is shared between slots.
class TestParser : public QObject {
    Q_OBJECT
private slots:
    // MSH-1 is the field delimiter itself and MSH-2 holds the encoding characters, so MSH-3 is the
    // text after the second '|'. Saving must give back AdtText byte for byte.
    void adtMessage()
    {
        THL7MessageList list;
        addAdt(list);
        load(list, AdtText);
        QCOMPARE(ids(list), QStringList({"MSH", "EVN", "PID", "PV1"}));
        // After the load, the cursor points at the definition that MSH-9 matched.
        QCOMPARE(list.FMessageDefCursor, list.MessageDefList[0]);
        QCOMPARE(list.FSegmentCount, 3);
        QCOMPARE(value(list, 0, "MSH-1"), QStringLiteral("|"));
        QCOMPARE(value(list, 0, "MSH-2"), QStringLiteral("^~\\&"));
        QCOMPARE(value(list, 0, "MSH-3"), QStringLiteral("A"));
        QCOMPARE(value(list, 0, "MSH-7"), QStringLiteral("20230509"));
        // MSH-8 sits between two adjacent '|' and reads as a null QString.
        QCOMPARE(value(list, 0, "MSH-8"), QString());
        QCOMPARE(value(list, 0, "MSH-9.1"), QStringLiteral("ADT"));
        QCOMPARE(value(list, 0, "MSH-9.2"), QStringLiteral("A04"));
        QCOMPARE(value(list, 0, "MSH-12"), QStringLiteral("2.5"));
        QCOMPARE(value(list, 1, "EVN-1"), QStringLiteral("A04"));
        QCOMPARE(value(list, 2, "PID-1"), QStringLiteral("1"));
        QCOMPARE(value(list, 2, "PID-2"), QString());
        QCOMPARE(value(list, 2, "PID-3"), QStringLiteral("123"));
        QCOMPARE(value(list, 3, "PV1-2"), QStringLiteral("O"));
        // RawSegment keeps the line as read, without its CR.
        QCOMPARE(segment(list, 2)->RawSegment, QStringLiteral("PID|1||123"));
        // The yyyymmdd text of MSH-7 is turned into the same date value that EncodeDate builds.
        QCOMPARE(segment(list, 0)->ElementByID(QStringLiteral("MSH-7"))->AsDate(), EncodeDate(2023, 5, 9));
        QCOMPARE(save(list), AdtText);
    }

    // Three definitions take part: ADT^A04 from addAdt, ACK^A04, and ORU with an empty event. Each
    // row gives an MSH line and the type of the definition expected to match, with an empty string
    // for no match. Matching on MSH-9 is exact: the "lower case", "other event" and "longer type"
    // rows all fail.
    void messageStructure_data()
    {
        QTest::addColumn<QByteArray>("msh");
        QTest::addColumn<QString>("matched"); // type of the matched definition, empty for none
        QTest::newRow("type and event") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ADT^A04|1|P") << "ADT";
        QTest::newRow("with structure") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ADT^A04^ADT_A01|1") << "ADT";
        QTest::newRow("second definition") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ACK^A04|1") << "ACK";
        // ACK's definition needs the event A04, so the type ACK alone finds nothing.
        QTest::newRow("type alone") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ACK|1|P|2.5") << "";
        // A definition without trigger event takes MSH-9 holding its type alone.
        QTest::newRow("type alone, no event defined") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ORU|1|P|2.5") << "ORU";
        // A '^' followed by nothing counts the same as no event at all.
        QTest::newRow("type and empty event") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ORU^|1") << "ORU";
        QTest::newRow("type alone at the end") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ORU") << "ORU";
        QTest::newRow("longer type") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ORUX|1") << "";
        // A definition with an empty event does not take a message that names an event.
        QTest::newRow("type and an event") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ORU^R01|1") << "";
        QTest::newRow("lower case") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||adt^a04|1") << "";
        QTest::newRow("other event") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ADT^A01|1") << "";
        QTest::newRow("at the end") << QByteArray("MSH|^~\\&|A|B|C|D|20230509||ADT^A04") << "ADT";
        // With fewer than eight delimiters the count wraps to the start.
        QTest::newRow("wraps onto MSH-3") << QByteArray("MSH|^~\\&|ADT^A04") << "ADT";
        // Only the fields before ADT^A04 differ from the "wraps onto MSH-3" row, and this time no
        // definition matches.
        QTest::newRow("wraps to nothing") << QByteArray("MSH|^~\\&|A|ADT^A04") << "";
        // A header that is too short to name its delimiters matches nothing.
        QTest::newRow("no field delimiter") << QByteArray("MSH") << "";
        QTest::newRow("only a delimiter") << QByteArray("MSH|") << "";
        // The text's own fourth character counts the fields.
        QTest::newRow("own delimiter") << QByteArray("MSH#^~\\&#A#B#C#D#20230509##ADT^A04#1") << "ADT";
    }
    // Every row reads its MSH line followed by a PID line, and two segments must be stored whether
    // or not a definition matched.
    void messageStructure()
    {
        QFETCH(QByteArray, msh);
        QFETCH(QString, matched);
        THL7MessageList list;
        addAdt(list);
        THL7MessageDef *ack = addMessage(list, "ACK", "A04");
        addMsh(ack);
        addSegment(ack, "MSA", {{"MSA-1", 1, 0, 0}});
        addMsh(addMessage(list, "ORU", ""));
        load(list, msh + "\rPID|1\r");
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 2);
        // With no match, the cursor stays null and each segment keeps only RawSegment. It has an
        // empty ID, no message definition and no elements.
        if (matched.isEmpty()) {
            QVERIFY(list.FMessageDefCursor == nullptr);
            // Without a message definition the text is kept raw only.
            for (const THL7SegmentData *s : list.MessageData()->SegmentDataList) {
                QVERIFY(s->SegmentID().isEmpty());
                QVERIFY(s->FMessageDef == nullptr);
                QCOMPARE(s->ElementDataList.Count(), 0);
            }
            // Bytes become characters one to one here, so fromLatin1 rebuilds the expected text.
            QCOMPARE(segment(list, 0)->RawSegment, QString::fromLatin1(msh));
            QCOMPARE(segment(list, 1)->RawSegment, QStringLiteral("PID|1"));
        } else {
            QVERIFY(list.FMessageDefCursor != nullptr);
            QCOMPARE(list.FMessageDefCursor->MessageType(), matched);
            QVERIFY(segment(list, 0)->SegmentDef != nullptr);
        }
    }

    void segmentOrder()
    {
        THL7MessageList list;
        addAdt(list);
        load(list, "MSH|^~\\&|A|B|C|D|20230509||ADT^A04|1\rPV1|1|O\rPID|1||123\rPV1|2\rPV1|3\r");
        // Matching only moves forward; a segment that repeats matches again.
        QCOMPARE(ids(list), QStringList({"MSH", "PV1", "PID*", "PV1", "PV1"}));
        // This PID segment came after PV1. It still carries the matched message definition in
        // FMessageDef, but it has no SegmentDef.
        const THL7SegmentData *late = segment(list, 2);
        QCOMPARE(late->FMessageDef, list.MessageDefList[0]);
        // Without definition the values end at the first empty token.
        QCOMPARE(late->ElementDataList.Count(), 1);
        // The tokens of "PID|1||123" are "1", an empty token and "123". Only "1" is kept, and it
        // has no ElementDef.
        QCOMPARE(late->ElementDataList[0]->AsString(), QStringLiteral("1"));
        QVERIFY(late->ElementDataList[0]->ElementDef == nullptr);
        // The third PV1 matched the PV1 definition again, and its PV1-1 holds "3".
        QCOMPARE(value(list, 4, "PV1-1"), QStringLiteral("3"));

        // A new MSH starts matching from the top again.
        THL7MessageList two;
        addAdt(two);
        // The text holds two messages. Both MSH lines match, and each following PID and PV1
        // matches again.
        load(two, "MSH|^~\\&|A|B|C|D|1||ADT^A04|1\rPID|1\rPV1|1\rMSH|^~\\&|A|B|C|D|1||ADT^A04|2\rPID|2\rPV1|2\r");
        QCOMPARE(ids(two), QStringList({"MSH", "PID", "PV1", "MSH", "PID", "PV1"}));
        // Segment 3 is the second MSH. Its MSH-10 is "2", which shows it was parsed on its own.
        QCOMPARE(value(two, 3, "MSH-10"), QStringLiteral("2"));
    }

    // Bytes are characters one to one unless the file declares UTF-8 by a
    // byte-order mark or MSH-18; bytes of a UTF-8 message that are not UTF-8
    // are refused, naming where they are.
    void declaredUtf8_data()
    {
        // This column holds the whole file as bytes.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name"); // PID-5.1.1
        // This column holds the exact message of the expected EConvertError, or an empty string
        // when the load should succeed.
        QTest::addColumn<QString>("error");
        const QByteArray msh = "MSH|^~\\&|A|B|C|D|20230509||ADT^A04|1|P|2.5";
        // Six '|' after MSH-12 end fields 12 to 17, so whatever is appended next is MSH-18.
        const QByteArray charset = "||||||";
        // Every row that succeeds uses this PID line. Its PID-5.1.1 reads as jose when UTF-8 is
        // declared and as latin when it is not.
        const QByteArray pid = "\rPID|1||123||Jos\xC3\xA9^Ana\r";
        const QString jose = QStringLiteral("José");
        // These are the same bytes taken one per character.
        const QString latin = QString::fromLatin1("Jos\xC3\xA9");
        QTest::newRow("mark") << "\xEF\xBB\xBF" + msh + pid << jose << "";
        // The mark is still found after leading line ends and a blank.
        QTest::newRow("blanks and mark") << "\r\n \xEF\xBB\xBF" + msh + pid << jose << "";
        QTest::newRow("MSH-18") << msh + charset + "UNICODE UTF-8" + pid << jose << "";
        // A blank-padded, lower-case utf-8 also counts as a declaration. A later repetition naming
        // another set does not undo it.
        QTest::newRow("MSH-18, blanks and repetitions") << msh + charset + " utf-8 ~8859/1" + pid << jose << "";
        // Every '|' is replaced by '#', so MSH-18 is found through the delimiter the text itself
        // declares.
        QTest::newRow("MSH-18 own delimiters") << QByteArray(msh).replace('|', '#') + "######UNICODE UTF-8" + pid << jose << "";
        QTest::newRow("nothing declared") << msh + pid << latin << "";
        QTest::newRow("other character set") << msh + charset + "8859/1" + pid << latin << "";
        // Only MSH-18 is looked at. Field 18 of any other segment does not declare anything.
        QTest::newRow("a later segment's field 18 is not MSH-18")
            << msh + "\rZZZ|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|UNICODE UTF-8" + pid << latin << "";
        // The error names the element ID of the definition that holds the refused bytes.
        QTest::newRow("not UTF-8 in an element") << msh + charset + "UNICODE UTF-8\rPID|1||123||Jos\xE9^Ana\r" << QString()
                                                << "PID-5.1.1 holds bytes that are not UTF-8";
        // Byte sequences that do not follow UTF-8's rules are refused, not just single stray
        // bytes.
        QTest::newRow("overlong form") << msh + charset + "UNICODE UTF-8\rPID|1||123||Jos\xC0\xAF^Ana\r" << QString()
                                      << "PID-5.1.1 holds bytes that are not UTF-8";
        QTest::newRow("encoded surrogate") << msh + charset + "UNICODE UTF-8\rPID|1||123||Jos\xED\xA0\x80^Ana\r" << QString()
                                          << "PID-5.1.1 holds bytes that are not UTF-8";
        QTest::newRow("beyond U+10FFFF") << msh + charset + "UNICODE UTF-8\rPID|1||123||Jos\xF4\x90\x80\x80^Ana\r" << QString()
                                        << "PID-5.1.1 holds bytes that are not UTF-8";
        // A four-byte sequence yields one character beyond 16 bits, which a QString stores as two
        // code units.
        QTest::newRow("four-byte character") << msh + charset + "UNICODE UTF-8\rPID|1||123||Jos\xF0\x9F\x98\x80^Ana\r"
                                            << QStringLiteral("Jos\U0001F600") << "";
        // Each element is checked after the text is split at delimiters. A lead byte directly
        // before '|' therefore fails in PID-3.
        QTest::newRow("cut character before a delimiter") << "\xEF\xBB\xBF" + msh + "\rPID|1||12\xC3|x\r" << QString()
                                                         << "PID-3 holds bytes that are not UTF-8";
        // A segment without a definition has no element IDs, so the message names the segment
        // instead.
        QTest::newRow("not UTF-8 in a segment without definition")
            << "\xEF\xBB\xBF" + msh + "\rZZZ|a\xFF\r" << QString() << "The ZZZ segment holds bytes that are not UTF-8";
    }
    // In the error rows the exact exception text is compared. In the rows that succeed, the last
    // stored segment must be the PID whose name is checked.
    void declaredUtf8()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        QFETCH(QString, error);
        THL7MessageList list;
        addAdt(list);
        if (!error.isEmpty()) {
            try {
                load(list, text);
                // This line is reached only when load did not throw.
                QFAIL("no error");
            } catch (const EConvertError &e) {
                QCOMPARE(QString::fromUtf8(e.what()), error);
            }
            return;
        }
        load(list, text);
        // Storage().back() gives the last segment. That is the PID in every row that succeeds,
        // including the row where a ZZZ segment comes before it.
        const THL7SegmentData *pid = list.MessageData()->SegmentDataList.Storage().back().get();
        QCOMPARE(pid->SegmentID(), QStringLiteral("PID"));
        QCOMPARE(pid->ElementByID(QStringLiteral("PID-5.1.1"))->AsString(), name);
        // PID-5.2 checks that reading goes on correctly after the decoded component.
        QCOMPARE(pid->ElementByID(QStringLiteral("PID-5.2"))->AsString(), QStringLiteral("Ana"));
    }

    // CR, LF, CR LF and blank lines all separate segments. A last segment without any line end is
    // still read.
    void lineEnds_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("CR") << AdtText;
        QTest::newRow("LF") << QByteArray(AdtText).replace('\r', '\n');
        QTest::newRow("CR LF") << QByteArray(AdtText).replace("\r", "\r\n");
        // This row adds a leading CR LF and turns each CR into CR CR LF LF.
        QTest::newRow("blank lines") << QByteArray("\r\n") + QByteArray(AdtText).replace("\r", "\r\r\n\n");
        QTest::newRow("no final CR") << AdtText.chopped(1);
        QTest::newRow("no final CR LF") << QByteArray(AdtText).replace("\r", "\r\n").chopped(2);
    }
    void lineEnds()
    {
        QFETCH(QByteArray, text);
        THL7MessageList list;
        addAdt(list);
        load(list, text);
        QCOMPARE(ids(list), QStringList({"MSH", "EVN", "PID", "PV1"}));
        QCOMPARE(value(list, 3, "PV1-2"), QStringLiteral("O"));
        // However the lines ended in the input, saving writes a CR after each segment, the last
        // one included.
        QCOMPARE(save(list), AdtText);
    }

    void repetitions()
    {
        THL7MessageList list;
        addAdt(list);
        // PID-13 holds X~Y~Z and is followed by an empty field. PV1-3 holds A^B~C^D~~E, which
        // includes an empty repetition.
        load(list, "MSH|^~\\&|A|B|C|D|1||ADT^A04|1\rPID|1||123||||||||||X~Y~Z|\rPV1|1|O|A^B~C^D~~E\r");
        const THL7SegmentData *pid = segment(list, 1);
        // The last argument picks the repetition, counted from 1.
        for (int k = 1; k <= 3; ++k)
            QCOMPARE(value(list, 1, "PID-13", k), QString(QChar(u'X' + k - 1)));
        QCOMPARE(value(list, 1, "PID-13", 4), QStringLiteral("<none>"));
        QCOMPARE(pid->ElementDataList.Count(), 9 + 2);
        // Only the first repetition is written.
        // Empty PID-5 subcomponents write nothing.
        QCOMPARE(pid->AsString(), QStringLiteral("PID|1||123||||||||||X\r"));

        // Repetitions of a field with components keep their order per element.
        const THL7SegmentData *pv1 = segment(list, 2);
        // This collects ID=value for each element in list order. All four PV1-3.1 repetitions, the
        // empty one included, come before the two PV1-3.2 repetitions, and the empty repetition
        // has no PV1-3.2 entry.
        QStringList order;
        for (const THL7ElementData *v : pv1->ElementDataList)
            order << v->ElementDef->ElementID + "=" + v->AsString();
        QCOMPARE(order, QStringList({"PV1-1=1", "PV1-2=O", "PV1-3.1=A", "PV1-3.1=C", "PV1-3.1=", "PV1-3.1=E",
                                     "PV1-3.2=B", "PV1-3.2=D"}));
        // Of the PV1-3 repetitions, only A^B is written.
        QCOMPARE(pv1->AsString(), QStringLiteral("PV1|1|O|A^B\r"));
    }

    void components()
    {
        THL7MessageList list;
        addAdt(list);
        // A component delimiter starts the next component at subcomponent 0,
        // so John and Q are not lost after Smith&Van.
        load(list, "MSH|^~\\&|A|B|C|D|1||ADT^A04|1\rPID|1||||Smith&Van^John^Q\r");
        QCOMPARE(value(list, 1, "PID-5.1.1"), QStringLiteral("Smith"));
        QCOMPARE(value(list, 1, "PID-5.1.2"), QStringLiteral("Van"));
        QCOMPARE(value(list, 1, "PID-5.2"), QStringLiteral("John"));
        QCOMPARE(value(list, 1, "PID-5.3"), QStringLiteral("Q"));
        // Writing joins the subcomponents with '&' and the components with '^' again.
        QCOMPARE(segment(list, 1)->AsString(), QStringLiteral("PID|1||||Smith&Van^John^Q\r"));
    }

    // Each row gives a PID line, the seven values named in the column comment, and the PID line as
    // it should be written back, without its CR.
    void tokens_data()
    {
        QTest::addColumn<QByteArray>("pid");
        QTest::addColumn<QStringList>("values"); // PID-1, PID-3, PID-5.1.1, 5.1.2, 5.2, 5.3, PID-7
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("subcomponents only before a component")
            << QByteArray("PID|1||||X^B&C") << QStringList({"1", "", "X", "", "B&C", "", ""})
            << QByteArray("PID|1||||X^B\\T\\C");
        // Without any '^' in the field, '&' is not split either. PID-5.1.1 gets "A&B".
        QTest::newRow("subcomponents without components")
            << QByteArray("PID|1||||A&B") << QStringList({"1", "", "A&B", "", "", "", ""})
            << QByteArray("PID|1||||A\\T\\B");
        // A '^' in a field that is defined as a whole, such as PID-3 or PID-7, drops that field's
        // value entirely.
        QTest::newRow("whole field with components is dropped")
            << QByteArray("PID|1||1^2|||20230509^x") << QStringList({"1", "", "", "", "", "", ""})
            << QByteArray("PID|1");
        // Escapes are decoded from left to right. "C:\E\R\E\x" gives "C:", then a backslash, then
        // R, then a backslash, then x. When written, the value is escaped again.
        QTest::newRow("escapes")
            << QByteArray("PID|a\\F\\b\\E\\c||C:\\E\\R\\E\\x") << QStringList({"a|b\\c", "C:\\R\\x", "", "", "", "", ""})
            << QByteArray("PID|a\\F\\b\\E\\c||C:\\E\\R\\E\\x");
        // Empty trailing components and fields read as empty and are not written.
        QTest::newRow("trailing delimiters")
            << QByteArray("PID|1||123||S^J^^|||||||") << QStringList({"1", "123", "S", "", "J", "", ""})
            << QByteArray("PID|1||123||S^J");
        // Fields past the last defined one are ignored when reading and when writing.
        QTest::newRow("fields beyond the definition")
            << QByteArray("PID|1|||||||||||||||||||||||||||9") << QStringList({"1", "", "", "", "", "", ""})
            << QByteArray("PID|1");
        // The blanks around " 1 " and "  x" are gone both from the value that is read and from the
        // text that is written.
        QTest::newRow("blanks trimmed on writing")
            << QByteArray("PID| 1 ||  x") << QStringList({"1", "x", "", "", "", "", ""}) << QByteArray("PID|1||x");
        // An empty first subcomponent keeps its '&', so V stays in PID-5.1.2 when read back.
        QTest::newRow("empty middle subcomponent")
            << QByteArray("PID|1||||&V^J") << QStringList({"1", "", "", "V", "J", "", ""})
            << QByteArray("PID|1||||&V^J");
        // A line with only the ID gives empty values and is written as the bare ID.
        QTest::newRow("segment ID only") << QByteArray("PID") << QStringList({"", "", "", "", "", "", ""})
                                         << QByteArray("PID");
    }
    // This slot reads an MSH line followed by the row's PID line. It checks the seven values in
    // the order of idsOf, then compares the written PID line with a CR added.
    void tokens()
    {
        QFETCH(QByteArray, pid);
        QFETCH(QStringList, values);
        QFETCH(QByteArray, written);
        THL7MessageList list;
        addAdt(list);
        load(list, "MSH|^~\\&|A|B|C|D|1||ADT^A04|1\r" + pid + "\r");
        // The order of these IDs matches the values column.
        const char *idsOf[] = {"PID-1", "PID-3", "PID-5.1.1", "PID-5.1.2", "PID-5.2", "PID-5.3", "PID-7"};
        for (int i = 0; i < 7; ++i)
            QCOMPARE(value(list, 1, idsOf[i]), values.at(i));
        QCOMPARE(segment(list, 1)->AsString(), QString::fromLatin1(written + "\r"));
    }

    // A value read from a segment line as sent, by the delimiters its MSH
    // declares: MSH counted as HL7 counts it, the first repetition only,
    // escape sequences turned back, nothing for what the line lacks.
    void rawSegmentValues_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("component");
        QTest::addColumn<int>("subcomponent");
        QTest::addColumn<QString>("value");
        const QString msh = QStringLiteral("MSH|^~\\&|APP|FAC|||20240105||ACK^A01|C-1|P|2.5");
        // MSH-1 is the field delimiter itself. MSH-2 gives an empty string, as the next row shows.
        QTest::newRow("MSH-1") << msh << msh << 1 << 0 << 0 << "|";
        QTest::newRow("MSH-2 is no value") << msh << msh << 2 << 0 << 0 << "";
        QTest::newRow("MSH-3") << msh << msh << 3 << 0 << 0 << "APP";
        QTest::newRow("MSH-9.2") << msh << msh << 9 << 2 << 0 << "A01";
        QTest::newRow("MSH-10") << msh << msh << 10 << 0 << 0 << "C-1";
        QTest::newRow("past the end") << msh << msh << 20 << 0 << 0 << "";
        // Component 0 asks for the whole field, '^' included.
        QTest::newRow("whole field") << msh << "ERR|||207^Bad^HL70357|E" << 3 << 0 << 0 << "207^Bad^HL70357";
        QTest::newRow("component") << msh << "ERR|||207^Bad^HL70357|E" << 3 << 2 << 0 << "Bad";
        QTest::newRow("missing component") << msh << "ERR|||207|E" << 3 << 2 << 0 << "";
        // ERR-1 is PID^1^5^101&Required&HL70357. Its component 4 is 101&Required&HL70357, and
        // subcomponent 2 of that is Required.
        QTest::newRow("subcomponent") << msh << "ERR|PID^1^5^101&Required&HL70357" << 1 << 4 << 2 << "Required";
        QTest::newRow("first repetition") << msh << "MSA|AE|C1|one~two" << 3 << 0 << 0 << "one";
        QTest::newRow("escapes") << msh << "MSA|AE|C1|a\\F\\b\\S\\c\\T\\d\\R\\e\\E\\f\\X\\" << 3 << 0 << 0 << "a|b^c&d~e\\f\\X\\";
        // '%' is plain text and is not replaced by anything.
        QTest::newRow("percent signs") << msh << "MSA|AE|%1|%2" << 2 << 0 << 0 << "%1";
        // A CR ends the line. MSA-3 does not exist, and the ERR text that follows is never read as
        // part of it.
        QTest::newRow("line end") << msh << "MSA|AE|C1\rERR|x" << 3 << 0 << 0 << "";
        // The header declares '#' as the field delimiter and "*!\$" as the encoding characters.
        // That makes '*' the component delimiter, '!' the repetition delimiter and '$' the
        // subcomponent delimiter.
        const QString other = QStringLiteral("MSH#*!\\$#APP");
        // ERR-1 is "a*b$c!d". Its first repetition is "a*b$c", component 2 of that is "b$c", and
        // subcomponent 2 is "c".
        QTest::newRow("declared delimiters") << other << "ERR#a*b$c!d#e" << 1 << 2 << 2 << "c";
        QTest::newRow("declared field delimiter in text") << other << "MSA#AE#C1#x\\F\\y" << 3 << 0 << 0 << "x#y";
        // A header without encoding characters still splits components at '^'.
        QTest::newRow("header without its encoding characters") << "MSH|" << "MSA|AE|C1^x" << 2 << 1 << 0 << "C1";
    }
    // The free functions are called directly, with no list or definitions involved.
    void rawSegmentValues()
    {
        QFETCH(QString, header);
        QFETCH(QString, segment);
        QFETCH(int, field);
        QFETCH(int, component);
        QFETCH(int, subcomponent);
        QFETCH(QString, value);
        QCOMPARE(RawSegmentValue(segment, RawHeaderDelimiters(header), field, component, subcomponent), value);
    }

    void segmentsWithoutDefinition()
    {
        THL7MessageList list;
        addAdt(list);
        // The text holds two ZZZ segments and one segment whose ID is lower case, none of them
        // defined.
        load(list, "MSH|^~\\&|A|B|C|D|1||ADT^A04|1\rZZZ|A^B|C|D\rZZZ|A||D\rzz1|x\r");
        const THL7SegmentData *z = segment(list, 1);
        QCOMPARE(z->SegmentID(), QStringLiteral("ZZZ"));
        QVERIFY(z->SegmentDef == nullptr);
        QStringList values;
        // Without a definition, the text is split at both field and component delimiters, in
        // order, into values that have no ElementDef.
        for (const THL7ElementData *v : z->ElementDataList) {
            QVERIFY(v->ElementDef == nullptr);
            values << v->AsString();
        }
        QCOMPARE(values, QStringList({"A", "B", "C", "D"}));
        // The first empty token ends the values.
        QCOMPARE(segment(list, 2)->ElementDataList.Count(), 1);
        // Each value without a definition is written as the text NO ELEMENT DEF, in place of its
        // data.
        QCOMPARE(z->AsString(), QStringLiteral("ZZZ|NO ELEMENT DEF|NO ELEMENT DEF|NO ELEMENT DEF|NO ELEMENT DEF\r"));
        // The parsed ID is kept as written.
        QCOMPARE(segment(list, 3)->SegmentID(), QStringLiteral("zz1"));
    }

    void builtSegments()
    {
        THL7MessageList list;
        THL7MessageDef *msg = addMessage(list, "ACK", "A04");
        addMsh(msg);
        // The ZX elements are listed out of position order. The writer works through the list in
        // order and only writes an element whose position moves forward.
        THL7SegmentDef *pidDef = addSegment(msg, "PID", {{"PID-1", 1, 0, 0}, {"PID-2", 2, 0, 0}, {"PID-3", 3, 0, 0}});
        THL7SegmentDef *xDef = addSegment(
            msg, "ZX", {{"ZX-2.1.1", 2, 1, 1}, {"ZX-2.1.3", 2, 1, 3}, {"ZX-2.3", 2, 3, 0}, {"ZX-1", 1, 0, 0},
                        {"ZX-4.0", 4, 0, 0}, {"ZX-4.1", 4, 1, 0}, {"ZX-4.2", 4, 2, 0}});

        // AddSegmentUsingDef builds a segment from the definition, and its elements are then set
        // by ID.
        THL7SegmentData *msh = list.AddSegmentUsingDef(msg, msg->FindSegmentByID(QStringLiteral("MSH")));
        msh->ElementByID(QStringLiteral("MSH-1"))->SetAsString(QStringLiteral("|"));
        msh->ElementByID(QStringLiteral("MSH-2"))->SetAsString(QStringLiteral("^~\\&"));
        msh->ElementByID(QStringLiteral("MSH-3"))->SetAsString(QStringLiteral("TEVIX"));
        msh->ElementByID(QStringLiteral("MSH-9.1"))->SetAsString(QStringLiteral("ACK"));
        // MSH-1's value serves as the delimiter. The empty fields 4 to 8 between TEVIX and ACK
        // still leave their delimiters.
        QCOMPARE(msh->AsString(), QStringLiteral("MSH|^~\\&|TEVIX||||||ACK\r"));
        // Trailing delimiters are removed, but never from the encoding characters.
        THL7SegmentData *bare = list.AddSegmentUsingDef(msg, msg->FindSegmentByID(QStringLiteral("MSH")));
        bare->ElementByID(QStringLiteral("MSH-2"))->SetAsString(QStringLiteral("^~\\&"));
        QCOMPARE(bare->AsString(), QStringLiteral("MSH|^~\\&\r"));
        // Deleting the bare MSH leaves MSH, PID and ZX in the list.
        list.MessageData()->SegmentDataList.Delete(1);

        THL7SegmentData *pid = list.AddSegmentUsingDef(msg, pidDef);
        pid->ElementByID(QStringLiteral("PID-3"))->SetAsString(QStringLiteral("A|B"));
        // A '|' inside a value is written as \F\.
        QCOMPARE(pid->AsString(), QStringLiteral("PID|||A\\F\\B\r"));

        THL7SegmentData *x = list.AddSegmentUsingDef(msg, xDef);
        x->ElementByID(QStringLiteral("ZX-2.1.1"))->SetAsString(QStringLiteral("a"));
        x->ElementByID(QStringLiteral("ZX-2.1.3"))->SetAsString(QStringLiteral("c"));
        x->ElementByID(QStringLiteral("ZX-2.3"))->SetAsString(QStringLiteral("d"));
        x->ElementByID(QStringLiteral("ZX-1"))->SetAsString(QStringLiteral("late")); // out of order: not written
        x->ElementByID(QStringLiteral("ZX-4.0"))->SetAsString(QStringLiteral("w"));
        x->ElementByID(QStringLiteral("ZX-4.1"))->SetAsString(QStringLiteral("v")); // same position: not written
        x->ElementByID(QStringLiteral("ZX-4.2"))->SetAsString(QStringLiteral("e"));
        // ZX-2 is written as "a", an empty 2.1.2 and "c", giving "a&&c". Component 2 is empty and
        // component 3 is "d", giving "a&&c^^d". Field 1 stays empty because ZX-1 comes later in
        // the list. Field 3 is empty. Field 4 gets "w^e".
        QCOMPARE(x->AsString(), QStringLiteral("ZX||a&&c^^d||w^e\r"));

        // Empty last components leave no delimiter behind, but a last
        // component holding subcomponents keeps one, so they read back as such.
        x->ElementByID(QStringLiteral("ZX-4.2"))->SetAsString(QString());
        x->ElementByID(QStringLiteral("ZX-4.0"))->SetAsString(QString());
        x->ElementByID(QStringLiteral("ZX-2.3"))->SetAsString(QString());
        QCOMPARE(x->AsString(), QStringLiteral("ZX||a&&c^\r"));
        x->ElementByID(QStringLiteral("ZX-2.1.3"))->SetAsString(QString());
        // Once 2.1.3 is empty, the trailing '&' and '^' both go.
        QCOMPARE(x->AsString(), QStringLiteral("ZX||a\r"));
        // The value is restored so that the final save includes it.
        x->ElementByID(QStringLiteral("ZX-2.1.3"))->SetAsString(QStringLiteral("c"));

        // A value without definition in a built segment.
        pid->ElementDataList.Add(std::make_unique<THL7ElementData>(msg));
        QCOMPARE(pid->AsString(), QStringLiteral("PID|||A\\F\\B|NO ELEMENT DEF\r"));

        // The saved text joins the segments that remain, each ending in CR, with ZX in its last
        // state.
        QCOMPARE(save(list), QByteArray("MSH|^~\\&|TEVIX||||||ACK\rPID|||A\\F\\B|NO ELEMENT DEF\rZX||a&&c^\r"));
    }

    void otherDelimiters()
    {
        THL7MessageList list;
        THL7MessageDef *msg = addAdt(list);
        // These delimiters of the definition are used when MSH-9 is compared.
        msg->FieldDelimiter = QStringLiteral("#");
        msg->ComponentDelimiter = QStringLiteral("$");
        msg->SubComponentDelimiter = QStringLiteral("%");
        msg->FieldRepeatDelimiter = QStringLiteral("*");
        msg->EscapeCharacter = QStringLiteral("!");
        // MSH-9 is compared with ADT$A04; the fields are found by the text's fourth character.
        load(list, "MSH#$*!%#A#B#C#D#1##ADT$A04#1\rPID#1##a|b^c!d\\E\\e\\F\\##S%V$J\r");
        QCOMPARE(ids(list), QStringList({"MSH", "PID"}));
        QCOMPARE(value(list, 0, "MSH-1"), QStringLiteral("#"));
        QCOMPARE(value(list, 0, "MSH-2"), QStringLiteral("$*!%"));
        QCOMPARE(value(list, 1, "PID-3"), QStringLiteral("a|b^c!d!e#"));
        QCOMPARE(value(list, 1, "PID-5.1.2"), QStringLiteral("V"));
        QCOMPARE(value(list, 1, "PID-5.2"), QStringLiteral("J"));
        QCOMPARE(save(list), QByteArray("MSH#$*!%#A#B#C#D#1##ADT$A04#1\rPID#1##a|b^c\\E\\d\\E\\e\\F\\##S%V$J\r"));
    }

    void mshWithoutFieldOne()
    {
        // A header definition that lists no MSH-1: nothing is lost and nothing crashes.
        THL7MessageList list;
        THL7MessageDef *msg = addMessage(list, "ADT", "A04");
        // This MSH definition has no MSH-1 element.
        addSegment(msg, "MSH", {{"MSH-2", 2, 0, 0}, {"MSH-3", 3, 0, 0}, {"MSH-9.1", 9, 1, 0}, {"MSH-9.2", 9, 2, 0}});
        const QByteArray text = "MSH|^~\\&|A||||||ADT^A04\r";
        load(list, text);
        QCOMPARE(value(list, 0, "MSH-2"), QStringLiteral("^~\\&"));
        QCOMPARE(value(list, 0, "MSH-3"), QStringLiteral("A"));
        // Saving still gives back the text unchanged.
        QCOMPARE(save(list), text);

        // A header definition without elements at all.
        THL7MessageList bare;
        THL7MessageDef *m2 = addMessage(bare, "ADT", "A04");
        addSegment(m2, "MSH", {});
        // Two more MSH lines are added, the first of them holding only the ID.
        load(bare, text + "MSH\rMSH|\r");
        QCOMPARE(segment(bare, 0)->ElementDataList.Count(), 2); // up to the first empty token
        QCOMPARE(segment(bare, 0)->ElementDataList[0]->AsString(), QStringLiteral("^~\\&"));
        // This only checks that something is written. The exact text is not compared.
        QVERIFY(!save(bare).isEmpty());

        // An MSH segment of three characters.
        THL7MessageList shortMsh;
        addAdt(shortMsh);
        // A three-character MSH cannot name its delimiters, so no definition is chosen.
        load(shortMsh, "MSH\rPID|1\r");
        QCOMPARE(shortMsh.MessageData()->SegmentDataList.Count(), 2);
        QVERIFY(shortMsh.FMessageDefCursor == nullptr);
        // This builds an MSH from ADT's first segment definition. SetAsString then parses the
        // short text into it.
        THL7SegmentData *built = shortMsh.AddSegmentUsingDef(shortMsh.MessageDefList[0],
                                                              shortMsh.MessageDefList[0]->SegmentDefList[0]);
        built->SetAsString(QStringLiteral("MSH"));
        QCOMPARE(built->SegmentID(), QStringLiteral("MSH"));
        QCOMPARE(built->AsString(), QStringLiteral("MSH\r"));
    }

    void rawSegmentsWrittenAsRead()
    {
        // Before any message definition matched, segments are kept as text.
        THL7MessageList list;
        addAdt(list);
        // The ORU^R01 header matches no definition either, so all three lines stay raw, blanks
        // included.
        load(list, "PID|1^&|\r ZZZ|x~y \rMSH|^~\\&|A|B|C|D|1||ORU^R01|1\r");
        QCOMPARE(segment(list, 0)->RawSegment, QStringLiteral("PID|1^&|"));
        QCOMPARE(segment(list, 0)->AsString(), QStringLiteral("PID|1^&|\r"));
        // Raw segments are written exactly as read, each followed by CR.
        const QByteArray text = save(list);
        QCOMPARE(text, "PID|1^&|\r ZZZ|x~y \rMSH|^~\\&|A|B|C|D|1||ORU^R01|1\r");
        // Reading the saved text back and saving it again gives the same bytes.
        list.ClearData();
        load(list, text);
        QCOMPARE(save(list), text);
    }

    void appendsAndResetsCursor()
    {
        THL7MessageList list;
        addAdt(list);
        load(list, AdtText);
        // A second read appends; its segments before any MSH have no message definition.
        load(list, "PID|2\rMSH|^~\\&|A|B|C|D|1||ADT^A04|1\rPID|3\r");
        // "*" is the PID|2 line. It was read after the cursor had been reset and before the second
        // MSH, so it has an empty ID and no definition.
        QCOMPARE(ids(list), QStringList({"MSH", "EVN", "PID", "PV1", "*", "MSH", "PID"}));
        QCOMPARE(value(list, 6, "PID-1"), QStringLiteral("3"));

        // ClearData drops the stored segments. AddSegmentAsString then parses one line at a time
        // and matches it as a load would.
        list.ClearData();
        list.AddSegmentAsString(QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A04|1"));
        list.AddSegmentAsString(QStringLiteral("PID|7"));
        QCOMPARE(ids(list), QStringList({"MSH", "PID"}));
        QCOMPARE(value(list, 1, "PID-1"), QStringLiteral("7"));

        // Reading starts at the stream's position.
        THL7MessageList fromMiddle;
        addAdt(fromMiddle);
        // "garbage\r" is 8 bytes long, so seek(8) leaves the buffer at the first byte of MSH.
        QByteArray bytes = "garbage\r" + AdtText;
        QBuffer buf(&bytes);
        buf.open(QIODevice::ReadOnly);
        buf.seek(8);
        fromMiddle.LoadDataFromStream(buf);
        QCOMPARE(ids(fromMiddle), QStringList({"MSH", "EVN", "PID", "PV1"}));
    }

    void sequentialDevice()
    {
        THL7MessageList list;
        addAdt(list);
        // A chunk of 7 splits segments across reads, and the unbuffered device hands them over
        // exactly in those pieces.
        Pipe device(AdtText, 7);
        list.LoadDataFromStream(device);
        QCOMPARE(ids(list), QStringList({"MSH", "EVN", "PID", "PV1"}));
        QCOMPARE(save(list), AdtText);
    }

    void failingDevice()
    {
        // A read that fails part-way must not import the part as the whole message.
        THL7MessageList list;
        addAdt(list);
        // The first read gives 40 bytes and every later read fails.
        FailingDevice device(AdtText.left(40));
        QVERIFY_THROWS_EXCEPTION(EReadError, list.LoadDataFromStream(device));
        // After the throw the list stays empty, with nothing of the 40 bytes kept.
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 0);
        // A QBuffer that was never opened is refused with the same exception.
        QBuffer notOpen;
        QVERIFY_THROWS_EXCEPTION(EReadError, list.LoadDataFromStream(notOpen));
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 0);
    }

    // The failure comes at 0, 1, 40, one byte short of the whole, or after the whole text. Four
    // modes are tried per point: bit 0 sets failOnce and bit 1 sets buffered. The row at 40 reads
    // in chunks of 7, while the others get everything up to failAt in one read. That makes 20
    // rows.
    void brokenPipe_data()
    {
        QTest::addColumn<qint64>("failAt");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<bool>("failOnce");
        QTest::addColumn<bool>("buffered");
        const qint64 whole = AdtText.size();
        for (qint64 at : {qint64(0), qint64(1), qint64(40), whole - 1, whole}) {
            for (int mode = 0; mode < 4; ++mode) {
                const bool once = mode & 1;
                const bool buffered = mode & 2;
                QTest::addRow("after %lld bytes%s%s", static_cast<long long>(at), once ? ", once" : "",
                              buffered ? ", buffered" : "")
                    << at << (at == 40 ? qint64(7) : qint64(1 << 16)) << once << buffered;
            }
        }
    }
    void brokenPipe()
    {
        // A failure at any point, even after the last segment, is an error and
        // never a shorter or empty message.
        QFETCH(qint64, failAt);
        QFETCH(qint64, chunk);
        QFETCH(bool, failOnce);
        QFETCH(bool, buffered);
        THL7MessageList list;
        addAdt(list);
        // The pipe delivers AdtText up to failAt and then reports the error as the row sets it.
        Pipe pipe(AdtText, chunk, failAt, failOnce, buffered);
        try {
            list.LoadDataFromStream(pipe);
            QFAIL("no error");
        } catch (const EReadError &e) {
            // The exception text is compared exactly.
            QCOMPARE(e.message(), QStringLiteral("Stream read error"));
        }
        // Whatever arrived before the failure, no segment is kept.
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 0);
    }

    void eightBitText()
    {
        THL7MessageList list;
        addAdt(list);
        QByteArray all;
        // This gathers every byte from 0x80 to 0xFF.
        for (int c = 0x80; c <= 0xff; ++c)
            all.append(static_cast<char>(c));
        const QByteArray text = "MSH|^~\\&|A|B|C|D|1||ADT^A04|1\rPID|1||" + all + "\r";
        load(list, text);
        // With nothing declared, each byte becomes the character with the same code, and saving
        // writes the same bytes back.
        QCOMPARE(value(list, 1, "PID-3"), QString::fromLatin1(all));
        QCOMPARE(save(list), text);

        // A character beyond 8 bits goes out as "?".
        segment(list, 1)->ElementByID(QStringLiteral("PID-3"))->SetAsString(QString::fromUtf8("a\xe2\x82\xac\xc3\xa9"));
        // The character beyond 8 bits becomes '?'. The one within 8 bits is written as its single
        // byte.
        QVERIFY(save(list).endsWith("PID|1||a?\xe9\r"));
    }

    void files()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("in.hl7"));
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(AdtText);
        }
        THL7MessageList list;
        addAdt(list);
        list.LoadDataFromFile(name);
        QCOMPARE(ids(list), QStringList({"MSH", "EVN", "PID", "PV1"}));

        const QString out = dir.filePath(QStringLiteral("out.hl7"));
        {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The old file is longer than AdtText. The exact comparison below shows that none of
            // its tail is left.
            f.write(QByteArray(5000, 'x')); // replaced, not overwritten in place
        }
        list.SaveDataToFile(out);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), AdtText);

        // A file that does not exist throws EFOpenError.
        QVERIFY_THROWS_EXCEPTION(EFOpenError, list.LoadDataFromFile(dir.filePath(QStringLiteral("missing.hl7"))));
        try {
            // A path through a folder that does not exist throws EFCreateError, whose message
            // starts with the text checked below.
            list.SaveDataToFile(dir.filePath(QStringLiteral("no/such/folder/x.hl7")));
            QFAIL("no error");
        } catch (const EFCreateError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Cannot create file \"")));
        }
    }

    void emptyInput()
    {
        THL7MessageList list;
        addAdt(list);
        load(list, QByteArray());
        // Text made only of line ends adds no segment.
        load(list, "\r\n\r\r");
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 0);
        // An empty list saves as no bytes at all.
        QCOMPARE(save(list), QByteArray());
    }
};

// QTEST_GUILESS_MAIN runs all the slots under a core application without GUI. The moc include is
// needed because TestParser, with Q_OBJECT, is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestParser)
#include "tst_parser.moc"
