#include "data/TevixDataServices.h"
#include "data/PostgresDialect.h"
#include "data/PracticeSchema.h"
#include "core/TevixPaths.h"
#include "core/UserPrompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUdpSocket>

#include <cmath>

namespace {

TdcTevixDataServices *g_instance = nullptr;
bool g_creationLocked = true; // open only while TevixDataService() constructs
bool g_postRoutineAdded = false;
TdcTevixDataServices::TServerFinder g_serverFinder;

const QString kProperty = QStringLiteral("Property");
const QString kValue = QStringLiteral("Value");
const QString kWorkstationGroup = QStringLiteral("Workstation");

void freeAtExit()
{
    TdcTevixDataServices::FreeInstance();
}

QString auditTypeText(TAuditType type)
{
    switch (type) {
    case TAuditType::autChange:
        return QStringLiteral("Change");
    case TAuditType::autDelete:
        return QStringLiteral("Delete");
    case TAuditType::autAccess:
        return QStringLiteral("Access");
    case TAuditType::autOverride:
        return QStringLiteral("Override");
    }
    return QStringLiteral("Unknown");
}

QString errorText(const std::exception &e)
{
    if (const auto *ours = dynamic_cast<const Exception *>(&e))
        return ours->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// ---------------------------------------------------------------------------

TConnectionParams TPracticeSessionSettings::ParamsFor(const QString &databaseName) const
{
    TConnectionParams p;
    p.DatabaseName = databaseName;
    p.HostName = RemoteAddress.trimmed();
    p.Port = RemotePort;
    p.UserName = RemoteUser;
    p.Password = RemotePassword;
    p.ConnectOptions = QStringLiteral("connect_timeout=%1;sslmode=%2")
                           .arg(ConnectTimeoutSeconds > 0 ? ConnectTimeoutSeconds
                                                          : TPostgresDialect::DefaultConnectTimeoutSeconds)
                           .arg(RemoteEncryption ? QStringLiteral("require") : QStringLiteral("disable"));
    return p;
}

TDateTime UtcToLocalDateTime(TDateTime utc)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(utc, y, m, d, h, n, s, ms);
    const QDateTime inUtc(QDate(y, m, d), QTime(h, n, s, ms), QTimeZone::utc());
    if (!inUtc.isValid())
        return utc;
    const QDateTime local = inUtc.toLocalTime();
    return local.isValid() ? DateTimeFromQDateTime(local) : utc;
}

bool IsLoginRefused(const QString &errorText)
{
    return errorText.contains(QLatin1String("authentication failed"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("no pg_hba.conf entry"), Qt::CaseInsensitive)
        || (errorText.contains(QLatin1String("role \""), Qt::CaseInsensitive)
            && errorText.contains(QLatin1String("does not exist"), Qt::CaseInsensitive));
}

// ---------------------------------------------------------------------------
// The single instance

TdcTevixDataServices::TdcTevixDataServices()
    : m_session(std::make_unique<TPostgresDialect>(), QStringLiteral("RemoteSession")),
      m_appDatabase(std::make_unique<TPostgresDialect>(), QStringLiteral("AppDatabase")),
      m_systemDatabase(std::make_unique<TPostgresDialect>(), QStringLiteral("SystemDatabase")),
      tblProgramOptions(m_appDatabase, QStringLiteral("ProgramOptions"), QStringLiteral("By Property")),
      tblAudit(m_appDatabase, QStringLiteral("Audit")),
      tblCompany(m_appDatabase, QStringLiteral("Company"))
{
    if (g_instance)
        throw Exception(QStringLiteral("TdcTevixDataServices class already initialized."));
    if (g_creationLocked)
        throw Exception(QStringLiteral("Call the TevixDataService function to reference this class."));
    PracticeSchema::AddTo(m_appDatabase.Catalog());
    for (int i = 0; i < 10; ++i)
        m_myAppClipboard << QStringLiteral(" ");
}

TdcTevixDataServices::~TdcTevixDataServices()
{
    NetworkListen(false);
    if (m_sendSocket)
        m_sendSocket->close();
    try {
        DisconnectDatabases();
        m_session.Close();
    } catch (...) {
        // Closing at the end never raises.
    }
    if (g_instance == this)
        g_instance = nullptr;
}

TdcTevixDataServices &TdcTevixDataServices::TevixDataService()
{
    if (!g_instance) {
        g_creationLocked = false;
        try {
            g_instance = new TdcTevixDataServices();
        } catch (...) {
            g_creationLocked = true;
            throw;
        }
        g_creationLocked = true;
        // Owned by the application: freed when it ends.
        if (!g_postRoutineAdded && QCoreApplication::instance()) {
            qAddPostRoutine(freeAtExit);
            g_postRoutineAdded = true;
        }
    }
    return *g_instance;
}

void TdcTevixDataServices::FreeInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

bool TdcTevixDataServices::HasInstance()
{
    return g_instance != nullptr;
}

TdcTevixDataServices &TevixDataService()
{
    return TdcTevixDataServices::TevixDataService();
}

// ---------------------------------------------------------------------------
// Session and databases

void TdcTevixDataServices::OpenSession()
{
    if (m_session.IsOpen())
        return;
    if (m_settings.RemoteAddress.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("No practice database server address is set"),
                             EDatabaseError::Kind::NotOpen);
    try {
        m_session.Open(m_settings.ParamsFor(m_settings.SessionDatabase));
    } catch (const EDatabaseError &e) {
        if (IsLoginRefused(e.message()))
            UserPrompt().Information(NoLoginDataText);
        throw;
    }
}

bool TdcTevixDataServices::SessionOpen() const
{
    return m_session.IsOpen();
}

void TdcTevixDataServices::SetServerFinder(TServerFinder finder)
{
    g_serverFinder = std::move(finder);
}

bool TdcTevixDataServices::FindTheServer()
{
    DisconnectDatabases();
    m_session.Close();
    m_connectionType = TDataConnectionType::dctRemoteServer;
    m_mainPort = 22007;
    m_adminPort = 22008;
    m_serverAddress.clear();

    QString name;
    QString message;
    bool ok = false;
    if (g_serverFinder) {
        try {
            ok = g_serverFinder(*this, name, message);
        } catch (const std::exception &e) {
            message = errorText(e);
            ok = false;
        }
    } else {
        try {
            OpenSession();
            name = m_settings.RemoteAddress.trimmed();
            message = QStringLiteral("Connected to ") + name;
            ok = true;
        } catch (const std::exception &e) {
            message = errorText(e);
        }
    }
    if (!ok)
        return false;
    m_serverName = name.isEmpty() ? message : name;
    m_serverAddress = m_settings.RemoteAddress.trimmed();
    return true;
}

void TdcTevixDataServices::DisconnectDatabases()
{
    tblProgramOptions.Close();
    tblAudit.Close();
    tblCompany.Close();
    m_appDatabase.Close();
    m_systemDatabase.Close();
}

bool TdcTevixDataServices::OpenDataConnection(const QString &sDataAlias)
{
    DisconnectDatabases();
    NetworkListen(false);
    OpenSession(); // a failure here reaches the caller
    SetDataAlias(sDataAlias);
    try {
        m_appDatabase.Open(m_settings.ParamsFor(sDataAlias));
        m_systemDatabase.Open(m_settings.ParamsFor(SystemDatabaseName));
        tblProgramOptions.Open();
        NetworkListen(true);
        tblAudit.Open();
        return true;
    } catch (const std::exception &) {
        DisconnectDatabases();
        UserPrompt().Warning(QStringLiteral("No data is found for \"") + sDataAlias + QStringLiteral("\"."));
        return false;
    }
}

void TdcTevixDataServices::CloseDBSession()
{
    DisconnectDatabases();
    m_session.Close();
}

TDateTime TdcTevixDataServices::GetServerDateTime()
{
    if (!m_session.IsOpen())
        return Now();
    // Read for every stamp: one plain round trip, no prepared statement.
    QSqlQuery q(m_session.Connection());
    if (!q.exec(QStringLiteral("SELECT extract(epoch FROM clock_timestamp())::float8")))
        throw m_session.Dialect().TranslateError(q.lastError());
    if (!q.next())
        throw EDatabaseError(QStringLiteral("The server did not give its time"));
    const double seconds = q.value(0).toDouble();
    q.finish();
    // Seconds since 1970-01-01 UTC -> days since 1899-12-30, to the millisecond.
    const double msecs = std::round(seconds * 1000.0);
    const TDateTime utc = 25569.0 + msecs / MSecsPerDay;
    return UtcToLocalDateTime(utc);
}

// ---------------------------------------------------------------------------
// Practice ProgramOptions

bool TdcTevixDataServices::FindOption(const QString &sPropertyName)
{
    return tblProgramOptions.FindKey({sPropertyName});
}

QString TdcTevixDataServices::GetAppOptionString(const QString &sPropertyName)
{
    if (!FindOption(sPropertyName))
        return QString();
    return tblProgramOptions.FieldByName(kValue).AsString();
}

void TdcTevixDataServices::SetOption(const QString &sPropertyName, const QString &sValue)
{
    const bool found = FindOption(sPropertyName);
    if (found) {
        try {
            tblProgramOptions.Edit();
        } catch (const std::exception &e) {
            TableEditError(1, QStringLiteral("program setting"), &tblProgramOptions, e);
            return;
        }
    } else {
        tblProgramOptions.Append();
        tblProgramOptions.FieldByName(kProperty).SetAsString(sPropertyName);
    }
    try {
        tblProgramOptions.FieldByName(kValue).SetAsString(sValue);
        tblProgramOptions.Post();
    } catch (...) {
        tblProgramOptions.Cancel();
        throw;
    }
}

void TdcTevixDataServices::SetAppOptionString(const QString &sPropertyName, const QString &sValue)
{
    SetOption(sPropertyName, sValue);
}

bool TdcTevixDataServices::GetAppOptionBoolean(const QString &sPropertyName, bool boDefault)
{
    if (!FindOption(sPropertyName))
        return boDefault;
    return tblProgramOptions.FieldByName(kValue).AsString().toUpper() == QLatin1String("T");
}

void TdcTevixDataServices::SetAppOptionBoolean(const QString &sPropertyName, bool boValue)
{
    SetOption(sPropertyName, boValue ? QStringLiteral("T") : QStringLiteral("F"));
}

double TdcTevixDataServices::GetAppOptionCurrency(const QString &sPropertyName)
{
    const QString text = GetAppOptionString(sPropertyName).trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        throw EConvertError::invalid(text, "floating point value");
    return std::round(value * 10000.0) / 10000.0;
}

void TdcTevixDataServices::SetAppOptionCurrency(const QString &sPropertyName, double nValue)
{
    SetOption(sPropertyName, QString::number(nValue, 'g', 15));
}

int TdcTevixDataServices::GetAppOptionInteger(const QString &sPropertyName)
{
    const QString text = GetAppOptionString(sPropertyName).trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw EConvertError::invalid(text, "integer value");
    return value;
}

void TdcTevixDataServices::SetAppOptionInteger(const QString &sPropertyName, int nValue)
{
    SetOption(sPropertyName, QString::number(nValue));
}

TDateTime TdcTevixDataServices::GetAppOptionDateTime(const QString &sPropertyName)
{
    const QString text = GetAppOptionString(sPropertyName).trimmed();
    if (text.isEmpty())
        return 0;
    return TPostgresDialect::ParseDateTimeText(text);
}

void TdcTevixDataServices::SetAppOptionDateTime(const QString &sPropertyName, TDateTime nValue)
{
    SetOption(sPropertyName, TPostgresDialect::DateTimeText(nValue));
}

bool TdcTevixDataServices::DoesPropertyExist(const QString &sPropertyName)
{
    return FindOption(sPropertyName);
}

// ---------------------------------------------------------------------------
// Workstation options

QString TdcTevixDataServices::WorkstationOptionsFile()
{
    return BaseFolder() + QStringLiteral("/Workstation.ini");
}

int TdcTevixDataServices::GetWSOptionInteger(const QString &sPropertyName, int nDefault)
{
    if (!QFile::exists(WorkstationOptionsFile()))
        return nDefault;
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    const QVariant value = settings.value(kWorkstationGroup + u'/' + sPropertyName);
    bool ok = false;
    const int n = value.toInt(&ok);
    return value.isValid() && ok ? n : nDefault;
}

void TdcTevixDataServices::SetWSOptionInteger(const QString &sPropertyName, int nValue)
{
    ForceFolder(BaseFolder());
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    settings.setValue(kWorkstationGroup + u'/' + sPropertyName, nValue);
}

QString TdcTevixDataServices::GetWSOptionString(const QString &sPropertyName, const QString &sDefault)
{
    if (!QFile::exists(WorkstationOptionsFile()))
        return sDefault;
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    const QVariant value = settings.value(kWorkstationGroup + u'/' + sPropertyName);
    return value.isValid() ? value.toString() : sDefault;
}

void TdcTevixDataServices::SetWSOptionString(const QString &sPropertyName, const QString &sValue)
{
    ForceFolder(BaseFolder());
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    settings.setValue(kWorkstationGroup + u'/' + sPropertyName, sValue);
}

// ---------------------------------------------------------------------------

void TdcTevixDataServices::WriteAuditRecord(TAuditType aType, const QString &sTableName, const QString &sItemID,
                                            const QString &sComment)
{
    tblAudit.Append();
    try {
        tblAudit.FieldByName(QStringLiteral("Type")).SetAsString(auditTypeText(aType));
        tblAudit.FieldByName(QStringLiteral("Change Date")).SetAsDateTime(GetServerDateTime());
        tblAudit.FieldByName(QStringLiteral("Table")).SetAsString(sTableName);
        tblAudit.FieldByName(QStringLiteral("Item ID")).SetAsString(sItemID);
        tblAudit.FieldByName(QStringLiteral("Description"))
            .SetAsString(QStringLiteral("Program: Tevix Link\r\n") + sComment);
        tblAudit.Post();
    } catch (...) {
        tblAudit.Cancel();
        throw;
    }
}

QString TdcTevixDataServices::GetCompanyName()
{
    if (!tblCompany.Active())
        tblCompany.Open();
    QString name;
    try {
        tblCompany.First();
        name = tblCompany.FieldByName(QStringLiteral("Name")).AsString();
    } catch (...) {
        tblCompany.Close();
        throw;
    }
    tblCompany.Close();
    return name.isEmpty() ? QStringLiteral("<Practice Name Not Set Up>") : name;
}

void TdcTevixDataServices::TableEditError(int nTriedAction, const QString &sNiceName, TDataSet *dataSet,
                                          const std::exception &e)
{
    const QString verb = nTriedAction == 1   ? QStringLiteral("edit")
                         : nTriedAction == 2 ? QStringLiteral("delete")
                                             : QStringLiteral("do something with");
    const auto *engine = dynamic_cast<const EDatabaseError *>(&e);
    if (engine && engine->isRecordLocked()) {
        UserPrompt().Warning(QStringLiteral("The ") + sNiceName + QStringLiteral(" you are trying to ") + verb
                             + QStringLiteral(" is currently in use by another user.\r\r"));
    } else if (engine && engine->isRecordChanged()) {
        UserPrompt().Warning(QStringLiteral("The ") + sNiceName + QStringLiteral(" you are trying to ") + verb
                             + QStringLiteral(" was deleted (or changed) by another user."));
        if (auto *table = dynamic_cast<TTable *>(dataSet); table && table->Active())
            table->Refresh();
    } else {
        UserPrompt().Error(errorText(e));
    }
}

QString TdcTevixDataServices::GetUserID() const
{
    return m_userID.isEmpty() ? PracticeSchema::ImportUserCode : m_userID;
}
