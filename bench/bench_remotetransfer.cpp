// One FTP (with MLSD, LIST only, and MLSD with MLST times an hour off) and
// one SFTP transfer pass of N small files on loopback (the FTP stand-in,
// OpenSSH's sshd; SFTP needs root):
// files per second as the partner's server sees them, each file read,
// stored, checked and deleted.

#include "ftp_server.h"
#include "sftp_server.h"

#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"
#include "dft_corpus.h"
#include "transfer/RemoteTransports.h"
#include "transfer/TransferHL7Message.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <utime.h>

namespace {
using namespace transfertest;

void pass(benchmark::State &state, const QString &mode)
{
    const int files = int(state.range(0));
    QTemporaryDir dir;
    std::unique_ptr<FtpServer> ftp;
    std::unique_ptr<SftpServer> sftp;
    QString root = dir.path() + QStringLiteral("/srv");
    if (mode == QLatin1String("SFTP")) {
        sftp = std::make_unique<SftpServer>();
        root = sftp->Root();
    }
    QDir().mkpath(root + QStringLiteral("/in"));
    QDir().mkpath(root + QStringLiteral("/out"));
    if (mode.startsWith(QLatin1String("FTP"))) {
        FtpServer::Options o;
        o.noMlsd = mode == QLatin1String("FTP LIST");
        o.mlstSkew = mode == QLatin1String("FTP MLST SKEW") ? 3600 : 0;
        ftp = std::make_unique<FtpServer>(root, o);
    }
    const QString data = dir.path() + QStringLiteral("/Data");
    QDir().mkpath(data);
    CreateHL7Tables(data);
    TDataServicesHL7 dm;
    dm.SetDirectory(data);
    dm.OpenTables();
    dm.SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
    TTable &p = dm.tblPartner;
    p.Append();
    p.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("LAB"));
    p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(ftp ? QStringLiteral("FTP") : mode);
    p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(QStringLiteral("/out"));
    p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(QStringLiteral("/in"));
    p.FieldByName(QStringLiteral("FTP URL")).SetAsString(QStringLiteral("127.0.0.1"));
    p.FieldByName(QStringLiteral("FTP Login Name")).SetAsString(ftp ? QStringLiteral("lab") : QString::fromLatin1(SftpServer::User));
    p.FieldByName(QStringLiteral("FTP Password")).SetAsString(ftp ? QStringLiteral("s3cret") : QString::fromLatin1(SftpServer::Password));
    p.FieldByName(QStringLiteral("FTP Port")).SetAsString(QString::number(ftp ? ftp->port : sftp->port));
    p.FieldByName(QStringLiteral("Use TLS")).SetAsString(QStringLiteral("None"));
    p.FieldByName(QStringLiteral("Passive Mode")).SetAsBoolean(true);
    p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(dftcorpus::DftDefinitionBytes());
    p.Post();
    p.FindKey({QStringLiteral("LAB")});
    const QList<dftcorpus::Message> corpus = dftcorpus::MakeCorpus(files);

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QStringList paths;
        for (int i = 0; i < files; ++i) {
            const QString path = root + QStringLiteral("/in/p%1-%2.hl7").arg(round).arg(i);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(corpus[i].text);
            f.close();
            const time_t t = time(nullptr) - 600;
            utimbuf times{t, t};
            ::utime(QFile::encodeName(path).constData(), &times);
            paths << path;
        }
        if (sftp)
            QProcess::execute(QStringLiteral("chown"), QStringList{QStringLiteral("-R"),
                                                                   QStringLiteral("%1:%1").arg(SftpServer::Uid),
                                                                   root + QStringLiteral("/in")});
        ++round;
        state.ResumeTiming();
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
BENCHMARK(BM_FtpMlstSkewPass)->Arg(1500)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ForceFolder(BaseFolder());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
