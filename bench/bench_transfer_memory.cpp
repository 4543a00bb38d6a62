// Memory of a folder transfer that stores one large file: one message whose
// patient name is the file, one message with a large unknown segment, a
// batch of small messages, and a field of "~" filler, at 1, 10 and 50 MB.
// "growth" is the peak resident size less the size before the transfer
// (freed heap given back first; the peak reset through clear_refs), so it is
// what storing the file costs the program, the file's own bytes included.

#include "bench_main.h"
#include "bench_memory.h"
#include "transfer_bench.h"

#include "transfer/TransferHL7Message.h"
#include "transfer/Transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

enum Shape { BigName, BigSegment, ManySmall, Filler };

QByteArray Head(int n)
{
    return "MSH|^~\\&|LAB|X|TVX|Y|20240105120000||DFT^P03|" + QByteArray::number(n) + "|P|2.3\r";
}

QByteArray MakeFile(Shape shape, int megabytes)
{
    const qint64 size = qint64(megabytes) << 20;
    if (shape == BigName) {
        const QByteArray start = Head(1) + "PID|1||A-77||";
        return start + QByteArray(size - start.size() - 30, 'x') + "^john\rFT1|1|||20240105|\r";
    }
    if (shape == BigSegment) {
        const QByteArray start = Head(1) + "PID|1||A-77||Doe^John\rFT1|1|||20240105|\rZZZ|1|";
        return start + QByteArray(size - start.size() - 1, 'x') + "\r";
    }
    if (shape == Filler) {
        const QByteArray start = Head(1) + "PID|1||";
        return start + QByteArray(size - start.size() - 1, '~') + "\r";
    }
    QByteArray out;
    for (int n = 1; out.size() < size; ++n)
        out += Head(n) + "PID|1||" + QByteArray::number(n) + "||Doe^John\rFT1|1|||20240105|\r";
    return out;
}

void BM_StoreLargeFile(benchmark::State &state, Shape shape)
{
    const int megabytes = int(state.range(0));
    QTemporaryDir dir;
    const QString in = dir.path() + QStringLiteral("/in"), out = dir.path() + QStringLiteral("/out");
    QDir().mkpath(in);
    QDir().mkpath(out);
    const std::unique_ptr<TDataServicesHL7> dm = OpenLinkData(dir.path() + QStringLiteral("/Data"));
    TTable &p = dm->tblPartner;
    AddBenchPartner(p, QStringLiteral("LAB"), QStringLiteral("Folder"), out, in);
    SetTransferSettleMs(0);
    double growthKb = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WriteAtRest(in + QStringLiteral("/big%1.hl7").arg(++round), MakeFile(shape, megabytes));
        malloc_trim(0);
        const qint64 before = StatusKb("VmRSS:");
        ResetPeak();
        state.ResumeTiming();
        if (!TransferPartnerMessages(p, nullptr, false))
            state.SkipWithError("the transfer failed");
        state.PauseTiming();
        growthKb = double(StatusKb("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["growth MB"] = growthKb / 1024;
    state.counters["growth/file"] = growthKb * 1024 / double(qint64(megabytes) << 20);
}
} // namespace

BENCHMARK_CAPTURE(BM_StoreLargeFile, big_name, BigName)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreLargeFile, big_segment, BigSegment)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreLargeFile, many_small_messages, ManySmall)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreLargeFile, tilde_filler, Filler)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
