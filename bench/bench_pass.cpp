// One polling pass's transfers (no import) over N partners whose inbound
// files are at rest, two each, with the real settle wait of 2 s: folder
// partners, and FTP partners on one loopback stand-in (a folder of its own
// each). A pass waits once for files to settle, whatever N.

#include "bench_main.h"
#include "ftp_server.h"

#include "app/PollingPass.h"
#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"
#include "dft_corpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <utime.h>

namespace {
using namespace transfertest;

class TransferOnly : public IPassJobs {
public:
    void Look(TTable &partner) override { TakeFirstLook(partner); }
    bool Transfer(TTable &partner, ITransferProgress *panel) override
    {
        ok &= TransferPartnerMessages(partner, panel, false);
        return true;
    }
    bool Process(TTable &, IImportProgress *) override { return true; }
    bool ok = true;
};

void pass(benchmark::State &state, bool ftp)
{
    const int partners = int(state.range(0));
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/srv");
    std::unique_ptr<FtpServer> server;
    const QString data = dir.path() + QStringLiteral("/Data");
    QDir().mkpath(data);
    CreateHL7Tables(data);
    TDataServicesHL7 dm;
    dm.SetDirectory(data);
    dm.OpenTables();
    TTable &p = dm.tblPartner;
    QStringList inbound;
    for (int i = 1; i <= partners; ++i) {
        const QString code = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString in = QStringLiteral("/%1/in").arg(code), out = QStringLiteral("/%1/out").arg(code);
        QDir().mkpath(root + in);
        QDir().mkpath(root + out);
        inbound << root + in;
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(code);
        p.FieldByName(QStringLiteral("Name")).SetAsString(code);
        p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(ftp ? QStringLiteral("FTP") : QStringLiteral("Folder"));
        p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(ftp ? out : root + out);
        p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(ftp ? in : root + in);
        p.FieldByName(QStringLiteral("FTP URL")).SetAsString(QStringLiteral("127.0.0.1"));
        p.FieldByName(QStringLiteral("FTP Login Name")).SetAsString(QStringLiteral("lab"));
        p.FieldByName(QStringLiteral("FTP Password")).SetAsString(QStringLiteral("s3cret"));
        p.FieldByName(QStringLiteral("Use TLS")).SetAsString(QStringLiteral("None"));
        p.FieldByName(QStringLiteral("Passive Mode")).SetAsBoolean(true);
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(dftcorpus::DftDefinitionBytes());
        p.Post();
    }
    if (ftp) {
        server = std::make_unique<FtpServer>(root, FtpServer::Options());
        for (p.First(); !p.Eof(); p.Next()) {
            p.Edit();
            p.FieldByName(QStringLiteral("FTP Port")).SetAsString(QString::number(server->port));
            p.Post();
        }
    }
    const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(2);
    TransferOnly jobs;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString &in : std::as_const(inbound))
            for (int i = 0; i < 2; ++i) {
                const QString path = in + QStringLiteral("/r%1-%2.hl7").arg(round).arg(i);
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write(corpus[i].text);
                f.close();
                const time_t t = time(nullptr) - 600;
                utimbuf times{t, t};
                ::utime(QFile::encodeName(path).constData(), &times);
            }
        ++round;
        state.ResumeTiming();
        RunPollingPass(dm, jobs, nullptr, nullptr);
    }
    if (!jobs.ok)
        state.SkipWithError("a transfer failed");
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
