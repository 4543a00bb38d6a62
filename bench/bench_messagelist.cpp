// The message list over 10,000 and 1,000,000 stored messages of 2 KB each,
// plain and "Errors Only": opening at the last row (its last page, one
// screen), the count that follows from the event loop, and a page down
// through the middle. Opening should cost the same at both sizes, with a
// bounded number of pages held.

#include "AppFixture.h"

#include "app/MessageList.h"

#include <benchmark/benchmark.h>

#include <QSqlQuery>

#include <map>

namespace {
constexpr int kScreen = 30;

// A link database of n messages; every twentieth one failed.
struct Messages : LinkFixture {
    explicit Messages(int n)
    {
        TDatabase &db = dm->HL7Database();
        db.ExecText(QStringLiteral("PRAGMA synchronous = OFF"));
        const QByteArray body(2048, 'x');
        db.StartTransaction();
        QSqlQuery q(db.Connection());
        q.prepare(QStringLiteral("INSERT INTO Messages (\"Partner Code\", \"Direction\", \"Date Transmited\", "
                                 "\"Status\", \"Message Type\", \"Patient Name\", \"Error\", \"Message\", \"Log\") "
                                 "VALUES ('DEMO', 'Inbound', '2026-03-05 14:07:00.000', 'Processed', 'ADT', ?, ?, ?, "
                                 "'line one')"));
        for (int i = 0; i < n; ++i) {
            q.bindValue(0, QStringLiteral("Patient %1").arg(i));
            q.bindValue(1, i % 20 == 0 ? 1 : 0);
            q.bindValue(2, body);
            if (!q.exec())
                qFatal("insert failed");
        }
        db.Commit();
    }
};

Messages &Table(int n)
{
    // Never destroyed: the database outlives the program's static clean-up.
    static auto *tables = new std::map<int, std::unique_ptr<Messages>>;
    auto &t = (*tables)[n];
    if (!t)
        t = std::make_unique<Messages>(n);
    return *t;
}

void ReadScreen(TMessageListModel &m, int first)
{
    for (int r = first; r < first + kScreen && r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            benchmark::DoNotOptimize(m.Text(r, c));
}
// Args: rows, errors only.
void Sizes(benchmark::internal::Benchmark *b)
{
    for (int errorsOnly : {0, 1})
        for (int rows : {10000, 1000000})
            b->Args({rows, errorsOnly});
}
} // namespace

static void BM_MessageListOpenAtLastRow(benchmark::State &state)
{
    Messages &t = Table(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TMessageListModel m(t.dm->HL7Database());
        m.Open(state.range(1) != 0);
        ReadScreen(m, m.rowCount() - kScreen);
        state.counters["pages"] = m.PagesHeld();
    }
}
BENCHMARK(BM_MessageListOpenAtLastRow)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond);

// The count that adds the rows before the last page, once the window shows.
static void BM_MessageListCount(benchmark::State &state)
{
    Messages &t = Table(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        TMessageListModel m(t.dm->HL7Database());
        m.Open(state.range(1) != 0);
        state.ResumeTiming();
        m.CountRows();
        benchmark::DoNotOptimize(m.rowCount());
    }
}
BENCHMARK(BM_MessageListCount)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond);

// One page down from the middle of the list, each time onto rows not held.
static void BM_MessageListPageDown(benchmark::State &state)
{
    Messages &t = Table(static_cast<int>(state.range(0)));
    TMessageListModel m(t.dm->HL7Database());
    m.Open(state.range(1) != 0);
    m.CountRows();
    int first = m.rowCount() / 2;
    ReadScreen(m, first);
    int maxPages = 0;
    for (auto _ : state) {
        first += kScreen;
        if (first + kScreen >= m.rowCount())
            first = 0;
        ReadScreen(m, first);
        maxPages = std::max(maxPages, m.PagesHeld());
    }
    state.counters["pages"] = maxPages;
}
BENCHMARK(BM_MessageListPageDown)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
