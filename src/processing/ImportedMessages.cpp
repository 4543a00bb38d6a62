/*
 * Records which messages of a file were imported, as runs of consecutive positions, each with its
 * first and last control ID. Imported extends the last run when the message directly follows it,
 * and otherwise starts a new run. Text renders the runs for the log. Saved and Restored carry them
 * through the journal as compact JSON, and FromEarlierEntry builds a single run from an entry that
 * kept only a count and an echoed ID.
 */
#include "processing/ImportedMessages.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString ControlIdAsText(const QString &bytes)
{
    // Each character is one byte, so toLatin1 gives back the partner's bytes. If the bytes C3 A9
    // arrive as two characters, they become "é". Bytes that are not UTF-8 are shown as received.
    const QByteArray raw = bytes.toLatin1();
    return QByteArrayView(raw).isValidUtf8() ? QString::fromUtf8(raw) : bytes;
}

void TImportedMessages::Imported(const QString &controlId)
{
    // Expects one call per message, after that message's NextMessage. With runs [3..4], seen 5
    // extends the run to [3..5] and updates LastId, while seen 7 starts a new run [7..7].
    if (!m_runs.isEmpty() && m_runs.constLast().Last == m_seen - 1) {
        m_runs.last().Last = m_seen;
        m_runs.last().LastId = controlId;
        return;
    }
    m_runs.append({m_seen, m_seen, controlId, controlId});
}

QString TImportedMessages::Text(bool answered) const
{
    // Built by joining, not by placeholders: a control ID may hold anything.
    auto quoted = [](const QString &id) { return QStringLiteral("\"") + ControlIdAsText(id) + QStringLiteral("\""); };
    QStringList parts;
    for (const TRun &run : m_runs) {
        if (run.First == run.Last) {
            parts << QStringLiteral("message ") + QString::number(run.First)
                         + (run.LastId.isEmpty() ? QStringLiteral(" (no control ID)")
                                                 : QStringLiteral(" (") + quoted(run.LastId) + QStringLiteral(")"));
            continue;
        }
        QString part = QStringLiteral("messages ") + QString::number(run.First) + QStringLiteral(" to ")
                       + QString::number(run.Last);
        // A range lists its IDs only when both of its ends have one.
        if (!run.FirstId.isEmpty() && !run.LastId.isEmpty())
            part += QStringLiteral(" (") + quoted(run.FirstId) + QStringLiteral(" to ") + quoted(run.LastId)
                    + QStringLiteral(")");
        parts << part;
    }
    QString text = parts.join(QStringLiteral(", "));
    if (answered)
        text += QStringLiteral("; the acknowledgement answers ") + quoted(LastControlId());
    return text;
}

QString TImportedMessages::Saved() const
{
    QJsonArray runs;
    for (const TRun &run : m_runs)
        runs.append(QJsonArray{run.First, run.Last, run.FirstId, run.LastId});
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("seen"), m_seen}, {QStringLiteral("runs"), runs}})
            .toJson(QJsonDocument::Compact));
}

TImportedMessages TImportedMessages::Restored(const QString &saved)
{
    TImportedMessages imported;
    // Text that does not parse gives an empty object, so the result has seen 0 and no runs.
    // Missing array elements read as 0 or as an empty string.
    const QJsonObject object = QJsonDocument::fromJson(saved.toUtf8()).object();
    imported.m_seen = object.value(QStringLiteral("seen")).toInt();
    for (const QJsonValue &value : object.value(QStringLiteral("runs")).toArray()) {
        const QJsonArray run = value.toArray();
        imported.m_runs.append({run.at(0).toInt(), run.at(1).toInt(), run.at(2).toString(), run.at(3).toString()});
    }
    return imported;
}

TImportedMessages TImportedMessages::FromEarlierEntry(int messages, const QString &controlId)
{
    TImportedMessages imported;
    imported.m_seen = messages;
    // That version kept no more than the control ID its acknowledgement
    // would echo: the committed messages are named as one run.
    if (messages > 0 && !controlId.isEmpty())
        imported.m_runs.append({1, messages, QString(), controlId});
    return imported;
}
