// Billing-message speed on a throw-away practice server: the encounter list
// the window reads once at open (a practice holds years of encounters), and
// one whole build and store of an encounter with many procedure lines.

#include "bench_main.h"
#include "processing/CreateHL7Message.h"
#include "../tests/processing/builder_fixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace BuilderFixture;

struct Setup {
    Fixture fx;
    std::unique_ptr<TBillingMessageBuilder> builder;
    qint64 encounter = 0;
    int encounters = 0;
};

// One practice database and link database for every benchmark of the run.
Setup &setup()
{
    static Setup *s = [] {
        auto *st = new Setup;
        QString why;
        if (!Fixture::StartServer(why))
            qFatal("practice server: %s", qPrintable(why));
        st->fx.setUp(QStringLiteral("bench_builder"));
        // Years of encounters, written by the server itself.
        st->encounters = 50000;
        st->fx.server->Exec(st->fx.alias,
                            QStringLiteral("INSERT INTO encounter (\"Patient Code\", \"Last Name\", \"First Name\", "
                                           "\"Total Charges\", \"Amount Due\", \"Date of Service\", \"Policy 1 Insurance\") "
                                           "SELECT 'P' || g, 'Name' || g, 'First', 125.5, 20, date '2015-01-01' + g / 20, "
                                           "'I1' FROM generate_series(1, %1) g")
                                .arg(st->encounters));
        st->encounter = st->fx.addEncounter({{"Diagnosis Code 2", "R51"}, {"Diagnosis Code 3", "M25.511"}});
        for (int line = 1; line <= 30; ++line)
            st->fx.addItem(st->encounter, line, QStringLiteral("97%1").arg(100 + line), line % 4 + 1);
        st->fx.addPartner(QStringLiteral("ABC"), defBytes(*walkDefinition()));
        st->builder = std::make_unique<TBillingMessageBuilder>();
        if (!st->builder->OpenForPartner(st->fx.link->tblPartner))
            qFatal("the builder did not open");
        return st;
    }();
    return *s;
}

void BM_EncounterList(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        const TEncounterList list = s.builder->EncounterList();
        benchmark::DoNotOptimize(list.Rows.size());
    }
    state.SetItemsProcessed(state.iterations() * (s.encounters + 1));
}

void BM_BuildEncounterMessage_30Lines(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        const qint64 n = s.builder->BuildEncounterMessage(s.encounter, TMessageDirection::Outgoing);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_EncounterList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildEncounterMessage_30Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // The link database goes to a folder of this run only.
    QTemporaryDir home;
    qputenv("TEVIX_LINK_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
