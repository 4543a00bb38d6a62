// Cursor speed on both engines, on tables of 10,000 and 1,000,000 rows:
// open, key search, edit and post, append and post, and a full walk. Every
// operation but the walk should cost the same at both sizes. The counter
// "statements" is the round trips per operation (TDatabase::StatementCount).
//
// PostgreSQL runs on the stand-in practice server (tools/practice-server),
// started for this run; SQLite on a file in the system temporary folder.

#include "bench_main.h"
#include "data/SqliteDialect.h"
#include "data/TevixDb.h"
#include "PracticeTestServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace {
// The values double as the first benchmark argument and as the first half of the fixture key.
// BM_WalkOneRun also uses them to index its made[] array, so Sqlite must stay 0 and Postgres 1.
enum Engine { Sqlite = 0, Postgres = 1 };

// Both the catalog entry and CREATE TABLE use this definition. BM_WalkOneRun copies it under
// another name, so a column change reaches both tables.
TTableDef thingsDef()
{
    TTableDef t;
    t.Name = QStringLiteral("Things");
    t.Fields = {{QStringLiteral("Code"), TFieldType::String, 10},
                {QStringLiteral("Name"), TFieldType::String, 30},
                {QStringLiteral("Amount"), TFieldType::Money, 0},
                {QStringLiteral("Day"), TFieldType::Date, 0},
                {QStringLiteral("Notes"), TFieldType::String, 40}};
    // "By Code" serves the open, search, edit and append cases, and "By Name" serves the walks.
    // With names from i % 5000, each name repeats rows / 5000 times: twice at 10,000 rows, 200
    // times at 1,000,000.
    t.Indexes = {{QStringLiteral("By Code"), {QStringLiteral("Code")}, true, true},
                 {QStringLiteral("By Name"), {QStringLiteral("Name")}, false, true}};
    return t;
}

// code(42) gives "C00000042", the same text the bulk insert builds with lpad or printf. Any i in
// 1..rows therefore names an existing row, and the 9 characters fit the width of Code.
QString code(qint64 i)
{
    return QStringLiteral("C%1").arg(i, 8, 10, QLatin1Char('0'));
}

// appended counts the rows BM_AppendPost has added to this table over the whole run. It keeps the
// "N" codes distinct from each other, and the "C" prefix keeps them apart from the loaded codes.
struct Fixture {
    std::unique_ptr<TDatabase> db;
    qint64 rows = 0;
    qint64 appended = 0;
};

// The function-local static creates the folder on first use and removes it with the SQLite files
// at process exit.
QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Keyed by (engine, rows). main's cleanup clears it before shutting the server down, which drops
// every connection first.
std::map<std::pair<int, qint64>, Fixture> &fixtures()
{
    static std::map<std::pair<int, qint64>, Fixture> made;
    return made;
}

// One table per engine and size, built once per run with one bulk statement.
Fixture &fixture(Engine engine, qint64 rows)
{
    // operator[] default-constructs an empty Fixture on the first request, and a null db marks it
    // as unbuilt. Later calls get the same table, including rows added by earlier benchmarks.
    Fixture &f = fixtures()[{engine, rows}];
    if (f.db)
        return f;
    f.rows = rows;
    if (engine == Postgres) {
        PracticeTestServer &server = PracticeTestServer::Instance();
        // PostgreSQL gets its own practice database per size, named after the row count.
        const QString alias = server.CreatePracticeDatabase(QStringLiteral("bench_cursor_%1").arg(rows));
        f.db = server.Connect(alias, true);
    } else {
        f.db = TDatabase::OpenSqlite(tempDir().filePath(QStringLiteral("cursor-%1.db").arg(rows)));
    }
    f.db->Catalog().Add(thingsDef());
    f.db->CreateTable(thingsDef());
    // Both branches yield the integers 1..rows: generate_series on PostgreSQL, a recursive CTE on
    // SQLite.
    const QString series =
        engine == Postgres
            ? QStringLiteral("SELECT i FROM generate_series(1, %1) AS s(i)").arg(rows)
            : QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1) SELECT i FROM s")
                  .arg(rows);
    // Amount is (i % 10000) / 100.0, so i = 12345 gives 23.45. Notes is the same short text on
    // every row.
    const QString fmt = engine == Postgres ? QStringLiteral("'C' || lpad(i::text, 8, '0')")
                                           : QStringLiteral("printf('C%08d', i)");
    const QString day = engine == Postgres ? QStringLiteral("DATE '2020-01-01' + (i % 1000)")
                                           : QStringLiteral("43831 + (i % 1000)");
    // One transaction around the single INSERT ... SELECT loads the whole table in one statement.
    f.db->StartTransaction();
    f.db->ExecText(QStringLiteral("INSERT INTO %1 (\"Code\", \"Name\", \"Amount\", \"Day\", \"Notes\") "
                                  "SELECT %2, 'Name ' || (i % 5000), (i % 10000) / 100.0, %3, 'note' FROM (%4) AS src")
                       .arg(f.db->Dialect().QuoteTableName(QStringLiteral("Things")), fmt, day, series));
    f.db->Commit();
    // ANALYZE gives the planner statistics on the freshly loaded rows before any timed query.
    if (engine == Postgres)
        f.db->ExecText(QStringLiteral("ANALYZE things"));
    return f;
}

// kAvgIterations divides the total by the iteration count, so 2,000 statements over 1,000
// iterations reads 2 per operation.
void setCounters(benchmark::State &state, qint64 statements)
{
    state.counters["statements"] =
        benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

void BM_Open(benchmark::State &state)
{
    Fixture &f = fixture(Engine(state.range(0)), state.range(1));
    // The count starts after the fixture is built, so the bulk load never enters the counter.
    const qint64 before = f.db->StatementCount();
    for (auto _ : state) {
        // Each iteration builds and opens a new cursor, so the whole cost of opening is timed.
        TTable t(*f.db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        benchmark::DoNotOptimize(t.RecordId());
    }
    setCounters(state, f.db->StatementCount() - before);
}

void BM_FindKey(benchmark::State &state)
{
    Fixture &f = fixture(Engine(state.range(0)), state.range(1));
    TTable t(*f.db, QStringLiteral("Things"), QStringLiteral("By Code"));
    t.Open();
    // Fixed seeds repeat the same key sequence on every run and engine, and the range 1..rows only
    // picks codes that were loaded.
    std::mt19937 rng(7);
    std::uniform_int_distribution<qint64> pick(1, f.rows);
    const qint64 before = f.db->StatementCount();
    for (auto _ : state) {
        // A miss stops the case with an error instead of timing failed look-ups.
        if (!t.FindKey({code(pick(rng))}))
            state.SkipWithError("key not found");
    }
    setCounters(state, f.db->StatementCount() - before);
}

// Edit and post of a row found by key; with inUnit inside the caller's
// transaction, as the import edits (the lock is then the caller's).
void editPost(benchmark::State &state, bool inUnit)
{
    Fixture &f = fixture(Engine(state.range(0)), state.range(1));
    // With inUnit, one transaction spans every iteration and is committed after the loop.
    if (inUnit)
        f.db->StartTransaction();
    TTable t(*f.db, QStringLiteral("Things"), QStringLiteral("By Code"));
    t.Open();
    std::mt19937 rng(11);
    std::uniform_int_distribution<qint64> pick(1, f.rows);
    qint64 statements = 0;
    int n = 0;
    for (auto _ : state) {
        // The search runs with timing paused, and the count is read after it. Only Edit, the field
        // write and Post are measured.
        state.PauseTiming();
        t.FindKey({code(pick(rng))});
        const qint64 before = f.db->StatementCount();
        state.ResumeTiming();
        t.Edit();
        // ++n makes every written Notes value differ, e.g. "edit 1", then "edit 2".
        t.FieldByName(QStringLiteral("Notes")).SetAsString(QStringLiteral("edit %1").arg(++n));
        t.Post();
        statements += f.db->StatementCount() - before;
    }
    if (inUnit)
        f.db->Commit();
    setCounters(state, statements);
}

void BM_EditPost(benchmark::State &state)
{
    editPost(state, false);
}

void BM_EditPostInUnit(benchmark::State &state)
{
    editPost(state, true);
}

void BM_AppendPost(benchmark::State &state)
{
    Fixture &f = fixture(Engine(state.range(0)), state.range(1));
    TTable t(*f.db, QStringLiteral("Things"), QStringLiteral("By Code"));
    t.Open();
    const qint64 before = f.db->StatementCount();
    for (auto _ : state) {
        t.Append();
        // f.appended goes on across runs of the same fixture, e.g. the first append writes
        // "N00000001". The rows stay in the table for later cases.
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("N%1").arg(++f.appended, 8, 10, QLatin1Char('0')));
        // Names spread like the table's: the walk meets no long run of one key.
        t.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Name %1").arg(f.appended % 5000));
        // Day and Notes are left unset on appended rows.
        t.FieldByName(QStringLiteral("Amount")).SetAsCurrency(12.5);
        t.Post();
    }
    setCounters(state, f.db->StatementCount() - before);
}

// The whole table in "By Name" order; items are rows.
void BM_Walk(benchmark::State &state)
{
    Fixture &f = fixture(Engine(state.range(0)), state.range(1));
    const qint64 before = f.db->StatementCount();
    // rows adds up over all iterations. With Iterations(1) it equals the table's row count at the
    // time of the walk.
    qint64 rows = 0;
    for (auto _ : state) {
        TTable t(*f.db, QStringLiteral("Things"), QStringLiteral("By Name"));
        t.Open();
        for (; !t.Eof(); t.Next()) {
            // Reading Code on every row makes the walk fetch field data, not just move the cursor.
            benchmark::DoNotOptimize(t.FieldByName(QStringLiteral("Code")).AsString());
            ++rows;
        }
    }
    state.counters["statements"] =
        benchmark::Counter(static_cast<double>(f.db->StatementCount() - before), benchmark::Counter::kAvgIterations);
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(rows);
}

// 10,000 rows of one name, walked in "By Name" order: a run of one key many
// windows long (rows/s should match the plain walk).
void BM_WalkOneRun(benchmark::State &state)
{
    // Always the 10,000-row fixture. made[] is indexed by engine, so Runs is built once per engine
    // per process.
    Fixture &f = fixture(Engine(state.range(0)), 10000);
    static bool made[2] = {false, false};
    if (!made[state.range(0)]) {
        TTableDef runs = thingsDef();
        runs.Name = QStringLiteral("Runs");
        f.db->Catalog().Add(runs);
        f.db->CreateTable(runs);
        // Copies every Code in Things, appended rows included, with Name set to 'same'. The other
        // columns stay empty.
        f.db->ExecText(QStringLiteral("INSERT INTO %1 (\"Code\", \"Name\") SELECT \"Code\", 'same' FROM %2")
                           .arg(f.db->Dialect().QuoteTableName(QStringLiteral("Runs")),
                                f.db->Dialect().QuoteTableName(QStringLiteral("Things"))));
        made[state.range(0)] = true;
    }
    qint64 rows = 0;
    const qint64 before = f.db->StatementCount();
    for (auto _ : state) {
        TTable t(*f.db, QStringLiteral("Runs"), QStringLiteral("By Name"));
        t.Open();
        for (; !t.Eof(); t.Next())
            ++rows;
    }
    state.counters["statements"] =
        benchmark::Counter(static_cast<double>(f.db->StatementCount() - before), benchmark::Counter::kAvgIterations);
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(rows);
}

// Registers four argument pairs, each engine at 10,000 and 1,000,000 rows, in microseconds.
void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"engine", "rows"});
    for (int engine : {Sqlite, Postgres})
        for (qint64 rows : {10000, 1000000})
            b->Args({engine, rows});
    b->Unit(benchmark::kMicrosecond);
}
} // namespace

BENCHMARK(BM_Open)->Apply(sizes);
BENCHMARK(BM_FindKey)->Apply(sizes);
BENCHMARK(BM_EditPost)->Apply(sizes);
BENCHMARK(BM_EditPostInUnit)->Apply(sizes);
BENCHMARK(BM_AppendPost)->Apply(sizes);
// One iteration per case: a full walk of a million rows is measured once, in milliseconds.
BENCHMARK(BM_Walk)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
// Takes only the engine, since the table size is fixed inside the function.
BENCHMARK(BM_WalkOneRun)->ArgName("engine")->Arg(Sqlite)->Arg(Postgres)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The cleanup clears the fixtures, closing their connections, before the practice server is
    // shut down.
    return RunBenchmarks(argc, argv, [] {
        fixtures().clear();
        PracticeTestServer::Shutdown();
    });
}
