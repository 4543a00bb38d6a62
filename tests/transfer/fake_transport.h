#pragma once
// An in-memory transport that can give every outcome, installed while it lives.

#include "transfer/Transport.h"

#include <QHash>
#include <QMap>

namespace transfertest {

class FakeTransport : public ITransportFactory {
public:
    struct File {
        TTransferEntry entry;
        QByteArray bytes;
    };

    FakeTransport() { SetTransportFactory(this); }
    ~FakeTransport() override { SetTransportFactory(nullptr); }

    // A file in folder; instant in ms since 1970 (local time follows).
    void AddFile(const QString &folder, const QString &name, const QByteArray &bytes, qint64 instant)
    {
        File f;
        f.entry.RawName = name.toUtf8();
        f.entry.Name = name;
        f.entry.Instant = instant;
        f.entry.Time = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime));
        f.entry.Size = bytes.size();
        f.bytes = bytes;
        folders[folder] << f;
    }

    // The partner puts a file again under a name (new bytes, new time).
    void Replace(const QString &folder, const QString &name, const QByteArray &bytes, qint64 instant)
    {
        QVector<File> &files = folders[folder];
        files.erase(std::remove_if(files.begin(), files.end(), [&](const File &f) { return f.entry.Name == name; }),
                    files.end());
        AddFile(folder, name, bytes, instant);
    }

    // Settings of the next transfers.
    QString openError;               // Open fails with it
    QHash<QString, TDeleteOutcome> deleteOutcome; // by name; Deleted when missing
    QHash<QString, QString> getError;             // Get fails with it
    QSet<QString> changedWhileRead;                // Get answers "changed"
    QHash<QString, QString> refused;               // listed, but Get is refused with these words
    QString listError;                             // List fails with it
    bool getErrorDropsConnection = false;          // after a Get error every delete is unconfirmed

    // What the transfers did.
    QMap<QString, QVector<File>> folders;
    QStringList calls; // "open", "list <folder> <forCollect>", "put <folder>/<name>", "get <name>", "delete <name>", "close"
    QVector<QPair<QString, QByteArray>> puts;

    std::unique_ptr<ITransport> Create(TmTransportMode, TTransportContext &) override
    {
        return std::make_unique<Session>(*this);
    }

private:
    class Session : public ITransport {
    public:
        explicit Session(FakeTransport &t) : m(t) {}
        void Open() override
        {
            m.calls << QStringLiteral("open");
            m_dead = false;
            if (!m.openError.isEmpty())
                throw ETransferError(m.openError);
        }
        QVector<TTransferEntry> List(const QString &folder, bool forCollect) override
        {
            m.calls << QStringLiteral("list %1 %2").arg(folder).arg(forCollect);
            if (!m.listError.isEmpty())
                throw ETransferError(m.listError);
            QVector<TTransferEntry> out;
            for (const File &f : m.folders.value(folder))
                out << f.entry;
            // Newest first: the job must order them itself.
            std::reverse(out.begin(), out.end());
            return out;
        }
        void Put(const QString &folder, const QString &name, const QByteArray &bytes) override
        {
            m.calls << QStringLiteral("put %1/%2").arg(folder, name);
            m.puts.append({name, bytes});
        }
        std::optional<QByteArray> Get(const QString &folder, const TTransferEntry &entry, QString &why) override
        {
            m.calls << QStringLiteral("get %1").arg(entry.Name);
            if (m.getError.contains(entry.Name)) {
                m_dead = m.getErrorDropsConnection;
                throw ETransferError(m.getError.value(entry.Name));
            }
            if (m.refused.contains(entry.Name))
                throw EFileRefused(CannotBeReadText(entry.Name, m.refused.value(entry.Name)));
            if (m.changedWhileRead.contains(entry.Name)) {
                why = QStringLiteral("it grew");
                return std::nullopt;
            }
            for (const File &f : m.folders.value(folder))
                if (f.entry.Name == entry.Name)
                    return f.bytes;
            why = QStringLiteral("gone");
            return std::nullopt;
        }
        TDeleteOutcome Delete(const QString &folder, const TTransferEntry &entry, QString &why) override
        {
            m.calls << QStringLiteral("delete %1").arg(entry.Name);
            if (m_dead)
                return TDeleteOutcome::Unknown;
            if (!m.deleteOutcome.contains(entry.Name)) {
                // As a real source: only the file that was listed goes.
                for (const File &f : m.folders.value(folder))
                    if (f.entry.Name == entry.Name && (f.entry.Size != entry.Size || f.entry.Instant != entry.Instant))
                        return TDeleteOutcome::Replaced;
            }
            const TDeleteOutcome o = m.deleteOutcome.value(entry.Name, TDeleteOutcome::Deleted);
            if (o == TDeleteOutcome::StillThere)
                why = QStringLiteral("550 Permission denied.");
            if (o == TDeleteOutcome::Deleted || o == TDeleteOutcome::Gone) {
                QVector<File> &files = m.folders[folder];
                files.erase(std::remove_if(files.begin(), files.end(),
                                           [&](const File &f) { return f.entry.Name == entry.Name; }),
                            files.end());
            }
            return o;
        }
        void Close() noexcept override { m.calls << QStringLiteral("close"); }

    private:
        FakeTransport &m;
        bool m_dead = false;
    };
};

} // namespace transfertest
