#pragma once
// OpenSSH's sshd serving SFTP for one test, on a free loopback port. It runs
// in a mount namespace of its own: a private /run holds /run/sshd, and
// copies of /etc/passwd, /etc/shadow and /etc/group add the test user.
// Nothing on the host changes. Needs root.

#include "FreePort.h"
#include "core/TevixPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace transfertest {

class SftpServer {
public:
    static constexpr const char *User = "tevixsftp";
    static constexpr const char *Password = "s3cret";
    static constexpr int Uid = 42421;

    // Folders of the user live under Root() ("/in" there is Root() + "/in").
    // sshd wants a chroot path that is root's and closed to others all the way
    // up, which a checkout under /tmp is not: inside its namespace the folder is
    // bound onto /run/sftproot, on the private /run.
    // firstPort: the port tried first (0: any free one).
    explicit SftpServer(const QString &hostKeyType = QStringLiteral("rsa"), int firstPort = 0)
        : m_dir((ForceFolder(BaseFolder()), BaseFolder() + QStringLiteral("/sshd-XXXXXX")))
    {
        const QString d = m_dir.path();
        QDir(d).mkpath(QStringLiteral("root/in"));
        QDir(d).mkpath(QStringLiteral("root/out"));
        run(QStringLiteral("chmod 755 '%1' && chown %2:%2 '%1/root/in' '%1/root/out'").arg(d).arg(Uid));
        const QString keyArgs = hostKeyType == QLatin1String("rsa") ? QStringLiteral("-t rsa -b 3072")
                                                                      : QStringLiteral("-t ") + hostKeyType;
        run(QStringLiteral("ssh-keygen -q %1 -N '' -f '%2/host_key'").arg(keyArgs, d));
        const QString hash = QString::fromLatin1(runOut(QStringLiteral("openssl passwd -6 %1").arg(QLatin1String(Password))).trimmed());
        run(QStringLiteral("cp /etc/passwd '%1/passwd' && cp /etc/shadow '%1/shadow' && cp /etc/group '%1/group'").arg(d));
        append(d + QStringLiteral("/passwd"), QStringLiteral("%1:x:%2:%2::/:/bin/sh\n").arg(QLatin1String(User)).arg(Uid));
        append(d + QStringLiteral("/shadow"), QStringLiteral("%1:%2:19000:0:99999:7:::\n").arg(QLatin1String(User), hash));
        append(d + QStringLiteral("/group"), QStringLiteral("%1:x:%2:\n").arg(QLatin1String(User)).arg(Uid));
        // sshd cannot report a port it chose itself: a free one is picked, and
        // should a neighbour take it before sshd binds, sshd stops and the
        // next one is tried.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const StartResult result = start(attempt == 0 && firstPort ? firstPort : FreeLoopbackPort());
            if (result == Started)
                return;
            if (result == Failed)
                break;
        }
        port = 0;
    }
    ~SftpServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString Root() const { return m_dir.path() + QStringLiteral("/root"); }
    // Server files are the user's: the server may delete what the test puts there.
    void Own(const QString &file) const { run(QStringLiteral("chown %1:%1 '%2'").arg(Uid).arg(file)); }

    int port = 0;

private:
    enum StartResult { Started, PortTaken, Failed };

    // sshd writes its pid file once its socket listens, and exits when it
    // cannot bind.
    StartResult start(int candidate)
    {
        const QString d = m_dir.path();
        QFile::remove(d + QStringLiteral("/sshd.pid"));
        QFile::remove(d + QStringLiteral("/sshd.err"));
        QFile config(d + QStringLiteral("/sshd_config"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Failed;
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey \"%2/host_key\"\nUsePAM no\n"
                                    "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                                    "PermitRootLogin no\nStrictModes no\nPidFile \"%2/sshd.pid\"\nAuthorizedKeysFile none\n"
                                    "Subsystem sftp internal-sftp\nForceCommand internal-sftp\nChrootDirectory /run/sftproot\n"
                                    "LogLevel ERROR\n")
                         .arg(candidate)
                         .arg(d)
                         .toUtf8());
        config.close();
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(d + QStringLiteral("/sshd.err"));
        m_process.start(QStringLiteral("unshare"),
                        {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t tmpfs -o mode=755 tmpfs /run && mkdir -p /run/sshd /run/sftproot && "
                                        "mount --bind '%1/root' /run/sftproot && mount --bind '%1/passwd' /etc/passwd && mount --bind '%1/shadow' /etc/shadow && "
                                        "mount --bind '%1/group' /etc/group && exec /usr/sbin/sshd -D -e -f '%1/sshd_config'")
                             .arg(d)});
        QFile pid(d + QStringLiteral("/sshd.pid"));
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (pid.size() > 0) {
                port = candidate;
                return Started;
            }
            if (m_process.waitForFinished(20) || m_process.state() == QProcess::NotRunning)
                break;
        }
        m_process.kill();
        m_process.waitForFinished(5000);
        const QByteArray why = [&] {
            QFile err(d + QStringLiteral("/sshd.err"));
            return err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray();
        }();
        if (why.contains("Address already in use"))
            return PortTaken;
        qWarning("sshd did not start on port %d: %s", candidate,
                 why.isEmpty() ? "no message within 60 s" : why.constData());
        return Failed;
    }

    static void run(const QString &cmd) { QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), cmd}); }
    static QByteArray runOut(const QString &cmd)
    {
        QProcess p;
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"), cmd});
        p.waitForFinished(30000);
        return p.readAllStandardOutput();
    }
    static void append(const QString &file, const QString &text)
    {
        QFile f(file);
        if (f.open(QIODevice::Append))
            f.write(text.toUtf8());
    }

    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace transfertest
