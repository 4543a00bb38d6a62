// Speed of the HL7 engine over a generated corpus of DFT^P03 messages:
// parsing with definition matching, value look-up by element ID, and writing.
#include "engine/HL7Message.h"
#include "dft_corpus.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

namespace {

// The timed loops cycle through this many generated messages.
constexpr int CorpusSize = 2000;

// Built on the first call and reused by every benchmark in the run.
const QList<dftcorpus::Message> &corpus()
{
    static const QList<dftcorpus::Message> messages = dftcorpus::MakeCorpus(CorpusSize);
    return messages;
}

// Emptying the list before each load means every parse starts from no message data. The caller
// adds the definition once, outside the timed loop.
void parse(THL7MessageList &list, const QByteArray &text)
{
    list.ClearData();
    QBuffer buf;
    buf.setData(text);
    // The buffer wraps the text as a read-only device, which is what LoadDataFromStream reads
    // from.
    buf.open(QIODevice::ReadOnly);
    list.LoadDataFromStream(buf);
}

void BM_ParseAndMatch(benchmark::State &state)
{
    const auto &messages = corpus();
    THL7MessageList list;
    dftcorpus::AddDftDefinition(list);
    qint64 bytes = 0;
    qsizetype i = 0;
    for (auto _ : state) {
        const QByteArray &text = messages.at(i).text;
        parse(list, text);
        // Reading the segment count consumes the parse result.
        benchmark::DoNotOptimize(list.MessageData()->SegmentDataList.Count());
        bytes += text.size();
        // The index wraps at the end of the corpus, so iteration 2000 parses message 0 again.
        if (++i == messages.size())
            i = 0;
    }
    // Bytes add up the real message lengths, so the throughput reflects messages of different
    // sizes.
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = messages");
}
BENCHMARK(BM_ParseAndMatch);

void BM_ParseAndLookup(benchmark::State &state)
{
    const auto &messages = corpus();
    THL7MessageList list;
    dftcorpus::AddDftDefinition(list);
    // The element IDs are built once outside the loop, so string construction is not timed.
    const QString msh91 = QStringLiteral("MSH-9.1"), msh10 = QStringLiteral("MSH-10");
    const QString pid511 = QStringLiteral("PID-5.1.1"), ft141 = QStringLiteral("FT1-4.1");
    qint64 bytes = 0;
    qsizetype i = 0;
    for (auto _ : state) {
        const QByteArray &text = messages.at(i).text;
        parse(list, text);
        const auto &segs = list.MessageData()->SegmentDataList;
        // Only MSH, PID and FT1 segments are looked up. Every FT1 in a message gets its own
        // look-up.
        for (THL7SegmentData *seg : segs) {
            const QString &id = seg->SegmentID();
            if (id == QLatin1String("MSH")) {
                benchmark::DoNotOptimize(seg->ElementByID(msh91)->AsString());
                benchmark::DoNotOptimize(seg->ElementByID(msh10)->AsString());
            } else if (id == QLatin1String("PID")) {
                benchmark::DoNotOptimize(seg->ElementByID(pid511)->AsString());
            } else if (id == QLatin1String("FT1")) {
                benchmark::DoNotOptimize(seg->ElementByID(ft141)->AsString());
            }
        }
        bytes += text.size();
        if (++i == messages.size())
            i = 0;
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = messages");
}
BENCHMARK(BM_ParseAndLookup);

// The whole corpus parsed into one document, written out per iteration.
void BM_Serialise(benchmark::State &state)
{
    // The whole corpus is joined and parsed once before the loop, so only writing is timed.
    const auto &messages = corpus();
    QByteArray all;
    for (const auto &m : messages)
        all += m.text;
    THL7MessageList list;
    dftcorpus::AddDftDefinition(list);
    parse(list, all);
    qint64 bytes = 0;
    for (auto _ : state) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        list.SaveDataToStream(out);
        // Counts the bytes actually written, not the input size.
        bytes += out.size();
        benchmark::DoNotOptimize(out.data().constData());
    }
    state.SetBytesProcessed(bytes);
    // Each iteration writes the whole corpus, so items are iterations × 2000.
    state.SetItemsProcessed(state.iterations() * messages.size());
    state.SetLabel("items = messages");
}
BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);

// One message with a single field of the given size: the time should grow linearly.
void BM_ParseLargeField(benchmark::State &state, const QByteArray &unit)
{
    const qsizetype size = state.range(0);
    // The large value lands in PID-3. The unit is repeated size / unit.size() times, so "a^b&c~"
    // at 81,920 gives 13,653 repeats (81,918 bytes).
    const QByteArray text = "MSH|^~\\&|A|B|C|D|1||DFT^P03|1\rPID|1||" + unit.repeated(size / unit.size()) + "\r";
    THL7MessageList list;
    dftcorpus::AddDftDefinition(list);
    for (auto _ : state) {
        parse(list, text);
        benchmark::DoNotOptimize(list.MessageData()->SegmentDataList.Count());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    // SetComplexityN lets the oN fit relate time to the field size.
    state.SetComplexityN(size);
}
// 80 KiB to 5 MiB with multiplier 4 gives four sizes: 81,920, 327,680, 1,310,720 and 5,242,880
// bytes.
BENCHMARK_CAPTURE(BM_ParseLargeField, plain, QByteArray("x"))
    ->RangeMultiplier(4)->Range(80 << 10, 5 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
// The same field built from a unit that carries HL7 escape sequences.
BENCHMARK_CAPTURE(BM_ParseLargeField, escapes, QByteArray("ab\\F\\cd\\E\\"))
    ->RangeMultiplier(4)->Range(80 << 10, 5 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
// The same field built from a unit that carries the component, subcomponent and repetition
// separators.
BENCHMARK_CAPTURE(BM_ParseLargeField, repeated_components, QByteArray("a^b&c~"))
    ->RangeMultiplier(4)->Range(80 << 10, 5 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
