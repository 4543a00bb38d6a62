// Collection of a partner's inbound files: at rest only, each stored once,
// deleted at its source only after its row is on disk.

#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"
#include "engine/HL7Message.h"
#include "transfer/TransferJob.h"

#include <QBuffer>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace transferjob {
namespace {
// A batch also closes at this many bytes, so large files are held a few at a
// time, not fifty.
constexpr qint64 kBatchBytes = 32 << 20;
// Room a Messages row needs besides its file within the database's length
// limit (codes, names, dates: a few hundred bytes at most).
constexpr qint64 kRowRoom = 4096;

qint64 toMs(TDateTime t)
{
    return std::llround(t * MSecsPerDay);
}

// At most n UTF-16 units, never half a surrogate pair.
QString leftWhole(const QString &text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}
} // namespace

void TTransferJob::Collect(ITransport &transport, const QString &folder, const TFirstLook *look)
{
    step();
    // After the pass's first look only what is left of the settle time is
    // waited for, and this listing is the second look.
    if (look && std::any_of(look->Entries.cbegin(), look->Entries.cend(), [](const TTransferEntry &e) { return e.Size != 0; }))
        SettleUntil(look->At + TransferSettleMs());
    QVector<TTransferEntry> entries = transport.List(folder, true);
    if (look) {
        QSet<QByteArray> listed;
        for (const TTransferEntry &e : std::as_const(entries))
            listed.insert(e.RawName);
        for (const TTransferEntry &e : look->Entries)
            if (e.Size != 0 && !listed.contains(e.RawName))
                line(QStringLiteral("%1 is no longer there.").arg(e.Name));
    }
    // Files stored before an interruption are settled first.
    bool go = Recover(transport, folder, entries);
    if (entries.isEmpty() || !go) {
        if (go)
            line(QStringLiteral("No messages to %1.").arg(m_down));
        if (m_failed)
            throw ELogged();
        return;
    }
    if (look)
        entries = Unchanged(WithBytes(entries), look->Entries,
                            QStringLiteral("%1 is left for the next transfer: it came after this pass's first look."));
    else
        entries = AtRest(transport, folder, entries);
    if (entries.isEmpty()) {
        if (m_failed)
            throw ELogged();
        return;
    }
    SortEntries(entries);
    const std::vector<int> sameAs = SameFiles(entries);
    const int files = int(std::count(sameAs.cbegin(), sameAs.cend(), -1));
    setMaximum(m_max + files);
    line(QStringLiteral("%1%2 message(s).").arg(m_downPrefix).arg(files));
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
        for (; i < entries.size() && batch.size() < BatchSize() && batchBytes < kBatchBytes; ++i) {
            if (sameAs[size_t(i)] >= 0)
                continue; // taken with the first name of its file
            const TTransferEntry &entry = entries[i];
            if (limit > 0 && entry.Size > largest) {
                // It would fail the whole commit on every pass; it alone stays.
                fail(QStringLiteral("%1 is left at its source: its %2 bytes are more than the link database "
                                    "can hold (at most %3 bytes a file).")
                         .arg(entry.Name, QString::number(entry.Size), QString::number(largest)));
                step();
                continue;
            }
            Reach("reading");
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
                fail(FailureText(e));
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
            for (qsizetype j = i + 1; j < entries.size(); ++j)
                if (sameAs[size_t(j)] == int(i)) {
                    taken.Aliases.push_back(&entries[j]);
                    line(QStringLiteral("%1 is the same file as %2 (a link or a second name): it is stored once, "
                                        "as %2, and both names are removed.")
                             .arg(entries[j].Name, entry.Name));
                }
            taken.Bytes = std::move(*bytes);
            ReadFields(taken.Bytes, entry.Name, taken.Type, taken.Patient, taken.DateOfService);
            batchBytes += taken.Bytes.size();
            batch.push_back(std::move(taken));
        }
        ConfirmBatch(transport, folder, batch);
        go = StoreBatch(transport, folder, batch) && go;
    }
    if (m_failed)
        throw ELogged();
}

QVector<TTransferEntry> TTransferJob::WithBytes(const QVector<TTransferEntry> &entries)
{
    QVector<TTransferEntry> out;
    for (const TTransferEntry &e : entries) {
        if (e.Size == 0)
            line(QStringLiteral("%1 is left for the next transfer: it is empty.").arg(e.Name));
        else if (e.Size == TTransferEntry::UnknownSize)
            // Without its size a cut read cannot be told from a whole one.
            fail(QStringLiteral("%1 cannot be collected: the server tells its size neither in its listing nor "
                                "when asked.")
                     .arg(e.Name));
        else
            out << e;
    }
    return out;
}

QVector<TTransferEntry> TTransferJob::Unchanged(const QVector<TTransferEntry> &pending,
                                                const QVector<TTransferEntry> &other, const QString &missing)
{
    QHash<QByteArray, const TTransferEntry *> byName;
    for (const TTransferEntry &e : other)
        byName.insert(e.RawName, &e);
    QVector<TTransferEntry> ready;
    for (const TTransferEntry &e : pending) {
        const TTransferEntry *n = byName.value(e.RawName);
        if (!n)
            line(missing.arg(e.Name));
        else if (!SameVersion(*n, e))
            line(QStringLiteral("%1 is left for the next transfer: it is still being written.").arg(e.Name));
        else
            ready << e;
    }
    return ready;
}

// A file is collected only at rest: its size and time the same at two looks
// a settle interval apart, so a partner's upload in progress is never cut.
// Never by its time against our clock: file systems keep whole seconds and a
// file server's clock may run behind ours. One wait for the whole transfer.
// An empty file is not taken at all: servers that buffer an upload show it
// empty until the upload ends. The rest wait for a later pass, each with its
// line.
QVector<TTransferEntry> TTransferJob::AtRest(ITransport &transport, const QString &folder,
                                             const QVector<TTransferEntry> &entries)
{
    const qint64 firstAt = SettleClockMs();
    const QVector<TTransferEntry> pending = WithBytes(entries);
    if (pending.isEmpty())
        return {};
    SettleUntil(firstAt + TransferSettleMs());
    return Unchanged(pending, transport.List(folder, false), QStringLiteral("%1 is no longer there."));
}

std::vector<int> TTransferJob::SameFiles(const QVector<TTransferEntry> &entries)
{
    std::vector<int> sameAs(size_t(entries.size()), -1);
    QHash<QByteArray, int> first;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray key = FileKey(entries[i]);
        if (key.isEmpty())
            continue;
        const auto found = first.constFind(key);
        if (found == first.cend())
            first.insert(key, int(i));
        else
            sameAs[size_t(i)] = found.value();
    }
    return sameAs;
}

// Reads the transport could not tie to the listing on their own are checked
// together; a file that fails waits for the next transfer.
void TTransferJob::ConfirmBatch(ITransport &transport, const QString &folder, std::vector<TTaken> &batch)
{
    if (batch.empty())
        return;
    QVector<const TTransferEntry *> read;
    read.reserve(qsizetype(batch.size()));
    for (const TTaken &t : batch)
        read << t.Entry;
    const QStringList why = transport.ConfirmReads(folder, read);
    std::vector<TTaken> confirmed;
    confirmed.reserve(batch.size());
    for (size_t k = 0; k < batch.size(); ++k) {
        const QString &w = why.value(qsizetype(k));
        if (w.isEmpty()) {
            confirmed.push_back(std::move(batch[k]));
            continue;
        }
        const QString &name = batch[k].Entry->Name;
        if (w == NoLongerThere())
            line(QStringLiteral("%1 is no longer there.").arg(name));
        else
            line(QStringLiteral("%1 is left for the next transfer: %2.").arg(name, w));
        step();
    }
    batch.swap(confirmed);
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
        Reach("stored");
    std::vector<TStored> stored;
    stored.reserve(batch.size());
    for (TTaken &t : batch) {
        stored.push_back({t.Number, t.Entry, t.Entry->Name, std::move(t.Aliases)});
        t.Bytes.clear();
    }
    return DeleteAndSettle(transport, folder, stored);
}

// Deletes each stored file at its source and settles its row by its own
// outcome alone: deleted, gone or replaced "Received"; refused: the row goes
// and the file stays to be stored later; unconfirmed: the row stays
// "Receiving" for the next transfer, and so do the rows after it, which are
// not tried on a connection that may be dead (no wait per file). Any of the
// last two fails the transfer; false: go no further (unconfirmed). The other
// names of a file go first: a file whose row stands is never left under a
// name the next transfer would store again.
bool TTransferJob::DeleteAndSettle(ITransport &transport, const QString &folder, const std::vector<TStored> &stored)
{
    std::vector<qint64> received, takenBack;
    bool go = true;
    for (const TStored &s : stored) {
        TDeleteOutcome outcome = TDeleteOutcome::Gone;
        QString why, name = s.Name;
        auto remove = [&](const TTransferEntry &e) {
            outcome = transport.Delete(folder, e, why);
            Reach("deleted");
            name = e.Name;
            return outcome != TDeleteOutcome::StillThere && outcome != TDeleteOutcome::Unknown;
        };
        bool removed = true;
        for (const TTransferEntry *alias : s.Aliases) {
            if (!(removed = remove(*alias)))
                break;
            if (outcome == TDeleteOutcome::Replaced)
                line(QStringLiteral("%1 changed after it was read; the new file is left for the next transfer.").arg(name));
        }
        if (removed) {
            outcome = TDeleteOutcome::Gone;
            name = s.Name;
            if (s.Entry)
                remove(*s.Entry);
        }
        switch (outcome) {
        case TDeleteOutcome::Replaced:
            line(QStringLiteral("%1 changed after it was read; the new file is left for the next transfer.").arg(name));
            [[fallthrough]];
        case TDeleteOutcome::Deleted:
        case TDeleteOutcome::Gone:
            received.push_back(s.Number);
            continue;
        case TDeleteOutcome::StillThere:
            fail(why.isEmpty() ? QStringLiteral("%1 could not be deleted at its source and was not stored.").arg(name)
                               : QStringLiteral("%1 could not be deleted at its source and was not stored: %2")
                                     .arg(name, why));
            takenBack.push_back(s.Number);
            continue;
        case TDeleteOutcome::Unknown:
            fail(QStringLiteral("The deletion of %1 could not be confirmed; the next transfer settles it.").arg(name));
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
        for (qint64 n : takenBack)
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
// listed file, and every other name of it, is taken out of the new files
// either way.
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
    // Stable addresses for the files taken out: reserved for every entry.
    QVector<TTransferEntry> taken;
    taken.reserve(entries.size());
    std::vector<TStored> stored;
    for (const Row &row : rows) {
        int found = -1;
        for (int i = 0; i < entries.size() && found < 0; ++i) {
            const TTransferEntry &e = entries[i];
            if (e.Name.left(100) == row.name && toMs(e.Time) == row.timeMs && e.Size == row.size)
                found = i;
        }
        if (found < 0) {
            stored.push_back({row.number, nullptr, row.name, {}}); // deleted before the interruption
            continue;
        }
        taken.append(entries.takeAt(found));
        TStored s{row.number, &taken.last(), row.name, {}};
        const QByteArray key = FileKey(taken.last());
        for (int i = 0; !key.isEmpty() && i < entries.size();) {
            if (FileKey(entries[i]) == key) {
                taken.append(entries.takeAt(i));
                s.Aliases.push_back(&taken.last());
            } else {
                ++i;
            }
        }
        stored.push_back(std::move(s));
    }
    return DeleteAndSettle(transport, folder, stored);
}

qint64 TTransferJob::InsertRow(const TTransferEntry &entry, const QByteArray &bytes, const QString &type,
                               const QString &patient, TDateTime dos)
{
    const TSqlDialect &dl = m_db.Dialect();
    const TTableDef &def = LinkTableDef(QStringLiteral("Messages"));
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

} // namespace transferjob
