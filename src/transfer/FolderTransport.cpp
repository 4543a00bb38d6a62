/*
 * Lists, reads, deletes and writes the files of a local folder through POSIX calls, handling each
 * name as raw bytes. List records every regular file's device, inode, size, times and link count
 * in a TTransferEntry. Get and Delete later check the file against that record through sameFile,
 * so a file is read only if it stood still between listing and reading, and removed only if it is
 * still the file that was read. Put writes a temporary name, syncs it, then renames it onto the
 * target so the file appears whole. The filter set by SetFolderFileInfoFilter changes every stat
 * result these methods use, but not the plain stat calls of SameLocalFolder.
 */
#include "transfer/FolderTransport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Empty by default, so stat results pass unchanged; the filter is called only after a successful
// stat.
std::function<void(struct stat &)> g_fileInfoFilter;

// A file's facts as the file system gives them, through the tests' filter.
int statAt(int dirFd, const char *name, struct stat *st)
{
    // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target, so a link keeps its own
    // file type.
    const int rc = ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW);
    if (rc == 0 && g_fileInfoFilter)
        g_fileInfoFilter(*st);
    return rc;
}

int statFd(int fd, struct stat *st)
{
    const int rc = ::fstat(fd, st);
    if (rc == 0 && g_fileInfoFilter)
        g_fileInfoFilter(*st);
    return rc;
}

QString sysText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray pathBytes(const QString &folder)
{
    return QFile::encodeName(folder);
}

QByteArray join(const QString &folder, const QByteArray &name)
{
    QByteArray path = pathBytes(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}

qint64 mtimeMs(const struct stat &st)
{
    // Nanoseconds are truncated, not rounded: tv_sec 5 and tv_nsec 250999999 give 5250 ms.
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

qint64 ns(const struct timespec &t)
{
    // Full nanoseconds, so sameFile compares times exactly rather than at millisecond grain.
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Still the file that was listed and read: same inode, size, modification
// and change time (a rewrite in place keeps the inode, not the times). A
// name of it removed since (our delete of its other name) changes only the
// change time.
bool sameFile(const struct stat &st, const TTransferEntry &e)
{
    // Inode, device, size and modification time must all match exactly. The change time may differ
    // only when the link count dropped: an entry listed with Links 2 and now at 1 passes even
    // though removing a name touched its change time.
    return st.st_ino == e.Inode && st.st_dev == e.Device && st.st_size == e.Size && ns(st.st_mtim) == e.ModifiedNs
           && (ns(st.st_ctim) == e.ChangedNs || st.st_nlink < e.Links);
}

// Why an entry of an inbound folder is no message file; empty for a folder
// (never one) and for a plain file.
QString leftOutReason(const QByteArray &name, const struct stat *st)
{
    // A failed stat of a name without a leading dot is reported as unreadable; a dot name with no
    // stat goes on with mode 0.
    if (!st && !name.startsWith('.'))
        return QStringLiteral("cannot be read");
    return NotCollectedReason(name, st ? quint32(st->st_mode) : 0);
}

// Closes a descriptor on every path out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

[[noreturn]] void fail(const QString &what, const QString &path, int err)
{
    // Builds a message such as: Cannot open file "a.hl7". followed by the system's text for err.
    throw ETransferError(QStringLiteral("%1 \"%2\". %3").arg(what, path, sysText(err)));
}
} // namespace

QVector<TTransferEntry> TFolderTransport::List(const QString &folder, bool forCollect)
{
    const QByteArray dirPath = pathBytes(folder);
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir) {
        const int err = errno;
        // A missing folder, or a path that is no folder, gets its own message; any other error is
        // reported with the system's text.
        if (err == ENOENT || err == ENOTDIR)
            throw ETransferError(QStringLiteral("Directory: %1 does not exist.").arg(folder));
        fail(QStringLiteral("Cannot read directory"), folder, err);
    }
    // A folder we cannot delete from would store its files on every pass.
    if (forCollect && ::faccessat(dirfd(dir), ".", W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        ::closedir(dir);
        fail(QStringLiteral("Cannot remove files from directory"), folder, err);
    }
    QVector<TTransferEntry> out;
    QStringList leftOut;
    // readdir returns null both at the end and on an error, so errno is cleared before each call,
    // and again before each continue, to tell the two apart.
    errno = 0;
    while (dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const bool statted = statAt(dirfd(dir), d->d_name, &st) == 0;
        // An entry removed between readdir and stat is skipped without a note.
        if (!statted && errno == ENOENT) {
            errno = 0;
            continue; // gone since readdir
        }
        const QString reason = leftOutReason(name, statted ? &st : nullptr);
        // Entries with no reason that are still not regular files, such as folders, are skipped
        // without being named.
        if (!reason.isEmpty() || !S_ISREG(st.st_mode)) {
            if (!reason.isEmpty())
                leftOut << QStringLiteral("%1 (%2)").arg(NameFromBytes(name), reason);
            errno = 0;
            continue;
        }
        TTransferEntry e;
        e.RawName = name;
        e.Name = NameFromBytes(name);
        e.Instant = mtimeMs(st);
        // Instant counts milliseconds since the epoch; Time shows the same instant in local time.
        e.Time = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(e.Instant, Qt::LocalTime));
        e.Size = st.st_size;
        e.Device = st.st_dev;
        e.Inode = st.st_ino;
        e.ModifiedNs = ns(st.st_mtim);
        e.ChangedNs = ns(st.st_ctim);
        // Kept so that sameFile can accept a change-time difference caused by removing another
        // name of the file.
        e.Links = st.st_nlink;
        out << e;
        errno = 0;
    }
    // errno is saved before closedir can change it; a nonzero value means readdir failed, so the
    // listing is incomplete and throws.
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        fail(QStringLiteral("Cannot read directory"), folder, err);
    // Only a collecting listing logs, and only as one line that names every entry left out.
    if (forCollect && !leftOut.isEmpty() && m_log) {
        m_log(NotCollectedLine(folder, leftOut));
    }
    return out;
}

std::optional<QByteArray> TFolderTransport::Get(const QString &folder, const TTransferEntry &entry, QString &why)
{
    const QByteArray path = join(folder, entry.RawName);
    // O_NOFOLLOW makes opening a link fail instead of following it, and O_NONBLOCK keeps a pipe
    // put in the file's place from blocking the open.
    Fd f(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            why = NoLongerThere();
            return std::nullopt;
        }
        // This file alone: the others go on.
        if (err == EACCES || err == EPERM)
            throw EFileRefused(CannotBeReadText(entry.Name, sysText(err)));
        // Other errors throw ETransferError, unlike the refusals above, which throw EFileRefused.
        fail(QStringLiteral("Cannot open file"), entry.Name, err);
    }
    struct stat before;
    if (statFd(f.fd, &before) != 0)
        fail(QStringLiteral("Cannot read file"), entry.Name, errno);
    // Checked on the open descriptor, so the bytes that are read come from the file that was
    // checked.
    if (!S_ISREG(before.st_mode) || before.st_ino != entry.Inode || before.st_dev != entry.Device) {
        why = QStringLiteral("another file took its name");
        return std::nullopt;
    }
    if (!sameFile(before, entry)) {
        why = QStringLiteral("it changed after it was listed");
        return std::nullopt;
    }
    QByteArray bytes;
    // One byte over the listed size is reserved so that a grown file is seen without a
    // reallocation.
    bytes.reserve(qMax<qint64>(entry.Size, 0) + 1);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot read file"), entry.Name, errno);
        }
        if (n == 0)
            break;
        bytes.append(buf, n);
        // Grown past its listed size: no need to read the rest.
        if (bytes.size() > entry.Size)
            break;
    }
    struct stat after;
    if (statFd(f.fd, &after) != 0)
        fail(QStringLiteral("Cannot read file"), entry.Name, errno);
    // A file listed at 100 bytes that grows to 150 during the read stops the loop at 150 and fails
    // here because the size differs.
    if (bytes.size() != entry.Size || !sameFile(after, entry)) {
        why = QStringLiteral("it changed while it was read");
        return std::nullopt;
    }
    return bytes;
}

TDeleteOutcome TFolderTransport::Delete(const QString &folder, const TTransferEntry &entry, QString &why)
{
    // Anything but "not there" leaves the file: the system's words say why.
    auto outcome = [&why](int err) {
        // A file already removed counts as gone, not as a failure.
        if (err == ENOENT)
            return TDeleteOutcome::Gone;
        why = sysText(err);
        return TDeleteOutcome::StillThere;
    };
    Fd dir(::open(pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return outcome(errno);
    struct stat st;
    // Stat and unlinkat both go through the same directory descriptor, so both act on the same
    // folder.
    if (statAt(dir.fd, entry.RawName.constData(), &st) != 0)
        return outcome(errno);
    // Only the file we read: a new file under the name, or new bytes in it,
    // is the partner's next one.
    if (!sameFile(st, entry))
        return TDeleteOutcome::Replaced;
    if (::unlinkat(dir.fd, entry.RawName.constData(), 0) != 0)
        return outcome(errno);
    return TDeleteOutcome::Deleted;
}

void TFolderTransport::Put(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QByteArray fileName = QFile::encodeName(name);
    const QByteArray target = join(folder, fileName);
    // The temporary file sits in the target's folder, so the rename stays within one file system
    // and replaces the target in a single step.
    const QByteArray temp = join(folder, '.' + fileName + ".tmp");
    const QString shown = QDir(folder).filePath(name);
    {
        // O_TRUNC overwrites a temporary file left by an earlier failed write; O_NOFOLLOW refuses
        // a link at that name.
        Fd f(::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (f.fd < 0)
            fail(QStringLiteral("Cannot create file"), shown, errno);
        qint64 done = 0;
        while (done < bytes.size()) {
            // write may take fewer bytes than asked, so the loop resumes from done; an interrupted
            // call is retried.
            const ssize_t n = ::write(f.fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int err = errno;
                ::unlink(temp.constData());
                fail(QStringLiteral("Cannot write file"), shown, err);
            }
            done += n;
        }
        // The bytes are synced before the rename, so the name never appears on disk ahead of its
        // contents.
        if (::fsync(f.fd) != 0) {
            const int err = errno;
            ::unlink(temp.constData());
            fail(QStringLiteral("Cannot write file"), shown, err);
        }
    }
    // errno is saved before unlink can change it; on failure the temporary file is removed.
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        fail(QStringLiteral("Cannot create file"), shown, err);
    }
    // Syncing the folder makes the rename itself durable; failing to open or sync the folder is
    // ignored.
    Fd dir(::open(pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

void SetFolderFileInfoFilter(std::function<void(struct stat &)> filter)
{
    g_fileInfoFilter = std::move(filter);
}

bool SameLocalFolder(const QString &a, const QString &b)
{
    // "/data/In" and "/data/in/" match here after cleanPath; otherwise both paths are stat'ed,
    // following links, and a path that cannot be stat'ed means not the same folder.
    if (QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0)
        return true;
    struct stat sa, sb;
    if (::stat(pathBytes(a).constData(), &sa) != 0 || ::stat(pathBytes(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
