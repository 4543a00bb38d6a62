/*
 * Finds the program's folders from environment variables or the home folder. Creates folders and
 * files with owner-only modes through POSIX calls.
 */
#include "core/TevixPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString BaseFolder()
{
    const QString env = qEnvironmentVariable("TEVIX_LINK_HOME");
    // A set variable wins and is only cleaned, not made absolute.
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/Tevix/Tevix Link");
}

QString DataFolder()
{
    return BaseFolder() + QStringLiteral("/Data");
}

QString DefinitionsFolder()
{
    return BaseFolder() + QStringLiteral("/Definitions");
}

namespace {
bool makeFolder(const QString &full)
{
    const QByteArray native = QFile::encodeName(full);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(full).path();
    // Parents are created first. The climb stops at the root, whose parent path is itself.
    if (parent != full && !makeFolder(parent))
        return false;
    // EEXIST counts as success, covering a folder created between the stat and the mkdir.
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}
} // namespace

bool ForceFolder(const QString &path)
{
    const QString full = QDir::cleanPath(QDir(path).absolutePath());
    struct stat st {};
    if (::stat(QFile::encodeName(full).constData(), &st) != 0)
        return makeFolder(full);
    if (!S_ISDIR(st.st_mode))
        return false;
    // The set is kept per path for the whole process, so each warning appears once per run.
    static QSet<QString> reported;
    if ((st.st_mode & (S_IRGRP | S_IROTH)) && !reported.contains(full)) {
        reported.insert(full);
        qWarning().noquote() << QStringLiteral("The folder %1 can be read by other users of this computer").arg(full);
    }
    return true;
}

bool CreatePrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // O_EXCL leaves an existing file and its modes untouched, and that case counts as success.
    return errno == EEXIST;
}

QString SettingsFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG base directory rule requires.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config) + QStringLiteral("/Tevix Link");
}
