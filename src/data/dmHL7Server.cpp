#include "data/dmHL7Server.h"
#include "data/CreateHL7Data.h"
#include "data/SqliteDialect.h"
#include "data/TevixDbValues.h"
#include "core/Seam.h"
#include "core/TevixPaths.h"

#include <QSqlQuery>

#include <algorithm>

#include <openssl/evp.h>


TDataServicesHL7 *DataServicesHL7 = nullptr;

namespace {
// The stated default of the first-user seam: the first run cannot go on
// without the dialogs, so using them uninstalled is an error, not a no-op.
class MissingFirstUserDialogs : public IFirstUserDialogs {
public:
    void ShowWelcome() override { fail(); }
    QString EditUser(const QString &, bool) override { fail(); }

private:
    [[noreturn]] static void fail() { throw ENotInstalled(QStringLiteral("The first-user dialog provider")); }
};

MissingFirstUserDialogs missingFirstUserDialogs;
TSeam<IFirstUserDialogs> firstUserSeam(missingFirstUserDialogs);

const QString kActivityLog = QStringLiteral("ActivityLog");
const QString kProgramOptions = QStringLiteral("ProgramOptions");
const QString kPartner = QStringLiteral("HL7Partner");
const QString kUsers = QStringLiteral("Users");
const QString kByLoginName = QStringLiteral("By Login Name");
const QString kByProperty = QStringLiteral("By Property");
const QString kLoginName = QStringLiteral("Login Name");
} // namespace

IFirstUserDialogs &FirstUserDialogs()
{
    return firstUserSeam.Get();
}

void SetFirstUserDialogs(IFirstUserDialogs *dialogs)
{
    firstUserSeam.Set(dialogs);
}

TDataServicesHL7::TDataServicesHL7()
    : m_db(std::make_unique<TDatabase>(std::make_unique<TSqliteDialect>())),
      tblActivityLog(*m_db, kActivityLog, QStringLiteral("By Date Created")),
      tblProgramOptions(*m_db, kProgramOptions, kByProperty),
      tblPartner(*m_db, kPartner, QStringLiteral("By Code")),
      tblUsers(*m_db, kUsers, kByLoginName),
      m_options(tblProgramOptions, LinkOptionFormat())
{
    RegisterLinkTables(*m_db);
    tblActivityLog.AddCalcField(QStringLiteral("Log"), TFieldType::String, 4, [](TDataSet &ds) -> QVariant {
        const TField *log = ds.FindField(QStringLiteral("Transmit Log"));
        const TField *number = ds.FindField(QStringLiteral("Message Number"));
        return ActivityLogLink(log ? log->AsString() : QString(), number ? number->AsLargeInt() : 0);
    });
    if (!DataServicesHL7)
        DataServicesHL7 = this;
}

TDataServicesHL7::~TDataServicesHL7()
{
    if (DataServicesHL7 == this)
        DataServicesHL7 = nullptr;
    try {
        CloseLinkSession();
    } catch (...) {
        // Nothing is left to report to at this point.
    }
}

void TDataServicesHL7::SetDirectory(const QString &folder)
{
    m_directory = folder;
}

void TDataServicesHL7::Connect()
{
    if (m_db->IsOpen())
        return;
    if (m_directory.isEmpty())
        m_directory = DataFolder();
    TConnectionParams p;
    p.DatabaseName = LinkDatabaseFile(m_directory);
    CreatePrivateFile(p.DatabaseName); // its -wal and -shm files take its modes
    m_db->Open(p);
}

bool TDataServicesHL7::Connected() const
{
    return m_db->IsOpen();
}

void TDataServicesHL7::OpenTables()
{
    Connect();
    tblActivityLog.SetIndexName(QStringLiteral("By Date Created"));
    tblActivityLog.Open();
    tblActivityLog.Last();
    tblProgramOptions.SetIndexName(kByProperty);
    tblProgramOptions.Open();
    tblUsers.SetIndexName(kByLoginName);
    tblUsers.Open();
    tblPartner.SetIndexName(QStringLiteral("By Code"));
    tblPartner.Open();
}

// --- activity log ------------------------------------------------------------

QString TDataServicesHL7::ActivityLogLink(const QString &transmitLog, qint64 messageNumber)
{
    return (!transmitLog.isEmpty() || messageNumber >= 1) ? QStringLiteral("View") : QString();
}

void TDataServicesHL7::CountLog()
{
    QSqlQuery q = m_db->Run(QStringLiteral("SELECT COUNT(*) FROM %1").arg(m_db->Dialect().QuoteTableName(kActivityLog)));
    m_logCount = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
}

// A mark that moves whenever the database changed other than by this
// module's own log writes: another connection's commit moves data_version,
// a write through this connection moves total_changes().
qint64 TDataServicesHL7::DataVersion()
{
    QSqlQuery &q = m_db->RunCached(
        QStringLiteral("SELECT (SELECT data_version FROM pragma_data_version()) * 4294967296 + total_changes()"));
    const qint64 mark = q.next() ? q.value(0).toLongLong() : -1;
    q.finish();
    return mark;
}

void TDataServicesHL7::AddToLog(const QString &description, int messageNumber, const QStringList *log)
{
    // The cap is decided inside the append's own write transaction: whatever
    // other processes wrote or cleared, the count is taken under the write
    // lock, so the log never holds more than the cap, and the entry just
    // written is never the one removed.
    const bool own = !m_db->InTransaction();
    if (own)
        m_db->StartTransaction();
    qint64 trimmed = 0;
    try {
        const qint64 mark = DataVersion();
        if (m_logCount < 0 || mark != m_logVersion)
            CountLog();
        // Never cut: the end of a failure's reason is often what tells it.
        const QStringList pieces =
            LogPieces(description, tblActivityLog.FieldByName(QStringLiteral("Description")).Size());
        const TDateTime now = GetSystemDateTime();
        qint64 first = -1;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            tblActivityLog.Append();
            tblActivityLog.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(now);
            tblActivityLog.FieldByName(QStringLiteral("Description")).SetAsString(pieces.at(i));
            if (log && i == 0) {
                QString text;
                for (const QString &line : *log)
                    text += line + QStringLiteral("\r\n");
                tblActivityLog.FieldByName(QStringLiteral("Transmit Log")).SetAsString(text);
            }
            tblActivityLog.FieldByName(QStringLiteral("Message Number")).SetAsInteger(i == 0 ? messageNumber : 0);
            tblActivityLog.Post();
            if (i == 0)
                first = tblActivityLog.RecordId();
            ++m_logCount;
        }
        qint64 changes = pieces.size();
        if (m_logCount > m_logCap) {
            // The oldest in "By Date Created" order, never the entry just
            // written, even when the clock was set back.
            const qint64 newest = tblActivityLog.RecordId();
            const TSqlDialect &dl = m_db->Dialect();
            const QString rowId = dl.RowIdColumn(LinkTableDef(kActivityLog));
            const QString table = dl.QuoteTableName(kActivityLog);
            QSqlQuery &q = m_db->RunCached(
                QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT %2 FROM %1 WHERE %2 NOT BETWEEN ? AND ? "
                               "ORDER BY %3, %2 LIMIT ?)")
                    .arg(table, rowId, dl.OrderAscending(dl.QuoteIdentifier(QStringLiteral("Date Created")))),
                {first, newest, std::max<qint64>(0, m_logCount - std::max<qint64>(m_logCap, pieces.size()))});
            trimmed = q.numRowsAffected();
            changes += trimmed;
            m_logCount -= trimmed;
            q.finish();
        }
        // The mark as it stands now, without asking again: this connection
        // changed exactly these rows (should that be wrong, the next append
        // merely counts again). Inside the caller's transaction the append
        // may yet be rolled back: then the next append counts again.
        m_logVersion = own ? mark + changes : -1;
        if (own)
            m_db->Commit();
    } catch (...) {
        m_logCount = -1; // counted again on the next append
        if (own) {
            try {
                m_db->Rollback();
            } catch (...) {
            }
        }
        if (tblActivityLog.State() == TDataSetState::Insert)
            tblActivityLog.Cancel();
        throw;
    }
    // The cursor stands on the row just posted, the newest entry. Told once
    // the rows are written (and committed, unless the caller holds the
    // transaction).
    emit m_logNotice.Appended();
    if (trimmed > 0)
        emit m_logNotice.Trimmed();
}

bool TDataServicesHL7::AddToLogOnce(const QString &topic, const QString &description)
{
    const auto told = m_toldTopics.constFind(topic);
    if (told != m_toldTopics.cend() && *told == description)
        return false;
    AddToLog(description, 0);
    m_toldTopics.insert(topic, description);
    return true;
}

void TDataServicesHL7::ClearActivityLog()
{
    tblActivityLog.Close();
    try {
        m_db->StartTransaction();
        try {
            m_db->ExecSQL(QStringLiteral("DELETE FROM %1").arg(m_db->Dialect().QuoteTableName(kActivityLog)));
            m_db->Commit();
        } catch (...) {
            m_db->Rollback();
            throw;
        }
    } catch (...) {
        // The log stays usable for later entries whatever went wrong.
        try {
            tblActivityLog.Open();
        } catch (...) {
        }
        throw;
    }
    m_logCount = -1;
    // The rows are gone whether or not the cursor reopens.
    try {
        tblActivityLog.Open();
    } catch (...) {
        emit m_logNotice.Cleared();
        throw;
    }
    emit m_logNotice.Cleared();
}

void TDataServicesHL7::CheckChangedElsewhere()
{
    if (!m_db->IsOpen())
        return;
    // data_version moves only with commits of other connections.
    QSqlQuery &q = m_db->RunCached(QStringLiteral("SELECT data_version FROM pragma_data_version()"));
    const qint64 version = q.next() ? q.value(0).toLongLong() : -1;
    q.finish();
    if (version == m_outsideVersion)
        return;
    // The first look counts as a change: whatever came before it is caught up.
    m_outsideVersion = version;
    emit m_logNotice.ChangedElsewhere();
}

TDateTime TDataServicesHL7::GetSystemDateTime() const
{
    return Now();
}

// --- users -------------------------------------------------------------------

bool TDataServicesHL7::CreatedFirstUser()
{
    bool saved = false;
    tblUsers.Refresh();
    if (tblUsers.RecordCount() == 0) {
        IFirstUserDialogs &dialogs = FirstUserDialogs();
        dialogs.ShowWelcome();
        saved = !dialogs.EditUser(QString(), false).isEmpty();
    }
    LogoutUser();
    return saved;
}

QString TDataServicesHL7::GetHash(const QString &password)
{
    // The password's 8-bit text, one byte per character. A character beyond
    // 8 bits contributes its UTF-8 bytes rather than a '?' that any other such
    // character would share.
    QByteArray bytes;
    bytes.reserve(password.size());
    for (const QChar c : password) {
        if (c.unicode() < 0x100)
            bytes.append(static_cast<char>(c.unicode()));
        else
            bytes.append(QString(c).toUtf8());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha1(), nullptr) != 1
        || length != 20)
        throw Exception(QStringLiteral("SHA-1 is not available"));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), 20).toHex().toUpper());
}

bool TDataServicesHL7::LoginUser(const QString &loginName, const QString &password)
{
    LogoutUser();
    if (tblUsers.IndexName().compare(kByLoginName, Qt::CaseInsensitive) != 0)
        tblUsers.SetIndexName(kByLoginName);
    // A name that could not be stored whole is nobody's: a search would find
    // whoever owns its first characters.
    const int width = tblUsers.FieldByName(kLoginName).Size();
    if (width > 0 && loginName.size() > width)
        return false;
    if (!tblUsers.FindKey({loginName}))
        return false;
    if (tblUsers.FieldByName(QStringLiteral("Password")).AsString() != GetHash(password))
        return false;
    m_userCode = tblUsers.FieldByName(QStringLiteral("Login Name")).AsString();
    m_userFullName = tblUsers.FieldByName(QStringLiteral("Full Name")).AsString();
    return true;
}

void TDataServicesHL7::CheckLoginName(const QString &loginName)
{
    const int width = tblUsers.Active() ? tblUsers.FieldByName(kLoginName).Size()
                                        : LinkTableDef(kUsers).FindField(kLoginName)->Size;
    if (loginName.size() > width)
        throw Exception(QStringLiteral("The login name \"%1\" is longer than %2 characters").arg(loginName, QString::number(width)));
}

void TDataServicesHL7::LogoutUser()
{
    m_userCode.clear();
    m_userFullName.clear();
}

// --- program options ---------------------------------------------------------

bool TDataServicesHL7::GetAppOptionBoolean(const QString &propertyName, bool defaultValue)
{
    // The main window asks while start-up may already have closed the session.
    if (!tblProgramOptions.Active())
        return false;
    return m_options.GetBoolean(propertyName, defaultValue);
}

void TDataServicesHL7::SetAppOptionBoolean(const QString &propertyName, bool value)
{
    m_options.SetBoolean(propertyName, value);
}

int TDataServicesHL7::GetAppOptionInteger(const QString &propertyName)
{
    return m_options.GetInteger(propertyName);
}

void TDataServicesHL7::SetAppOptionInteger(const QString &propertyName, int value)
{
    m_options.SetInteger(propertyName, value);
}

QString TDataServicesHL7::GetAppOptionString(const QString &propertyName)
{
    return m_options.GetString(propertyName);
}

void TDataServicesHL7::SetAppOptionString(const QString &propertyName, const QString &value)
{
    m_options.SetString(propertyName, value);
}

Currency TDataServicesHL7::GetAppOptionCurrency(const QString &propertyName)
{
    return m_options.GetCurrency(propertyName);
}

void TDataServicesHL7::SetAppOptionCurrency(const QString &propertyName, Currency value)
{
    m_options.SetCurrency(propertyName, value);
}

TDateTime TDataServicesHL7::GetAppOptionDateTime(const QString &propertyName)
{
    return m_options.GetDateTime(propertyName);
}

void TDataServicesHL7::SetAppOptionDateTime(const QString &propertyName, TDateTime value)
{
    m_options.SetDateTime(propertyName, value);
}

bool TDataServicesHL7::DoesPropertyExist(const QString &propertyName)
{
    return m_options.Exists(propertyName);
}

void TDataServicesHL7::CloseLinkSession()
{
    tblActivityLog.Close();
    tblProgramOptions.Close();
    tblUsers.Close();
    tblPartner.Close();
    m_db->Close();
    m_logCount = -1;
    m_outsideVersion = -1; // the mark is the connection's own
}

QStringList LogPieces(const QString &text, int width)
{
    if (width <= LogContinued.size() + 1 || TevixDbValues::TextWidth(text) <= width)
        return {text};
    // One walk along the text: a long entry costs in proportion to its length.
    QStringList pieces;
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (at < size) {
        const int room = width - int(pieces.isEmpty() ? 0 : LogContinued.size());
        qsizetype end = at;
        for (int chars = 0; chars < room && end < size; ++chars)
            end += (text[end].isHighSurrogate() && end + 1 < size && text[end + 1].isLowSurrogate()) ? 2 : 1;
        if (end < size) {
            // Broken after a blank in the piece's second half, so words stay whole.
            const qsizetype blank = QStringView(text).sliced(at, end - at).lastIndexOf(u' ');
            if (blank >= (end - at) / 2 && at + blank + 1 < end)
                end = at + blank + 1;
        }
        QString piece = pieces.isEmpty() ? QString() : LogContinued;
        piece += QStringView(text).sliced(at, end - at);
        pieces << piece;
        at = end;
    }
    return pieces;
}
