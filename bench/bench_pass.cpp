// One polling pass's transfers (no import) over N partners whose inbound
// files are at rest, two each, with the real settle wait of 2 s: folder
// partners, and FTP partners on one loopback stand-in (a folder of its own
// each). A pass waits once for files to settle, whatever N.

#include "bench_main.h"
#include "ftp_server.h"
#include "transfer_bench.h"

#include "app/PollingPass.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
using namespace transfertest;

// Runs the polling pass with transfers only. Transfer returns true whatever happens and records
// failure in ok, which is ANDed with each result, so one failed transfer keeps ok false for the
// rest of the run.
class TransferOnly : public IPassJobs {
public:
    void Look(TTable &partner) override { TakeFirstLook(partner); }
    bool Transfer(TTable &partner, ITransferProgress *panel) override
    {
        ok &= TransferPartnerMessages(partner, panel, false);
        return true;
    }
    // Nothing is imported, so the timed pass is the looks and transfers alone.
    bool Process(TTable &, IImportProgress *) override { return true; }
    bool ok = true;
};

// Sets up one partner per range value, each with its own in and out folders under root. Each
// iteration then writes two files per partner with timing paused, and times a single
// RunPollingPass over all partners.
void pass(benchmark::State &state, bool ftp)
{
    const int partners = int(state.range(0));
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/srv");
    QDir().mkpath(root);
    std::unique_ptr<FtpServer> server;
    if (ftp)
        server = std::make_unique<FtpServer>(root, FtpServer::Options());
    const std::unique_ptr<TDataServicesHL7> dm = OpenLinkData(dir.path() + QStringLiteral("/Data"));
    QStringList inbound;
    for (int i = 1; i <= partners; ++i) {
        // Codes are padded to two digits: partner 7 is "P07" and partner 10 is "P10".
        const QString code = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString in = QStringLiteral("/%1/in").arg(code), out = QStringLiteral("/%1/out").arg(code);
        QDir().mkpath(root + in);
        QDir().mkpath(root + out);
        inbound << root + in;
        // Folder partners get absolute paths under root. FTP partners get paths relative to root,
        // which is the folder the FtpServer serves, plus that server's port.
        if (ftp)
            AddBenchPartner(dm->tblPartner, code, QStringLiteral("FTP"), out, in, server->port);
        else
            AddBenchPartner(dm->tblPartner, code, QStringLiteral("Folder"), root + out, root + in);
    }
    // Two messages: every partner receives corpus[0] and corpus[1] on each round.
    const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(2);
    TransferOnly jobs;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The round number in each name keeps files from clashing with earlier passes: round 0
        // writes r0-0.hl7 and r0-1.hl7.
        for (const QString &in : std::as_const(inbound))
            for (int i = 0; i < 2; ++i)
                WriteAtRest(in + QStringLiteral("/r%1-%2.hl7").arg(round).arg(i), corpus[i].text);
        ++round;
        state.ResumeTiming();
        RunPollingPass(*dm, jobs, nullptr, nullptr);
    }
    // Checked once after the loop, so a failure in any iteration skips the whole result.
    if (!jobs.ok)
        state.SkipWithError("a transfer failed");
    // Counts files moved: with Arg(10) and two iterations, 2 × 10 × 2 = 40.
    state.SetItemsProcessed(state.iterations() * partners * 2);
}

void BM_PassFolderPartners(benchmark::State &state) { pass(state, false); }
void BM_PassFtpPartners(benchmark::State &state) { pass(state, true); }
} // namespace

BENCHMARK(BM_PassFolderPartners)->Arg(1)->Arg(10)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassFtpPartners)->Arg(1)->Arg(10)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ForceFolder(BaseFolder());
    return RunBenchmarks(argc, argv);
}
