// New practice codes on a practice of 100,000 patients (the stand-in
// PostgreSQL server over loopback): a key nobody uses, a key with 10,000
// codes in use (the choice moves on to the shortened key), and, for
// comparison, the earlier choice's single statement that read every code
// starting with the key. "statements" is the round trips per choice.

#include "bench_main.h"
#include "PracticeTestServer.h"

#include "processing/NewCodes.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

namespace {

struct World {
    PracticeTestServer *server = &PracticeTestServer::Instance();
    QString alias = server->CreatePracticeDatabase();
    std::unique_ptr<TDatabase> db;

    World()
    {
        server->Exec(alias, QStringLiteral("INSERT INTO patient (\"Code\") SELECT 'K' || g FROM generate_series(100000, 189999) g "
                                           "UNION ALL SELECT 'SMITJO' UNION ALL SELECT 'SMITJO' || g FROM generate_series(1, 9999) g"));
        server->Exec(alias, QStringLiteral("ANALYZE patient"));
        db = server->Connect(alias);
    }
};

World &world()
{
    static World w;
    return w;
}

void BM_Choose(benchmark::State &state, const char *key, const char *expected)
{
    TDatabase &db = *world().db;
    const qint64 before = db.StatementCount();
    qint64 runs = 0;
    for (auto _ : state) {
        const QString code = ChooseNewCode(db, QStringLiteral("Patient"), QString::fromLatin1(key), 10);
        if (code != QLatin1String(expected))
            state.SkipWithError("unexpected code");
        ++runs;
    }
    state.counters["statements"] = double(db.StatementCount() - before) / double(std::max<qint64>(runs, 1));
}

// The earlier choice: every code that starts with the key, compared in memory.
void BM_EarlierWholeKeyRead(benchmark::State &state)
{
    TDatabase &db = *world().db;
    for (auto _ : state) {
        QSqlQuery &q = db.RunCached(QStringLiteral("SELECT \"Code\" FROM patient WHERE lower(\"Code\") LIKE lower(?)"),
                                    {QStringLiteral("SMITJO%")});
        int n = 0;
        while (q.next())
            ++n;
        q.finish();
        benchmark::DoNotOptimize(n);
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_Choose, fresh_key, "NEWKEY", "NEWKEY")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Choose, key_with_10000_codes, "SMITJO", "SMITJ1")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EarlierWholeKeyRead)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return RunBenchmarks(argc, argv, [] {
        world().db.reset();
        PracticeTestServer::Shutdown();
    });
}
