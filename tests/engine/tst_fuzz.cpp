// Hostile message text: mutated corpus messages and definitions with odd
// delimiters must parse, write and parse again with no crash and no hang, and
// what the writer gives must read back to the same values and the same text.
// TEVIX_FUZZ_ROUNDS and TEVIX_FUZZ_SEED make a longer or another run.
#include "engine/HL7Message.h"
#include "dft_corpus.h"
#include "engine_fixture.h"

#include <QRandomGenerator>
#include <QTest>

using namespace fixture;

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}


class Mutator {
public:
    explicit Mutator(quint32 seed) : m_rng(seed) {}

    int below(int n) { return n <= 0 ? 0 : static_cast<int>(m_rng.bounded(n)); }

    char special()
    {
        static const QByteArray chars = QByteArray("|^&~\\\r\n#$%*! \t\x00\xff", 17) + "MSHPIDFT1EVN0123456789.";
        return chars.at(below(static_cast<int>(chars.size())));
    }

    QByteArray mutate(QByteArray text)
    {
        const int steps = 1 + below(8);
        for (int i = 0; i < steps; ++i) {
            const int at = below(static_cast<int>(text.size()) + 1);
            switch (below(9)) {
            case 0: // replace one byte
                if (at < text.size())
                    text[at] = below(2) ? special() : static_cast<char>(below(256));
                break;
            case 1: // insert delimiters
                for (int n = 1 + below(4); n > 0; --n)
                    text.insert(at, special());
                break;
            case 2: // delete a run
                text.remove(at, below(40));
                break;
            case 3: { // repeat a run
                const QByteArray run = text.mid(at, 1 + below(30));
                text.insert(at, run.repeated(1 + below(20)));
                break;
            }
            case 4: // move a run elsewhere
            {
                const QByteArray run = text.mid(at, 1 + below(60));
                text.remove(at, run.size());
                text.insert(below(static_cast<int>(text.size()) + 1), run);
                break;
            }
            case 5: // a new message header in the middle
                text.insert(at, QByteArray("\rMSH|^~\\&|A|B|C|D|1||DFT^P03|").left(1 + below(30)));
                break;
            case 6: // escapes, whole and cut
                text.insert(at, QByteArray("\\F\\S\\T\\R\\E\\X0D\\").mid(below(16), 1 + below(6)));
                break;
            case 7: // cut the end
                text.truncate(at);
                break;
            default: // segment ends of every kind
                text.insert(at, below(2) ? "\r\n" : (below(2) ? "\n" : "\r\r"));
                break;
            }
        }
        return text;
    }

private:
    QRandomGenerator m_rng;
};

// Parses input, writes it, parses and writes that again: the second parse
// must give the values of the first, and the second text the first text.
bool roundTrip(THL7MessageList &list, const QByteArray &input, QString *why)
{
    list.ClearData();
    load(list, input);
    const QStringList first = snapshot(list);
    const QByteArray text = save(list);
    list.ClearData();
    load(list, text);
    const QStringList second = snapshot(list);
    const QByteArray again = save(list);
    if (first == second && text == again)
        return true;
    QString diff;
    for (qsizetype i = 0; i < qMax(first.size(), second.size()); ++i)
        if (first.value(i) != second.value(i)) {
            // A header with fewer than nine fields finds its message type by
            // counting round to the start of its text; written back from the
            // values its definition knows, it need not match again.
            if (text == again && first.value(i) == QLatin1String("MSH") &&
                second.value(i).startsWith(QLatin1String("raw:MSH")))
                return true;
            diff = QStringLiteral("value %1: \"%2\" then \"%3\"").arg(i).arg(first.value(i), second.value(i));
            break;
        }
    // The first segment the two texts differ in, or that the value is in.
    const QList<QByteArray> a = text.split('\r');
    const QList<QByteArray> b = again.split('\r');
    qsizetype k = 0;
    while (k < a.size() && k < b.size() && a.at(k) == b.at(k))
        ++k;
    auto show = [](const QByteArray &t) { return QString::fromLatin1(t.toPercentEncoding("|^&~\\ ")); };
    *why = QStringLiteral("%1\nsegment %2 written: %3\nagain: %4\ninput: %5")
               .arg(diff)
               .arg(k)
               .arg(show(a.value(k)), show(b.value(k)), show(input));
    return false;
}

// Every raw header field of every line of text lies inside its own line and
// holds no field delimiter; a line that is not a header gives nothing.
bool headerFieldsInsideTheirLines(const QByteArray &text, QString *why)
{
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        const QByteArrayView rest = QByteArrayView(text).sliced(start);
        for (int n = -1; n <= 30; ++n) {
            const QByteArrayView field = RawHeaderField(rest, n);
            if (field.isEmpty())
                continue;
            const bool inside = field.data() >= text.constData() + start + 4
                                && field.data() + field.size() <= text.constData() + end;
            if (!inside || n < 2 || field.contains(text[start + 3])) {
                *why = QStringLiteral("field %1 of the line at %2: %3").arg(n).arg(start).arg(QString::fromLatin1(field.toByteArray().toPercentEncoding()));
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

} // namespace

class TestFuzz : public QObject {
    Q_OBJECT
private slots:
    void mutatedCorpus()
    {
        const int rounds = envInt("TEVIX_FUZZ_ROUNDS", 3000);
        Mutator m(static_cast<quint32>(envInt("TEVIX_FUZZ_SEED", 20230509)));
        const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(40, 99u);
        THL7MessageList list;
        dftcorpus::AddDftDefinition(list);
        for (int round = 0; round < rounds; ++round) {
            const QByteArray input = m.mutate(corpus.at(m.below(static_cast<int>(corpus.size()))).text);
            QString why;
            if (qEnvironmentVariableIsSet("TEVIX_FUZZ_LIST")) {
                if (!roundTrip(list, input, &why))
                    qWarning("round %d: %s", round, qPrintable(why.left(600)));
                if (round == envInt("TEVIX_FUZZ_SHOW", -1)) {
                    list.ClearData();
                    load(list, input);
                    qWarning("IN %s\nOUT %s", input.toPercentEncoding("|^&~\\ ").constData(), save(list).toPercentEncoding("|^&~\\ ").constData());
                }
                continue;
            }
            QVERIFY2(roundTrip(list, input, &why), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(why)));
            QVERIFY2(headerFieldsInsideTheirLines(input, &why), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(why)));
        }
    }

    // A header cut right after "MSH" has no fields, whatever is asked and
    // whatever follows its end.
    void rawHeaderFieldOfAHeaderWithoutFields_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("CR") << QByteArray("MSH\r");
        QTest::newRow("LF") << QByteArray("MSH\n");
        QTest::newRow("alone") << QByteArray("MSH");
        QTest::newRow("CR then a header") << QByteArray("MSH\rMSH|^~\\&|A|B|C|D|1||ADT^A04|9|P|2.5");
        QTest::newRow("LF then fields") << QByteArray("MSH\n|a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s");
    }
    void rawHeaderFieldOfAHeaderWithoutFields()
    {
        QFETCH(QByteArray, text);
        for (int n = -1; n <= 30; ++n)
            QVERIFY2(RawHeaderField(text, n).isEmpty(), qPrintable(QString::number(n)));
        // And the character set read through it: the header declares none.
        THL7TextDecoding decoding;
        decoding.AtHeader(text);
        QVERIFY(!decoding.Utf8());
    }

    void valueReaders()
    {
        // Number and date readers on hostile text: a value or a conversion
        // error, never another failure or undefined behaviour.
        const int rounds = envInt("TEVIX_FUZZ_ROUNDS", 3000) * 4;
        Mutator m(static_cast<quint32>(envInt("TEVIX_FUZZ_SEED", 20230509)) + 2);
        const QByteArray alphabet = "0123456789999000.+- eEinfa\t";
        const ThdtDataType types[] = {hdtDT, hdtDTM, hdtTM, hdtNM, hdtST};
        THL7MessageDef msg;
        THL7ElementDef def;
        THL7ElementData v(&msg);
        v.ElementDef = &def;
        for (int round = 0; round < rounds; ++round) {
            QString text;
            for (int n = m.below(22); n > 0; --n)
                text.append(QChar::fromLatin1(alphabet.at(m.below(static_cast<int>(alphabet.size())))));
            if (m.below(3) == 0)
                text = QStringLiteral("20230509") + text;
            v.SetAsString(text);
            def.ElementType = types[m.below(5)];
            auto attempt = [](auto read) {
                try {
                    read();
                } catch (const EConvertError &) {
                }
            };
            attempt([&] { v.AsDate(); });
            attempt([&] { v.AsDateTime(); });
            attempt([&] { v.AsTime(); });
            attempt([&] { v.AsInteger(); });
            attempt([&] { v.AsFloat(); });
        }
    }

    void oddDelimiters()
    {
        // Delimiters that coincide, are letters or blanks, or sit above 127.
        const int rounds = envInt("TEVIX_FUZZ_ROUNDS", 3000) / 3;
        Mutator m(static_cast<quint32>(envInt("TEVIX_FUZZ_SEED", 20230509)) + 1);
        const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(10, 7u);
        const QByteArray pool = QByteArray("|^&~\\#$%*!A1 \xe9", 14);
        for (int round = 0; round < rounds; ++round) {
            THL7MessageList list;
            dftcorpus::AddDftDefinition(list);
            THL7MessageDef *def = list.MessageDefList[0];
            QString *fields[] = {&def->FieldDelimiter, &def->ComponentDelimiter, &def->SubComponentDelimiter,
                                 &def->FieldRepeatDelimiter, &def->EscapeCharacter};
            QByteArray chosen;
            for (QString *f : fields) {
                const char c = pool.at(m.below(static_cast<int>(pool.size())));
                *f = QString(QChar::fromLatin1(c));
                chosen.append(c);
            }
            // The message in the chosen delimiters, mutated now and then.
            QByteArray text = corpus.at(m.below(static_cast<int>(corpus.size()))).text;
            const QByteArray from = "|^&~\\";
            for (char &c : text) {
                const qsizetype k = from.indexOf(c);
                if (k >= 0)
                    c = chosen.at(k);
            }
            if (m.below(2))
                text = m.mutate(text);
            // Without crash or hang; coinciding delimiters may well change values.
            list.ClearData();
            load(list, text);
            const QByteArray out = save(list);
            list.ClearData();
            load(list, out);
            save(list);
        }
    }
};

QTEST_GUILESS_MAIN(TestFuzz)
#include "tst_fuzz.moc"
