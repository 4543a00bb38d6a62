#include "app/SingleInstance.h"

#include "core/TevixException.h"
#include "core/TevixPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");
}

TSingleInstance::TSingleInstance(const QString &baseFolder, QObject *parent)
    : QObject(parent), m_baseFolder(baseFolder)
{
}

TSingleInstance::~TSingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_fd >= 0)
        ::close(m_fd); // the flock goes with the descriptor
}

QString TSingleInstance::LockFile() const
{
    return m_baseFolder + QStringLiteral("/TevixLink.lock");
}

QString TSingleInstance::ServerNameFor(const QString &baseFolder)
{
    QString canonical = QFileInfo(baseFolder).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QDir(baseFolder).absolutePath());
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("tevixlink-") + QString::fromLatin1(hash);
}

QString TSingleInstance::ServerName() const
{
    return ServerNameFor(m_baseFolder);
}

TSingleInstance::Result TSingleInstance::Acquire(bool activateOther)
{
    if (!ForceFolder(m_baseFolder))
        throw Exception(QStringLiteral("The folder \"%1\" cannot be created.").arg(m_baseFolder));
    const QByteArray path = QFile::encodeName(LockFile());
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC); // flock needs no write access

    if (fd < 0)
        throw Exception(QStringLiteral("The lock file \"%1\" cannot be made: %2")
                            .arg(LockFile(), QString::fromLocal8Bit(std::strerror(errno))));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK)
            throw Exception(QStringLiteral("The lock file \"%1\" cannot be locked: %2")
                                .arg(LockFile(), QString::fromLocal8Bit(std::strerror(err))));
        if (activateOther)
            SendActivate();
        return Result::Refused;
    }
    m_fd = fd;
    // Who holds it, for the message of a refused copy: the name, and the
    // process id that tells a fresh name from one an earlier holder left.
    // Written over the old one before the rest is cut, so it is never empty.
    const QByteArray holder = QCoreApplication::applicationName().toUtf8() + '\n'
                              + QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (::pwrite(fd, holder.constData(), size_t(holder.size()), 0) == holder.size()
        && ::ftruncate(fd, holder.size()) != 0) {
        // A lock file we may only read still locks.
    }
    // A copy that died left its socket behind; the lock says it is ours now.
    QLocalServer::removeServer(ServerName());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(ServerName())) {
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server->nextPendingConnection()) {
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    while (s->canReadLine())
                        if (s->readLine() == kActivate)
                            emit activateRequested();
                });
            }
        });
    }
    // Without the socket the guard still holds; only activation is lost.
    return Result::Acquired;
}

namespace {
// The processes that hold a flock on the file, by the kernel's list of locks;
// empty when none does (or the list cannot be read).
QList<qint64> LockHolders(const QString &file)
{
    QList<qint64> pids;
    struct stat st{};
    QFile locks(QStringLiteral("/proc/locks"));
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return pids;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.at(1) != "FLOCK")
            continue;
        const QList<QByteArray> id = f.at(5).split(':');
        if (id.size() == 3 && id.at(2).toULongLong() == quint64(st.st_ino)
            && id.at(0).toUInt(nullptr, 16) == major(st.st_dev) && id.at(1).toUInt(nullptr, 16) == minor(st.st_dev))
            pids << f.at(4).toLongLong();
    }
    return pids;
}
} // namespace

QString TSingleInstance::Holder() const
{
    // The holder writes its name right after it took the lock: a copy
    // refused in that moment waits for the name rather than guess. Once
    // nobody holds the lock, the name there is of the copy that held it last.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QString name;
        qint64 pid = 0;
        QFile f(LockFile());
        if (f.open(QIODevice::ReadOnly)) {
            name = QString::fromUtf8(f.readLine(256)).trimmed();
            pid = f.readLine(32).trimmed().toLongLong();
        }
        const QList<qint64> holders = LockHolders(LockFile());
        if (!name.isEmpty() && (holders.isEmpty() || holders.contains(pid)))
            return name;
        if (waited.elapsed() >= 3000)
            return QString();
        QThread::msleep(20);
    }
}

bool TSingleInstance::SendActivate()
{
    // The holder may be between its lock and its listen: a few short tries.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(ServerName());
        if (socket.waitForConnected(500)) {
            socket.write(kActivate);
            const bool ok = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return ok;
        }
        QThread::msleep(100);
    }
    return false;
}
