/*
 * Finds which practice databases a server holds and which of them to preselect.
 * ListPracticeDatabases logs in on the administration port to the server's postgres database. It
 * keeps the non-template databases whose database comment equals the practice description.
 */
#include "data/SelectTevixDatabase.h"
#include "data/PostgresDialect.h"
#include "data/PracticeSchema.h"
#include "data/TevixDataServices.h"

QStringList ListPracticeDatabases(const QString &serverIP, int adminPort, const TAdminLogin &login)
{
    TPracticeSessionSettings s;
    s.RemoteAddress = serverIP;
    s.RemotePort = adminPort;
    s.AdminPort = adminPort;
    s.RemoteUser = login.User;
    s.RemotePassword = login.Password;
    s.RemoteEncryption = login.Encryption;

    TDatabase admin(std::make_unique<TPostgresDialect>());
    admin.Open(s.ParamsFor(QStringLiteral("postgres")));
    QStringList names;
    try {
        QSqlQuery q = admin.Run(QStringLiteral(
            "SELECT d.datname, shobj_description(d.oid, 'pg_database') FROM pg_database d "
            "WHERE NOT d.datistemplate ORDER BY d.datname COLLATE \"C\""));
        while (q.next())
            if (q.value(1).toString() == PracticeSchema::PracticeDescription)
                names << q.value(0).toString();
        q.finish();
    } catch (...) {
        admin.Close();
        throw;
    }
    admin.Close();
    return names;
}

int PreselectedDatabase(const QStringList &names, const QString &sCurrent)
{
    // An empty current name matches nothing, so nothing is preselected.
    if (sCurrent.isEmpty())
        return -1;
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(sCurrent, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}
