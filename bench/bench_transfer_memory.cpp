// Memory of a folder transfer that stores one large file: one message whose
// patient name is the file, one message with a large unknown segment, a
// batch of small messages, and a field of "~" filler, at 1, 10 and 50 MB.
// "growth" is the peak resident size less the size before the transfer
// (freed heap given back first; the peak reset through clear_refs), so it is
// what storing the file costs the program, the file's own bytes included.

#include "bench_main.h"

#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"
#include "dft_corpus.h"
#include "transfer/TransferHL7Message.h"
#include "transfer/Transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <utime.h>

namespace {

enum Shape { BigName, BigSegment, ManySmall, Filler };

qint64 StatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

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
    const QString data = dir.path() + QStringLiteral("/Data"), in = dir.path() + QStringLiteral("/in"),
                  out = dir.path() + QStringLiteral("/out");
    QDir().mkpath(data);
    QDir().mkpath(in);
    QDir().mkpath(out);
    CreateHL7Tables(data);
    TDataServicesHL7 dm;
    dm.SetDirectory(data);
    dm.OpenTables();
    TTable &p = dm.tblPartner;
    p.Append();
    p.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("LAB"));
    p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(QStringLiteral("Folder"));
    p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(out);
    p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(in);
    p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(dftcorpus::DftDefinitionBytes());
    p.Post();
    p.FindKey({QStringLiteral("LAB")});
    SetTransferSettleMs(0);
    double growthKb = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            const QString path = in + QStringLiteral("/big%1.hl7").arg(++round);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(MakeFile(shape, megabytes));
            f.close();
            const time_t t = time(nullptr) - 600;
            utimbuf times{t, t};
            ::utime(QFile::encodeName(path).constData(), &times);
        }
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
