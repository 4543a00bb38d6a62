// Link database speed: activity-log appends on an empty log and on a log at
// its 100000-row cap (the two should cost the same), and key searches on
// Messages. Every append is a synced commit, so the disk's sync time sets the
// pace; the files live in the system temporary folder (TMPDIR).

#include "bench_main.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {
constexpr int kCap = 100000;

std::unique_ptr<TDataServicesHL7> openModule(const QString &folder)
{
    CreateHL7Tables(folder);
    auto dm = std::make_unique<TDataServicesHL7>();
    dm->SetDirectory(folder);
    dm->OpenTables();
    return dm;
}

// Fills a table quickly in one transaction.
void fill(TDatabase &db, const QString &sql, int rows, const std::function<QVariantList(int)> &values)
{
    db.StartTransaction();
    for (int i = 0; i < rows; ++i) {
        QSqlQuery q = db.Run(sql, values(i));
        q.finish();
    }
    db.Commit();
}

void BM_AddToLog_Empty(benchmark::State &state)
{
    QTemporaryDir dir;
    auto dm = openModule(dir.path());
    int n = 0;
    for (auto _ : state)
        dm->AddToLog(QStringLiteral("Entry %1").arg(++n), 0);
    state.SetItemsProcessed(state.iterations());
}

void BM_AddToLog_AtCap(benchmark::State &state)
{
    QTemporaryDir dir;
    auto dm = openModule(dir.path());
    const TDateTime start = Now() - 30;
    fill(dm->HL7Database(),
         QStringLiteral("INSERT INTO ActivityLog (\"Date Created\", \"Description\", \"Message Number\") VALUES (?, ?, 0)"),
         kCap, [&](int i) { return QVariantList{start + i / 86400.0, QStringLiteral("Old entry %1").arg(i)}; });
    // Reopen so the module counts the rows it finds.
    dm.reset();
    dm = openModule(dir.path());
    int n = 0;
    for (auto _ : state)
        dm->AddToLog(QStringLiteral("Entry %1").arg(++n), 0);
    state.SetItemsProcessed(state.iterations());
    QSqlQuery q = dm->HL7Database().Run(QStringLiteral("SELECT COUNT(*) FROM ActivityLog"));
    q.next();
    if (q.value(0).toInt() != kCap)
        state.SkipWithError("the log left its cap");
    q.finish();
}

void BM_FindKey_Messages(benchmark::State &state)
{
    QTemporaryDir dir;
    auto dm = openModule(dir.path());
    const int rows = static_cast<int>(state.range(0));
    fill(dm->HL7Database(),
         QStringLiteral("INSERT INTO Messages (\"Partner Code\", \"Direction\", \"Status\", \"Date Created\", "
                        "\"File Name\", \"Message\") VALUES (?, 'Incoming', 'Received', ?, ?, ?)"),
         rows, [](int i) {
             return QVariantList{QStringLiteral("P%1").arg(i % 20), 45000.0 + i / 1000.0,
                                 QStringLiteral("file%1.hl7").arg(i), QByteArray(512, 'x')};
         });
    TTable t(dm->HL7Database(), QStringLiteral("Messages"), QStringLiteral("By Number"));
    t.Open();
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(1, rows);
    for (auto _ : state) {
        const bool found = t.FindKey({pick(rng)});
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(BM_AddToLog_Empty)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AddToLog_AtCap)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FindKey_Messages)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
