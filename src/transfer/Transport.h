#pragma once
// What the transfer job asks of a transport (folder, FTP, SFTP): list a folder,
// put, get and delete one file, each outcome reported as it really was.

#include "core/TevixDateTime.h"
#include "core/TevixException.h"
#include "transfer/TransferHL7Message.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class TDatabase;
class TTable;
class IUserPrompt;
class ITransferProgress;

// Every transport failure; its text becomes the line of the transfer log.
class ETransferError : public Exception {
public:
    using Exception::Exception;
};

// A file the source lists but will not give (an FTP "550", a permission):
// that file fails with the source's own words and the other files go on.
class EFileRefused : public ETransferError {
public:
    using ETransferError::ETransferError;
};
// Its text: "<file> cannot be read: <the source's words>".
QString CannotBeReadText(const QString &name, const QString &why);

// One file of a listing.
struct TTransferEntry {
    QByteArray RawName; // the name as the source spells it, byte for byte
    QString Name;       // UTF-8 text, else one character per byte
    TDateTime Time = 0; // last change, local wall clock, to the millisecond
    qint64 Instant = 0; // last change, milliseconds since 1970 UTC
    qint64 Size = 0;    // UnknownSize: the listing did not say
    static constexpr qint64 UnknownSize = -1;
    // The server's own name for the file behind the entry (an MLSD "unique"
    // fact): two names with the same one are one file.
    QByteArray Unique;
    // Folder transport: the file's identity and its times to the nanosecond.
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 ModifiedNs = 0; // since 1970 UTC
    qint64 ChangedNs = 0;  // inode change time (ctime)
    quint64 Links = 0;     // its names (hard links)
};

// The same version of a file by two looks: size and time (folder: also
// inode and times to the nanosecond).
bool SameVersion(const TTransferEntry &a, const TTransferEntry &b);
// What two entries of one listing share when they name one file (a link
// beside its target, a second hard link): the inode, or the "unique" fact with
// size and time; empty when the listing cannot tell.
QByteArray FileKey(const TTransferEntry &e);
// The "why" of a file that is gone when its turn comes.
QString NoLongerThere();

// How long a file's size and time must stand still before it is collected:
// a partner may still be writing it (2000 ms; tests lower it).
qint64 TransferSettleMs();
void SetTransferSettleMs(qint64 ms);
// What the job does for its settle wait (tests act as the partner there);
// empty restores the real wait. While one is installed, time passes for the
// settle rule only in it, so a test counts waits, not milliseconds.
void SetTransferSettleWait(std::function<void(qint64 ms)> wait);

// The most bytes the link database holds in one value or row, as it says
// (SQLite's length limit); 0 when it names none.
qint64 LinkLengthLimit(TDatabase &db);
// Lowers (or raises) that limit on the connection.
void SetLinkLengthLimit(TDatabase &db, int bytes);

// Oldest first; the same instant in name order (letter case ignored).
void SortEntries(QVector<TTransferEntry> &entries);
// Name bytes as "File Name" text: UTF-8 when they are, else one character per byte.
QString NameFromBytes(const QByteArray &raw);
// Why an entry of an inbound folder is not collected, from its name and its
// mode bits (as st_mode); empty for a plain file and for a folder (never named).
QString NotCollectedReason(const QByteArray &name, quint32 mode);
// The one line of a collecting listing that names what was left and why
// ("name (why)" items, sorted here; ten named, then a count).
QString NotCollectedLine(const QString &folder, QStringList items);

enum class TDeleteOutcome {
    Deleted,    // removed by us
    Gone,       // no longer there
    Replaced,   // the name now holds other bytes (put again, rewritten): left as a new file
    StillThere, // the source refused: the file is still there (why: the source's own words)
    Unknown     // the connection failed: we cannot tell
};

// What a transport needs from the job.
struct TTransportContext {
    TTable *Partner = nullptr;            // on the partner's row
    bool NoVerifyCertificate = false;     // "No Verify Certificate"
    IUserPrompt *Prompt = nullptr;        // certificate and host-key questions
    bool CertificateAccepted = false;     // the user accepted the server's certificate in this pass
    ITransferProgress *Progress = nullptr; // may be null
    std::function<void(const QString &)> Log;      // a line of the transfer log, also shown as the caption
    std::function<void(const QString &)> LogQuiet; // a line of the transfer log only (server responses)
};

class ITransport {
public:
    virtual ~ITransport() = default;
    virtual void Open() = 0;
    // The files of folder. forCollect: the files will be deleted afterwards, so
    // a folder we may not delete from fails here, before anything is stored.
    virtual QVector<TTransferEntry> List(const QString &folder, bool forCollect) = 0;
    // Writes the file, replacing one of that name.
    virtual void Put(const QString &folder, const QString &name, const QByteArray &bytes) = 0;
    // The file's bytes while it is still the version listed, checked right
    // before and right after the read; else nullopt and why says how
    // (NoLongerThere() when it is no longer listed). EFileRefused when it
    // is listed but the source will not give it; any other failure names
    // the file and ends the collection.
    virtual std::optional<QByteArray> Get(const QString &folder, const TTransferEntry &entry, QString &why) = 0;
    // Files read by Get whose version it could not yet tie to the listing
    // (an FTP server whose MLST and MLSD disagree), checked together after
    // the reads by one look: for each entry, why it is not the version
    // listed, or empty when it is. By default Get checked every read itself.
    virtual QStringList ConfirmReads(const QString &folder, const QVector<const TTransferEntry *> &entries)
    {
        Q_UNUSED(folder);
        return QStringList(entries.size());
    }
    // Removes the file only while it is still the one listed: its size and
    // time (folder: also inode and change time) are checked right before.
    // why: the source's own words when it refused (StillThere).
    virtual TDeleteOutcome Delete(const QString &folder, const TTransferEntry &entry, QString &why) = 0;
    virtual void Close() noexcept = 0;
};

// Makes the transport of a mode. Tests install their own maker.
class ITransportFactory {
public:
    virtual ~ITransportFactory() = default;
    virtual std::unique_ptr<ITransport> Create(TmTransportMode mode, TTransportContext &context) = 0;
};
// The installed maker, or the one of the program (folder, FTP, SFTP).
ITransportFactory &TransportFactory();
void SetTransportFactory(ITransportFactory *factory);
