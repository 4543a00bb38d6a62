#include "processing/ImportJournal.h"
#include "processing/ProcessHL7Messages.h"

#include "data/BlobReader.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"

#include <QSqlQuery>
#include <QThread>
#include <QUuid>

namespace {

// A file's result waits here, in the link database, while its practice
// transaction commits: a pass that dies between the two commits leaves the row
// "Received" and this entry, and the next run looks for that transaction's
// mark (below) instead of importing the file a second time.
const QString kJournal = QStringLiteral("ImportJournal");

// Each practice transaction of an import writes a mark (this link database's
// ID, the stored file, the import and the step's first message) into a small
// table of the link's own in the practice database, under a key that takes
// it once; the journal entry names the mark, and a later run looks for it.
// The transaction's ID would not do: one that never reached the server's disk
// is handed out again after a crash, and another session's commit under it
// would read as ours.

bool g_byTransactionId = false;

// A file's stored log holds at most this much (UTF-8): a batch that logs a line
// for each of its messages, or a value quoted whole, stays far below SQLite's
// bounds, also beside the file in its own row.
constexpr qint64 kStoredLogBytes = 1 << 20;
// The row's other columns (codes, names, dates, the file name) and SQLite's
// record header.
constexpr qint64 kRowReserve = 2048;

} // namespace

QString JoinLog(const QStringList &lines)
{
    QString log;
    for (const QString &line : lines)
        log += line + QStringLiteral("\r\n");
    return log;
}

QString StoredLog(const QStringList &lines, qint64 maxBytes)
{
    const QString whole = JoinLog(lines);
    const QByteArray bytes = whole.toUtf8();
    if (bytes.size() <= maxBytes)
        return whole;
    // Its beginning (what happened first) and its end (where a file that
    // failed says why), a line between them saying what is left out.
    const QString note = QStringLiteral("[... %1 bytes of this log are left out: a file's stored log holds at most %2 "
                                        "bytes ...]\r\n");
    const qint64 noteMost = note.size() + 2 * 20 + 2; // two numbers, and a line end before it
    const qint64 budget = maxBytes - noteMost;
    if (budget <= 0)
        return QString();
    const qsizetype size = bytes.size();
    auto continuation = [&bytes](qsizetype at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    // The head ends at a line end when one is near, else on a character's edge.
    qsizetype head = qsizetype(budget * 3 / 4);
    const qsizetype lineEnd = bytes.lastIndexOf("\r\n", head - 2);
    if (lineEnd >= 0 && lineEnd + 2 >= head / 2)
        head = lineEnd + 2;
    else
        while (head > 0 && continuation(head))
            --head;
    // The tail starts at a line start when one is near, else on a character's edge.
    const qsizetype tailBytes = qsizetype(budget) - qsizetype(budget * 3 / 4);
    qsizetype tail = size - tailBytes;
    const qsizetype nextLine = bytes.indexOf("\r\n", tail);
    if (nextLine >= 0 && nextLine + 2 - tail <= tailBytes / 2)
        tail = nextLine + 2;
    else
        while (tail < size && continuation(tail))
            ++tail;
    QString out = QString::fromUtf8(bytes.first(head));
    if (!out.isEmpty() && !out.endsWith(QStringLiteral("\r\n")))
        out += QStringLiteral("\r\n");
    out += note.arg(tail - head).arg(maxBytes);
    out += QString::fromUtf8(bytes.sliced(tail));
    return out;
}

bool ImportJournalByTransactionId()
{
    return g_byTransactionId;
}

QString TProcessHL7Messages::PracticeTransactionId()
{
    QSqlQuery current = TevixDataService().DataConnection().Run(QStringLiteral("SELECT txid_current()::text"));
    const QString transaction = current.next() ? current.value(0).toString() : QString();
    current.finish();
    return transaction;
}

// Once per partner run: this link database's ID, and the practice database's
// table of marks, made when the practice database predates it.
void TProcessHL7Messages::PrepareImportMarks()
{
    if (g_byTransactionId)
        return;
    m_linkId = DataServicesHL7->GetAppOptionString(LinkOption::LinkId);
    if (m_linkId.isEmpty()) {
        m_linkId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        DataServicesHL7->SetAppOptionString(LinkOption::LinkId, m_linkId);
    }
    TDatabase &db = TevixDataService().DataConnection();
    // Asked first: CREATE ... IF NOT EXISTS needs the right to create even
    // when the table is there.
    auto exists = [&db] {
        QSqlQuery found = db.Run(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(ImportMarkTable));
        const bool there = found.next() && found.value(0).toBool();
        found.finish();
        return there;
    };
    if (exists())
        return;
    try {
        db.Run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"Link ID\" text NOT NULL, \"Message Number\" bigint NOT NULL, "
                              "\"Import ID\" text NOT NULL, \"First Message\" integer NOT NULL, "
                              "\"Written\" timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'), "
                              "PRIMARY KEY (\"Link ID\", \"Message Number\", \"Import ID\", \"First Message\"))")
                   .arg(ImportMarkTable))
            .finish();
    } catch (const EDatabaseError &e) {
        if (exists()) // another link database made it at the same moment
            return;
        TevixDataService().CloseDBSession();
        throw EDatabaseError(QStringLiteral("Import of partner %1: %2")
                                 .arg(FPartnerCode, ImportText::MarkTableMissing.arg(ImportMarkTable, QString::fromUtf8(e.what()))),
                             e.kind());
    }
}

// One statement in the practice transaction about to commit: its mark (and
// away with this link's marks no journal entry needs any more), or, measured
// against, the transaction's ID for the journal.
QString TProcessHL7Messages::NoteCommit(qint64 number)
{
    if (g_byTransactionId)
        return PracticeTransactionId();
    QStringList keep{m_importId};
    QSqlQuery &pending = DataServicesHL7->HL7Database().RunCached(
        QStringLiteral("SELECT DISTINCT \"Import ID\" FROM %1 WHERE \"Import ID\" IS NOT NULL").arg(kJournal));
    while (pending.next())
        keep << pending.value(0).toString();
    pending.finish();
    keep.removeDuplicates();
    QStringList quoted;
    for (QString id : std::as_const(keep))
        quoted << QLatin1Char('"') + id.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
    const QString keepArray = QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
    try {
        // Prepared once per connection: one round trip per commit.
        TevixDataService()
            .DataConnection()
            .RunCached(QStringLiteral("WITH pruned AS (DELETE FROM %1 WHERE \"Link ID\" = ? AND \"Import ID\" <> ALL (?::text[])) "
                                "INSERT INTO %1 (\"Link ID\", \"Message Number\", \"Import ID\", \"First Message\") "
                                "VALUES (?, ?, ?, ?)")
                     .arg(ImportMarkTable),
                 {m_linkId, keepArray, m_linkId, number, m_importId, m_committedParts})
            .finish();
    } catch (const EDatabaseError &e) {
        if (e.kind() != EDatabaseError::Kind::KeyViolation)
            throw;
        // The same import of the same messages committed meanwhile: a pass
        // that died during its commit, whose commit the server finished late.
        throw EImportMarkTaken(QStringLiteral("an earlier pass's import of this file reached the practice database after all"));
    }
    return QString();
}

void TProcessHL7Messages::CommitStep(qint64 number, int nextPart)
{
    TDatabase &db = TevixDataService().DataConnection();
    EndMessageUnit();
    const QString log = WriteJournal(number, NoteCommit(number), false, QByteArray(), nextPart);
    if (ImportHook())
        ImportHook()->Reached("step written");
    db.Commit();
    m_committedParts = nextPart;
    m_committedLog = log;
    m_committedImported = m_imported.Saved();
}

// nextPart -1: the file's result; else the parts before nextPart are stored
// by this transaction and the import goes on.
QString TProcessHL7Messages::WriteJournal(qint64 number, const QString &practiceTransaction, bool haveAck,
                                          const QByteArray &ack, int nextPart)
{
    if (practiceTransaction.isEmpty() && m_importId.isEmpty())
        throw Exception(QStringLiteral("The practice server did not name the import's transaction"));
    const QString log = StoredLog(FProcessLog, kStoredLogBytes);
    DataServicesHL7->HL7Database()
        .Run(QStringLiteral("INSERT OR REPLACE INTO %1 (\"Message Number\", \"Practice Transaction\", \"Error\", "
                            "\"Log\", \"Has Ack\", \"Ack\", \"Next Message\", \"Imported\", "
                            "\"Committed Message\", \"Committed Log\", \"Committed Imported\", \"Import ID\", "
                            "\"Marked From\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                 .arg(kJournal),
             {number, practiceTransaction.isEmpty() ? QVariant() : QVariant(practiceTransaction),
              (FSkipMessage ? 1 : 0) | (m_fileError ? 2 : 0),
              log, haveAck ? 1 : 0, ack, nextPart < 0 ? QVariant() : QVariant(nextPart),
              m_imported.Saved(), m_committedParts, m_committedLog, m_committedImported,
              m_importId.isEmpty() ? QVariant() : QVariant(m_importId), m_markedFrom})
        .finish();
    return log;
}

namespace {
// What the practice server says of a transaction an entry of the earlier
// version names: "committed", "aborted", "future" (beyond its next one: the
// practice database was restored or made again), "in progress", or empty (too
// old to tell). A pass killed moments ago may still have its session on the
// server, which ends it as soon as it notices the lost connection: wait a
// little for that.
QString EarlierTransactionOutcome(qint64 txid)
{
    QString outcome;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QSqlQuery status = TevixDataService().DataConnection().Run(
            QStringLiteral("SELECT CASE WHEN ?::bigint >= txid_snapshot_xmax(txid_current_snapshot()) THEN 'future' "
                           "ELSE txid_status(?::bigint) END"),
            {txid, txid});
        outcome = status.next() ? status.value(0).toString() : QString();
        status.finish();
        if (outcome != QLatin1String("in progress"))
            break;
        QThread::msleep(100);
    }
    return outcome;
}
} // namespace

// True when the row's file is settled by its journal entry: its stored result
// is finished now (or the file failed with the reason) and it is not imported
// again. Otherwise the import starts after the parts an earlier pass stored.
bool TProcessHL7Messages::SettleJournal(qint64 number)
{
    TDatabase &link = DataServicesHL7->HL7Database();
    QSqlQuery q = link.Run(QStringLiteral("SELECT \"Practice Transaction\", \"Error\", \"Log\", \"Has Ack\", \"Ack\", "
                                          "\"Next Message\", \"Message ID\", \"Committed Message\", "
                                          "\"Committed Log\", \"Committed Message ID\", \"Import ID\", \"Marked From\", "
                                          "\"Imported\", \"Committed Imported\" "
                                          "FROM %1 WHERE \"Message Number\" = ?")
                               .arg(kJournal),
                           {number});
    if (!q.next())
        return false;
    const QString transaction = q.value(0).toString();
    // 1: a message failed; 2: a message was not imported while the others
    // were (the file is still marked).
    const bool error = q.value(1).toInt() != 0;
    const bool fileError = (q.value(1).toInt() & 2) != 0;
    const QString log = q.value(2).toString();
    const bool haveAck = q.value(3).toInt() != 0;
    const QByteArray ack = q.value(4).toByteArray();
    const bool step = !q.value(5).isNull();
    const int nextPart = q.value(5).toInt();
    const int committedParts = q.value(7).toInt();
    const QString committedLog = q.value(8).toString();
    const QString importId = q.value(10).toString();
    const int markedFrom = q.value(11).toInt();
    // The messages imported up to the entry's step, and up to the step before it.
    auto importedOf = [&q](int saved, int earlierId, int parts) {
        return q.value(saved).isNull() ? TImportedMessages::FromEarlierEntry(parts, q.value(earlierId).toString())
                                       : TImportedMessages::Restored(q.value(saved).toString());
    };
    const TImportedMessages imported = importedOf(12, 6, nextPart);
    const TImportedMessages committedImported = importedOf(13, 9, committedParts);
    q.finish();
    auto splitLog = [](const QString &text) { return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); };
    auto resumeAt = [&](int parts, const QString &lines, const TImportedMessages &done) {
        m_committedParts = parts;
        // An import that goes on from an entry of the earlier version marks
        // only what it stores itself.
        m_markedFrom = importId.isEmpty() ? parts : markedFrom;
        m_committedLog = lines;
        m_imported = done;
        m_committedImported = done.Saved();
        FProcessLog = splitLog(lines);
        // A message the committed steps did not import still marks the file.
        m_fileError = fileError;
        // A marked entry stays: its import ID must outlive a failure before
        // the next journal write.
        if (parts == 0 && importId.isEmpty())
            link.Run(QStringLiteral("DELETE FROM %1 WHERE \"Message Number\" = ?").arg(kJournal), {number}).finish();
        return false;
    };
    auto committed = [&]() {
        if (step)
            return resumeAt(nextPart, log, imported);
        FSkipMessage = error;
        FProcessLog = splitLog(log);
        StoreResult(number, haveAck, ack);
        return true;
    };
    auto failFile = [&](const QString &why) {
        FSkipMessage = true;
        FProcessLog = splitLog(committedLog);
        LogLine(why);
        StoreResult(number, false, QByteArray());
        return true;
    };

    if (!importId.isEmpty()) {
        // Only the noted transaction can have written its mark, so the mark
        // answers even after a crash of the practice server took the
        // transaction away and the server handed its ID to another one.
        // The same import goes on, so that a late commit of the noted
        // transaction and its second run collide on the mark.
        m_importId = importId;
        m_markedFrom = markedFrom;
        QSqlQuery mark = TevixDataService().DataConnection().Run(
            QStringLiteral("SELECT count(*) FILTER (WHERE \"First Message\" = ?), count(*) FILTER (WHERE \"First Message\" < ?) "
                           "FROM %1 WHERE \"Link ID\" = ? AND \"Message Number\" = ? AND \"Import ID\" = ?")
                .arg(ImportMarkTable),
            {committedParts, committedParts, m_linkId, number, importId});
        const bool found = mark.next() && mark.value(0).toLongLong() > 0;
        const bool earlierSteps = mark.value(1).toLongLong() > 0;
        mark.finish();
        if (found)
            return committed();
        // Steps the journal counts as stored left marks of their own.
        if (committedParts > markedFrom && !earlierSteps)
            return failFile(ImportText::EarlierStepsMissing);
        return resumeAt(committedParts, committedLog, committedImported);
    }

    // An entry of the earlier version names only its practice transaction:
    // the server's word on it is all there is.
    bool number_ok = false;
    const qint64 txid = transaction.toLongLong(&number_ok);
    if (!number_ok || txid <= 0)
        return failFile(ImportText::UnknownEarlierImport.arg(transaction));
    const QString outcome = EarlierTransactionOutcome(txid);
    if (outcome == QLatin1String("committed"))
        return committed();
    if (outcome == QLatin1String("aborted"))
        return resumeAt(committedParts, committedLog, committedImported);
    if (outcome == QLatin1String("future")) {
        // Steps stored before it are as uncertain as a restore can make them.
        if (committedParts == 0)
            return resumeAt(0, QString(), TImportedMessages());
        return failFile(ImportText::UnknownEarlierImport.arg(transaction));
    }
    if (outcome.isEmpty()) // too old for the server to tell
        return failFile(ImportText::UnknownEarlierImport.arg(transaction));
    // Still running in a session the server has not ended yet.
    throw Exception(QStringLiteral("Import of partner %1 stopped at message %2: the practice server cannot yet tell "
                                   "whether its earlier import of the file was stored; it is tried again on the next pass")
                        .arg(FPartnerCode, QString::number(number)));
}

void TProcessHL7Messages::StoreResult(qint64 number, bool haveAck, const QByteArray &ack)
{
    TDatabase &link = DataServicesHL7->HL7Database();
    // The row holds the file itself: its log gets what is left of the most
    // the link database holds in one row, so the result can always be stored.
    qint64 logBytes = kStoredLogBytes;
    if (const qint64 limit = SqliteLengthLimit(link); limit > 0)
        logBytes = std::min(logBytes, limit - m_storedBytes - kRowReserve);
    const QString log = StoredLog(FProcessLog, logBytes);
    const bool failed = FSkipMessage || m_fileError;
    link.StartTransaction();
    try {
        QSqlQuery update = link.Run(QStringLiteral("UPDATE Messages SET \"Error\" = ?, \"Status\" = 'Processed', "
                                                   "\"Log\" = ? WHERE \"Number\" = ?"),
                                    {link.Dialect().ToDb(TFieldType::Boolean, failed), log, number});
        const int changed = update.numRowsAffected();
        update.finish();
        if (changed != 1)
            throw EDatabaseError(QStringLiteral("Message %1 is gone").arg(number), EDatabaseError::Kind::RecordChanged);

        if (haveAck) {
            const TSqlDialect &dialect = link.Dialect();
            QSqlQuery insert = link.Run(
                QStringLiteral("INSERT INTO Messages (\"Partner Code\", \"Direction\", \"Date Created\", \"Status\", "
                               "\"Error\", \"Message\") VALUES (?, 'Outgoing', ?, 'Ready to Send', ?, ?)"),
                {FPartnerCode, dialect.ToDb(TFieldType::DateTime, ServerNow()),
                 dialect.ToDb(TFieldType::Boolean, false), ack});
            const qint64 ackNumber = insert.lastInsertId().toLongLong();
            insert.finish();
            link.Run(QStringLiteral("UPDATE Messages SET \"File Name\" = ? WHERE \"Number\" = ?"),
                     {FPartnerCode + QStringLiteral("-") + QString::number(ackNumber), ackNumber})
                .finish();
        }
        link.Run(QStringLiteral("DELETE FROM %1 WHERE \"Message Number\" = ?").arg(kJournal), {number}).finish();
        link.Commit();
    } catch (...) {
        link.Rollback();
        throw;
    }
    FProcessLog.clear();
    ++FProcessedCount;
    if (failed)
        ++FErrorCount;
}

const QString ImportMarkTable = QStringLiteral("linkimportmark");

void SetImportJournalByTransactionId(bool on)
{
    g_byTransactionId = on;
}
