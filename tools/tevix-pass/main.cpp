// tevix-pass: one polling pass without a window.
//
// On the base folder of $TEVIX_LINK_HOME, against the practice server named in
// the discovery settings, it runs the transfer and then the import for every
// partner exactly as the main window's polling pass does, prints the
// activity-log entries the pass wrote, and exits 0, or 1 when the pass left
// with an error, a partner's import failed a file or could not reach its
// practice database (or the pass could not start). Message boxes go to stderr.

#include "app/ErrorGuard.h"
#include "app/PassJobs.h"
#include "app/PollingPass.h"
#include "app/ServerFinder.h"
#include "app/Startup.h"
#include "core/TevixPaths.h"
#include "data/TevixDataServices.h"
#include "processing/InternationalFormats.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <cstdio>

namespace {
void out(const QString &text)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

qint64 newestLogId(TDatabase &db)
{
    QSqlQuery q = db.Run(QStringLiteral("SELECT MAX(rowid) FROM ActivityLog"));
    const qint64 id = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    return id;
}

void printLogAfter(TDatabase &db, qint64 after)
{
    TTable log(db, QStringLiteral("ActivityLog"), QStringLiteral("By Date Created"));
    log.Open();
    for (log.First(); !log.Eof(); log.Next()) {
        if (log.RecordId() <= after)
            continue;
        out(FormatDateTime(QStringLiteral("mm/dd/yyyy hh:nn:ss"), log.FieldByName(QStringLiteral("Date Created")).AsDateTime())
            + QStringLiteral("  ") + log.FieldByName(QStringLiteral("Description")).AsString());
        const qint64 number = log.FieldByName(QStringLiteral("Message Number")).AsLargeInt();
        if (number > 0)
            out(QStringLiteral("      message %1").arg(number));
        const QStringList lines = log.FieldByName(QStringLiteral("Transmit Log")).AsString().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (const QString &line : lines)
            out(QStringLiteral("      | ") + line);
    }
}

// The pass's own jobs, remembering which partner's transfer failed and whose
// import ended with an error, each partner known by its code and named as
// the window names it. A partner without a transport or definition is not
// counted: that is how an unused partner stands.
class TFailureWatch : public IPassJobs {
public:
    explicit TFailureWatch(IPassJobs &jobs) : m_jobs(jobs) {}
    void Look(TTable &partner) override { m_jobs.Look(partner); }
    bool Transfer(TTable &partner, ITransferProgress *panel) override
    {
        const TPartnerRef ref = PartnerRefOf(partner);
        const bool ok = m_jobs.Transfer(partner, panel);
        if (!ok && !LastTransferFailure().isEmpty())
            TransferFailures << QStringLiteral("the transfer for %1 failed: %2").arg(ref.Label, LastTransferFailure());
        return ok;
    }
    bool Process(TTable &partner, IImportProgress *progress) override
    {
        const TPartnerRef ref = PartnerRefOf(partner);
        const bool ok = m_jobs.Process(partner, progress);
        if (!ok)
            ImportFailures << (ImportRunFailure().isEmpty()
                                   ? QStringLiteral("the import for %1 failed a file").arg(ref.Label)
                                   : QStringLiteral("the import for %1 failed: %2").arg(ref.Label, ImportRunFailure()));
        return ok;
    }
    QStringList TransferFailures;
    QStringList ImportFailures;

private:
    IPassJobs &m_jobs;
};

void tell(const QStringList &failures)
{
    for (const QString &failure : failures)
        std::fprintf(stderr, "tevix-pass: %s\n", failure.toLocal8Bit().constData());
}

int run()
{
    TSingleInstance guard(BaseFolder());
    if (guard.Acquire(false) == TSingleInstance::Result::Refused) {
        const QByteArray base = BaseFolder().toLocal8Bit();
        const QString holder = guard.Holder();
        if (holder == QCoreApplication::applicationName())
            std::fprintf(stderr, "tevix-pass: another pass is running on %s; try again when it has ended.\n",
                         base.constData());
        else if (holder == QLatin1String("Tevix Link"))
            std::fprintf(stderr, "tevix-pass: Tevix Link is running on %s; its own timer runs the passes.\n",
                         base.constData());
        else if (!holder.isEmpty())
            std::fprintf(stderr, "tevix-pass: %s is using %s; try again when it has ended.\n",
                         holder.toLocal8Bit().constData(), base.constData());
        else
            std::fprintf(stderr, "tevix-pass: another program holds %s; try again when it has ended.\n",
                         base.constData());
        return 1;
    }
    TStartup startup;
    startup.OpenHL7Database();
    TDataServicesHL7 &dm = *startup.LinkData();

    InstallSettingsServerFinder();
    if (!TevixDataService().FindTheServer()) {
        std::fprintf(stderr, "tevix-pass: %s\n", LastFinderMessage().toLocal8Bit().constData());
        return 1;
    }

    const qint64 before = newestLogId(dm.HL7Database());
    int code = 0;
    TFailureWatch jobs(PassJobs());
    try {
        RunPollingPass(dm, jobs, nullptr, nullptr);
        if (!jobs.ImportFailures.isEmpty()) {
            tell(jobs.ImportFailures);
            std::fprintf(stderr, "tevix-pass: a partner's import ended with an error (see the log below)\n");
            code = 1;
        }
    } catch (...) {
        // As in the window: the error's text goes to the log too.
        const QString text = CurrentErrorText();
        Guarded([&] { dm.AddToLog(text, 0); });
        std::fprintf(stderr, "tevix-pass: the pass ended with an error: %s\n", text.toLocal8Bit().constData());
        code = 1;
    }
    printLogAfter(dm.HL7Database(), before);
    if (!jobs.TransferFailures.isEmpty()) {
        tell(jobs.TransferFailures);
        if (code == 0)
            std::fprintf(stderr, "tevix-pass: a transfer ended with an error (see its log above).\n");
        code = 1;
    }
    return code;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SetInternationalFormats();
    try {
        return run();
    } catch (...) {
        std::fprintf(stderr, "tevix-pass: %s\n", CurrentErrorText().toLocal8Bit().constData());
        return 1;
    }
}
