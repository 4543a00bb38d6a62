#include "transfer/TransferHL7Message.h"

#include "core/Clock.h"
#include "core/UserPrompt.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"
#include "engine/HL7Message.h"
#include "transfer/FolderTransport.h"
#include "transfer/RemoteTransports.h"
#include "transfer/Transport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {
ITransferWindowFactory *g_windowFactory = nullptr;
size_t g_batchSize = 50;
// A batch also closes at this many bytes, so large files are held a few at a
// time, not fifty.
constexpr qint64 kBatchBytes = 32 << 20;
ITransferHook *g_hook = nullptr;
ITransportFactory *g_transportFactory = nullptr;
qint64 g_settleMs = 2000;
std::function<void(qint64)> g_settleWait;
// Room a Messages row needs besides its file within the database's length
// limit (codes, names, dates: a few hundred bytes at most).
constexpr qint64 kRowRoom = 4096;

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

const QString kMessages = QStringLiteral("Messages");

// A failure whose text is already in the transfer log.
class ETransferLogged : public ETransferError {
public:
    ETransferLogged() : ETransferError(QString()) {}
};

// At most n UTF-16 units, never half a surrogate pair.
QString leftWhole(const QString &text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// The text of a failure: our own message, else what the library says.
QString failureText(const std::exception &e)
{
    const auto *ours = dynamic_cast<const Exception *>(&e);
    return ours ? ours->message() : QString::fromLocal8Bit(e.what());
}

void reach(const char *point)
{
    if (g_hook)
        g_hook->Reached(point);
}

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

qint64 toMs(TDateTime t)
{
    return std::llround(t * MSecsPerDay);
}

// MSH-9.1 or MSH-9.2 of a message's text holds a NUL byte.
bool Msh9HoldsNul(QByteArrayView message)
{
    if (message.size() < 5)
        return false;
    const char component = message[4];
    const QByteArrayView value = RawHeaderField(message, 9);
    qsizetype second = value.indexOf(component);
    second = second < 0 ? value.size() : value.indexOf(component, second + 1);
    return value.first(second < 0 ? value.size() : second).contains('\0');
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

class TTransferJob {
public:
    TTransferJob(TTable &partner, ITransferProgress *progress, bool testMode, ITransferWindow *window)
        : m_partner(partner), m_progress(progress), m_testMode(testMode), m_window(window),
          m_db(DataServicesHL7->HL7Database())
    {
    }

    void StartTransfer();

    bool Result = false;
    QString EndMessage;
    QStringList Log;
    QString Failure; // the last failure logged

private:
    QString partnerText(const char *field) { return m_partner.FieldByName(QString::fromLatin1(field)).AsString(); }
    void line(const QString &text);
    // A failure's line: the transfer ends "Transfer has failed!".
    void fail(const QString &text);
    void setMaximum(int v)
    {
        m_max = v;
        if (m_progress)
            m_progress->SetMaximum(v);
    }
    void step()
    {
        ++m_position;
        if (m_progress) {
            // A remote transport shows bytes on the same bar while it moves a file.
            m_progress->SetMaximum(m_max);
            m_progress->SetPosition(m_position);
        }
    }
    void RunTransfer();
    void Upload(ITransport &transport, const QString &folder);
    void Collect(ITransport &transport, const QString &folder);
    // A file read and ready to store.
    struct TTaken {
        const TTransferEntry *Entry = nullptr;
        QByteArray Bytes;
        QString Type, Patient;
        TDateTime DateOfService = 0;
        qint64 Number = 0;
    };
    // One stored file to delete at its source and settle.
    struct TStored {
        qint64 Number = 0;
        const TTransferEntry *Entry = nullptr; // null: no longer listed
        QString Name;
    };
    bool StoreBatch(ITransport &transport, const QString &folder, std::vector<TTaken> &batch);
    bool DeleteAndSettle(ITransport &transport, const QString &folder, const std::vector<TStored> &stored);
    void inTransaction(const std::function<void()> &work);
    bool Recover(ITransport &transport, const QString &folder, QVector<TTransferEntry> &entries);
    QVector<TTransferEntry> AtRest(ITransport &transport, const QString &folder, const QVector<TTransferEntry> &entries);
    void ReadFields(const QByteArray &bytes, const QString &name, QString &type, QString &patient, TDateTime &dos);
    qint64 InsertRow(const TTransferEntry &entry, const QByteArray &bytes, const QString &type,
                     const QString &patient, TDateTime dos);
    QVariant db(TFieldType type, const QVariant &v) const { return m_db.Dialect().ToDb(type, v); }
    QString table() const { return m_db.Dialect().QuoteTableName(kMessages); }

    TTable &m_partner;
    ITransferProgress *m_progress;
    bool m_testMode;
    ITransferWindow *m_window;
    TDatabase &m_db;
    TmTransportMode m_mode = mtmNone;
    QString m_partnerCode;
    bool m_dontVerifyCertificate = false;
    QString m_up, m_down, m_downPrefix;
    int m_uploaded = 0, m_downloaded = 0;
    bool m_failed = false; // a file failed; its text is in the log
    int m_max = 0, m_position = 0;
    std::unique_ptr<THL7MessageList> m_document;
};

void TTransferJob::fail(const QString &text)
{
    line(text);
    Failure = text.trimmed().isEmpty() ? QStringLiteral("see its transfer log") : text.trimmed();
    m_failed = true;
}

void TTransferJob::line(const QString &text)
{
    Log << text;
    if (m_progress)
        m_progress->SetCaption(text);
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
    if (outbound.isEmpty() || inbound.isEmpty()) {
        EndMessage = QStringLiteral("The %1 and %2 folders cannot be blank!").arg(m_up, m_down);
        line(EndMessage);
        return;
    }
    // Our own outgoing files must never come back as incoming ones.
    const bool same = m_mode == mtmFolder
                          ? SameLocalFolder(outbound, inbound)
                          : QDir::cleanPath(outbound).compare(QDir::cleanPath(inbound), Qt::CaseInsensitive) == 0;
    if (same) {
        EndMessage = QStringLiteral("The %1 and %2 folders cannot be the same folder!").arg(m_up, m_down);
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

    std::unique_ptr<ITransport> transport;
    try {
        m_document = std::make_unique<THL7MessageList>();
        TTransportContext context;
        context.Partner = &m_partner;
        context.NoVerifyCertificate = m_dontVerifyCertificate;
        context.Prompt = &UserPrompt();
        context.Progress = m_progress;
        context.Log = [this](const QString &text) { line(text); };
        context.LogQuiet = [this](const QString &text) {
            Log << text;
            if (m_window)
                m_window->AddLogLine(text);
        };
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
            Collect(*transport, inbound);
        }
        transport->Close();
        Result = true;
    } catch (const ETransferLogged &) {
        if (transport)
            transport->Close();
        Result = false;
    } catch (const std::exception &e) {
        fail(failureText(e));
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
        reach("uploaded");
        m_db.Run(QStringLiteral("UPDATE %1 SET \"Date Transmited\" = ?, \"Status\" = 'Sent' WHERE \"Number\" = ?").arg(table()),
                 {db(TFieldType::DateTime, DataServicesHL7->GetSystemDateTime()), number});
        ++m_uploaded;
        step();
    }
}

void TTransferJob::Collect(ITransport &transport, const QString &folder)
{
    step();
    QVector<TTransferEntry> entries = transport.List(folder, true);
    // Files stored before an interruption are settled first.
    bool go = Recover(transport, folder, entries);
    if (entries.isEmpty() || !go) {
        if (go)
            line(QStringLiteral("No messages to %1.").arg(m_down));
        if (m_failed)
            throw ETransferLogged();
        return;
    }
    entries = AtRest(transport, folder, entries);
    if (entries.isEmpty()) {
        if (m_failed)
            throw ETransferLogged();
        return;
    }
    setMaximum(m_max + int(entries.size()));
    line(QStringLiteral("%1%2 message(s).").arg(m_downPrefix).arg(entries.size()));
    SortEntries(entries);
    {
        QByteArray def = m_partner.FieldByName(QStringLiteral("Message Definition")).AsBytes();
        QBuffer buffer(&def);
        buffer.open(QIODevice::ReadOnly);
        m_document->LoadDefFromStream(buffer);
    }
    const qint64 limit = LinkLengthLimit(m_db);
    const qint64 largest = limit > kRowRoom ? limit - kRowRoom : 0;
    // Files go in batches: the rows of a batch reach the disk in one commit
    // before any of its files is deleted, and their deletes are settled in
    // one more, so a pass costs two commits per batch, not two per file. Each
    // file is checked right before its own delete.
    for (qsizetype i = 0; i < entries.size() && go;) {
        std::vector<TTaken> batch;
        qint64 batchBytes = 0;
        for (; i < entries.size() && batch.size() < g_batchSize && batchBytes < kBatchBytes; ++i) {
            const TTransferEntry &entry = entries[i];
            if (limit > 0 && entry.Size > largest) {
                // It would fail the whole commit on every pass; it alone stays.
                fail(QStringLiteral("%1 is left at its source: its %2 bytes are more than the link database "
                                    "can hold (at most %3 bytes a file).")
                         .arg(entry.Name)
                         .arg(entry.Size)
                         .arg(largest));
                step();
                continue;
            }
            reach("reading");
            QString why;
            std::optional<QByteArray> bytes;
            try {
                bytes = transport.Get(folder, entry, why);
            } catch (const EFileRefused &e) {
                // That file alone: the source answers, the others go on.
                fail(e.message());
                step();
                continue;
            } catch (const std::exception &e) {
                // Its own text first; the files read before it are still
                // stored; it and every newer one wait for the next transfer.
                fail(failureText(e));
                go = false;
                break;
            }
            if (!bytes) {
                if (why == NoLongerThere())
                    line(QStringLiteral("%1 is no longer there.").arg(entry.Name));
                else
                    line(QStringLiteral("%1 is left for the next transfer: %2.").arg(entry.Name, why));
                step();
                continue;
            }
            TTaken taken;
            taken.Entry = &entry;
            taken.Bytes = std::move(*bytes);
            ReadFields(taken.Bytes, entry.Name, taken.Type, taken.Patient, taken.DateOfService);
            batchBytes += taken.Bytes.size();
            batch.push_back(std::move(taken));
        }
        go = StoreBatch(transport, folder, batch) && go;
    }
    if (m_failed)
        throw ETransferLogged();
}

// A file is collected only at rest: its size and time the same at two looks
// a settle interval apart, so a partner's upload in progress is never cut.
// Never by its time against our clock: file systems keep whole seconds and a
// file server's clock may run behind ours. One wait for the whole pass. An
// empty file is not taken at all: servers that buffer an upload show it
// empty until the upload ends. The rest wait for a later pass, each with its
// line.
QVector<TTransferEntry> TTransferJob::AtRest(ITransport &transport, const QString &folder,
                                             const QVector<TTransferEntry> &entries)
{
    QVector<TTransferEntry> ready, pending;
    for (const TTransferEntry &e : entries) {
        if (e.Size == 0)
            line(QStringLiteral("%1 is left for the next transfer: it is empty.").arg(e.Name));
        else
            pending << e;
    }
    if (pending.isEmpty())
        return {};
    if (g_settleWait)
        g_settleWait(g_settleMs);
    else
        waitSettle(g_settleMs);
    const QVector<TTransferEntry> second = transport.List(folder, false);
    QHash<QByteArray, const TTransferEntry *> now;
    for (const TTransferEntry &e : second)
        now.insert(e.RawName, &e);
    for (const TTransferEntry &e : pending) {
        const TTransferEntry *n = now.value(e.RawName);
        if (!n)
            line(QStringLiteral("%1 is no longer there.").arg(e.Name));
        else if (!SameVersion(*n, e))
            line(QStringLiteral("%1 is left for the next transfer: it is still being written.").arg(e.Name));
        else
            ready << e;
    }
    return ready;
}

bool TTransferJob::StoreBatch(ITransport &transport, const QString &folder, std::vector<TTaken> &batch)
{
    if (batch.empty())
        return true;
    inTransaction([&] {
        for (TTaken &t : batch)
            t.Number = InsertRow(*t.Entry, t.Bytes, t.Type, t.Patient, t.DateOfService);
    });
    for (size_t k = 0; k < batch.size(); ++k)
        reach("stored");
    std::vector<TStored> stored;
    stored.reserve(batch.size());
    for (TTaken &t : batch) {
        stored.push_back({t.Number, t.Entry, t.Entry->Name});
        t.Bytes.clear();
    }
    return DeleteAndSettle(transport, folder, stored);
}

// Deletes each stored file at its source and settles its row by its own
// outcome alone: deleted, gone or replaced "Received"; refused: the row goes
// and the file stays to be stored later; unconfirmed: the row stays
// "Receiving" for the next transfer, and so do the rows after it, which are
// not tried on a connection that may be dead (no wait per file). Any of the
// last two fails the transfer; false: go no further (unconfirmed).
bool TTransferJob::DeleteAndSettle(ITransport &transport, const QString &folder, const std::vector<TStored> &stored)
{
    std::vector<qint64> received, removed;
    bool go = true;
    for (const TStored &s : stored) {
        TDeleteOutcome outcome = TDeleteOutcome::Gone;
        if (s.Entry) {
            outcome = transport.Delete(folder, *s.Entry);
            reach("deleted");
        }
        switch (outcome) {
        case TDeleteOutcome::Replaced:
            line(QStringLiteral("%1 changed after it was read; the new file is left for the next transfer.").arg(s.Name));
            [[fallthrough]];
        case TDeleteOutcome::Deleted:
        case TDeleteOutcome::Gone:
            received.push_back(s.Number);
            continue;
        case TDeleteOutcome::StillThere:
            fail(QStringLiteral("%1 could not be deleted at its source and was not stored.").arg(s.Name));
            removed.push_back(s.Number);
            continue;
        case TDeleteOutcome::Unknown:
            fail(QStringLiteral("The deletion of %1 could not be confirmed; the next transfer settles it.").arg(s.Name));
            go = false;
            break;
        }
        break;
    }
    const QString update = QStringLiteral("UPDATE %1 SET \"Status\" = 'Received' WHERE \"Number\" = ?").arg(table());
    const QString remove = QStringLiteral("DELETE FROM %1 WHERE \"Number\" = ?").arg(table());
    inTransaction([&] {
        for (qint64 n : received)
            m_db.RunCached(update, {n}).finish();
        for (qint64 n : removed)
            m_db.RunCached(remove, {n}).finish();
    });
    for (size_t k = 0; k < received.size(); ++k) {
        ++m_downloaded;
        step();
    }
    return go;
}

void TTransferJob::inTransaction(const std::function<void()> &work)
{
    // Inside a caller's transaction the work simply joins it.
    const bool own = !m_db.InTransaction();
    if (own)
        m_db.StartTransaction();
    try {
        work();
        if (own)
            m_db.Commit();
    } catch (...) {
        if (own) {
            try {
                m_db.Rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

// Rows left "Receiving" by a transfer that ended between storing a file and
// settling its delete: finish them without storing the file again. The
// listed file is taken out of the new files either way.
bool TTransferJob::Recover(ITransport &transport, const QString &folder, QVector<TTransferEntry> &entries)
{
    QSqlQuery q = m_db.Run(QStringLiteral("SELECT \"Number\", \"File Name\", \"Date Created\", length(\"Message\") FROM %1 "
                                          "WHERE \"Partner Code\" = ? AND \"Status\" = 'Receiving' "
                                          "AND \"Direction\" = 'Incoming' ORDER BY \"Number\"")
                               .arg(table()),
                           {m_partnerCode});
    struct Row {
        qint64 number;
        QString name;
        qint64 timeMs;
        qint64 size;
    };
    QVector<Row> rows;
    while (q.next())
        rows.append({q.value(0).toLongLong(), q.value(1).toString(),
                     toMs(m_db.Dialect().FromDb(TFieldType::DateTime, q.value(2)).toDouble()), q.value(3).toLongLong()});
    q.finish();
    if (rows.isEmpty())
        return true;
    QVector<TTransferEntry> taken;
    taken.reserve(rows.size());
    std::vector<TStored> stored;
    for (const Row &row : rows) {
        int found = -1;
        for (int i = 0; i < entries.size() && found < 0; ++i) {
            const TTransferEntry &e = entries[i];
            if (e.Name.left(100) == row.name && toMs(e.Time) == row.timeMs && e.Size == row.size)
                found = i;
        }
        if (found < 0) {
            stored.push_back({row.number, nullptr, row.name}); // deleted before the interruption
            continue;
        }
        taken.append(entries.takeAt(found));
        stored.push_back({row.number, &taken.last(), row.name});
    }
    return DeleteAndSettle(transport, folder, stored);
}

// The three list fields; a value that cannot be read stays empty and the
// file is stored all the same, so one bad file never blocks the newer ones.
void TTransferJob::ReadFields(const QByteArray &bytes, const QString &name, QString &type, QString &patient,
                              TDateTime &dos)
{
    auto guarded = [&](const QString &what, const std::function<void()> &read) {
        try {
            read();
            return true;
        } catch (const std::exception &e) {
            line(QStringLiteral("%1: %2 left empty: %3").arg(name, what, failureText(e)));
            return false;
        }
    };
    // One message at a time, and only until every value is found: the
    // first message names a batch file, and memory stays that of one message.
    bool typeFound = false, nameFound = false, dosFound = false, parsedOne = false, typeNul = false;
    QString typeText, nameText;
    TDateTime dosValue = 0;
    const QByteArrayView file(bytes);
    // Names are kept as sent: a file that declares UTF-8 is read as UTF-8.
    THL7TextDecoding decoding;
    qsizetype start = decoding.ReadLead(file);
    while (start < file.size() && !(typeFound && nameFound && dosFound)) {
        const qsizetype next = NextMessageStart(file, start + 1);
        const QByteArrayView part = file.sliced(start, (next < 0 ? file.size() : next) - start);
        start = next < 0 ? file.size() : next;
        m_document->ClearData();
        if (!guarded(QStringLiteral("message not readable,"), [&] { m_document->LoadDataFromText(part, &decoding); }))
            break;
        parsedOne = true;
        auto find = [&](const QString &id) -> THL7ElementData * {
            for (const THL7SegmentData *seg : m_document->MessageData()->SegmentDataList)
                if (THL7ElementData *el = seg->ElementByID(id))
                    return el;
            return nullptr;
        };
        auto text = [&](const QString &id) {
            const THL7ElementData *el = find(id);
            return el ? el->AsString() : QString();
        };
        if (!typeFound && (typeFound = find(QStringLiteral("MSH-9.1")) != nullptr))
            guarded(QStringLiteral("Message Type"),
                    [&] { typeText = text(QStringLiteral("MSH-9.1")) + u'.' + text(QStringLiteral("MSH-9.2")); });
        if (!nameFound && (nameFound = find(QStringLiteral("PID-5.1.1")) != nullptr))
            guarded(QStringLiteral("Patient Name"), [&] {
                nameText = text(QStringLiteral("PID-5.1.1")) + QStringLiteral(", ") + text(QStringLiteral("PID-5.2"));
            });
        if (const THL7ElementData *el = dosFound ? nullptr : find(QStringLiteral("FT1-4.1"))) {
            dosFound = true;
            if (el->AsString().contains(QChar(0)))
                line(QStringLiteral("%1: Date of Service left empty: it holds a NUL character").arg(name));
            else
                guarded(QStringLiteral("Date of Service"), [&] { dosValue = el->AsDate(); });
        }
        // A NUL in the type or event leaves the message without its
        // definition, so MSH-9 is never found: say why it stays empty.
        if (!typeFound && !typeNul)
            typeNul = Msh9HoldsNul(part);
    }
    m_document->ClearData();
    // Values not found read as the parts' joins alone, as a whole file read did.
    if (parsedOne && !typeFound)
        typeText = typeNul ? QString(QChar(0)) : QStringLiteral(".");
    if (parsedOne && !nameFound)
        nameText = QStringLiteral(", ");
    type = typeText;
    patient = nameText;
    dos = dosValue;
    // A value the link database cannot hold stays empty; the file itself is
    // stored as it came, and the import fails it with its own reason.
    auto storable = [&](const QString &what, QString &value) {
        if (value.contains(QChar(0))) {
            line(QStringLiteral("%1: %2 left empty: it holds a NUL character").arg(name, what));
            value.clear();
        }
    };
    storable(QStringLiteral("Message Type"), type);
    storable(QStringLiteral("Patient Name"), patient);
}

qint64 TTransferJob::InsertRow(const TTransferEntry &entry, const QByteArray &bytes, const QString &type,
                               const QString &patient, TDateTime dos)
{
    const TSqlDialect &dl = m_db.Dialect();
    const TTableDef &def = LinkTableDef(kMessages);
    auto width = [&](const char *field, const QString &v) {
        const TFieldDef *f = def.FindField(QString::fromLatin1(field));
        return f && f->Size > 0 ? leftWhole(v, f->Size) : v;
    };
    using T = TFieldType;
    QSqlQuery q = m_db.Run(
        QStringLiteral("INSERT INTO %1 (\"Partner Code\", \"Direction\", \"Date Created\", \"Date Transmited\", "
                       "\"Status\", \"Message Type\", \"Patient Name\", \"Date of Service\", \"Error\", "
                       "\"File Name\", \"Message\") VALUES (?, 'Incoming', ?, ?, 'Receiving', ?, ?, ?, ?, ?, ?)%2")
            .arg(table(), dl.InsertReturning(def)),
        {width("Partner Code", m_partnerCode), db(T::DateTime, entry.Time),
         db(T::DateTime, DataServicesHL7->GetSystemDateTime()), width("Message Type", type),
         width("Patient Name", patient), db(T::Date, dos), db(T::Boolean, false), width("File Name", entry.Name),
         db(T::Blob, bytes)});
    qint64 number = 0;
    if (q.next())
        number = q.value(0).toLongLong();
    else
        number = q.lastInsertId().toLongLong();
    q.finish();
    return number;
}
} // namespace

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
                UserPrompt().Error(failureText(e));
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
