#pragma once
// A throw-away practice database server for one test program: a PostgreSQL
// cluster made by tools/practice-server in a folder under /tmp, listening on
// 127.0.0.1 on a free port, with the practice server's logins, the system
// database "TVX System Data" and a template practice database. It starts on
// first use and stops when the program ends; should the program die first,
// the script's watcher stops it and removes the folder.
//
// Each test takes a fresh practice database from the template:
//
//     PracticeTestServer &server = PracticeTestServer::Instance();
//     const QString alias = server.CreatePracticeDatabase();
//     auto &dm = TevixDataService();
//     dm.SetSessionSettings(server.SessionSettings());
//     QVERIFY(dm.OpenDataConnection(alias));

#include "data/TevixDataServices.h"
#include "data/TevixDb.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class PracticeTestServer {
public:
    // Raises Exception when the server cannot be started.
    static PracticeTestServer &Instance();
    // Stops the server now (Instance() starts a new one afterwards).
    static void Shutdown();
    // Further addresses the next server started listens on besides 127.0.0.1
    // (any 127.x address works on loopback), so that sessions to several
    // "servers" of one test program really open.
    static void SetExtraListenAddresses(const QStringList &addresses);

    ~PracticeTestServer();
    PracticeTestServer(const PracticeTestServer &) = delete;
    PracticeTestServer &operator=(const PracticeTestServer &) = delete;

    QString Host() const { return m_host; }
    int Port() const { return m_port; }
    QString Folder() const { return m_folder; }
    QString SuperUser() const { return m_superUser; }
    QString SuperPassword() const { return m_superPassword; }
    static QString ScriptPath();

    // Settings of the practice data module's session for this server (the
    // practice server's data login; the administration port is the same port).
    TPracticeSessionSettings SessionSettings() const;

    // A new practice database made from the template and described
    // "TVX: Tevix Data"; a unique name is chosen when none is given. Tables
    // named in withoutTables are dropped from it.
    QString CreatePracticeDatabase(const QString &name = QString(), const QStringList &withoutTables = QStringList());
    // A practice database like CreatePracticeDatabase's (the stand-in's C
    // locale), but made from template0 with a locale of its own: locale is
    // the clause of CREATE DATABASE ("LOCALE 'C.UTF-8'", "LOCALE_PROVIDER icu
    // ICU_LOCALE 'und' LOCALE 'C'").
    QString CreatePracticeDatabaseWithLocale(const QString &locale);
    // An empty database with the given description (not a practice database).
    void CreateDatabase(const QString &name, const QString &description);
    void DropDatabase(const QString &name);

    // Statements run as the superuser on one database; raise EDatabaseError.
    void Exec(const QString &database, const QString &sql);
    // First column of the first row, or an invalid QVariant when there is none.
    QVariant Value(const QString &database, const QString &sql);
    // A connection of the cursor layer to one database, as the data login
    // (or the superuser), with the practice tables in its catalogue.
    std::unique_ptr<TDatabase> Connect(const QString &database, bool superuser = false);

    // Restarts the server in place (fast shutdown: open sessions are ended),
    // on the same port. Raises Exception when it does not come back.
    void Restart();
    // Stops the server at once, as a crash would (immediate shutdown: no
    // session is told), and starts it again on the same port. Raise
    // Exception when the server does not stop or come back.
    void StopImmediately();
    void StartAgain();

    // Application codes passed to "UnRegApp", oldest first.
    QStringList UnRegAppCalls();
    // The server address each "UnRegApp" call came in on, oldest first.
    QStringList UnRegAppAddresses();

private:
    PracticeTestServer() = default;
    void Start();
    void Stop();
    void PgCtl(const QStringList &args, const QString &failure);
    QStringList UnRegAppColumn(const QString &column);

    QString m_host = QStringLiteral("127.0.0.1");
    int m_port = 0;
    QString m_folder;
    QString m_superUser;
    QString m_superPassword;
    int m_databaseCounter = 0;
    bool m_running = false;
};
