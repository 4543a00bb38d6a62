#pragma once
// What the transfer benchmarks share: a link database in a folder, partners
// over the sample DFT definition, and partner files written at rest.

#include "LinkDataFixture.h"
#include "dft_corpus.h"

#include <QFile>

#include <utime.h>

// Appends a partner (its code is its name too) and leaves the cursor on it;
// a remote partner logs in to the stand-in on port as "lab" (or as user).
inline void AddBenchPartner(TTable &p, const QString &code, const QString &mode, const QString &outbound,
                            const QString &inbound, int port = 0, const QString &user = QStringLiteral("lab"),
                            const QString &password = QStringLiteral("s3cret"))
{
    p.Append();
    p.FieldByName(QStringLiteral("Code")).SetAsString(code);
    p.FieldByName(QStringLiteral("Name")).SetAsString(code);
    p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(mode);
    p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(outbound);
    p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(inbound);
    p.FieldByName(QStringLiteral("FTP URL")).SetAsString(QStringLiteral("127.0.0.1"));
    p.FieldByName(QStringLiteral("FTP Login Name")).SetAsString(user);
    p.FieldByName(QStringLiteral("FTP Password")).SetAsString(password);
    if (port)
        p.FieldByName(QStringLiteral("FTP Port")).SetAsString(QString::number(port));
    p.FieldByName(QStringLiteral("Use TLS")).SetAsString(QStringLiteral("None"));
    p.FieldByName(QStringLiteral("Passive Mode")).SetAsBoolean(true);
    p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(dftcorpus::DftDefinitionBytes());
    p.Post();
    p.FindKey({code});
}

// A partner's file, last changed ten minutes ago: at rest at the first look.
inline void WriteAtRest(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    f.close();
    const time_t t = time(nullptr) - 600;
    utimbuf times{t, t};
    ::utime(QFile::encodeName(path).constData(), &times);
}
