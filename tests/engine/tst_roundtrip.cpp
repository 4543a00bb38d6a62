// Whole messages: a generated DFT corpus parsed and written back, and input
// that is malformed, truncated, random or very large.
#include "engine/HL7Message.h"
#include "engine/HL7MessagePrivate.h"
#include "dft_corpus.h"
#include "engine_fixture.h"

#include <QRandomGenerator>
#include <QTest>

using namespace fixture;

namespace {

// Header placed before the segments of most parseWriteParse rows, so that those segments follow an
// MSH and are read against the message definition that addAdt adds.
const QByteArray Msh = "MSH|^~\\&|A|B|C|D|20230509||ADT^A04|1\r";

} // namespace

// Qt test object: each private slot is one test case, and each slot ending in _data supplies the
// rows for the slot of the same name without that suffix.
class TestRoundTrip : public QObject {
    Q_OBJECT
private slots:
    // Parses each of 2000 generated messages, requires every segment to have matched a definition,
    // and compares the written text with the corpus's expected text; then it reads the expected
    // text back in; finally it parses all messages joined into one input.
    void corpusRoundTrip()
    {
        // The corpus is produced by a generator, so every run of this test sees the same 2000
        // messages.
        const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(2000);
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        QByteArray allText, allExpected;
        qint64 bytes = 0;
        for (int i = 0; i < corpus.size(); ++i) {
            const dftcorpus::Message &m = corpus.at(i);
            bytes += m.text.size();
            // Without ClearData the segments of the previous message would stay in the list and
            // appear again in the saved text.
            list.ClearData();
            load(list, m.text);
            // A null SegmentDef means the segment matched no definition; the message index and its
            // raw text are printed so the failing input can be found.
            for (const THL7SegmentData *seg : list.MessageData()->SegmentDataList)
                QVERIFY2(seg->SegmentDef, qPrintable(QStringLiteral("message %1: %2").arg(i).arg(seg->RawSegment)));
            QCOMPARE(save(list), m.expected);
            // What the writer gives is read back to the same text.
            list.ClearData();
            load(list, m.expected);
            QCOMPARE(save(list), m.expected);
            allText += m.text;
            allExpected += m.expected;
        }
        // About 1.1 KB a message.
        const qint64 average = bytes / corpus.size();
        QVERIFY2(average > 1000 && average < 1300, qPrintable(QString::number(average)));

        // One file of many messages: every MSH starts matching again.
        list.ClearData();
        // The joined input must give exactly the joined expected texts, so nothing from one
        // message may leak into the next.
        load(list, allText);
        QCOMPARE(save(list), allExpected);
    }

    // Reads typed values out of 50 generated messages and checks that the same seed and index give
    // the same text twice.
    void corpusValues()
    {
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        for (int i = 0; i < 50; ++i) {
            // Unlike MakeCorpus, MakeMessage takes the seed and the message index, so each i gives
            // one fixed message.
            const dftcorpus::Message m = dftcorpus::MakeMessage(20230509u, i);
            QCOMPARE(dftcorpus::MakeMessage(20230509u, i).text, m.text); // reproducible
            list.ClearData();
            load(list, m.text);
            const auto &segs = list.MessageData()->SegmentDataList;
            // Index 0 is taken to be the header; index 2 is checked to be PID before it is used.
            THL7SegmentData *msh = segs[0];
            QCOMPARE(msh->ElementByID(QStringLiteral("MSH-9.1"))->AsString(), QStringLiteral("DFT"));
            QCOMPARE(msh->ElementByID(QStringLiteral("MSH-9.2"))->AsString(), QStringLiteral("P03"));
            QCOMPARE(msh->ElementByID(QStringLiteral("MSH-10"))->AsString(), QStringLiteral("TVX%1").arg(100000 + i));
            // Dates and times are doubles that grow with time, so a plain greater-than comparison
            // checks for a later moment.
            QVERIFY(msh->ElementByID(QStringLiteral("MSH-7.1"))->AsDateTime() > EncodeDate(2022, 1, 1));
            THL7SegmentData *pid = segs[2];
            QCOMPARE(pid->SegmentID(), QStringLiteral("PID"));
            QVERIFY(!pid->ElementByID(QStringLiteral("PID-5.1.1"))->AsString().isEmpty());
            QVERIFY(!pid->ElementByID(QStringLiteral("PID-5.2"))->AsString().isEmpty());
            QVERIFY(pid->ElementByID(QStringLiteral("PID-7.1"))->AsDate() > EncodeDate(1939, 12, 31));
            int ft1 = 0;
            for (THL7SegmentData *seg : segs) {
                if (seg->SegmentID() != QLatin1String("FT1"))
                    continue;
                ++ft1;
                QVERIFY(seg->ElementByID(QStringLiteral("FT1-4.1"))->AsDate() > 0);
                QVERIFY(seg->ElementByID(QStringLiteral("FT1-11.1"))->AsFloat() >= 25.0);
                QVERIFY(seg->ElementByID(QStringLiteral("FT1-10"))->AsInteger() >= 1);
            }
            // Every generated message has between one and four FT1 segments, and the loop above
            // checks each of them.
            QVERIFY(ft1 >= 1 && ft1 <= 4);
        }
    }

    // Columns: the input, the exact text the writer must produce, and the "ID=value" entries that
    // the snapshot of the first parse must contain.
    void parseWriteParse_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("values"); // some values of the first parse
        // Subcomponents and components that are all empty are not written, so PID-5 comes out
        // blank.
        QTest::newRow("empty name with subcomponent elements")
            << Msh + "PID|1||123||&^^|x|19700101\r" << Msh + "PID|1||123||||19700101\r"
            << QStringList{"PID-5.1.1=", "PID-5.1.2=", "PID-7=19700101"};
        // An empty first subcomponent before "^" is still read as an empty PID-5.1.1, and the
        // writer drops the empty "&" part.
        QTest::newRow("empty own prefix")
            << Msh + "PID|1||||Smith&^John\r" << Msh + "PID|1||||Smith^John\r"
            << QStringList{"PID-5.1.1=Smith", "PID-5.1.2=", "PID-5.2=John"};
        // The "&" inside the second repetition does not change how the first repetition is split,
        // and only the first repetition is written back.
        QTest::newRow("a repetition splits only inside itself")
            << Msh + "PID|1||||Smith^John~Doe&X^Y\r" << Msh + "PID|1||||Smith^John\r"
            << QStringList{"PID-5.1.1=Smith", "PID-5.2=John"};
        // Without "^" in the first repetition, "&" is read as text and written back escaped as
        // \T\.
        QTest::newRow("first repetition without components")
            << Msh + "PID|1||||Smith&Van~Doe^Y\r" << Msh + "PID|1||||Smith\\T\\Van\r"
            << QStringList{"PID-5.1.1=Smith&Van", "PID-5.1.2="};
        // The trailing empty fields "|||" are not written, but the trailing "^" of PID-5 is kept.
        QTest::newRow("last component with subcomponents")
            << Msh + "PID|1||||Smith&Van^|||\r" << Msh + "PID|1||||Smith&Van^\r"
            << QStringList{"PID-5.1.1=Smith", "PID-5.1.2=Van"};
        // An empty field between two fields with values is written as an empty field, and PID-7
        // keeps its value.
        QTest::newRow("own prefix only, then a field")
            << Msh + "PID|1||||&Van^^|x|19700101\r" << Msh + "PID|1||||&Van^||19700101\r"
            << QStringList{"PID-5.1.1=", "PID-5.1.2=Van", "PID-7=19700101"};
        QTest::newRow("subcomponent delimiter without components")
            << Msh + "PID|1||||A&B\r" << Msh + "PID|1||||A\\T\\B\r" << QStringList{"PID-5.1.1=A&B"};
        // Every escape sequence is decoded on reading and encoded the same way again, so input and
        // output are byte for byte equal.
        QTest::newRow("escaped delimiters")
            << Msh + "PID|1||a\\T\\b\\S\\||x\\S\\y&\\E\\^J\\R\\\r"
            << Msh + "PID|1||a\\T\\b\\S\\||x\\S\\y&\\E\\^J\\R\\\r"
            << QStringList{"PID-3=a&b^", "PID-5.1.1=x^y", "PID-5.1.2=\\", "PID-5.2=J~"};
        // Segments before the first MSH are kept as text; snapshot entries starting with "raw:"
        // stand for them, and they are written back unchanged.
        QTest::newRow("segments kept as text")
            << QByteArray("ZZZ|a^b&c~d|\\E\\|\rPID|1\r") + Msh + "PID|1\r"
            << QByteArray("ZZZ|a^b&c~d|\\E\\|\rPID|1\r") + Msh + "PID|1\r"
            << QStringList{"raw:ZZZ|a^b&c~d|\\E\\|", "raw:PID|1"};
        // A segment with no ID in front of its first field delimiter is written back as it stands
        // and does not disturb the header values.
        QTest::newRow("segment beginning with a field delimiter")
            << Msh + "|||M||x\r|A|B\r" << Msh + "|||M||x\r|A|B\r" << QStringList{"MSH-3=A"};
        QTest::newRow("encoding characters as they stand")
            << QByteArray("MSH|^~\\F\\&|A|B|C|D|1||ADT^A04|1\rPID|1\r")
            << QByteArray("MSH|^~\\F\\&|A|B|C|D|1||ADT^A04|1\rPID|1\r") << QStringList{"MSH-2=^~\\F\\&", "MSH-3=A"};
        QTest::newRow("date and time with milliseconds")
            << Msh + "EVN|A04|20230509123456789\r" << Msh + "EVN|A04|20230509123456789\r"
            << QStringList{"EVN-2=20230509123456789"};
    }
    // Parses, checks the values, writes, then parses the written text again; the same snapshot and
    // the same text show that the written form reads back to itself.
    void parseWriteParse()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, values);
        THL7MessageList list;
        addAdt(list);
        load(list, input);
        const QStringList first = snapshot(list);
        for (const QString &v : values)
            QVERIFY2(first.contains(v), qPrintable(v + QStringLiteral(" not in ") + first.join(u' ')));
        const QByteArray text = save(list);
        QCOMPARE(text, written);
        list.ClearData();
        load(list, text);
        QCOMPARE(snapshot(list), first);
        QCOMPARE(save(list), text);
    }

    // A date and time with milliseconds that is set through the API survives writing and reading
    // with no loss of precision.
    void dateTimeWrittenReadsBackEqual()
    {
        THL7MessageList list;
        addAdt(list);
        load(list, Msh + "EVN|A04\r");
        // Index 1 below is the EVN segment that follows the header.
        const double when = EncodeDate(2023, 5, 9) + EncodeTime(12, 34, 56, 789);
        segment(list, 1)->ElementByID(QStringLiteral("EVN-2"))->SetAsDateTime(when);
        const QByteArray text = save(list);
        list.ClearData();
        load(list, text);
        QCOMPARE(segment(list, 1)->ElementByID(QStringLiteral("EVN-2"))->AsDateTime(), when);
    }

    void largeInputLeavesNoBuffers()
    {
        // A normal message keeps its buffers for the next one; one with
        // millions of delimiters must not pin its memory afterwards.
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        const dftcorpus::Message normal = dftcorpus::MakeMessage(11u, 1);
        load(list, normal.text);
        // Baseline taken after one ordinary message; it must be positive, or the slack checks
        // below would prove nothing about kept buffers.
        const size_t start = hl7::ParseBuffersHeld();
        QVERIFY(start > 0);

        list.ClearData();
        // 200000 repetitions in PID-3, then 3 << 20 = 3145728 copies of "^&\", which is about 9.4
        // MB of delimiters.
        load(list, "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\rPID|1||" + QByteArray("a~").repeated(200000) + "|" +
                       QByteArray("^&\\").repeated(3 << 20) + "\r");
        // Parsing a segment again indexes every value it holds, repetitions included.
        THL7SegmentData *pid = segment(list, 1);
        pid->SetAsString(pid->RawSegment);
        // More than 100000 values shows that the reparse above really indexed the repetitions.
        QVERIFY2(pid->ElementDataList.Count() > 100000, qPrintable(QString::number(pid->ElementDataList.Count())));
        const size_t afterHuge = hl7::ParseBuffersHeld();

        list.ClearData();
        load(list, normal.text);
        const size_t end = hl7::ParseBuffersHeld();
        // Allows 256 KiB above the baseline, both right after the huge segment and after the next
        // ordinary message.
        const size_t slack = 256 * 1024;
        QVERIFY2(afterHuge <= start + slack, qPrintable(QStringLiteral("%1 after, %2 at start").arg(afterHuge).arg(start)));
        QVERIFY2(end <= start + slack, qPrintable(QStringLiteral("%1 at end, %2 at start").arg(end).arg(start)));
    }

    // Passes as long as parsing and writing throw nothing and do not crash; odd rounds start with
    // a valid header, so the bytes after it reach the segment parser.
    void randomBytes()
    {
        // Bytes biased towards delimiters, escapes and segment ends.
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        // Fixed seed: the 400 inputs are the same on every run, so a failure can be reproduced.
        QRandomGenerator rng(20230509);
        const QByteArray special = "|^&~\\\r\nMSHFTEPID";
        for (int round = 0; round < 400; ++round) {
            QByteArray input = round % 2 ? QByteArray("MSH|^~\\&|A|B|C|D|1||DFT^P03|1\r") : QByteArray();
            const int len = rng.bounded(3000);
            for (int i = 0; i < len; ++i) {
                const int r = rng.bounded(100);
                // Half of the bytes come from the special set; the others are drawn uniformly from
                // all 256 values, including NUL and high bytes.
                input.append(r < 50 ? special.at(rng.bounded(special.size())) : static_cast<char>(rng.bounded(256)));
            }
            list.ClearData();
            load(list, input);
            const QByteArray out = save(list);
            list.ClearData();
            // The writer's own output is parsed and written a second time, so the written form is
            // also put through the parser.
            load(list, out);
            save(list);
        }
    }

    // Parses every prefix of one message, from empty to complete; the segment count must never
    // fall as the prefix grows.
    void truncatedMessages()
    {
        const dftcorpus::Message m = dftcorpus::MakeMessage(7u, 3);
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        int lastCount = 0;
        for (int n = 0; n <= m.text.size(); ++n) {
            list.ClearData();
            load(list, m.text.left(n));
            const int count = list.MessageData()->SegmentDataList.Count();
            QVERIFY(count >= lastCount);
            lastCount = count;
            const QByteArray out = save(list);
            // A prefix that ends with a segment gives the first segments of the expected text.
            if (n == 0 || m.text.at(n - 1) == '\r') {
                // k is the number of complete segments in the prefix; the loop finds where the
                // k-th segment ends in the expected text. With k = 2, end is just past the second
                // '\r'; with k = 0, end stays 0, so the output must be empty.
                const int k = static_cast<int>(m.text.left(n).count('\r'));
                qsizetype end = 0;
                for (int j = 0; j < k; ++j)
                    end = m.expected.indexOf('\r', end) + 1;
                QCOMPARE(out, m.expected.left(end));
            }
        }
        // After the loop the list holds the whole message, so its written form is the full
        // expected text.
        QCOMPARE(save(list), m.expected);
    }

    // Each row is one segment of about 1 MiB, built from a single delimiter or a short pattern
    // repeated.
    void largeFields_data()
    {
        QTest::addColumn<QByteArray>("segment");
        const int mb = 1 << 20;
        QTest::newRow("plain field") << "PID|1||" + QByteArray(mb, 'x');
        QTest::newRow("components") << "PID|1||||" + QByteArray(mb, '^');
        QTest::newRow("subcomponents") << "PID|1||||a^" + QByteArray(mb, '&');
        QTest::newRow("repetitions") << "PID|1||" + QByteArray(mb / 2, '~');
        QTest::newRow("repeated components") << "PV1|1||" + QByteArray("a^b~").repeated(mb / 4);
        QTest::newRow("fields") << "PID" + QByteArray(mb, '|');
        QTest::newRow("backslashes") << "PID|1||" + QByteArray(mb, '\\');
        QTest::newRow("escapes") << "PID|1||" + QByteArray("\\F\\").repeated(mb / 3);
        QTest::newRow("no definition") << "ZZZ|" + QByteArray("ab|").repeated(mb / 3);
        // A line with no field delimiter at all still counts as a second segment.
        QTest::newRow("one line") << QByteArray(mb, 'M');
    }
    void largeFields()
    {
        QFETCH(QByteArray, segment);
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        load(list, "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\r" + segment + "\r");
        // Exactly two segments: the header plus the large one, which is not split into more
        // segments.
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 2);
        const QByteArray out = save(list);
        QVERIFY(out.startsWith("MSH|"));
        // Values without definition are written as "|NO ELEMENT DEF" each.
        QVERIFY(out.size() < 6 * segment.size() + 1000);
    }

    // A 5 << 20 = 5242880-byte component is kept whole, the components after it are still found,
    // and the segment is written back unchanged.
    void largeFieldValues()
    {
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        const QByteArray big(5 << 20, 'x');
        load(list, "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\rPID|1||" + big + "^^^CLINIC^MR\r");
        QCOMPARE(value(list, 1, "PID-3.1").size(), big.size());
        QCOMPARE(value(list, 1, "PID-3.5"), QStringLiteral("MR"));
        QCOMPARE(save(list), "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\rPID|1||" + big + "^^^CLINIC^MR\r");

        list.ClearData();
        const int reps = 200000;
        load(list, "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\rPID|1||" + QByteArray("r~").repeated(reps) + "\r");
        // Repetition numbers count from 1, so the 200000th value is the last one present.
        QVERIFY(segment(list, 1)->ElementByID(QStringLiteral("PID-3.1"), reps) != nullptr);
        // The empty token after the last "~" ends the segment and makes no value.
        QVERIFY(segment(list, 1)->ElementByID(QStringLiteral("PID-3.1"), reps + 1) == nullptr);
    }

    // Each repetition costs a value of tens of bytes: a message may hold a
    // bounded number of them, counted over its segments and afresh at each MSH.
    void valuesOfAMessageAreBounded_data()
    {
        // refused tells whether load must throw EMessageTooLarge.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        const QByteArray msh = "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\r";
        const int limit = int(THL7MessageList::MaxValuesPerMessage);
        // limit "~" characters give limit + 1 repetitions, so this field alone is above the bound.
        QTest::newRow("one field of repetitions") << msh + "PID|1||" + QByteArray(limit, '~') + "\r" << true;
        // Five segments with limit / 4 repetitions each add up to more than limit, although no
        // single segment does.
        QTest::newRow("repetitions over several segments")
            << msh + ("PID|1||" + QByteArray(limit / 4, '~') + "\r").repeated(5) << true;
        QTest::newRow("fields of a segment without definition") << msh + "ZZZ" + QByteArray("|a").repeated(limit) + "\r" << true;
        // Three messages hold about 1.5 × limit values in total, but each stays under limit
        // because the count restarts at every MSH.
        QTest::newRow("several messages, each within") << (msh + "PID|1||" + QByteArray(limit / 2, '~') + "\r").repeated(3) << false;
    }
    void valuesOfAMessageAreBounded()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        if (refused)
            QVERIFY_THROWS_EXCEPTION(EMessageTooLarge, load(list, text));
        else
            load(list, text);
    }

    // The bound is exact, and the values a segment gets from its definition
    // count as much as its repetitions: here the last segment adds only those.
    void valueBoundIsExact_data()
    {
        // over is added to the number of repetitions that exactly reaches the bound.
        QTest::addColumn<int>("over");
        QTest::newRow("at the bound") << 0;
        QTest::newRow("one over") << 1;
    }
    void valueBoundIsExact()
    {
        QFETCH(int, over);
        const QByteArray msh = "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\r";
        // text(reps) holds reps + 1 repetitions of "x" in PID-3, then a PV1 whose only value is
        // "1".
        auto text = [&](qint64 reps) { return msh + "PID|1||x" + QByteArray("~x").repeated(reps) + "\rPV1|1\r"; };
        // Counts the values of every segment in the message, including those created from the
        // definitions.
        auto values = [](const THL7MessageList &l) {
            qint64 n = 0;
            for (const THL7SegmentData *seg : l.MessageData()->SegmentDataList)
                n += seg->ElementDataList.Count();
            return n;
        };
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        load(list, text(0));
        // Count with no extra repetitions; each "~x" adds one value to this.
        const qint64 base = values(list);
        // PV1 holds more values than the single "1" in its text, so values from the definition
        // count toward the bound.
        QVERIFY(list.MessageData()->SegmentDataList.Items(2)->ElementDataList.Count() > 1);
        // Picks reps so that the total is the bound plus over; for example, with base 40 and over
        // 0, reps is MaxValuesPerMessage − 40.
        const qint64 reps = THL7MessageList::MaxValuesPerMessage - base + over;
        list.ClearData();
        if (over) {
            QVERIFY_THROWS_EXCEPTION(EMessageTooLarge, load(list, text(reps)));
        } else {
            load(list, text(reps));
            QCOMPARE(values(list), THL7MessageList::MaxValuesPerMessage);
        }
    }
};

// The test's main function runs without a GUI application; the moc include provides the
// meta-object code for the Q_OBJECT class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
