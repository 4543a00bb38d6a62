#include "transfer/TransferHL7Message.h"

#include "core/UserPrompt.h"
#include "data/dmHL7Server.h"
#include "engine/HL7Message.h"
#include "transfer/FolderTransport.h"
#include "transfer/RemoteTransports.h"
#include "transfer/TransferJob.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <sys/stat.h>

using namespace transferjob;

namespace {
ITransferWindowFactory *g_windowFactory = nullptr;
size_t g_batchSize = 50;
ITransferHook *g_hook = nullptr;
ITransportFactory *g_transportFactory = nullptr;
qint64 g_settleMs = 2000;
std::function<void(qint64)> g_settleWait;
// The settle clock while a test's wait is installed: only the wait moves it.
qint64 g_testClockMs = 0;

class ProgramTransports : public ITransportFactory {
public:
    std::unique_ptr<ITransport> Create(TmTransportMode mode, TTransportContext &context) override
    {
        switch (mode) {
        case mtmFolder:
            return std::make_unique<TFolderTransport>(context.Log);
        case mtmFTP:
            return CreateFtpTransport(context);
        case mtmSFTP:
            return CreateSftpTransport(context);
        case mtmNone:
            break;
        }
        throw ETransferError(NoTransportText);
    }
};
ProgramTransports g_programTransports;

// The settle wait; the window still repaints and answers meanwhile.
void waitSettle(qint64 ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(quint64(std::clamp<qint64>(deadline.remainingTime(), 0, 20)));
    }
}

// A name we may give a file in the partner's folder: nothing that leaves it.
QString badOutgoingName(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("it is empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("it names a folder");
    for (QChar c : name) {
        if (c == u'/' || c == u'\\')
            return QStringLiteral("it holds a path separator");
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("it holds a control character");
    }
    return QString();
}
} // namespace

namespace transferjob {

QString FailureText(const std::exception &e)
{
    const auto *ours = dynamic_cast<const Exception *>(&e);
    return ours ? ours->message() : QString::fromLocal8Bit(e.what());
}

void Reach(const char *point)
{
    if (g_hook)
        g_hook->Reached(point);
}

qint64 SettleClockMs()
{
    if (g_settleWait)
        return g_testClockMs;
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

void SettleUntil(qint64 at)
{
    const qint64 rest = at - SettleClockMs();
    if (rest <= 0)
        return;
    if (g_settleWait) {
        g_settleWait(rest);
        g_testClockMs += rest;
    } else {
        waitSettle(rest);
    }
}

size_t BatchSize()
{
    return g_batchSize;
}

QString FoldersCheck(TmTransportMode mode, const QString &outbound, const QString &inbound, const QString &up,
                     const QString &down)
{
    if (outbound.isEmpty() || inbound.isEmpty())
        return QStringLiteral("The %1 and %2 folders cannot be blank!").arg(up, down);
    // Our own outgoing files must never come back as incoming ones.
    const bool same = mode == mtmFolder
                          ? SameLocalFolder(outbound, inbound)
                          : QDir::cleanPath(outbound).compare(QDir::cleanPath(inbound), Qt::CaseInsensitive) == 0;
    if (same)
        return QStringLiteral("The %1 and %2 folders cannot be the same folder!").arg(up, down);
    return QString();
}

TTransferJob::TTransferJob(TTable &partner, ITransferProgress *progress, bool testMode, ITransferWindow *window)
    : m_partner(partner), m_progress(progress), m_testMode(testMode), m_window(window),
      m_db(DataServicesHL7->HL7Database())
{
}

TTransferJob::~TTransferJob() = default;

QString TTransferJob::table() const
{
    return m_db.Dialect().QuoteTableName(QStringLiteral("Messages"));
}

void TTransferJob::setMaximum(int v)
{
    m_max = v;
    if (m_progress)
        m_progress->SetMaximum(v);
}

void TTransferJob::step()
{
    ++m_position;
    if (m_progress) {
        // A remote transport shows bytes on the same bar while it moves a file.
        m_progress->SetMaximum(m_max);
        m_progress->SetPosition(m_position);
    }
}

void TTransferJob::fail(const QString &text)
{
    line(text);
    Failure = text.trimmed().isEmpty() ? QStringLiteral("see its transfer log") : text.trimmed();
    m_failed = true;
}

void TTransferJob::line(const QString &text)
{
    quietLine(text);
    if (m_progress)
        m_progress->SetCaption(text);
}

void TTransferJob::quietLine(const QString &text)
{
    Log << text;
    if (m_window)
        m_window->AddLogLine(text);
}

void TTransferJob::StartTransfer()
{
    Result = false;
    m_partnerCode = partnerText("Code");
    m_dontVerifyCertificate = DataServicesHL7->GetAppOptionBoolean(LinkOption::NoVerifyCertificate, false);
    if (m_partner.FieldByName(QStringLiteral("Message Definition")).AsBytes().size() < 1) {
        EndMessage = DefinitionNotSetText(partnerText("Name"));
        return;
    }
    m_mode = TransportModeFromText(partnerText("Transport Mode"));
    if (m_mode == mtmNone) {
        EndMessage = NoTransportText;
        return;
    }
    RunTransfer();
}

void TTransferJob::RunTransfer()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    Log.clear();
    if (m_window)
        m_window->ClearLog();
    const bool remote = m_mode == mtmFTP || m_mode == mtmSFTP;
    m_up = remote ? QStringLiteral("Upload") : QStringLiteral("Export");
    m_down = remote ? QStringLiteral("Download") : QStringLiteral("Import");
    m_downPrefix = remote ? QStringLiteral("Downloading ") : QStringLiteral("Importing ");

    const QString outbound = partnerText("FTP Outbound Folder");
    const QString inbound = partnerText("FTP Inbound Folder");
    // A job that cannot start says why as its end (the activity log's line).
    const QString cannot = FoldersCheck(m_mode, outbound, inbound, m_up, m_down);
    if (!cannot.isEmpty()) {
        EndMessage = cannot;
        line(EndMessage);
        return;
    }

    m_uploaded = m_downloaded = 0;
    m_position = 0;
    setMaximum(2);
    if (m_progress) {
        m_progress->SetPosition(0);
        m_progress->SetBusy(true);
    }
    line(m_testMode ? QStringLiteral("Test Starting...") : QStringLiteral("Transfer Starting..."));

    // The pass's first look at the inbound folder, when it took one.
    const std::optional<TFirstLook> look =
        m_testMode ? std::nullopt : TakeRoundLook(m_partnerCode, LookWhere(m_partner, m_mode));
    if (look)
        for (const QString &text : look->Lines)
            quietLine(text);

    std::unique_ptr<ITransport> transport;
    TTransportContext context;
    try {
        // A server the first look could not reach is not tried again in this pass.
        if (look && !look->OpenFailure.isEmpty())
            throw ETransferError(look->OpenFailure);
        m_document = std::make_unique<THL7MessageList>();
        context.Partner = &m_partner;
        context.NoVerifyCertificate = m_dontVerifyCertificate;
        context.CertificateAccepted = look && look->CertificateAccepted;
        context.Prompt = &UserPrompt();
        context.Progress = m_progress;
        context.Log = [this](const QString &text) { line(text); };
        context.LogQuiet = [this](const QString &text) { quietLine(text); };
        transport = TransportFactory().Create(m_mode, context);
        transport->Open();
        if (remote || m_testMode)
            transport->List(outbound, false);
        step();
        if (m_testMode) {
            // Both folders listed, read-only: nothing is written or stored.
            transport->List(inbound, false);
        } else {
            Upload(*transport, outbound);
            Collect(*transport, inbound, look ? &*look : nullptr);
        }
        transport->Close();
        Result = true;
    } catch (const ELogged &) {
        if (transport)
            transport->Close();
        Result = false;
    } catch (const std::exception &e) {
        fail(FailureText(e));
        if (transport)
            transport->Close();
        Result = false;
    }

    m_document.reset();
    DataServicesHL7->AddToLog(QStringLiteral("    Messages %1ed: %2").arg(m_up).arg(m_uploaded), 0);
    DataServicesHL7->AddToLog(QStringLiteral("    Messages %1ed: %2").arg(m_down).arg(m_downloaded), 0);
    if (m_testMode)
        EndMessage = Result ? QStringLiteral("    Test Complete.") : QStringLiteral("    Test has failed!");
    else
        EndMessage = Result ? QStringLiteral("    Transfer Complete.") : QStringLiteral("    Transfer has failed!");
    line(EndMessage);
    if (m_progress) {
        m_progress->Hide();
        m_progress->SetBusy(false);
    }
}

void TTransferJob::Upload(ITransport &transport, const QString &folder)
{
    QSqlQuery q = m_db.Run(QStringLiteral("SELECT \"Number\", \"File Name\" FROM %1 WHERE \"Partner Code\" = ? "
                                          "AND \"Status\" = 'Ready to Send' AND \"Direction\" = 'Outgoing' "
                                          "ORDER BY \"Date Created\", \"Number\"")
                               .arg(table()),
                           {m_partnerCode});
    QVector<QPair<qint64, QString>> rows;
    while (q.next())
        rows.append({q.value(0).toLongLong(), q.value(1).toString()});
    q.finish();
    if (rows.isEmpty()) {
        line(QStringLiteral("No messages to %1").arg(m_up));
        return;
    }
    setMaximum(m_max + int(rows.size()));
    line(QStringLiteral("%1 Message Count: %2").arg(m_up).arg(rows.size()));
    for (const auto &[number, name] : rows) {
        const QString bad = badOutgoingName(name);
        if (!bad.isEmpty())
            throw ETransferError(QStringLiteral("Message %1 cannot be sent as \"%2\": %3.").arg(number).arg(name, bad));
        QSqlQuery m = m_db.Run(QStringLiteral("SELECT \"Message\" FROM %1 WHERE \"Number\" = ?").arg(table()), {number});
        if (!m.next())
            continue; // removed meanwhile
        const QByteArray bytes = m_db.Dialect().FromDb(TFieldType::Blob, m.value(0)).toByteArray();
        m.finish();
        transport.Put(folder, name, bytes);
        line(QStringLiteral("%1: %2").arg(m_up, name));
        Reach("uploaded");
        m_db.Run(QStringLiteral("UPDATE %1 SET \"Date Transmited\" = ?, \"Status\" = 'Sent' WHERE \"Number\" = ?").arg(table()),
                 {db(TFieldType::DateTime, DataServicesHL7->GetSystemDateTime()), number});
        ++m_uploaded;
        step();
    }
}

} // namespace transferjob

TmTransportMode TransportModeFromText(const QString &text)
{
    if (text == QLatin1String("FTP"))
        return mtmFTP;
    if (text == QLatin1String("SFTP"))
        return mtmSFTP;
    if (text == QLatin1String("Folder"))
        return mtmFolder;
    return mtmNone;
}

bool SameVersion(const TTransferEntry &a, const TTransferEntry &b)
{
    return a.Size == b.Size && a.Instant == b.Instant && a.Device == b.Device && a.Inode == b.Inode
           && a.ModifiedNs == b.ModifiedNs && a.ChangedNs == b.ChangedNs;
}

QByteArray FileKey(const TTransferEntry &e)
{
    if (e.Inode != 0)
        return "i" + QByteArray::number(e.Device) + ':' + QByteArray::number(e.Inode);
    // A server's "unique" fact counts only with the size and time it shows
    // under every name.
    if (!e.Unique.isEmpty())
        return "u" + QByteArray::number(e.Size) + ':' + QByteArray::number(e.Instant) + ':' + e.Unique;
    return QByteArray();
}

QString NoLongerThere()
{
    return QStringLiteral("it is no longer there");
}

QString CannotBeReadText(const QString &name, const QString &why)
{
    return QStringLiteral("%1 cannot be read: %2").arg(name, why);
}

qint64 TransferSettleMs()
{
    return g_settleMs;
}

void SetTransferSettleMs(qint64 ms)
{
    g_settleMs = qMax<qint64>(0, ms);
}

void SetTransferSettleWait(std::function<void(qint64)> wait)
{
    g_settleWait = std::move(wait);
}

void SortEntries(QVector<TTransferEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const TTransferEntry &a, const TTransferEntry &b) {
        if (a.Instant != b.Instant)
            return a.Instant < b.Instant;
        const int c = a.Name.compare(b.Name, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
        return a.RawName < b.RawName;
    });
}

QString NameFromBytes(const QByteArray &raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(raw);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(raw);
}

QString NotCollectedReason(const QByteArray &name, quint32 mode)
{
    if (name.startsWith('.'))
        return QStringLiteral("hidden");
    switch (mode & S_IFMT) {
    case S_IFREG:
    case S_IFDIR: return QString();
    case S_IFLNK: return QStringLiteral("symbolic link");
    case S_IFIFO: return QStringLiteral("named pipe");
    case S_IFSOCK: return QStringLiteral("socket");
    case S_IFBLK:
    case S_IFCHR: return QStringLiteral("device");
    default: return QStringLiteral("no plain file");
    }
}

QString NotCollectedLine(const QString &folder, QStringList items)
{
    constexpr int kNamed = 10;
    items.sort();
    QString text = QStringLiteral("Not collected from %1 (no plain message files): %2")
                       .arg(folder, items.mid(0, kNamed).join(QStringLiteral(", ")));
    if (items.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(items.size() - kNamed);
    return text + u'.';
}

ITransportFactory &TransportFactory()
{
    return g_transportFactory ? *g_transportFactory : g_programTransports;
}

void SetTransportFactory(ITransportFactory *factory)
{
    g_transportFactory = factory;
}

ITransferWindowFactory *TransferWindowFactory()
{
    return g_windowFactory;
}

void SetTransferWindowFactory(ITransferWindowFactory *factory)
{
    g_windowFactory = factory;
}

ITransferHook *TransferHook()
{
    return g_hook;
}

void SetTransferHook(ITransferHook *hook)
{
    g_hook = hook;
}

void SetTransferBatchSize(int files)
{
    g_batchSize = files > 0 ? size_t(files) : 50;
}

bool TransferPartnerMessages(TTable &partner, ITransferProgress *panel, bool testMode)
{
    LastTransferFailure().clear();
    std::unique_ptr<ITransferWindow> window;
    if (testMode && g_windowFactory)
        window = g_windowFactory->Create();
    ITransferProgress *progress = panel ? panel : (window ? &window->Progress() : nullptr);
    TTransferJob job(partner, progress, testMode, window.get());
    if (window) {
        window->Run([&job] {
            try {
                job.StartTransfer();
            } catch (const std::exception &e) {
                // As the program's standard error box; the window stays open.
                UserPrompt().Error(FailureText(e));
            }
        });
    } else {
        job.StartTransfer();
    }
    DataServicesHL7->AddToLog(job.EndMessage, 0, &job.Log);
    LastTransferFailure() = job.Result ? QString() : job.Failure;
    return job.Result;
}

QString &LastTransferFailure()
{
    static QString failure;
    return failure;
}
