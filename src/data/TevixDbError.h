#pragma once
// Errors of the cursor layer. Every engine failure surfaces as EDatabaseError
// carrying the engine's text and a kind the callers sort on.

#include "core/TevixException.h"

#include <QStringList>

class EDatabaseError : public Exception {
public:
    enum class Kind {
        General,
        RecordLocked,   // row held by another session (edit refused)
        RecordChanged,  // row changed or deleted by another session since it was read
        KeyViolation,   // unique index or constraint refused the row
        NotOpen,        // dataset or database not open
        NotFound,       // no such field, index or table
        InvalidState,   // operation not allowed in the dataset's current state
        DataException,  // a value the engine refuses (overflow, bad text, bad date)
        ConnectionLost, // the session to the server broke during a statement
        LockTimeout,    // a lock wait ran out: another session holds the row or key
        SerializationFailure, // the server gave up a transaction (serialization, deadlock)
        CodeTaken       // every fresh code tried was taken by another session meanwhile
    };

    explicit EDatabaseError(QString message, Kind kind = Kind::General)
        : Exception(std::move(message)), m_kind(kind) {}

    Kind kind() const noexcept { return m_kind; }
    bool isRecordLocked() const noexcept { return m_kind == Kind::RecordLocked; }
    bool isRecordChanged() const noexcept { return m_kind == Kind::RecordChanged; }
    bool isKeyViolation() const noexcept { return m_kind == Kind::KeyViolation; }
    bool isDataException() const noexcept { return m_kind == Kind::DataException; }
    bool isConnectionLost() const noexcept { return m_kind == Kind::ConnectionLost; }
    // Failures of the moment, not of the data: the same work may succeed later.
    bool isMomentary() const noexcept
    {
        return m_kind == Kind::ConnectionLost || m_kind == Kind::LockTimeout || m_kind == Kind::SerializationFailure
            || m_kind == Kind::CodeTaken;
    }

    // A lock wait that ran out: what was waited for, in words the caller
    // adds as the error passes ("the code "SMITJO" of a new Patient row"),
    // and the names of the locks a LockNames call waited for.
    const QString &WaitedFor() const noexcept { return m_waitedFor; }
    void SetWaitedFor(const QString &what) { m_waitedFor = what; }
    const QStringList &LockNames() const noexcept { return m_lockNames; }
    const QStringList &FoldedLockNames() const noexcept { return m_foldedLockNames; }
    void SetLockNames(const QStringList &names, const QStringList &foldedNames = {})
    {
        m_lockNames = names;
        m_foldedLockNames = foldedNames;
    }

private:
    Kind m_kind;
    QString m_waitedFor;
    QStringList m_lockNames;
    QStringList m_foldedLockNames;
};
