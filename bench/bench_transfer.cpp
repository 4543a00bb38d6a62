// One folder transfer pass over N generated DFT files into a link database
// that already holds 100,000 Messages rows. The time per file should stay flat
// as N and the table grow: nothing on the per-file path reads the whole table.

#include "transfer_bench.h"

#include "engine/HL7Message.h"
#include "transfer/FolderTransport.h"
#include "transfer/TransferHL7Message.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

namespace {
// The number of rows already in Messages before any file is transferred.
constexpr int kRows = 100000;

void BM_FolderPass(benchmark::State &state)
{
    const int files = int(state.range(0));
    QTemporaryDir dir;
    const QString in = dir.path() + QStringLiteral("/in"), out = dir.path() + QStringLiteral("/out");
    QDir().mkpath(in);
    QDir().mkpath(out);
    const std::unique_ptr<TDataServicesHL7> dm = OpenLinkData(dir.path() + QStringLiteral("/Data"));
    TDatabase &db = dm->HL7Database();
    // One transaction around all 100,000 inserts, so filling the table costs one commit rather
    // than one per row.
    db.StartTransaction();
    const QByteArray filler(600, 'x');
    for (int i = 0; i < kRows; ++i) {
        QSqlQuery q = db.Run(QStringLiteral("INSERT INTO Messages (\"Partner Code\", \"Direction\", \"Status\", "
                                            "\"Date Created\", \"File Name\", \"Message\") VALUES (?, 'Incoming', "
                                            "'Processed', ?, ?, ?)"),
                             {i % 2 ? QStringLiteral("LAB") : QStringLiteral("OTHER"), 40000.0 + i / 1000.0,
                              QStringLiteral("old-%1").arg(i), filler});
        // Releases each query before the next insert.
        q.finish();
    }
    db.Commit();
    TTable &p = dm->tblPartner;
    AddBenchPartner(p, QStringLiteral("LAB"), QStringLiteral("Folder"), out, in);
    // With the settle time at 0 ms, the timed pass holds no settle wait.
    SetTransferSettleMs(0);
    const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(files);

    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < files; ++i) {
            // Each QFile closes at the end of its loop step, so every file is complete before
            // timing resumes. The pass number in the name keeps new files apart from earlier ones.
            QFile f(in + QStringLiteral("/p%1-%2.hl7").arg(pass).arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(corpus[i].text);
        }
        ++pass;
        state.ResumeTiming();
        // A failure marks the result as skipped but does not stop the loop.
        if (!TransferPartnerMessages(p, nullptr, false))
            state.SkipWithError("the transfer failed");
    }
    state.SetItemsProcessed(state.iterations() * files);
}
} // namespace

// Each size runs twice, and the second pass sees Messages already grown by the first pass's files.
BENCHMARK(BM_FolderPass)->Arg(250)->Arg(1000)->Arg(4000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Unlike RunBenchmarks, this main does not check for unrecognised arguments.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
