// FTP and FTPS on libcurl. One easy handle per transfer, so one control
// connection serves every operation; waits run through curl_multi and let
// the message loop run between polls.

#include "transfer/FtpListing.h"
#include "transfer/RemoteTransports.h"

#include "core/UserPrompt.h"
#include "data/TevixDb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {
enum class TlsMode { None, Explicit, Implicit, Automatic };

TlsMode tlsModeFromText(const QString &text)
{
    if (text == QLatin1String("Explicit"))
        return TlsMode::Explicit;
    if (text == QLatin1String("Implicit"))
        return TlsMode::Implicit;
    if (text == QLatin1String("Automatic"))
        return TlsMode::Automatic;
    return TlsMode::None; // "None", empty or unknown: plain FTP
}

// "ftp://host" or "host/": the host alone.
QString hostOnly(QString text)
{
    text = text.trimmed();
    const int scheme = int(text.indexOf(QLatin1String("://")));
    if (scheme >= 0)
        text = text.mid(scheme + 3);
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

int sslIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

QString organisationOf(X509 *cert)
{
    X509_NAME *subject = X509_get_subject_name(cert);
    const int i = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationName, -1) : -1;
    if (i < 0)
        return QStringLiteral("Unknown");
    unsigned char *utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    if (n < 0)
        return QStringLiteral("Unknown");
    const QString org = QString::fromUtf8(reinterpret_cast<const char *>(utf8), n);
    OPENSSL_free(utf8);
    return org;
}

// The size a "213 <n>" reply to SIZE gives; unknown for any other reply.
qint64 sizeReply(const QByteArray &reply)
{
    for (const QByteArray &raw : reply.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("213 "))
            continue;
        bool ok = false;
        const qint64 n = line.mid(4).trimmed().toLongLong(&ok);
        if (ok && n >= 0)
            return n;
    }
    return TTransferEntry::UnknownSize;
}

class TFtpTransport : public ITransport {
public:
    TFtpTransport(TTransportContext &context) : m_ctx(context)
    {
        static CurlGlobal global;
        TTable &p = *context.Partner;
        m_host = hostOnly(p.FieldByName(QStringLiteral("FTP URL")).AsString());
        m_user = p.FieldByName(QStringLiteral("FTP Login Name")).AsString().toUtf8();
        m_password = p.FieldByName(QStringLiteral("FTP Password")).AsString().toUtf8();
        m_port = PortFromText(p.FieldByName(QStringLiteral("FTP Port")).AsString(), 21);
        m_passive = p.FieldByName(QStringLiteral("Passive Mode")).AsBoolean();
        m_tls = tlsModeFromText(p.FieldByName(QStringLiteral("Use TLS")).AsString());
        m_certificateVerified = context.CertificateAccepted;
    }
    ~TFtpTransport() override { Close(); }

    void Open() override;
    QVector<TTransferEntry> List(const QString &folder, bool forCollect) override;
    void Put(const QString &folder, const QString &name, const QByteArray &bytes) override;
    std::optional<QByteArray> Get(const QString &folder, const TTransferEntry &entry, QString &why) override;
    QStringList ConfirmReads(const QString &folder, const QVector<const TTransferEntry *> &entries) override;
    TDeleteOutcome Delete(const QString &folder, const TTransferEntry &entry, QString &why) override;
    void Close() noexcept override;

private:
    static int debugCb(CURL *, curl_infotype type, char *data, size_t size, void *self);
    static size_t writeCb(char *data, size_t size, size_t n, void *self);
    static size_t readCb(char *data, size_t size, size_t n, void *self);
    static int progressCb(void *self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
    static CURLcode sslCtxCb(CURL *, void *sslctx, void *self);
    static int verifyCb(int ok, X509_STORE_CTX *store);
    int verify(int ok, X509_STORE_CTX *store);
    bool verifyServer(X509 *cert, bool verdict, const QString &status);

    enum class TLook { Found, Missing, Failed };
    // The file as the folder's listing shows it now (MLSD or LIST, as the
    // listing it was taken from, so times compare alike).
    TLook listLook(const QString &folder, const QByteArray &name, TTransferEntry &now);
    // The file by MLST, compared only with another MLST: some servers' MLST
    // and MLSD disagree on times.
    TLook mlstLook(const QString &folder, const QByteArray &name, TTransferEntry &now);
    // The look right before a delete, of the same kind as the one the read
    // was checked by.
    TLook deleteLook(const QString &folder, const TTransferEntry &entry, TTransferEntry &now, TTransferEntry &was);
    // The files of the current request's MLST replies, in order; a size
    // their facts leave out is taken from the SIZE asked right after.
    QVector<TTransferEntry> mlstFacts() const;
    // Sizes the listing left out, asked by SIZE in one request; a size the
    // server will not tell stays unknown.
    void completeSizes(const QString &folder, QVector<TTransferEntry> &entries);
    // Appends "MLST name" to a quote list (and "SIZE name" where the
    // server's facts leave the size out).
    curl_slist *lookCommands(curl_slist *list, const QByteArray &name) const;
    // The folder's listing by the current request.
    CURLcode listRequest(const QString &folder);
    void setup(bool useTls);
    QByteArray url(const QString &folder, const QByteArray &name = QByteArray()) const;
    // One request; the buffer gets what the server sends.
    CURLcode perform(const QByteArray &url);
    // The server's last refusal ("550 ...") among the current request's responses.
    QString refusal() const;
    QString libraryText(CURLcode code) const;
    // What was being done, then the server's refusal when it gave one and
    // the FTP client's words.
    QString failureText(CURLcode code, const QString &what) const;
    [[noreturn]] void fail(CURLcode code, const QString &what);
    // A transfer of a file (what: "The upload of ..."): one cut by a lost
    // connection says so in words.
    [[noreturn]] void failTransfer(CURLcode code, const QString &what, bool connecting);
    void resetRequest();

    TTransportContext &m_ctx;
    QString m_host;
    QByteArray m_user, m_password;
    int m_port = 21;
    bool m_passive = false;
    TlsMode m_tls = TlsMode::None;
    bool m_useTls = false;
    bool m_mlsd = false;
    bool m_certificateVerified = false; // the user accepted a certificate in this transfer
    bool m_leafDecided = false, m_leafAccepted = false;
    int m_chainError = X509_V_OK;

    CURL *m_curl = nullptr;
    CURLM *m_multi = nullptr;
    curl_slist *m_quote = nullptr;
    curl_slist *m_postQuote = nullptr;
    // By name, the MLST facts a file was read with: its delete compares the
    // same kind of look.
    QHash<QByteArray, TTransferEntry> m_readAs;
    // By name, the bytes read of files whose MLST before the read did not
    // show the version listed: ConfirmReads settles them by one listing.
    QHash<QByteArray, qint64> m_unconfirmed;
    bool m_askSize = false; // the server's facts leave sizes out
    // The current request's commands, each with the server's reply to it.
    struct TExchange {
        QByteArray Command, Reply;
    };
    QVector<TExchange> m_exchanges;
    qint64 m_expected = 0; // bytes of the file being read, for the progress bar
    char m_error[CURL_ERROR_SIZE] = {};
    QByteArray m_url;
    QByteArray m_in;         // bytes received
    QByteArray m_out;        // bytes to send
    qint64 m_outPos = 0;
    QByteArray m_responses;  // server responses of the current request
    QByteArray m_partial;    // an unfinished response line
    quint64 m_activity = 0;  // callbacks so far: curl did something
};

void TFtpTransport::setup(bool useTls)
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    m_curl = curl_easy_init();
    if (!m_multi)
        m_multi = curl_multi_init();
    if (!m_curl || !m_multi)
        throw ETransferError(QStringLiteral("The FTP client cannot be created."));
    m_useTls = useTls;
    CURL *c = m_curl;
    const TRemoteSettings &s = RemoteSettings();
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_error);
    // Never in the URL: curl's error texts quote URLs.
    curl_easy_setopt(c, CURLOPT_USERNAME, m_user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.constData());
    curl_easy_setopt(c, CURLOPT_PORT, long(m_port));
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    // No SIZE before each RETR: the looks around the read give the size.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    if (!m_passive)
        curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(s.ConnectTimeoutMs));
    const long idle = std::max(1L, long((s.IdleTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, idle);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, long(s.IdleTimeoutMs));
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &TFtpTransport::debugCb);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TFtpTransport::writeCb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &TFtpTransport::readCb);
    curl_easy_setopt(c, CURLOPT_READDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TFtpTransport::progressCb);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    if (useTls) {
        // Control connection only: curl sends "PBSZ 0" and "PROT C".
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_CONTROL));
        curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        // The decision is ours (verifyCb), so a certificate that does not
        // verify reaches the user's prompt instead of failing in curl.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &TFtpTransport::sslCtxCb);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
    }
}

QByteArray TFtpTransport::url(const QString &folder, const QByteArray &name) const
{
    const bool implicit = m_useTls && m_tls == TlsMode::Implicit;
    QByteArray u = implicit ? "ftps://" : "ftp://";
    u += QUrl::toPercentEncoding(m_host, ":[]");
    u += '/';
    // The whole folder as one encoded piece: with SINGLECWD the server sees
    // "CWD <folder as entered>".
    if (!folder.isEmpty())
        u += QUrl::toPercentEncoding(folder) + '/';
    u += name.toPercentEncoding();
    return u;
}

void TFtpTransport::resetRequest()
{
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_PREQUOTE, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 0L);
    ReleaseHandle(m_quote, curl_slist_free_all);
    ReleaseHandle(m_postQuote, curl_slist_free_all);
    m_expected = 0;
    m_in.clear();
    m_responses.clear();
    m_partial.clear();
    m_exchanges.clear();
    m_error[0] = 0;
}

CURLcode TFtpTransport::perform(const QByteArray &u)
{
    m_url = u;
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.constData());
    curl_multi_add_handle(m_multi, m_curl);
    int running = 1;
    int quick = 0;
    while (running) {
        const quint64 before = m_activity;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK)
            break;
        if (!running)
            break;
        // curl takes some steps (the data connection after a passive reply
        // read in the same call) only at its next call, with no socket or
        // timer to wake it: a poll would sleep its whole timeout. Call again
        // at once while each call still does something.
        if (m_activity != before && ++quick < 16)
            continue;
        quick = 0;
        curl_multi_poll(m_multi, nullptr, 0, 50, nullptr);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &left))
        if (msg->msg == CURLMSG_DONE)
            result = msg->data.result;
    curl_multi_remove_handle(m_multi, m_curl);
    return result;
}

QString TFtpTransport::libraryText(CURLcode code) const
{
    QString text = QString::fromUtf8(m_error).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(curl_easy_strerror(code));
    return text;
}

QString TFtpTransport::refusal() const
{
    QString last;
    for (const QByteArray &raw : m_responses.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') && isdigit(uchar(line[1])) && isdigit(uchar(line[2]))
            && (line.size() == 3 || line[3] == ' '))
            last = QString::fromUtf8(line);
    }
    return last;
}

QString TFtpTransport::failureText(CURLcode code, const QString &what) const
{
    const QString reply = refusal();
    if (reply.isEmpty())
        return QStringLiteral("%1 failed: %2").arg(what, libraryText(code));
    return QStringLiteral("%1 failed: the server answered \"%2\". The FTP client said: %3").arg(what, reply, libraryText(code));
}

void TFtpTransport::fail(CURLcode code, const QString &what)
{
    throw ETransferError(failureText(code, what));
}

// curl's words alone ("response reading failed (errno: 115)") say neither
// which file nor what happened. connecting: a connection that cannot be made
// again counts as lost too (an upload opens its own).
void TFtpTransport::failTransfer(CURLcode code, const QString &what, bool connecting)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        if (!connecting)
            break;
        [[fallthrough]];
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
        throw ETransferError(QStringLiteral("%1 was cut off: the connection to the server was lost. "
                                            "The FTP client said: %2")
                                 .arg(what, libraryText(code)));
    default:
        break;
    }
    fail(code, what);
}

void TFtpTransport::Open()
{
    const bool tls = m_tls != TlsMode::None;
    setup(tls);
    resetRequest();
    // Logs in and asks what the server offers; "*": a refused FEAT is no failure.
    m_quote = curl_slist_append(nullptr, "*FEAT");
    curl_easy_setopt(m_curl, CURLOPT_QUOTE, m_quote);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    CURLcode rc = perform(url(QString()));
    if (rc == CURLE_USE_SSL_FAILED && m_tls == TlsMode::Automatic) {
        // Only a refused AUTH leads here: never a TLS failure or a refused
        // certificate, after which the password would go in clear.
        m_ctx.Log(QStringLiteral("The server does not offer TLS; connecting without it."));
        setup(false);
        resetRequest();
        m_quote = curl_slist_append(nullptr, "*FEAT");
        curl_easy_setopt(m_curl, CURLOPT_QUOTE, m_quote);
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
        rc = perform(url(QString()));
    }
    if (rc != CURLE_OK)
        fail(rc, QStringLiteral("The connection to %1 (port %2)").arg(m_host, QString::number(m_port)));
    for (const QByteArray &line : m_responses.split('\n'))
        if (line.trimmed().toUpper().startsWith("MLST"))
            m_mlsd = true;
    resetRequest();
}

CURLcode TFtpTransport::listRequest(const QString &folder)
{
    resetRequest();
    if (m_mlsd)
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "MLSD");
    const CURLcode rc = perform(url(folder));
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
    return rc;
}

QVector<TTransferEntry> TFtpTransport::List(const QString &folder, bool forCollect)
{
    const CURLcode rc = listRequest(folder);
    if (rc != CURLE_OK)
        fail(rc, QStringLiteral("The listing of %1").arg(folder));
    QStringList leftOut;
    QVector<TTransferEntry> out = ParseListing(m_in, m_mlsd, QDateTime::currentMSecsSinceEpoch(), &leftOut);
    m_in.clear();
    completeSizes(folder, out);
    if (forCollect && !leftOut.isEmpty())
        m_ctx.Log(NotCollectedLine(folder, leftOut));
    return out;
}

void TFtpTransport::completeSizes(const QString &folder, QVector<TTransferEntry> &entries)
{
    QHash<QByteArray, TTransferEntry *> unknown;
    for (TTransferEntry &e : entries)
        if (e.Size == TTransferEntry::UnknownSize && !e.RawName.contains('\r') && !e.RawName.contains('\n'))
            unknown.insert(e.RawName, &e);
    if (unknown.isEmpty())
        return;
    m_askSize = true;
    resetRequest();
    // Binary type: some servers refuse SIZE in ASCII (the type a session starts in).
    m_postQuote = curl_slist_append(nullptr, "*TYPE I");
    for (auto it = unknown.cbegin(); it != unknown.cend(); ++it)
        m_postQuote = curl_slist_append(m_postQuote, QByteArray("*SIZE " + it.key()).constData());
    curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, m_postQuote);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    const CURLcode rc = perform(url(folder));
    if (rc != CURLE_OK)
        fail(rc, QStringLiteral("The sizes of the files of %1").arg(folder));
    for (const TExchange &x : std::as_const(m_exchanges))
        if (x.Command.startsWith("SIZE "))
            if (TTransferEntry *e = unknown.value(x.Command.mid(5)))
                e->Size = sizeReply(x.Reply);
}

void TFtpTransport::Put(const QString &folder, const QString &name, const QByteArray &bytes)
{
    resetRequest();
    m_out = bytes;
    m_outPos = 0;
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    const CURLcode rc = perform(url(folder, name.toUtf8()));
    m_out.clear();
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    if (rc != CURLE_OK)
        failTransfer(rc, QStringLiteral("The upload of \"%1\"").arg(name), true);
}

std::optional<QByteArray> TFtpTransport::Get(const QString &folder, const TTransferEntry &entry, QString &why)
{
    resetRequest();
    m_readAs.remove(entry.RawName);
    m_unconfirmed.remove(entry.RawName);
    m_expected = entry.Size;
    // Where the server has MLST, a look right before and right after the
    // read ride on the read's own request (after its CWD); "*": a refused
    // look does not stop the read, which says for itself.
    if (m_mlsd) {
        m_quote = lookCommands(nullptr, entry.RawName);
        m_postQuote = lookCommands(nullptr, entry.RawName);
        curl_easy_setopt(m_curl, CURLOPT_PREQUOTE, m_quote);
        curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, m_postQuote);
    }
    const CURLcode rc = perform(url(folder, entry.RawName));
    QByteArray bytes;
    bytes.swap(m_in);
    if (rc != CURLE_OK) {
        const QString what = QStringLiteral("The read of \"%1\"").arg(entry.Name);
        const QString reply = refusal();
        const bool refused = !reply.isEmpty()
                             && (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_FTP_COULDNT_RETR_FILE
                                 || rc == CURLE_REMOTE_ACCESS_DENIED);
        if (!refused)
            failTransfer(rc, what, false);
        // The server answered: gone, or listed and refused.
        const QString failure = failureText(rc, what);
        TTransferEntry now;
        switch (listLook(folder, entry.RawName, now)) {
        case TLook::Missing:
            why = NoLongerThere();
            return std::nullopt;
        case TLook::Found:
            throw EFileRefused(CannotBeReadText(entry.Name, reply));
        case TLook::Failed:
            break;
        }
        throw ETransferError(failure);
    }
    const QVector<TTransferEntry> facts = m_mlsd ? mlstFacts() : QVector<TTransferEntry>();
    if (facts.size() == 2) {
        const TTransferEntry &before = facts[0], &after = facts[1];
        const bool sized = before.Size != TTransferEntry::UnknownSize;
        if (after.Size != before.Size || after.Instant != before.Instant || (sized && bytes.size() != before.Size)) {
            why = QStringLiteral("it changed while it was read");
            return std::nullopt;
        }
        m_readAs.insert(entry.RawName, after);
        // A new version, or a server whose MLST and MLSD disagree: the
        // listing's own kind of look tells, one for the files read together.
        if (!sized || before.Size != entry.Size || before.Instant != entry.Instant)
            m_unconfirmed.insert(entry.RawName, bytes.size());
        return bytes;
    }
    // No MLST (or its replies could not be read): the folder's listing
    // right after the read.
    TTransferEntry now;
    switch (listLook(folder, entry.RawName, now)) {
    case TLook::Missing:
        why = NoLongerThere();
        return std::nullopt;
    case TLook::Failed:
        throw ETransferError(QStringLiteral("%1 could not be checked after its read.").arg(entry.Name));
    case TLook::Found:
        break;
    }
    if (bytes.size() != entry.Size || now.Size != entry.Size || now.Instant != entry.Instant) {
        why = QStringLiteral("it changed while it was read");
        return std::nullopt;
    }
    return bytes;
}

QStringList TFtpTransport::ConfirmReads(const QString &folder, const QVector<const TTransferEntry *> &entries)
{
    QStringList why(entries.size());
    if (!std::any_of(entries.cbegin(), entries.cend(), [this](const TTransferEntry *e) { return m_unconfirmed.contains(e->RawName); }))
        return why;
    const CURLcode rc = listRequest(folder);
    if (rc != CURLE_OK)
        fail(rc, QStringLiteral("The listing of %1 after its files were read").arg(folder));
    QVector<TTransferEntry> files = ParseListing(m_in, m_mlsd, QDateTime::currentMSecsSinceEpoch());
    m_in.clear();
    completeSizes(folder, files);
    QHash<QByteArray, const TTransferEntry *> byName;
    for (const TTransferEntry &f : std::as_const(files))
        byName.insert(f.RawName, &f);
    for (qsizetype k = 0; k < entries.size(); ++k) {
        const TTransferEntry &e = *entries[k];
        const auto read = m_unconfirmed.constFind(e.RawName);
        if (read == m_unconfirmed.cend())
            continue;
        const qint64 readSize = read.value();
        m_unconfirmed.erase(read);
        const TTransferEntry *now = byName.value(e.RawName);
        if (!now)
            why[k] = NoLongerThere();
        else if (now->Size != e.Size || now->Instant != e.Instant)
            why[k] = QStringLiteral("it changed after it was listed");
        else if (readSize != e.Size)
            why[k] = QStringLiteral("it changed while it was read");
    }
    return why;
}

QVector<TTransferEntry> TFtpTransport::mlstFacts() const
{
    QVector<TTransferEntry> found;
    for (qsizetype i = 0; i < m_exchanges.size(); ++i) {
        if (!m_exchanges[i].Command.toUpper().startsWith("MLST "))
            continue;
        // "250-..." / " facts; name" / "250 ...": the fact line starts with a blank.
        for (const QByteArray &raw : m_exchanges[i].Reply.split('\n')) {
            if (!raw.startsWith(' '))
                continue;
            const QByteArray line = raw.trimmed();
            const int blank = int(line.indexOf(' '));
            std::optional<TTransferEntry> e;
            if (blank > 0)
                e = ParseMlsdLine(line.left(blank) + " x");
            if (!e)
                continue;
            if (e->Size == TTransferEntry::UnknownSize && i + 1 < m_exchanges.size()
                && m_exchanges[i + 1].Command.toUpper().startsWith("SIZE "))
                e->Size = sizeReply(m_exchanges[i + 1].Reply);
            found << *e;
        }
    }
    return found;
}

curl_slist *TFtpTransport::lookCommands(curl_slist *list, const QByteArray &name) const
{
    list = curl_slist_append(list, QByteArray("*MLST " + name).constData());
    if (m_askSize)
        list = curl_slist_append(list, QByteArray("*SIZE " + name).constData());
    return list;
}

TFtpTransport::TLook TFtpTransport::listLook(const QString &folder, const QByteArray &name, TTransferEntry &now)
{
    // LIST of the name first, one line instead of the whole folder: its
    // answer counts only when it holds the file under that very name (a
    // server may read the name as options or a pattern). Anything else is
    // settled by the folder's listing.
    if (!m_mlsd && !name.startsWith('-') && !name.contains(' ') && !name.contains('\t')) {
        resetRequest();
        const QByteArray list = "LIST " + name;
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, list.constData());
        const CURLcode rc = perform(url(folder));
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
        if (rc == CURLE_OK) {
            const QVector<TTransferEntry> files = ParseListing(m_in, false, QDateTime::currentMSecsSinceEpoch());
            if (files.size() == 1 && files.first().RawName == name) {
                now = files.first();
                return TLook::Found;
            }
        }
    }
    const CURLcode rc = listRequest(folder);
    if (rc != CURLE_OK)
        return TLook::Failed;
    const QVector<TTransferEntry> files = ParseListing(m_in, m_mlsd, QDateTime::currentMSecsSinceEpoch());
    m_in.clear();
    for (const TTransferEntry &e : files)
        if (e.RawName == name) {
            QVector<TTransferEntry> one{e};
            completeSizes(folder, one);
            now = one.first();
            return TLook::Found;
        }
    return TLook::Missing;
}

TFtpTransport::TLook TFtpTransport::mlstLook(const QString &folder, const QByteArray &name, TTransferEntry &now)
{
    resetRequest();
    // After the folder is made current (a QUOTE would come before the CWD
    // of a new connection).
    if (m_askSize)
        m_postQuote = curl_slist_append(nullptr, "*TYPE I");
    m_postQuote = curl_slist_append(m_postQuote, QByteArray("MLST " + name).constData());
    if (m_askSize)
        m_postQuote = curl_slist_append(m_postQuote, QByteArray("*SIZE " + name).constData());
    curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, m_postQuote);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    const CURLcode rc = perform(url(folder));
    long code = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
    if (rc != CURLE_OK)
        return code == 550 || code == 450 ? TLook::Missing : TLook::Failed;
    const QVector<TTransferEntry> facts = mlstFacts();
    if (facts.size() != 1)
        return TLook::Missing;
    now = facts.first();
    return TLook::Found;
}

TFtpTransport::TLook TFtpTransport::deleteLook(const QString &folder, const TTransferEntry &entry, TTransferEntry &now,
                                               TTransferEntry &was)
{
    const auto read = m_readAs.constFind(entry.RawName);
    if (read != m_readAs.cend()) {
        was = *read;
        const TLook look = mlstLook(folder, entry.RawName, now);
        if (look != TLook::Missing)
            return look;
        // An MLST refused is not yet a file gone: taking it for one would
        // leave the file to be stored again.
    }
    was = entry;
    return listLook(folder, entry.RawName, now);
}

TDeleteOutcome TFtpTransport::Delete(const QString &folder, const TTransferEntry &entry, QString &why)
{
    // Right before the delete: is it still the file that was read?
    TTransferEntry now, was;
    switch (deleteLook(folder, entry, now, was)) {
    case TLook::Missing:
        return TDeleteOutcome::Gone;
    case TLook::Failed:
        return TDeleteOutcome::Unknown;
    case TLook::Found:
        // A size the server would not tell this time proves no new version.
        if (now.Size == TTransferEntry::UnknownSize)
            return TDeleteOutcome::Unknown;
        if (now.Size != was.Size || now.Instant != was.Instant)
            return TDeleteOutcome::Replaced;
        break;
    }
    // A request of its own, after the row is stored: never with the fetch.
    resetRequest();
    m_quote = curl_slist_append(nullptr, QByteArray("DELE " + entry.RawName).constData());
    curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, m_quote);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    CURLcode rc = perform(url(folder));
    if (rc == CURLE_OK) {
        m_readAs.remove(entry.RawName);
        return TDeleteOutcome::Deleted;
    }
    if (rc != CURLE_QUOTE_ERROR)
        return TDeleteOutcome::Unknown;
    // Refused: is the file still there?
    const QString reply = refusal();
    switch (deleteLook(folder, entry, now, was)) {
    case TLook::Found:
        why = reply.isEmpty() ? libraryText(rc) : QStringLiteral("the server answered \"%1\"").arg(reply);
        return TDeleteOutcome::StillThere;
    case TLook::Missing:
        return TDeleteOutcome::Gone;
    case TLook::Failed:
        break;
    }
    return TDeleteOutcome::Unknown;
}

void TFtpTransport::Close() noexcept
{
    ReleaseHandle(m_curl, curl_easy_cleanup);
    ReleaseHandle(m_multi, curl_multi_cleanup);
    ReleaseHandle(m_quote, curl_slist_free_all);
    ReleaseHandle(m_postQuote, curl_slist_free_all);
}

int TFtpTransport::debugCb(CURL *, curl_infotype type, char *data, size_t size, void *p)
{
    auto *self = static_cast<TFtpTransport *>(p);
    ++self->m_activity;
    if (type == CURLINFO_HEADER_OUT) {
        QByteArray cmd = QByteArray(data, qsizetype(size)).trimmed();
        if (cmd.toUpper().startsWith("PASS "))
            cmd = "PASS ****"; // the transfer log opens without a login
        self->m_exchanges.append({cmd, QByteArray()});
        if (self->m_ctx.Log)
            self->m_ctx.Log(QString::fromUtf8(cmd));
    } else if (type == CURLINFO_HEADER_IN) {
        self->m_responses.append(data, qsizetype(size));
        if (!self->m_exchanges.isEmpty())
            self->m_exchanges.last().Reply.append(data, qsizetype(size));
        self->m_partial.append(data, qsizetype(size));
        qsizetype nl;
        while ((nl = self->m_partial.indexOf('\n')) >= 0) {
            QByteArray line = self->m_partial.left(nl);
            self->m_partial.remove(0, nl + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (self->m_ctx.LogQuiet)
                self->m_ctx.LogQuiet(QString::fromUtf8(line));
        }
    }
    return 0;
}

size_t TFtpTransport::writeCb(char *data, size_t size, size_t n, void *p)
{
    auto *self = static_cast<TFtpTransport *>(p);
    ++self->m_activity;
    self->m_in.append(data, qsizetype(size * n));
    return size * n;
}

size_t TFtpTransport::readCb(char *data, size_t size, size_t n, void *p)
{
    auto *self = static_cast<TFtpTransport *>(p);
    ++self->m_activity;
    const qint64 take = std::min<qint64>(qint64(size * n), self->m_out.size() - self->m_outPos);
    memcpy(data, self->m_out.constData() + self->m_outPos, size_t(take));
    self->m_outPos += take;
    return size_t(take);
}

int TFtpTransport::progressCb(void *p, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto *self = static_cast<TFtpTransport *>(p);
    if (ITransferProgress *progress = self->m_ctx.Progress) {
        if (dlTotal <= 0)
            dlTotal = self->m_expected;
        const curl_off_t total = ulTotal > 0 ? ulTotal : dlTotal, now = ulTotal > 0 ? ulNow : dlNow;
        if (total > 0) {
            progress->SetMaximum(int(std::min<curl_off_t>(total, INT_MAX)));
            progress->SetPosition(int(std::min<curl_off_t>(now, INT_MAX)));
        }
    }
    return 0;
}

CURLcode TFtpTransport::sslCtxCb(CURL *, void *sslctx, void *p)
{
    auto *self = static_cast<TFtpTransport *>(p);
    auto *ctx = static_cast<SSL_CTX *>(sslctx);
    SSL_CTX_set_default_verify_paths(ctx);
    const QString extra = RemoteSettings().ExtraCaFile;
    if (!extra.isEmpty())
        SSL_CTX_load_verify_locations(ctx, extra.toLocal8Bit().constData(), nullptr);
    SSL_CTX_set_ex_data(ctx, sslIndex(), self);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &TFtpTransport::verifyCb);
    self->m_leafDecided = false;
    self->m_leafAccepted = false;
    self->m_chainError = X509_V_OK;
    return CURLE_OK;
}

int TFtpTransport::verifyCb(int ok, X509_STORE_CTX *store)
{
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *self = static_cast<TFtpTransport *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), sslIndex()));
    return self ? self->verify(ok, store) : ok;
}

// Gathers the chain's verdict; at the server's own certificate decides once,
// however many errors OpenSSL reports for it.
int TFtpTransport::verify(int ok, X509_STORE_CTX *store)
{
    if (!ok && m_chainError == X509_V_OK)
        m_chainError = X509_STORE_CTX_get_error(store);
    if (X509_STORE_CTX_get_error_depth(store) > 0)
        return 1;
    if (m_leafDecided)
        return m_leafAccepted ? 1 : 0;
    m_leafDecided = true;
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    int err = m_chainError;
    if (err == X509_V_OK) {
        const QByteArray host = m_host.toUtf8();
        const bool matches = X509_check_ip_asc(cert, host.constData(), 0) == 1
                             || X509_check_host(cert, host.constData(), size_t(host.size()), 0, nullptr) == 1;
        if (!matches)
            err = X509_V_ERR_HOSTNAME_MISMATCH;
    }
    m_leafAccepted = verifyServer(cert, err == X509_V_OK, QString::fromUtf8(X509_verify_cert_error_string(err)));
    // Refused: the failure names the check that failed (a host name that
    // does not match passes OpenSSL's own chain check).
    X509_STORE_CTX_set_error(store, m_leafAccepted ? X509_V_OK : err);
    return m_leafAccepted ? 1 : 0;
}

bool TFtpTransport::verifyServer(X509 *cert, bool verdict, const QString &status)
{
    if (m_ctx.NoVerifyCertificate)
        return true;
    if (!verdict)
        verdict = m_certificateVerified;
    if (verdict)
        return true;
    QString notice = QStringLiteral("This web site belongs to \"%1\".  ").arg(organisationOf(cert));
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
        notice += QStringLiteral("The certificate that verifies who they are, has expired and cannot be trusted.");
    else
        notice += u'\r' + status;
    IUserPrompt &prompt = m_ctx.Prompt ? *m_ctx.Prompt : UserPrompt();
    if (prompt.WarningYesNo(notice + QStringLiteral("\r\rDo you still want to transfer messages?"))) {
        m_certificateVerified = true;
        return true;
    }
    return false;
}
} // namespace

std::unique_ptr<ITransport> CreateFtpTransport(TTransportContext &context)
{
    return std::make_unique<TFtpTransport>(context);
}
