#pragma once
// The transfer job of one partner, shared by its parts: the run and the
// upload (TransferHL7Message.cpp), the collection (TransferCollect.cpp), the
// row's fields (TransferRowFields.cpp) and a pass's first looks (TransferRound.cpp).

#include "data/TevixDb.h"
#include "transfer/Transport.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class THL7MessageList;

namespace transferjob {

// The text of a failure: our own message, else what the library says.
QString FailureText(const std::exception &e);
// A test's fail point.
void Reach(const char *point);
// Milliseconds of the settle clock (only the tests' wait moves it while one is installed).
qint64 SettleClockMs();
// Waits until the settle clock reads at (no wait when it already does).
void SettleUntil(qint64 at);
// Files read and stored per commit.
size_t BatchSize();

// Why a job could not use its folders: the line, or empty.
QString FoldersCheck(TmTransportMode mode, const QString &outbound, const QString &inbound, const QString &up,
                     const QString &down);

// A partner's inbound folder as a pass's first look saw it.
struct TFirstLook {
    QString Where;  // the transport, server and folder it was taken of
    qint64 At = 0;  // settle clock when the listing had ended
    QVector<TTransferEntry> Entries;
    QStringList Lines;         // the transport's lines while it was taken
    QString OpenFailure;       // the server could not be reached: the transfer fails with it
    bool CertificateAccepted = false;
};
// Where a partner's look is taken (transport, server, login, inbound folder).
QString LookWhere(TTable &partner, TmTransportMode mode);
// The current round's look of the partner, taken out of the round; none
// outside a round, when none was taken, or when it was taken elsewhere.
std::optional<TFirstLook> TakeRoundLook(const QString &partnerCode, const QString &where);

class TTransferJob {
public:
    TTransferJob(TTable &partner, ITransferProgress *progress, bool testMode, ITransferWindow *window);
    ~TTransferJob();

    void StartTransfer();

    bool Result = false;
    QString EndMessage;
    QStringList Log;
    QString Failure; // the last failure logged

private:
    // A failure whose text is already in the transfer log.
    class ELogged : public ETransferError {
    public:
        ELogged() : ETransferError(QString()) {}
    };
    // A file read and ready to store, with the other names of that file.
    struct TTaken {
        const TTransferEntry *Entry = nullptr;
        std::vector<const TTransferEntry *> Aliases;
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
        std::vector<const TTransferEntry *> Aliases; // removed before it
    };

    QString partnerText(const char *field) { return m_partner.FieldByName(QString::fromLatin1(field)).AsString(); }
    void line(const QString &text);
    // A line of the transfer log only, not shown as the caption.
    void quietLine(const QString &text);
    // A failure's line: the transfer ends "Transfer has failed!".
    void fail(const QString &text);
    void setMaximum(int v);
    void step();
    void RunTransfer();
    void Upload(ITransport &transport, const QString &folder);
    void Collect(ITransport &transport, const QString &folder, const TFirstLook *look);
    // The files with bytes; lines for the empty ones and those of no known size.
    QVector<TTransferEntry> WithBytes(const QVector<TTransferEntry> &entries);
    // The pending files that other shows as the same version; the rest get
    // their line (missing: the line of one other does not show).
    QVector<TTransferEntry> Unchanged(const QVector<TTransferEntry> &pending, const QVector<TTransferEntry> &other,
                                      const QString &missing);
    QVector<TTransferEntry> AtRest(ITransport &transport, const QString &folder, const QVector<TTransferEntry> &entries);
    // For each sorted entry, the index of the first entry that names the same
    // file when that is an earlier one, else -1.
    std::vector<int> SameFiles(const QVector<TTransferEntry> &entries);
    void ConfirmBatch(ITransport &transport, const QString &folder, std::vector<TTaken> &batch);
    bool StoreBatch(ITransport &transport, const QString &folder, std::vector<TTaken> &batch);
    bool DeleteAndSettle(ITransport &transport, const QString &folder, const std::vector<TStored> &stored);
    void inTransaction(const std::function<void()> &work);
    bool Recover(ITransport &transport, const QString &folder, QVector<TTransferEntry> &entries);
    void ReadFields(const QByteArray &bytes, const QString &name, QString &type, QString &patient, TDateTime &dos);
    qint64 InsertRow(const TTransferEntry &entry, const QByteArray &bytes, const QString &type,
                     const QString &patient, TDateTime dos);
    QVariant db(TFieldType type, const QVariant &v) const { return m_db.Dialect().ToDb(type, v); }
    QString table() const;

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

} // namespace transferjob
