#pragma once
// The FTP stand-in (tools/ftp-server) for one test: started on a free
// loopback port, stopped when the object goes.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace transfertest {

class FtpServer {
public:
    struct Options {
        QString mode = QStringLiteral("plain"); // plain, explicit, implicit
        QString cert;                            // PEM with certificate and key
        bool noMlsd = false;
        bool dropAfterDele = false;
        bool noDelete = false; // DELE refused
        QString dropOnRetr;    // the connection dies at the first RETR of this name
        QString dropOnStor;    // the connection dies at the first STOR of this name
        bool holdUploads = false; // an upload stays 0 bytes on disk until it ends
        bool lsArgs = false;      // LIST reads its argument as ls does (options, wildcards)
        int mlstSkew = 0;         // MLST times this many seconds off the MLSD times
        bool noSizeFact = false;  // MLSD and MLST give no size
    };

    FtpServer(const QString &root, const Options &o)
    {
        QStringList args{QStringLiteral(TEVIX_SOURCE_ROOT "/tools/ftp-server/ftp-server"),
                         QStringLiteral("--root"), root, QStringLiteral("--user"), QStringLiteral("lab"),
                         QStringLiteral("--password"), QStringLiteral("s3cret"), QStringLiteral("--port-file"),
                         m_dir.path() + QStringLiteral("/port"), QStringLiteral("--mode"), o.mode,
                         QStringLiteral("--log"), m_dir.path() + QStringLiteral("/server.log")};
        if (!o.cert.isEmpty())
            args << QStringLiteral("--cert") << o.cert;
        if (o.noMlsd)
            args << QStringLiteral("--no-mlsd");
        if (o.dropAfterDele)
            args << QStringLiteral("--drop-after-dele");
        if (o.noDelete)
            args << QStringLiteral("--no-delete");
        if (!o.dropOnRetr.isEmpty())
            args << QStringLiteral("--drop-on-retr") << o.dropOnRetr;
        if (!o.dropOnStor.isEmpty())
            args << QStringLiteral("--drop-on-stor") << o.dropOnStor;
        if (o.holdUploads)
            args << QStringLiteral("--hold-uploads");
        if (o.lsArgs)
            args << QStringLiteral("--ls-args");
        if (o.mlstSkew)
            args << QStringLiteral("--mlst-skew") << QString::number(o.mlstSkew);
        if (o.noSizeFact)
            args << QStringLiteral("--no-size-fact");
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // Debian's pyftpdlib belongs to the system's python.
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        // The port file appears once the server listens; a loaded machine may
        // take a while to start python, a server that died will not write it.
        QFile portFile(m_dir.path() + QStringLiteral("/port"));
        for (QDeadlineTimer deadline(60000); !portFile.exists() && !deadline.hasExpired();)
            if (m_process.waitForFinished(20) || m_process.state() == QProcess::NotRunning)
                break;
        if (portFile.open(QIODevice::ReadOnly))
            port = portFile.readAll().toInt();
        if (!port)
            qWarning("the FTP stand-in did not start (see its messages above)");
    }
    ~FtpServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // What the server logged (commands it received among them).
    QByteArray Log() const
    {
        QFile f(m_dir.path() + QStringLiteral("/server.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    int port = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace transfertest
