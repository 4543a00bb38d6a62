#include "data/dmHL7Server.h"
#include "data/CreateHL7Data.h"
#include "data/SqliteDialect.h"
#include "core/TevixPaths.h"

#include <QSqlQuery>

#include <openssl/evp.h>

#include <cmath>

TDataServicesHL7 *DataServicesHL7 = nullptr;

namespace {
IFirstUserDialogs *firstUserDialogs = nullptr;

const QString kActivityLog = QStringLiteral("ActivityLog");
const QString kProgramOptions = QStringLiteral("ProgramOptions");
const QString kPartner = QStringLiteral("HL7Partner");
const QString kUsers = QStringLiteral("Users");
const QString kByLoginName = QStringLiteral("By Login Name");
const QString kByProperty = QStringLiteral("By Property");
} // namespace

TDataServicesHL7::TDataServicesHL7()
    : m_db(std::make_unique<TDatabase>(std::make_unique<TSqliteDialect>())),
      tblActivityLog(*m_db, kActivityLog, QStringLiteral("By Date Created")),
      tblProgramOptions(*m_db, kProgramOptions, kByProperty),
      tblPartner(*m_db, kPartner, QStringLiteral("By Code")),
      tblUsers(*m_db, kUsers, kByLoginName)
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
    CountLog();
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

void TDataServicesHL7::AddToLog(const QString &description, int messageNumber, const QStringList *log)
{
    if (m_logCount < 0 && m_db->IsOpen())
        CountLog();
    // At the cap the append and the removal of the oldest entry are one commit.
    const bool trim = m_logCount + 1 > m_logCap;
    const bool own = trim && !m_db->InTransaction();
    if (own)
        m_db->StartTransaction();
    try {
        tblActivityLog.Append();
        tblActivityLog.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(GetSystemDateTime());
        tblActivityLog.FieldByName(QStringLiteral("Description")).SetAsString(description);
        if (log) {
            QString text;
            for (const QString &line : *log)
                text += line + QStringLiteral("\r\n");
            tblActivityLog.FieldByName(QStringLiteral("Transmit Log")).SetAsString(text);
        }
        tblActivityLog.FieldByName(QStringLiteral("Message Number")).SetAsInteger(messageNumber);
        tblActivityLog.Post();
        ++m_logCount;
        // One row out per append once the cap is passed: the oldest in
        // "By Date Created" order, found through that index, not by a scan.
        // Never the entry just written, even when the clock was set back.
        if (m_logCount > m_logCap) {
            const qint64 newest = tblActivityLog.RecordId();
            const TSqlDialect &dl = m_db->Dialect();
            const TTableDef &def = LinkTableDef(kActivityLog);
            const QString rowId = dl.RowIdColumn(def);
            const QString table = dl.QuoteTableName(kActivityLog);
            QSqlQuery &q = m_db->RunCached(
                QStringLiteral("DELETE FROM %1 WHERE %2 = (SELECT %2 FROM %1 WHERE %2 <> ? ORDER BY %3, %2 LIMIT 1)")
                    .arg(table, rowId, dl.OrderAscending(dl.QuoteIdentifier(QStringLiteral("Date Created")))),
                {newest});
            m_logCount -= q.numRowsAffected();
            q.finish();
        }
        if (own)
            m_db->Commit();
    } catch (...) {
        if (own) {
            try {
                m_db->Rollback();
            } catch (...) {
            }
            m_logCount = -1; // recount on the next append
        }
        if (tblActivityLog.State() == TDataSetState::Insert)
            tblActivityLog.Cancel();
        throw;
    }
    // The cursor stands on the row just posted, the newest entry.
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
            m_logCount = -1;
        } catch (...) {
        }
        throw;
    }
    tblActivityLog.Open();
    m_logCount = 0;
}

TDateTime TDataServicesHL7::GetSystemDateTime() const
{
    return Now();
}

// --- users -------------------------------------------------------------------

void TDataServicesHL7::SetFirstUserDialogs(IFirstUserDialogs *dialogs)
{
    firstUserDialogs = dialogs;
}

bool TDataServicesHL7::CreatedFirstUser()
{
    bool saved = false;
    tblUsers.Refresh();
    if (tblUsers.RecordCount() == 0 && firstUserDialogs) {
        firstUserDialogs->ShowWelcome();
        saved = !firstUserDialogs->EditUser(QString(), false).isEmpty();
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
    if (!tblUsers.FindKey({loginName}))
        return false;
    if (tblUsers.FieldByName(QStringLiteral("Password")).AsString() != GetHash(password))
        return false;
    m_userCode = tblUsers.FieldByName(QStringLiteral("Login Name")).AsString();
    m_userFullName = tblUsers.FieldByName(QStringLiteral("Full Name")).AsString();
    return true;
}

void TDataServicesHL7::LogoutUser()
{
    m_userCode.clear();
    m_userFullName.clear();
}

// --- program options ---------------------------------------------------------

QString TDataServicesHL7::OptionValue(const QString &propertyName, bool *found)
{
    if (tblProgramOptions.IndexName().compare(kByProperty, Qt::CaseInsensitive) != 0)
        tblProgramOptions.SetIndexName(kByProperty);
    *found = tblProgramOptions.FindKey({propertyName});
    return *found ? tblProgramOptions.FieldByName(QStringLiteral("Value")).AsString() : QString();
}

void TDataServicesHL7::SetOption(const QString &propertyName, const QString &value)
{
    if (tblProgramOptions.IndexName().compare(kByProperty, Qt::CaseInsensitive) != 0)
        tblProgramOptions.SetIndexName(kByProperty);
    if (tblProgramOptions.FindKey({propertyName})) {
        tblProgramOptions.Edit();
    } else {
        tblProgramOptions.Append();
        tblProgramOptions.FieldByName(QStringLiteral("Property")).SetAsString(propertyName);
    }
    try {
        tblProgramOptions.FieldByName(QStringLiteral("Value")).SetAsString(value);
        tblProgramOptions.Post();
    } catch (...) {
        tblProgramOptions.Cancel();
        throw;
    }
}

bool TDataServicesHL7::GetAppOptionBoolean(const QString &propertyName, bool defaultValue)
{
    if (!tblProgramOptions.Active())
        return false;
    bool found = false;
    const QString value = OptionValue(propertyName, &found);
    if (!found)
        return defaultValue;
    return value.toUpper() == QLatin1String("T");
}

void TDataServicesHL7::SetAppOptionBoolean(const QString &propertyName, bool value)
{
    SetOption(propertyName, value ? QStringLiteral("T") : QStringLiteral("F"));
}

int TDataServicesHL7::GetAppOptionInteger(const QString &propertyName)
{
    bool found = false;
    const QString value = OptionValue(propertyName, &found);
    if (value.isEmpty())
        return 0;
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError::invalid(value, "integer value");
    return n;
}

void TDataServicesHL7::SetAppOptionInteger(const QString &propertyName, int value)
{
    SetOption(propertyName, QString::number(value));
}

QString TDataServicesHL7::GetAppOptionString(const QString &propertyName)
{
    bool found = false;
    return OptionValue(propertyName, &found);
}

void TDataServicesHL7::SetAppOptionString(const QString &propertyName, const QString &value)
{
    SetOption(propertyName, value);
}

double TDataServicesHL7::GetAppOptionCurrency(const QString &propertyName)
{
    bool found = false;
    const QString value = OptionValue(propertyName, &found);
    if (value.isEmpty())
        return 0;
    bool ok = false;
    const double v = value.trimmed().toDouble(&ok);
    if (!ok)
        throw EConvertError::invalid(value, "floating point value");
    return std::round(v * 10000.0) / 10000.0;
}

void TDataServicesHL7::SetAppOptionCurrency(const QString &propertyName, double value)
{
    // Currency keeps four decimals; trailing zeros are left out.
    QString text = QString::number(std::round(value * 10000.0) / 10000.0, 'f', 4);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    SetOption(propertyName, text);
}

TDateTime TDataServicesHL7::GetAppOptionDateTime(const QString &propertyName)
{
    bool found = false;
    const QString value = OptionValue(propertyName, &found);
    if (value.trimmed().isEmpty())
        return 0;
    TDateTime out = 0;
    if (!ParseDateTimeText(value, out))
        throw EConvertError::invalid(value, "date and time");
    return out;
}

void TDataServicesHL7::SetAppOptionDateTime(const QString &propertyName, TDateTime value)
{
    // Milliseconds kept, so the value reads back as it was written.
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    SetOption(propertyName, QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
                                .arg(y, 4, 10, QChar(u'0'))
                                .arg(mo, 2, 10, QChar(u'0'))
                                .arg(d, 2, 10, QChar(u'0'))
                                .arg(h, 2, 10, QChar(u'0'))
                                .arg(mi, 2, 10, QChar(u'0'))
                                .arg(s, 2, 10, QChar(u'0'))
                                .arg(ms, 3, 10, QChar(u'0')));
}

bool TDataServicesHL7::DoesPropertyExist(const QString &propertyName)
{
    bool found = false;
    OptionValue(propertyName, &found);
    return found;
}

void TDataServicesHL7::CloseLinkSession()
{
    tblActivityLog.Close();
    tblProgramOptions.Close();
    tblUsers.Close();
    tblPartner.Close();
    m_db->Close();
    m_logCount = -1;
}
