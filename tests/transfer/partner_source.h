#pragma once
// A partner's source for one test, of any transport: a local folder pair, the
// FTP stand-in (with MLSD, or "FTP LIST": LIST only, whole minutes) or sshd
// serving such a pair on loopback. Files are written and
// read through the local paths In() and Out().

#include "ftp_server.h"
#include "sftp_server.h"
#include "transfer_fixture.h"

namespace transfertest {

class PartnerSource {
public:
    explicit PartnerSource(const QString &mode) : m_mode(mode)
    {
        m_root = m_dir.path() + QStringLiteral("/srv");
        if (mode == QLatin1String("SFTP")) {
            m_sftp = std::make_unique<SftpServer>();
            m_root = m_sftp->Root();
        }
        QDir().mkpath(In());
        QDir().mkpath(Out());
        if (mode.startsWith(QLatin1String("FTP"))) {
            FtpServer::Options o;
            o.noMlsd = mode == QLatin1String("FTP LIST");
            m_ftp = std::make_unique<FtpServer>(m_root, o);
        }
    }

    bool Ready() const { return m_ftp ? m_ftp->port > 0 : (!m_sftp || m_sftp->port > 0); }
    QString In() const { return m_root + QStringLiteral("/in"); }
    QString Out() const { return m_root + QStringLiteral("/out"); }

    // The partner "LAB" on this source.
    void AddPartner(LinkDb &db) const
    {
        if (m_mode == QLatin1String("Folder")) {
            db.AddPartner(QStringLiteral("LAB"), m_mode, Out(), In());
            return;
        }
        db.AddPartner(QStringLiteral("LAB"), m_ftp ? QStringLiteral("FTP") : m_mode, QStringLiteral("/out"),
                      QStringLiteral("/in"));
        db.SetPartnerText(QStringLiteral("FTP URL"), QStringLiteral("127.0.0.1"));
        db.SetPartnerText(QStringLiteral("FTP Login Name"), m_ftp ? QStringLiteral("lab") : QString::fromLatin1(SftpServer::User));
        db.SetPartnerText(QStringLiteral("FTP Password"), m_ftp ? QStringLiteral("s3cret") : QString::fromLatin1(SftpServer::Password));
        db.SetPartnerText(QStringLiteral("FTP Port"), QString::number(m_ftp ? m_ftp->port : m_sftp->port));
        db.dm->SetAppOptionBoolean(QStringLiteral("No Verify Certificate"), true);
    }

    // A file the test wrote becomes one the server's user may delete.
    void Own(const QString &path) const
    {
        if (m_sftp)
            m_sftp->Own(path);
    }

    // WriteIncoming into In(), owned as the server needs.
    QStringList WriteIncoming(int count) const
    {
        const QStringList paths = transfertest::WriteIncoming(In(), count);
        for (const QString &p : paths)
            Own(p);
        return paths;
    }

private:
    QString m_mode;
    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<SftpServer> m_sftp;
};

} // namespace transfertest
