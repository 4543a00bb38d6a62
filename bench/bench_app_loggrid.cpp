// The activity-log grid over a full log (100,000 entries): the first load of
// the row ids, one append brought into the grid, reading a screen of rows, and
// one entry of a megabyte split into the log's rows and brought into the grid.

#include "AppFixture.h"

#include "app/TableGridModel.h"

#include <benchmark/benchmark.h>

namespace {
constexpr int kEntries = 100000;

// The link fixture of the window tests, filled to the log's cap.
struct FullLog : LinkFixture {
    FullLog()
    {
        TDatabase &db = dm->HL7Database();
        db.StartTransaction();
        for (int i = 0; i < kEntries; ++i)
            dm->AddToLog(QStringLiteral("    Messages Downloaded: %1").arg(i), 0);
        db.Commit();
    }
};

FullLog &Log()
{
    static FullLog log;
    return log;
}

std::unique_ptr<TTableGridModel> model()
{
    QVector<TGridColumn> columns{TGridColumn::Field(QStringLiteral("Date Created"), QStringLiteral("Date - Time")),
                                 TGridColumn::Field(QStringLiteral("Description"), QStringLiteral("Description"))};
    return std::make_unique<TTableGridModel>(Log().dm->HL7Database(), QStringLiteral("ActivityLog"),
                                             QStringLiteral("By Date Created"), columns);
}
} // namespace

static void BM_LogGridReload(benchmark::State &state)
{
    auto m = model();
    for (auto _ : state) {
        m->Reload();
        benchmark::DoNotOptimize(m->rowCount());
    }
}
BENCHMARK(BM_LogGridReload)->Unit(benchmark::kMillisecond);

static void BM_LogGridAppendAndSync(benchmark::State &state)
{
    auto m = model();
    m->Reload();
    for (auto _ : state) {
        state.PauseTiming();
        Log().dm->AddToLog(QStringLiteral("Server started"), 0); // at the cap: the oldest goes
        state.ResumeTiming();
        m->Sync();
    }
}
BENCHMARK(BM_LogGridAppendAndSync)->Unit(benchmark::kMicrosecond);

static void BM_LogGridScreenOfRows(benchmark::State &state)
{
    auto m = model();
    m->Reload();
    int first = 0;
    for (auto _ : state) {
        // 30 rows not yet read: the cache does not help.
        first = (first + 1000) % (m->rowCount() - 30);
        for (int r = first; r < first + 30; ++r)
            for (int c = 0; c < 2; ++c)
                benchmark::DoNotOptimize(m->index(r, c).data());
    }
}
BENCHMARK(BM_LogGridScreenOfRows)->Unit(benchmark::kMicrosecond);

// A reason of 1 MB (a server that answers with a whole page), in words.
const QString &LongEntry()
{
    static const QString text = QStringLiteral("the server closed the connection ").repeated((1 << 20) / 33);
    return text;
}

static void BM_LogPiecesOneMegabyte(benchmark::State &state)
{
    const int width = Log().dm->tblActivityLog.FieldByName(QStringLiteral("Description")).Size();
    for (auto _ : state)
        benchmark::DoNotOptimize(LogPieces(LongEntry(), width));
}
BENCHMARK(BM_LogPiecesOneMegabyte)->Unit(benchmark::kMillisecond);

static void BM_LogGridOneMegabyteEntry(benchmark::State &state)
{
    auto m = model();
    m->Reload();
    for (auto _ : state) {
        Log().dm->AddToLog(LongEntry(), 0); // at the cap: as many of the oldest go
        m->Sync();
    }
}
BENCHMARK(BM_LogGridOneMegabyteEntry)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
