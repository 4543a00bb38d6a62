// One FTP (with MLSD, LIST only, and MLSD with MLST times an hour off) and
// one SFTP transfer pass of N small files on loopback (the FTP stand-in,
// OpenSSH's sshd; SFTP needs root):
// files per second as the partner's server sees them, each file read,
// stored, checked and deleted.

#include "ftp_server.h"
#include "sftp_server.h"
#include "transfer_bench.h"

#include "transfer/RemoteTransports.h"
#include "transfer/TransferHL7Message.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
using namespace transfertest;

// The mode picks the server. "SFTP" starts an SftpServer and uses its root. Any mode beginning
// "FTP" starts an FtpServer over the temporary folder. Files are written with timing paused, and
// one TransferPartnerMessages call is timed per iteration.
void pass(benchmark::State &state, const QString &mode)
{
    const int files = int(state.range(0));
    QTemporaryDir dir;
    std::unique_ptr<FtpServer> ftp;
    std::unique_ptr<SftpServer> sftp;
    QString root = dir.path() + QStringLiteral("/srv");
    if (mode == QLatin1String("SFTP")) {
        sftp = std::make_unique<SftpServer>();
        // The SFTP server supplies its own folder, so root is replaced before in and out are
        // created below.
        root = sftp->Root();
    }
    QDir().mkpath(root + QStringLiteral("/in"));
    QDir().mkpath(root + QStringLiteral("/out"));
    if (mode.startsWith(QLatin1String("FTP"))) {
        FtpServer::Options o;
        // "FTP LIST" turns MLSD off and "FTP MLST SKEW" sets a 3600-second skew. Plain "FTP"
        // leaves both at their defaults.
        o.noMlsd = mode == QLatin1String("FTP LIST");
        o.mlstSkew = mode == QLatin1String("FTP MLST SKEW") ? 3600 : 0;
        ftp = std::make_unique<FtpServer>(root, o);
    }
    const std::unique_ptr<TDataServicesHL7> dm = OpenLinkData(dir.path() + QStringLiteral("/Data"));
    dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
    TTable &p = dm->tblPartner;
    // An FTP partner needs only the port. An SFTP partner has the mode as its transport type and
    // also takes the server's fixed user and password.
    if (ftp)
        AddBenchPartner(p, QStringLiteral("LAB"), QStringLiteral("FTP"), QStringLiteral("/out"), QStringLiteral("/in"), ftp->port);
    else
        AddBenchPartner(p, QStringLiteral("LAB"), mode, QStringLiteral("/out"), QStringLiteral("/in"), sftp->port,
                        QString::fromLatin1(SftpServer::User), QString::fromLatin1(SftpServer::Password));
    // One corpus message per file; corpus[i] is written as file i on every round.
    const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(files);

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < files; ++i)
            WriteAtRest(root + QStringLiteral("/in/p%1-%2.hl7").arg(round).arg(i), corpus[i].text);
        // Hands the written files to the SFTP account's uid, with timing still paused, so the
        // chown is not counted.
        if (sftp)
            QProcess::execute(QStringLiteral("chown"), QStringList{QStringLiteral("-R"),
                                                                   QStringLiteral("%1:%1").arg(SftpServer::Uid),
                                                                   root + QStringLiteral("/in")});
        ++round;
        state.ResumeTiming();
        // A failure marks the result as skipped, but the loop still runs its remaining iterations.
        if (!TransferPartnerMessages(p, nullptr, false))
            state.SkipWithError("the transfer failed");
    }
    state.SetItemsProcessed(state.iterations() * files);
}

void BM_FtpPass(benchmark::State &state) { pass(state, QStringLiteral("FTP")); }
void BM_FtpListOnlyPass(benchmark::State &state) { pass(state, QStringLiteral("FTP LIST")); }
void BM_SftpPass(benchmark::State &state) { pass(state, QStringLiteral("SFTP")); }
void BM_FtpMlstSkewPass(benchmark::State &state) { pass(state, QStringLiteral("FTP MLST SKEW")); }
} // namespace

BENCHMARK(BM_FtpPass)->Arg(200)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtpListOnlyPass)->Arg(200)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SftpPass)->Arg(200)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
// The skew case runs 1500 files once instead of 200 files twice.
BENCHMARK(BM_FtpMlstSkewPass)->Arg(1500)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ForceFolder(BaseFolder());
    // Unlike RunBenchmarks, this main does not reject unrecognised arguments and releases nothing
    // after shutdown.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
