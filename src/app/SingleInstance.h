#pragma once
// One running copy per base folder: a lock file held with flock (the kernel
// frees it when the holder dies, even by kill -9) and a local socket on which
// the holder hears "activate" from refused copies.

#include <QObject>
#include <QString>

class QLocalServer;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Result { Acquired, Refused };

    explicit TSingleInstance(const QString &baseFolder, QObject *parent = nullptr);
    ~TSingleInstance() override; // releases the lock

    // Takes the lock and listens, or, when another copy holds it, asks that
    // copy to come to the front (unless activateOther is false). Raises
    // Exception when the base folder or the lock file cannot be made.
    Result Acquire(bool activateOther = true);
    bool Held() const { return m_fd >= 0; }
    // The application name of the copy that holds the lock, once it has
    // written it (a refused copy waits up to 3 s for that), or of the copy
    // that held it last when nobody holds it now; empty when unknown.
    QString Holder() const;

    QString LockFile() const;
    QString ServerName() const;
    // "tevixlink-" + a short hash of the canonical base folder (socket paths are short).
    static QString ServerNameFor(const QString &baseFolder);

signals:
    void activateRequested();

private:
    bool SendActivate();
    QString m_baseFolder;
    int m_fd = -1;
    QLocalServer *m_server = nullptr;
};
