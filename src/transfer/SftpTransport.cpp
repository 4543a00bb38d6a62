// SFTP on libssh: password login, our own host-key store, files moved in
// memory (no local files).

#include "transfer/RemoteTransports.h"

#include "core/UserPrompt.h"
#include "data/TevixDb.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace {
// Short name of an SFTP status for the log's ERROR lines; any code not listed here gives the plain
// "Error".
QString sftpErrorText(int code)
{
    switch (code) {
    case SSH_FX_EOF: return QStringLiteral("End of file");
    case SSH_FX_NO_SUCH_FILE: return QStringLiteral("No such file");
    case SSH_FX_PERMISSION_DENIED: return QStringLiteral("Permission denied");
    case SSH_FX_FAILURE: return QStringLiteral("Failure");
    case SSH_FX_BAD_MESSAGE: return QStringLiteral("Bad message");
    case SSH_FX_NO_CONNECTION: return QStringLiteral("No connection");
    case SSH_FX_CONNECTION_LOST: return QStringLiteral("Connection lost");
    case SSH_FX_OP_UNSUPPORTED: return QStringLiteral("Operation unsupported");
    case SSH_FX_INVALID_HANDLE: return QStringLiteral("Invalid handle");
    case SSH_FX_NO_SUCH_PATH: return QStringLiteral("No such path");
    case SSH_FX_FILE_ALREADY_EXISTS: return QStringLiteral("File already exists");
    case SSH_FX_WRITE_PROTECT: return QStringLiteral("Write protected");
    case SSH_FX_NO_MEDIA: return QStringLiteral("No media");
    default: return QStringLiteral("Error");
    }
}

// An SFTP status in words, for the line of a failure.
QString sftpStatusWords(int code)
{
    // Same codes as sftpErrorText, phrased to end a sentence such as "... failed: permission
    // denied".
    switch (code) {
    case SSH_FX_EOF: return QStringLiteral("the file ended early");
    case SSH_FX_NO_SUCH_FILE: return QStringLiteral("there is no such file");
    case SSH_FX_PERMISSION_DENIED: return QStringLiteral("permission denied");
    case SSH_FX_FAILURE: return QStringLiteral("the server failed and gave no reason");
    case SSH_FX_BAD_MESSAGE: return QStringLiteral("the server could not read the request");
    case SSH_FX_NO_CONNECTION: return QStringLiteral("there is no connection");
    case SSH_FX_CONNECTION_LOST: return QStringLiteral("the connection was lost");
    case SSH_FX_OP_UNSUPPORTED: return QStringLiteral("the server does not offer this operation");
    case SSH_FX_INVALID_HANDLE: return QStringLiteral("the server no longer knows the open file");
    case SSH_FX_NO_SUCH_PATH: return QStringLiteral("there is no such folder");
    case SSH_FX_FILE_ALREADY_EXISTS: return QStringLiteral("a file of that name already exists");
    case SSH_FX_WRITE_PROTECT: return QStringLiteral("the server's storage is write-protected");
    case SSH_FX_NO_MEDIA: return QStringLiteral("the server's storage has no medium");
    default: return QStringLiteral("the server answered with an unknown status");
    }
}

// A status the server answered with, for a line naming a file.
QString statusText(int code)
{
    // For SSH_FX_PERMISSION_DENIED, which is 3 in the SFTP protocol, this gives "permission denied
    // (SFTP status 3)".
    return QStringLiteral("%1 (SFTP status %2)").arg(sftpStatusWords(code)).arg(code);
}

// A file's size as its attributes give it; unknown when they leave it out.
qint64 sizeOf(const sftp_attributes a)
{
    // The size field is read only when the server set SSH_FILEXFER_ATTR_SIZE; otherwise whatever
    // it holds is ignored.
    return a->flags & SSH_FILEXFER_ATTR_SIZE ? qint64(a->size) : TTransferEntry::UnknownSize;
}

// Size in bits of a public key. libssh 0.10 has no call for it: RSA reads
// the modulus from the key blob ("ssh-rsa", e, n as SSH strings).
int keyBits(ssh_key key)
{
    // Elliptic-curve key types have a fixed size given by their curve. Only RSA needs parsing, and
    // any other type reports 0, which the host-key question then shows as 0 bits.
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519: return 256;
    case SSH_KEYTYPE_ECDSA_P256: return 256;
    case SSH_KEYTYPE_ECDSA_P384: return 384;
    case SSH_KEYTYPE_ECDSA_P521: return 521;
    case SSH_KEYTYPE_RSA: {
        char *b64 = nullptr;
        // A failed export gives 0 bits rather than an error, since the size only feeds the
        // question shown to the user.
        if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK)
            return 0;
        const QByteArray blob = QByteArray::fromBase64(QByteArray(b64));
        ssh_string_free_char(b64);
        qsizetype pos = 0;
        // Reads one SSH string: a 4-byte big-endian length, then that many bytes. It gives false
        // when the blob is too short for either, so a truncated blob yields 0 instead of a read
        // past its end.
        auto next = [&](QByteArray &out) {
            if (pos + 4 > blob.size())
                return false;
            // Big-endian: the bytes 00 00 01 01 give a length of 257.
            const quint32 len = (quint8(blob[pos]) << 24) | (quint8(blob[pos + 1]) << 16) | (quint8(blob[pos + 2]) << 8)
                                | quint8(blob[pos + 3]);
            pos += 4;
            // Compared as unsigned against what is left after the length, so a huge length from a
            // corrupt blob is rejected rather than moving pos past the end.
            if (len > quint32(blob.size() - pos))
                return false;
            out = blob.mid(pos, len);
            pos += len;
            return true;
        };
        QByteArray type, e, n;
        // The fields come in order: type name, public exponent e, modulus n. Only n's size is
        // used.
        if (!next(type) || !next(e) || !next(n))
            return 0;
        // The modulus is an SSH mpint, which carries a leading zero byte when its top bit is set.
        // For example, a 2048-bit modulus is stored as 257 bytes beginning with 00, and 256 bytes
        // remain after stripping.
        while (!n.isEmpty() && n[0] == 0)
            n.remove(0, 1);
        if (n.isEmpty())
            return 0;
        // Counts whole bytes, then removes one bit for each leading zero bit of the first byte.
        // For 256 bytes with a first byte of 0x5A (0101 1010), the result is 2048 - 1 = 2047. The
        // loop ends because the first byte is nonzero after stripping.
        int bits = int(n.size()) * 8;
        for (quint8 top = quint8(n[0]); !(top & 0x80); top <<= 1)
            --bits;
        return bits;
    }
    default: return 0;
    }
}

// One line per key name: the name percent-encoded, a blank, the key type,
// a blank, the key in base 64.
class HostKeyStore {
public:
    explicit HostKeyStore(QString file) : m_file(std::move(file)) {}

    // Returns the stored value (type, blank, base 64) for the name. It returns empty when the file
    // cannot be opened or has no such line, and the first matching line wins.
    QByteArray Find(const QString &name) const
    {
        QFile f(m_file);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        // Names are compared percent-encoded, the same way Store writes them. Because a blank in
        // the name becomes %20, the first blank on a line always ends the name.
        const QByteArray key = name.toUtf8().toPercentEncoding();
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            // A blank at index 0 or none at all (-1) makes the line unusable, so empty and
            // malformed lines are skipped.
            const int blank = int(line.indexOf(' '));
            if (blank > 0 && line.left(blank) == key)
                return line.mid(blank + 1);
        }
        return QByteArray();
    }

    // Rewrites the whole file: lines for other names are kept, any old line for this name is
    // dropped, and the new line is appended, so each name has one line afterwards. A missing or
    // unreadable file simply starts the text empty.
    void Store(const QString &name, const QByteArray &value)
    {
        const QByteArray key = name.toUtf8().toPercentEncoding();
        QByteArray text;
        QFile f(m_file);
        if (f.open(QIODevice::ReadOnly)) {
            while (!f.atEnd()) {
                const QByteArray line = f.readLine().trimmed();
                // When a line has no blank, indexOf gives -1 and left(-1) returns the whole line,
                // so such a line is kept unless it equals the key itself.
                if (!line.isEmpty() && line.left(line.indexOf(' ')) != key)
                    text += line + '\n';
            }
            f.close();
        }
        text += key + ' ' + value + '\n';
        QSaveFile out(m_file); // replaced whole or not at all
        // A failed open, short write or failed commit throws, so validateHostKey and with it Open
        // fail instead of going on with a key that could not be kept.
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
            throw ETransferError(QStringLiteral("The host key cannot be stored in %1: %2").arg(m_file, out.errorString()));
    }

private:
    QString m_file;
};

// Holds one libssh session and its SFTP channel. Open must succeed before List, Put, Get or
// Delete, since those use m_sftp directly. Close or the destructor frees both handles.
class TSftpTransport : public ITransport {
public:
    explicit TSftpTransport(TTransportContext &context) : m_ctx(context)
    {
        TTable &p = *context.Partner;
        // m_keyName keeps the URL exactly as typed and names the host key in the store, while
        // m_host is the trimmed form given to libssh. Two URLs that differ only in blanks
        // therefore get separate store entries.
        m_keyName = p.FieldByName(QStringLiteral("FTP URL")).AsString();
        m_host = m_keyName.trimmed().toUtf8();
        m_user = p.FieldByName(QStringLiteral("FTP Login Name")).AsString().toUtf8();
        m_password = p.FieldByName(QStringLiteral("FTP Password")).AsString().toUtf8();
        // An empty port gives 22. An invalid one throws EConvertError from the constructor, before
        // any connection is made.
        m_port = PortFromText(p.FieldByName(QStringLiteral("FTP Port")).AsString(), 22);
    }
    // Close copes with handles that were never opened or already freed, so the destructor is
    // harmless after an explicit Close or a failed Open.
    ~TSftpTransport() override { Close(); }

    void Open() override;
    QVector<TTransferEntry> List(const QString &folder, bool forCollect) override;
    void Put(const QString &folder, const QString &name, const QByteArray &bytes) override;
    std::optional<QByteArray> Get(const QString &folder, const TTransferEntry &entry, QString &why) override;
    TDeleteOutcome Delete(const QString &folder, const TTransferEntry &entry, QString &why) override;
    void Close() noexcept override;

private:
    [[noreturn]] void failSession(const QString &what);
    // What failed ("The read of ...") with the server's status in words.
    QString sftpFailure(const QString &what, int *status = nullptr);
    [[noreturn]] void failSftp(const QString &what);
    void validateHostKey();
    // The outcome of a failed stat or remove, with its line; why: the
    // server's status when it refused.
    TDeleteOutcome failedOutcome(QString &why);
    // The folder trimmed, for every operation alike.
    static QByteArray path(const QString &folder, const QByteArray &name);
    // sftpFailure and Get read an SFTP status only while this holds; otherwise they treat the
    // status as 0.
    bool sessionAlive() const { return m_ssh && ssh_is_connected(m_ssh); }

    TTransportContext &m_ctx;
    QString m_keyName;
    QByteArray m_host, m_user, m_password;
    int m_port = 22;
    // Both handles are null until Open and again after Close. m_sftp runs on m_ssh, so Close frees
    // it first.
    ssh_session m_ssh = nullptr;
    sftp_session m_sftp = nullptr;
};

// Appends the session's last error text when there is one. It also works before m_ssh exists,
// giving just the message.
void TSftpTransport::failSession(const QString &what)
{
    const QString text = m_ssh ? QString::fromUtf8(ssh_get_error(m_ssh)) : QString();
    throw ETransferError(text.isEmpty() ? what : what + QStringLiteral(": ") + text);
}

QString TSftpTransport::sftpFailure(const QString &what, int *status)
{
    // A code of 0 means no SFTP status is known: there is no channel yet, the session is dead, or
    // the server gave none.
    const int code = m_sftp && sessionAlive() ? sftp_get_error(m_sftp) : 0;
    if (status)
        *status = code;
    // With a status, the line names it in words, e.g. The read of "a.txt" failed: permission
    // denied (SFTP status 3).
    if (code) {
        m_ctx.Log(QStringLiteral("ERROR: %1 (%2)").arg(sftpErrorText(code)).arg(code));
        return QStringLiteral("%1 failed: %2.").arg(what, statusText(code));
    }
    // Without a status, the SSH layer's error text is used, or a lost-connection sentence when
    // that text is empty too.
    const QString text = m_ssh ? QString::fromUtf8(ssh_get_error(m_ssh)).trimmed() : QString();
    m_ctx.Log(QStringLiteral("ERROR: %1 (0)").arg(text));
    return text.isEmpty() ? QStringLiteral("%1 failed: the connection to the server was lost.").arg(what)
                          : QStringLiteral("%1 failed: %2").arg(what, text);
}

void TSftpTransport::failSftp(const QString &what)
{
    throw ETransferError(sftpFailure(what));
}

// Adds a slash unless the folder is empty or already ends in '/' or '\\'. For name a.txt: " in "
// gives in/a.txt, "in/" gives in/a.txt, and "" gives a.txt.
QByteArray TSftpTransport::path(const QString &folder, const QByteArray &name)
{
    QByteArray p = folder.trimmed().toUtf8();
    if (!p.isEmpty() && !p.endsWith('/') && !p.endsWith('\\'))
        p += '/';
    return p + name;
}

// The order matters: options, connect, host-key check, the longer idle timeout, password login,
// then the SFTP channel. Any failing step throws and leaves the handles for Close to free.
void TSftpTransport::Open()
{
    m_ssh = ssh_new();
    if (!m_ssh)
        throw ETransferError(QStringLiteral("The SSH client cannot be created."));
    const TRemoteSettings &s = RemoteSettings();
    int no = 0;
    // ~/.ssh/config could change host, port or user.
    ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(m_ssh, SSH_OPTIONS_HOST, m_host.constData());
    unsigned int port = unsigned(m_port);
    ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_ssh, SSH_OPTIONS_USER, m_user.constData());
    // Host keys are ours to judge: libssh's known_hosts files are not used.
    ssh_options_set(m_ssh, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(m_ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    // libssh takes microseconds: the default 30000 ms becomes 30,000,000.
    long usec = long(s.ConnectTimeoutMs) * 1000;
    ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT_USEC, &usec);
    m_ctx.Log(QStringLiteral("Connecting to %1:%2").arg(QString::fromUtf8(m_host), QString::number(m_port)));
    if (ssh_connect(m_ssh) != SSH_OK)
        failSession(QStringLiteral("Cannot connect to %1").arg(QString::fromUtf8(m_host)));
    // Runs before authentication, so the password is never sent to a server whose key was refused.
    validateHostKey();
    // From here on the wait is the idle timeout, which applies to login and to every later call on
    // the session.
    usec = long(s.IdleTimeoutMs) * 1000;
    ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT_USEC, &usec);
    // A null user name makes libssh use the user set in the options above.
    if (ssh_userauth_password(m_ssh, nullptr, m_password.constData()) != SSH_AUTH_SUCCESS)
        failSession(QStringLiteral("Authentication failed"));
    m_sftp = sftp_new(m_ssh);
    if (!m_sftp)
        failSession(QStringLiteral("The SFTP session cannot be opened"));
    // sftp_init negotiates the SFTP protocol with the server; a failure here fails Open like a
    // failed login.
    if (sftp_init(m_sftp) != SSH_OK)
        failSession(QStringLiteral("The SFTP session cannot be opened"));
}

void TSftpTransport::validateHostKey()
{
    // Skips the whole check, store included: no key is read, compared, asked about or saved.
    if (m_ctx.NoVerifyCertificate)
        return;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_ssh, &key) != SSH_OK)
        failSession(QStringLiteral("The server's host key cannot be read"));
    char *b64 = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(key, &b64);
    // The compared value is the key type name, a blank and the base-64 key. A failed export leaves
    // only the type and the blank.
    const QByteArray value = QByteArray(ssh_key_type_to_char(ssh_key_type(key))) + ' ' + QByteArray(exported == SSH_OK ? b64 : "");
    ssh_string_free_char(b64);
    unsigned char *hash = nullptr;
    size_t hashLen = 0;
    QString fingerprint;
    // The MD5 fingerprint and bit count appear only in the question to the user, and a failed hash
    // leaves the fingerprint empty there. The comparison uses the full key value.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_MD5, &hash, &hashLen) == 0) {
        char *hex = ssh_get_hexa(hash, hashLen);
        fingerprint = QString::fromLatin1(hex);
        ssh_string_free_char(hex);
        ssh_clean_pubkey_hash(&hash);
    }
    const int bits = keyBits(key);
    // Freed once everything needed has been copied out, before the store is read and anything can
    // throw.
    ssh_key_free(key);

    HostKeyStore store(HostKeyStoreFile());
    const QByteArray stored = store.Find(m_keyName);
    // A name already in the store must match exactly. A different key is refused outright, without
    // asking the user.
    if (!stored.isEmpty()) {
        if (stored == value)
            return;
        throw ETransferError(QStringLiteral("The host key of %1 differs from the key stored for it in %2; "
                                            "the connection is refused.")
                                 .arg(m_keyName, HostKeyStoreFile()));
    }
    const QString text = QStringLiteral("The authenticity of the server can not be verified.\r\n"
                                        "Fingerprint for the key received from server: %1.\r\n"
                                        "Key length: %2 bits.\r\n"
                                        "Are you sure you want to continue connecting?")
                             .arg(fingerprint)
                             .arg(bits);
    // A prompt given in the context is used instead of the global UserPrompt.
    IUserPrompt &prompt = m_ctx.Prompt ? *m_ctx.Prompt : UserPrompt();
    if (!prompt.ConfirmOkCancel(text))
        throw ETransferError(QStringLiteral("The host key of %1 was not accepted.").arg(m_keyName));
    // Stored only after the user confirms, so the next connection under the same name compares
    // instead of asking.
    store.Store(m_keyName, value);
}

// The entry's file type as st_mode bits: the permissions when the server
// sends them, else the listing's own type.
quint32 modeOf(const sftp_attributes a)
{
    // Permissions carry the S_IFMT type bits as stat's st_mode does, so a regular file reported as
    // 0100644 tests as S_IFREG.
    if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        return a->permissions;
    switch (a->type) {
    case SSH_FILEXFER_TYPE_REGULAR: return S_IFREG;
    case SSH_FILEXFER_TYPE_DIRECTORY: return S_IFDIR;
    case SSH_FILEXFER_TYPE_SYMLINK: return S_IFLNK;
    // An unknown type gives 0, which List never takes for a plain file.
    default: return 0;
    }
}

// Reads the whole folder and returns only plain files. Entries that NotCollectedReason gives a
// reason for are gathered into one log line when forCollect is set.
QVector<TTransferEntry> TSftpTransport::List(const QString &folder, bool forCollect)
{
    const QByteArray dirPath = folder.trimmed().toUtf8();
    const QString listing = QStringLiteral("The listing of %1").arg(folder.trimmed());
    // A folder that cannot be opened throws before anything is listed.
    sftp_dir dir = sftp_opendir(m_sftp, dirPath.constData());
    if (!dir)
        failSftp(listing);
    QVector<TTransferEntry> out;
    QStringList leftOut;
    // sftp_readdir returns null both at the end and on an error; sftp_dir_eof afterwards tells the
    // two apart.
    while (sftp_attributes a = sftp_readdir(m_sftp, dir)) {
        // A null name becomes empty and is skipped along with "." and "..".
        const QByteArray name(a->name ? a->name : "");
        const quint32 mode = modeOf(a);
        // Only plain files: a symbolic link is listed with its own size and
        // would never read whole, a pipe could block the read.
        if (!name.isEmpty() && name != "." && name != "..") {
            // A name with a reason is reported, not returned, whatever its type.
            const QString reason = NotCollectedReason(name, mode);
            if (!reason.isEmpty()) {
                leftOut << QStringLiteral("%1 (%2)").arg(NameFromBytes(name), reason);
            } else if ((mode & S_IFMT) == S_IFREG) {
                TTransferEntry e;
                e.RawName = name;
                e.Name = NameFromBytes(name);
                e.Size = sizeOf(a);
                // Milliseconds since the epoch: mtime 1000 s with 250,000,000 ns gives 1,000,250.
                // Get and Delete compare against exactly this value.
                e.Instant = qint64(a->mtime) * 1000 + a->mtime_nseconds / 1000000;
                e.Time = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(e.Instant, Qt::LocalTime));
                out << e;
            }
        }
        // Each entry's attributes are freed whichever branch handled it.
        sftp_attributes_free(a);
    }
    // Read before the handle is closed. A listing cut short by an error throws instead of
    // returning a partial list.
    const bool complete = sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (!complete)
        failSftp(listing);
    if (forCollect && !leftOut.isEmpty())
        m_ctx.Log(NotCollectedLine(folder.trimmed(), leftOut));
    return out;
}

// Writes the buffer in pieces of at most 32768 bytes and throws on any failed piece or failed
// close. Progress shows the bytes sent out of the total.
void TSftpTransport::Put(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QByteArray p = path(folder, name.toUtf8());
    const QString upload = QStringLiteral("The upload of \"%1\"").arg(name);
    // Creates or truncates: a row killed after its put is sent again under its name.
    sftp_file f = sftp_open(m_sftp, p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!f)
        failSftp(upload);
    qint64 done = 0;
    while (done < bytes.size()) {
        // A 70000-byte buffer goes out as 32768, 32768, then 4464 bytes.
        const ssize_t n = sftp_write(f, bytes.constData() + done, size_t(std::min<qint64>(bytes.size() - done, 32768)));
        // Zero also counts as a failure, so a server that accepts nothing cannot keep the loop
        // spinning.
        if (n <= 0) {
            // Closed first, so the throw does not leave the remote file handle open.
            sftp_close(f);
            failSftp(upload);
        }
        done += n;
        if (m_ctx.Progress) {
            m_ctx.Progress->SetMaximum(int(bytes.size()));
            m_ctx.Progress->SetPosition(int(done));
        }
    }
    // The close is checked too: an error reported there fails the upload.
    if (sftp_close(f) != SSH_NO_ERROR)
        failSftp(upload);
    m_ctx.Log(QStringLiteral("File uploaded (%1)").arg(name));
}

// The open file's size and time.
std::optional<TTransferEntry> openVersion(sftp_file f)
{
    // Gives nullopt when the server sends no attributes, and the caller decides how to fail.
    // Instant uses the same millisecond formula as List, so an unchanged file compares equal.
    sftp_attributes a = sftp_fstat(f);
    if (!a)
        return std::nullopt;
    TTransferEntry e;
    e.Size = sizeOf(a);
    e.Instant = qint64(a->mtime) * 1000 + a->mtime_nseconds / 1000000;
    sftp_attributes_free(a);
    return e;
}

// Returns the bytes only when the file read is the version listed. Otherwise it returns nullopt
// with why set, or throws: EFileRefused when the server refused this file alone, ETransferError
// when the connection failed.
std::optional<QByteArray> TSftpTransport::Get(const QString &folder, const TTransferEntry &entry, QString &why)
{
    const QString read = QStringLiteral("The read of \"%1\"").arg(entry.Name);
    sftp_file f = sftp_open(m_sftp, path(folder, entry.RawName).constData(), O_RDONLY, 0);
    if (!f) {
        const int code = sessionAlive() ? sftp_get_error(m_sftp) : 0;
        // A file or folder gone since the listing is not an error: the caller gets NoLongerThere()
        // as the reason.
        if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH) {
            why = NoLongerThere();
            return std::nullopt;
        }
        int status = 0;
        const QString failure = sftpFailure(read, &status);
        // The server answered for this file alone: the others go on.
        if (status && status != SSH_FX_NO_CONNECTION && status != SSH_FX_CONNECTION_LOST)
            throw EFileRefused(CannotBeReadText(entry.Name, statusText(status)));
        // A lost connection, or no status at all, fails the whole transfer.
        throw ETransferError(failure);
    }
    // The version read is the one listed: checked on the open file right
    // before and right after the read.
    auto listed = [&](const std::optional<TTransferEntry> &v) {
        // Without attributes the version cannot be checked, so this fails like any SFTP error; the
        // file is closed first.
        if (!v) {
            sftp_close(f);
            failSftp(read);
        }
        // Both the size and the millisecond time must equal the listed ones.
        return v->Size == entry.Size && v->Instant == entry.Instant;
    };
    // Checked before reading, so a file changed between List and Get is skipped without reading
    // its contents.
    if (!listed(openVersion(f))) {
        sftp_close(f);
        why = QStringLiteral("it changed after it was listed");
        return std::nullopt;
    }
    QByteArray bytes;
    char buf[32768];
    for (;;) {
        const ssize_t n = sftp_read(f, buf, sizeof buf);
        if (n < 0) {
            sftp_close(f);
            failSftp(read);
        }
        if (n == 0)
            break;
        bytes.append(buf, n);
        // Stops as soon as more bytes have arrived than were listed. Such a file has already
        // changed, and reading on would only use memory.
        if (bytes.size() > entry.Size)
            break;
    }
    // A second check on the same handle after the read; together with the first, it brackets the
    // read.
    const bool same = listed(openVersion(f));
    sftp_close(f);
    // Fewer bytes than listed, more bytes, or changed attributes all give nullopt rather than a
    // partial or mixed file.
    if (bytes.size() != entry.Size || !same) {
        why = QStringLiteral("it changed while it was read");
        return std::nullopt;
    }
    m_ctx.Log(QStringLiteral("File downloaded (%1)").arg(entry.Name));
    return bytes;
}

// Sorts a failed lstat or unlink. No session or no usable status gives Unknown, a missing file
// gives Gone, and any other refusal gives StillThere with the status in why.
TDeleteOutcome TSftpTransport::failedOutcome(QString &why)
{
    const int code = sftp_get_error(m_sftp);
    // SSH_FX_OK after a failure means the server gave no reason, so whether the file still exists
    // cannot be told.
    if (!sessionAlive() || code == SSH_FX_OK || code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST) {
        m_ctx.Log(QStringLiteral("ERROR: %1 (%2)").arg(QString::fromUtf8(ssh_get_error(m_ssh)), QString::number(code)));
        return TDeleteOutcome::Unknown;
    }
    m_ctx.Log(QStringLiteral("ERROR: %1 (%2)").arg(sftpErrorText(code)).arg(code));
    // A file already missing counts as Gone, the same end a delete would reach.
    if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH)
        return TDeleteOutcome::Gone;
    why = statusText(code);
    return TDeleteOutcome::StillThere;
}

// Checks the file against the version read, removes it only if it matches, and reports the result
// as a TDeleteOutcome instead of throwing.
TDeleteOutcome TSftpTransport::Delete(const QString &folder, const TTransferEntry &entry, QString &why)
{
    const QByteArray p = path(folder, entry.RawName);
    // Right before the delete: is it still the file that was read?
    sftp_attributes a = sftp_lstat(m_sftp, p.constData());
    // A failed lstat is sorted the same way as a failed unlink.
    if (!a)
        return failedOutcome(why);
    const qint64 size = sizeOf(a);
    const qint64 instant = qint64(a->mtime) * 1000 + a->mtime_nseconds / 1000000;
    sftp_attributes_free(a);
    // A size the server would not tell this time proves no new version.
    if (size == TTransferEntry::UnknownSize)
        return TDeleteOutcome::Unknown;
    // Any difference from the version read means another file now has that name; it is left in
    // place and reported as Replaced.
    if (size != entry.Size || instant != entry.Instant) {
        m_ctx.Log(QStringLiteral("File changed since it was read (%1)").arg(entry.Name));
        return TDeleteOutcome::Replaced;
    }
    // sftp_unlink returns 0 on success; any other result goes to failedOutcome for its status.
    if (sftp_unlink(m_sftp, p.constData()) == 0) {
        m_ctx.Log(QStringLiteral("File removed (%1)").arg(entry.Name));
        return TDeleteOutcome::Deleted;
    }
    return failedOutcome(why);
}

void TSftpTransport::Close() noexcept
{
    // Frees the SFTP channel before the session it runs on. ReleaseHandle nulls each handle, so
    // repeated calls do nothing.
    ReleaseHandle(m_sftp, sftp_free);
    ReleaseHandle(m_ssh, [](ssh_session ssh) {
        // Disconnects before freeing, so the session is ended with the server and not just dropped
        // locally.
        ssh_disconnect(ssh);
        ssh_free(ssh);
    });
}
} // namespace

std::unique_ptr<ITransport> CreateSftpTransport(TTransportContext &context)
{
    // Only constructs the transport: nothing connects until the caller calls Open.
    return std::make_unique<TSftpTransport>(context);
}
