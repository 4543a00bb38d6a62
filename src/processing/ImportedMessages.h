#pragma once
// Which messages of a stored file were imported, by their place in the file:
// the file's acknowledgement echoes the last of them, and a file that also
// holds a message that was not imported says in its log which ones were.

#include <QList>
#include <QString>

// A control ID is kept as the partner's bytes, a character each (so it is
// echoed as sent); as text, bytes that are UTF-8 are its characters again.
QString ControlIdAsText(const QString &bytes);

class TImportedMessages {
public:
    // A header begins the file's next message.
    void NextMessage() { ++m_seen; }
    // The message begun last was imported; controlId as echoed.
    void Imported(const QString &controlId);

    // The place of the message begun last (from 1; 0 before the first).
    int Seen() const { return m_seen; }
    bool Any() const { return !m_runs.isEmpty(); }
    // Of the last message imported: what the acknowledgement echoes (empty
    // when none was imported, or when the last one has no control ID).
    QString LastControlId() const { return m_runs.isEmpty() ? QString() : m_runs.constLast().LastId; }
    // "message 1 (\"M1\"), messages 3 to 5 (\"M3\" to \"M5\")", and with
    // answered "; the acknowledgement answers \"M5\"".
    QString Text(bool answered) const;

    // Kept with a step of the file that committed, and read back when a
    // later pass goes on after that step.
    QString Saved() const;
    static TImportedMessages Restored(const QString &saved);
    // What an entry of the earlier version tells: the file's first messages
    // (parts) committed, the last imported one echoing controlId.
    static TImportedMessages FromEarlierEntry(int messages, const QString &controlId);

private:
    // Consecutive messages that were imported.
    struct TRun {
        int First = 0;
        int Last = 0;
        QString FirstId;
        QString LastId;
    };
    int m_seen = 0; // messages begun so far, the current one included
    QList<TRun> m_runs;
};
