// Memory and time of the import for large stored files: one big message (an
// unknown segment, or the patient's name), many small messages, and a field of
// "~" filler, at 1, 10 and 50 MB. Peak RSS is
// the process's high-water mark, reset before each file (Linux clear_refs);
// "growth" is that peak less the resident size before the import (freed heap
// given back first, so reused memory is not hidden). The import
// holds one message at a time, so growth follows the largest message and stays
// flat in the number of messages; a "~" file is refused as too large.

#include "ImportMessages.h"
#include "bench_memory.h"
#include "import_partner.h"
#include "PracticeTestServer.h"

#include "data/CreateHL7Data.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"
#include "processing/ProcessHL7Messages.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace importmsg;

namespace {

enum Shape { OneBig, OneBigName, ManySmall, Filler };

// A file of about megabytes in the given shape, and the size of its largest message.
QByteArray MakeFile(Shape shape, int megabytes, qint64 &largest)
{
    const qint64 size = qint64(megabytes) << 20;
    const QByteArray head = File({Msh(QStringLiteral("BIG")), Evn(), Pid(Smith())});
    QByteArray out;
    if (shape == OneBig) {
        out = head + "NTE|1||" + QByteArray(size - head.size() - 8, 'x') + "\r";
        largest = out.size();
    } else if (shape == OneBigName) {
        // The patient's last name is the message: every importer that reads it sees it whole.
        const QByteArray start = File({Msh(QStringLiteral("BIG")), Evn()}) + "PID|1||A-77||";
        out = start + QByteArray(size - start.size() - 7, 'x') + "^john\r";
        largest = out.size();
    } else if (shape == Filler) {
        // Empty repetitions of the patient's identifier list, a field the definition knows.
        const QByteArray start = File({Msh(QStringLiteral("BIG")), Evn()}) + "PID|1||";
        out = start + QByteArray(size - start.size() - 1, '~') + "\r";
        largest = out.size();
    } else {
        // Header and event only: the database work per message stays small,
        // so the figure is the reading, not the matching.
        int n = 0;
        largest = 0;
        while (out.size() < size) {
            const QByteArray m = File({Msh(QStringLiteral("S%1").arg(++n)), Evn()});
            largest = std::max<qint64>(largest, m.size());
            out += m;
        }
    }
    return out;
}

struct World {
    PracticeTestServer *server = &PracticeTestServer::Instance();
    QString alias = server->CreatePracticeDatabase();
    QTemporaryDir dir;
    std::unique_ptr<TDataServicesHL7> link;

    World()
    {
        TevixDataService().SetSessionSettings(server->SessionSettings());
        link = OpenLinkWithSamplePartner(dir.path(), alias);
    }

    void Add(const QByteArray &bytes)
    {
        TTable t(link->HL7Database(), QStringLiteral("Messages"), QStringLiteral("By Number"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Partner Code")).SetAsString(QStringLiteral("SUM"));
        t.FieldByName(QStringLiteral("Direction")).SetAsString(QStringLiteral("Incoming"));
        t.FieldByName(QStringLiteral("Status")).SetAsString(QStringLiteral("Received"));
        t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(45296);
        t.FieldByName(QStringLiteral("Message")).SetAsBytes(bytes);
        t.Post();
    }

    qint64 Waiting()
    {
        QSqlQuery q = link->HL7Database().Run(
            QStringLiteral("SELECT count(*) FROM Messages WHERE \"Status\" = 'Received' AND \"Direction\" = 'Incoming'"));
        const qint64 n = q.next() ? q.value(0).toLongLong() : -1;
        q.finish();
        return n;
    }

    bool Run()
    {
        TTable &p = link->tblPartner;
        p.FindKey({QStringLiteral("SUM")});
        return ProcessPartnerMessages(p, nullptr);
    }
};

World &TheWorld()
{
    static World w;
    return w;
}

void BM_ImportLargeFile(benchmark::State &state, Shape shape)
{
    World &w = TheWorld();
    const int megabytes = int(state.range(0));
    qint64 largest = 0;
    double peakKb = 0, growthKb = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        {
            const QByteArray bytes = MakeFile(shape, megabytes, largest);
            w.Add(bytes);
        }
        // Storing the file leaves freed heap that the import would reuse
        // unseen (glibc keeps blocks under its 32 MiB mmap threshold): give it
        // back first, so growth below that size is counted too.
        malloc_trim(0);
        const qint64 before = StatusKb("VmRSS:");
        ResetPeak();
        state.ResumeTiming();
        failed = !w.Run();
        state.PauseTiming();
        const qint64 peak = StatusKb("VmHWM:");
        peakKb = double(peak);
        growthKb = double(peak - before);
        state.ResumeTiming();
    }
    state.counters["peak RSS MB"] = peakKb / 1024;
    state.counters["growth MB"] = growthKb / 1024;
    state.counters["largest message MB"] = double(largest) / (1 << 20);
    state.counters["growth/largest"] = growthKb * 1024 / double(largest);
    state.counters["refused"] = failed ? 1 : 0;
    // Files a pass left waiting (a cut session leaves its file Received).
    state.counters["left received"] = double(w.Waiting());
}

} // namespace

BENCHMARK_CAPTURE(BM_ImportLargeFile, one_big_message, OneBig)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImportLargeFile, one_big_name, OneBigName)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImportLargeFile, many_small_messages, ManySmall)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImportLargeFile, tilde_filler, Filler)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest message the program takes: one file of 953 MiB (the link
// database holds at most 1,000,000,000 bytes in a row, less the row's other
// columns), imported in one pass. Minutes and several GB: asked for by name,
// --benchmark_filter=largest_accepted_message.
void BM_LargestAcceptedMessage(benchmark::State &state)
{
    BM_ImportLargeFile(state, OneBig);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).contains("largest_accepted_message"))
            benchmark::RegisterBenchmark("BM_ImportLargeFile/largest_accepted_message", BM_LargestAcceptedMessage)
                ->Arg(953)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return RunImportBenchmarks(argc, argv);
}
