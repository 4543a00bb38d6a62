// Whole messages: a generated DFT corpus parsed and written back, and input
// that is malformed, truncated, random or very large.
#include "engine/HL7Message.h"
#include "dft_corpus.h"
#include "engine_fixture.h"

#include <QRandomGenerator>
#include <QTest>

using namespace fixture;

class TestRoundTrip : public QObject {
    Q_OBJECT
private slots:
    void corpusRoundTrip()
    {
        const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(2000);
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        QByteArray allText, allExpected;
        qint64 bytes = 0;
        for (int i = 0; i < corpus.size(); ++i) {
            const dftcorpus::Message &m = corpus.at(i);
            bytes += m.text.size();
            list.ClearData();
            load(list, m.text);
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
        load(list, allText);
        QCOMPARE(save(list), allExpected);
    }

    void corpusValues()
    {
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        for (int i = 0; i < 50; ++i) {
            const dftcorpus::Message m = dftcorpus::MakeMessage(20230509u, i);
            QCOMPARE(dftcorpus::MakeMessage(20230509u, i).text, m.text); // reproducible
            list.ClearData();
            load(list, m.text);
            const auto &segs = list.MessageData()->SegmentDataList;
            THL7SegmentData *msh = segs[0];
            QCOMPARE(msh->ElementByID(QStringLiteral("MSH-9.1"))->AsString(), QStringLiteral("DFT"));
            QCOMPARE(msh->ElementByID(QStringLiteral("MSH-9.2"))->AsString(), QStringLiteral("P03"));
            QCOMPARE(msh->ElementByID(QStringLiteral("MSH-10"))->AsString(), QStringLiteral("TVX%1").arg(100000 + i));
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
            QVERIFY(ft1 >= 1 && ft1 <= 4);
        }
    }

    void randomBytes()
    {
        // Bytes biased towards delimiters, escapes and segment ends.
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        QRandomGenerator rng(20230509);
        const QByteArray special = "|^&~\\\r\nMSHFTEPID";
        for (int round = 0; round < 400; ++round) {
            QByteArray input = round % 2 ? QByteArray("MSH|^~\\&|A|B|C|D|1||DFT^P03|1\r") : QByteArray();
            const int len = rng.bounded(3000);
            for (int i = 0; i < len; ++i) {
                const int r = rng.bounded(100);
                input.append(r < 50 ? special.at(rng.bounded(special.size())) : static_cast<char>(rng.bounded(256)));
            }
            list.ClearData();
            load(list, input);
            const QByteArray out = save(list);
            list.ClearData();
            load(list, out);
            save(list);
        }
    }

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
                const int k = static_cast<int>(m.text.left(n).count('\r'));
                qsizetype end = 0;
                for (int j = 0; j < k; ++j)
                    end = m.expected.indexOf('\r', end) + 1;
                QCOMPARE(out, m.expected.left(end));
            }
        }
        QCOMPARE(save(list), m.expected);
    }

    void largeFields_data()
    {
        QTest::addColumn<QByteArray>("segment");
        const int mb = 1 << 20;
        QTest::newRow("plain field") << "PID|1||" + QByteArray(mb, 'x');
        QTest::newRow("components") << "PID|1||||" + QByteArray(mb, '^');
        QTest::newRow("subcomponents") << "PID|1||||a^" + QByteArray(mb, '&');
        QTest::newRow("repetitions") << "PID|1||" + QByteArray(mb, '~');
        QTest::newRow("repeated components") << "PV1|1||" + QByteArray("a^b~").repeated(mb / 4);
        QTest::newRow("fields") << "PID" + QByteArray(mb, '|');
        QTest::newRow("backslashes") << "PID|1||" + QByteArray(mb, '\\');
        QTest::newRow("escapes") << "PID|1||" + QByteArray("\\F\\").repeated(mb / 3);
        QTest::newRow("no definition") << "ZZZ|" + QByteArray("ab|").repeated(mb / 3);
        QTest::newRow("one line") << QByteArray(mb, 'M');
    }
    void largeFields()
    {
        QFETCH(QByteArray, segment);
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        load(list, "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\r" + segment + "\r");
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 2);
        const QByteArray out = save(list);
        QVERIFY(out.startsWith("MSH|"));
        // Values without definition are written as "|NO ELEMENT DEF" each.
        QVERIFY(out.size() < 6 * segment.size() + 1000);
    }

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
        QVERIFY(segment(list, 1)->ElementByID(QStringLiteral("PID-3.1"), reps) != nullptr);
        // The empty token after the last "~" ends the segment and makes no value.
        QVERIFY(segment(list, 1)->ElementByID(QStringLiteral("PID-3.1"), reps + 1) == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
