#pragma once
// The link data module: the link database connection, the four tables that
// stay open for the whole run, the capped activity log, the program options,
// password hashes and the login state.

#include "core/Currency.h"
#include "data/OptionStore.h"
#include "data/TevixDb.h"

#include <QHash>
#include <QObject>
#include <QStringList>

// The first-run dialogs, installed by the program (tests drive them).
class IFirstUserDialogs {
public:
    virtual ~IFirstUserDialogs() = default;
    virtual void ShowWelcome() = 0;
    // The user editor: the saved login name, or empty when nothing was saved.
    virtual QString EditUser(const QString &loginName, bool allowDelete) = 0;
};

// The installed dialogs. Nothing installed: the default raises ENotInstalled
// ("The first-user dialogs are not installed") when the first run needs them.
IFirstUserDialogs &FirstUserDialogs();
void SetFirstUserDialogs(IFirstUserDialogs *dialogs); // not owned; null: the default

// Raised by the link data module when its activity log changed, so that a
// view of the log follows it without asking the database again and again.
class TActivityLogNotice : public QObject {
    Q_OBJECT
signals:
    void Appended(); // an entry was written (and it is the newest)
    void Trimmed();  // the oldest entries went to keep the cap
    void Cleared();  // every entry went
    // Another connection (another process) committed changes: the log may
    // have changed behind this module's back.
    void ChangedElsewhere();
};

// Names of the program options in ProgramOptions, one spelling for every layer.
namespace LinkOption {
inline const QString LoadWithWindows = QStringLiteral("Load With Windows");
inline const QString AutoStart = QStringLiteral("Auto Start");
inline const QString AllowDataEdit = QStringLiteral("Allow Data Edit");
inline const QString NoVerifyCertificate = QStringLiteral("No Verify Certificate");
inline const QString NoACK = QStringLiteral("No ACK");
inline const QString PollingInterval = QStringLiteral("Polling Interval");
// This link database's own name in the practice databases it imports into.
inline const QString LinkId = QStringLiteral("Link ID");
} // namespace LinkOption

// How an activity-log entry that goes on from the one before begins.
inline const QString LogContinued = QStringLiteral("\u2026 ");
// The pieces of a log entry for a column of width characters: each at most
// width, in order, broken after a blank where one is near; each piece after
// the first begins with LogContinued. Joined without those they give the text.
QStringList LogPieces(const QString &text, int width);

class TDataServicesHL7 {
    // Declared first: the tables below are bound to it.
    std::unique_ptr<TDatabase> m_db;

public:
    // The first instance becomes the global DataServicesHL7.
    TDataServicesHL7();
    ~TDataServicesHL7();
    TDataServicesHL7(const TDataServicesHL7 &) = delete;
    TDataServicesHL7 &operator=(const TDataServicesHL7 &) = delete;

    // Folder of the link database (the data folder); set before Connect.
    void SetDirectory(const QString &folder);
    const QString &Directory() const { return m_directory; }
    // Opens the link database file of Directory() (DataFolder() when none was set).
    void Connect();
    bool Connected() const;
    // ActivityLog on "By Date Created" (newest row), ProgramOptions on
    // "By Property", Users on "By Login Name", HL7Partner on "By Code" (first
    // row), connecting first when needed. Errors reach the caller.
    void OpenTables();

    // The database other code binds its own tables and queries to.
    TDatabase &HL7Database() { return *m_db; }

    // The shared cursors.
    TTable tblActivityLog;
    TTable tblProgramOptions;
    TTable tblPartner;
    TTable tblUsers;

    // Activity log. slLog, when given, becomes "Transmit Log" (each line ended by CR LF).
    // A description longer than its column goes on in further entries,
    // written together (the first carries the message number and the log).
    void AddToLog(const QString &description, int messageNumber, const QStringList *log = nullptr);
    // A condition that lasts pass after pass is told once under its topic,
    // and again when its text changes; false when it was not written again.
    bool AddToLogOnce(const QString &topic, const QString &description);
    // The condition is over: the next one of the topic is told.
    void EndLogTopic(const QString &topic) { m_toldTopics.remove(topic); }
    // A new run of the server: every condition is told again.
    void ForgetLogTopics() { m_toldTopics.clear(); }
    void ClearActivityLog();
    // Change notices of the log written through this module.
    TActivityLogNotice &LogNotice() { return m_logNotice; }
    // Asks the database, cheaply, whether another connection committed
    // anything since the last call, and raises ChangedElsewhere if so. For a
    // periodic catch-up; does nothing without a connection.
    void CheckChangedElsewhere();
    // Rows the log keeps (100000); lowered by tests.
    void SetActivityLogCap(int cap) { m_logCap = cap; }
    int ActivityLogCap() const { return m_logCap; }
    // The calculated "Log" text of an ActivityLog row: "View" when the row has a
    // transmit log or a message number of 1 or more, otherwise empty.
    static QString ActivityLogLink(const QString &transmitLog, qint64 messageNumber);

    TDateTime GetSystemDateTime() const;

    // Runs the welcome dialog and the new-user editor when Users is empty;
    // true when a user was saved. Nobody is logged in afterwards.
    bool CreatedFirstUser();
    static void SetFirstUserDialogs(IFirstUserDialogs *dialogs) { ::SetFirstUserDialogs(dialogs); }

    // SHA-1 of the password's 8-bit bytes as 40 upper-case hex digits.
    static QString GetHash(const QString &password);
    // A login name longer than the "Login Name" field matches nobody.
    bool LoginUser(const QString &loginName, const QString &password);
    // Raises a clear error when a login name cannot be stored whole
    // ("The login name ... is longer than 10 characters"); the user editor
    // calls it before it stores a name.
    void CheckLoginName(const QString &loginName);
    void LogoutUser();
    bool IsLoggedIn() const { return !m_userCode.isEmpty(); }
    const QString &UserCode() const { return m_userCode; }
    void SetUserCode(const QString &code) { m_userCode = code; }
    const QString &UserFullName() const { return m_userFullName; }
    void SetUserFullName(const QString &name) { m_userFullName = name; }

    // Program options (ProgramOptions, searched without letter case).
    bool GetAppOptionBoolean(const QString &propertyName, bool defaultValue);
    void SetAppOptionBoolean(const QString &propertyName, bool value);
    int GetAppOptionInteger(const QString &propertyName);
    void SetAppOptionInteger(const QString &propertyName, int value);
    QString GetAppOptionString(const QString &propertyName);
    void SetAppOptionString(const QString &propertyName, const QString &value);
    Currency GetAppOptionCurrency(const QString &propertyName);
    void SetAppOptionCurrency(const QString &propertyName, Currency value);
    TDateTime GetAppOptionDateTime(const QString &propertyName);
    void SetAppOptionDateTime(const QString &propertyName, TDateTime value);
    bool DoesPropertyExist(const QString &propertyName);

    // Closes every link table and the connection.
    void CloseLinkSession();

    // The ProgramOptions rows as typed options (names refused when too long).
    TOptionStore &Options() { return m_options; }

private:
    void CountLog();
    qint64 DataVersion();

    TOptionStore m_options;
    TActivityLogNotice m_logNotice;
    qint64 m_outsideVersion = -1;
    QString m_directory;
    QString m_userCode;
    QString m_userFullName;
    int m_logCap = 100000;
    QHash<QString, QString> m_toldTopics;
    // Rows in ActivityLog as this connection last counted them, and the
    // database's change mark at that moment: a mark moved by another
    // connection means the count is stale and is taken again.
    qint64 m_logCount = -1;
    qint64 m_logVersion = -1;
};

// The one link data module of the program (null until start-up creates it).
extern TDataServicesHL7 *DataServicesHL7;
